#pragma once
// Moving whole 39-byte entries within and between widened pages, as the insertion and the
// deletion rearrange them. Entries count from 1.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "isam/index_format.h"

namespace isam {

using EntryBytes = std::array<std::uint8_t, kWideEntrySize>;

inline EntryBytes GetEntry(WidePage page, int i) {
  EntryBytes e;
  auto src = page.Entry(i);
  std::memcpy(e.data(), src.data(), e.size());
  return e;
}
inline void PutEntry(WidePage page, int i, const EntryBytes& e) {
  std::memcpy(page.Entry(i).data(), e.data(), e.size());
}
inline std::int32_t EntryChild(const EntryBytes& e) {
  return GetLong(e, 4);
}
inline void SetEntryChild(EntryBytes& e, std::int32_t child) {
  PutLong(e, 4, child);
}
inline EntryBytes MakeEntry(std::int32_t record, std::int32_t child, std::string_view key) {
  EntryBytes e{};
  PutLong(e, 0, record);
  PutLong(e, 4, child);
  std::size_t length = std::min<std::size_t>(key.size(), kWideKeyField - 1);
  e[8] = static_cast<std::uint8_t>(length);
  std::memcpy(e.data() + 9, key.data(), length);
  return e;
}
// Copies n entries of src starting at srcFirst to dst starting at dstFirst; the ranges may
// overlap (within one page).
inline void MoveEntries(WidePage dst, int dstFirst, WidePage src, int srcFirst, int n) {
  if (n <= 0) return;
  std::memmove(dst.Entry(dstFirst).data(), src.Entry(srcFirst).data(),
               kWideEntrySize * static_cast<std::size_t>(n));
}

}  // namespace isam
