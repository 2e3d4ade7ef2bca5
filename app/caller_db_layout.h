#pragma once
// The shape of the callers database: its record length and its three indexes. The callers
// database layer creates the files with it; kestrel-check compares an existing database with it.
#include <cstdint>

#include "app/caller_rec.h"
#include "isam/isam.h"

namespace app {

inline constexpr std::int32_t kCallerRecordLength = static_cast<std::int32_t>(kCallerRecSize);

// The indexes by key number.
enum CallerKeyNumber : std::uint16_t {
  kCallKey = 1,     // name, date and time: one entry per call
  kCallerKey = 2,   // name and node: one record per caller and node
  kListingKey = 3,  // date and time: the listing order
};
inline constexpr std::uint16_t kCallerKeyCount = kListingKey;

inline constexpr isam::KeyDescs CallerKeyDescs() {
  isam::KeyDescs keys{};
  keys[kCallKey - 1] = {27, 0};
  keys[kCallerKey - 1] = {21, 0};
  keys[kListingKey - 1] = {8, 1};
  return keys;
}

}  // namespace app
