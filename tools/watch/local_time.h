#pragma once
// Moments of the local day (TZ applies): the next time the clock shows hh:mm.
#include <chrono>

namespace watch {

using WallClock = std::chrono::system_clock;

// The first moment after `now` at which local time reads hour:minute:second (a moment that
// a daylight-saving change skips moves with the change).
WallClock::time_point NextLocalTime(WallClock::time_point now, int hour, int minute, int second);

}  // namespace watch
