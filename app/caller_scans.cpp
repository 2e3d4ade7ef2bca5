// The scans walk the node's activity log from its newest call backwards and record today's
// calls: a caller new on this node gets a record, a known one has the call's tallies added.
#include "app/caller_scans.h"

#include <string>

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

}  // namespace

void ScanAllCallers(ScanEnd end) {
  RunState& run = TheRun();
  ActivityLog& log = TheActivityLog();
  LogLine line;
  ShowScanning();
  bool older = false;
  CallerRec call;
  for (;;) {
    ClearCaller(call, run.site.nodeNumber);
    FindCallEnd(log, line);
    // A lock taken in an earlier pass stays until the run releases it.
    if (LogAtStart(log)) return;
    BuildCall(log, line, call);
    if (call.date == run.day) {
      if (!HoldRunDay(kBusyNotRecorded)) return;
      RecordCall(call, "ERROR!  Unable to read record from database.", false);
    } else if (call.date != platform::kBadDate && call.date < run.day) {
      older = true;
    }
    // A call without a readable date (a line cut short by a crash) or dated after today says
    // nothing about the calls before it: the scan goes on past it.
    if (LogAtStart(log) || older) {
      if (end == ScanEnd::Unlock) UnlockCallerDb();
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
  BuildCall(log, line, call);
  if (call.date != run.day) {
    UnlockCallerDb();
    return;
  }
  if (!HoldRunDay(kBusyNotRecorded)) return;
  if (KeyExists(kCallKey, CallerKey(call, kCallKey))) {
    console::ShowActivity(call.name.str() + " is already in the database.", console::kCallerLine);
    UnlockCallerDb();
    return;
  }
  RecordCall(call, "ERROR! Unable to read record from database.", true);
  UnlockCallerDb();
}

}  // namespace app
