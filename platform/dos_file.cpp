#include "platform/dos_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <optional>

#include "platform/crash_points.h"
#include "platform/dir_handles.h"
#include "platform/dos_name.h"
#include "platform/file_problem.h"
#include "platform/safe_open.h"

namespace platform {
namespace {

// The name the last open of an existing file found nothing at, in any letter case (empty when
// it found something, or failed otherwise).
std::string& NothingFoundAt() {
  static thread_local std::string name;
  return name;
}

// ---- fault injection -------------------------------------------------------------------

struct Fault {
  int dosError = 0;
  int count = 0;
  int after = 0;
};
std::array<Fault, static_cast<std::size_t>(FileOp::Stamp) + 1> faults;

// The DOS error a test injected for this call, or 0 when the call goes ahead.
int InjectedFault(FileOp op) {
  Fault& f = faults[static_cast<std::size_t>(op)];
  if (f.count <= 0) return 0;
  if (f.after > 0) {
    --f.after;
    return 0;
  }
  --f.count;
  return f.dosError;
}

// A test's fault for the system call about to be made (crash_points.h: call faults): true,
// with errno set, when the call must fail instead of being made.
bool CallFails(FileCall kind, int fd, const std::string* path = nullptr) {
  const int err = FileCallFault(kind, fd, path != nullptr ? path->c_str() : nullptr);
  if (err == 0) return false;
  errno = err;
  return true;
}

// ---- errors ------------------------------------------------------------------------------

// Errors of a shared folder that pass: the server restarted, the link dropped for a moment.
bool Passing(int err) {
  return err == EINTR || err == ESTALE || err == ETIMEDOUT;
}

// Makes `call` (a result below 0 with errno on failure) again while it fails in passing, a
// few times with short pauses (a fifth of a second in all); returns the last result, with
// errno its error.
template <class Call>
auto RetryPassing(Call call) {
  constexpr int kTries = 5;
  for (int attempt = 1;; ++attempt) {
    auto result = call();
    if (result >= 0) return result;
    const int err = errno;
    if (!Passing(err) || attempt == kTries) {
      errno = err;
      return result;
    }
    TheClock().Sleep(20 * attempt);
  }
}

// The same for calls that give 0 or -1: returns 0 or the last errno.
template <class Call>
int WithPassingRetries(Call call) {
  return RetryPassing(call) == 0 ? 0 : errno;
}

bool IsConflict(int err) {
  return err == EAGAIN || err == EACCES;
}

// File systems without byte-range locks (some shared folders) cannot carry a presence mark;
// files there are used without one rather than not at all.
bool IsUnsupported(int err) {
  return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP;
}

// ---- locks -------------------------------------------------------------------------------

int SetLock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required by open-file-description locks
  if (CallFails(FileCall::Lock, fd)) return errno;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  return errno;
}

// Takes the shared presence mark. A create or delete elsewhere holds the mark exclusively for
// a moment only, so a refusal is retried for about a second before it counts.
int TakeSharedMark(int fd) {
  for (int attempt = 0;; ++attempt) {
    int err = SetLock(fd, F_RDLCK, kPresenceMarkOffset, 1);
    if (err == 0 || IsUnsupported(err)) return kDosOk;
    if (!IsConflict(err)) return DosErrorFromErrno(err);
    if (attempt >= 200) return kDosSharingViolation;
    timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
}

// Takes the presence mark exclusively, without waiting: fails while anyone else has the file
// open. Needs a descriptor open for writing.
int TakeExclusiveMark(int fd) {
  int err = SetLock(fd, F_WRLCK, kPresenceMarkOffset, 1);
  if (err == 0 || IsUnsupported(err)) return kDosOk;
  return IsConflict(err) ? kDosSharingViolation : DosErrorFromErrno(err);
}

// For a file we may only read: asks whether anyone holds the presence mark.
int TestMarkFree(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kPresenceMarkOffset);
  fl.l_len = 1;
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return kDosOk;  // no lock support: nothing to test
  return fl.l_type == F_UNLCK ? kDosOk : kDosSharingViolation;
}

// A delete elsewhere may unlink a file between our open and our presence mark; the mark then
// sits on a file nobody else can find. Tells whether the name still leads to our file.
constexpr int kReopenAttempts = 100;

bool StillNamed(const struct stat& held, const std::string& path) {
  struct stat named {};
  if (CallFails(FileCall::Stat, -1, &path) || StatAt(path, named, true) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Opens by the opening rules; a passing failure of the open is tried again.
SafeOpenResult OpenWithRetries(const std::string& path, int flags, OpenHow how) {
  SafeOpenResult opened;
  RetryPassing([&] {
    if (CallFails(FileCall::Open, -1, &path)) {
      const int err = errno;
      opened = SafeOpenResult{};
      opened.dosError = DosErrorFromErrno(err);
      errno = err;
      return -1;
    }
    opened = OpenRegularFile(path, flags, how);
    if (opened.dosError == kDosOk) return 0;
    errno = LastSystemError();
    return -1;
  });
  return opened;
}

}  // namespace

int DosErrorFromErrno(int err) {
  if (err != 0) NoteSystemError(err);
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EINVAL:
      return kDosInvalidAccess;
    case ENOMEDIUM:
    case ENXIO:
      return kDosDriveNotReady;
    default:
      return kDosGeneralFailure;
  }
}

// ---- DosFile -----------------------------------------------------------------------------

DosFile::~DosFile() {
  Release();
}

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(other.fd_),
      readOnly_(other.readOnly_),
      position_(other.position_),
      sizeAtOpen_(other.sizeAtOpen_),
      modeAtOpen_(other.modeAtOpen_),
      locked_(std::move(other.locked_)) {
  other.fd_ = -1;
  other.locked_.clear();
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    readOnly_ = other.readOnly_;
    position_ = other.position_;
    sizeAtOpen_ = other.sizeAtOpen_;
    modeAtOpen_ = other.modeAtOpen_;
    locked_ = std::move(other.locked_);
    other.fd_ = -1;
    other.locked_.clear();
  }
  return *this;
}

