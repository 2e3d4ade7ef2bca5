/*
 * Writes the display file for a kept day. The hide file is read into a filter, and the composer is
 * built with settings dated on that day. A missing kept file gives the short no-callers screen. A
 * readable one lists, in stored order, each caller the filter allows, between Begin and Finish. A
 * damaged one is logged, and the display file is left unchanged.
 */
#include "app/kept_day_bulletin.h"

#include <string>

#include "app/bulletin_writer.h"
#include "app/display_file.h"
#include "app/kept_days.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "platform/dates.h"

namespace app {

bool WriteKeptDayBulletin() {
  RunState& run = TheRun();
  const RunOptions& options = run.options;
  // The day is keptDayBack days before the run's day.
  const platform::Date day = run.day - options.keptDayBack;
  const std::string dayText = platform::DateToText("mm/dd/yy", day);
  const std::string noCallers = "No callers were recorded on " + dayText + ".";
  CallerFilter filter;
  // When the hide file cannot be read, the function returns before any bulletin is composed.
  if (!ReadRunHideFile(filter)) return false;
  BulletinComposer composer(RunBulletinSettings(day));
  // The message is also set on the composer, so Finish shows it when a read day lists no caller,
  // in place of the first-caller message.
  composer.SetNoCallersMessage(noCallers);
  console::ShowActivity("Writing COLOR bulletin of " + dayText, console::kStatusLine);
  KeptDay kept;
  std::string problem;
  switch (ReadKeptDay(options.databaseDirectory.view(), options.databaseName.view(), day, kept,
                      problem)) {
    case KeptDayRead::kMissing:
      composer.NoCallers(noCallers);
      break;
    case KeptDayRead::kRead:
      composer.Begin();
      for (const CallerRec& rec : kept.callers) {
        if (filter.Lists(rec)) composer.AddCaller(rec);
      }
      composer.Finish();
      break;
    case KeptDayRead::kDamaged: {
      const std::string message = "Non-Fatal Error.  The callers kept for " + dayText +
                                  " cannot be read.  Bulletin not written.";
      console::ShowActivity("Bulletin not written.", console::kStatusLine);
      console::SetErrorDetail({problem});
      console::LogError(message);
      return false;
    }
  }
  // Reached only for a missing or readable kept file, and its result is the function's result.
  return ReplaceRunDisplayFile(composer.Bytes());
}

}  // namespace app
