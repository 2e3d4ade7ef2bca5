/*
 * Reads every node's activity log into one list of dated calls, then turns a day's caller records
 * into a DayStats. ReadLoggedCalls runs first and returns the calls along with the nodes whose log
 * was read; StatsOfDay passes both to ComputeStats. ComputeStats takes the tallies from the
 * records, and the hourly counts and carrier drops from the logged calls, falling back to the
 * records when the logs give nothing for a day that had calls. SumDays adds days together, and
 * MarkBusiest sets the busiest hour and node after each computation.
 */
#include "app/stats.h"

#include <cstdio>
#include <set>
#include <utility>

#include "app/activity_log.h"
#include "app/call_building.h"
#include "platform/dos_file.h"
#include "platform/text_helpers.h"

namespace app {

bool StatsFilter::Shows(const CallerRec& rec) const {
  // The level is compared in upper case, so excludedLevel must already be upper case; an empty
  // excludedLevel shows every level.
  if (!excludedLevel.empty() && platform::UpperCase(rec.level.view()) == excludedLevel)
    return false;
  return onlyNode == 0 || rec.node == onlyNode;
}

std::vector<LoggedCall> ReadLoggedCalls(const std::string& masterPath, platform::Date from,
                                        std::vector<int>& read) {
  std::vector<LoggedCall> calls;
  read.clear();
  std::string dir = masterPath;
  // A separator is added only when one is missing; an empty master path stays empty, so the log
  // names are used as they stand.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  for (int node = 0; node <= 10; ++node) {
    char name[16];
    // %03d yields ACTIVITY.000 to ACTIVITY.010 for nodes 0 to 10.
    std::snprintf(name, sizeof name, "ACTIVITY.%03d", node);
    const std::string path = dir + name;
    if (!platform::DosFileExists(path)) continue;
    LogReaderStart();
    ActivityLog log;
    LogAssign(log, path);
    LogOpen(log, 16384);
    // A log that does not open is skipped, and its node stays out of `read`.
    if (LogStatus() != 0) continue;
    LogLine line;
    LogReadLine(log, line);  // the line end that closes the file
    // Calls arrive newest first, so the first call dated before `from` means the rest are older
    // and the loop stops. A call with a bad date is dropped without stopping. Reaching the start
    // of the file after FindCallEnd ends the loop before that call is built.
    for (;;) {
      CallerRec call;
      ClearCaller(call, static_cast<std::uint16_t>(node));
      FindCallEnd(log, line);
      if (LogAtStart(log)) break;
      BuildCall(log, line, call);
      if (call.date != platform::kBadDate && call.date >= from) {
        calls.push_back(
            {call.name.str(), call.date, call.time, node, call.level.str(), call.droppedCarrier});
      } else if (call.date != platform::kBadDate && call.date < from) {
        break;  // the log's older days
      }
      if (LogAtStart(log)) break;
    }
    LogClose(log);
    // A node counts as read only if closing also succeeds; its calls are kept either way.
    if (LogStatus() == 0) read.push_back(node);
  }
  return calls;
}

namespace {

// The hour and the node with the most calls (the first of equals); none when nobody called.
void MarkBusiest(DayStats& s) {
  // The strict > keeps the first of equal counts, so hours 9 and 14 with 3 calls each give 9. A
  // count of 0 never passes, which leaves -1 when there were no calls. The node map runs in
  // ascending order, so the lowest node wins a tie.
  long most = 0;
  for (int h = 0; h < 24; ++h) {
    if (s.callsPerHour[h] > most) {
      most = s.callsPerHour[h];
      s.busiestHour = h;
    }
  }
  most = 0;
  for (const auto& [node, n] : s.callsPerNode) {
    if (n > most) {
      most = n;
      s.busiestNode = node;
    }
  }
}

}  // namespace

DayStats ComputeStats(const std::vector<CallerRec>& callers, const std::vector<LoggedCall>& calls,
                      platform::Date day, const StatsFilter& filter, bool fromLogs) {
  DayStats s;
  s.perCallFromLogs = fromLogs;
  for (const CallerRec& rec : callers) {
    if (!filter.Shows(rec)) continue;
    // A negative tally (stored by a station following older rules) counts as 0.
    const long calls = CountedTally(rec.calls);
    ++s.callers;
    s.calls += calls;
    s.minutes += CountedTally(rec.minutes);
    if (rec.newUser) ++s.newUsers;
    s.callsPerNode[rec.node] += calls;
    // Without logs, a record's whole call tally goes to the hour of its latest call: time 37800
    // (10:30) with 4 calls adds 4 to hour 10. Times outside a day are left out.
    if (!fromLogs) {
      if (rec.droppedCarrier) ++s.droppedCarriers;
      if (rec.time >= 0 && rec.time < 24 * 3600) s.callsPerHour[rec.time / 3600] += calls;
    }
  }
  if (fromLogs) {
    // The shown callers by the key of their records: name (any letter case) and node.
    std::set<std::pair<std::string, int>> shown;
    for (const CallerRec& rec : callers) {
      // Keying by upper-cased name and node means a logged call counts only when that caller's
      // record on the same node passes the filter.
      if (filter.Shows(rec)) shown.insert({platform::UpperCase(rec.name.view()), rec.node});
    }
    for (const LoggedCall& c : calls) {
      // Calls of other days are skipped, as are calls whose caller is not shown.
      if (c.date != day || !shown.count({platform::UpperCase(c.name), c.node})) continue;
      if (c.dropped) ++s.droppedCarriers;
      if (c.time >= 0 && c.time < 24 * 3600) ++s.callsPerHour[c.time / 3600];
    }
  }
  MarkBusiest(s);
  return s;
}

DayStats StatsOfDay(const std::vector<CallerRec>& callers, const std::vector<LoggedCall>& calls,
                    platform::Date day, const StatsFilter& filter, bool logsRead) {
  DayStats stats = ComputeStats(callers, calls, day, filter, logsRead);
  long logged = 0;
  for (long n : stats.callsPerHour) logged += n;
  // Logs were read but give the day no hourly calls, while the records show calls, so the whole
  // DayStats is recomputed from the records, dropped carriers included.
  if (logsRead && logged == 0 && stats.calls > 0) {
    stats = ComputeStats(callers, calls, day, filter, false);
  }
  return stats;
}

DayStats SumDays(const std::vector<DayStats>& days) {
  DayStats sum;
  // The flag starts true only for a non-empty list and stays true only while every day's flag is
  // true; an empty list gives false and zero totals.
  sum.perCallFromLogs = !days.empty();
  for (const DayStats& d : days) {
    sum.callers += d.callers;
    sum.calls += d.calls;
    sum.minutes += d.minutes;
    sum.newUsers += d.newUsers;
    sum.droppedCarriers += d.droppedCarriers;
    for (int h = 0; h < 24; ++h) sum.callsPerHour[h] += d.callsPerHour[h];
    for (const auto& [node, n] : d.callsPerNode) sum.callsPerNode[node] += n;
    sum.perCallFromLogs = sum.perCallFromLogs && d.perCallFromLogs;
  }
  MarkBusiest(sum);
  return sum;
}

}  // namespace app
