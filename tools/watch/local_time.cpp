/*
 * Finds the next local hh:mm:ss by trying today, tomorrow and the day after with mktime, and falls
 * back to a day from now.
 */
#include "tools/watch/local_time.h"

#include <ctime>

namespace watch {

WallClock::time_point NextLocalTime(WallClock::time_point now, int hour, int minute, int second) {
  const std::time_t t = WallClock::to_time_t(now);
  std::tm day{};
  localtime_r(&t, &day);
  for (int add = 0; add < 3; ++add) {
    std::tm at = day;
    at.tm_mday += add;
    at.tm_hour = hour;
    at.tm_min = minute;
    at.tm_sec = second;
    // A value of -1 lets mktime decide daylight saving for that date.
    at.tm_isdst = -1;
    const std::time_t candidate = std::mktime(&at);
    if (candidate != -1 && candidate > t) return WallClock::from_time_t(candidate);
  }
  return now + std::chrono::hours(24);
}

}  // namespace watch
