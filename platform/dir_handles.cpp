#include "platform/dir_handles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// As long as a path found is remembered (platform/dos_name.cpp).
constexpr auto kKeptFor = std::chrono::seconds(5);

struct KeptHandle {
  std::shared_ptr<const int> handle;
  std::chrono::steady_clock::time_point opened;
};

struct Handles {
  std::mutex mutex;
  std::unordered_map<std::string, KeptHandle> byDirectory;
};

Handles& TheHandles() {
  static Handles& handles = *new Handles;  // used by destructors of other statics
  return handles;
}

// An O_PATH handle: it opens nothing on the server, and serves every *at call. Opened from
// `parent` (a handle on the directory it lies in) when there is one, looking up one name.
std::shared_ptr<const int> OpenHandle(const std::string& dir, const int* parent) {
  const auto retrying = [](auto call) {
    int fd;
    do {
      fd = call();
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  int fd = -1;
  if (parent != nullptr) {
    const std::string leaf = dir.substr(dir.rfind('/') + 1);
    fd = retrying([&] { return openat(*parent, leaf.c_str(), kFlags); });
    // Only a parent deleted meanwhile (perhaps made again) leaves it to the whole path.
    if (fd < 0 && errno != ENOENT && errno != ESTALE) return nullptr;
  }
  if (fd < 0) fd = retrying([&] { return open(dir.c_str(), kFlags); });
  if (fd < 0) return nullptr;
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    close(*p);
    delete p;
  });
}

// The handle of an absolute directory path: the kept one (`kept` set) while younger than
// kKeptFor, unless `fresh` asks for a new one. Null when the directory cannot be opened
// (errno as the open left it).
std::shared_ptr<const int> HandleOf(const std::string& dir, bool fresh, bool& kept) {
  Handles& handles = TheHandles();
  const auto now = std::chrono::steady_clock::now();
  kept = false;
  std::shared_ptr<const int> parent;
  if (!fresh) {
    std::lock_guard<std::mutex> guard(handles.mutex);
    const auto it = handles.byDirectory.find(dir);
    if (it != handles.byDirectory.end() && now - it->second.opened < kKeptFor) {
      kept = true;
      return it->second.handle;
    }
    const std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash + 1 < dir.size()) {
      const auto up = handles.byDirectory.find(slash == 0 ? "/" : dir.substr(0, slash));
      if (up != handles.byDirectory.end() && now - up->second.opened < kKeptFor) {
        parent = up->second.handle;
      }
    }
  }
  std::shared_ptr<const int> handle = OpenHandle(dir, parent.get());
  const int err = errno;
  std::lock_guard<std::mutex> guard(handles.mutex);
  if (handle) {
    // A long-running program (the watcher) meets ever new directories: the map stays small.
    if (handles.byDirectory.size() >= 256) handles.byDirectory.clear();
    handles.byDirectory[dir] = KeptHandle{handle, now};
  } else {
    handles.byDirectory.erase(dir);
  }
  errno = err;
  return handle;
}

// A path split into a directory handle and the name within it; the handle stays open while
// the object lives. For a relative path, or when the directory cannot be opened, the handle is
// AT_FDCWD and the name the whole path, so the call fails as the plain call would.
class AtPath {
 public:
  explicit AtPath(const std::string& path, bool fresh = false) : dir_(AT_FDCWD), name_(path) {
    // Only an absolute path with a last name of its own goes through a handle.
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return;
    const std::size_t slash = path.rfind('/');
    std::string leaf = path.substr(slash + 1);
    const int err = errno;
    handle_ = HandleOf(slash == 0 ? "/" : path.substr(0, slash), fresh, kept_);
    errno = err;
    if (!handle_) return;
    dir_ = *handle_;
    name_ = std::move(leaf);
  }
  int dir() const { return dir_; }
  const char* name() const { return name_.c_str(); }

  // After a call that failed: true when it went through a kept handle whose directory is gone,
  // so that the call is worth making again through a new one. errno is kept.
  bool WentThroughAGoneDirectory() const {
    if (!kept_ || (errno != ENOENT && errno != ESTALE)) return false;
    const int err = errno;
    struct stat st {};
    const bool gone = fstat(dir_, &st) != 0 || st.st_nlink == 0;
    errno = err;
    return gone;
  }