void DosFile::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  position_ = 0;
  locked_.clear();
}

int DosFile::OpenPath(const std::string& path, int flags, bool readOnly, OpenHow how, bool mark) {
  for (int attempt = 0;; ++attempt) {
    SafeOpenResult opened = OpenWithRetries(path, flags, how);
    if (opened.dosError != kDosOk) return opened.dosError;
    const int fd = opened.fd;
    int rc = mark ? TakeSharedMark(fd) : kDosOk;
    if (rc != kDosOk) {
      close(fd);
      return rc;
    }
    // A delete that held the mark between our open and our mark has unlinked the file we
    // hold: open the name again (it may be gone, or another node's new file by now). A new
    // file is made under a name nobody else can predict (a temporary file's), so no delete
    // comes between.
    // Reading a file deleted meanwhile reads what was there just before the delete, as an
    // open a moment earlier would have: only a file opened for writing is looked at again.
    const bool made = how == OpenHow::New || how == OpenHow::NewThroughTrustedLinks;
    if (!readOnly && !made && !StillNamed(opened.st, opened.path) && attempt < kReopenAttempts) {
      close(fd);
      continue;
    }
    Release();
    fd_ = fd;
    readOnly_ = readOnly;
    position_ = 0;
    sizeAtOpen_ = opened.st.st_size;
    modeAtOpen_ = opened.st.st_mode & 07777;
    return kDosOk;
  }
}

int DosFile::Create(std::string_view name) {
  if (int f = InjectedFault(FileOp::Create)) return f;
  std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return kDosPathNotFound;
  for (int attempt = 0;; ++attempt) {
    // No O_TRUNC: the file is cut only once no other opener holds its presence mark.
    SafeOpenResult opened = OpenWithRetries(*path, O_RDWR, OpenHow::ExistingOrNew);
    if (opened.dosError != kDosOk) return opened.dosError;
    const int fd = opened.fd;
    const struct stat& st = opened.st;
    int rc = TakeExclusiveMark(fd);
    // Deleted by another node between our open and our mark: create it afresh.
    if (rc == kDosOk && !StillNamed(st, opened.path) && attempt < kReopenAttempts) {
      close(fd);
      continue;
    }
    if (rc == kDosOk && st.st_size != 0) {
      BeforeFileCut(fd, 0);
      if (CallFails(FileCall::Cut, fd) || ftruncate(fd, 0) != 0) rc = DosErrorFromErrno(errno);
    }
    if (rc != kDosOk) {
      close(fd);
      return rc;
    }
    // Converting our own lock to shared is atomic: nobody can slip in between.
    SetLock(fd, F_RDLCK, kPresenceMarkOffset, 1);
    Release();
    fd_ = fd;
    readOnly_ = false;
    position_ = 0;
    sizeAtOpen_ = 0;
    modeAtOpen_ = st.st_mode & 07777;
    return kDosOk;
  }
}

