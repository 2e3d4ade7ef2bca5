#pragma once
// Recognition of calls in the activity log, read backwards: a call is met end first (its
// "Time Logged" line), then its events, then its log-on line. Patterns are case-sensitive
// substrings that may stand anywhere in a line.
#include "app/activity_log.h"
#include "app/caller_rec.h"
#include "platform/dates.h"

namespace app {

// The day and time of a call whose log-on line says `date` and a time of day `time` in hour
// `hour` (0..99), read on the host's day `today`. The distribution's DOS emulator never changes
// its date at midnight: after it, it writes the old date with hours 24, 25, ... So:
//   - a line dated today is today's call; an hour of 24 or more is then taken as 23:59, so that
//     ordering and keys stay sane;
//   - a line whose date plus hours / 24 days is today is today's call, at the hour modulo 24;
//   - any other line keeps its date (a call that started before midnight, hour 23 or less,
//     stays yesterday's); an hour of 24 or more is then taken as 23:59.
// A bad date or time stays bad.
struct CallMoment {
  platform::Date date = platform::kBadDate;
  platform::Time time = platform::kBadTime;
};
CallMoment CallMomentOf(platform::Date date, platform::Time time, int hour, platform::Date today);

// Reads back to the next end line; stops there, or at the start of the log.
void FindCallEnd(ActivityLog& log, LogLine& line);

// With `line` holding the end line that FindCallEnd found (and the log not at its start):
// gathers the call's tallies and cuts the log-on line's fields into `rec`, which the caller
// has cleared for the node. When the start of the log comes first, its first line is taken as
// the log-on line. The call's date and time are those of CallMomentOf on the host's `today`
// (the time to the minute: its seconds are 0).
void BuildCall(ActivityLog& log, LogLine& line, CallerRec& rec, platform::Date today);

}  // namespace app
