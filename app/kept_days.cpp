/*
 * Turns a finished day's callers into a kept-day file and back, names those files by their date,
 * and removes the ones that have grown too old. KeepFinishedDay is the entry point: it reads any
 * file already kept for the same day through ReadKeptDay, merges it in when it could be read, and
 * hands the result to StoreKeptDay. ReadKeptDay checks the file's size, then DecodeKeptDay checks
 * its header and record bounds, then the stored day is compared with the name's. StoreKeptDay
 * writes the encoded bytes whole, then lists the directory through ListKeptDays and deletes each
 * day that KeptDaysToRemove picks. Every failure comes back as text in `problem` rather than
 * ending the run.
 */
#include "app/kept_days.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/caller_db.h"
#include "app/caller_db_layout.h"
#include "app/display_file.h"
#include "app/kept_day_adds.h"
#include "app/run_state.h"
#include "console/error_paths.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/whole_file.h"

namespace app {
namespace {

// A day of the busiest board stays far below this; anything larger is not a kept day.
constexpr std::size_t kMostKeptBytes = 64u << 20;

// Little-endian, low byte first: 0x1234 is stored as 0x34 then 0x12. `out` must already be at
// least at + 2 bytes long.
void PutWord(std::string& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}
// Stores the two's-complement bits of `v` little-endian, so -1 is written as four 0xFF bytes.
void PutLong(std::string& out, std::size_t at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}
// Reads back what PutWord wrote. Each byte goes through uint8_t first, so a char at or above 0x80
// is not sign-extended into the high bits.
std::uint16_t GetWord(std::string_view in, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(in[at]) |
                                    static_cast<std::uint8_t>(in[at + 1]) << 8);
}
// Builds the value from the highest byte (at + 3) down to the lowest, undoing PutLong's order.
std::int32_t GetLong(std::string_view in, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = u << 8 | static_cast<std::uint8_t>(in[at + i]);
  return static_cast<std::int32_t>(u);
}

// Only ASCII a to z are changed, so bytes above 127 in a directory entry pass through unchanged.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The directory with a separator at its end, so that a file name can follow it.
std::string DirectoryWithEnd(std::string_view directory) {
  std::string dir(directory);
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

}  // namespace

// For "KESTREL3" the eighth character is upper-cased and appended, giving "K3". Any other length
// gives "K" alone.
std::string KeptDayPrefix(std::string_view databaseName) {
  std::string prefix = "K";
  // A node's own database is KESTREL and one more character (KESTREL3, KESTREL0, KESTREL_).
  if (databaseName.size() == 8) prefix += Upper(databaseName[7]);
  return prefix;
}

// Example: 12 December 2026 gives "261212", and the database KESTREL3 gives "K3261212.DAT". The %
// 100 keeps each field to two digits, so the name is always the prefix plus 10 characters.
std::string KeptDayFileName(std::string_view databaseName, platform::Date day) {
  int d = 0, m = 0, y = 0;
  platform::DateToDMY(day, d, m, y);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02u%02u%02u", static_cast<unsigned>(y) % 100,
                static_cast<unsigned>(m) % 100, static_cast<unsigned>(d) % 100);
  return KeptDayPrefix(databaseName) + digits + ".DAT";
}

// Uses the same shape as KeptDayFileName. The exact length check keeps another database's files
// out: under the prefix "K", "K3261212.DAT" is 12 characters rather than 11 and is refused.
bool KeptDayOfFileName(std::string_view databaseName, std::string_view fileName,
                       platform::Date& day) {
  const std::string prefix = KeptDayPrefix(databaseName);
  // The 10 characters are six digits followed by ".DAT".
  if (fileName.size() != prefix.size() + 10) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(fileName[i]) != prefix[i]) return false;
  }
  const std::string_view digits = fileName.substr(prefix.size(), 6);
  const std::string_view ext = fileName.substr(prefix.size() + 6);
  if (ext.size() != 4 || ext[0] != '.' || Upper(ext[1]) != 'D' || Upper(ext[2]) != 'A' ||
      Upper(ext[3]) != 'T') {
    return false;
  }
  int v[3];
  for (int i = 0; i < 3; ++i) {
    const char a = digits[2 * i], b = digits[2 * i + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    v[i] = (a - '0') * 10 + (b - '0');
  }
  // The two-digit year goes through platform::TwoDigitYear, and only the month and day are
  // range-checked here.
  const int year = platform::TwoDigitYear(v[0]);
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31) return false;
  // A day that the month lacks does not round-trip through DateToDMY to the same day and month, so
  // the check below refuses it.
  day = platform::DateFromDMY(v[2], v[1], year);
  int dd = 0, mm = 0, yy = 0;
  platform::DateToDMY(day, dd, mm, yy);
  return day > 0 && dd == v[2] && mm == v[1];  // not 02/31
}