int DosFile::CreateNew(std::string_view name, bool throughTrustedLinks) {
  if (int f = InjectedFault(FileOp::Create)) return f;
  std::optional<std::string> path = ToLinuxPathLastAsWritten(name);
  if (!path) return kDosPathNotFound;
  return OpenPath(*path, O_RDWR, false,
                  throughTrustedLinks ? OpenHow::NewThroughTrustedLinks : OpenHow::New);
}

int DosFile::Open(std::string_view name, bool readOnly) {
  return OpenExisting(name, readOnly, true);
}

int DosFile::OpenOthersFile(std::string_view name) {
  return OpenExisting(name, true, false);
}

int DosFile::OpenExisting(std::string_view name, bool readOnly, bool mark) {
  if (int f = InjectedFault(FileOp::Open)) return f;
  const int flags = readOnly ? O_RDONLY : O_RDWR;
  // The name as written first: the open itself tells whether it is there, and only a name
  // missing as written is looked for in another letter case.
  std::optional<std::string> path = ToLinuxPathLastAsWritten(name);
  if (!path) return kDosPathNotFound;
  NothingFoundAt().clear();
  const int rc = OpenPath(*path, flags, readOnly, OpenHow::Existing, mark);
  if (rc != kDosFileNotFound) return rc;
  std::optional<std::string> other = ToLinuxPath(name);
  if (!other || *other == *path) {
    // Missing as written and in every other letter case: OpenFoundNothing need not look again
    // (on a shared folder, another listing of the directory).
    if (other) NothingFoundAt() = name;
    return rc;
  }
  return OpenPath(*other, flags, readOnly, OpenHow::Existing, mark);
}

int DosFile::OpenAppend(std::string_view name) {
  if (int f = InjectedFault(FileOp::Open)) return f;
  std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return kDosPathNotFound;
  // Not O_APPEND: writes go where the position says, like every other write here.
  int rc = OpenPath(*path, O_RDWR, false, OpenHow::ExistingOrNew);
  if (rc != kDosOk) return rc;
  position_ = sizeAtOpen_;
  return kDosOk;
}

