// The display file is written from the callers database: a walk of index 3 (date and time
// order) under the lock, so that no node changes the callers while they are listed.
#include "app/bulletin_writer.h"

#include "app/caller_db.h"
#include "app/display_file.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "platform/dos_file.h"

namespace app {
namespace {
constexpr std::uint16_t kListingKey = 3;
}  // namespace

void WriteBulletin() {
  RunState& run = TheRun();
  const RunOptions& options = run.options;
  BulletinComposer composer(BulletinSettings{
      run.host.BbsName(), run.day, run.site.nodeNumber, options.showSpeed,
      options.noDropCarrier, options.nodeOnly, options.excludedLevel.str()});
  // Without the lock, or with a database already on the next day, the previous display file
  // stays as it was.
  if (LockRunDay() != DayLock::Held) return;
  console::ShowActivity("Writing COLOR bulletin", console::kStatusLine);
  platform::DosFile file;
  if (CreateDisplayFile(options.outputFileName.view(), file) != platform::kDosOk) {
    // The lock is left for the run's end to release.
    console::LogError(kDisplayFileOpenError);
    return;
  }
  composer.Begin();
  do {
    isam::DbClearKey(CallerDb(), kListingKey);
  } while (RetryOnLockConflict());
  if (isam::DbUsedRecs(CallerDb()) > 0) {
    std::int32_t recordNumber = 0;
    KeyText key;
    while (NextCaller(run.caller, kListingKey, recordNumber, key)) composer.AddCaller(run.caller);
  }
  UnlockCallerDb();
  composer.Finish();
  // A write error after the file was made goes unreported.
  WriteDisplayFile(file, composer.Bytes());
}

}  // namespace app
