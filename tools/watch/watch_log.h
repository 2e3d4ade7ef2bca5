#pragma once
// The watcher's log: one line per event on standard output, each with the local date and
// time in front and flushed at once (a journal or a pipe sees it at once).
#include <ctime>
#include <string>
#include <string_view>

namespace watch {

// "2026-12-12 21:05:09 " for a moment, in local time.
std::string Timestamp(std::time_t when);
// Control characters (a caller's name, a damaged file) would garble a terminal or journal;
// they show as '?'.
std::string Printable(std::string_view text);
void LogLine(std::string_view text);

}  // namespace watch
