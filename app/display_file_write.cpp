// The display file is replaced whole: the BBS (or a caller reading it right now) sees either
// the old screen or the new one, never an empty or cut-short file.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>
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

bool IsTempOf(std::string_view name, std::string_view base) {
  const std::string prefix = "." + std::string(base) + std::string(kTempTag);
  return name.starts_with(prefix) && name.ends_with(kTempEnd);
}

// What one listing of the display file's directory tells: the temporary files killed runs
// left there, and the display file's name in another letter case (the smallest in byte order
// when several spellings are there, as everywhere names are found).
struct DirectoryLook {
  bool listed = false;
  std::vector<std::string> temps;
  std::optional<std::string> otherSpelling;
};

DirectoryLook LookThrough(const fs::path& dir, std::string_view base) {
  DirectoryLook look;
  look.listed =
      platform::ForEachDirectoryEntry(dir.string(), [&](std::string_view name, unsigned char) {
        if (name.starts_with('.') && name.ends_with(kTempEnd)) {
          look.temps.emplace_back(name);
        } else if (name != base && platform::EqualIgnoringCase(name, base) &&
                   (!look.otherSpelling || name < *look.otherSpelling)) {
          look.otherSpelling = std::string(name);
        }
      });
  return look;
}

// Removes what killed runs left of their temporary files for this display file: only files
// no process holds open (on this machine or another sharing the folder) and unchanged for ten
// minutes. Names say nothing about who made a file: machines may share a host name.
void RemoveStaleTemps(const fs::path& dir, const std::string& base,
                      const std::vector<std::string>& temps) {
  for (const std::string& name : temps) {
    if (IsTempOf(name, base)) {
      platform::RemoveAbandonedFile((dir / name).string(), kStaleTempSeconds);
    }
  }
}

// A temporary file becomes removable ten minutes after its run died, so the directory is
// looked through once in every ten minutes of the clock: when the old display file was written
// in an earlier such span, or is not there. A leftover goes within twenty minutes on a busy
// BBS, and no run of a busy minute pays for a listing.
bool SweepDue(const struct stat& old) {
  if (!S_ISREG(old.st_mode)) return true;
  return old.st_mtim.tv_sec / kStaleTempSeconds != time(nullptr) / kStaleTempSeconds;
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
  // case, by the listing that finds the leftovers of killed runs too.
  std::optional<std::string> path = platform::ToLinuxPathLastAsWritten(name);
  if (!path) return failed(DisplayFileOutcome::NotOpened, platform::kDosPathNotFound);
  const fs::path written = *path;
  const fs::path writtenDir = written.has_parent_path() ? written.parent_path() : fs::path(".");
  // A link is followed only when it is trusted; another's link is left as it is.
  std::string followed;
  struct stat old {};
  bool trusted = platform::FollowTrustedLinks(*path, followed, old);
  DirectoryLook look;
  // Nothing at the name as written (a link there, even one to nothing, is the name's).
  if (trusted && old.st_mode == 0 && followed == *path) {
    look = LookThrough(writtenDir, written.filename().string());
    if (look.otherSpelling) {
      trusted =
          platform::FollowTrustedLinks((writtenDir / *look.otherSpelling).string(), followed, old);
    }
  }
  if (!trusted) {
    platform::NoteSystemError(0);
    return failed(DisplayFileOutcome::NotOpened, platform::kDosAccessDenied);
  }
  const fs::path target = followed;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = target.filename().string();
  if (look.listed && dir == writtenDir) {
    RemoveStaleTemps(dir, base, look.temps);
  } else if (SweepDue(old)) {
    RemoveStaleTemps(dir, base, LookThrough(dir, base).temps);
  }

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
