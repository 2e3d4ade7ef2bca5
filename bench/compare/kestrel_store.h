#pragma once
// The engine as a store of the comparison: one file set of the callers' shape.
#include <cstdint>
#include <memory>
#include <string>

#include "bench/compare/workload.h"

namespace compare {

struct KestrelOptions {
  std::int64_t buffers = 8;  // page buffers in the pool (8: the minimum set)
  bool saveMode = false;
  // Data and index files read through shared mappings (DbSetMappedReads).
  bool mappedReads = false;
};

// Page buffers that hold every index page of n records (pages are at least half full).
std::int64_t BuffersForWholeIndex(std::uint64_t n);
// Heap bytes a pool of that many buffers takes (buffers and their slots).
std::int64_t PoolBytes(std::int64_t buffers);

std::unique_ptr<Store> OpenKestrel(const std::string& base, const KestrelOptions& options);

}  // namespace compare
