#include "app/call_building.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dates.h"
#include "platform/dos_file.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr platform::Time T(int h, int m) {
  return h * 3600 + m * 60;
}

class CallBuildingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrel_call_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    LogReaderStart();
    platform::ClearFileFaultsForTests();
    august1 = platform::DateFromDMY(1, 8, 1991);
  }
  void TearDown() override {
    platform::ClearFileFaultsForTests();
    LogReaderStart();
    fs::remove_all(dir_);
  }

  // Opens a log of these lines (CR LF each) at its end, as the run does before a scan.
  void Open(ActivityLog& log, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& l : lines) bytes += l + "\r\n";
    std::string path = (fs::path(dir_) / "ACTIVITY.001").string();
    std::ofstream(path, std::ios::binary) << bytes;
    LogAssign(log, path);
    LogOpen(log, 128);
    ASSERT_EQ(LogStatus(), 0);
    LogLine dropped;
    LogReadLine(log, dropped);
  }

  // The newest call of the log, as a scan builds it.
  CallerRec NewestCall(const std::vector<std::string>& lines) {
    ActivityLog log;
    Open(log, lines);
    LogLine line;
    CallerRec rec;
    ClearCaller(rec, 3);
    FindCallEnd(log, line);
    EXPECT_FALSE(LogAtStart(log));
    BuildCall(log, line, rec);
    return rec;
  }

  std::string dir_;
  platform::Date august1 = 0;
};

TEST_F(CallBuildingTest, SampleCallGivesItsRecord) {
  CallerRec rec = NewestCall({
      "14:02 JOHN SMITH [NORMAL] - ANYTOWN, ST at 300 bps on 08/01/91",
      "14:05 JOHN SMITH downloaded from area 1",
      "14:07 * Comment to Sysop",
      "14:09 DROPPING CARRIER  Time Logged: 7 with 53 left",
  });
  CallerRec want;
  ClearCaller(want, 3);
  want.time = T(14, 2);
  want.name = "JOHN SMITH";
  want.level = "NORMAL";
  want.city = "ANYTOWN, ST";
  want.speed = "300";
  want.date = august1;
  want.calls = 1;
  want.downloads = 1;
  want.messages = 1;
  want.minutes = 7;
  want.droppedCarrier = true;
  EXPECT_EQ(rec, want);
}

TEST_F(CallBuildingTest, LocalLogOn) {
  CallerRec rec = NewestCall({
      "14:02 SYSOP [SYSOP] - HOME on locally on 08/01/91",
      "14:30 Time Logged: 28 with 32 left",
  });
  EXPECT_EQ(rec.speed, "LOCAL");
  EXPECT_EQ(rec.city, "HOME");  // ends at the first " on "
  EXPECT_EQ(rec.name, "SYSOP");
  EXPECT_EQ(rec.level, "SYSOP");
  EXPECT_EQ(rec.date, august1);
  EXPECT_EQ(rec.minutes, 28);
  EXPECT_FALSE(rec.droppedCarrier);
}

TEST_F(CallBuildingTest, CallStillInProgressIsPassedOver) {
  CallerRec rec = NewestCall({
      "13:00 JOHN SMITH [NORMAL] - ANYTOWN, ST at 300 bps on 08/01/91",
      "13:05 JOHN SMITH downloaded from area 1",
      "13:09 Time Logged: 9 with 51 left",
      "14:20 JANE DOE [NEW] - ELSEWHERE at 2400 bps on 08/01/91",
      "14:21 JANE DOE downloaded from area 2",
  });
  EXPECT_EQ(rec.name, "JOHN SMITH");
  EXPECT_EQ(rec.downloads, 1);
  EXPECT_EQ(rec.minutes, 9);
}

TEST_F(CallBuildingTest, TrimmedLogTakesItsFirstLineAsLogOn) {
  ActivityLog log;
  Open(log, {
                "14:05 JOHN SMITH downloaded from area 1",
                "14:07 JOHN SMITH message left",
                "14:09 Time Logged: 7 with 53 left",
            });
  LogLine line;
  CallerRec rec;
  ClearCaller(rec, 3);
  FindCallEnd(log, line);
  BuildCall(log, line, rec);
  EXPECT_TRUE(LogAtStart(log));
  EXPECT_EQ(rec.messages, 1);
  EXPECT_EQ(rec.downloads, 0);  // the first line is the log-on line and is not counted
  EXPECT_EQ(rec.date, platform::kBadDate);
  EXPECT_EQ(rec.calls, 1);
}

