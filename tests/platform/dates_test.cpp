/*
 * Tests the conversions of dates and times to and from text and day numbers against a manual
 * clock. The fixture installs that clock and runs DateUnitStart, which reads it, so the
 * two-digit-year window and the date given for text of the wrong length follow the chosen start
 * day. Dates are day numbers counted from 1 Jan 1600, with -1 meaning no date. Times are seconds
 * since midnight.
 */
#include "platform/dates.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

using platform::Date;
using platform::DateFromDMY;

// The date unit started on the given day: the clock says so and DateUnitStart has run.
class DateUnit : public ::testing::Test {
 protected:
  // The clock must be set before DateUnitStart, because that call takes the start date from the
  // clock.
  void StartOn(int year, int month, int day, int hour = 9, int minute = 5, int second = 40) {
    clock_.Set(platform::LocalDateTime{year, month, day, hour, minute, second, 0});
    platform::DateUnitStart();
  }
  void SetUp() override {
    previous_ = platform::SetClockForTests(&clock_);
    StartOn(2026, 12, 12);
  }
  void TearDown() override {
    platform::SetClockForTests(previous_);
    // Running DateUnitStart again after the clock is restored lets later tests work from the
    // restored clock's date.
    platform::DateUnitStart();
  }
  platform::ManualClock clock_{platform::LocalDateTime{2026, 12, 12, 9, 5, 40, 0}};
  platform::Clock* previous_ = nullptr;
};

TEST_F(DateUnit, DateFromTextCases) {
  struct Case {
    const char* picture;
    const char* text;
    Date expected;
  };
  // For a run started on 12 Dec 2026, text that is not the picture's length gives 1 Dec 2026
  // rather than -1. A bad field in text of the right length gives -1.
  const Case cases[] = {
      {"mm/dd/yy", "08/01/91", 143022},
      {"mm/dd/yy", " 8/ 1/91", 143022},  // blanks in place of leading zeros
      {"mm/dd/yy", "02/29/91", -1},
      {"mm/dd/yy", "13/01/91", -1},
      {"mm/dd/yy", "00/01/91", -1},
      {"mm/dd/yy", "04/31/91", -1},
      {"mm/dd/yy", "08/01/  ", -1},  // an empty field
      {"mm/dd/yy", "08/x1/91", -1},
      {"mm/dd/yy", "8/01/91", DateFromDMY(1, 12, 2026)},  // not the picture's length
      {"mm/dd/yy", "", DateFromDMY(1, 12, 2026)},
      // Two-digit years: the hundred years 1947..2046 for a run in 2026.
      {"mm/dd/yy", "08/01/47", DateFromDMY(1, 8, 1947)},
      {"mm/dd/yy", "08/01/46", DateFromDMY(1, 8, 2046)},
      {"mm/dd/yy", "08/01/99", DateFromDMY(1, 8, 1999)},
      {"mm/dd/yy", "08/01/00", DateFromDMY(1, 8, 2000)},
      {"mm/dd/yy", "12/12/26", DateFromDMY(12, 12, 2026)},
      {"mm/dd/yy", "02/29/00", DateFromDMY(29, 2, 2000)},
      {"mm/dd/yyyy", "08/01/1991", 143022},
      {"mm/dd/yyyy", "02/29/1900", -1},
      {"mm/dd/yyyy", "12/31/3999", DateFromDMY(31, 12, 3999)},
      {"dd.mm.yy", "01.08.91", 143022},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DateFromText(c.picture, c.text), c.expected)
        << c.picture << " \"" << c.text << "\"";
  }
}

TEST_F(DateUnit, CenturyWindowFollowsTheStartYear) {
  struct Case {
    int startYear;
    int yy;
    int expected;
  };
  // A two-digit year becomes the year ending in those digits within the start year minus 79
  // through the start year plus 20. Started in 2080, the window is 2001..2100, so 00 gives 2100.
  const Case cases[] = {
      {2026, 46, 2046}, {2026, 47, 1947}, {2026, 0, 2000},  {2026, 99, 1999},
      {1991, 11, 2011}, {1991, 12, 1912}, {1991, 91, 1991}, {2079, 0, 2000},
      {2079, 99, 2099}, {2080, 0, 2100},  {2080, 1, 2001},
  };
  for (const Case& c : cases) {
    StartOn(c.startYear, 6, 15);
    EXPECT_EQ(platform::TwoDigitYear(c.yy), c.expected) << c.startYear << " " << c.yy;
  }
  // Started on 1 Aug 1991, the default date and the parsed date coincide, so both calls below give
  // 143022.
  StartOn(1991, 8, 1);
  EXPECT_EQ(platform::DateFromText("mm/dd/yy", "08/01/91"), 143022);
  EXPECT_EQ(platform::DateFromText("mm/dd/yy", "8/1/91"), 143022);  // default: 1 Aug 1991
}

