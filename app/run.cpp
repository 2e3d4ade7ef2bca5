#include "app/run.h"

#include <utility>

#include "app/activity_log_steps.h"
#include "app/bulletin_writer.h"
#include "app/caller_db.h"
#include "app/caller_scans.h"
#include "app/command_line.h"
#include "app/run_state.h"
#include "app/site_config.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "platform/dates.h"
#include "platform/screen_kit.h"

namespace app {
namespace {

void RunDatabaseStage() {
  const RunOptions& options = TheRun().options;
  if (options.allCallersScan) {
    // A fresh /A starts the day's database again, even when other nodes have added to it.
    OpenCallerDb(options.addToExisting ? DbStart::KeepDay : DbStart::Afresh);
    if (!TheRun().databaseNextDay) ScanAllCallers();
  } else if (options.lastCallerScan) {
    OpenCallerDb();
    if (!TheRun().databaseNextDay) ScanLastCaller();
  } else {
    OpenCallerDb();
  }
}

}  // namespace

void RestoreSavedState() {
  RunState& run = TheRun();
  platform::SetTextAttr(run.savedTextAttr);
  run.fileMode = run.savedFileMode;
}

int RunKestrel(std::vector<std::string> args) {
  platform::KitStart();
  platform::DateUnitStart();
  platform::KitReReadDisplay(true);

  RunState& run = TheRun();
  run = RunState{};
  run.day = platform::Today();
  run.savedTextAttr = platform::TextAttr();
  run.savedFileMode = run.fileMode;
  run.databaseOpen = false;
  run.site.activityFileName.Clear();
  console::RegisterReleaseSteps({ReleaseCallerDb, StopEngine, RestoreSavedState});
  SetCommandLine(std::move(args));

  SelectRunNode();
  ReadSiteConfig();
  ReadHostConfig();
  if (!StartEngine()) console::EarlyHalt("ERROR!  Initializing Network.  Program Halted!");
  ParseCommandLine();
  console::SetSilentMode(run.options.silent);
  if (!console::OpenConsole()) {
    console::EarlyHalt("ERROR!  Initializing Window pointers.  Program Halted!");
  }
  console::ShowStartDisplay(StartBanner(), kCreditLine);

  SetActivityLogPlace(run.site.masterPath, run.site.activityFileName);
  OpenActivityLog();
  RunDatabaseStage();
  CloseActivityLog();
  // A display file that could not be written leaves the old one and ends the run with 1.
  const bool bulletinWritten = WriteBulletin();
  CloseCallerDb();
  if (!StopEngine()) console::ReportEngineStopFailure();
  console::CloseConsole();
  console::ShowFarewell(kFarewellLine);
  return bulletinWritten ? 0 : 1;
}

}  // namespace app
