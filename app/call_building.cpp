#include "app/call_building.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/dates.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

constexpr std::string_view kEndMark = "Time Logged";
constexpr std::string_view kMinutesMark = "Time Logged:";
constexpr std::string_view kMinutesEnd = " with";
constexpr std::string_view kCarrierMark = "DROPPING CARRIER";
constexpr std::string_view kRemoteMark = "bps on";
constexpr std::string_view kLocalMark = "on locally";

constexpr std::string_view kDatePicture = "mm/dd/yy";
constexpr std::string_view kTimePicture = "hh:mm";

bool Has(std::string_view line, std::string_view pattern) {
  return line.find(pattern) != std::string_view::npos;
}

// 1-based position of the first occurrence, 0 when absent.
long Pos(std::string_view line, std::string_view pattern) {
  std::size_t at = line.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

// `count` characters from the 1-based `start`; a start below 1 counts as 1, a count of 0 or
// less gives nothing, and the copy stops at the end of the line.
std::string_view Copy(std::string_view line, long start, long count) {
  start = std::max(start, 1L);
  if (count <= 0 || start > static_cast<long>(line.size())) return {};
  return line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

void Bump(std::int16_t& tally) {
  if (tally < std::numeric_limits<std::int16_t>::max()) ++tally;
}

bool IsLogOnLine(std::string_view line) {
  return Has(line, kRemoteMark) || Has(line, kLocalMark);
}

// A minutes text that is not a whole number of 16 bits gives 0.
std::int16_t MinutesFrom(std::string_view endLine) {
  long start = Pos(endLine, kMinutesMark) + static_cast<long>(kMinutesMark.size());
  std::string_view text = Copy(endLine, start, Pos(endLine, kMinutesEnd) - start).substr(0, 5);
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  long value = 0;
  if (text.empty() || !platform::TextToInt(text, value)) return 0;
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    return 0;
  }
  return static_cast<std::int16_t>(value);
}

// The time of day of a log-on line's "hh:mm", and its hour. An emulator that never changed
// its date at midnight counts the hours on past 23 (24:05 is five past midnight of the next
// day): such a text gives the minutes within its hour and an hour of 24 to 99.
platform::Time LogOnTime(std::string_view text, int& hour) {
  const platform::Time time = platform::TimeFromText(kTimePicture, text);
  if (time != platform::kBadTime) {
    hour = time / 3600;
    return time;
  }
  if (text.size() != kTimePicture.size() || text[0] < '2' || text[0] > '9' || text[1] < '0' ||
      text[1] > '9') {
    return platform::kBadTime;
  }
  hour = (text[0] - '0') * 10 + (text[1] - '0');
  std::string withinHour = "00";
  withinHour += text.substr(2);
  const platform::Time minutes = platform::TimeFromText(kTimePicture, withinHour);
  if (hour < 24 || minutes == platform::kBadTime) return platform::kBadTime;
  return minutes;
}

void CountEvents(std::string_view line, CallerRec& rec) {
  if (Has(line, "* New user")) rec.newUser = true;
  if (Has(line, "message left")) Bump(rec.messages);
  if (Has(line, "* Comment to")) Bump(rec.messages);
  if (Has(line, "downloaded from")) Bump(rec.downloads);
  if (Has(line, "UPLOADED in")) Bump(rec.uploads);
}

void CutLogOnFields(std::string_view line, CallerRec& rec, platform::Date today) {
  const long length = static_cast<long>(line.size());
  const bool remote = Has(line, kRemoteMark);
  const long open = Pos(line, "[");
  const long close = Pos(line, "]");
  const long dash = Pos(line, " - ");
  const long at = Pos(line, " at ");

  // A line too short to hold the time or the date has none: the date unit would read a text
  // of the wrong length as a default date, which could pass for today.
  int hour = 0;
  const platform::Time time = length >= static_cast<long>(kTimePicture.size())
                                  ? LogOnTime(Copy(line, 1, 5), hour)
                                  : platform::kBadTime;
  const platform::Date date = length >= static_cast<long>(kDatePicture.size())
                                  ? platform::DateFromText(kDatePicture, Copy(line, length - 7, 8))
                                  : platform::kBadDate;
  const CallMoment moment = CallMomentOf(date, time, hour, today);
  rec.date = moment.date;
  rec.time = moment.time;

  rec.name = Copy(line, 7, open - 8);
  // Without "[" there is no level, whatever "]" would cut out of the line's start.
  if (open > 0) {
    rec.level = Copy(line, open + 1, close - open - 1);
  } else {
    rec.level.Clear();
  }
  long cityEnd;
  if (remote) {
    const long bps = Pos(line, " bps on");
    rec.speed = Copy(line, at + 4, bps - at - 4);
    cityEnd = at;
  } else {
    rec.speed = "LOCAL";
    cityEnd = Pos(line, " on ");
  }
  const long cityStart = dash + 3;
  rec.city = Copy(line, cityStart, cityEnd - cityStart);
}

}  // namespace

CallMoment CallMomentOf(platform::Date date, platform::Time time, int hour, platform::Date today) {
  constexpr platform::Time kLastMinute = 23 * 3600 + 59 * 60;
  if (date == platform::kBadDate || time == platform::kBadTime) return {date, time};
  const platform::Time withinHour = hour >= 24 ? time : time % 3600;
  const platform::Time sameDay = hour >= 24 ? kLastMinute : time;
  if (date == today) return {date, sameDay};
  if (hour >= 24 && date + hour / 24 == today) return {today, (hour % 24) * 3600 + withinHour};
  return {date, sameDay};
}

void FindCallEnd(ActivityLog& log, LogLine& line) {
  for (;;) {
    LogReadLine(log, line);
    if (Has(line, kEndMark) || LogAtStart(log)) return;
  }
}

void BuildCall(ActivityLog& log, LogLine& line, CallerRec& rec, platform::Date today) {
  rec.droppedCarrier = Has(line, kCarrierMark);
  rec.minutes = MinutesFrom(line);
  for (;;) {
    CountEvents(line, rec);
    LogReadLine(log, line);
    if (IsLogOnLine(line) || LogAtStart(log)) break;
  }
  CutLogOnFields(line, rec, today);
  rec.calls = 1;
}

}  // namespace app
