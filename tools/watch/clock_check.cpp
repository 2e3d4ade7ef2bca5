#include "tools/watch/clock_check.h"

#include <cstdlib>

#include "app/call_building.h"

namespace watch {

std::optional<std::pair<int, int>> LineClock(std::string_view line) {
  int hour = 0, minute = 0;
  const std::size_t length = app::LogLineClock(line, hour, minute);
  // Only a clean "mm" is judged: the date unit's reading also takes "5 " as minute 5, and a
  // digit straight after the minutes is no clock a BBS writes.
  auto digit = [&](std::size_t at) {
    return at < line.size() && line[at] >= '0' && line[at] <= '9';
  };
  if (length == 0 || !digit(length - 2) || !digit(length - 1) || digit(length)) {
    return std::nullopt;
  }
  return std::make_pair(hour, minute);
}

std::vector<std::string> ClockCheck::CallEnded(int node, std::string_view endLine,
                                               platform::Date hostDay, int hostMinuteOfDay) {
  std::vector<std::string> said;
  const std::optional<std::pair<int, int>> clock = LineClock(endLine);
  if (!clock) return said;
  const std::string number = std::to_string(node);
  const std::string who = "node " + number + "'s ";
  const int days = clock->first / 24;
  if (days > 0 && said_.FirstToday("node " + number + " date stuck", hostDay)) {
    said.push_back(who + "emulator did not change its date at midnight" +
                   (days > 1 ? " for " + std::to_string(days) + " days" : std::string()) +
                   ": restart it after midnight");
  }
  constexpr int kDay = 24 * 60;
  // The time of day the node shows, whatever its date: the shorter way round the clock, so
  // that 23:59 against 00:01 is two minutes.
  int apart = ((clock->first % 24) * 60 + clock->second) - hostMinuteOfDay;
  apart = ((apart % kDay) + kDay + kDay / 2) % kDay - kDay / 2;
  if (std::abs(apart) > kToleranceMinutes &&
      said_.FirstToday("node " + number + " clock apart", hostDay)) {
    const int minutes = std::abs(apart);
    said.push_back(who + "clock is " + std::to_string(minutes) +
                   (minutes == 1 ? " minute " : " minutes ") + (apart < 0 ? "behind" : "ahead of") +
                   " this machine's");
  }
  return said;
}

}  // namespace watch
