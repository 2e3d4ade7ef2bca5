/*
 * Starts a new day for the database: reads how many days are kept, looks back through each feeding
 * node's log for calls no run recorded, and sorts those calls by day. The finished day is kept
 * together with its own late calls, then the calls of days in between are recorded. Finally the
 * database is emptied and the new day's late calls are recorded. LookBack only collects calls;
 * StartNewDay decides where each group goes, using the shared run state for the day, the node and
 * the options.
 */
#include "app/day_start.h"

#include <algorithm>
#include <map>

#include "app/call_texts.h"
#include "app/caller_db.h"
#include "app/caller_scans.h"
#include "app/command_line.h"
#include "app/kept_day_adds.h"
#include "app/kept_days.h"
#include "app/log_look_back.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"

namespace app {
namespace {

// The calls found in the logs, grouped by the day they belong to.
struct LateCalls {
  std::vector<CallerRec> finished;                           // of the finished day
  std::map<platform::Date, std::vector<CallerRec>> between;  // of days no run started
  std::vector<CallerRec> today;                              // of the new day
};

// The nodes whose logs feed the database: a node's own database holds only its node's calls.
std::vector<int> FeedingNodes() {
  const RunState& run = TheRun();
  if (run.options.databaseName.view() == NodeDatabaseName(run.site.nodeNumber)) {
    return {run.site.nodeNumber};
  }
  std::vector<int> nodes;
  for (int node = 0; node <= 10; ++node) nodes.push_back(node);
  return nodes;
}

// Asks each feeding node's log for its calls back to `from`, starting after the node's newest call
// already held in the finished day. When the finished day could not be read, `recorded` keeps date
// 0.
LateCalls LookBack(const FinishedDay& finished, platform::Date from) {
  const RunState& run = TheRun();
  LateCalls late;
  for (int node : FeedingNodes()) {
    const bool own = node == run.site.nodeNumber;
    CallerRec recorded;
    recorded.date = 0;
    // A finished day that could not be read tells nothing of what it holds: only the new
    // day's calls are looked for then.
    const platform::Date nodeFrom = finished.read ? from : std::max(from, finished.day + 1);
    if (finished.read) {
      recorded = NewestCallOfNode(finished.callers, static_cast<std::uint16_t>(node));
    }
    std::vector<CallerRec> calls;
    std::string problem;
    if (!NodeCallsBack(node, nodeFrom, recorded, own && run.options.lastCallerScan, calls,
                       problem)) {
      console::SetErrorDetail({problem});
      console::LogError("Non-Fatal Error.  Unable to read " + NodeLogName(node) +
                        " at the start of the day.  Skipped.");
      // One unreadable log is logged and skipped, and the other nodes are still read.
      continue;
    }
    for (const CallerRec& call : calls) {
      // Example with finished.day 100 and run.day 103: a call of day 103 goes to today, 101 and
      // 102 go to between, and 100 goes to finished. Calls dated 99 or earlier fall through every
      // branch and are dropped.
      if (call.date > run.day) continue;  // recorded when its day begins
      if (call.date == run.day) {
        // With /A or /A+, the run's own scan reads its node's calls of the new day, so the
        // look-back leaves them out.
        if (!(own && run.options.allCallersScan)) late.today.push_back(call);
      } else if (call.date == finished.day) {
        late.finished.push_back(call);
      } else if (call.date > finished.day) {
        late.between[call.date].push_back(call);
      }
    }
  }
  return late;
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + (n == 1 ? one : many);
}

}  // namespace

bool StartNewDay(FinishedDay& finished) {
  RunState& run = TheRun();
  const std::string directory = run.options.databaseDirectory.str();
  const KeptDaysSetting setting = ReadKeptDaysSetting(directory);
  if (!setting.problem.empty()) {
    console::SetErrorDetail({setting.problem});
    console::LogError("Non-Fatal Error.  KEPTDAYS.CFG not understood.  " +
                      std::to_string(kDefaultKeptDays) + " days are kept.");
  }
  // Days older than the days kept have nowhere to go; neither have finished days when none
  // are kept.
  const platform::Date from =
      setting.days > 0 ? std::max(finished.day, run.day - setting.days) : run.day;
  const LateCalls late = LookBack(finished, from);

  if (setting.days > 0) {
    const std::string dayText = platform::DateToText("mm/dd/yy", finished.day);
    std::string problem = finished.problem;
    std::size_t stored = 0;
    if (finished.read) {
      KeptDay kept;
      kept.day = finished.day;
      kept.callers = finished.callers;
      MergeCallsIntoDay(kept.callers, late.finished);
      if (KeepFinishedDay(std::move(kept), run.day, setting.days, stored, problem)) {
        console::ShowActivity(
            std::string(kDayKeptStart) + dayText + ": " + std::to_string(stored) + " in " +
                KeptDayFileName(run.options.databaseName.view(), finished.day) + ".",
            console::kStatusLine);
        if (!late.finished.empty()) {
          console::ShowActivity("Added " + Plural(late.finished.size(), " call", " calls") +
                                    " that ended after the last run of their node.",
                                console::kStatusLine);
        }
      } else {
        // A failed keep is treated like an unread day, so the failure is logged just below with
        // its problem text.
        finished.read = false;
      }
    }
    if (!finished.read) {
      console::SetErrorDetail({problem});
      console::LogError(KeepFailedMessage(finished.day, problem));
    }
    // Days between the finished day and today are recorded only after the finished day has been
    // kept.
    for (const auto& [day, calls] : late.between) RecordLateCalls(day, calls, setting.days, false);
  }

  if (!EmptyCallerDb()) return false;
  // The new day's calls are recorded in the hold that started it.
  run.db.dayChecked = true;
  for (const CallerRec& call : late.today) {
    RecordCall(call, "ERROR!  Unable to read record from database.", false, false);
  }
  if (!late.today.empty()) {
    console::ShowActivity("Recorded " + Plural(late.today.size(), " call", " calls") +
                              " of today that no run had recorded yet.",
                          console::kStatusLine);
  }
  return true;
}

}  // namespace app
