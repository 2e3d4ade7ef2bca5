#pragma once
// Compares a node's clock with this machine's: each call's end line starts with the time of
// day by the node's clock (its emulator's, for a BBS in DOS emulation), and the watcher sees
// the line arrive. An emulator that never changes its date at midnight writes hours of 24 and
// more; one that falls behind writes times minutes early. Each is said once per node and day,
// in the words a sysop can act on. No I/O: the watcher passes the line and its own clock.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace watch {

// The "hh:mm" at the start of a log line as hours and minutes (hours above 23 kept).
std::optional<std::pair<int, int>> LineClock(std::string_view line);

class ClockCheck {
 public:
  // More than this many minutes apart is reported.
  static constexpr int kToleranceMinutes = 2;

  // A call's end line arrived from `node` while this machine's local clock read
  // `hostMinuteOfDay` on the day `hostDay` (any number that changes with the date). The
  // message to report, when there is one not yet said for the node that day.
  std::optional<std::string> CallEnded(int node, std::string_view endLine, int hostDay,
                                       int hostMinuteOfDay);

 private:
  std::set<std::pair<int, int>> saidStuck_, saidApart_;  // (node, day)
};

}  // namespace watch
