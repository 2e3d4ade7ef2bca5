#pragma once
// Recognition of calls in the activity log, read backwards: a call is met end first (its
// "Time Logged" line), then its events, then its log-on line. Patterns are case-sensitive
// substrings that may stand anywhere in a line.
#include "app/activity_log.h"
#include "app/caller_rec.h"

namespace app {

// Reads back to the next end line; stops there, or at the start of the log.
void FindCallEnd(ActivityLog& log, LogLine& line);

// With `line` holding the end line that FindCallEnd found (and the log not at its start):
// gathers the call's tallies and cuts the log-on line's fields into `rec`, which the caller
// has cleared for the node. When the start of the log comes first, its first line is taken as
// the log-on line.
void BuildCall(ActivityLog& log, LogLine& line, CallerRec& rec);

}  // namespace app
