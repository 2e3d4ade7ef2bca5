// A node's clock against this machine's: the end line's time, the moment it arrived, and what
// is said, once per node and day, also by a watcher started again.
#include "tools/watch/clock_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/temp_tree.h"

namespace watch {
namespace {

const std::string kEnd = " JOHN SMITH logged off.  Time Logged: 5 with 10 left";
using Said = std::vector<std::string>;

TEST(ClockCheck, ReadsTheHourOfAnyLengthAtTheStartOfALine) {
  using Clock = std::optional<std::pair<int, int>>;
  const std::vector<std::pair<std::string, Clock>> cases = {
      {"09:53" + kEnd, std::make_pair(9, 53)},
      {"24:05" + kEnd, std::make_pair(24, 5)},
      {"100:10" + kEnd, std::make_pair(100, 10)},  // four days and four hours on
      {"99999:59" + kEnd, std::make_pair(99999, 59)},
      {"100000:00" + kEnd, std::nullopt},  // more digits than any emulator reaches
      {"9:53" + kEnd, std::nullopt},
      {"12:61" + kEnd, std::nullopt},
      {"12:5" + kEnd, std::nullopt},
      {"12:050" + kEnd, std::nullopt},
      {"12:", std::nullopt},
      {"1234", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, clock] : cases) EXPECT_EQ(LineClock(line), clock) << line;
}

TEST(ClockCheck, SaysOnceADayWhatIsWrongWithANodesClock) {
  struct Event {
    int node;
    std::string at;  // the end line's clock
    int day;
    int hostMinute;
    Said said;
  };
  const std::string stuck =
      "emulator did not change its date at midnight: restart it after midnight";
  const std::vector<Event> events = {
      {1, "10:00", 1, 10 * 60 + 2, {}},  // 2 minutes: fine
      {1, "23:59", 1, 1, {}},            // across midnight
      {2, "09:53", 1, 10 * 60, {"node 2's clock is 7 minutes behind this machine's"}},
      {2, "09:50", 1, 10 * 60, {}},  // said today already
      {3, "10:04", 1, 10 * 60 + 1, {"node 3's clock is 3 minutes ahead of this machine's"}},
      {1, "24:05", 2, 5, {"node 1's " + stuck}},
      {1, "25:10", 2, 70, {}},
      {1, "24:01", 3, 1, {"node 1's " + stuck}},
      {2, "09:53", 3, 10 * 60, {"node 2's clock is 7 minutes behind this machine's"}},  // a new day
      // A stuck date and a drifting clock are two things to fix: both are said.
      {5,
       "26:30",
       3,
       2 * 60 + 20,
       {"node 5's " + stuck, "node 5's clock is 10 minutes ahead of this machine's"}},
      {6,
       "25:50",
       3,
       2 * 60,
       {"node 6's " + stuck, "node 6's clock is 10 minutes behind this machine's"}},
      {6, "48:00", 3, 0, {}},
      {7,
       "100:10",
       4,
       4 * 60 + 10,
       {"node 7's emulator did not change its date at midnight for 4 days: restart it after "
        "midnight"}},
      {4, "garbage", 3, 0, {}},
      {4, "12:61", 3, 0, {}},
  };
  ClockCheck check;
  for (const Event& e : events) {
    SCOPED_TRACE("node " + std::to_string(e.node) + " " + e.at + " day " + std::to_string(e.day));
    EXPECT_EQ(check.CallEnded(e.node, e.at + kEnd, e.day, e.hostMinute), e.said);
  }
}

TEST(ClockCheck, AWatcherStartedAgainDoesNotRepeatWhatItSaidToday) {
  platform_test::TempTree tree;
  const std::string memory = tree.Path("said-today");
  const platform::Date day = platform::DateFromDMY(14, 12, 2026);
  {
    ClockCheck first(memory);
    EXPECT_EQ(first.CallEnded(1, "24:05" + kEnd, day, 5).size(), 1u);
    EXPECT_EQ(first.CallEnded(2, "09:53" + kEnd, day, 10 * 60).size(), 1u);
  }
  ClockCheck restarted(memory);
  EXPECT_EQ(restarted.CallEnded(1, "24:07" + kEnd, day, 7), Said{});
  EXPECT_EQ(restarted.CallEnded(2, "09:50" + kEnd, day, 10 * 60), Said{});
  // What was not said yet is said; the next day everything may be said again.
  EXPECT_EQ(restarted.CallEnded(3, "09:50" + kEnd, day, 10 * 60).size(), 1u);
  EXPECT_EQ(restarted.CallEnded(1, "48:05" + kEnd, day + 1, 5).size(), 1u);
  EXPECT_EQ(restarted.TakeProblem(), "");
}

}  // namespace
}  // namespace watch
