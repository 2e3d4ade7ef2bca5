/*
 * Opens the files the run writes so that names planted in shared directories cannot redirect a
 * write. OpenRegularFile loops up to kMaxLinks + 1 times. Each pass opens r.path, creates it
 * exclusively, or replaces r.path with the target of a trusted link and tries again. Opened then
 * uses fstat to insist on a regular file. Refused marks a refusal as access denied with the system
 * error noted as 0; UntrustedLinkReason and NotRegularReason later recover the reason from the
 * name. FollowTrustedLinks walks the same trust rule without opening anything. UnpredictableTag
 * builds name parts from getrandom.
 */
#include "platform/safe_open.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

#include "platform/dir_handles.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/file_problem.h"

namespace platform {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// The owner of the directory the name sits in, or -1 when it cannot be looked at.
long DirectoryOwner(const std::string& path) {
  struct stat dir {};
  if (StatAt(ParentOfPath(path), dir, true) != 0) return -1;
  return static_cast<long>(dir.st_uid);
}

// A link is trusted when its owner is the effective user, root, or the owner of the directory it
// sits in. When that directory cannot be looked at, DirectoryOwner gives -1 for the last
// comparison.
bool TrustedLink(const std::string& path, const struct stat& link) {
  return link.st_uid == geteuid() || link.st_uid == 0 ||
         static_cast<long>(link.st_uid) == DirectoryOwner(path);
}

// The name the link at `path` leads to, relative targets taken from the link's directory.
bool LinkTarget(const std::string& path, std::string& target) {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t n = ReadLinkAt(path, buffer.data(), buffer.size());
  // A target that fills the whole buffer may have been cut short, so it is refused. An empty
  // result is refused too, which also makes text.front() below valid.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
  const std::string text(buffer.data(), static_cast<std::size_t>(n));
  if (text.front() == '/') {
    target = text;
  } else {
    const std::string dir = ParentOfPath(path);
    // A link in the root directory resolves to "/name", not "//name".
    target = dir == "/" ? "/" + text : dir + "/" + text;
  }
  return true;
}

// Gives the owner for a message, e.g. "root (0)". Without a passwd entry it gives "uid 1000".
std::string UserName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 1024> buffer{};
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

SafeOpenResult Refused(SafeOpenResult r) {
  NoteSystemError(0);  // the reason is found by looking at the name
  r.dosError = kDosAccessDenied;
  return r;
}

// The open file must be a regular file.
SafeOpenResult Opened(SafeOpenResult r, int fd) {
  // The descriptor is closed on every failure, so the caller owns r.fd only when dosError is
  // kDosOk. A directory is reported with EISDIR noted; any other kind of non-regular file becomes
  // a refusal.
  struct stat& st = r.st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    r.dosError = DosErrorFromErrno(err);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (S_ISDIR(st.st_mode)) {
      NoteSystemError(EISDIR);
      r.dosError = kDosAccessDenied;
      return r;
    }
    return Refused(r);
  }
  r.fd = fd;
  r.dosError = kDosOk;
  return r;
}

}  // namespace

// Only ENOENT is refined. A parent of "." means the current directory, which exists. Otherwise the
// parent is looked at: for "a/b.txt" with no directory "a", the result is kDosPathNotFound rather
// than kDosFileNotFound.
int DosErrorForPath(int err, const std::string& path) {
  if (err != ENOENT) return DosErrorFromErrno(err);
  NoteSystemError(err);
  const std::string dir = ParentOfPath(path);
  if (dir == ".") return kDosFileNotFound;  // in the current directory
  struct stat st;
  if (StatAt(dir, st, true) == 0 && S_ISDIR(st.st_mode)) return kDosFileNotFound;
  return kDosPathNotFound;
}

