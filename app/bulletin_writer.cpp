// The display file is written from the callers database: a walk of index 3 (date and time
// order) under the lock, so that no node changes the callers while they are read; the listing
// is made and the file replaced whole after the lock is given back.
#include "app/bulletin_writer.h"

#include <string>
#include <vector>

#include "app/caller_db.h"
#include "app/caller_db_layout.h"
#include "app/caller_db_repair.h"
#include "app/caller_selection.h"
#include "app/caller_walk.h"
#include "app/display_file.h"
#include "app/hide_file.h"
#include "app/kept_days.h"
#include "app/layout_choice.h"
#include "app/run_state.h"
#include "app/stats.h"
#include "app/stats_bulletin.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/crash_points.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "platform/file_problem.h"
#include "platform/text_helpers.h"

namespace app {

BulletinSettings RunBulletinSettings(platform::Date day) {
  const RunState& run = TheRun();
  const RunOptions& options = run.options;
  BulletinSettings settings;
  settings.boardName = run.host.BbsName();
  settings.today = day;
  settings.node = run.site.nodeNumber;
  settings.showSpeed = options.showSpeed;
  settings.noDropMark = options.noDropCarrier;
  settings.nodeOnly = options.nodeOnly;
  settings.excludedLevel = options.excludedLevel.str();
  settings.keptDay = options.keptDayBack > 0;
  settings.lastCallers = options.lastCallers > 0;
  settings.layout = RunLayout();
  if (options.topBy != 0 && !settings.layout) settings.layout = TopCallersLayout();
  if (options.summaryDays > 0 && !settings.layout) settings.layout = SummaryLayout();
  return settings;
}

bool ReadRunHideFile(CallerFilter& filter) {
  const RunState& run = TheRun();
  filter.excludedLevel = platform::UpperCase(run.options.excludedLevel.view());
  filter.nodeOnly = run.options.nodeOnly;
  filter.node = run.site.nodeNumber;
  std::string problem;
  if (ReadHideFile(kHideFileName, filter.hidden, problem) != HideRead::kBad) return true;
  // Whom the file would hide is not known: nobody is listed rather than somebody hidden.
  console::ShowActivity("Bulletin not written.", console::kStatusLine);
  console::SetErrorDetail({std::string(kHideFileName) + " " + problem});
  console::LogError(kHideFileError);
  return false;
}

namespace {

constexpr std::size_t kTopCount = 10;

// The top callers of today and the kept days the switch reaches.
void WriteTopCallers(const std::vector<CallerRec>& today, const CallerFilter& filter,
                     BulletinComposer& composer) {
  const RunState& run = TheRun();
  const RunOptions& options = run.options;
  std::vector<std::vector<CallerRec>> days{today};
  platform::Date first = run.day;
  KeptDaySource kept =
      KeptDaysOf(options.databaseDirectory.view(), options.databaseName.view(), run.day);
  for (platform::Date day : kept.days) {
    if (options.statsDays > 0 && day <= run.day - options.statsDays) break;
    std::vector<CallerRec> callers;
    // A kept day gone or damaged since it was listed is left out of the sums.
    if (!kept.read(day, callers)) continue;
    days.push_back(std::move(callers));
    first = day;
  }
  const auto by = static_cast<TopBy>(options.topBy);
  composer.SetDays(
      options.statsDays > 0 ? options.statsDays : static_cast<int>(run.day - first) + 1,
      std::string(TopByWords(by)));
  for (const CallerRec& rec : TopCallers(days, by, kTopCount, filter)) composer.AddCaller(rec);
}

// The summary of today and the kept days the switch reaches: per-call figures from the
// activity logs as far as they reach, as kestrel-web counts them.
void WriteSummary(const std::vector<CallerRec>& today, const CallerFilter& filter,
                  BulletinComposer& composer) {
  const RunState& run = TheRun();
  const RunOptions& options = run.options;
  std::vector<std::pair<platform::Date, std::vector<CallerRec>>> days{{run.day, {}}};
  for (const CallerRec& rec : today) {
    if (filter.Lists(rec)) days.front().second.push_back(rec);
  }
  KeptDaySource kept =
      KeptDaysOf(options.databaseDirectory.view(), options.databaseName.view(), run.day);
  for (platform::Date day : kept.days) {
    if (day <= run.day - options.summaryDays) break;
    std::vector<CallerRec> callers;
    if (!kept.read(day, callers)) continue;
    std::erase_if(callers, [&](const CallerRec& rec) { return !filter.Lists(rec); });
    days.emplace_back(day, std::move(callers));
  }
  std::vector<int> logsRead;
  const std::vector<LoggedCall> calls =
      ReadLoggedCalls(std::string(run.site.masterPath.view()), days.back().first, logsRead);
  std::vector<DayStats> stats;
  for (const auto& [day, callers] : days) {
    stats.push_back(StatsOfDay(callers, calls, day, StatsFilter{}, !logsRead.empty()));
  }
  const DayStats sum = SumDays(stats);
  composer.SetDays(options.summaryDays, "");
  // A month needs 31 kept days (KEPTDAYS.CFG); with fewer the summary says so.
  const int keptDays = ReadKeptDaysSetting(options.databaseDirectory.view()).days;
  composer.SetSummary(keptDays < options.summaryDays, sum.perCallFromLogs);
  WriteSummaryRows(sum, composer);
}

}  // namespace

bool WriteBulletin() {
  RunState& run = TheRun();
  const RunOptions& options = run.options;
  CallerFilter filter;
  if (!ReadRunHideFile(filter)) return false;
  BulletinComposer composer(RunBulletinSettings(run.day));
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
  if (options.summaryDays > 0) {
    WriteSummary(walk.callers, filter, composer);
  } else if (options.topBy != 0) {
    WriteTopCallers(walk.callers, filter, composer);
  } else if (options.lastCallers > 0) {
    const LastCallers last = ChooseLastCallers(
        walk.callers,
        KeptDaysOf(options.databaseDirectory.view(), options.databaseName.view(), run.day),
        static_cast<std::size_t>(options.lastCallers), !options.oldestFirst, filter);
    composer.SetNoCallersMessage("No callers yet.");
    for (const CallerRec& caller : last.callers) composer.AddCaller(caller);
  } else {
    for (const CallerRec& caller : walk.callers) {
      if (filter.Lists(caller)) composer.AddCaller(caller);
    }
  }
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
