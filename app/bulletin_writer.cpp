// The display file is written from the callers database: a walk of index 3 (date and time
// order) under the lock, so that no node changes the callers while they are read; the listing
// is made and the file replaced whole after the lock is given back.
#include "app/bulletin_writer.h"

#include <string>
#include <vector>

#include "app/caller_db.h"
#include "app/caller_db_layout.h"
#include "app/caller_db_repair.h"
#include "app/caller_walk.h"
#include "app/display_file.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/crash_points.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "platform/file_problem.h"

namespace app {

bool WriteBulletin() {
  RunState& run = TheRun();
  const RunOptions& options = run.options;
  BulletinComposer composer(BulletinSettings{run.host.BbsName(), run.day, run.site.nodeNumber,
                                             options.showSpeed, options.noDropCarrier,
                                             options.nodeOnly, options.excludedLevel.str()});
  // With a database already on the next day, the previous display file stays as it was.
  if (!HoldRunDay(kBusyNotWritten)) return true;
  console::ShowActivity("Writing COLOR bulletin", console::kStatusLine);
  // The walk must meet every record in use exactly once: one that ends early (a read error, a
  // damaged index) would list a day with callers missing as if it were complete, and one that
  // meets a record twice would list it twice. Damage is repaired once and the walk made again.
  // A read the system refuses (an I/O error) is not damage: nothing is repaired for it.
  CallerWalk walk = WalkEveryCaller(CallerDb(), kListingKey);
  UnlockCallerDb();
  if (walk.Damaged()) {
    RepairDamagedCallerDb(walk.Cause());
    if (!HoldRunDay(kBusyNotWritten)) return true;
    walk = WalkEveryCaller(CallerDb(), kListingKey);
    UnlockCallerDb();
  }
  if (!walk.Complete()) {
    console::ShowActivity("Bulletin not written.", console::kStatusLine);
    console::SetErrorDetail({CallerDbName() + ": " + walk.problem});
    console::LogError(kDisplayFileWalkError);
    return false;
  }
  composer.Begin();
  for (const CallerRec& caller : walk.callers) composer.AddCaller(caller);
  composer.Finish();
  return ReplaceRunDisplayFile(composer.Bytes());
}

bool ReplaceRunDisplayFile(const std::string& bytes) {
  const DisplayFileResult result =
      ReplaceDisplayFile(TheRun().options.outputFileName.view(), bytes);
  if (result.outcome == DisplayFileOutcome::Replaced) return true;
  std::string_view message = kDisplayFileOpenError;
  if (platform::DiskFullSeen()) {
    message = kDisplayFileDiskFull;
  } else if (result.outcome == DisplayFileOutcome::NotWritten) {
    message = kDisplayFileWriteError;
  }
  console::ShowActivity(message, console::kStatusLine);
  // The screen and the error log keep the program's text; standard error names the file, its
  // Linux path and the reason.
  console::SetErrorDetail(
      platform::DescribeFileProblem(TheRun().options.outputFileName.view(), result.systemError));
  console::LogError(message);
  return false;
}

}  // namespace app
