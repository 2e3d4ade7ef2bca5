#pragma once
// Memory for the page cache's large arrays (the buffers, the slots, the page table) on
// transparent huge pages where the system gives them: a pool of many megabytes is then
// reached with few address translations. Blocks below one huge page come from the ordinary
// heap. Only advice: without huge pages everything works the same.
#include <cstddef>
#include <new>

namespace isam {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

constexpr std::size_t RoundToHugePages(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// A block of RoundToHugePages(bytes) bytes starting on a huge page boundary, zero-filled,
// or nullptr when the system refuses. UnmapHuge gives back any whole huge pages of it.
void* MapHuge(std::size_t bytes);
void UnmapHuge(void* at, std::size_t bytes);

// An allocator for std::vector: arrays of a huge page or more from MapHuge.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kHugePageBytes) {
      if (void* at = MapHuge(bytes)) return static_cast<T*>(at);
      throw std::bad_alloc();
    }
    return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kHugePageBytes) {
      UnmapHuge(p, bytes);
    } else {
      ::operator delete(p, std::align_val_t(alignof(T)));
    }
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace isam
