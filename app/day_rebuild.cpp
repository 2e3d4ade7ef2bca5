#include "app/day_rebuild.h"

#include <string>
#include <vector>

#include "app/activity_log.h"
#include "app/activity_log_steps.h"
#include "app/caller_db.h"
#include "app/caller_db_layout.h"
#include "app/caller_db_repair.h"
#include "app/caller_rec.h"
#include "app/caller_scans.h"
#include "app/command_line.h"
#include "app/log_look_back.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/dos_file.h"
#include "platform/file_problem.h"

namespace app {
namespace {

constexpr std::uint16_t kLogBufferSize = 128;

void Warn(const std::string& text) {
  console::ShowActivity(text, console::kStatusLine);
}

// Adds one log's calls of the day; false (with a warning) when the log cannot be read.
bool AddLog(int node) {
  RunState& run = TheRun();
  const std::string fileName = NodeLogName(node);
  const std::string path = run.site.masterPath.str() + fileName;
  ActivityLog& log = TheActivityLog();
  LogReaderStart();
  LogAssign(log, path);
  LogOpen(log, kLogBufferSize);
  // Only nothing at the name is a missing log: a look that fails is no proof of absence.
  if (platform::OpenFoundNothing(LogStatus(), path)) {
    LogReaderStart();
    // Every node by default: a node that has no log is simply not there.
    if (run.options.rebuildNodes != kAllRebuildNodes) {
      Warn(fileName + " skipped: not found in the Master Path.");
    }
    return false;
  }
  if (LogStatus() != 0) {
    console::SetErrorDetail(
        platform::DescribeReadProblem(path, LogFailureOffset(), LogFailureSystemError()));
    LogClose(log);
    LogReaderStart();
    Warn(fileName + " skipped: it cannot be opened.");
    console::LogError("Non-Fatal Error.  Unable to read " + fileName +
                      ".  Skipped in the rebuild.");
    return false;
  }
  // The scans record the calls under the node and show the name of the log they read.
  const std::uint16_t ownNode = run.site.nodeNumber;
  const auto ownLog = run.site.activityFileName;
  run.site.nodeNumber = static_cast<std::uint16_t>(node);
  run.site.activityFileName = fileName;
  // The calls are read first and recorded only once the whole log was read: a log whose
  // reading fails part-way counts as unreadable, and its node keeps the records it had.
  LogLine closingLineEnd;
  LogReadLine(log, closingLineEnd);
  const LogCalls read = ReadAllCalls();
  const bool readWhole = LogStatus() == 0;
  if (readWhole) RecordAllCalls(read);
  run.site.nodeNumber = ownNode;
  run.site.activityFileName = ownLog;
  if (!readWhole) {
    console::SetErrorDetail(
        platform::DescribeReadProblem(path, LogFailureOffset(), LogFailureSystemError()));
  }
  LogClose(log);
  LogReaderStart();
  if (!readWhole) {
    Warn(fileName + " skipped: it cannot be read.");
    console::LogError("Non-Fatal Error.  Unable to read " + fileName +
                      ".  Skipped in the rebuild.");
    return false;
  }
  return true;
}

bool Chosen(std::uint16_t nodes, int node) {
  return node >= 0 && node <= 10 && (nodes & (1u << node)) != 0;
}

std::string CodeText() {
  return std::to_string(isam::DbErrorCode());
}

// Every record of the day, read under the write lock; false when the walk did not reach the
// end (the engine's code tells why).
bool WalkDay(std::vector<CallerRec>& callers) {
  callers.clear();
  do {
    isam::DbClearKey(CallerDb(), kCallerKey);
  } while (RetryOnLockConflict());
  if (!isam::DbOk()) return false;
  const std::int32_t inUse = isam::DbUsedRecs(CallerDb());
  if (inUse <= 0) return true;
  std::int32_t recordNumber = 0;
  KeyText key;
  CallerRec rec;
  while (NextCaller(rec, kCallerKey, recordNumber, key)) callers.push_back(rec);
  return isam::DbErrorCode() == isam::kDbErrNoNextKey &&
         static_cast<std::int32_t>(callers.size()) >= inUse;
}

// The day's records before anything is emptied. Damage is repaired once (the repair keeps
// every record it can) and the walk made again; a walk that still fails ends the run with the
// database untouched. False when the day has moved on meanwhile.
bool DayCallers(std::vector<CallerRec>& callers) {
  if (WalkDay(callers)) return true;
  const std::int16_t code = isam::DbErrorCode();
  if (!RepairMends(code) && code != isam::kDbErrNoNextKey) {
    console::FatalError("ERROR!  Unable to read record from database.");
  }
  UnlockCallerDb();
  RepairDamagedCallerDb(std::to_string(code));
  if (!HoldRunDay(kBusyNotRecorded)) return false;
  if (!WalkDay(callers)) console::FatalError("ERROR!  Unable to read record from database.");
  return true;
}

void PutBack(const CallerRec& rec) {
  if (!AddCaller(rec)) console::FatalError("ERROR!  Adding user record - " + rec.name.str());
}

}  // namespace

bool ParseRebuildNodes(std::string_view text, std::uint16_t& mask) {
  if (text.empty()) {
    mask = kAllRebuildNodes;
    return true;
  }
  mask = 0;
  std::size_t at = 0;
  for (;;) {
    int node = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 2) {
      node = node * 10 + (text[at++] - '0');
      ++digits;
    }
    if (digits == 0 || node > 10) return false;
    mask = static_cast<std::uint16_t>(mask | (1u << node));
    if (at == text.size()) return true;
    if (text[at++] != ',') return false;
  }
}

void RebuildDay() {
  RunState& run = TheRun();
  OpenCallerDb();
  if (run.databaseNextDay) return;
  std::uint16_t nodes = run.options.rebuildNodes;
  // A node's own database (/N-) holds only that node's calls.
  if (run.options.databaseName.view() == NodeDatabaseName(run.site.nodeNumber)) {
    nodes = static_cast<std::uint16_t>(1u << run.site.nodeNumber);
  }
  // From here to the end the write lock is held: the old files are copied aside before the
  // database is emptied, and the copy goes only once the rebuilt day is durable.
  run.db.rebuilding = true;
  if (!HoldRunDay(kBusyNotRecorded)) return;
  std::vector<CallerRec> before;
  if (!DayCallers(before)) return;
  if (!EmptyCallerDb()) console::FatalError("ERROR!  Creating KESTREL files. " + CodeText());
  // Callers of the nodes whose logs are not read again stay as they were.
  for (const CallerRec& rec : before) {
    if (!Chosen(nodes, rec.node)) PutBack(rec);
  }
  int added = 0;
  for (int node = 0; node <= 10; ++node) {
    if (!Chosen(nodes, node)) continue;
    if (AddLog(node)) {
      ++added;
    } else {
      // A log that vanished or cannot be read takes nothing away from the day.
      for (const CallerRec& rec : before) {
        if (rec.node == node) PutBack(rec);
      }
    }
  }
  UnlockCallerDb();
  console::ShowActivity(std::string(kDayRebuiltText) + std::to_string(added) +
                            (added == 1 ? " activity log." : " activity logs."),
                        console::kStatusLine);
}

}  // namespace app
