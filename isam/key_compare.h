#pragma once
// The order of every index: key strings compared as unsigned bytes with the shorter prefix
// first, then (in an index that allows duplicates) record numbers; and the binary search of
// one page that every key operation uses.
#include <cstdint>
#include <string_view>

#include "isam/index_format.h"

namespace isam {

// -1, 0 or +1 as the sought key `a` (with record recA) sorts before, equal to or after the
// stored key `b` (with record recB). Records count only with `useRecords`.
[[nodiscard]] int CompareKeys(std::string_view a, std::string_view b, std::int32_t recA,
                              std::int32_t recB, bool useRecords);

// The outcome of searching one page for (key, record).
struct PageSearch {
  bool found = false;
  int mid = 0;  // the matching entry when found
  // When not found: the number of entries smaller than the sought pair (0..count), so the
  // search goes on in page.ChildBefore(hi). When found: mid - 1.
  int hi = 0;
};

PageSearch SearchPage(const WidePage& page, std::string_view key, std::int32_t record,
                      bool duplicates);

}  // namespace isam
