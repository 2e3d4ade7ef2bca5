#pragma once
// What a run says about where a call went, in the transcript lines that kestrel-watch reads:
// recorded in today's database ("Adding ", "Modifying ", " is already in the database."),
// added to a kept day, already in a kept day, or not recorded and why.
#include <string>
#include <string_view>

#include "platform/dates.h"

namespace app {

// A node's clock this many minutes or less ahead of this machine's is within the tolerance:
// a call dated after this machine's day by no more than this waits for its day; the watcher
// reports a node's clock only when it is further off.
inline constexpr int kClockToleranceMinutes = 2;

// "Adding CALLER M to the callers of 12/14/26."
inline constexpr std::string_view kKeptDayAddStart = "Adding ";
inline constexpr std::string_view kKeptDayAddMiddle = " to the callers of ";
// "CALLER M is already in the callers of 12/14/26."
inline constexpr std::string_view kKeptDayAlreadyMiddle = " is already in the callers of ";
// "Not recorded: CALLER M's call of 12/01/26 23:59 ..." and the reason.
inline constexpr std::string_view kNotRecordedStart = "Not recorded: ";
// "Kept the callers of 12/12/26: 15 in K261212.DAT."
inline constexpr std::string_view kDayKeptStart = "Kept the callers of ";

inline std::string KeptDayAddLine(std::string_view name, platform::Date day) {
  return std::string(kKeptDayAddStart) + std::string(name) + std::string(kKeptDayAddMiddle) +
         platform::DateToText("mm/dd/yy", day) + ".";
}

inline std::string KeptDayAlreadyLine(std::string_view name, platform::Date day) {
  return std::string(name) + std::string(kKeptDayAlreadyMiddle) +
         platform::DateToText("mm/dd/yy", day) + ".";
}

}  // namespace app
