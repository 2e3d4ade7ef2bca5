/*
 * Holds the single run-wide state object and reads two length-prefixed text fields out of the host
 * configuration's raw bytes.
 */
#include "app/run_state.h"

#include <algorithm>

namespace app {

RunState& TheRun() {
  static RunState state;
  return state;
}

void ResetRun() {
  TheRun() = RunState{};
}

std::string HostConfigRecord::BbsName() const {
  // The name's length byte sits at offset 64 and the field ends before 163, so at most 98
  // characters are taken; a length byte of 120 yields 98.
  std::size_t room = kBbsNameEnd - kBbsNameOffset - 1;
  std::size_t length = std::min<std::size_t>(bytes[kBbsNameOffset], room);
  auto first = bytes.begin() + kBbsNameOffset + 1;
  return std::string(first, first + static_cast<std::ptrdiff_t>(length));
}

std::string HostConfigRecord::DatabaseDirectory() const {
  std::size_t length = std::min<std::size_t>(bytes[kDatabaseDirOffset], kDatabaseDirMax);
  auto first = bytes.begin() + kDatabaseDirOffset + 1;
  return std::string(first, first + static_cast<std::ptrdiff_t>(length));
}

}  // namespace app
