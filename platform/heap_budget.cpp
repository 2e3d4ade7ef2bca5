/*
 * Counts bytes against a limit without allocating anything. TheHeap returns the single shared
 * budget.
 */
#include "platform/heap_budget.h"

namespace platform {

std::size_t HeapBudget::MaxAvail() const {
  return used_ < limit_ ? limit_ - used_ : 0;
}

std::size_t HeapBudget::MemAvail() const {
  return MaxAvail();
}

bool HeapBudget::Take(std::size_t bytes) {
  // A pending fault first lets failAfter_ Takes through to the size check, then fails failCount_
  // Takes.
  if (failCount_ > 0) {
    if (failAfter_ > 0) {
      --failAfter_;
    } else {
      --failCount_;
      return false;
    }
  }
  if (bytes > MaxAvail()) return false;
  used_ += bytes;
  return true;
}

void HeapBudget::Give(std::size_t bytes) {
  // Clamped: giving back more than is in use sets used_ to 0.
  used_ -= bytes < used_ ? bytes : used_;
}

void HeapBudget::SetLimitForTests(std::size_t limit) {
  limit_ = limit;
}

void HeapBudget::InjectFailureForTests(int count, int after) {
  failCount_ = count;
  failAfter_ = after;
}

void HeapBudget::ClearFailuresForTests() {
  failCount_ = 0;
  failAfter_ = 0;
}

HeapBudget& TheHeap() {
  static HeapBudget heap;
  return heap;
}

}  // namespace platform
