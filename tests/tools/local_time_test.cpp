// The next moment the local clock shows a time of day: the new day's runs and the daily run.
#include "tools/watch/local_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

namespace watch {
namespace {

// Runs the test body in a fixed time zone and puts the old one back.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
    // Central European rules, written out so that no time zone database is needed.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static WallClock::time_point At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return WallClock::from_time_t(std::mktime(&t));
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalTimeTest, NextOccurrence) {
  struct Case {
    WallClock::time_point now;
    int hour, minute, second;
    WallClock::time_point expected;
  };
  const Case cases[] = {
      {At(2026, 12, 12, 22, 0, 0), 0, 0, 2, At(2026, 12, 13, 0, 0, 2)},    // tonight
      {At(2026, 12, 12, 5, 0, 0), 6, 30, 0, At(2026, 12, 12, 6, 30, 0)},   // later today
      {At(2026, 12, 12, 6, 30, 0), 6, 30, 0, At(2026, 12, 13, 6, 30, 0)},  // just passed
      {At(2026, 12, 31, 23, 59, 59), 0, 0, 2, At(2027, 1, 1, 0, 0, 2)},    // new year
      {At(2026, 3, 28, 12, 0, 0), 0, 0, 2, At(2026, 3, 29, 0, 0, 2)},      // a 23-hour day follows
      {At(2026, 10, 24, 12, 0, 0), 12, 0, 0, At(2026, 10, 25, 12, 0, 0)},  // a 25-hour day
  };
  for (const Case& c : cases) {
    const std::time_t now = WallClock::to_time_t(c.now);
    EXPECT_EQ(NextLocalTime(c.now, c.hour, c.minute, c.second), c.expected) << std::ctime(&now);
  }
  // 25 hours lie between the two noons around the autumn change.
  EXPECT_EQ(At(2026, 10, 25, 12, 0, 0) - At(2026, 10, 24, 12, 0, 0), std::chrono::hours(25));
}

}  // namespace
}  // namespace watch
