#pragma once
// Notes a run says once a node and day, whatever the number of runs: remembered across runs in
// KNOTES.TXT in Kestrel's directory (the day, then one note a line). Nodes that start together
// may both say a note once; nothing worse.
#include <string_view>

namespace app {

inline constexpr std::string_view kSaidTodayFile = "KNOTES.TXT";

// True when the run's node has not said `note` on the run's day yet; it is then remembered as
// said.
bool FirstTodayForNode(std::string_view note);

}  // namespace app
