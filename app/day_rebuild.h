#pragma once
// The rebuild of the day (/R): the day's database emptied and every chosen node's activity log
// added to it under one hold of the write lock. Other nodes see the old day or the whole new
// one; a rebuild cut short (a crash, a kill, a failed write) leaves the copy of the old files,
// which the next run that takes the lock puts back. A log that cannot be read is skipped with
// a warning line instead of ending the rebuild.
#include <cstdint>
#include <string_view>

namespace app {

// Nodes 0 to 10, one bit each: /R without a list.
inline constexpr std::uint16_t kAllRebuildNodes = 0x7FF;

// The transcript line that says the database work of /R is done and durable; a display file
// that could not be written afterwards still ends the run with 1.
inline constexpr std::string_view kDayRebuiltText = "Day rebuilt from ";
// Said instead when none of the chosen logs could be read; the run then ends with 1.
inline constexpr std::string_view kNoLogRebuiltText =
    "Not rebuilt: none of the chosen activity logs could be read; the day stays as it was.";

// Reads the node list of "/R1,2,10" (the text after the letter; empty for every node) into a
// mask. False for anything but node numbers 0..10 separated by commas.
bool ParseRebuildNodes(std::string_view text, std::uint16_t& mask);

// The database stage of /R. Under one hold of the write lock: the day's records read, the old
// files copied aside, the database emptied, the records of nodes not chosen put back, each
// chosen log added (a log that cannot be read keeps its node's records instead), and the
// result made durable before the lock is let go. False when none of the chosen logs was read
// (the day is as it was; the run ends with 1).
bool RebuildDay();

}  // namespace app
