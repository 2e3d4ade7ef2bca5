#include "app/day_rebuild.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/activity_log.h"
#include "app/activity_log_steps.h"
#include "app/caller_db.h"
#include "app/caller_db_layout.h"
#include "app/caller_db_repair.h"
#include "app/caller_rec.h"
#include "app/caller_scans.h"
#include "app/caller_walk.h"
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

// The day's records before anything is emptied. Damage (a record named twice, an index that
// misses records) is repaired first, once, and the walk made again: nothing is rebuilt from a
// damaged day. A walk that still fails ends the run with the database untouched. False when
// the day has moved on meanwhile.
bool DayCallers(std::vector<CallerRec>& callers) {
  CallerWalk walk = WalkEveryCaller(CallerDb(), kCallerKey);
  if (walk.Damaged()) {
    UnlockCallerDb();
    RepairDamagedCallerDb(walk.Cause());
    if (!HoldRunDay(kBusyNotRecorded)) return false;
    walk = WalkEveryCaller(CallerDb(), kCallerKey);
  }
  if (!walk.Complete()) {
    console::SetErrorDetail({CallerDbName() + ": " + walk.problem});
    console::FatalError("ERROR!  Unable to read record from database.");
  }
  callers = std::move(walk.callers);
  return true;
}

// The records to put back, one for each caller and node (the one with more calls, as when
// days are merged) and one for each call: the indexes take no key twice.
std::vector<CallerRec> Distinct(const std::vector<CallerRec>& records) {
  std::map<std::string, CallerRec> byCaller;
  for (const CallerRec& rec : records) {
    const std::string key = CallerKey(rec, kCallerKey).str();
    auto [it, added] = byCaller.emplace(key, rec);
    if (!added && rec.calls > it->second.calls) it->second = rec;
  }
  std::set<std::string> calls;
  std::vector<CallerRec> distinct;
  for (auto& [key, rec] : byCaller) {
    if (calls.insert(CallerKey(rec, kCallKey).str()).second) distinct.push_back(rec);
  }
  return distinct;
}

// A record that cannot be put back (an I/O error, a full disk) ends the rebuild. The copy of
// the old files is restored at once, so that nobody reads the day half rebuilt; should that
// fail too, the next run restores it.
void PutBack(const CallerRec& rec) {
  if (AddCaller(rec)) return;
  const std::string failure = "ERROR!  Adding user record - " + rec.name.str();
  AbandonRebuild(CodeText());
  console::FatalError(failure);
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

bool RebuildDay() {
  RunState& run = TheRun();
  OpenCallerDb();
  if (run.databaseNextDay) return true;
  std::uint16_t nodes = run.options.rebuildNodes;
  // A node's own database (/N-) holds only that node's calls.
  if (run.options.databaseName.view() == NodeDatabaseName(run.site.nodeNumber)) {
    nodes = static_cast<std::uint16_t>(1u << run.site.nodeNumber);
  }
  // From here to the end the write lock is held: the old files are copied aside before the
  // database is emptied, and the copy goes only once the rebuilt day is durable.
  run.db.rebuilding = true;
  if (!HoldRunDay(kBusyNotRecorded)) return true;
  std::vector<CallerRec> before;
  if (!DayCallers(before)) return true;
  before = Distinct(before);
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
  // Not one log read: every caller was put back as it was, and nothing was rebuilt.
  if (added == 0) {
    console::ShowActivity(std::string(kNoLogRebuiltText), console::kStatusLine);
    return false;
  }
  console::ShowActivity(std::string(kDayRebuiltText) + std::to_string(added) +
                            (added == 1 ? " activity log." : " activity logs."),
                        console::kStatusLine);
  return true;
}

}  // namespace app
