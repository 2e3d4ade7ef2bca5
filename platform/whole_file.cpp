/*
 * Writes a file whole: it creates a uniquely named temporary file beside the target, writes it and
 * fsyncs it, renames it over the target, then flushes the directory. Any failure before the rename
 * completes removes the temporary file and reports the errno together with the step's name. The
 * crash-point hooks run around each write and around the flush, and a true answer from the write
 * hook counts as a full disk. RemoveStaleWholeFileTemps finds leftovers by the same name prefix
 * and leaves the age decision to RemoveAbandonedFile.
 */
#include "platform/whole_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/crash_points.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/safe_open.h"

namespace platform {
namespace {

struct Split {
  std::string dir;
  std::string base;
};

Split SplitPath(const std::string& path) {
  // base is the text after the last slash, or the whole path when there is none. A path ending in
  // '/' gives an empty base, which is refused as EISDIR.
  const std::size_t slash = path.rfind('/');
  return {ParentOfPath(path), slash == std::string::npos ? path : path.substr(slash + 1)};
}

WholeFileResult Failed(int err, const char* step) {
  // A failing call that left errno at 0 is still reported, as EIO, because an error of 0 means
  // success in WholeFileResult.
  return {err == 0 ? EIO : err, step};
}

}  // namespace

std::string WholeFileResult::Reason() const {
  return step + ": " + std::strerror(error);
}

std::string WholeFileTempPrefix(std::string_view base) {
  return "." + std::string(base) + ".new-";
}

WholeFileResult WriteFileWhole(std::string_view name, std::string_view bytes, unsigned mode) {
  const std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return Failed(ENOENT, "create");
  const Split where = SplitPath(*path);
  if (where.base.empty()) return Failed(EISDIR, "create");

  std::string temp;
  int fd = -1;
  // Up to 8 tries, each with a fresh 16-character tag. Only EEXIST (the name is taken) leads to
  // another try; any other open error ends the write at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = where.dir + "/" + WholeFileTempPrefix(where.base) + UnpredictableTag(16);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return Failed(errno, "create");
  }
  if (fd < 0) return Failed(EEXIST, "create");

  const auto abandon = [&](int err, const char* step) {
    close(fd);
    unlink(temp.c_str());
    return Failed(err, step);
  };
  std::size_t put = 0;
  while (put < bytes.size()) {
    // The crash points count this write as any other change of a file.
    if (BeforeFileWrite(fd, static_cast<std::int64_t>(put),
                        static_cast<std::int64_t>(bytes.size() - put))) {
      NoteDiskFull();
      return abandon(ENOSPC, "write");
    }
    const ssize_t n = pwrite(fd, bytes.data() + put, bytes.size() - put, static_cast<off_t>(put));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (err == ENOSPC || err == EDQUOT || err == EFBIG) NoteDiskFull();
      return abandon(err, "write");
    }
    // A zero return with bytes still left would loop forever, so it is treated as a full disk.
    if (n == 0) return abandon(ENOSPC, "write");
    put += static_cast<std::size_t>(n);
  }
  BeforeFileFlush(fd);
  // An EINVAL from fsync means the file cannot be synced there, and it is not counted as a
  // failure.
  if (fsync(fd) != 0 && errno != EINVAL) return abandon(errno, "flush");
  AfterFileFlush(fd);
  // Once close has failed the descriptor is already released, so abandon, which would close it
  // again, is not used.
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return Failed(err, "flush");
  }
  if (rename(temp.c_str(), path->c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    return Failed(err, "rename");
  }
  // The rename made durable; the new file is in place whether or not this works.
  (void)FlushDosDirectoryOf(*path);
  return {};
}

void RemoveStaleWholeFileTemps(std::string_view name, long maxAgeSeconds) {
  const std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return;
  const Split where = SplitPath(*path);
  const std::string prefix = WholeFileTempPrefix(where.base);
  DIR* dir = opendir(where.dir.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    // Entries are matched by name prefix only; RemoveAbandonedFile decides by age whether each one
    // goes.
    if (entryName.starts_with(prefix))
      RemoveAbandonedFile(where.dir + "/" + entry->d_name, maxAgeSeconds);
  }
  closedir(dir);
}

}  // namespace platform
