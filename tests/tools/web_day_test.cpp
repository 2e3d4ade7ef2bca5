// The web page's per-call figures read the logs through the rule every run uses: a stuck
// emulator's hours of 24 and more belong to the following day, whenever the log is read.
#include "tools/web/web_day.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dates.h"

namespace {

namespace fs = std::filesystem;

TEST(WebDay, AStuckNodesHoursPast23CountOnTheirDayReadTwoDaysLater) {
  const fs::path dir = fs::temp_directory_path() / ("kestrel-webday-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string log;
  auto call = [&](const std::string& at, const std::string& name, bool dropped) {
    log += at + " " + name + " [20] - Springfield, IL at 9600 bps on 12/14/26\r\n";
    log += at + (dropped ? " DROPPING CARRIER  " : " " + name + " logged off.  ") +
           "Time Logged: 5 with 10 left\r\n";
  };
  call("22:00", "DAY BEFORE", false);
  call("24:05", "NIGHT OWL", false);
  call("36:30", "NOON CALLER", true);
  call("47:59", "LATE BIRD", false);
  std::ofstream(dir / "ACTIVITY.001", std::ios::binary) << log;

  // Read on 12/16/26 for the figures of 12/15/26: the three calls of hours 24 to 47.
  const platform::Date day = platform::DateFromDMY(15, 12, 2026);
  std::vector<int> read;
  const std::vector<web::LoggedCall> calls = web::ReadLoggedCalls(dir.string() + "/", day, read);
  fs::remove_all(dir);
  EXPECT_EQ(read, std::vector<int>{1});
  ASSERT_EQ(calls.size(), 3u);
  const int hours[] = {23, 12, 0};  // newest first
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].date, day) << calls[i].name;
    EXPECT_EQ(calls[i].time / 3600, hours[i]) << calls[i].name;
  }
  EXPECT_TRUE(calls[1].dropped);
}

}  // namespace
