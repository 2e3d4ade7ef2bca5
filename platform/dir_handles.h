#pragma once
// Calls on a file through an open handle on its directory. A call by whole path looks up every
// directory on the way; on a network file system mounted without an entry cache (as a shared
// BBS directory must be), each look is a round trip to the server. Through a handle on the
// directory, only the file's own name is looked up.
//
// A process keeps the handle of each directory it used for a few seconds, as it remembers
// paths found (platform/dos_name): a run resolves the same few directories again and again.
// A call that finds nothing through a kept handle looks whether the directory itself is gone
// (deleted, perhaps made again under its name) and then goes through a new handle; a directory
// moved away within those seconds is seen only once the handle is renewed. Relative paths go
// through the current directory, never a kept handle (a chdir would make it another
// directory).
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The calls of the same name, through the directory handle. Each returns what the plain call
// returns and leaves errno as it does. Opens are close-on-exec.
int OpenAt(const std::string& path, int flags, mode_t mode = 0);
int StatAt(const std::string& path, struct stat& st, bool followLinks);
ssize_t ReadLinkAt(const std::string& path, char* buffer, std::size_t size);
int UnlinkAt(const std::string& path);
int RenameAt(const std::string& from, const std::string& to);
int SetTimesAt(const std::string& path, const struct timespec times[2]);
// StatAt through the directory's kept handle alone, never again through a new one: for a file
// that belongs with files this program opened through that handle. A directory made again
// under the same name holds none of them, and what lies there is no concern of theirs.
int StatAtKeptDirectory(const std::string& path, struct stat& st, bool followLinks);

// Opens and keeps the handle of a directory, as the first call through it would: true when
// it is there and a directory. False with errno otherwise (ENOENT: nothing is there).
bool KeepDirectoryHandle(const std::string& dir);

// A new descriptor for reading the directory itself (its entries), or -1 with errno.
int OpenDirectoryForReading(const std::string& dir);
// Calls `visit` with the name of each entry of the directory ("." and ".." left out) and its
// type as readdir gives it (DT_UNKNOWN where the file system does not say). False, with
// errno, when the directory cannot be read.
bool ForEachDirectoryEntry(const std::string& dir,
                           const std::function<void(std::string_view, unsigned char)>& visit);
// Flushes the directory's entries to disk (fsync); 0 or the errno.
int FlushDirectory(const std::string& dir);

}  // namespace platform