TEST_F(CallBuildingTest, NoEndLineReachesTheStart) {
  ActivityLog log;
  Open(log, {"14:02 JOHN SMITH [NORMAL] - ANYTOWN at 300 bps on 08/01/91", "14:05 x"});
  LogLine line;
  FindCallEnd(log, line);
  EXPECT_TRUE(LogAtStart(log));
}

TEST_F(CallBuildingTest, ShortLogOnLineHasNoDate) {
  // A line too short for the date picture never reads as a date (not even the date unit's
  // default for a text of the wrong length, the first of the month).
  for (const char* first : {"14:02", "8/01/91"}) {
    CallerRec rec = NewestCall({first, "14:09 Time Logged: 7 with 53 left"});
    EXPECT_EQ(rec.date, platform::kBadDate) << '"' << first << '"';
  }
}

TEST_F(CallBuildingTest, ReadFailureEndsTheCallWithoutADate) {
  ActivityLog log;
  Open(log, {"14:02 JO [X] - CITY at 300 bps on 08/01/91", std::string(200, 'x'),
             "14:09 Time Logged: 7 with 53 left"});
  // The end line lies in the last block, already read; the next block fails.
  platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosGeneralFailure);
  LogLine line;
  CallerRec rec;
  ClearCaller(rec, 1);
  FindCallEnd(log, line);
  ASSERT_EQ(line, "14:09 Time Logged: 7 with 53 left");
  BuildCall(log, line, rec);
  EXPECT_NE(LogStatus(), 0);
  EXPECT_TRUE(LogAtStart(log));
  EXPECT_EQ(rec.date, platform::kBadDate);
  EXPECT_TRUE(rec.name.empty());
}

TEST_F(CallBuildingTest, LogOnFieldsWithMissingBoundaries) {
  struct Case {
    const char* logOn;
    const char* name;
    const char* level;
    const char* city;
    const char* speed;
  } cases[] = {
      {"14:02 JOHN SMITH NORMAL - ANYTOWN at 300 bps on 08/01/91", "", "", "ANYTOWN", "300"},
      {"14:02 JOHN SMITH NORMAL] - ANYTOWN at 300 bps on 08/01/91", "", "", "ANYTOWN", "300"},
      {"14:02 A VERY LONG NAME OF A CALLER [A LEVEL TOO LONG] - A CITY NAME LONGER THAN NINETEEN "
       "at 115200 bps on 08/01/91",
       "A VERY LONG NAME OF", "A LEVEL TO", "A CITY NAME LONGER ", "11520"},
      {"14:02 JO [X] - \x8E\x99REBRO at 9600 bps on 08/01/91", "JO", "X", "\x8E\x99REBRO", "9600"},
      {"14:02 JO [X] - at 9600 bps on 08/01/91", "JO", "X", "", "9600"},
  };
  for (const Case& c : cases) {
    CallerRec rec = NewestCall({c.logOn, "14:09 Time Logged: 7 with 53 left"});
    EXPECT_EQ(rec.name, c.name) << c.logOn;
    EXPECT_EQ(rec.level, c.level) << c.logOn;
    EXPECT_EQ(rec.city, c.city) << c.logOn;
    EXPECT_EQ(rec.speed, c.speed) << c.logOn;
    EXPECT_EQ(rec.date, august1) << c.logOn;
    EXPECT_EQ(rec.time, T(14, 2)) << c.logOn;
  }
}

