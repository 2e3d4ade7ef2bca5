// A node's clock against this machine's: the end line's time, the moment it arrived, and what
// is said, once per node and day.
#include "tools/watch/clock_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace watch {
namespace {

const std::string kEnd = " JOHN SMITH logged off.  Time Logged: 5 with 10 left";

TEST(ClockCheck, SaysOnceADayWhatIsWrongWithANodesClock) {
  struct Event {
    int node;
    std::string at;  // the end line's hh:mm
    int day;
    int hostMinute;
    std::string said;  // empty: nothing
  };
  const std::vector<Event> events = {
      {1, "10:00", 1, 10 * 60 + 2, ""},  // 2 minutes: fine
      {1, "23:59", 1, 1, ""},            // across midnight
      {2, "09:53", 1, 10 * 60, "node 2's clock is 7 minutes behind this machine's"},
      {2, "09:50", 1, 10 * 60, ""},  // said today already
      {3, "10:04", 1, 10 * 60 + 1, "node 3's clock is 3 minutes ahead of this machine's"},
      {1, "24:05", 2, 5,
       "node 1's emulator did not change its date at midnight: restart it after midnight"},
      {1, "25:10", 2, 70, ""},
      {1, "24:01", 3, 1,
       "node 1's emulator did not change its date at midnight: restart it after midnight"},
      {2, "09:53", 3, 10 * 60, "node 2's clock is 7 minutes behind this machine's"},  // a new day
      {4, "garbage", 3, 0, ""},
      {4, "12:61", 3, 0, ""},
  };
  ClockCheck check;
  for (const Event& e : events) {
    SCOPED_TRACE("node " + std::to_string(e.node) + " " + e.at + " day " + std::to_string(e.day));
    EXPECT_EQ(check.CallEnded(e.node, e.at + kEnd, e.day, e.hostMinute).value_or(""), e.said);
  }
}

}  // namespace
}  // namespace watch
