#pragma once
// The expanded heap: the machine's free expanded memory, taken once at start and carved into
// blocks of whole 64-byte units. Blocks are named by EmsPointers; Map brings a block into the
// page frame and returns an address that stays valid until four other distinct pages have been
// mapped after it. The heap saves and restores its caller's mapping so that its own use of the
// page frame is not seen outside.
//
// Ten driver handles: table handle A (1 page) and B (3 pages) hold the extent table of free
// extents, which fills the page frame when A0, B0, B1, B2 are mapped; 8 data handles of up to
// 255 pages each hold the blocks. A's save area keeps the caller's mapping while the heap works
// on its table, B's keeps the mapping that shows the table, and each data handle's save area
// holds one saved caller context.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "isam/ems_pointer.h"

namespace isam {

// Error numbers of the expanded heap.
enum ExpandedHeapError : int {
  kEmsHeapNotAvailable = 50,
  kEmsHeapMapInOutOfMemoryHook = 60,
  kEmsHeapTableInSave = 100,
  kEmsHeapTableInRestore = 101,
  kEmsHeapTableOutSave = 102,
  kEmsHeapTableOutRestore = 103,
  kEmsHeapSaveContext = 110,
  kEmsHeapNoContextSlot = 111,
  kEmsHeapRestoreContext = 112,
  kEmsHeapBlockTooLarge = 120,
  kEmsHeapOutOfMemory = 121,
  kEmsHeapFreeNone = 130,
  kEmsHeapFreeLargeNoFirstPage = 131,
  kEmsHeapFreeBadHandle = 132,
  kEmsHeapMapSmall = 140,         // the driver refused to map a small block's page
  kEmsHeapMapLargeFirst = 141,    // ... a large block's first part, neither part mapped
  kEmsHeapMapLargeSecond = 142,   // ... its second part, neither part mapped
  kEmsHeapMapBesideFirst = 143,   // ... its second part beside the mapped first part
  kEmsHeapMapBesideSecond = 144,  // ... its first part beside the mapped second part
};

class ExpandedHeap {
 public:
  static constexpr int kDataHandles = 8;
  static constexpr std::uint16_t kMaxBlock = 32768;
  static constexpr int kMaxExtents = 16383;
  static constexpr int kMaxUsablePages = 2040;
  static constexpr std::uint8_t kNoSlot = 0xFF;

  // One free extent within one logical page, as stored in the extent table.
  struct Extent {
    std::uint8_t start = 0;         // in 64-byte units from the page start
    std::uint8_t page = 0;          // logical page within its handle
    std::uint8_t lengthMinus1 = 0;  // length − 1 in 64-byte units
    std::uint8_t handleIndex = 0;   // data handle 1..8
    friend bool operator==(const Extent&, const Extent&) = default;
  };

  // Answers of the out-of-memory hook.
  enum OutOfMemoryAnswer : int { kOomFatal = 0, kOomGiveUp = 1, kOomRetry = 2 };
  // Called with the requested size when no extent fits.
  using OutOfMemoryHook = std::function<int(std::uint16_t size)>;
  // Called with an error number; true stops the program, false goes on with a failure value.
  using ErrorHook = std::function<bool(int error)>;

  ExpandedHeap() = default;
  ~ExpandedHeap();  // the program-end step: releases every handle
  ExpandedHeap(const ExpandedHeap&) = delete;
  ExpandedHeap& operator=(const ExpandedHeap&) = delete;

  // Detects expanded memory and sets the heap up; false (heap unavailable, nothing held)
  // without a driver, with a driver older than 3.2, with fewer than 12 free pages, or when
  // the driver refuses a step.
  bool Start();
  bool Available() const { return available_; }

  // A block of `size` bytes (rounded up to 64), or kEmsNone.
  EmsPointer Allocate(std::uint16_t size);
  void Free(EmsPointer block, std::uint16_t size);
  // The block's address in the page frame, or nullptr after an error.
  std::uint8_t* Map(EmsPointer block);

  // Saves the caller's mapping; the slot (1..8) to restore it from, or kNoSlot.
  std::uint8_t SaveContext();
  void RestoreContext(std::uint8_t slot);

  // Restores every context still saved, releases every handle; the heap is unavailable after.
  void Release();

  // Both return the hook they replace.
  OutOfMemoryHook SetOutOfMemoryHook(OutOfMemoryHook hook);
  ErrorHook SetErrorHook(ErrorHook hook);

  // For diagnostics and tests.
  [[nodiscard]] int LastError() const { return lastError_; }
  std::uint8_t DataHandlePages(int handleIndex) const;
  std::vector<Extent> Extents();

 private:
  struct HandleState {
    bool allocated = false;
    std::uint16_t handle = 0;
    std::uint8_t pages = 0;
    bool contextSaved = false;
    // The heap's mapping state when a caller context was saved under this handle.
    std::array<std::uint16_t, 4> savedKeys{};
    std::uint8_t savedOrder = 0;
  };

  HandleState& TableA() { return handles_[0]; }
  HandleState& TableB() { return handles_[1]; }
  HandleState& Data(int handleIndex) { return handles_[handleIndex + 1]; }
  bool ValidPage(int handleIndex, int page) const;

  bool AllocateHandle(HandleState& h, std::uint8_t pages);
  bool MapTablePages();
  bool TableIn();
  void TableOut();
  void Fail(int error);

  Extent ReadExtent(int i) const;
  void WriteExtent(int i, const Extent& e);
  void RemoveExtent(int i);
  void AppendExtent(const Extent& e);
  bool TakeSmall(int units, EmsPointer& block);
  bool TakeLarge(int restUnits, EmsPointer& block);
  void FreeSmall(std::uint8_t handleIndex, std::uint8_t page, int start, int units);

  [[nodiscard]] int PhysicalOf(std::uint16_t key) const;
  bool MapInto(int physical, std::uint16_t key);
  void Touch(int physical);
  [[nodiscard]] int LeastRecentlyUsed() const { return order_ >> 6; }
  [[nodiscard]] int ChooseFreshPair() const;

  bool available_ = false;
  std::uint8_t* frame_ = nullptr;
  std::array<HandleState, 2 + kDataHandles> handles_{};
  int extentCount_ = 0;
  // Which page each physical page shows (handle index × 256 + logical page, 0 = none), and the
  // physical pages from least (bits 7..6) to most (bits 1..0) recently used.
  std::array<std::uint16_t, 4> keys_{};
  std::uint8_t order_ = 0x1B;
  bool inOutOfMemoryHook_ = false;
  OutOfMemoryHook outOfMemoryHook_;
  ErrorHook errorHook_;
  int lastError_ = 0;
};

// The program's one expanded heap.
ExpandedHeap& TheExpandedHeap();

}  // namespace isam
