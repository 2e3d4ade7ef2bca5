#include "isam/page_table.h"

#include <utility>

namespace isam {

void PageTable::Reset(std::size_t entries) {
  std::size_t capacity = 16;
  while (capacity < 2 * entries) capacity *= 2;
  entries_.assign(capacity, Entry{});
  mask_ = capacity - 1;
  size_ = 0;
}

std::size_t PageTable::Home(const FileSetImpl* owner, std::uint16_t index,
                            std::int32_t page) const {
  std::uint64_t v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(owner));
  v = v * 0x9E3779B97F4A7C15u ^
      (static_cast<std::uint64_t>(index) << 32 | static_cast<std::uint32_t>(page));
  v ^= v >> 31;
  v *= 0xBF58476D1CE4E5B9u;
  v ^= v >> 29;
  return static_cast<std::size_t>(v) & mask_;
}

std::size_t PageTable::Probe(const FileSetImpl* owner, std::uint16_t index,
                             std::int32_t page) const {
  std::size_t i = Home(owner, index, page);
  for (;; i = (i + 1) & mask_) {
    const Entry& e = entries_[i];
    if (e.slot < 0 || (e.page == page && e.owner == owner && e.index == index)) return i;
  }
}

void PageTable::Grow() {
  auto old = std::move(entries_);
  Reset(old.size() < 8 ? 8 : old.size());  // twice as many entries as the table held
  for (const Entry& e : old) {
    if (e.slot >= 0) Insert(e.owner, e.index, e.page, e.slot);
  }
}

int PageTable::Find(const FileSetImpl* owner, std::uint16_t index, std::int32_t page) const {
  if (entries_.empty()) return -1;
  return entries_[Probe(owner, index, page)].slot;
}

void PageTable::Insert(const FileSetImpl* owner, std::uint16_t index, std::int32_t page, int slot) {
  // Kept at most half full, so an empty entry always ends a probe; sized for the pool, it
  // grows only when used beyond it.
  if (2 * (size_ + 1) > entries_.size()) Grow();
  Entry& e = entries_[Probe(owner, index, page)];
  if (e.slot < 0) ++size_;
  e = Entry{owner, page, slot, index};
}

void PageTable::Erase(const FileSetImpl* owner, std::uint16_t index, std::int32_t page, int slot) {
  if (entries_.empty()) return;
  std::size_t hole = Probe(owner, index, page);
  if (entries_[hole].slot < 0 || entries_[hole].slot != slot) return;
  entries_[hole] = Entry{};
  --size_;
  // Entries after the hole that probed past it move back into it, so that every entry stays
  // reachable from its home without crossing an empty one.
  for (std::size_t j = (hole + 1) & mask_; entries_[j].slot >= 0; j = (j + 1) & mask_) {
    const Entry& e = entries_[j];
    const std::size_t home = Home(e.owner, e.index, e.page);
    // The entry may move when its home does not lie in (hole, j], cyclically.
    const bool homeInRange = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeInRange) {
      entries_[hole] = e;
      entries_[j] = Entry{};
      hole = j;
    }
  }
}

}  // namespace isam
