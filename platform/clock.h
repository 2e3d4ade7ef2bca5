#pragma once
// The one source of the date and time of day. Code that needs the time asks TheClock(), so
// tests can put a ManualClock in its place.
#include <cstdint>
#include <ctime>

namespace platform {

struct LocalDateTime {
  int year = 0, month = 0, day = 0;  // local calendar date
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// The calendar date and time as mktime takes them, with daylight saving time left to what
// the zone says on that day; mktime then gives the seconds and the zone's offset (tm_gmtoff).
std::tm ToLocalTm(const LocalDateTime& t);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() = 0;
  // Milliseconds that have passed since some fixed point: never set back or forward with the
  // date and time of day (summer time, a clock step), so waits are measured with it.
  virtual std::int64_t MonotonicMs() = 0;
  // Lets time pass for about `ms` milliseconds (a short sleep; never a hot spin).
  virtual void Sleep(int ms) = 0;
};

// Local time of the system clock (TZ applies).
class SystemClock : public Clock {
 public:
  LocalDateTime Now() override;
  std::int64_t MonotonicMs() override;
  void Sleep(int ms) override;
};

// A clock for tests: time stands still until set or advanced; Sleep advances it. Set moves
// only the date and time of day (a clock step); Advance moves the monotonic reading too.
class ManualClock : public Clock {
 public:
  explicit ManualClock(LocalDateTime start) : now_(start) {}
  LocalDateTime Now() override { return now_; }
  std::int64_t MonotonicMs() override { return monotonicMs_; }
  void Sleep(int ms) override { Advance(ms); }
  void Set(LocalDateTime t) { now_ = t; }
  // Carries into seconds, minutes, hours and whole days (months and years follow the
  // calendar). Milliseconds below a hundredth are kept, so many short sleeps add up.
  void Advance(int ms);

 private:
  LocalDateTime now_;
  int spareMs_ = 0;
  std::int64_t monotonicMs_ = 0;
};

Clock& TheClock();
// Replaces the clock (nullptr puts the system clock back). Returns the previous one.
Clock* SetClockForTests(Clock* clock);

}  // namespace platform
