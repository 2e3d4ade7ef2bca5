#include "isam/page_cache.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "isam/error_codes.h"
#include "isam/file_set.h"
#include "isam/isam.h"
#include "isam/journal.h"
#include "isam/parts.h"
#include "platform/heap_budget.h"

namespace isam {

namespace {

// Pools of at least this many ordinary buffers get them in one block.
constexpr std::size_t kBlockFrom = 256;
// Each buffer of a block starts on a cache line.
constexpr std::size_t kBufferStride = (kPageBufferSize + 63) & ~std::size_t{63};

}  // namespace

bool PageCache::BufferBlock::Reserve(std::size_t buffers) {
  Release();
  const std::size_t bytes = RoundToHugePages(buffers * kBufferStride);
  void* at = MapHuge(bytes);
  if (at == nullptr) return false;
  base_ = static_cast<std::uint8_t*>(at);
  bytes_ = bytes;
  capacity_ = buffers;
  taken_ = 0;
  return true;
}

std::uint8_t* PageCache::BufferBlock::Take() {
  if (taken_ == capacity_) return nullptr;
  return base_ + kBufferStride * taken_++;
}

void PageCache::BufferBlock::Trim() {
  if (base_ == nullptr) return;
  const std::size_t used = RoundToHugePages(taken_ * kBufferStride);
  if (used < bytes_) UnmapHuge(base_ + used, bytes_ - used);
  bytes_ = used;
  capacity_ = taken_;
  if (bytes_ == 0) Release();
}

void PageCache::BufferBlock::Release() {
  UnmapHuge(base_, bytes_);
  base_ = nullptr;
  bytes_ = capacity_ = taken_ = 0;
}

int PageCache::Allocate(std::int32_t bufferSpec, std::uint16_t emsBuffers,
                        platform::HeapBudget& heap, ExpandedHeap* expanded, Counts& counts) {
  Release();
  counts = {};
  std::int64_t leaveFree = bufferSpec;
  bool minimumOnly = false;
  if (bufferSpec >= kBufferSpecMinimum) {
    leaveFree -= kBufferSpecMinimum;
    minimumOnly = true;
  }
  const std::size_t bufferBytes = HeapBlock::RoundUp(kPageBufferSize);
  const std::size_t slotBytes = HeapBlock::RoundUp(kSlotBytes);
  slots_.reserve(minimumOnly ? std::max<std::size_t>(kMinimumBuffers, emsBuffers) : 64);

  // Expanded-memory buffers first. Setting them up maps each one, so the caller's mapping is
  // saved for the time being.
  if (emsBuffers > 0 && expanded != nullptr) {
    expanded_ = expanded;
    SaveMapping();
    // Without the out-of-memory hook a failed allocation just returns none.
    auto hook = expanded->SetOutOfMemoryHook(nullptr);
    while (slots_.size() < emsBuffers &&
           static_cast<std::int64_t>(heap.MemAvail()) >
               static_cast<std::int64_t>(slotBytes) + leaveFree &&
           heap.MaxAvail() >= kSlotBytes) {
      EmsPointer block = expanded->Allocate(static_cast<std::uint16_t>(kPageBufferSize));
      if (block.IsNone()) break;
      HeapBlock slotMemory;
      if (!slotMemory.Take(heap, kSlotBytes)) {
        expanded->Free(block, static_cast<std::uint16_t>(kPageBufferSize));
        break;
      }
      BufferSlot s;
      s.emsPointer = block.value;
      s.inExpandedMemory = true;
      s.slotMemory = std::move(slotMemory);
      AddSlot(std::move(s));
    }
    expanded->SetOutOfMemoryHook(std::move(hook));
    counts.expanded = static_cast<int>(slots_.size());
    if (counts.expanded == 0) {
      RestoreMapping();
      expanded_ = nullptr;
    }
  }

  // Ordinary buffers: in minimum-only mode only to fill the pool up to 8.
  const std::size_t limit = minimumOnly ? kMinimumBuffers : SIZE_MAX;
  {
    // As many as the budget could give at most: a large pool's buffers share one block.
    const std::int64_t room = static_cast<std::int64_t>(heap.MemAvail()) - leaveFree;
    const std::size_t most =
        room > 0 ? std::min<std::size_t>(limit - std::min(limit, slots_.size()),
                                         static_cast<std::size_t>(room) / (bufferBytes + slotBytes))
                 : 0;
    if (most >= kBlockFrom) {
      (void)block_.Reserve(most);
      slots_.reserve(slots_.size() + most);
    }
  }
  while (slots_.size() < limit &&
         static_cast<std::int64_t>(heap.MemAvail()) >=
             static_cast<std::int64_t>(bufferBytes + slotBytes) + leaveFree &&
         heap.MaxAvail() >= kPageBufferSize) {
    HeapBlock bufferMemory;
    if (!bufferMemory.Take(heap, kPageBufferSize)) break;
    if (heap.MaxAvail() < kSlotBytes) break;  // no room left for its slot
    HeapBlock slotMemory;
    if (!slotMemory.Take(heap, kSlotBytes)) break;
    BufferSlot s;
    s.address = block_.Take();
    if (s.address == nullptr) {
      s.memory = std::make_unique<std::uint8_t[]>(kPageBufferSize);
      s.address = s.memory.get();
    }
    s.bufferMemory = std::move(bufferMemory);
    s.slotMemory = std::move(slotMemory);
    AddSlot(std::move(s));
  }
  if (slots_.size() < kMinimumBuffers) {
    Release();  // restores the caller's mapping first
    counts = {};
    return kDbErrTooFewBuffers;
  }
  block_.Trim();
  RestoreMapping();
  counts.ordinary = static_cast<int>(slots_.size()) - counts.expanded;
  lastFree_ = slots_[head_].prev;  // every buffer is free
  where_.Reset(slots_.size());
  return 0;
}

void PageCache::AddSlot(BufferSlot slot) {
  slots_.push_back(std::move(slot));
  int i = static_cast<int>(slots_.size()) - 1;
  PageBytes bytes = BufferAddress(slots_.back());
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
  WidePage(bytes).SetSlotLink(static_cast<std::uint32_t>(i));
  // New slots go in just after the head.
  if (head_ < 0) {
    head_ = i;
    slots_[i].next = slots_[i].prev = i;
  } else {
    int after = slots_[head_].next;
    slots_[i].prev = head_;
    slots_[i].next = after;
    slots_[head_].next = i;
    slots_[after].prev = i;
  }
}

void PageCache::Release() {
  RestoreMapping();
  // An expanded heap released before the engine (program end) has taken its blocks back.
  if (expanded_ != nullptr && expanded_->Available() && head_ >= 0) {
    // From the slot after the head forward round the ring, as the pool was built.
    int i = slots_[head_].next;
    for (std::size_t n = 0; n < slots_.size(); ++n, i = slots_[i].next) {
      if (slots_[i].inExpandedMemory) {
        expanded_->Free(EmsPointer{slots_[i].emsPointer},
                        static_cast<std::uint16_t>(kPageBufferSize));
      }
    }
  }
  slots_.clear();  // each slot gives its memory back to the budget
  block_.Release();
  head_ = -1;
  lastFree_ = -1;
  useClock_ = 0;
  where_.Reset(0);
  firstOf_.clear();
  journalPending_.clear();
  dirtyList_.clear();
  expanded_ = nullptr;
  savedMapping_ = ExpandedHeap::kNoSlot;
}

PageBytes PageCache::BufferAddress(BufferSlot& slot) {
  if (!slot.inExpandedMemory) return PageBytes(slot.address, kPageBufferSize);
  // Mapped each time: the page frame shows only four pages, so an address kept from an
  // earlier mapping may show another buffer by now.
  SaveMapping();
  std::uint8_t* at = expanded_->Map(EmsPointer{slot.emsPointer});
  // The engine installs no error hook: a failed mapping has stopped the program with the
  // heap's message. Only a hook that lets the heap go on gets here, with no buffer at all.
  if (at == nullptr) std::abort();
  return PageBytes(at, kPageBufferSize);
}

void PageCache::SaveMapping() {
  if (expanded_ == nullptr || MappingSaved()) return;
  savedMapping_ = expanded_->SaveContext();
}

void PageCache::RestoreMapping() {
  if (!MappingSaved()) return;
  std::uint8_t slot = std::exchange(savedMapping_, ExpandedHeap::kNoSlot);
  if (expanded_ != nullptr && expanded_->Available()) expanded_->RestoreContext(slot);
}

int PageCache::SlotOf(WidePage page) {
  if (!page.Valid()) return -1;
  // The buffer's own back-link names the slot: comparing addresses slot by slot would map
  // other expanded buffers and push out pages the operation holds.
  std::uint32_t link = page.SlotLink();
  if (link >= slots_.size()) return -1;
  if (BufferAddress(slots_[link]).data() != page.Bytes().data()) return -1;
  return static_cast<int>(link);
}

void PageCache::Unlink(int i) {
  BufferSlot& s = slots_[i];
  slots_[s.prev].next = s.next;
  slots_[s.next].prev = s.prev;
  s.next = s.prev = i;
}

void PageCache::LinkBehindHead(int i) {
  int behind = slots_[head_].prev;
  slots_[i].prev = behind;
  slots_[i].next = head_;
  slots_[behind].next = i;
  slots_[head_].prev = i;
}

void PageCache::Touch(int i) {
  slots_[i].used = ++useClock_;
  if (slots_[head_].prev == i) return;  // already the most recently used
  if (i == head_) {
    head_ = slots_[head_].next;
    return;
  }
  Unlink(i);
  LinkBehindHead(i);
}

void PageCache::Regroup(const std::vector<int>& freed) {
  for (int x : freed) {
    if (lastFree_ < 0) {
      // The first free buffer: it becomes the head.
      if (x != head_) {
        Unlink(x);
        LinkBehindHead(x);
        head_ = x;
      }
    } else if (slots_[lastFree_].next != x) {
      Unlink(x);
      int after = slots_[lastFree_].next;
      slots_[x].prev = lastFree_;
      slots_[x].next = after;
      slots_[lastFree_].next = x;
      slots_[after].prev = x;
    }
    lastFree_ = x;
  }
}

void PageCache::Label(int i, FileSetImpl& f, int k, std::int32_t page) {
  BufferSlot& s = slots_[i];
  s.owner = &f;
  s.page = page;
  s.index = static_cast<std::uint16_t>(k);
  where_.Insert(&f, s.index, page, i);
  auto [first, added] = firstOf_.try_emplace(&f, i);
  s.ownerPrev = -1;
  s.ownerNext = added ? -1 : first->second;
  if (!added) {
    slots_[first->second].ownerPrev = i;
    first->second = i;
  }
  if (lastFree_ == i) lastFree_ = -1;  // it was the only free buffer
}

void PageCache::MakeFree(int i) {
  BufferSlot& s = slots_[i];
  if (s.owner != nullptr) {
    where_.Erase(s.owner, s.index, s.page, i);
    if (s.ownerPrev >= 0) {
      slots_[s.ownerPrev].ownerNext = s.ownerNext;
    } else if (s.ownerNext >= 0) {
      firstOf_[s.owner] = s.ownerNext;
    } else {
      firstOf_.erase(s.owner);
    }
    if (s.ownerNext >= 0) slots_[s.ownerNext].ownerPrev = s.ownerPrev;
  }
  s.ownerNext = s.ownerPrev = -1;
  s.owner = nullptr;
  s.page = 0;
  s.index = 0;
  s.dirty = false;
  s.journalPending = false;
}

std::vector<int> PageCache::BuffersOf(const FileSetImpl& f, int k) const {
  std::vector<int> found;
  auto first = firstOf_.find(&f);
  if (first == firstOf_.end()) return found;
  for (int i = first->second; i >= 0; i = slots_[i].ownerNext) {
    if (k == 0 || slots_[i].index == k) found.push_back(i);
  }
  std::sort(found.begin(), found.end(),
            [this](int a, int b) { return slots_[a].used < slots_[b].used; });
  return found;
}

bool PageCache::PageIsSound(PageBytes bytes, int keyLength) {
  int count = GetWord(bytes, 0);
  if (count > kMaxEntries) return false;
  std::size_t entry = EntrySizeFor(keyLength);
  for (int i = 1; i <= count; ++i) {
    if (bytes[kPageHeaderSize + entry * (i - 1) + 8] > keyLength) return false;
  }
  return true;
}

int PageCache::WritePage(int slot, bool reuse) {
  BufferSlot& s = slots_[slot];
  FileSetImpl& f = *s.owner;
  // W1, S2: no page reaches the index file before its before-image is on disk.
  if (f.saveMode && !f.SharedMultiUser() && s.journalPending) {
    if (int err = FlushJournal(f)) return err;
    ClearJournalMarks();
  }
  PageBytes bytes = BufferAddress(s);
  int keyLength = f.parts[s.index].keyLength;
  int count = WidePage(bytes).Count();
  if (count > kMaxEntries) return kDbErrPageDamaged;
  PackPage(bytes, keyLength);
  int err = FsWriteAt(f.index, f.PageOffset(s.index, s.page),
                      bytes.first(UsedPageSize(count, keyLength)));
  if (err != 0) {
    ExpandPage(bytes, keyLength);  // stays dirty and widened: a later flush tries again
    return err;
  }
  s.dirty = false;
  if (!reuse) ExpandPage(bytes, keyLength);
  return 0;
}

void PageCache::Pin(int slot) {
  assert(pinned_ < kMaxPinned && "an index operation holds at most kMaxPinned pages");
  ++slots_[static_cast<std::size_t>(slot)].pins;
  ++pinned_;
}

void PageCache::Unpin(int slot) {
  BufferSlot& s = slots_[static_cast<std::size_t>(slot)];
  assert(s.pins > 0 && pinned_ > 0);
  --s.pins;
  --pinned_;
}

int PageCache::TakeVictim(int& slot) {
  if (head_ < 0) return kDbErrTooFewBuffers;
  slot = head_;
  BufferSlot& s = slots_[slot];
  // A pinned buffer at the head means its holder went on to use so many other pages that
  // the pool would reuse the buffer under it.
  assert(s.pins == 0 && "a pinned page chosen for eviction");
  if (s.owner != nullptr && s.dirty) {
    if (int err = WritePage(slot, true)) return err;
  }
  MakeFree(slot);
  if (lastFree_ < 0) lastFree_ = slot;  // the head is the one free buffer now
  return 0;
}

int PageCache::Fetch(FileSetImpl& f, std::int32_t page, int k, WidePage& out) {
  out = WidePage();
  if (page < 1) return kDbErrPageDamaged;  // a page number below 1 names no page
  if (head_ < 0) return kDbErrTooFewBuffers;
  if (int found = where_.Find(&f, static_cast<std::uint16_t>(k), page); found >= 0) {
    // The page's count and the middle entry, where a key search starts, are on their way
    // while the ring is relinked.
    if (const BufferSlot& s = slots_[found]; !s.inExpandedMemory) {
      __builtin_prefetch(s.address);
      __builtin_prefetch(s.address + kPageHeaderSize + kWideEntrySize * (kMaxEntries / 2));
    }
    Touch(found);
    out = WidePage(BufferAddress(slots_[found]));
    return 0;
  }
  int victim = 0;
  if (int err = TakeVictim(victim)) return err;
  BufferSlot& s = slots_[victim];
  PageBytes bytes = BufferAddress(s);
  const PartDescriptor& part = f.parts[k];
  auto pageSize = static_cast<std::size_t>(part.unitSize);
  if (int err = FsReadAt(f.index, f.PageOffset(k, page), bytes.first(pageSize))) return err;
  if (!PageIsSound(bytes, part.keyLength)) return kDbErrPageDamaged;
  ExpandPage(bytes, part.keyLength);
  Label(victim, f, k, page);
  Touch(victim);
  out = WidePage(bytes);
  return 0;
}

int PageCache::NewPage(FileSetImpl& f, std::int32_t& page, int k, WidePage& out) {
  out = WidePage();
  int victim = 0;
  if (int err = TakeVictim(victim)) return err;
  if (int err = AllocateUnit(f, k, page)) return err;
  BufferSlot& s = slots_[victim];
  PageBytes bytes = BufferAddress(s);
  std::fill(bytes.begin(), bytes.begin() + kWidePageSize, std::uint8_t{0});
  Label(victim, f, k, page);
  Touch(victim);
  out = WidePage(bytes);
  return 0;
}

bool PageCache::MarkDirty(WidePage page) {
  int i = SlotOf(page);
  if (i < 0 || slots_[i].owner == nullptr) return false;
  BufferSlot& s = slots_[i];
  s.dirty = true;
  if (!s.listedDirty) {
    s.listedDirty = true;
    dirtyList_.push_back(i);
  }
  return true;
}

int PageCache::ReleasePage(WidePage page) {
  int i = SlotOf(page);
  if (i < 0 || slots_[i].owner == nullptr) return kDbErrPageDamaged;
  BufferSlot& s = slots_[i];
  FileSetImpl& f = *s.owner;
  // Putting the page on the chain overwrites its first bytes on disk: its before-image must
  // be on disk first, as for any other write of the page (W1).
  if (f.saveMode && !f.SharedMultiUser() && s.journalPending) {
    if (int err = FlushJournal(f)) return err;
    ClearJournalMarks();
  }
  if (int err = ReleaseUnit(f, s.index, s.page)) return err;
  MakeFree(i);
  Regroup({i});
  return 0;
}

int PageCache::FlushFileSet(FileSetImpl& f, bool release) {
  if (!release) return FlushDirtyOf(f);
  std::vector<int> freed;
  int result = 0;
  for (int i : BuffersOf(f)) {
    BufferSlot& slot = slots_[i];
    if (slot.dirty) {
      result = WritePage(i, release);
      if (result != 0) break;
    }
    if (release) {
      MakeFree(i);
      freed.push_back(i);
    }
  }
  Regroup(freed);
  return result;
}

int PageCache::FlushDirtyOf(FileSetImpl& f) {
  std::vector<int> mine;
  std::vector<int> others;
  for (int i : dirtyList_) {
    BufferSlot& s = slots_[static_cast<std::size_t>(i)];
    if (s.owner == &f && s.dirty) {
      mine.push_back(i);
    } else if (s.owner != nullptr && s.dirty) {
      others.push_back(i);
    } else {
      s.listedDirty = false;
    }
  }
  // The order of a walk of all of f's buffers: least recently used first.
  std::sort(mine.begin(), mine.end(),
            [this](int a, int b) { return slots_[a].used < slots_[b].used; });
  int result = 0;
  for (int i : mine) {
    if (result == 0) result = WritePage(i, false);
    if (slots_[static_cast<std::size_t>(i)].dirty) {
      others.push_back(i);  // not written: a later flush tries again
    } else {
      slots_[static_cast<std::size_t>(i)].listedDirty = false;
    }
  }
  dirtyList_ = std::move(others);
  return result;
}

int PageCache::FlushFileSetWithHeaders(FileSetImpl& f, bool release) {
  if (int err = FlushFileSet(f, release)) return err;
  for (int k = 1; k <= f.keyCount; ++k) {
    PartDescriptor& p = f.parts[k];
    if (!p.headerDirty) continue;
    if (int err = WriteIndexHeader(f, k)) return err;
    p.headerDirty = false;
    p.writtenWhileLocked = true;
  }
  return 0;
}

void PageCache::DiscardFileSet(FileSetImpl& f) {
  std::vector<int> freed = BuffersOf(f);
  for (int i : freed) MakeFree(i);
  Regroup(freed);
}

void PageCache::DiscardIndex(FileSetImpl& f, int k) {
  if (k < 1) return;
  std::vector<int> freed = BuffersOf(f, k);
  for (int i : freed) MakeFree(i);
  Regroup(freed);
}

void PageCache::MarkJournalPending(int slot) {
  BufferSlot& s = slots_[static_cast<std::size_t>(slot)];
  if (s.journalPending) return;
  s.journalPending = true;
  journalPending_.push_back(slot);
}

void PageCache::ClearJournalMarks() {
  for (int i : journalPending_) slots_[static_cast<std::size_t>(i)].journalPending = false;
  journalPending_.clear();
}

}  // namespace isam