TEST_F(CallBuildingTest, MinutesFromTheEndLine) {
  struct Case {
    const char* endLine;
    int minutes;
    bool dropped;
  } cases[] = {
      {"14:09 Time Logged: 7 with 53 left", 7, false},
      {"14:09 Time Logged:12 with 48 left", 12, false},
      {"14:09 DROPPING CARRIER  Time Logged:   45   with 15 left", 45, true},
      {"14:09 Time Logged: 7", 0, false},  // no " with"
      {"14:09 Time Logged: seven with 53 left", 0, false},
      {"14:09 Time Logged:99999 with 0 left", 0, false},      // no 16-bit number
      {"14:09 Time Logged: 99999 with 0 left", 9999, false},  // cut to 5 characters
      {"14:09 Time Logged 7 with 53 left", 0, false},         // no colon: text from position 12 on
      {"14:09 dropping carrier Time Logged: 3 with 1 left", 3, false},
  };
  for (const Case& c : cases) {
    CallerRec rec = NewestCall({"14:02 JO [X] - CITY at 300 bps on 08/01/91", c.endLine});
    EXPECT_EQ(rec.minutes, c.minutes) << c.endLine;
    EXPECT_EQ(rec.droppedCarrier, c.dropped) << c.endLine;
    EXPECT_EQ(rec.name, "JO") << "the call is built all the same: " << c.endLine;
  }
}

TEST_F(CallBuildingTest, TalliesCountEachPatternOncePerLine) {
  CallerRec rec = NewestCall({
      "14:02 UPLOADED in [X] - CITY at 300 bps on 08/01/91",  // the log-on line counts nothing
      "14:03 * New user registered",
      "14:04 message left message left",
      "14:05 * Comment to Sysop, message left",
      "14:06 FILE.ZIP downloaded from area 1; OTHER.ZIP UPLOADED in area 2",
      "14:07 Downloaded From area 1; uploaded in area 2; * new user",
      "14:08 FILE2.ZIP UPLOADED in area 2",
      "14:09 Time Logged: 7 with 53 left",
  });
  EXPECT_TRUE(rec.newUser);
  EXPECT_EQ(rec.messages, 3);
  EXPECT_EQ(rec.downloads, 1);
  EXPECT_EQ(rec.uploads, 2);
  EXPECT_EQ(rec.calls, 1);
}

TEST_F(CallBuildingTest, EndLineIsCountedToo) {
  CallerRec rec = NewestCall({
      "14:02 JO [X] - CITY at 300 bps on 08/01/91",
      "14:09 message left; Time Logged: 7 with 53 left",
  });
  EXPECT_EQ(rec.messages, 1);
}

