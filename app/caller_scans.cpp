// The scans walk the node's activity log from its newest call backwards and record its calls
// on their days: today's in the database (a caller new on this node gets a record, a known one
// has the call's tallies added), a finished day's in its kept file.
#include "app/caller_scans.h"

#include <string>
#include <vector>

#include "app/activity_log.h"
#include "app/activity_log_steps.h"
#include "app/call_building.h"
#include "app/call_texts.h"
#include "app/caller_db.h"
#include "app/caller_db_layout.h"
#include "app/kept_day_adds.h"
#include "app/kept_days.h"
#include "app/log_look_back.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/dates.h"

namespace app {
namespace {

void ShowScanning() {
  console::ShowActivity("Scanning " + TheRun().site.activityFileName.str(), console::kStatusLine);
}

// A failure other than a lock conflict reads as "not found".
bool KeyExists(std::uint16_t keyNumber, const KeyText& key) {
  bool exists = false;
  do {
    exists = isam::DbKeyExists(CallerDb(), keyNumber, 0, key.view());
  } while (RetryOnLockConflict());
  return isam::DbOk() && exists;
}

}  // namespace

void RecordCall(const CallerRec& call, std::string_view readError, bool callIsNewer, bool show) {
  const std::string name = call.name.str();
  const KeyText key2 = CallerKey(call, kCallerKey);
  if (KeyExists(kCallerKey, key2)) {
    if (show) {
      console::ShowActivity("Modifying " + name + "'s record in the database.",
                            console::kCallerLine);
    }
    CallerRec stored;
    std::int32_t recordNumber = 0;
    if (!FindCaller(stored, kCallerKey, recordNumber, key2)) console::FatalError(readError);
    CallerRec updated = MergedCall(stored, call, callIsNewer);
    if (!ModifyCaller(updated, stored, recordNumber)) {
      console::FatalError("ERROR!  Modifying user record - " + name);
    }
  } else {
    if (show) console::ShowActivity("Adding " + name + " to database.", console::kCallerLine);
    if (!AddCaller(call)) console::FatalError("ERROR!  Adding user record - " + name);
  }
}

namespace {

bool SameMinute(const CallerRec& a, const CallerRec& b) {
  return a.date == b.date && a.time == b.time;
}

// How many calls on this node, just before `call` in the log, began in the same minute (at
// most the number the key tells apart). Reads on back from the call's log-on line.
int EarlierCallsInMinute(ActivityLog& log, LogLine& line, const CallerRec& call) {
  int earlier = 0;
  CallerRec before;
  while (earlier < kCountedCallsInMinute) {
    ClearCaller(before, call.node);
    FindCallEnd(log, line);
    if (LogAtStart(log)) break;
    BuildCall(log, line, before);
    if (!SameMinute(before, call)) break;
    ++earlier;
  }
  return earlier;
}

// The call is in the database already: its key 1, or, for a call recorded by an earlier build
// (its time without seconds), this node's record at that minute. On a node whose first call of
// a minute gets 0 seconds (node 0) such a record is that first call, recorded by this build or
// an earlier one, and a later call of the minute (a redial) is a call of its own.
bool AlreadyRecorded(const CallerRec& call) {
  if (KeyExists(kCallKey, CallerKey(call, kCallKey))) return true;
  CallerRec earlierBuild = call;
  earlierBuild.time = MinuteOf(call.time);
  if (earlierBuild.time == call.time ||
      WithCallSeconds(earlierBuild.time, call.node, 0) == earlierBuild.time) {
    return false;
  }
  const KeyText key = CallerKey(earlierBuild, kCallKey);
  if (!KeyExists(kCallKey, key)) return false;
  CallerRec stored;
  std::int32_t recordNumber = 0;
  return FindCaller(stored, kCallKey, recordNumber, key) && stored.node == call.node &&
         CallerKey(stored, kCallKey) == key;
}

}  // namespace

LogCalls ReadAllCalls() {
  RunState& run = TheRun();
  // Today's calls, and yesterday's: those of them past the node's newest one in its kept file
  // ended while no run of the node came.
  const KeptDaysSetting setting = ReadKeptDaysSetting(run.options.databaseDirectory.view());
  LogCalls read;
  read.yesterday = run.day - 1;
  read.keptDays = setting.days;
  CallerRec nothing;
  nothing.date = 0;
  read.calls = CallsBack(TheActivityLog(), run.site.nodeNumber,
                         setting.days > 0 ? read.yesterday : run.day, nothing);
  return read;
}

void RecordAllCalls(const LogCalls& read) {
  RunState& run = TheRun();
  ShowScanning();
  // The kept file is read now: the day's start may have made it.
  CallerRec recorded;
  recorded.date = 0;
  if (read.keptDays > 0) {
    KeptDay kept;
    std::string problem;
    if (ReadKeptDay(run.options.databaseDirectory.view(), run.options.databaseName.view(),
                    read.yesterday, kept, problem) == KeptDayRead::kRead) {
      recorded = NewestCallOfNode(kept.callers, run.site.nodeNumber);
    }
  }
  std::vector<CallerRec> late;
  // Newest first, as the log is read: a lock taken here stays until the run releases it.
  // Today's calls end at the first older call: one logged before it under today's date came
  // from a clock that was set back since.
  for (const CallerRec& call : CallsAfter(read.calls, recorded)) {
    if (call.date == run.day && late.empty()) {
      if (!HoldRunDay(kBusyNotRecorded)) return;
      RecordCall(call, "ERROR!  Unable to read record from database.", false);
    } else if (call.date == read.yesterday) {
      late.push_back(call);
    }
  }
  if (!late.empty() && HoldRunDay(kBusyNotRecorded)) {
    RecordLateCalls(read.yesterday, late, read.keptDays, true);
  }
}

namespace {

std::string CallText(const CallerRec& call) {
  return call.name.str() + "'s call of " + platform::DateToText("mm/dd/yy", call.date) + " " +
         platform::TimeToText("hh:mm", MinuteOf(call.time));
}

void NotRecorded(const std::string& why) {
  console::ShowActivity(std::string(kNotRecordedStart) + why, console::kCallerLine);
}

// The newest call, dated after this machine's day: its day's first run records it.
void CallOfALaterDay(const CallerRec& call) {
  const RunState& run = TheRun();
  const long ahead = (static_cast<long>(call.date) - run.day) * 24 * 60 + call.time / 60 -
                     platform::CurrentTime() / 60;
  std::string why = CallText(call) + " is dated after this machine's day; it is recorded when " +
                    "that day begins.";
  // Within the tolerance the clocks agree; beyond it the watcher reports the node's clock.
  if (ahead > kClockToleranceMinutes) {
    why += "  The node's clock is " + std::to_string(ahead) + " minutes ahead of this machine's.";
  }
  NotRecorded(why);
}

// The newest call, of a finished day: added to the day's kept file while it is kept.
void CallOfAFinishedDay(const CallerRec& call) {
  const RunState& run = TheRun();
  const KeptDaysSetting setting = ReadKeptDaysSetting(run.options.databaseDirectory.view());
  std::string why;
  if (setting.days == 0) {
    why = CallText(call) + " began on a finished day, and KEPTDAYS.CFG keeps no days.";
  } else if (!StillKept(call.date, run.day, setting.days)) {
    why = CallText(call) + " began on a day that is no longer kept.";
  } else {
    RecordLateCalls(call.date, {call}, setting.days, true);
    return;
  }
  console::LogError("Non-Fatal Error.  " + why + "  Not recorded.");
  NotRecorded(why);
}

}  // namespace

void ScanLastCaller() {
  RunState& run = TheRun();
  ActivityLog& log = TheActivityLog();
  LogLine line;
  ShowScanning();
  CallerRec call;
  ClearCaller(call, run.site.nodeNumber);
  FindCallEnd(log, line);
  EndRunIfLogUnread();
  if (LogAtStart(log)) return;
  BuildCall(log, line, call);
  EndRunIfLogUnread();
  if (call.date == platform::kBadDate) return;
  call.time = WithCallSeconds(call.time, call.node, EarlierCallsInMinute(log, line, call));
  EndRunIfLogUnread();
  if (call.date > run.day) {
    CallOfALaterDay(call);
    return;
  }
  if (!HoldRunDay(kBusyNotRecorded)) return;
  // The hold stays for the display file's walk.
  if (call.date < run.day) {
    CallOfAFinishedDay(call);
    return;
  }
  if (AlreadyRecorded(call)) {
    console::ShowActivity(call.name.str() + " is already in the database.", console::kCallerLine);
    return;
  }
  RecordCall(call, "ERROR! Unable to read record from database.", true);
}

}  // namespace app
