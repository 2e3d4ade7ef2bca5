/*
 * Maps anonymous memory on a huge page boundary by mapping one extra huge page and unmapping the
 * unaligned head and tail, then only advises huge pages, ignoring the result.
 */
#include "isam/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace isam {

void* MapHuge(std::size_t bytes) {
  const std::size_t size = RoundToHugePages(bytes);
  // One huge page more than needed, so that the block can start on a huge page boundary.
  void* at = mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  auto* raw = static_cast<std::uint8_t*>(at);
  auto* aligned =
      reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw) + kHugePageBytes - 1) &
                                      ~(std::uintptr_t{kHugePageBytes} - 1));
  if (aligned > raw) munmap(raw, static_cast<std::size_t>(aligned - raw));
  // The head and tail together are the extra huge page: with raw 0.5 MiB past a boundary, 1.5 MiB
  // goes before and 0.5 MiB after.
  const std::size_t after =
      static_cast<std::size_t>(raw + size + kHugePageBytes - (aligned + size));
  if (after > 0) munmap(aligned + size, after);
  (void)madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

void UnmapHuge(void* at, std::size_t bytes) {
  if (at != nullptr && bytes > 0) munmap(at, RoundToHugePages(bytes));
}

}  // namespace isam