TEST_F(CallBuildingTest, ConsecutiveCallsComeNewestFirst) {
  ActivityLog log;
  Open(log, {
                "09:00 OLD CALLER [NORMAL] - TOWN at 1200 bps on 07/31/91",
                "09:30 Time Logged: 30 with 0 left",
                "13:00 JOHN SMITH [NORMAL] - ANYTOWN at 300 bps on 08/01/91",
                "13:09 Time Logged: 9 with 51 left",
                "14:00 SYSOP [SYSOP] - HOME on locally on 08/01/91",
                "14:10 Time Logged: 10 with 50 left",
            });
  LogLine line;
  std::vector<std::string> names;
  while (true) {
    CallerRec rec;
    ClearCaller(rec, 1);
    FindCallEnd(log, line);
    if (LogAtStart(log)) break;
    BuildCall(log, line, rec);
    names.push_back(rec.name.str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SYSOP", "JOHN SMITH", "OLD CALLER"}));
}

// A long log whose newest call is today: building the newest calls reads only the tail.
TEST_F(CallBuildingTest, LongLogIsReadOnlyAtItsTail) {
  const std::string today = platform::DateToText("mm/dd/yy", platform::Today());
  const std::string yesterday = platform::DateToText("mm/dd/yy", platform::Today() - 1);
  std::string bytes;
  const std::string oldCall = "09:00 OLD CALLER [NORMAL] - TOWN at 1200 bps on " + yesterday +
                              "\r\n09:10 OLD CALLER downloaded from area 1\r\n"
                              "09:30 Time Logged: 30 with 0 left\r\n";
  while (bytes.size() < (6u << 20)) bytes += oldCall;
  bytes += "14:02 JOHN SMITH [NORMAL] - ANYTOWN at 2400 bps on " + today + "\r\n";
  bytes += "14:05 JOHN SMITH downloaded from area 1\r\n";
  bytes += "14:09 Time Logged: 7 with 53 left\r\n";
  std::string path = (fs::path(dir_) / "ACTIVITY.001").string();
  std::ofstream(path, std::ios::binary) << bytes;

  ActivityLog log;
  LogAssign(log, path);
  LogOpen(log, 128);
  // Two calls span well under 3 blocks of 128 bytes; any read beyond 8 blocks fails.
  platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosGeneralFailure, 1, 8);
  LogLine line;
  LogReadLine(log, line);

  CallerRec newest;
  ClearCaller(newest, 1);
  FindCallEnd(log, line);
  BuildCall(log, line, newest);
  EXPECT_EQ(newest.name, "JOHN SMITH");
  EXPECT_EQ(newest.date, platform::Today());

  CallerRec older;
  ClearCaller(older, 1);
  FindCallEnd(log, line);
  BuildCall(log, line, older);
  EXPECT_EQ(older.date, platform::Today() - 1);  // where a scan stops
  EXPECT_EQ(LogStatus(), 0) << "the reader went further back than the tail";
}

// The day of a call is its log-on line's date plus H / 24 days at hour H mod 24, whatever day
// it is read on: the distribution's DOS emulator keeps its date after midnight and counts the
// hours on (24:05 on the old date is five past midnight of the next day).
TEST(CallMoment, EveryHourLandsOnOneDay) {
  const platform::Date day = platform::DateFromDMY(14, 12, 2026);
  struct Case {
    platform::Date date;
    int hour, minute;
    platform::Date landsOn;
    platform::Time time;
  };
  const std::vector<Case> cases = {
      {day, 0, 0, day, T(0, 0)},
      {day, 23, 59, day, T(23, 59)},
      {day, 24, 0, day + 1, T(0, 0)},  // the emulator's midnight
      {day, 24, 5, day + 1, T(0, 5)},
      {day, 47, 59, day + 1, T(23, 59)},
      {day, 48, 0, day + 2, T(0, 0)},  // two midnights missed
      {day, 99, 59, day + 4, T(3, 59)},
      {day, 100, 10, day + 4, T(4, 10)},  // four days and four hours
      {day, 123, 0, day + 5, T(3, 0)},
      {platform::kBadDate, 24, 5, platform::kBadDate, T(0, 5)},
      {day, 24, 60, day, platform::kBadTime},
  };
  for (const Case& c : cases) {
    const CallMoment m = CallMomentOf(c.date, c.hour, c.minute);
    EXPECT_EQ(m.date, c.landsOn) << c.date << " " << c.hour << ":" << c.minute;
    EXPECT_EQ(m.time, c.time) << c.date << " " << c.hour << ":" << c.minute;
  }
}

// The log-on line's own text: hours of any length up to five digits are read (the name
// follows the time and one blank), anything else is no time.
TEST_F(CallBuildingTest, LogOnHoursOfAnyLengthAreReadAndOthersAreNoTime) {
  const platform::Date day = platform::DateFromDMY(14, 12, 2026);
  struct Case {
    const char* at;
    platform::Date date;
    platform::Time time;
  };
  const std::vector<Case> cases = {
      {"23:59", day, T(23, 59)},
      {"24:05", day + 1, T(0, 5)},
      {"99:59", day + 4, T(3, 59)},
      {"100:10", day + 4, T(4, 10)},
      {"12345:00", day + 514, T(9, 0)},
      {"1x:05", day, platform::kBadTime},
      {"2x:05", day, platform::kBadTime},
      {"123456:00", day, platform::kBadTime},  // more digits than any emulator runs hours
      {"24:61", day, platform::kBadTime},
  };
  for (const Case& c : cases) {
    const CallerRec rec = NewestCall(
        {std::string(c.at) + " JOHN SMITH [20] - Springfield, IL at 9600 bps on 12/14/26",
         std::string(c.at) + " JOHN SMITH logged off.  Time Logged: 5 with 10 left"});
    EXPECT_EQ(rec.time, c.time) << c.at;
    EXPECT_EQ(rec.date, c.date) << c.at;
    if (c.time != platform::kBadTime) {
      EXPECT_EQ(rec.name, "JOHN SMITH") << c.at;
    }
  }
}

}  // namespace
}  // namespace app
