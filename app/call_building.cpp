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

// A minutes text that is not a whole number of 16 bits gives 0; so does one below 0 (a damaged
// or foreign log line): no call lasts less than nothing.
std::int16_t MinutesFrom(std::string_view endLine) {
  long start = Pos(endLine, kMinutesMark) + static_cast<long>(kMinutesMark.size());
  std::string_view text = Copy(endLine, start, Pos(endLine, kMinutesEnd) - start).substr(0, 5);
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  long value = 0;
  if (text.empty() || !platform::TextToInt(text, value)) return 0;
  if (value < 0 || value > std::numeric_limits<std::int16_t>::max()) return 0;
  return static_cast<std::int16_t>(value);
}

void CountEvents(std::string_view line, CallerRec& rec) {
  if (Has(line, "* New user")) rec.newUser = true;
  if (Has(line, "message left")) Bump(rec.messages);
  if (Has(line, "* Comment to")) Bump(rec.messages);
  if (Has(line, "downloaded from")) Bump(rec.downloads);
  if (Has(line, "UPLOADED in")) Bump(rec.uploads);
}

void CutLogOnFields(std::string_view line, CallerRec& rec) {
  const long length = static_cast<long>(line.size());
  const bool remote = Has(line, kRemoteMark);
  const long open = Pos(line, "[");
  const long close = Pos(line, "]");
  const long dash = Pos(line, " - ");
  const long at = Pos(line, " at ");

  // A line too short to hold the time or the date has none: the date unit would read a text
  // of the wrong length as a default date, which could pass for today.
  int hour = 0, minute = 0;
  const std::size_t clockLength = LogLineClock(line, hour, minute);
  const platform::Date date = length >= static_cast<long>(kDatePicture.size())
                                  ? platform::DateFromText(kDatePicture, Copy(line, length - 7, 8))
                                  : platform::kBadDate;
  const CallMoment moment =
      clockLength == 0 ? CallMoment{date, platform::kBadTime} : CallMomentOf(date, hour, minute);
  rec.date = moment.date;
  rec.time = moment.time;

  // The name follows the time and one blank: column 7 after "hh:mm", further after a longer
  // hour.
  const long nameStart = static_cast<long>(std::max(clockLength, kTimePicture.size())) + 2;
  rec.name = Copy(line, nameStart, open - nameStart - 1);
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

std::size_t LogLineClock(std::string_view line, int& hour, int& minute) {
  // The date unit's own reading first: "hh:mm" as the BBS writes it.
  if (line.size() >= kTimePicture.size() && line[2] == ':') {
    const platform::Time time = platform::TimeFromText(kTimePicture, line.substr(0, 5));
    if (time != platform::kBadTime) {
      hour = time / 3600;
      minute = time % 3600 / 60;
      return kTimePicture.size();
    }
  }
  std::size_t digits = 0;
  long value = 0;
  while (digits < line.size() && digits <= kMostHourDigits && line[digits] >= '0' &&
         line[digits] <= '9') {
    value = value * 10 + (line[digits] - '0');
    ++digits;
  }
  if (digits < 2 || digits > kMostHourDigits || value < 24) return 0;
  if (line.size() < digits + 3 || line[digits] != ':') return 0;
  const char tens = line[digits + 1], ones = line[digits + 2];
  if (tens < '0' || tens > '5' || ones < '0' || ones > '9') return 0;
  hour = static_cast<int>(value);
  minute = (tens - '0') * 10 + (ones - '0');
  return digits + 3;
}

CallMoment CallMomentOf(platform::Date date, int hour, int minute) {
  if (hour < 0 || minute < 0 || minute > 59) return {date, platform::kBadTime};
  const platform::Time time = (hour % 24) * 3600 + minute * 60;
  if (date == platform::kBadDate) return {date, time};
  return {date + hour / 24, time};
}

void FindCallEnd(ActivityLog& log, LogLine& line) {
  for (;;) {
    LogReadLine(log, line);
    if (Has(line, kEndMark) || LogAtStart(log)) return;
  }
}

void BuildCall(ActivityLog& log, LogLine& line, CallerRec& rec) {
  rec.droppedCarrier = Has(line, kCarrierMark);
  rec.minutes = MinutesFrom(line);
  for (;;) {
    CountEvents(line, rec);
    LogReadLine(log, line);
    if (IsLogOnLine(line) || LogAtStart(log)) break;
  }
  CutLogOnFields(line, rec);
  rec.calls = 1;
}

}  // namespace app
