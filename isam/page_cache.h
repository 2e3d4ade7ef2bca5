#pragma once
// The pool of page buffers that every index page of every open file set passes through: a
// ring of BufferSlots in least-recently-used order. The head is the least recently used slot
// (the next victim); the slot just behind it is the most recently used.
//
// Finding a cached page costs the same whatever the pool's size: a hash table beside the ring
// names the slot of each labelled buffer, and each file set's buffers are chained so that a
// flush or discard visits only its own. Free buffers always lie together from the head on
// (every step that frees a buffer puts it there), and the labelled ones follow in the order
// they were last used; each buffer's use stamp records that order, so a step that frees
// some buffers moves just those.
//
// Key operations use Fetch, NewPage, MarkDirty and ReleasePage; the page they get is a
// WidePage (widened form, 39-byte entries) valid until the next cache call that may evict
// (at least 8 buffers; an index operation holds up to 4 pages at once). Each call returns 0
// or an engine error code. A page kept across another cache call is held by a PagePin:
// debug and sanitizer builds stop when a pinned buffer is chosen for eviction or more than
// kMaxPinned are pinned at once.
//
// Buffers live in ordinary memory or in the expanded heap. An expanded buffer has no fixed
// address: BufferAddress maps it into the page frame each time, and the address stays valid
// only until four other distinct expanded-memory pages have been mapped. The first mapping in
// an engine operation saves the caller's mapping first; RestoreMapping (LeaveOperation) puts
// it back, so the engine's use of the page frame is not seen outside an engine call.
//
// Failure rules: a buffer whose read failed (or whose page proved damaged) is dropped (no
// owner) and never served under that label; a buffer whose write failed stays dirty and
// widened under its label, so a later flush tries again.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "isam/expanded_heap.h"
#include "isam/heap_block.h"
#include "isam/huge_pages.h"
#include "isam/index_format.h"
#include "isam/page_table.h"

namespace platform {
class HeapBudget;
}

namespace isam {

struct FileSetImpl;

// The fields a page lookup touches come first, so that they share one cache line.
struct alignas(64) BufferSlot {
  int next = -1;  // ring links, as slot numbers
  int prev = -1;
  // Rises each time the buffer becomes the most recently used: labelled buffers lie in the
  // ring in the order of their stamps.
  std::uint64_t used = 0;
  // An ordinary buffer's bytes (in `memory` or in the pool's block of buffers); for an
  // expanded buffer, none. Only PageCache::BufferAddress turns a slot into an address.
  std::uint8_t* address = nullptr;
  FileSetImpl* owner = nullptr;  // none: the buffer is free
  std::int32_t page = 0;
  std::uint16_t index = 0;
  bool inExpandedMemory = false;
  bool dirty = false;
  bool listedDirty = false;     // named in the cache's list of dirty slots
  bool journalPending = false;  // its before-image is in the journal, not yet flushed
  int pins = 0;                 // PagePins holding the page (never evicted while above 0)
  // The chain of the owner's buffers, as slot numbers (-1 ends it).
  int ownerNext = -1;
  int ownerPrev = -1;
  // An expanded buffer's block of the expanded heap.
  std::uint32_t emsPointer = 0;
  // A buffer allocated on its own (small pools); large pools' buffers lie in one block.
  std::unique_ptr<std::uint8_t[]> memory;
  HeapBlock bufferMemory;
  HeapBlock slotMemory;
};

class PageCache {
 public:
  static constexpr int kMinimumBuffers = 8;
  static constexpr std::size_t kSlotBytes = 25;
  // The most pages an index operation holds at once; well below kMinimumBuffers, so an
  // eviction always finds an unpinned buffer.
  static constexpr int kMaxPinned = 4;

  struct Counts {
    int ordinary = 0;
    int expanded = 0;
  };

  // Sets up the pool from DbInitEngine's BufferSpec and EmsBuffers: up to EmsBuffers buffers
  // in `expanded` (which must be available when EmsBuffers > 0), then ordinary ones. The
  // caller's expanded-memory mapping is saved and restored around it. Fewer than 8 buffers
  // releases them all and gives 10000.
  [[nodiscard]] int Allocate(std::int32_t bufferSpec, std::uint16_t emsBuffers,
                             platform::HeapBudget& heap, ExpandedHeap* expanded, Counts& counts);
  // Restores a saved mapping, then frees every buffer (in the expanded heap or in ordinary
  // memory) and every slot.
  void Release();
  [[nodiscard]] int SlotCount() const { return static_cast<int>(slots_.size()); }

  // The page p of index k of f, widened; the slot becomes the most recently used.
  [[nodiscard]] int Fetch(FileSetImpl& f, std::int32_t page, int k, WidePage& out);
  // A buffer for a page newly taken from index k's free chain or appended; the buffer's page
  // bytes are cleared and the caller fills them and marks the page dirty.
  [[nodiscard]] int NewPage(FileSetImpl& f, std::int32_t& page, int k, WidePage& out);
  // False when the page is not a buffer of this pool.
  [[nodiscard]] bool MarkDirty(WidePage page);
  // Gives the page back to its index's free chain and frees its buffer.
  [[nodiscard]] int ReleasePage(WidePage page);
  // Writes one slot's page to the index file; with reuse the buffer is left packed.
  [[nodiscard]] int WritePage(int slot, bool reuse);
  // Writes every dirty page of f (least recently used first); with release its buffers
  // become free. Without release it visits only the slots made dirty since the last flush.
  [[nodiscard]] int FlushFileSet(FileSetImpl& f, bool release);
  // As FlushFileSet, then writes every index header of f whose header-dirty flag is set
  // (clearing it and setting the part's written-while-locked flag).
  [[nodiscard]] int FlushFileSetWithHeaders(FileSetImpl& f, bool release);
  // Frees every buffer of f (or of its index k) without writing anything.
  void DiscardFileSet(FileSetImpl& f);
  void DiscardIndex(FileSetImpl& f, int k);
  // A slot whose before-image is in the journal, not yet flushed (W1): writing it back or
  // giving it to the free chain flushes the journal first. ClearJournalMarks (after a flush)
  // visits only the slots marked since the last one.
  void MarkJournalPending(int slot);
  void ClearJournalMarks();

