#pragma once
// Reading a node's activity log back past the call a run met first: every call from a given
// day on, newest first, down to the node's newest call already recorded. The day's start uses
// it on every node's log, and the all-callers scan on its own, so that calls that ended while
// no run of their node came (a call across midnight, a run that never came) still land on
// their day.
#include <cstdint>
#include <string>
#include <vector>

#include "app/activity_log.h"
#include "app/caller_rec.h"
#include "platform/dates.h"

namespace app {

// Reads `log` back from where it stands (its closing line end consumed) and returns node
// `node`'s calls newest first, each with its seconds: every call dated on or after `from` and
// after `recorded` (date and stored time; a date of 0 is "nothing recorded"). Calls without a
// readable date are passed over; calls of later days are returned too (the caller decides).
// Reading stops at the first call dated before `from` or of a minute before `recorded`'s.
// `skipNewest`: the newest call is left out (the run records it itself).
std::vector<CallerRec> CallsBack(ActivityLog& log, std::uint16_t node, platform::Date from,
                                 const CallerRec& recorded, bool skipNewest = false);

// Of calls CallsBack returned with nothing recorded, those it returns with `recorded`: the
// calls after it, up to the first of a minute before its. For a run that reads a log before
// it learns what is recorded.
std::vector<CallerRec> CallsAfter(const std::vector<CallerRec>& calls, const CallerRec& recorded);

// The same for node `node`'s own log in the run's master path, opened for the look and closed
// again; the run's own log reader goes on as it was. False when the log exists but cannot be
// read (`problem` says why); a missing log has no calls.
bool NodeCallsBack(int node, platform::Date from, const CallerRec& recorded, bool skipNewest,
                   std::vector<CallerRec>& calls, std::string& problem);

// The name of node `node`'s activity log ("ACTIVITY.003").
std::string NodeLogName(int node);

}  // namespace app
