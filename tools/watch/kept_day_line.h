#pragma once
// The journal's line for a day a run kept: Kestrel's "Kept the callers of 12/12/26: 15 in
// K261212.DAT." becomes "kept 12/12/26: 15 callers in K261212.DAT". The watcher shows it for
// every run, a refresh whose transcript it keeps to itself included.
#include <optional>
#include <string>
#include <string_view>

namespace watch {

std::optional<std::string> KeptDayJournalLine(std::string_view runLine);

}  // namespace watch
