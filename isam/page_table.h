#pragma once
// Where each cached index page lives: (file set, index, page number) to the slot of the page
// cache holding it. Open addressing with linear probing in one array sized once for the
// pool (at most one entry per buffer, the array at most half full), so a lookup costs a probe
// or two whatever the pool's size and nothing is allocated while the engine runs. Removal
// shifts the entries after it back, leaving no markers behind.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "isam/huge_pages.h"

namespace isam {

struct FileSetImpl;

class PageTable {
 public:
  // Empties the table and sizes it for up to `entries` entries.
  void Reset(std::size_t entries);
  // The slot holding the page, or -1.
  [[nodiscard]] int Find(const FileSetImpl* owner, std::uint16_t index, std::int32_t page) const;
  // Adds the page, or moves its entry to `slot`.
  void Insert(const FileSetImpl* owner, std::uint16_t index, std::int32_t page, int slot);
  // Removes the page's entry when it names `slot` (a label that was later given to another
  // slot stays with that one).
  void Erase(const FileSetImpl* owner, std::uint16_t index, std::int32_t page, int slot);
  std::size_t Size() const { return size_; }

 private:
  struct Entry {
    const FileSetImpl* owner = nullptr;
    std::int32_t page = 0;
    std::int32_t slot = -1;  // -1: the entry is empty
    std::uint16_t index = 0;
  };
  std::size_t Home(const FileSetImpl* owner, std::uint16_t index, std::int32_t page) const;
  // The position of the page's entry, or of the empty entry where it would go.
  std::size_t Probe(const FileSetImpl* owner, std::uint16_t index, std::int32_t page) const;
  void Grow();

  std::vector<Entry, HugePageAllocator<Entry>> entries_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace isam