 private:
  std::shared_ptr<const int> handle_;
  bool kept_ = false;
  int dir_;
  std::string name_;
};

// Makes `call(dir, name)` through the directory's handle, and once more through a new handle
// when the kept one's directory turned out to be gone.
template <typename Call>
auto Through(const std::string& path, Call call) {
  const AtPath at(path);
  auto result = call(at.dir(), at.name());
  if (result < 0 && at.WentThroughAGoneDirectory()) {
    const AtPath again(path, true);
    result = call(again.dir(), again.name());
  }
  return result;
}

}  // namespace

int OpenAt(const std::string& path, int flags, mode_t mode) {
  return Through(path, [&](int dir, const char* name) {
    int fd;
    do {
      fd = openat(dir, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  });
}

int StatAt(const std::string& path, struct stat& st, bool followLinks) {
  return Through(path, [&](int dir, const char* name) {
    return fstatat(dir, name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
  });
}

int StatAtKeptDirectory(const std::string& path, struct stat& st, bool followLinks) {
  const AtPath at(path);
  return fstatat(at.dir(), at.name(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

ssize_t ReadLinkAt(const std::string& path, char* buffer, std::size_t size) {
  return Through(path,
                 [&](int dir, const char* name) { return readlinkat(dir, name, buffer, size); });
}

int UnlinkAt(const std::string& path) {
  return Through(path, [](int dir, const char* name) { return unlinkat(dir, name, 0); });
}

int RenameAt(const std::string& from, const std::string& to) {
  const AtPath source(from);
  const AtPath target(to);
  if (renameat(source.dir(), source.name(), target.dir(), target.name()) == 0) return 0;
  if (!source.WentThroughAGoneDirectory() && !target.WentThroughAGoneDirectory()) return -1;
  const AtPath sourceAgain(from, true);
  const AtPath targetAgain(to, true);
  return renameat(sourceAgain.dir(), sourceAgain.name(), targetAgain.dir(), targetAgain.name());
}

int SetTimesAt(const std::string& path, const struct timespec times[2]) {
  return Through(path,
                 [&](int dir, const char* name) { return utimensat(dir, name, times, 0); });
}

bool KeepDirectoryHandle(const std::string& dir) {
  bool kept = false;
  return HandleOf(dir, false, kept) != nullptr;
}

int OpenDirectoryForReading(const std::string& dir) {
  // Through its parent's handle: the directory is looked up by name, so one deleted and made
  // again is the new one (its own kept handle would still open the deleted one).
  if (!dir.empty() && dir[0] == '/' && dir.back() != '/') {
    const int fd = Through(dir, [](int handle, const char* name) {
      int fd;
      do {
        fd = openat(handle, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      return fd;
    });
    return fd;
  }
  int fd;
  do {
    fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool ForEachDirectoryEntry(const std::string& dir,
                           const std::function<void(std::string_view, unsigned char)>& visit) {
  const int fd = OpenDirectoryForReading(dir);
  if (fd < 0) return false;
  // getdents64 straight: readdir's stream would first look at the descriptor again.
  alignas(8) std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return got == 0;
    }
    for (ssize_t at = 0; at < got;) {
      dirent64 entry;
      const std::size_t head = offsetof(dirent64, d_name);
      std::memcpy(&entry, buffer.data() + at, head);
      if (entry.d_reclen < head || at + entry.d_reclen > got) {  // never from a sound kernel
        close(fd);
        errno = EIO;
        return false;
      }
      const char* name = buffer.data() + at + head;
      const std::string_view text(name, strnlen(name, entry.d_reclen - head));
      if (text != "." && text != "..") visit(text, entry.d_type);
      at += entry.d_reclen;
    }
  }
}

int FlushDirectory(const std::string& dir) {
  const int fd = OpenDirectoryForReading(dir);
  if (fd < 0) return errno;
  const int rc = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return rc;
}

}  // namespace platform
