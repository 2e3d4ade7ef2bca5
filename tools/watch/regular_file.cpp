/*
 * Opens a path without blocking and keeps the descriptor only for a regular file; ReadRegularFile
 * builds on it to read at most a byte limit from the start of the file.
 */
#include "tools/watch/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace watch {

int OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close so that close cannot change it; ReadRegularFile turns EINVAL into its own
    // reason.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit,
                                           std::string& why) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes(limit, '\0');
  std::size_t have = 0;
  while (have < limit) {
    const ssize_t got = pread(fd, bytes.data() + have, limit - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    // End of file: a 10-byte file read with limit 4096 stops with have at 10, and the string is
    // cut to 10 bytes.
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(have);
  return bytes;
}

}  // namespace watch
