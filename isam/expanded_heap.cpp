/*
 * Manages a heap of 64-byte units inside expanded-memory pages, which are reached through a
 * four-page frame, and maps blocks into that frame on demand. Start takes one table handle of one
 * page and another of three, which together hold the free-extent table, and splits the other pages
 * among the data handles. Allocate and Free show the table in the frame with TableIn, edit the
 * extents, and give the caller's mapping back with TableOut. Map then shows data pages, tracking
 * which page each physical page holds in keys_ and the order of use in order_. SaveContext and
 * RestoreContext nest around callers that change the mapping themselves.
 */
#include "isam/expanded_heap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/ems_driver.h"

namespace isam {
namespace {

// Blocks are counted in these units. A data page holds 256 of them (16 KiB), and an extent's start
// and length are unit numbers within one page.
constexpr int kUnit = 64;
constexpr int kUnitsPerPage = 256;
constexpr std::uint8_t kInitialOrder = 0x1B;  // physical pages 0, 1, 2, 3, least recent first
constexpr std::uint8_t kMinVersion = 0x32;
constexpr int kTablePages = 4;

// Names a mapped data page in keys_: handle 2, page 5 gives 0x0205. A key of 0 means nothing
// known, because data handle indexes start at 1.
constexpr std::uint16_t Key(int handleIndex, int page) {
  return static_cast<std::uint16_t>(handleIndex << 8 | page);
}

// Rounds up: 100 bytes take 2 units. 16385 bytes take 257 units, which Allocate serves as a large
// block with a 1-unit second part.
int Units(std::uint16_t size) {
  return (size + kUnit - 1) / kUnit;
}

}  // namespace

ExpandedHeap::~ExpandedHeap() {
  Release();
}

bool ExpandedHeap::ValidPage(int handleIndex, int page) const {
  // The state for data handle i sits at handles_[i + 1]. A page is valid only below that handle's
  // page count, so an index outside 1..kDataHandles, or a page never allocated, is refused.
  return handleIndex >= 1 && handleIndex <= kDataHandles && page < handles_[handleIndex + 1].pages;
}

std::uint8_t ExpandedHeap::DataHandlePages(int handleIndex) const {
  if (handleIndex < 1 || handleIndex > kDataHandles) return 0;
  return handles_[handleIndex + 1].pages;
}

ExpandedHeap::OutOfMemoryHook ExpandedHeap::SetOutOfMemoryHook(OutOfMemoryHook hook) {
  return std::exchange(outOfMemoryHook_, std::move(hook));
}

ExpandedHeap::ErrorHook ExpandedHeap::SetErrorHook(ErrorHook hook) {
  return std::exchange(errorHook_, std::move(hook));
}

// Records the error, then lets the hook decide. A hook that returns false makes Fail return, and
// the caller carries on with its failure value. With no hook, or with a hook that returns true,
// the code is printed and the process exits.
void ExpandedHeap::Fail(int error) {
  lastError_ = error;
  if (errorHook_) {
    ErrorHook hook = errorHook_;  // the hook may replace itself
    if (!hook(error)) return;
  }
  std::fflush(stdout);
  std::printf("\nEMSHeap: error %d\n", error);
  std::fflush(stdout);
  std::exit(1);
}

// ---- start and end ----

bool ExpandedHeap::AllocateHandle(HandleState& h, std::uint8_t pages) {
  if (platform::EmsAllocatePages(pages, h.handle) != platform::kEmsOk) return false;
  h.allocated = true;
  h.pages = pages;
  h.contextSaved = false;
  return true;
}

// Shows table A's page in physical page 0 and table B's three pages in physical pages 1–3, so the
// whole frame shows the extent table.
bool ExpandedHeap::MapTablePages() {
  return platform::EmsMapPage(TableA().handle, 0, 0) == platform::kEmsOk &&
         platform::EmsMapPage(TableB().handle, 0, 1) == platform::kEmsOk &&
         platform::EmsMapPage(TableB().handle, 1, 2) == platform::kEmsOk &&
         platform::EmsMapPage(TableB().handle, 2, 3) == platform::kEmsOk;
}

bool ExpandedHeap::Start() {
  if (available_) return true;
  if (!platform::EmsDriverPresent()) return false;
  std::uint8_t version = 0;
  if (platform::EmsVersion(version) != platform::kEmsOk || version < kMinVersion) return false;
  if (platform::EmsPageFrame(frame_) != platform::kEmsOk) return false;
  std::uint16_t freePages = 0, totalPages = 0;
  if (platform::EmsFreePages(freePages, totalPages) != platform::kEmsOk) return false;
  // Each data handle must get at least one page besides the four table pages.
  if (freePages < kTablePages + kDataHandles) return false;
  const int usable = std::min(freePages - kTablePages, kMaxUsablePages);

  bool ok = AllocateHandle(TableA(), 1) && AllocateHandle(TableB(), 3);
  // Pages are split evenly and the last r handles take one more. With 8 handles and 21 usable
  // pages, q = 2 and r = 5, so handles 1–3 get 2 pages each and handles 4–8 get 3.
  const int q = usable / kDataHandles, r = usable % kDataHandles;
  for (int i = 1; ok && i <= kDataHandles; ++i) {
    ok = AllocateHandle(Data(i), static_cast<std::uint8_t>(q + (i > kDataHandles - r ? 1 : 0)));
  }
  // The caller's mapping is saved in table A before the frame is touched and is restored at the
  // end. The table's own mapping is saved in table B for later TableIn calls. Start succeeds only
  // if both steps worked.
  if (ok && platform::EmsSaveMap(TableA().handle) == platform::kEmsOk) {
    TableA().contextSaved = true;
    if (MapTablePages()) {
      // Zeroing clears every table entry. Then each data page enters the table as one free extent
      // of 256 units starting at offset 0.
      std::memset(frame_, 0, platform::kEmsFrameSize);
      extentCount_ = 0;
      for (int i = 1; i <= kDataHandles; ++i) {
        for (int page = 0; page < Data(i).pages; ++page) {
          AppendExtent(
              Extent{0, static_cast<std::uint8_t>(page), 255, static_cast<std::uint8_t>(i)});
        }
      }
      if (platform::EmsSaveMap(TableB().handle) == platform::kEmsOk) TableB().contextSaved = true;
    }
    if (platform::EmsRestoreMap(TableA().handle) == platform::kEmsOk) TableA().contextSaved = false;
    ok = TableB().contextSaved && !TableA().contextSaved;
  } else {
    ok = false;
  }
  if (!ok) {
    Release();
    return false;
  }
  keys_.fill(0);
  order_ = kInitialOrder;
  available_ = true;
  return true;
}

void ExpandedHeap::Release() {
  // Walks from the last handle to the first and restores any mapping still saved in a handle
  // before releasing it. Where several are saved, the mapping of the lowest entry is the one left
  // in the frame.
  for (int i = static_cast<int>(handles_.size()) - 1; i >= 0; --i) {
    HandleState& h = handles_[i];
    if (!h.allocated) continue;
    if (h.contextSaved) platform::EmsRestoreMap(h.handle);
    platform::EmsReleasePages(h.handle);
    h = HandleState{};
  }
  available_ = false;
  extentCount_ = 0;
  keys_.fill(0);
  order_ = kInitialOrder;
}

// ---- the extent table ----

// While the table is switched in, the page frame shows A0, B0, B1, B2, and entry i (from 1)
// lies at frame offset 4 × (i − 1).
ExpandedHeap::Extent ExpandedHeap::ReadExtent(int i) const {
  const std::uint8_t* at = frame_ + 4 * (i - 1);
  return Extent{at[0], at[1], at[2], at[3]};
}

void ExpandedHeap::WriteExtent(int i, const Extent& e) {
  std::uint8_t* at = frame_ + 4 * (i - 1);
  at[0] = e.start;
  at[1] = e.page;
  at[2] = e.lengthMinus1;
  at[3] = e.handleIndex;
}

// The last entry moves into the place of the removed one.
void ExpandedHeap::RemoveExtent(int i) {
  // Entries are numbered from 1. An index held across this call may now name the moved entry, and
  // TakeLarge adjusts its second index for this.
  if (i != extentCount_) WriteExtent(i, ReadExtent(extentCount_));
  WriteExtent(extentCount_, Extent{});
  --extentCount_;
}

void ExpandedHeap::AppendExtent(const Extent& e) {
  WriteExtent(++extentCount_, e);
}

bool ExpandedHeap::TableIn() {
  // While the out-of-memory hook runs, Allocate still has the table shown, so nested Allocate or
  // Free calls work on it without switching.
  if (inOutOfMemoryHook_) return true;
  HandleState& a = TableA();
  HandleState& b = TableB();
  if (a.contextSaved) {
    // Left over from a switch back that failed: the frame may not show what the mapping state
    // says, so forget that state.
    if (platform::EmsRestoreMap(a.handle) == platform::kEmsOk) a.contextSaved = false;
    keys_.fill(0);
  }
  // The caller's mapping goes into table A, then the table's saved mapping comes back from table
  // B. keys_ is kept, because TableOut restores the caller's mapping and with it the data pages
  // that keys_ names.
  if (a.contextSaved || platform::EmsSaveMap(a.handle) != platform::kEmsOk) {
    Fail(kEmsHeapTableInSave);
    return false;
  }
  a.contextSaved = true;
  bool shown;
  if (b.contextSaved) {
    shown = platform::EmsRestoreMap(b.handle) == platform::kEmsOk;
    if (shown) b.contextSaved = false;
  } else {
    // An earlier switch back could not save the table mapping: show the table afresh.
    shown = MapTablePages();
  }
  if (!shown) {
    if (platform::EmsRestoreMap(a.handle) == platform::kEmsOk) a.contextSaved = false;
    keys_.fill(0);
    Fail(kEmsHeapTableInRestore);
    return false;
  }
  return true;
}

void ExpandedHeap::TableOut() {
  if (inOutOfMemoryHook_) return;
  HandleState& a = TableA();
  HandleState& b = TableB();
  // Saving first keeps the table's mapping for the next TableIn. If the save fails, TableIn maps
  // the table pages afresh.
  if (platform::EmsSaveMap(b.handle) == platform::kEmsOk) {
    b.contextSaved = true;
  } else {
    Fail(kEmsHeapTableOutSave);
  }
  if (platform::EmsRestoreMap(a.handle) == platform::kEmsOk) {
    a.contextSaved = false;
  } else {
    // The frame may still show the table: no data page may be taken as mapped.
    keys_.fill(0);
    Fail(kEmsHeapTableOutRestore);
  }
}

std::vector<ExpandedHeap::Extent> ExpandedHeap::Extents() {
  std::vector<Extent> result;
  if (!available_ || !TableIn()) return result;
  for (int i = 1; i <= extentCount_; ++i) result.push_back(ReadExtent(i));
  TableOut();
  return result;
}

// ---- allocate and free ----

bool ExpandedHeap::TakeSmall(int units, EmsPointer& block) {
  // First fit in table order. For example, a free extent at 0 of 256 units and a request for 3
  // units give offset 253, and the extent keeps units 0–252 (lengthMinus1 252).
  for (int i = 1; i <= extentCount_; ++i) {
    Extent e = ReadExtent(i);
    const int length = e.lengthMinus1 + 1;
    if (length < units) continue;
    // Cut from the end, so the extent keeps its start.
    block = EmsPointer::Small(e.handleIndex, static_cast<std::uint8_t>(e.start + length - units),
                              e.page);
    if (length == units) {
      RemoveExtent(i);
    } else {
      e.lengthMinus1 = static_cast<std::uint8_t>(e.lengthMinus1 - units);
      WriteExtent(i, e);
    }
    return true;
  }
  return false;
}

// A large block: one whole free page, then a second part at the start of another page; mapped
// into an even/odd pair of physical pages they appear contiguous.
bool ExpandedHeap::TakeLarge(int restUnits, EmsPointer& block) {
  // A whole page is an extent of 256 units, which can only start at unit 0.
  int whole = 0;
  for (int i = 1; i <= extentCount_ && whole == 0; ++i) {
    if (ReadExtent(i).lengthMinus1 + 1 >= kUnitsPerPage) whole = i;
  }
  if (whole == 0) return false;
  int second = 0;
  for (int i = 1; i <= extentCount_ && second == 0; ++i) {
    const Extent e = ReadExtent(i);
    // The second part must start at unit 0 so that, in the odd physical page, it follows the first
    // page directly.
    if (i != whole && e.start == 0 && e.lengthMinus1 + 1 >= restUnits) second = i;
  }
  if (second == 0) return false;
  const Extent first = ReadExtent(whole);
  Extent rest = ReadExtent(second);
  const int last = extentCount_;
  RemoveExtent(whole);
  if (second == last) second = whole;  // it was moved into the removed entry's place
  // The rest is taken from the extent's start, which then moves up: an extent covering 0..99 that
  // gives 10 units leaves 10..99.
  if (rest.lengthMinus1 + 1 == restUnits) {
    RemoveExtent(second);
  } else {
    rest.start = static_cast<std::uint8_t>(rest.start + restUnits);
    rest.lengthMinus1 = static_cast<std::uint8_t>(rest.lengthMinus1 - restUnits);
    WriteExtent(second, rest);
  }
  block = EmsPointer::Large(first.handleIndex, first.page, rest.handleIndex, rest.page);
  return true;
}

EmsPointer ExpandedHeap::Allocate(std::uint16_t size) {
  if (!available_) {
    Fail(kEmsHeapNotAvailable);
    return kEmsNone;
  }
  if (size > kMaxBlock) {
    Fail(kEmsHeapBlockTooLarge);
    return kEmsNone;
  }
  if (size == 0) return kEmsNone;
  const int units = Units(size);
  if (!TableIn()) return kEmsNone;
  EmsPointer block = kEmsNone;
  for (;;) {
    const bool found =
        units <= kUnitsPerPage ? TakeSmall(units, block) : TakeLarge(units - kUnitsPerPage, block);
    // When nothing fits, the hook runs with the table still shown and may free blocks. kOomRetry
    // searches again, kOomFatal fails, and any other answer returns kEmsNone.
    if (found || !outOfMemoryHook_) break;
    OutOfMemoryHook hook = outOfMemoryHook_;
    const bool wasInHook = std::exchange(inOutOfMemoryHook_, true);
    const int answer = hook(size);
    inOutOfMemoryHook_ = wasInHook;
    if (answer == kOomRetry) continue;
    if (answer == kOomFatal) Fail(kEmsHeapOutOfMemory);
    break;
  }
  TableOut();
  return block;
}

void ExpandedHeap::FreeSmall(std::uint8_t handleIndex, std::uint8_t page, int start, int units) {
  int upper = 0, lower = 0;
  for (int i = 1; i <= extentCount_; ++i) {
    const Extent e = ReadExtent(i);
    if (e.handleIndex != handleIndex || e.page != page) continue;
    // upper is the extent that begins just after the freed units, and lower is the one that ends
    // just before them. The bounds checks skip neighbours past either end of the page.
    if (start + units < kUnitsPerPage && e.start == start + units) upper = i;
    if (start > 0 && e.start + e.lengthMinus1 + 1 == start) lower = i;
  }
  if (upper != 0 && lower != 0) {
    Extent low = ReadExtent(lower);
    const Extent high = ReadExtent(upper);
    // Merges into lower. With low at 0 and lengthMinus1 9, freed units 10–14, and high at 15 with
    // lengthMinus1 20, the result is lengthMinus1 35, covering units 0–35. Removing upper may move
    // lower's entry, which is already written, into upper's place.
    low.lengthMinus1 = static_cast<std::uint8_t>(high.start + high.lengthMinus1 - low.start);
    WriteExtent(lower, low);
    RemoveExtent(upper);
  } else if (upper != 0) {
    Extent high = ReadExtent(upper);
    high.start = static_cast<std::uint8_t>(start);
    high.lengthMinus1 = static_cast<std::uint8_t>(high.lengthMinus1 + units);
    WriteExtent(upper, high);
  } else if (lower != 0) {
    Extent low = ReadExtent(lower);
    low.lengthMinus1 = static_cast<std::uint8_t>(low.lengthMinus1 + units);
    WriteExtent(lower, low);
  } else if (extentCount_ < kMaxExtents) {
    AppendExtent(Extent{static_cast<std::uint8_t>(start), page,
                        static_cast<std::uint8_t>(units - 1), handleIndex});
  }
  // With a full table the block is lost to the heap; nothing else is harmed.
}

void ExpandedHeap::Free(EmsPointer block, std::uint16_t size) {
  if (!available_) return Fail(kEmsHeapNotAvailable);
  if (block.IsNone()) return Fail(kEmsHeapFreeNone);
  if (size > kMaxBlock) return Fail(kEmsHeapBlockTooLarge);
  if (size == 0) return;
  const int units = Units(size);
  const bool large = units > kUnitsPerPage;
  std::uint8_t handleIndex, page;
  int start, partUnits;
  if (large) {
    // In a large block, bytes 1 and 2 name the whole first page, and bytes 0 and 3 name the second
    // part, which starts at unit 0.
    if (!ValidPage(block.Byte(1), block.Byte(2))) return Fail(kEmsHeapFreeLargeNoFirstPage);
    handleIndex = block.Byte(0);
    page = block.Byte(3);
    start = 0;
    partUnits = units - kUnitsPerPage;
  } else {
    if (block.IsLarge()) return Fail(kEmsHeapFreeBadHandle);
    handleIndex = block.Byte(0);
    page = block.Byte(3);
    start = block.Byte(2);
    partUnits = units;
  }
  // A pointer that names no block of this heap would corrupt the table.
  if (!ValidPage(handleIndex, page) || start + partUnits > kUnitsPerPage) {
    return Fail(kEmsHeapFreeBadHandle);
  }
  if (!TableIn()) return;
  // The first page goes back as a full extent of its own. With the table full, it is lost to the
  // heap, like any part that finds no place.
  if (large && extentCount_ < kMaxExtents) {
    AppendExtent(Extent{0, block.Byte(2), 255, block.Byte(1)});
  }
  FreeSmall(handleIndex, page, start, partUnits);
  TableOut();
}

// ---- mapping ----

int ExpandedHeap::PhysicalOf(std::uint16_t key) const {
  for (int p = 0; p < 4; ++p) {
    if (keys_[p] == key) return p;
  }
  return -1;
}

// After a failure the page's content is unknown, so its key is cleared and a later Map maps it
// again.
bool ExpandedHeap::MapInto(int physical, std::uint16_t key) {
  const int handleIndex = key >> 8;
  if (platform::EmsMapPage(Data(handleIndex).handle, key & 0xFF, physical) != platform::kEmsOk) {
    keys_[physical] = 0;  // what the page shows now is not known
    return false;
  }
  keys_[physical] = key;
  return true;
}

void ExpandedHeap::Touch(int physical) {
  // order_ packs four 2-bit physical page numbers, least recent in the top bits. Starting from
  // 0x1B (0,1,2,3), Touch(1) gives 0,2,3,1, which is 0x2D.
  std::array<int, 4> sequence{};  // least recently used first
  int n = 0;
  for (int shift = 6; shift >= 0; shift -= 2) {
    const int p = (order_ >> shift) & 3;
    if (p != physical) sequence[n++] = p;
  }
  sequence[3] = physical;
  order_ = static_cast<std::uint8_t>(sequence[0] << 6 | sequence[1] << 4 | sequence[2] << 2 |
                                     sequence[3]);
}

// The even/odd pair whose more recently used page is the older one.
int ExpandedHeap::ChooseFreshPair() const {
  std::array<int, 4> rank{};
  // rank[p] is page p's place in the order, with 0 the least recent. With order 0x2D, pages 0 and
  // 1 rank 0 and 3 and pages 2 and 3 rank 1 and 2, so the pair at 2 is chosen.
  for (int i = 0; i < 4; ++i) rank[(order_ >> (6 - 2 * i)) & 3] = i;
  return std::max(rank[0], rank[1]) < std::max(rank[2], rank[3]) ? 0 : 2;
}

std::uint8_t* ExpandedHeap::Map(EmsPointer block) {
  if (!available_) {
    Fail(kEmsHeapNotAvailable);
    return nullptr;
  }
  if (inOutOfMemoryHook_) {
    // The frame shows the table while the hook runs.
    Fail(kEmsHeapMapInOutOfMemoryHook);
    return nullptr;
  }
  constexpr std::size_t kPage = platform::kEmsPageSize;
  // A returned pointer stays good only until a later Map takes its physical page for another
  // block.
  if (!block.IsLarge()) {
    if (!ValidPage(block.Byte(0), block.Byte(3))) {
      Fail(kEmsHeapMapSmall);
      return nullptr;
    }
    const std::uint16_t key = Key(block.Byte(0), block.Byte(3));
    int p = PhysicalOf(key);
    if (p < 0) {
      // A page that is not shown yet replaces the one that LeastRecentlyUsed names.
      p = LeastRecentlyUsed();
      if (!MapInto(p, key)) {
        Fail(kEmsHeapMapSmall);
        return nullptr;
      }
    }
    Touch(p);
    // For example, unit offset 253 in physical page 2 gives frame_ + 32768 + 16192.
    return frame_ + kPage * p + kUnit * block.Byte(2);
  }

  if (!ValidPage(block.Byte(1), block.Byte(2)) || !ValidPage(block.Byte(0), block.Byte(3))) {
    Fail(kEmsHeapMapLargeFirst);
    return nullptr;
  }
  const std::uint16_t first = Key(block.Byte(1), block.Byte(2));
  const std::uint16_t second = Key(block.Byte(0), block.Byte(3));
  // Reuse a part only where it sits in the right place: the first part in an even physical
  // page, the second in the odd one after it. A part mapped anywhere else is mapped again.
  int even = -1;
  for (int e = 0; e < 4 && even < 0; e += 2) {
    if (keys_[e] == first && keys_[e + 1] == second) even = e;
  }
  for (int e = 0; e < 4 && even < 0; e += 2) {
    if (keys_[e] != first) continue;
    if (!MapInto(e + 1, second)) {
      Fail(kEmsHeapMapBesideFirst);
      return nullptr;
    }
    even = e;
  }
  for (int e = 0; e < 4 && even < 0; e += 2) {
    if (keys_[e + 1] != second) continue;
    if (!MapInto(e, first)) {
      Fail(kEmsHeapMapBesideSecond);
      return nullptr;
    }
    even = e;
  }
  if (even < 0) {
    even = ChooseFreshPair();
    if (!MapInto(even, first)) {
      Fail(kEmsHeapMapLargeFirst);
      return nullptr;
    }
    if (!MapInto(even + 1, second)) {
      Fail(kEmsHeapMapLargeSecond);
      return nullptr;
    }
  }
  // The odd page is touched first and the even page second, so the pair become the two most
  // recent, with the even page last.
  Touch(even + 1);
  Touch(even);
  return frame_ + kPage * even;
}

// ---- caller contexts ----

std::uint8_t ExpandedHeap::SaveContext() {
  if (!available_) {
    Fail(kEmsHeapNotAvailable);
    return kNoSlot;
  }
  // Each save takes the first data handle that holds no saved mapping, so nested saves use
  // successive slots and at most kDataHandles can be outstanding. keys_ and order_ are kept with
  // the save because the caller may remap the frame.
  for (int slot = 1; slot <= kDataHandles; ++slot) {
    HandleState& h = Data(slot);
    if (h.contextSaved) continue;
    if (platform::EmsSaveMap(h.handle) != platform::kEmsOk) {
      Fail(kEmsHeapSaveContext);
      return kNoSlot;
    }
    h.contextSaved = true;
    h.savedKeys = keys_;
    h.savedOrder = order_;
    return static_cast<std::uint8_t>(slot);
  }
  Fail(kEmsHeapNoContextSlot);
  return kNoSlot;
}

void ExpandedHeap::RestoreContext(std::uint8_t slot) {
  if (!available_) return Fail(kEmsHeapNotAvailable);
  // Slot numbers are the ones SaveContext returned. Restoring puts back the hardware mapping
  // together with the page tracking saved with it.
  if (slot < 1 || slot > kDataHandles || !Data(slot).contextSaved) {
    return Fail(kEmsHeapRestoreContext);
  }
  HandleState& h = Data(slot);
  if (platform::EmsRestoreMap(h.handle) != platform::kEmsOk) return Fail(kEmsHeapRestoreContext);
  h.contextSaved = false;
  keys_ = h.savedKeys;
  order_ = h.savedOrder;
}

ExpandedHeap& TheExpandedHeap() {
  // Built on the first call. At exit its destructor runs Release, after the statics built later
  // have been destroyed.
  static ExpandedHeap heap;
  return heap;
}

}  // namespace isam
