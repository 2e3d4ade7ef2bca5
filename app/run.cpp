#include "app/run.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/activity_log_steps.h"
#include "app/bulletin_writer.h"
#include "app/caller_db.h"
#include "app/caller_scans.h"
#include "app/command_line.h"
#include "app/day_rebuild.h"
#include "app/kept_day_bulletin.h"
#include "app/run_state.h"
#include "app/share_check.h"
#include "app/site_config.h"
#include "app/version.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "platform/file_problem.h"
#include "platform/screen_kit.h"

namespace app {
namespace {

constexpr std::string_view kDatabasePathTooLong =
    "ERROR!  Database path too long.  Program Halted!";

// False when a rebuild read no log at all.
bool RunDatabaseStage() {
  const RunOptions& options = TheRun().options;
  if (options.rebuildDay) {
    return RebuildDay();
  } else if (options.allCallersScan) {
    // The log is read whole first: a read that fails ends the run before the database is
    // touched.
    const LogCalls read = ReadAllCalls();
    EndRunIfLogUnread();
    // A fresh /A starts the day's database again, even when other nodes have added to it.
    OpenCallerDb(options.addToExisting ? DbStart::KeepDay : DbStart::Afresh);
    if (!TheRun().databaseNextDay) RecordAllCalls(read);
  } else if (options.lastCallerScan) {
    OpenCallerDb();
    if (!TheRun().databaseNextDay) ScanLastCaller();
  } else {
    OpenCallerDb();
  }
  return true;
}

bool AsksForVersion(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--version") return true;
  }
  return false;
}

// What lay behind an error of the engine: its code in words, and the file and system error
// of its last failed file call.
std::vector<std::string> EngineFailureLines() {
  // The key codes (10200..10299) are answers, not failures.
  const std::int16_t code = isam::DbErrorCode();
  if (isam::DbOk() || (code >= 10200 && code <= 10299)) return {};
  std::vector<std::string> lines{isam::DbErrorWords(code)};
  isam::DbFileFailure failure = isam::DbLastFileFailure();
  if (!failure.fileName.empty()) {
    for (const std::string& line :
         platform::DescribeFileProblem(failure.fileName, failure.systemError)) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The engine cuts a file's name to its limit; the database's files would then be others
// than the run means (or one file), so a name that long is refused before any file is made.
void CheckDatabaseName() {
  const RunOptions& options = TheRun().options;
  const std::string longest = std::string(options.databaseDirectory.view()) +
                              std::string(options.databaseName.view()) + ".DAT";
  if (longest.size() <= isam::kMaxFileNameLength) return;
  console::SetErrorDetail(
      {longest + " is " + std::to_string(longest.size()) +
       " characters long; the database's "
       "file names may have at most " +
       std::to_string(isam::kMaxFileNameLength) +
       " (choose a shorter directory for the callers database in MAKEWILD.DAT)"});
  console::EarlyHalt(kDatabasePathTooLong);
}

}  // namespace

void RestoreStartTextAttr() {
  platform::SetTextAttr(TheRun().savedTextAttr);
}

int RunKestrel(std::vector<std::string> args) {
  platform::KitStart();
  platform::DateUnitStart();
  platform::KitReReadDisplay(true);

  ResetRun();
  RunState& run = TheRun();
  run.day = platform::Today();
  run.savedTextAttr = platform::TextAttr();
  console::RegisterReleaseSteps({ReleaseCallerDb, StopEngine, RestoreStartTextAttr});
  console::SetErrorDetailSource(EngineFailureLines);
  // Help comes before any file is read: it must work outside a BBS tree too.
  if (AsksForHelp(args)) ShowUsage("", 0);
  if (AsksForVersion(args)) {
    platform::ConsoleWriteLine("kestrel " + std::string(kVersionText));
    console::ExitProgram(0);
  }
  // No switch at all: the usage screen, outside a BBS tree or with a drive unmapped too.
  if (args.empty()) ShowUsage("", 1);
  SetCommandLine(std::move(args));

  SelectRunNode();
  ReadSiteConfig();
  ReadHostConfig();
  if (!StartEngine()) console::EarlyHalt("ERROR!  Initializing Network.  Program Halted!");
  ParseCommandLine();
  CheckDatabaseName();
  CheckDatabaseShare();
  console::SetSilentMode(run.options.silent);
  if (!console::OpenConsole()) {
    console::EarlyHalt("ERROR!  Initializing Window pointers.  Program Halted!");
  }
  console::ShowStartDisplay(StartBanner(), kCreditLine);

  SetActivityLogPlace(run.site.masterPath, run.site.activityFileName);
  // The rebuild opens each log it reads itself; the node's own need not exist. A kept day's
  // display file is made from its kept file alone: no log is opened.
  const bool opensLog = !run.options.rebuildDay && run.options.keptDayBack == 0;
  if (opensLog) OpenActivityLog();
  const bool logsRead = RunDatabaseStage();
  if (opensLog) CloseActivityLog();
  // A kept day's display file is made from its own file: the database is let go first.
  if (run.options.keptDayBack > 0 && run.databaseOpen) UnlockCallerDb();
  // A display file that could not be written leaves the old one and ends the run with 1.
  const bool bulletinWritten =
      run.options.keptDayBack > 0 ? WriteKeptDayBulletin() : WriteBulletin();
  CloseCallerDb();
  if (!StopEngine()) console::ReportEngineStopFailure();
  console::CloseConsole();
  console::ShowFarewell(kFarewellLine);
  console::FlushErrorLines();
  return bulletinWritten && logsRead ? 0 : 1;
}

}  // namespace app
