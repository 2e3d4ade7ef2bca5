#pragma once
// Recognition of calls in the activity log, read backwards: a call is met end first (its
// "Time Logged" line), then its events, then its log-on line. Patterns are case-sensitive
// substrings that may stand anywhere in a line.
#include <cstddef>
#include <string_view>

#include "app/activity_log.h"
#include "app/caller_rec.h"
#include "platform/dates.h"

namespace app {

// The day and time of a call whose log-on line says `date` and "H:mm" (`hour` H of any
// length, `minute` mm): the date plus H / 24 days, at hour H modulo 24. Every call belongs to
// exactly one day by this rule, whatever the day it is read on. The distribution's DOS emulator
// never changes its date at midnight: after it, it writes the old date with hours 24, 25, ...
// (and 100 and more after four days). A bad date or time stays bad.
struct CallMoment {
  platform::Date date = platform::kBadDate;
  platform::Time time = platform::kBadTime;
};
CallMoment CallMomentOf(platform::Date date, int hour, int minute);

// The "H:mm" that starts a log line: the hour H (two to kMostHourDigits digits; an emulator
// that never changed its date at midnight counts the hours on past 23) and the minute, read
// as the date unit reads "hh:mm" where it can. The length of the text, 0 when the line starts
// with no such time.
inline constexpr std::size_t kMostHourDigits = 5;
std::size_t LogLineClock(std::string_view line, int& hour, int& minute);

// Reads back to the next end line; stops there, or at the start of the log.
void FindCallEnd(ActivityLog& log, LogLine& line);

// With `line` holding the end line that FindCallEnd found (and the log not at its start):
// gathers the call's tallies and cuts the log-on line's fields into `rec`, which the caller
// has cleared for the node. When the start of the log comes first, its first line is taken as
// the log-on line. The call's date and time are those of CallMomentOf (the time to the
// minute: its seconds are 0).
void BuildCall(ActivityLog& log, LogLine& line, CallerRec& rec);

}  // namespace app