TEST_F(DateUnit, DateToTextCases) {
  struct Case {
    const char* picture;
    Date date;
    const char* expected;
  };
  const Case cases[] = {
      {"mm/dd/yy", 143022, "08/01/91"},
      {"mm/dd/yy", -1, "  /  /  "},
      {"mm/dd/yy", DateFromDMY(31, 12, 3999) + 1, "  /  /  "},
      {"mm/dd/yy", DateFromDMY(9, 1, 2005), "01/09/05"},
      {"mm/dd/yy", DateFromDMY(1, 1, 2000), "01/01/00"},
      {"mm/dd/yyyy", 143022, "08/01/1991"},
      {"MM/DD/YY", 143022, " 8/ 1/91"},  // capitals pad with blanks
      {"[dd-mm]", 143022, "[01-08]"},
      {"yyyyyy", 143022, "001991"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DateToText(c.picture, c.date), c.expected) << c.picture << " " << c.date;
  }
}

TEST_F(DateUnit, TimeCases) {
  struct Case {
    const char* text;
    platform::Time expected;
  };
  // "12:60" carries into 13:00, which is 46800 s, and "23:60" wraps to 0. Hour 24 and minute 61
  // give -1, and text of the wrong length such as "9:05" gives 0.
  const Case parse[] = {
      {"09:05", 32700}, {" 9: 5", 32700}, {"00:00", 0},  {"23:59", 86340}, {"24:00", -1},
      {"12:60", 46800}, {"13:00", 46800}, {"23:60", 0},  {"12:61", -1},    {"  :05", -1},
      {"ab:cd", -1},    {"9:05", 0},      {"12:5x", -1},
  };
  for (const Case& c : parse) {
    EXPECT_EQ(platform::TimeFromText("hh:mm", c.text), c.expected) << "\"" << c.text << "\"";
  }
  EXPECT_EQ(platform::TimeToText("hh:mm", 32740), "09:05");  // seconds dropped
  EXPECT_EQ(platform::TimeToText("hh:mm", 0), "00:00");
  EXPECT_EQ(platform::TimeToText("hh:mm", 86399), "23:59");
  EXPECT_EQ(platform::TimeToText("HH:mm", 32740), " 9:05");
  EXPECT_EQ(platform::TimeToText("hh:mm", -1), "  :  ");
  EXPECT_EQ(platform::TimeToText("hh:mm", 86400), "  :  ");
}

TEST_F(DateUnit, DayNumbersAndTheirLimits) {
  // Day 0 is 1 Jan 1600. Because 1600 is a leap year, 29 Feb is day 31 + 28 = 59.
  EXPECT_EQ(DateFromDMY(1, 1, 1600), 0);
  EXPECT_EQ(DateFromDMY(1, 8, 1991), 143022);
  EXPECT_EQ(DateFromDMY(31, 12, 1599), -1);
  EXPECT_EQ(DateFromDMY(1, 1, 4000), -1);
  EXPECT_EQ(DateFromDMY(29, 2, 1900), -1);
  EXPECT_EQ(DateFromDMY(29, 2, 1600), 59);
  EXPECT_EQ(DateFromDMY(0, 1, 1991), -1);
  EXPECT_EQ(DateFromDMY(1, 13, 1991), -1);
  // Every day of the range turns back into itself, one after the other.
  const Date last = DateFromDMY(31, 12, 3999);
  int d = 0, m = 0, y = 0;
  // This round trip runs over some 876,000 days, and ASSERT stops at the first mismatch instead of
  // reporting every later day.
  for (Date date = 0; date <= last; ++date) {
    platform::DateToDMY(date, d, m, y);
    ASSERT_EQ(DateFromDMY(d, m, y), date) << d << "/" << m << "/" << y;
  }
  platform::DateToDMY(-1, d, m, y);
  EXPECT_EQ(y, 0);
}

TEST_F(DateUnit, TodayAndCurrentTimeComeFromTheClock) {
  clock_.Set(platform::LocalDateTime{1991, 8, 1, 9, 5, 40, 99});
  EXPECT_EQ(platform::Today(), 143022);
  // 9:05:40 is 32740 seconds; the 99 hundredths are dropped.
  EXPECT_EQ(platform::CurrentTime(), 32740);
  EXPECT_EQ(platform::TimeToText("hh:mm", platform::CurrentTime()), "09:05");
}

}  // namespace