SafeOpenResult OpenRegularFile(const std::string& path, int access, OpenHow how) {
  // Read-only opens let the kernel follow links. Any write access adds O_NOFOLLOW, so a link at
  // the name shows up as ELOOP and is judged before it is followed.
  const bool judgeLinks = (access & O_ACCMODE) != O_RDONLY;
  // Creation never follows a link and fails with EEXIST when anything is at the name, even a
  // dangling link.
  const int fresh = access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK;
  SafeOpenResult r;
  r.path = path;
  // Each pass that follows a link or retries after EEXIST uses one step. When all steps are used
  // up, the open ends as a loop would, with ELOOP noted.
  for (int step = 0; step <= kMaxLinks; ++step) {
    if (how == OpenHow::New || how == OpenHow::NewThroughTrustedLinks) {
      const int fd = OpenAt(r.path, fresh, 0666);
      if (fd >= 0) return Opened(r, fd);
      const int err = errno;
      struct stat link {};
      // With NewThroughTrustedLinks, an existing link at the name is followed so that the file is
      // made at its target. An existing regular file stays kDosFileExists.
      if (err == EEXIST && how == OpenHow::NewThroughTrustedLinks &&
          StatAt(r.path, link, false) == 0 && S_ISLNK(link.st_mode)) {
        if (!TrustedLink(r.path, link)) return Refused(r);
        if (LinkTarget(r.path, r.path)) continue;
      }
      NoteSystemError(err);
      r.dosError = err == EEXIST   ? kDosFileExists
                   : err == ENOENT ? kDosPathNotFound  // only the directory can be missing
                                   : DosErrorFromErrno(err);
      return r;
    }
    int fd = OpenAt(r.path, access | O_NONBLOCK | (judgeLinks ? O_NOFOLLOW : 0));
    if (fd >= 0) return Opened(r, fd);
    int err = errno;
    // For ExistingOrNew a missing file is created exclusively. If something appears at the name in
    // between (EEXIST), the whole pass is repeated, so whatever now sits there is judged like any
    // existing name.
    if (err == ENOENT && how == OpenHow::ExistingOrNew) {
      fd = OpenAt(r.path, fresh, 0666);
      if (fd >= 0) return Opened(r, fd);
      err = errno;
      if (err == EEXIST) continue;  // made (or planted) meanwhile: look at it again
      if (err == ENOENT) {
        NoteSystemError(err);
        r.dosError = kDosPathNotFound;
        return r;
      }
    }
    // For a write open, ELOOP may be O_NOFOLLOW meeting a link at the name. Only then is the link
    // judged, and if trusted its target becomes the next name to try.
    if (err == ELOOP && judgeLinks) {
      struct stat link {};
      if (StatAt(r.path, link, false) == 0 && S_ISLNK(link.st_mode)) {
        if (!TrustedLink(r.path, link)) return Refused(r);
        std::string next;
        if (!LinkTarget(r.path, next)) {
          r.dosError = DosErrorFromErrno(errno != 0 ? errno : ELOOP);
          return r;
        }
        r.path = next;
        continue;
      }
    }
    // A FIFO without a reader refuses a write-only open (ENXIO): say what it is.
    if (err != ENOENT && !NotRegularReason(r.path).empty()) return Refused(r);
    r.dosError = DosErrorForPath(err, r.path);
    return r;
  }
  NoteSystemError(ELOOP);
  r.dosError = kDosPathNotFound;
  return r;
}

// Returns true when it stops at a missing or unreadable name (found is cleared, so st_mode is 0),
// at a name that is not a link, at a link whose target cannot be read, or when the steps run out.
// It returns false only at an untrusted link, leaving target on that link.
bool FollowTrustedLinks(const std::string& path, std::string& target, struct stat& found) {
  target = path;
  for (int step = 0; step <= kMaxLinks; ++step) {
    found = {};
    if (StatAt(target, found, false) != 0) {
      found = {};
      return true;
    }
    if (!S_ISLNK(found.st_mode)) return true;
    if (!TrustedLink(target, found)) return false;
    if (!LinkTarget(target, target)) return true;  // unreadable: the open that follows says so
  }
  return true;
}

bool FollowTrustedLinks(const std::string& path, std::string& target) {
  struct stat found {};
  return FollowTrustedLinks(path, target, found);
}

std::string UntrustedLinkReason(const std::string& path) {
  std::string at;
  if (FollowTrustedLinks(path, at)) return "";
  struct stat link {};
  // If the link vanished between the walk and this look, there is nothing to report.
  if (StatAt(at, link, false) != 0) return "";
  const std::string text = at == path ? "a symbolic link" : "the symbolic link " + at;
  return text + " of " + UserName(link.st_uid) +
         ", not followed for writing: a link must belong to this user, root or the directory's "
         "owner";
}

std::string NotRegularReason(const std::string& path) {
  struct stat st {};
  // A missing name, a regular file and a directory all give an empty reason.
  if (StatAt(path, st, true) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return "";
  const char* what = S_ISFIFO(st.st_mode)                         ? "a FIFO"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                  : "something";
  return std::string(what) + ", not a regular file";
}

std::string UnpredictableTag(std::size_t length) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string tag;
  while (tag.size() < length) {
    std::array<unsigned char, 32> bytes{};
    // Flags of 0 read the kernel's urandom source. The call may return fewer bytes than asked, and
    // only those are used.
    const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
    if (got <= 0) {
      if (errno == EINTR) continue;
      // No random source at all (a very old kernel): the time and the process still differ
      // between runs, and O_EXCL keeps a guessed name from being used.
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) * 2654435761u ^
                          static_cast<std::uint64_t>(getpid()) << 32 ^
                          static_cast<std::uint64_t>(now.tv_sec);
      for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(mix);
        mix = mix * 6364136223846793005u + 1442695040888963407u;
      }
    }
    // On the fallback path all 32 filled bytes count.
    const std::size_t usable = got > 0 ? static_cast<std::size_t>(got) : bytes.size();
    for (std::size_t i = 0; i < usable; ++i) {
      const unsigned char b = bytes[i];
      // Rejection keeps every character equally likely.
      if (b < 252 && tag.size() < length) tag.push_back(kChars[b % kChars.size()]);
    }
  }
  return tag;
}

}  // namespace platform
