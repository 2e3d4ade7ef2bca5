// The display file is replaced whole: the BBS (or a caller reading it right now) sees either
// the old screen or the new one, never an empty or cut-short file.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "app/display_file.h"
#include "platform/dir_handles.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/file_problem.h"
#include "platform/safe_open.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempTag = ".kestrel-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kTempRandom = 12;

// Removes what killed runs left of their temporary files for this display file: only files
// no process holds open (on this machine or another sharing the folder) and unchanged for ten
// minutes. Names say nothing about who made a file: machines may share a host name.
void RemoveStaleTemps(const fs::path& dir, const std::string& base) {
  const std::string prefix = "." + base + std::string(kTempTag);
  std::vector<std::string> stale;
  platform::ForEachDirectoryEntry(dir.string(), [&](std::string_view name, unsigned char) {
    if (name.starts_with(prefix) && name.ends_with(kTempEnd)) stale.emplace_back(name);
  });
  for (const std::string& name : stale) {
    platform::RemoveAbandonedFile((dir / name).string(), kStaleTempSeconds);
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
// The open judges a link at the name again, should one have been planted meanwhile.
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
  return "." + base + std::string(kTempTag) + platform::UnpredictableTag(kTempRandom) +
         std::string(kTempEnd);
}

DisplayFileResult ReplaceDisplayFile(std::string_view name, std::string_view bytes) {
  DisplayFileResult result;
  auto failed = [&result](DisplayFileOutcome outcome, int err) {
    result.outcome = outcome;
    result.dosError = err;
    result.systemError = platform::LastSystemError();
    return result;
  };
  // The name as written first; only when nothing is there is it looked for in another letter
  // case.
  std::optional<std::string> path = platform::ToLinuxPathLastAsWritten(name);
  if (!path) return failed(DisplayFileOutcome::NotOpened, platform::kDosPathNotFound);
  // A link is followed only when it is trusted; another's link is left as it is.
  std::string followed;
  struct stat old {};
  bool trusted = platform::FollowTrustedLinks(*path, followed, old);
  if (trusted && old.st_mode == 0) {
    const std::optional<std::string> other = platform::ToLinuxPath(name);
    if (other && *other != *path) trusted = platform::FollowTrustedLinks(*other, followed, old);
  }
  if (!trusted) {
    platform::NoteSystemError(0);
    return failed(DisplayFileOutcome::NotOpened, platform::kDosAccessDenied);
  }
  const fs::path target = followed;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = target.filename().string();
  RemoveStaleTemps(dir, base);

  const bool hadOld = S_ISREG(old.st_mode);
  std::string temp;
  platform::DosFile file;
  int err = platform::kDosFileExists;
  for (int attempt = 0; attempt < 16 && err == platform::kDosFileExists; ++attempt) {
    temp = (dir / DisplayTempName(base)).string();
    err = file.CreateNew(temp);
  }
  if (err == platform::kDosAccessDenied && hadOld) {
    // A directory this user may not add to, holding a display file it may write: as before,
    // the file is written in place.
    result.inPlace = true;
    err = WriteInPlace(target.string(), bytes);
    if (err != platform::kDosOk) return failed(DisplayFileOutcome::NotWritten, err);
    return result;
  }
  if (err != platform::kDosOk) return failed(DisplayFileOutcome::NotOpened, err);
  // The new file takes the old one's mode and owner, so the BBS reads it as before; where they
  // cannot be given (the owner is not this user's to give), the old file is rewritten in place.
  bool keepsOwner = true;
  if (hadOld) {
    if (file.ModeAtOpen() != (old.st_mode & 07777) &&
        fchmod(file.Descriptor(), old.st_mode & 07777) != 0) {
      keepsOwner = false;
    }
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
    err = platform::RenameFoundFile(temp, target.string());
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
  const int systemError = platform::LastSystemError();
  platform::UnlinkAt(temp);
  if (err != platform::kDosOk) {
    failed(DisplayFileOutcome::NotWritten, err);
    result.systemError = systemError;
  }
  return result;
}

}  // namespace app
