#pragma once
// A share of the heap budget held for as long as the memory it stands for lives: the
// engine asks the budget before every allocation the DOS heap once served, and gives the
// share back when the object goes.
#include <cstddef>
#include <utility>

#include "platform/heap_budget.h"

namespace isam {

class HeapBlock {
 public:
  HeapBlock() = default;
  HeapBlock(HeapBlock&& other) noexcept
      : heap_(std::exchange(other.heap_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  HeapBlock& operator=(HeapBlock&& other) noexcept {
    if (this != &other) {
      Free();
      heap_ = std::exchange(other.heap_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~HeapBlock() { Free(); }

  // Rounds up to 8 bytes as the DOS heap did; false when the budget refuses.
  bool Take(platform::HeapBudget& heap, std::size_t bytes) {
    Free();
    std::size_t rounded = RoundUp(bytes);
    if (!heap.Take(rounded)) return false;
    heap_ = &heap;
    bytes_ = rounded;
    return true;
  }
  void Free() {
    if (heap_ != nullptr) heap_->Give(bytes_);
    heap_ = nullptr;
    bytes_ = 0;
  }
  bool Held() const { return heap_ != nullptr; }

  static constexpr std::size_t RoundUp(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

 private:
  platform::HeapBudget* heap_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace isam