// Layout: a zero-filled header, so the reserved bytes from kept_offset::kReserved onward stay 0,
// followed by each caller's fixed-size image in the order of `callers`.
std::string EncodeKeptDay(const KeptDay& kept) {
  std::string out(kKeptDayHeaderSize, '\0');
  out.replace(kept_offset::kSignature, kKeptDaySignature.size(), kKeptDaySignature);
  PutWord(out, kept_offset::kVersion, kKeptDayVersion);
  PutWord(out, kept_offset::kRecordLength, static_cast<std::uint16_t>(kCallerRecSize));
  PutLong(out, kept_offset::kDay, kept.day);
  PutLong(out, kept_offset::kRecordCount, static_cast<std::int32_t>(kept.callers.size()));
  out.reserve(out.size() + kept.callers.size() * kCallerRecSize);
  // `rec` is a copy, so zeroing the engine link leaves the caller's own vector unchanged.
  for (CallerRec rec : kept.callers) {
    rec.engineLink = 0;
    const CallerImage image = EncodeCaller(rec);
    out.append(reinterpret_cast<const char*>(image.data()), image.size());
  }
  return out;
}

// Checks run from cheapest to costliest: size, signature, version, record length, then record
// count against the bytes that follow. `kept` is empty on every false return.
bool DecodeKeptDay(std::string_view bytes, KeptDay& kept, std::string& problem) {
  kept = KeptDay{};
  if (bytes.size() < kKeptDayHeaderSize) {
    problem = "it is shorter than its header (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (bytes.substr(kept_offset::kSignature, kKeptDaySignature.size()) != kKeptDaySignature) {
    problem = "it is not a kept day of Kestrel";
    return false;
  }
  const std::uint16_t version = GetWord(bytes, kept_offset::kVersion);
  if (version != kKeptDayVersion) {
    problem = "its version " + std::to_string(version) + " is not known";
    return false;
  }
  const std::uint16_t length = GetWord(bytes, kept_offset::kRecordLength);
  if (length != kCallerRecSize) {
    problem = "its records are " + std::to_string(length) + " bytes, not " +
              std::to_string(kCallerRecSize);
    return false;
  }
  const std::int32_t count = GetLong(bytes, kept_offset::kRecordCount);
  // This cannot underflow, because a buffer shorter than the header has already been refused
  // above.
  const std::size_t room = bytes.size() - kKeptDayHeaderSize;
  // The count must match the body exactly. For example, 2 records need exactly 2 * kCallerRecSize
  // bytes after the header, and one byte more or less is refused.
  if (count < 0 || room % kCallerRecSize != 0 ||
      room / kCallerRecSize != static_cast<std::size_t>(count)) {
    problem = "it says " + std::to_string(count) + " records but holds " + std::to_string(room) +
              " bytes of records";
    return false;
  }
  kept.day = GetLong(bytes, kept_offset::kDay);
  kept.callers.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data()) + kKeptDayHeaderSize +
                     static_cast<std::size_t>(i) * kCallerRecSize;
    CallerRec rec;
    if (!DecodeCaller(std::span<const std::uint8_t>(at, kCallerRecSize), rec)) {
      problem = "record " + std::to_string(i + 1) + " holds a text longer than its field";
      kept = KeptDay{};
      return false;
    }
    rec.engineLink = 0;  // the engine's field means nothing outside the data file
    kept.callers.push_back(rec);
  }
  return true;
}

// Returns kMissing only when the file or its path does not exist. Every other failure is kDamaged
// with `problem` set, and `kept` is left empty unless the result is kRead.
KeptDayRead ReadKeptDay(std::string_view directory, std::string_view databaseName,
                        platform::Date day, KeptDay& kept, std::string& problem) {
  kept = KeptDay{};
  const std::string name = DirectoryWithEnd(directory) + KeptDayFileName(databaseName, day);
  std::string bytes;
  // The limit is one byte past the largest kept day, so an oversized file shows up as too large
  // without being read in full.
  const int err = platform::ReadWholeFile(name, bytes, kMostKeptBytes + 1);
  if (err == platform::kDosFileNotFound || err == platform::kDosPathNotFound) {
    return KeptDayRead::kMissing;
  }
  if (err != platform::kDosOk) {
    problem = name + " cannot be read (DOS error " + std::to_string(err) + ")";
    return KeptDayRead::kDamaged;
  }
  if (bytes.size() > kMostKeptBytes) {
    problem = name + " is too large to be a kept day";
    return KeptDayRead::kDamaged;
  }
  if (!DecodeKeptDay(bytes, kept, problem)) {
    problem = name + ": " + problem;
    return KeptDayRead::kDamaged;
  }
  // A file renamed to another day's name is refused rather than merged under the wrong date.
  if (kept.day != day) {
    problem = name + " holds the callers of " + platform::DateToText("mm/dd/yy", kept.day) +
              ", not of its name's day";
    kept = KeptDay{};
    return KeptDayRead::kDamaged;
  }
  return KeptDayRead::kRead;
}

// Entries that are not this database's kept-day names, including "." and "..", fail
// KeptDayOfFileName and are skipped. An unconvertible path or an unopenable directory gives an
// empty list.
std::vector<platform::Date> ListKeptDays(std::string_view directory,
                                         std::string_view databaseName) {
  std::vector<platform::Date> days;
  const std::optional<std::string> path = platform::ToLinuxPath(directory);
  if (!path) return days;
  DIR* dir = opendir(path->empty() ? "." : path->c_str());
  if (dir == nullptr) return days;
  while (const dirent* entry = readdir(dir)) {
    platform::Date day = 0;
    if (KeptDayOfFileName(databaseName, entry->d_name, day)) days.push_back(day);
  }
  closedir(dir);
  // Sorting makes the result oldest first. unique then drops repeats, such as two names that
  // differ only in letter case but give the same day.
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return days;
}

