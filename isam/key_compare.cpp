#include "isam/key_compare.h"

#include <algorithm>

namespace isam {

int CompareKeys(std::string_view a, std::string_view b, std::int32_t recA, std::int32_t recB,
                bool useRecords) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x > y ? 1 : -1;
  }
  if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
  if (!useRecords) return 0;
  // The sign of recA - recB as a long: compared without the subtraction, which could wrap.
  if (recA == recB) return 0;
  return recA > recB ? 1 : -1;
}

PageSearch SearchPage(const WidePage& page, std::string_view key, std::int32_t record,
                      bool duplicates) {
  int lo = 1;
  int hi = page.Count();
  int mid = 0;
  // An empty page (only a root on its way out) finds nothing: hi stays 0.
  while (hi >= lo) {
    mid = (lo + hi) / 2;
    int c = CompareKeys(key, page.Key(mid), record, page.Record(mid), duplicates);
    if (c <= 0) hi = mid - 1;
    if (c >= 0) lo = mid + 1;
  }
  PageSearch result;
  result.found = lo - hi > 1;
  result.mid = result.found ? mid : 0;
  result.hi = hi;
  return result;
}

}  // namespace isam
