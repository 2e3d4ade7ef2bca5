#include "tools/watch/clock_check.h"

#include <cstdlib>

namespace watch {

std::optional<std::pair<int, int>> LineClock(std::string_view line) {
  auto digit = [&](std::size_t at) {
    return at < line.size() && line[at] >= '0' && line[at] <= '9';
  };
  if (!digit(0) || !digit(1) || line.size() < 5 || line[2] != ':' || !digit(3) || !digit(4)) {
    return std::nullopt;
  }
  const int hour = (line[0] - '0') * 10 + (line[1] - '0');
  const int minute = (line[3] - '0') * 10 + (line[4] - '0');
  if (minute > 59) return std::nullopt;
  return std::make_pair(hour, minute);
}

std::optional<std::string> ClockCheck::CallEnded(int node, std::string_view endLine, int hostDay,
                                                 int hostMinuteOfDay) {
  const std::optional<std::pair<int, int>> clock = LineClock(endLine);
  if (!clock) return std::nullopt;
  const std::string who = "node " + std::to_string(node) + "'s ";
  if (clock->first >= 24) {
    if (!saidStuck_.insert({node, hostDay}).second) return std::nullopt;
    return who + "emulator did not change its date at midnight: restart it after midnight";
  }
  constexpr int kDay = 24 * 60;
  // The shorter way round the clock: 23:59 against 00:01 is two minutes.
  int apart = (clock->first * 60 + clock->second) - hostMinuteOfDay;
  apart = ((apart % kDay) + kDay + kDay / 2) % kDay - kDay / 2;
  if (std::abs(apart) <= kToleranceMinutes) return std::nullopt;
  if (!saidApart_.insert({node, hostDay}).second) return std::nullopt;
  const int minutes = std::abs(apart);
  return who + "clock is " + std::to_string(minutes) + (minutes == 1 ? " minute " : " minutes ") +
         (apart < 0 ? "behind" : "ahead of") + " this machine's";
}

}  // namespace watch