  // The one place a slot's buffer address is made: an expanded buffer is mapped now (after
  // saving the caller's mapping, the first time in an operation).
  PageBytes BufferAddress(BufferSlot& slot);

  // The caller's expanded-memory mapping: SaveMapping saves it unless it is saved already
  // (nothing without expanded buffers); RestoreMapping puts a saved one back and forgets it.
  void SaveMapping();
  void RestoreMapping();
  bool MappingSaved() const { return savedMapping_ != ExpandedHeap::kNoSlot; }
  bool BuffersInExpandedMemory() const { return expanded_ != nullptr; }
  // The slot holding `page`, or -1 when the page is not a buffer of this pool.
  [[nodiscard]] int SlotOf(WidePage page);
  BufferSlot& Slot(int i) { return slots_[static_cast<std::size_t>(i)]; }
  [[nodiscard]] int Head() const { return head_; }

  // Used by PagePin: a pinned buffer is not evicted while the pin lasts.
  void Pin(int slot);
  void Unpin(int slot);
  [[nodiscard]] int PinnedCount() const { return pinned_; }

  // The least recently used slot made ready for other use: its page written when dirty,
  // its label dropped. Used by journal replay.
  [[nodiscard]] int TakeVictim(int& slot);

 private:
  void Touch(int i);
  void Unlink(int i);
  void LinkBehindHead(int i);
  // Gives a free slot (the head, just taken as victim) its label.
  void Label(int i, FileSetImpl& f, int k, std::int32_t page);
  void MakeFree(int i);
  // The buffers of f (of its index k only, with k > 0) from least to most recently used.
  std::vector<int> BuffersOf(const FileSetImpl& f, int k = 0) const;
  // Moves buffers just made free (given from least to most recently used) to the end of the
  // free ones, keeping their order: the ring again holds the free buffers from the head on.
  void Regroup(const std::vector<int>& freed);
  // FlushFileSet without release: the listed dirty slots of f.
  [[nodiscard]] int FlushDirtyOf(FileSetImpl& f);
  // Links a new slot in just after the head, clears its buffer and sets its back-link.
  void AddSlot(BufferSlot slot);
  // Checks a page as read from disk (packed): count and key length bytes.
  static bool PageIsSound(PageBytes bytes, int keyLength);

  // Memory for the ordinary buffers of a large pool, all in one block (released with the
  // pool): huge pages where the system gives them, so that touching a buffer rarely misses
  // the address translation cache, and each buffer on a cache line boundary.
  class BufferBlock {
   public:
    BufferBlock() = default;
    ~BufferBlock() { Release(); }
    BufferBlock(const BufferBlock&) = delete;
    BufferBlock& operator=(const BufferBlock&) = delete;
    // Reserves room for up to `buffers` buffers; false when the system refuses.
    bool Reserve(std::size_t buffers);
    // The next buffer of the block, or nullptr when it is full.
    std::uint8_t* Take();
    // Gives the room no buffer took back to the system.
    void Trim();
    void Release();

   private:
    std::uint8_t* base_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t capacity_ = 0;
    std::size_t taken_ = 0;
  };

  std::vector<BufferSlot, HugePageAllocator<BufferSlot>> slots_;
  BufferBlock block_;
  int head_ = -1;
  // The last of the free buffers that lie from the head on (-1: none is free).
  int lastFree_ = -1;
  std::uint64_t useClock_ = 0;
  int pinned_ = 0;                   // pins held across all buffers
  std::vector<int> journalPending_;  // slots marked since the last ClearJournalMarks
  // Slots made dirty since they were last listed (each once; some may be clean or free by
  // now): a flush that keeps the buffers visits these, not every buffer of the file set.
  std::vector<int> dirtyList_;
  PageTable where_;
  // The first buffer of each owner's chain.
  std::unordered_map<const FileSetImpl*, int> firstOf_;
  // The heap holding the expanded buffers (none: every buffer is ordinary), and the context
  // slot of the caller's mapping saved in this operation.
  ExpandedHeap* expanded_ = nullptr;
  std::uint8_t savedMapping_ = ExpandedHeap::kNoSlot;
};

// Holds a page in the pool for its lifetime: the page stays valid across other cache calls.
// A page not in the pool is not pinned (MarkDirty then reports it).
class PagePin {
 public:
  PagePin(PageCache& cache, WidePage page) : cache_(cache), slot_(cache.SlotOf(page)) {
    if (slot_ >= 0) cache_.Pin(slot_);
  }
  ~PagePin() {
    if (slot_ >= 0) cache_.Unpin(slot_);
  }
  PagePin(const PagePin&) = delete;
  PagePin& operator=(const PagePin&) = delete;

 private:
  PageCache& cache_;
  int slot_;
};

}  // namespace isam
