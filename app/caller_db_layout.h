#pragma once
// The shape of the callers database: its record length and its three indexes. The callers
// database layer creates the files with it; kestrel-check compares an existing database with it.
#include <cstdint>

#include "app/caller_rec.h"
#include "isam/isam.h"

namespace app {

inline constexpr std::int32_t kCallerRecordLength = static_cast<std::int32_t>(kCallerRecSize);
inline constexpr std::uint16_t kCallerKeyCount = 3;

inline constexpr isam::KeyDescs CallerKeyDescs() {
  isam::KeyDescs keys{};
  keys[0] = {27, 0};  // name, date and time: one entry per call
  keys[1] = {21, 0};  // name and node: one record per caller and node
  keys[2] = {8, 1};   // date and time: the listing order
  return keys;
}

}  // namespace app
