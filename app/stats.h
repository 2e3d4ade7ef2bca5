#pragma once
// The statistics of a day's callers, shared by the statistics bulletins and kestrel-web.
//
// Exact and not: a record holds a caller's tallies on one node and the time of the latest call
// only. Calls, minutes, callers, new users and the calls per node are the records' and exact.
// The calls per hour and the dropped carriers are counted call by call from the activity logs
// (read with Kestrel's own call reader, as far back as each log reaches); without a log they
// come from the records (each caller's calls counted at the hour of the latest call, each
// caller with a drop counted once), and `perCallFromLogs` says so.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "platform/dates.h"

namespace app {

// Which callers are shown: the node's /E level (upper case) and node-only mode.
struct StatsFilter {
  std::string excludedLevel;
  int onlyNode = 0;  // 0: every node
  bool Shows(const CallerRec& rec) const;
};

struct DayStats {
  long callers = 0, calls = 0, minutes = 0, newUsers = 0, droppedCarriers = 0;
  std::array<long, 24> callsPerHour{};
  std::map<int, long> callsPerNode;
  int busiestHour = -1;  // -1 without calls
  int busiestNode = -1;
  bool perCallFromLogs = false;
};

// One call as the log shows it: its caller, date, time, node, level and whether the carrier
// dropped.
struct LoggedCall {
  std::string name;
  platform::Date date = 0;
  platform::Time time = 0;
  int node = 0;
  std::string level;
  bool dropped = false;
};

// The calls of the logs ACTIVITY.000 .. ACTIVITY.010 in `masterPath` dated `from` or later,
// newest first per log; `read` lists the nodes whose log was read.
std::vector<LoggedCall> ReadLoggedCalls(const std::string& masterPath, platform::Date from,
                                        std::vector<int>& read);

// The statistics of a day's shown callers; the per-call figures from `calls` (the day's calls
// of every log read) when `fromLogs`: a logged call counts when its caller's record on its node
// is shown, so the figures of callers left out stay out.
DayStats ComputeStats(const std::vector<CallerRec>& callers, const std::vector<LoggedCall>& calls,
                      platform::Date day, const StatsFilter& filter, bool fromLogs);

// A day's statistics: per call from the logs when a log was read (`logsRead`), unless the
// logs no longer reach the day (or never held it) although it had calls; then from the
// records. The log's calls pass the same filter as the records.
DayStats StatsOfDay(const std::vector<CallerRec>& callers, const std::vector<LoggedCall>& calls,
                    platform::Date day, const StatsFilter& filter, bool logsRead);

// The days' statistics summed: the callers are the days' records (a caller of two days counts
// twice); per-call figures only when every day's are.
DayStats SumDays(const std::vector<DayStats>& days);

}  // namespace app
