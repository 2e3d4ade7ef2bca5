#pragma once
// The heap budget stands for the DOS heap: every allocation the program made from that heap
// asks the budget first, so "take every buffer that memory allows" ends, and tests can make
// each out-of-memory path happen. Memory itself is ordinary allocation.
#include <cstddef>

namespace platform {

class HeapBudget {
 public:
  static constexpr std::size_t kDefaultLimit = 64u << 20;

  // Largest block that could be taken now (the DOS "largest free block").
  std::size_t MaxAvail() const;
  // Total free memory.
  std::size_t MemAvail() const;
  // Takes `bytes` from the budget; false (nothing taken) when they do not fit or a fault was
  // injected.
  bool Take(std::size_t bytes);
  void Give(std::size_t bytes);

  // Tests: set the total, and fail the next `count` Takes after `after` successful ones.
  void SetLimitForTests(std::size_t limit);
  std::size_t Limit() const { return limit_; }
  std::size_t InUse() const { return used_; }
  void InjectFailureForTests(int count = 1, int after = 0);
  void ClearFailuresForTests();

 private:
  std::size_t limit_ = kDefaultLimit;
  std::size_t used_ = 0;
  int failAfter_ = 0;
  int failCount_ = 0;
};

HeapBudget& TheHeap();

}  // namespace platform
