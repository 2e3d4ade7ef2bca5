#pragma once
// The hide file: KESTREL.HID beside KESTREL.CFG lists callers no display file shows, beyond
// the one /E level. One entry a line, "level <level>" or "name <caller's name>", letter case
// ignored; blank lines and lines starting with ";" are notes.
#include <string>
#include <string_view>
#include <vector>

#include "app/caller_rec.h"

namespace app {

inline constexpr std::string_view kHideFileName = "KESTREL.HID";
inline constexpr std::size_t kHideFileMaxBytes = 64 * 1024;

struct HideList {
  std::vector<std::string> levels;  // upper case
  std::vector<std::string> names;   // upper case, blanks at the ends taken off
  bool Hides(const CallerRec& rec) const;
};

// Reads the hide file's text. False with "line N: what is wrong" for the first bad line.
bool ParseHideFile(std::string_view text, HideList& list, std::string& problem);

enum class HideRead { kRead, kMissing, kBad };
// Reads the hide file at `name` (a DOS name, read with bounds).
HideRead ReadHideFile(std::string_view name, HideList& list, std::string& problem);

}  // namespace app
