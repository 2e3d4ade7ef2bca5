// The display file is replaced whole: the BBS (or a caller reading it right now) sees either
// the old screen or the new one, never an empty or cut-short file.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "app/display_file.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempTag = ".kestrel-";
constexpr std::string_view kTempEnd = ".tmp";

// This machine's name as it goes into a temporary file's name (letters, digits, '-').
std::string HostTag() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "host";
  std::string tag;
  for (const char* c = name; *c != '\0' && tag.size() < 32; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-';
    tag.push_back(plain ? *c : '-');
  }
  return tag.empty() ? "host" : tag;
}

// The file a symbolic link (or a chain of them) finally names; the name itself otherwise.
fs::path FollowLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// Removes what killed runs left of their temporary files for this display file: those of
// this machine whose process is gone, and any older than a few minutes (another machine's,
// or a process number used again since).
void RemoveStaleTemps(const fs::path& dir, const std::string& base, const std::string& host) {
  const std::string prefix = "." + base + std::string(kTempTag);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const std::time_t now = std::time(nullptr);
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(kTempEnd)) continue;
    const std::string owner =
        name.substr(prefix.size(), name.size() - prefix.size() - kTempEnd.size());
    const std::size_t dash = owner.rfind('-');
    bool stale = false;
    if (dash != std::string::npos && owner.substr(0, dash) == host) {
      const std::string digits = owner.substr(dash + 1);
      if (!digits.empty() && digits.size() < 10 &&
          digits.find_first_not_of("0123456789") == std::string::npos) {
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        stale = pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH;
      }
    }
    struct stat st {};
    if (!stale && lstat(entry.path().c_str(), &st) == 0) {
      stale = now - st.st_mtim.tv_sec > kStaleTempSeconds;
    }
    if (stale) unlink(entry.path().c_str());
  }
}

// Writes every byte from the start of an open file; a short count (a full disk) fails.
int WriteAll(platform::DosFile& file, std::string_view bytes) {
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size());
  if (int err = file.Seek(0)) return err;
  std::size_t put = 0;
  if (int err = file.Write(data, put)) return err;
  return put == data.size() ? platform::kDosOk : platform::kDosGeneralFailure;
}

// A rename that the file system refuses outright (some shared folders will not replace a file
// another machine has open); the file can still be written in place.
bool RenameRefused(int err) {
  return err == platform::kDosAccessDenied || err == platform::kDosSharingViolation ||
         err == platform::kDosNotSameDevice;
}

// The fallback: the old file rewritten in place, each step checked. Keeps its mode and owner.
int WriteInPlace(const std::string& target, std::string_view bytes) {
  platform::DosFile file;
  int err = file.Open(target, false);
  if (err == platform::kDosFileNotFound) err = file.Create(target);
  if (err != platform::kDosOk) return err;
  err = WriteAll(file, bytes);
  if (err == platform::kDosOk) err = file.Truncate(static_cast<std::int64_t>(bytes.size()));
  if (err == platform::kDosOk) err = file.Flush();
  const int closed = file.Close();
  return err != platform::kDosOk ? err : closed;
}

}  // namespace

std::string DisplayTempName(const std::string& base) {
  return "." + base + std::string(kTempTag) + HostTag() + "-" + std::to_string(getpid()) +
         std::string(kTempEnd);
}

DisplayFileResult ReplaceDisplayFile(std::string_view name, std::string_view bytes) {
  DisplayFileResult result;
  const std::optional<std::string> path = platform::ToLinuxPath(name);
  if (!path) {
    result.outcome = DisplayFileOutcome::NotOpened;
    result.dosError = platform::kDosPathNotFound;
    return result;
  }
  const fs::path target = FollowLinks(*path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = target.filename().string();
  RemoveStaleTemps(dir, base, HostTag());

  struct stat old {};
  const bool hadOld = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const std::string temp = (dir / DisplayTempName(base)).string();

  platform::DosFile file;
  int err = file.Create(temp);
  if (err == platform::kDosAccessDenied && hadOld) {
    // A directory this user may not add to, holding a display file it may write: as before,
    // the file is written in place.
    result.inPlace = true;
    err = WriteInPlace(target.string(), bytes);
    if (err != platform::kDosOk) {
      result.outcome = DisplayFileOutcome::NotWritten;
      result.dosError = err;
    }
    return result;
  }
  if (err != platform::kDosOk) {
    result.outcome = DisplayFileOutcome::NotOpened;
    result.dosError = err;
    return result;
  }
  // The new file takes the old one's mode and owner, so the BBS reads it as before; where they
  // cannot be given (the owner is not this user's to give), the old file is rewritten in place.
  bool keepsOwner = true;
  if (hadOld) {
    if (fchmod(file.Descriptor(), old.st_mode & 07777) != 0) keepsOwner = false;
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
        fchown(file.Descriptor(), old.st_uid, old.st_gid) != 0) {
      keepsOwner = false;
    }
  }
  err = WriteAll(file, bytes);
  if (err == platform::kDosOk) err = file.Flush();
  const int closed = file.Close();
  if (err == platform::kDosOk) err = closed;
  bool renameRefused = false;
  if (err == platform::kDosOk && keepsOwner) {
    err = platform::RenameDosFile(temp, target.string());
    if (err == platform::kDosOk) {
      // The rename itself made durable; the new screen is in place whether or not that works.
      platform::FlushDosDirectoryOf(target.string());
      return result;
    }
    renameRefused = RenameRefused(err);
  }
  if (err == platform::kDosOk || renameRefused) {
    result.inPlace = true;
    err = WriteInPlace(target.string(), bytes);
  }
  unlink(temp.c_str());
  if (err != platform::kDosOk) {
    result.outcome = DisplayFileOutcome::NotWritten;
    result.dosError = err;
  }
  return result;
}

}  // namespace app
