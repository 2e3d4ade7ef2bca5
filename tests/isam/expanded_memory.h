#pragma once
// Expanded memory for engine tests: an emulated driver and a heap of the test's own, which an
// engine draws on once attached (before DbInitEngine). Declare it before the engine, so that
// the engine gives its buffers back before the heap and the driver go.
#include <gtest/gtest.h>

#include <cstdint>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/expanded_heap.h"
#include "platform/ems_driver.h"

namespace isam_test {

class ExpandedMemory {
 public:
  // 60 free pages: 56 usable, room for 336 page buffers.
  explicit ExpandedMemory(std::uint16_t freePages = 60, std::uint8_t version = 0x40) {
    started_ = platform::InstallEmsDriverForTests(freePages, version) && heap_.Start();
  }
  ExpandedMemory(const ExpandedMemory&) = delete;
  ExpandedMemory& operator=(const ExpandedMemory&) = delete;
  ~ExpandedMemory() {
    heap_.Release();
    platform::RemoveEmsDriverForTests();
  }

  bool Started() const { return started_; }
  isam::ExpandedHeap& Heap() { return heap_; }
  void Attach(isam::Engine& engine) { isam::StateOf(engine).expandedHeap = &heap_; }

  // Whether every usable page is one whole free extent again.
  bool AllFree() {
    int pages = 0;
    for (int i = 1; i <= isam::ExpandedHeap::kDataHandles; ++i) pages += heap_.DataHandlePages(i);
    auto extents = heap_.Extents();
    if (static_cast<int>(extents.size()) != pages) return false;
    for (const auto& e : extents) {
      if (e.start != 0 || e.lengthMinus1 != 255) return false;
    }
    return true;
  }

 private:
  isam::ExpandedHeap heap_;
  bool started_ = false;
};

}  // namespace isam_test
