// The scans walk the node's activity log from its newest call backwards and record today's
// calls: a caller new on this node gets a record, a known one has the call's tallies added.
#include "app/caller_scans.h"

#include <string>

#include "app/activity_log.h"
#include "app/activity_log_steps.h"
#include "app/call_building.h"
#include "app/caller_db.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/dates.h"

namespace app {
namespace {

constexpr std::uint16_t kCallKey = 1;    // name, date and time
constexpr std::uint16_t kCallerKey = 2;  // name and node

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

// The stored record with the tallies of `call` added.
CallerRec Merged(const CallerRec& stored, const CallerRec& call) {
  CallerRec updated = stored;
  updated.downloads = static_cast<std::int16_t>(stored.downloads + call.downloads);
  updated.uploads = static_cast<std::int16_t>(stored.uploads + call.uploads);
  updated.messages = static_cast<std::int16_t>(stored.messages + call.messages);
  updated.minutes = static_cast<std::int16_t>(stored.minutes + call.minutes);
  updated.calls = static_cast<std::int16_t>(stored.calls + call.calls);
  updated.speed = call.speed;
  updated.droppedCarrier = stored.droppedCarrier || call.droppedCarrier;
  return updated;
}

// The write lock for recording the current call. False when the database already holds the
// next day (nothing is recorded); a database busy for the whole wait ends the run.
bool LockForCall() {
  const DayLock lock = LockRunDay();
  if (lock == DayLock::Busy) console::FatalError(kBusyNotRecorded);
  return lock == DayLock::Held;
}

// Adds the current call's record, or merges it into the caller's record for this node.
// `moveToCall` gives the merged record the call's date and time (the last-caller scan).
void RecordCall(std::string_view readError, bool moveToCall) {
  const CallerRec& call = TheRun().caller;
  const std::string name = call.name.str();
  const KeyText key2 = CallerKey(call, kCallerKey);
  if (KeyExists(kCallerKey, key2)) {
    console::ShowActivity("Modifying " + name + "'s record in the database.", console::kCallerLine);
    CallerRec stored;
    std::int32_t recordNumber = 0;
    if (!FindCaller(stored, kCallerKey, recordNumber, key2)) console::FatalError(readError);
    CallerRec updated = Merged(stored, call);
    if (moveToCall) {
      updated.date = call.date;
      updated.time = call.time;
    }
    if (!ModifyCaller(updated, stored, recordNumber)) {
      console::FatalError("ERROR!  Modifying user record - " + name);
    }
  } else {
    console::ShowActivity("Adding " + name + " to database.", console::kCallerLine);
    if (!AddCaller(call)) console::FatalError("ERROR!  Adding user record - " + name);
  }
}

}  // namespace

void ScanAllCallers() {
  RunState& run = TheRun();
  ActivityLog& log = TheActivityLog();
  LogLine line;
  ShowScanning();
  bool older = false;
  for (;;) {
    ClearCaller(run.caller, run.site.nodeNumber);
    FindCallEnd(log, line);
    // A lock taken in an earlier pass stays until the run releases it.
    if (LogAtStart(log)) return;
    BuildCall(log, line, run.caller);
    if (run.caller.date == run.day) {
      if (!LockForCall()) return;
      RecordCall("ERROR!  Unable to read record from database.", false);
    } else {
      older = true;
    }
    if (LogAtStart(log) || older) {
      UnlockCallerDb();
      return;
    }
  }
}

void ScanLastCaller() {
  RunState& run = TheRun();
  ActivityLog& log = TheActivityLog();
  LogLine line;
  ShowScanning();
  ClearCaller(run.caller, run.site.nodeNumber);
  FindCallEnd(log, line);
  if (LogAtStart(log)) return;
  BuildCall(log, line, run.caller);
  if (run.caller.date != run.day) {
    UnlockCallerDb();
    return;
  }
  if (!LockForCall()) return;
  if (KeyExists(kCallKey, CallerKey(run.caller, kCallKey))) {
    console::ShowActivity(run.caller.name.str() + " is already in the database.",
                          console::kCallerLine);
    UnlockCallerDb();
    return;
  }
  RecordCall("ERROR! Unable to read record from database.", true);
  UnlockCallerDb();
}

}  // namespace app