// A missing file gives the default count. On any problem, `days` keeps the default and `problem`
// says why.
KeptDaysSetting ReadKeptDaysSetting(std::string_view directory) {
  KeptDaysSetting setting;
  const std::string name = DirectoryWithEnd(directory) + std::string(kKeptDaysSettingFile);
  std::string text;
  // Only the start of the file is read: its first line is all that is used.
  const int err = platform::ReadWholeFile(name, text, 256);
  if (err == platform::kDosFileNotFound || err == platform::kDosPathNotFound) return setting;
  if (err != platform::kDosOk) {
    setting.problem = name + " cannot be read (DOS error " + std::to_string(err) + ")";
    return setting;
  }
  const std::size_t end = text.find_first_of("\r\n");
  std::string line = text.substr(0, end);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  std::size_t start = line.find_first_not_of(" \t");
  line = start == std::string::npos ? std::string() : line.substr(start);
  long days = -1;
  // At most five digits keeps std::stol far from overflow. A value such as 99999 still passes this
  // test and is refused by the range check below.
  if (!line.empty() && line.size() <= 5 &&
      line.find_first_not_of("0123456789") == std::string::npos) {
    days = std::stol(line);
  }
  // An empty or blank first line leaves `days` at -1, so it is reported as a bad number.
  if (days < 0 || days > kMostKeptDays) {
    setting.problem = name + ": its first line must be a number of days from 0 to " +
                      std::to_string(kMostKeptDays) + ", not \"" + line.substr(0, 20) + "\"";
    return setting;
  }
  setting.days = static_cast<int>(days);
  return setting;
}

// Example: today 100 and keep 7 remove day 92 and older, while days 93 to 100 stay.
std::vector<platform::Date> KeptDaysToRemove(const std::vector<platform::Date>& kept,
                                             platform::Date today, int keep) {
  std::vector<platform::Date> old;
  for (platform::Date day : kept) {
    if (day < today - keep) old.push_back(day);  // K3: 0 keeps none and removes none
  }
  return old;
}

// The order matters: the new file is written first, and old days are removed only after that write
// succeeds, so a failed write deletes nothing.
bool StoreKeptDay(std::string_view directory, std::string_view databaseName, const KeptDay& kept,
                  platform::Date today, int keep, std::string& problem) {
  const std::string dir = DirectoryWithEnd(directory);
  const std::string name = dir + KeptDayFileName(databaseName, kept.day);
  // A day already older than the days kept (the board was quiet for longer) would go at once.
  if (!KeptDaysToRemove({kept.day}, today, keep).empty()) return true;
  // What a keep killed in the middle of its write left behind (K3).
  platform::RemoveStaleWholeFileTemps(name, kStaleTempSeconds);
  // K1: whole, or not at all.
  const platform::WholeFileResult written = platform::WriteFileWhole(name, EncodeKeptDay(kept));
  if (!written.Ok()) {
    problem = name + ": " + written.Reason();
    return false;
  }
  // The listing runs after the write, so it includes the file just stored, and that file is never
  // among those removed.
  for (platform::Date day : KeptDaysToRemove(ListKeptDays(directory, databaseName), today, keep)) {
    const std::string old = dir + KeptDayFileName(databaseName, day);
    platform::RemoveStaleWholeFileTemps(old, kStaleTempSeconds);
    platform::DeleteDosFile(old);
  }
  return true;
}

// `finished` is taken by value, so the merge changes only this copy. `stored` stays 0 unless the
// store succeeds.
bool KeepFinishedDay(KeptDay finished, platform::Date today, int keep, std::size_t& stored,
                     std::string& problem) {
  stored = 0;
  const RunState& run = TheRun();
  const std::string directory = run.options.databaseDirectory.str();
  const std::string databaseName = run.options.databaseName.str();
  // A damaged kept file holds nothing more that can be read: the database's day replaces it.
  KeptDay already;
  std::string readProblem;
  // Only a readable file is merged. When the file is missing or damaged, `finished` alone
  // overwrites it, and readProblem is dropped.
  if (ReadKeptDay(directory, databaseName, finished.day, already, readProblem) ==
      KeptDayRead::kRead) {
    MergeKeptDays(finished, already);
  }
  // K2: nothing here ends the run.
  if (!StoreKeptDay(directory, databaseName, finished, today, keep, problem)) return false;
  stored = finished.callers.size();
  return true;
}

// Example: "Non-Fatal Error.  Unable to keep the callers of 12/12/26: <reason>."
std::string KeepFailedMessage(platform::Date day, std::string_view reason) {
  return "Non-Fatal Error.  Unable to keep the callers of " +
         platform::DateToText("mm/dd/yy", day) + ": " + std::string(reason) + ".";
}

}  // namespace app
