#pragma once
// The run-wide state: everything one run of the program keeps from its start to its end, in
// one place, put back to a fresh run's by ResetRun (at the run's start, and by test fixtures).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/lock_wait.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "platform/fixed_text.h"

namespace app {

// The switches of the command line and the defaults they override.
struct RunOptions {
  bool lastCallerScan = false;
  bool allCallersScan = false;
  bool addToExisting = false;      // /A+
  bool rebuildDay = false;         // /R: every chosen log under one hold of the lock
  std::uint16_t rebuildNodes = 0;  // /R's nodes, one bit each
  bool showSpeed = false;          // /T-: the caller's speed instead of the time
  bool noDropCarrier = false;      // /D-
  bool silent = false;             // /S-
  bool nodeOnly = false;           // /N-, or on by default when the host runs no network
  int keptDayBack = 0;             // /Y#: the display file of the kept day so many days back
  int lastCallers = 0;             // /P#: the last so many callers across days (0: one day)
  bool oldestFirst = false;        // /P#+: the last callers oldest first
  std::string layoutFile;          // /F: the layout's file in the Kestrel directory
  char topBy = 0;                  // /U: the top callers by C, T, D, U or M (0: none)
  int statsDays = 0;               // /U's days (0: today and every kept day)
  int summaryDays = 0;             // /W#: the summary of so many days (0: none)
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

// The waits of the two retry rules. A wait lasts from the first refusal to the call that is
// not refused (or to the end of the budget); each counts its retry lines from 1.
struct RetryCounters {
  LockWait conflict{true};
  LockWait lock{false};
};

// The callers database as the run holds it.
struct CallerDbState {
  isam::FileSet handle;
  RetryCounters retries;
  // The day was looked at in the current hold of the write lock.
  bool dayChecked = false;
  // This run created or emptied the day's database.
  bool dayStarted = false;
  // OpenCallerDb is at work; it shows the run's status lines itself.
  bool opening = false;
  // A fresh /A: the database's old files are copied aside before they are emptied.
  bool rebuilding = false;
  // This run's copy of the old files exists; it goes once the rebuild is durable.
  bool ownCopy = false;
  // A full disk has been named in the error log (once a run).
  bool diskFullLogged = false;
};

// Where the node's activity log is: the master path and the file's name in it.
struct ActivityLogPlace {
  std::string masterPath;
  std::string fileName;
};

struct RunState {
  std::uint8_t savedTextAttr = 0;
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
  CallerDbState db;
  ActivityLogPlace activityLog;
  std::vector<std::string> args;  // the command line, without the program name
};

RunState& TheRun();
// Puts the run state back to a fresh run's.
void ResetRun();

}  // namespace app