int DosFile::Close() {
  if (int f = InjectedFault(FileOp::Close)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  // Linux frees the descriptor even when close reports an error, so the file counts as
  // closed either way; the error is still reported.
  int rc = kDosOk;
  if (CallFails(FileCall::Close, fd_)) {
    rc = DosErrorFromErrno(errno);
    close(fd_);
  } else if (close(fd_) != 0) {
    rc = DosErrorFromErrno(errno);
  }
  fd_ = -1;
  position_ = 0;
  locked_.clear();
  return rc;
}

int DosFile::Seek(std::int64_t offset) {
  if (int f = InjectedFault(FileOp::Seek)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  if (offset < 0) return kDosGeneralFailure;
  if (CallFails(FileCall::Seek, fd_)) return DosErrorFromErrno(errno);
  position_ = offset;
  return kDosOk;
}

int DosFile::Size(std::int64_t& size) {
  if (int f = InjectedFault(FileOp::Size)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  struct stat st;
  if (int err = WithPassingRetries(
          [&] { return CallFails(FileCall::Size, fd_) ? -1 : fstat(fd_, &st); })) {
    return DosErrorFromErrno(err);
  }
  size = st.st_size;
  position_ = size;
  return kDosOk;
}

namespace {

// One read call; a passing failure (a shared folder's server restarting, say) is tried again
// briefly, as the modification time's read is. Any other failure is the read's error, never
// an end of the file.
ssize_t ReadAt(int fd, std::uint8_t* data, std::size_t length, std::int64_t offset) {
  return RetryPassing([&]() -> ssize_t {
    if (CallFails(FileCall::Read, fd)) return -1;
    return pread(fd, data, length, static_cast<off_t>(offset));
  });
}

}  // namespace

int DosFile::Read(std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  if (int f = InjectedFault(FileOp::Read)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  while (got < buffer.size()) {
    const ssize_t n = ReadAt(fd_, buffer.data() + got, buffer.size() - got,
                             position_ + static_cast<std::int64_t>(got));
    if (n < 0) {
      int rc = DosErrorFromErrno(errno);
      position_ += static_cast<std::int64_t>(got);
      return rc;
    }
    if (n == 0) break;  // end of file: a short count, no error
    got += static_cast<std::size_t>(n);
  }
  position_ += static_cast<std::int64_t>(got);
  return kDosOk;
}

int DosFile::ReadOnce(std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  if (int f = InjectedFault(FileOp::Read)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  const ssize_t n = ReadAt(fd_, buffer.data(), buffer.size(), position_);
  if (n < 0) return DosErrorFromErrno(errno);
  got = static_cast<std::size_t>(n);
  position_ += n;
  return kDosOk;
}

int DosFile::Write(std::span<const std::uint8_t> buffer, std::size_t& put) {
  put = 0;
  if (int f = InjectedFault(FileOp::Write)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  if (readOnly_) return kDosAccessDenied;
  if (buffer.empty()) {
    BeforeFileCut(fd_, position_);
    if (CallFails(FileCall::Cut, fd_) || ftruncate(fd_, static_cast<off_t>(position_)) != 0) {
      return DosErrorFromErrno(errno);
    }
    return kDosOk;
  }
  if (BeforeFileWrite(fd_, position_, static_cast<std::int64_t>(buffer.size()))) {
    NoteDiskFull();  // a test's full disk: nothing goes out
    return kDosOk;
  }
  while (put < buffer.size()) {
    ssize_t n = CallFails(FileCall::Write, fd_)
                    ? -1
                    : pwrite(fd_, buffer.data() + put, buffer.size() - put,
                             static_cast<off_t>(position_ + static_cast<std::int64_t>(put)));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      position_ += static_cast<std::int64_t>(put);
      // A full disk shows as a short count, which the caller checks.
      if (err == ENOSPC || err == EDQUOT || err == EFBIG) {
        NoteDiskFull();
        return kDosOk;
      }
      return DosErrorFromErrno(err);
    }
    if (n == 0) break;
    put += static_cast<std::size_t>(n);
  }
  position_ += static_cast<std::int64_t>(put);
  return kDosOk;
}

int DosFile::Truncate(std::int64_t length) {
  if (int f = InjectedFault(FileOp::Truncate)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  if (readOnly_) return kDosAccessDenied;
  if (length < 0) return kDosGeneralFailure;
  BeforeFileCut(fd_, length);
  if (CallFails(FileCall::Cut, fd_) || ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    return DosErrorFromErrno(errno);
  }
  return kDosOk;
}

namespace {

// fsync or fdatasync with the crash-point hooks around it.
int FlushWith(int fd, int (*sync)(int)) {
  BeforeFileFlush(fd);
  // EINVAL: a device that keeps nothing to flush.
  if (CallFails(FileCall::Flush, fd) || (sync(fd) != 0 && errno != EINVAL)) {
    int err = errno;
    if (err == ENOSPC || err == EDQUOT) NoteDiskFull();
    return DosErrorFromErrno(err);
  }
  AfterFileFlush(fd);
  return kDosOk;
}

}  // namespace

int DosFile::Flush() {
  if (int f = InjectedFault(FileOp::Flush)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  return FlushWith(fd_, fsync);
}

int DosFile::FlushData() {
  if (int f = InjectedFault(FileOp::Flush)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  return FlushWith(fd_, fdatasync);
}

void DosFile::DropCachedPages() {
  if (fd_ >= 0) (void)posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

int DosFile::Lock(std::uint64_t offset, std::uint64_t length) {
  if (int f = InjectedFault(FileOp::Lock)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  if (length == 0) return kDosOk;
  if (offset >= kPresenceMarkOffset || length > kPresenceMarkOffset - offset) {
    return kDosInvalidAccess;
  }
  for (const Region& r : locked_) {
    if (offset < r.offset + r.length && r.offset < offset + length) return kDosLockViolation;
  }
  int err = SetLock(fd_, readOnly_ ? F_RDLCK : F_WRLCK, offset, length);
  if (err != 0) return IsConflict(err) ? kDosLockViolation : DosErrorFromErrno(err);
  locked_.push_back({offset, length});
  return kDosOk;
}

int DosFile::TakeSoleUse() {
  if (fd_ < 0) return kDosInvalidHandle;
  if (readOnly_) return kDosAccessDenied;
  return TakeExclusiveMark(fd_);
}

void DosFile::EndSoleUse() {
  // Converting our own lock is atomic: nobody can slip in between.
  if (fd_ >= 0) SetLock(fd_, F_RDLCK, kPresenceMarkOffset, 1);
}

int DosFile::SetModifiedTime(const LocalDateTime& when) {
  if (fd_ < 0) return kDosInvalidHandle;
  std::tm local = ToLocalTm(when);
  const time_t seconds = mktime(&local);
  if (seconds == static_cast<time_t>(-1)) return kDosGeneralFailure;
  // The access time is left as it is.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = static_cast<long>(when.hundredths) * 10'000'000L;
  if (CallFails(FileCall::Time, fd_) || futimens(fd_, times) != 0) return DosErrorFromErrno(errno);
  return kDosOk;
}

int DosFile::GetStamp(FileStamp& stamp) {
  if (int f = InjectedFault(FileOp::Stamp)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  struct stat st;
  if (int err = WithPassingRetries(
          [&] { return CallFails(FileCall::Stat, fd_) ? -1 : fstat(fd_, &st); })) {
    return DosErrorFromErrno(err);
  }
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  return kDosOk;
}

int DosFile::SetStamp(const FileStamp& stamp) {
  if (int f = InjectedFault(FileOp::Stamp)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time as it is
  times[1].tv_sec = static_cast<time_t>(stamp.seconds);
  times[1].tv_nsec = stamp.nanoseconds;
  if (int err = WithPassingRetries(
          [&] { return CallFails(FileCall::Time, fd_) ? -1 : futimens(fd_, times); })) {
    return DosErrorFromErrno(err);
  }
  return kDosOk;
}

bool LocalDateOfStamp(const FileStamp& stamp, FileDate& date) {
  struct tm local {};
  const time_t when = static_cast<time_t>(stamp.seconds);
  if (localtime_r(&when, &local) == nullptr) return false;
  date.year = local.tm_year + 1900;
  date.month = local.tm_mon + 1;
  date.day = local.tm_mday;
  return true;
}

int DosFile::Unlock(std::uint64_t offset, std::uint64_t length) {
  if (int f = InjectedFault(FileOp::Unlock)) return f;
  if (fd_ < 0) return kDosInvalidHandle;
  if (length == 0) return kDosOk;
  auto it = std::find_if(locked_.begin(), locked_.end(),
                         [&](const Region& r) { return r.offset == offset && r.length == length; });
  if (it == locked_.end()) return kDosLockViolation;
  int err = SetLock(fd_, F_UNLCK, offset, length);
  if (err != 0) return DosErrorFromErrno(err);
  locked_.erase(it);
  return kDosOk;
}

// ---- whole files -------------------------------------------------------------------------

int DeleteDosFile(std::string_view name) {
  if (int f = InjectedFault(FileOp::Delete)) return f;
  std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return kDosPathNotFound;
  // Hold the presence mark exclusively across the unlink, so no opener can slip in.
  if (CallFails(FileCall::Delete, -1, &*path)) return DosErrorForPath(errno, *path);
  // O_NONBLOCK: a FIFO or a device at the name must not stop the run.
  int fd = OpenAt(*path, O_RDWR | O_NONBLOCK);
  int rc = kDosOk;
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) rc = TakeExclusiveMark(fd);
  } else if (errno == ENOENT || errno == ENOTDIR || errno == EISDIR) {
    return errno == EISDIR ? kDosAccessDenied : DosErrorForPath(errno, *path);
  } else {
    // Not writable by us (yet perhaps deletable): the lock can only be asked about.
    fd = OpenAt(*path, O_RDONLY | O_NONBLOCK);
    if (fd >= 0) rc = TestMarkFree(fd);
  }
  if (rc == kDosOk && UnlinkAt(*path) != 0) rc = DosErrorForPath(errno, *path);
  if (fd >= 0) close(fd);
  return rc;
}

bool RemoveAbandonedFile(const std::string& path, long minAgeSeconds) {
  // Never through a link, and never waiting on a FIFO or a device.
  const int fd = OpenAt(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat held {};
  struct stat named {};
  bool abandoned =
      fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && StatAt(path, named, false) == 0 &&
      named.st_ino == held.st_ino && named.st_dev == held.st_dev &&
      time(nullptr) - held.st_mtim.tv_sec > minAgeSeconds && TestMarkFree(fd) == kDosOk;
  if (abandoned) abandoned = UnlinkAt(path) == 0;
  close(fd);
  return abandoned;
}

int FlushDosDirectoryOf(std::string_view name) {
  std::optional<std::string> path = ToLinuxPathLastAsWritten(name);
  if (!path) return kDosPathNotFound;
  const std::size_t slash = path->rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path->substr(0, slash);
  if (CallFails(FileCall::Flush, -1, &dir)) return DosErrorFromErrno(errno);
  const int fd = OpenDirectoryForReading(dir);
  if (fd < 0) return errno == ENOENT ? kDosPathNotFound : kDosOk;
  const int rc =
      fsync(fd) != 0 && errno != EINVAL && errno != EROFS ? DosErrorFromErrno(errno) : kDosOk;
  close(fd);
  return rc;
}

namespace {

int RenameError(int err, const std::string& source) {
  if (err == EXDEV) return kDosNotSameDevice;
  if (err == EBUSY) return kDosSharingViolation;
  return DosErrorForPath(err, source);
}

}  // namespace

int RenameFoundFile(const std::string& from, const std::string& to) {
  if (int f = InjectedFault(FileOp::Rename)) return f;
  if (CallFails(FileCall::Rename, -1, &from)) return RenameError(errno, from);
  return RenameAt(from, to) == 0 ? kDosOk : RenameError(errno, from);
}

int RenameDosFile(std::string_view from, std::string_view to) {
  if (int f = InjectedFault(FileOp::Rename)) return f;
  // The source as written first, as an open looks for it: only a name missing as written is
  // looked for in another letter case.
  std::optional<std::string> source = ToLinuxPathLastAsWritten(from);
  std::optional<std::string> target = ToLinuxPath(to);
  if (!source || !target) return kDosPathNotFound;
  if (CallFails(FileCall::Rename, -1, &*source)) return RenameError(errno, *source);
  int renamed = RenameAt(*source, *target);
  if (renamed != 0 && errno == ENOENT) {
    const std::optional<std::string> other = ToLinuxPath(from);
    if (other && *other != *source) {
      source = other;
      renamed = RenameAt(*source, *target);
    } else {
      errno = ENOENT;
    }
  }
  return renamed == 0 ? kDosOk : RenameError(errno, *source);
}

int AppendToDosFile(std::string_view name, std::span<const std::uint8_t> bytes, int& writeError) {
  writeError = kDosOk;
  if (int f = InjectedFault(FileOp::Open)) return f;
  std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return kDosPathNotFound;
  SafeOpenResult opened = OpenWithRetries(*path, O_WRONLY | O_APPEND, OpenHow::ExistingOrNew);
  if (opened.dosError != kDosOk) return opened.dosError;
  const int fd = opened.fd;
  // Appending alone is not one step on a network file system: the client finds the end and
  // then writes there, so two machines could both write at the same end. Every appender
  // holds the lock byte for its write. A lock that does not come within two seconds, or a
  // file system without locks, does not keep the entry out.
  for (int attempt = 0; attempt < 400; ++attempt) {
    int err = SetLock(fd, F_WRLCK, kAppendLockOffset, 1);
    if (err == 0 || !IsConflict(err)) break;
    timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  int& rc = writeError;
  if (int f = InjectedFault(FileOp::Write)) {
    rc = f;
  } else {
    std::size_t put = 0;
    while (put < bytes.size()) {
      ssize_t n =
          CallFails(FileCall::Write, fd) ? -1 : write(fd, bytes.data() + put, bytes.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        rc = n < 0 ? DosErrorFromErrno(errno) : kDosGeneralFailure;
        break;
      }
      put += static_cast<std::size_t>(n);
    }
  }
  close(fd);  // releases the lock
  return kDosOk;
}

namespace {

// A look at a name; a passing failure is tried again.
int StatName(const std::string& path, struct stat& st) {
  return RetryPassing(
      [&] { return CallFails(FileCall::Stat, -1, &path) ? -1 : StatAt(path, st, true); });
}

bool RegularFileAt(const std::optional<std::string>& path) {
  struct stat st;
  return path && StatName(*path, st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool DosFileExists(std::string_view name) {
  return RegularFileAt(ToLinuxPath(name));
}

bool DosFileExistsAsWritten(std::string_view name) {
  const std::optional<std::string> path = ToLinuxPathLastAsWritten(name);
  struct stat st;
  return path && !CallFails(FileCall::Stat, -1, &*path) &&
         StatAtKeptDirectory(*path, st, true) == 0 && S_ISREG(st.st_mode);
}

bool OpenFoundNothing(int dosError, std::string_view name) {
  if (dosError != kDosFileNotFound && dosError != kDosPathNotFound) return false;
  if (dosError == kDosFileNotFound && !name.empty() && NothingFoundAt() == name) return true;
  return !DosNameTaken(name);
}

bool DosNameTaken(std::string_view name) {
  std::optional<std::string> path = ToLinuxPath(name);
  struct stat st;
  return path && StatName(*path, st) == 0;
}

bool DosFileDate(std::string_view name, FileDate& date) {
  std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return false;
  struct stat st;
  if (StatName(*path, st) != 0) return false;
  return LocalDateOfStamp(FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}, date);
}

bool GetDosFileStamp(std::string_view name, FileStamp& stamp) {
  std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return false;
  struct stat st;
  if (StatName(*path, st) != 0) return false;
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  return true;
}

bool SetDosFileStamp(std::string_view name, const FileStamp& stamp) {
  std::optional<std::string> path = ToLinuxPath(name);
  if (!path) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time as it is
  times[1].tv_sec = static_cast<time_t>(stamp.seconds);
  times[1].tv_nsec = stamp.nanoseconds;
  return !CallFails(FileCall::Time, -1, &*path) && SetTimesAt(*path, times) == 0;
}

int ReadWholeFile(std::string_view name, std::string& contents, std::size_t limit) {
  contents.clear();
  DosFile file;
  int rc = file.Open(name, true);
  if (rc != kDosOk) return rc;
  // The buffer starts as large as the file was when opened, and one byte more (a kept day's
  // limit is 64 MiB, its file some kilobytes); a file that grew since is read on, up to the
  // limit.
  std::size_t size = limit;
  if (file.SizeAtOpen() >= 0 && static_cast<std::uint64_t>(file.SizeAtOpen()) < limit) {
    size = static_cast<std::size_t>(file.SizeAtOpen()) + 1;
  }
  std::string buffer(size, '\0');
  std::size_t total = 0;
  for (;;) {
    std::size_t got = 0;
    rc = file.Read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer.data()) + total,
                                           buffer.size() - total),
                   got);
    if (rc != kDosOk) return rc;
    total += got;
    if (total < buffer.size() || buffer.size() >= limit || got == 0) break;
    buffer.resize(std::min(limit, buffer.size() * 2), '\0');
  }
  buffer.resize(total);
  contents = std::move(buffer);
  return file.Close();
}

void InjectFileFaultForTests(FileOp op, int dosError, int count, int after) {
  faults[static_cast<std::size_t>(op)] = Fault{dosError, count, after};
}

void ClearFileFaultsForTests() {
  faults.fill(Fault{});
}

bool FileFaultsArmed() {
  return std::any_of(faults.begin(), faults.end(), [](const Fault& f) { return f.count > 0; });
}

}  // namespace platform
