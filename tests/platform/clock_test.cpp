/*
 * Checks the test clock's calendar arithmetic and the swap of the process-wide clock. ManualClock
 * cases step a fixed date by a number of milliseconds and compare all seven fields through Fields.
 * The SystemClock case compares its reading with the C library's local time.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <tuple>

namespace {

using platform::LocalDateTime;
using platform::ManualClock;

// Packs the fields into one tuple so a single EXPECT_EQ compares them all and prints every field
// on a mismatch.
auto Fields(const LocalDateTime& t) {
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths);
}

TEST(ManualClock, AdvanceCarriesThroughTheCalendar) {
  struct Case {
    LocalDateTime start;
    int ms;
    LocalDateTime expected;
  };
  // Hundredths carry into seconds, minutes, days and years. 1992 and 2000 are leap years but 1900
  // is not, April has 30 days, and a negative step leaves the time as it was.
  const Case cases[] = {
      {{1991, 8, 1, 10, 0, 0, 0}, 990, {1991, 8, 1, 10, 0, 0, 99}},
      {{1991, 8, 1, 10, 0, 59, 95}, 60, {1991, 8, 1, 10, 1, 0, 1}},
      {{1991, 8, 1, 23, 59, 59, 99}, 10, {1991, 8, 2, 0, 0, 0, 0}},
      {{1991, 12, 31, 23, 59, 59, 99}, 10, {1992, 1, 1, 0, 0, 0, 0}},
      {{1992, 2, 28, 23, 0, 0, 0}, 3'600'000, {1992, 2, 29, 0, 0, 0, 0}},
      {{1900, 2, 28, 12, 0, 0, 0}, 86'400'000, {1900, 3, 1, 12, 0, 0, 0}},
      {{2000, 2, 28, 12, 0, 0, 0}, 86'400'000, {2000, 2, 29, 12, 0, 0, 0}},
      {{1991, 4, 29, 12, 0, 0, 0}, 3 * 86'400'000, {1991, 5, 2, 12, 0, 0, 0}},
      {{1991, 8, 1, 10, 0, 0, 0}, -5, {1991, 8, 1, 10, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ManualClock clock(c.start);
    clock.Advance(c.ms);
    EXPECT_EQ(Fields(clock.Now()), Fields(c.expected)) << c.ms << " ms";
  }
}

TEST(ManualClock, ShortSleepsAddUp) {
  ManualClock clock({1991, 8, 1, 10, 0, 0, 0});
  // Each 1 ms step is a tenth of a hundredth, so reaching exactly one second shows that the clock
  // keeps the part below a hundredth instead of dropping it.
  for (int i = 0; i < 1000; ++i) clock.Sleep(1);
  EXPECT_EQ(Fields(clock.Now()), Fields(LocalDateTime{1991, 8, 1, 10, 0, 1, 0}));
}

TEST(Clock, SetClockReplacesAndRestores) {
  ManualClock manual({1991, 8, 1, 10, 0, 0, 0});
  platform::Clock* previous = platform::SetClockForTests(&manual);
  EXPECT_EQ(&platform::TheClock(), &manual);
  EXPECT_EQ(platform::TheClock().Now().year, 1991);
  // Passing nullptr hands back the manual clock and puts back the clock that was in use before.
  EXPECT_EQ(platform::SetClockForTests(nullptr), &manual);
  EXPECT_EQ(&platform::TheClock(), previous);
}

TEST(SystemClock, GivesTheLocalDate) {
  platform::SystemClock clock;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the date may turn between the two reads
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    LocalDateTime t = clock.Now();
    if (t.day != local.tm_mday) continue;
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_EQ(t.month, local.tm_mon + 1);
    EXPECT_EQ(t.hour, local.tm_hour);
    EXPECT_GE(t.hundredths, 0);
    EXPECT_LE(t.hundredths, 99);
    return;
  }
  FAIL() << "the day never matched";
}

}  // namespace
