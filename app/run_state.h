#pragma once
// The run-wide state: created zeroed at start, lives until the program ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/caller_rec.h"
#include "platform/dates.h"
#include "platform/fixed_text.h"

namespace app {

// The switches of the command line and the defaults they override.
struct RunOptions {
  bool lastCallerScan = false;
  bool allCallersScan = false;
  bool addToExisting = false;  // /A+
  bool showSpeed = false;      // /T-: the caller's speed instead of the time
  bool noDropCarrier = false;  // /D-
  bool silent = false;         // /S-
  bool nodeOnly = false;       // /N-, or on by default when the host runs no network
  platform::FixedText<8> databaseName;
  platform::FixedText<67> databaseDirectory;
  platform::FixedText<10> excludedLevel;
  platform::FixedText<255> outputFileName;
};

// The first record of the host's MAKEWILD.DAT. Only three fields are read; every other byte
// is carried as it came.
struct HostConfigRecord {
  static constexpr std::size_t kSize = 5379;
  static constexpr std::size_t kBbsNameOffset = 64;  // length byte, then the name
  static constexpr std::size_t kBbsNameEnd = 163;    // the name's field ends before this
  static constexpr std::size_t kDatabaseDirOffset = 163;
  static constexpr std::size_t kDatabaseDirMax = 67;
  static constexpr std::size_t kNetworkKindOffset = 380;

  std::array<std::uint8_t, kSize> bytes{};

  // A length byte that would run past its field is cut to the field.
  std::string BbsName() const;
  std::string DatabaseDirectory() const;  // at most 67 characters, used as it is
  std::uint8_t NetworkKind() const { return bytes[kNetworkKindOffset]; }
};

// Where the host keeps its files and which node this run serves.
struct SiteConfig {
  platform::FixedText<255> nodeText;  // the node number in decimal ("1" when WCNODEID is unset)
  std::uint16_t nodeNumber = 0;
  platform::FixedText<67> activityFileName;
  platform::FixedText<67> masterPath;  // each path ends with a backslash (unless cut at 67)
  platform::FixedText<67> displayPath;
  platform::FixedText<67> bulletinPath;
};

// The process's default mode for opening its own text files: read and write.
constexpr std::uint8_t kFileModeReadWrite = 2;
// Read access with no sharing restriction, used while the configuration files are read.
constexpr std::uint8_t kFileModeReadDenyNone = 64;

struct RunState {
  std::uint8_t savedTextAttr = 0;
  std::uint8_t savedFileMode = 0;
  std::uint8_t fileMode = kFileModeReadWrite;  // in force now
  bool databaseOpen = false;
  // The run's day, fixed once at its start: the day whose callers it records and lists, and
  // the day the database it writes is dated on, even when the run goes on past midnight.
  platform::Date day = 0;
  // Another node has already started a later day in the database: this run records and
  // lists nothing.
  bool databaseNextDay = false;
  RunOptions options;
  SiteConfig site;
  HostConfigRecord host;
  CallerRec caller;  // the record a scan assembles or the bulletin writer lists
};

RunState& TheRun();

}  // namespace app
