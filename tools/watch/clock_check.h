#pragma once
// Compares a node's clock with this machine's: each call's end line starts with the time of
// day by the node's clock (its emulator's, for a BBS in DOS emulation), and the watcher sees
// the line arrive. An emulator that never changes its date at midnight writes hours of 24 and
// more; one that falls behind writes times minutes early. Each is said once per node and day,
// in the words a sysop can act on, and what was said is remembered in the watcher's state file
// (when it has one), so that a restarted watcher does not say it again. The watcher passes the
// line and its own clock.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/call_texts.h"
#include "platform/dates.h"
#include "platform/once_a_day.h"

namespace watch {

// The "h…h:mm" at the start of a log line as hours and minutes, read as Kestrel reads a
// log-on line's time. Hours above 23 are kept (an emulator that keeps its date writes 24, 25,
// … 99, 100, …).
std::optional<std::pair<int, int>> LineClock(std::string_view line);

class ClockCheck {
 public:
  // More than this many minutes apart is reported (kestrel's tolerance too).
  static constexpr int kToleranceMinutes = app::kClockToleranceMinutes;

  // `memoryPath`: the file that remembers what was said today; empty keeps it in memory.
  explicit ClockCheck(std::string memoryPath = {}) : said_(std::move(memoryPath)) {}

  // A call's end line arrived from `node` while this machine's local clock read
  // `hostMinuteOfDay` on `hostDay`. The messages to report that were not yet said for the node
  // that day: the stuck date, the clock's drift, or both.
  std::vector<std::string> CallEnded(int node, std::string_view endLine, platform::Date hostDay,
                                     int hostMinuteOfDay);

  // Why the state file could not be written, once (empty otherwise).
  std::string TakeProblem() { return said_.TakeProblem(); }

 private:
  platform::OnceADay said_;
};

}  // namespace watch
