#pragma once
// Opening a file the BBS or another program may have replaced: a FIFO or a device at its name
// must never make the watcher wait, so the open does not block and anything but a regular
// file is refused.
#include <optional>
#include <string>

namespace watch {

// A read-only descriptor of the regular file at `path`, or -1 with errno set (ENOENT, EACCES,
// ... ; EINVAL for a file that is not a regular file).
int OpenRegularFile(const std::string& path);

// At most `limit` bytes from the start of the regular file at `path`; nullopt with `why` (the
// reason in words) when it cannot be read.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit,
                                           std::string& why);

}  // namespace watch
