/*
 * Gives the program its date, time of day and elapsed time. SystemClock reads the realtime clock
 * for the local date and the monotonic clock for waits, and ManualClock keeps both readings in
 * fields that move only when told. TheClock hands out whichever clock is current: the system clock
 * until SetClockForTests puts another in its place.
 */
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

namespace platform {

std::tm ToLocalTm(const LocalDateTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return tm;
}
namespace {

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  // A month outside 1..12 gets 31 instead of reading outside the table.
  return (month >= 1 && month <= 12) ? kDays[month - 1] : 31;
}

SystemClock systemClock;
Clock* currentClock = &systemClock;

}  // namespace

LocalDateTime SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  localtime_r(&ts.tv_sec, &local);
  LocalDateTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  // Nanoseconds are cut down, not rounded: 123,456,789 ns gives 12 hundredths.
  t.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return t;
}

std::int64_t SystemClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void SystemClock::Sleep(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
  // nanosleep writes the time still left into `left`, so a sleep cut short by a signal resumes for
  // only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void ManualClock::Advance(int ms) {
  if (ms <= 0) return;
  monotonicMs_ += ms;
  // Milliseconds below a hundredth wait in spareMs_: with 7 spare, Advance(15) makes 22, so 2
  // hundredths are carried and 2 ms stay spare.
  long long total = static_cast<long long>(spareMs_) + ms;
  spareMs_ = static_cast<int>(total % 10);
  long long hundredths = now_.hundredths + total / 10;
  now_.hundredths = static_cast<int>(hundredths % 100);
  long long seconds = now_.second + hundredths / 100;
  now_.second = static_cast<int>(seconds % 60);
  long long minutes = now_.minute + seconds / 60;
  now_.minute = static_cast<int>(minutes % 60);
  long long hours = now_.hour + minutes / 60;
  now_.hour = static_cast<int>(hours % 24);
  // Days are added one at a time so each month's length and leap years apply when the day rolls
  // over.
  for (long long days = hours / 24; days > 0; --days) {
    if (++now_.day > DaysInMonth(now_.year, now_.month)) {
      now_.day = 1;
      if (++now_.month > 12) {
        now_.month = 1;
        ++now_.year;
      }
    }
  }
}

Clock& TheClock() {
  return *currentClock;
}

Clock* SetClockForTests(Clock* clock) {
  Clock* previous = currentClock;
  currentClock = clock != nullptr ? clock : &systemClock;
  return previous;
}

}  // namespace platform
