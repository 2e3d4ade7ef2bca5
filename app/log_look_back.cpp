/*
 * Reads an activity log backwards, call by call, and keeps the calls that come after a start day
 * and after the newest recorded call. CallsBack collects calls until one is too old, gives them
 * their seconds, then filters them. NodeCallsBack runs it on another node's log, saving the run's
 * own reader status first and restoring it afterwards. CallsAfter filters again a result that was
 * read with nothing recorded.
 */
#include "app/log_look_back.h"

#include "app/call_building.h"
#include "app/run_state.h"
#include "app/site_config.h"
#include "platform/dos_file.h"

namespace app {
namespace {

constexpr std::uint16_t kLookBackBuffer = 4096;

// Compares dates, then only the minute of the stored time, so a call in the recorded call's own
// minute does not stop the reading; CallBefore sorts those out later.
bool MinuteBefore(const CallerRec& a, const CallerRec& b) {
  return a.date != b.date ? a.date < b.date : MinuteOf(a.time) < MinuteOf(b.time);
}

}  // namespace

std::vector<CallerRec> CallsBack(ActivityLog& log, std::uint16_t node, platform::Date from,
                                 const CallerRec& recorded, bool skipNewest) {
  // Every call read, unreadable dates included: they part the runs of one minute, as they do
  // for the scans that record one call at a time.
  std::vector<CallerRec> read;
  LogLine line;
  for (;;) {
    FindCallEnd(log, line);
    if (LogAtStart(log)) break;
    CallerRec call;
    ClearCaller(call, node);
    BuildCall(log, line, call);
    if (call.date != platform::kBadDate) {
      if (call.date < from) break;
      if (recorded.date > 0 && MinuteBefore(call, recorded)) break;
    }
    read.push_back(call);
    if (LogAtStart(log)) break;
  }
  GiveCallSeconds(read);
  std::vector<CallerRec> calls;
  // Skipping starts at index 1, so the newest call is dropped even when its date is unreadable.
  for (std::size_t i = skipNewest ? 1 : 0; i < read.size(); ++i) {
    const CallerRec& call = read[i];
    if (call.date == platform::kBadDate) continue;
    if (recorded.date > 0 && !CallBefore(recorded, call)) continue;
    calls.push_back(call);
  }
  return calls;
}

std::vector<CallerRec> CallsAfter(const std::vector<CallerRec>& calls, const CallerRec& recorded) {
  if (recorded.date == 0) return calls;
  std::vector<CallerRec> after;
  for (const CallerRec& call : calls) {
    if (MinuteBefore(call, recorded)) break;
    if (CallBefore(recorded, call)) after.push_back(call);
  }
  return after;
}

std::string NodeLogName(int node) {
  return SelectNode(std::to_string(node)).activityFileName;
}

bool NodeCallsBack(int node, platform::Date from, const CallerRec& recorded, bool skipNewest,
                   std::vector<CallerRec>& calls, std::string& problem) {
  calls.clear();
  const RunState& run = TheRun();
  const std::string fileName = NodeLogName(node);
  const std::string path = run.site.masterPath.str() + fileName;
  if (!platform::DosFileExists(path)) return true;
  // Saved before the look and handed back to LogReaderResume after it, so the run's own reader
  // carries on as it was.
  const std::uint16_t ownStatus = LogStatus();
  LogReaderStart();
  ActivityLog log;
  LogAssign(log, path);
  LogOpen(log, kLookBackBuffer);
  LogLine closingLineEnd;
  // Consumes the closing line end; if that read fails, the walk is skipped and the status is
  // reported below.
  LogReadLine(log, closingLineEnd);
  if (LogStatus() == 0) {
    calls = CallsBack(log, static_cast<std::uint16_t>(node), from, recorded, skipNewest);
  }
  const std::uint16_t status = LogStatus();
  LogClose(log);
  LogReaderResume(ownStatus);
  if (status != 0) {
    calls.clear();
    problem = fileName + " cannot be read (error " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace app
