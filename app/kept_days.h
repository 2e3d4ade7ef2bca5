#pragma once
// Kept days: when the first run of a new day empties a database that still holds an earlier
// day, that day's callers are first copied into a file of their own in the database
// directory, K<yymmdd>.DAT for the shared database and K<n><yymmdd>.DAT for a node's own
// database (KESTREL3 keeps K3261212.DAT, KESTREL0 K0…, KESTREL_ K_…). The file is written
// whole; keeping a day whose file exists already (late calls added to it, or a keep after a
// restored copy of the old files) merges the two.
// How many days stay is one number in KEPTDAYS.CFG beside the database (default 7); older
// kept files of the database are removed by their date. Keeping never stops the day: a keep
// that fails is logged and the run goes on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/caller_rec.h"
#include "isam/isam.h"
#include "platform/dates.h"

namespace app {

inline constexpr int kDefaultKeptDays = 7;
inline constexpr int kMostKeptDays = 3660;
inline constexpr std::string_view kKeptDaysSettingFile = "KEPTDAYS.CFG";

// The kept-day file: a 32-byte header, then the records in listing order (index 3), each in
// the data file's 83-byte layout with the engine link 0.
inline constexpr std::size_t kKeptDayHeaderSize = 32;
inline constexpr std::string_view kKeptDaySignature{"KESTDAY\x1A", 8};
inline constexpr std::uint16_t kKeptDayVersion = 1;
namespace kept_offset {
constexpr std::size_t kSignature = 0;
constexpr std::size_t kVersion = 8;
constexpr std::size_t kRecordLength = 10;
constexpr std::size_t kDay = 12;
constexpr std::size_t kRecordCount = 16;
constexpr std::size_t kReserved = 20;
}  // namespace kept_offset

// The file names' prefix for a database base name: "K" for KESTREL, "K3" for KESTREL3.
std::string KeptDayPrefix(std::string_view databaseName);
// "K261212.DAT", "K3261212.DAT".
std::string KeptDayFileName(std::string_view databaseName, platform::Date day);
// The day a kept file's name stands for, when it is one of this database's (any letter case).
bool KeptDayOfFileName(std::string_view databaseName, std::string_view fileName,
                       platform::Date& day);

struct KeptDay {
  platform::Date day = 0;
  std::vector<CallerRec> callers;  // listing order
};

std::string EncodeKeptDay(const KeptDay& kept);
// Reads a kept-day file's bytes with every bound checked; false with the reason on damage.
bool DecodeKeptDay(std::string_view bytes, KeptDay& kept, std::string& problem);

enum class KeptDayRead { kRead, kMissing, kDamaged };
// Reads the kept day of the database `directory` + `databaseName` (DOS names or Linux paths).
KeptDayRead ReadKeptDay(std::string_view directory, std::string_view databaseName,
                        platform::Date day, KeptDay& kept, std::string& problem);
// The days this database has kept, oldest first.
std::vector<platform::Date> ListKeptDays(std::string_view directory, std::string_view databaseName);

// How many days to keep, from KEPTDAYS.CFG in `directory`: its first line, a number from 0
// (keep none) to kMostKeptDays. A missing file is the default; a bad one is the default with
// `problem` set.
struct KeptDaysSetting {
  int days = kDefaultKeptDays;
  std::string problem;
};
KeptDaysSetting ReadKeptDaysSetting(std::string_view directory);

// A day stays kept while it is at most `keep` days before `today` (and `keep` is not 0).
inline bool StillKept(platform::Date day, platform::Date today, int keep) {
  return keep > 0 && day >= today - keep;
}

// The days to remove so that only those less than `keep` days before `today` stay.
std::vector<platform::Date> KeptDaysToRemove(const std::vector<platform::Date>& kept,
                                             platform::Date today, int keep);

// Writes the kept day whole and removes the kept days that are now too old. False with the
// reason when the day could not be kept.
bool StoreKeptDay(std::string_view directory, std::string_view databaseName, const KeptDay& kept,
                  platform::Date today, int keep, std::string& problem);


// The keep of the finished day `finished` by the run that starts a new day (under the write
// lock): a kept file of the same day already there (late calls added to it, or a keep before
// a restored copy of the old files) is merged in, per caller and node the record with more
// calls winning; then the day is stored and days too old are removed. Never ends the run;
// false with the reason. `stored` is the number of callers written.
bool KeepFinishedDay(KeptDay finished, platform::Date today, int keep, std::size_t& stored,
                     std::string& problem);

// Logged when a finished day could not be kept, with the reason; the day starts all the same.
std::string KeepFailedMessage(platform::Date day, std::string_view reason);

}  // namespace app
