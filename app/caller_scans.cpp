// The scans walk the node's activity log from its newest call backwards and record today's
// calls: a caller new on this node gets a record, a known one has the call's tallies added.
#include "app/caller_scans.h"

#include <string>
#include <vector>

#include "app/activity_log.h"
#include "app/activity_log_steps.h"
#include "app/call_building.h"
#include "app/caller_db.h"
#include "app/caller_db_layout.h"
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

// The stored record with the tallies of `call` added. A caller is a new user and dropped
// carrier when any call of the day says so; the time, speed, city and level shown are the
// newest call's, so that the all-callers scan (newest call first) and a series of last-caller
// runs (newest call last) leave the same record.
CallerRec Merged(const CallerRec& stored, const CallerRec& call, bool callIsNewer) {
  CallerRec updated = stored;
  updated.downloads = AddTally(stored.downloads, call.downloads);
  updated.uploads = AddTally(stored.uploads, call.uploads);
  updated.messages = AddTally(stored.messages, call.messages);
  updated.minutes = AddTally(stored.minutes, call.minutes);
  updated.calls = AddTally(stored.calls, call.calls);
  updated.newUser = stored.newUser || call.newUser;
  updated.droppedCarrier = stored.droppedCarrier || call.droppedCarrier;
  if (callIsNewer) {
    updated.date = call.date;
    updated.time = call.time;
    updated.speed = call.speed;
    updated.city = call.city;
    updated.level = call.level;
  }
  return updated;
}

// Adds the call's record, or merges it into the caller's record for this node.
// `callIsNewer`: the call came after the stored ones (the last-caller scan).
void RecordCall(const CallerRec& call, std::string_view readError, bool callIsNewer) {
  const std::string name = call.name.str();
  const KeyText key2 = CallerKey(call, kCallerKey);
  if (KeyExists(kCallerKey, key2)) {
    console::ShowActivity("Modifying " + name + "'s record in the database.", console::kCallerLine);
    CallerRec stored;
    std::int32_t recordNumber = 0;
    if (!FindCaller(stored, kCallerKey, recordNumber, key2)) console::FatalError(readError);
    CallerRec updated = Merged(stored, call, callIsNewer);
    if (!ModifyCaller(updated, stored, recordNumber)) {
      console::FatalError("ERROR!  Modifying user record - " + name);
    }
  } else {
    console::ShowActivity("Adding " + name + " to database.", console::kCallerLine);
    if (!AddCaller(call)) console::FatalError("ERROR!  Adding user record - " + name);
  }
}

// Records the calls of one minute on this node, newest first: each with the seconds that
// tell it from the others of its minute. False when the database stayed busy.
bool RecordMinute(std::vector<CallerRec>& minute) {
  const int count = static_cast<int>(minute.size());
  for (int i = 0; i < count; ++i) {
    CallerRec& call = minute[static_cast<std::size_t>(i)];
    call.time = WithCallSeconds(call.time, call.node, count - 1 - i);
    if (!HoldRunDay(kBusyNotRecorded)) return false;
    RecordCall(call, "ERROR!  Unable to read record from database.", false);
  }
  minute.clear();
  return true;
}

bool SameMinute(const CallerRec& a, const CallerRec& b) {
  return a.date == b.date && a.time == b.time;
}

// How many calls on this node, just before `call` in the log, began in the same minute (at
// most the number the key tells apart). Reads on back from the call's log-on line.
int EarlierCallsInMinute(ActivityLog& log, LogLine& line, const CallerRec& call,
                         platform::Date today) {
  int earlier = 0;
  CallerRec before;
  while (earlier < kCountedCallsInMinute) {
    ClearCaller(before, call.node);
    FindCallEnd(log, line);
    if (LogAtStart(log)) break;
    BuildCall(log, line, before, today);
    if (!SameMinute(before, call)) break;
    ++earlier;
  }
  return earlier;
}

// The call is in the database already: its key 1, or, for a call recorded by an earlier build
// (its time without seconds), this node's record at that minute.
bool AlreadyRecorded(const CallerRec& call) {
  if (KeyExists(kCallKey, CallerKey(call, kCallKey))) return true;
  CallerRec earlierBuild = call;
  earlierBuild.time = MinuteOf(call.time);
  const KeyText key = CallerKey(earlierBuild, kCallKey);
  if (earlierBuild.time == call.time || !KeyExists(kCallKey, key)) return false;
  CallerRec stored;
  std::int32_t recordNumber = 0;
  return FindCaller(stored, kCallKey, recordNumber, key) && stored.node == call.node &&
         CallerKey(stored, kCallKey) == key;
}

}  // namespace

void ScanAllCallers() {
  RunState& run = TheRun();
  ActivityLog& log = TheActivityLog();
  LogLine line;
  ShowScanning();
  // Today's calls of one minute, newest first: recorded together once the minute is over, so
  // that each knows how many calls of its minute came before it.
  std::vector<CallerRec> minute;
  CallerRec call;
  for (;;) {
    ClearCaller(call, run.site.nodeNumber);
    FindCallEnd(log, line);
    const bool atStart = LogAtStart(log);
    if (!atStart) BuildCall(log, line, call, run.day);
    const bool today = !atStart && call.date == run.day;
    if (!minute.empty() && !(today && SameMinute(call, minute.front()))) {
      if (!RecordMinute(minute)) return;
    }
    // A lock taken in an earlier pass stays until the run releases it.
    if (atStart) return;
    if (today) minute.push_back(call);
    // A call without a readable date (a line cut short by a crash) or dated after today says
    // nothing about the calls before it: the scan goes on past it.
    const bool older = !today && call.date != platform::kBadDate && call.date < run.day;
    if (LogAtStart(log) || older) {
      if (!minute.empty()) RecordMinute(minute);
      return;
    }
  }
}

void ScanLastCaller() {
  RunState& run = TheRun();
  ActivityLog& log = TheActivityLog();
  LogLine line;
  ShowScanning();
  CallerRec call;
  ClearCaller(call, run.site.nodeNumber);
  FindCallEnd(log, line);
  if (LogAtStart(log)) return;
  BuildCall(log, line, call, run.day);
  if (call.date != run.day) return;
  call.time = WithCallSeconds(call.time, call.node, EarlierCallsInMinute(log, line, call, run.day));
  if (!HoldRunDay(kBusyNotRecorded)) return;
  // The hold stays for the display file's walk.
  if (AlreadyRecorded(call)) {
    console::ShowActivity(call.name.str() + " is already in the database.", console::kCallerLine);
    return;
  }
  RecordCall(call, "ERROR! Unable to read record from database.", true);
}

}  // namespace app
