#include "isam/expanded_heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ems_driver.h"

namespace {

using isam::EmsPointer;
using isam::ExpandedHeap;
using Extent = ExpandedHeap::Extent;
using platform::EmsFunction;

constexpr std::uint16_t kBuffer = 2436;  // a page buffer of the engine's cache: 39 units

std::uint16_t FreeDriverPages() {
  std::uint16_t freePages = 0, total = 0;
  platform::EmsFreePages(freePages, total);
  return freePages;
}

// A heap over a driver with `pages` free pages; errors are recorded instead of stopping.
class ExpandedHeapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    heap_.Release();
    platform::RemoveEmsDriverForTests();
  }

  void StartWith(std::uint16_t pages) {
    ASSERT_TRUE(platform::InstallEmsDriverForTests(pages, 0x40));
    ASSERT_TRUE(heap_.Start());
    heap_.SetErrorHook([this](int error) {
      errors_.push_back(error);
      return false;
    });
  }

  // Writes `value` over the block's `size` bytes.
  void Fill(EmsPointer block, std::uint16_t size, std::uint8_t value) {
    std::uint8_t* at = heap_.Map(block);
    ASSERT_NE(at, nullptr);
    std::memset(at, value, size);
  }
  bool Holds(EmsPointer block, std::uint16_t size, std::uint8_t value) {
    const std::uint8_t* at = heap_.Map(block);
    if (at == nullptr) return false;
    for (std::size_t i = 0; i < size; ++i) {
      if (at[i] != value) return false;
    }
    return true;
  }

  // All usable pages free again, one whole-page extent each.
  void ExpectAllFree(int usablePages) {
    std::vector<Extent> extents = heap_.Extents();
    ASSERT_EQ(static_cast<int>(extents.size()), usablePages);
    for (const Extent& e : extents) {
      EXPECT_EQ(e.start, 0);
      EXPECT_EQ(e.lengthMinus1, 255);
    }
  }

  ExpandedHeap heap_;
  std::vector<int> errors_;
};

TEST_F(ExpandedHeapTest, UnavailableWithoutAUsableDriver) {
  struct Case {
    const char* what;
    bool install;
    std::uint16_t pages;
    std::uint8_t version;
    bool available;
  };
  const Case cases[] = {
      {"no driver", false, 0, 0, false},
      {"version 3.1", true, 100, 0x31, false},
      {"11 free pages", true, 11, 0x40, false},
      {"12 free pages", true, 12, 0x32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::RemoveEmsDriverForTests();
    if (c.install) {
      ASSERT_TRUE(platform::InstallEmsDriverForTests(c.pages, c.version));
    }
    ExpandedHeap heap;
    heap.SetErrorHook([this](int error) {
      errors_.push_back(error);
      return false;
    });
    EXPECT_EQ(heap.Start(), c.available);
    EXPECT_EQ(heap.Available(), c.available);
    if (c.available) continue;
    if (c.install) {
      EXPECT_EQ(FreeDriverPages(), c.pages);  // nothing kept
    }
    errors_.clear();
    EXPECT_EQ(heap.Allocate(kBuffer), isam::kEmsNone);
    EXPECT_EQ(heap.Map(EmsPointer::Small(1, 0, 0)), nullptr);
    EXPECT_EQ(heap.SaveContext(), ExpandedHeap::kNoSlot);
    EXPECT_EQ(errors_, std::vector<int>({50, 50, 50}));
  }
}

TEST_F(ExpandedHeapTest, DriverRefusingAStartStepLeavesNothingHeld) {
  struct Case {
    EmsFunction function;
    int after;
  };
  const Case cases[] = {
      {EmsFunction::kAllocate, 0},   {EmsFunction::kAllocate, 5}, {EmsFunction::kAllocate, 9},
      {EmsFunction::kSaveMap, 0},    {EmsFunction::kSaveMap, 1},  {EmsFunction::kMap, 2},
      {EmsFunction::kRestoreMap, 0}, {EmsFunction::kVersion, 0},  {EmsFunction::kPageFrame, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.function) * 100 + c.after);
    ASSERT_TRUE(platform::InstallEmsDriverForTests(40));
    platform::EmsInjectFailureForTests(c.function, 1, c.after);
    ExpandedHeap heap;
    EXPECT_FALSE(heap.Start());
    EXPECT_FALSE(heap.Available());
    platform::EmsClearFailuresForTests();
    EXPECT_EQ(FreeDriverPages(), 40);
    // A second start on a driver that now works succeeds.
    EXPECT_TRUE(heap.Start());
  }
}

TEST_F(ExpandedHeapTest, SplitsTheUsablePagesOverEightHandles) {
  struct Case {
    std::uint16_t freePages;
    int small;  // pages of the first handles
    int large;  // pages of the last handles
    int largeHandles;
    std::uint16_t leftInDriver;
  };
  const Case cases[] = {
      {100, 12, 12, 0, 0},       // 96 usable
      {101, 12, 13, 1, 0},       // 97 usable: seven of 12, one of 13
      {12, 1, 1, 0, 0},          // the least that works
      {111, 13, 14, 3, 0},       // 107 usable
      {3000, 255, 255, 0, 956},  // limited to 2040 usable pages
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freePages);
    heap_.Release();
    ASSERT_TRUE(platform::InstallEmsDriverForTests(c.freePages));
    ASSERT_TRUE(heap_.Start());
    int usable = 0;
    for (int i = 1; i <= 8; ++i) {
      EXPECT_EQ(heap_.DataHandlePages(i), i > 8 - c.largeHandles ? c.large : c.small) << i;
      usable += heap_.DataHandlePages(i);
    }
    EXPECT_EQ(FreeDriverPages(), c.leftInDriver);
    // The table starts with one whole free page per usable page, in handle and page order.
    std::vector<Extent> expected;
    for (int i = 1; i <= 8; ++i) {
      for (int page = 0; page < heap_.DataHandlePages(i); ++page) {
        expected.push_back(
            Extent{0, static_cast<std::uint8_t>(page), 255, static_cast<std::uint8_t>(i)});
      }
    }
    EXPECT_EQ(static_cast<int>(expected.size()), usable);
    EXPECT_EQ(heap_.Extents(), expected);
  }
}

TEST_F(ExpandedHeapTest, SmallBlocksAreCutFromTheEndOfTheFirstFittingExtent) {
  StartWith(100);
  // 2436 bytes are 39 units, from the end of page 0 of handle 1.
  EmsPointer first = heap_.Allocate(kBuffer);
  EXPECT_EQ(first, EmsPointer::Small(1, 256 - 39, 0));
  EXPECT_EQ(heap_.Extents().front(), (Extent{0, 0, 256 - 39 - 1, 1}));

  // Six fit in one page (234 units); the seventh comes from the next page.
  std::vector<EmsPointer> blocks{first};
  for (int i = 1; i < 7; ++i) blocks.push_back(heap_.Allocate(kBuffer));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(blocks[i], EmsPointer::Small(1, static_cast<std::uint8_t>(217 - 39 * i), 0)) << i;
  }
  EXPECT_EQ(blocks[6], EmsPointer::Small(1, 217, 1));
  EXPECT_EQ(heap_.Extents().front(), (Extent{0, 0, 21, 1}));  // 22 units left in page 0

  // A block of exactly the rest of an extent uses it up: the last entry takes its place.
  EmsPointer rest = heap_.Allocate(22 * 64);
  EXPECT_EQ(rest, EmsPointer::Small(1, 0, 0));
  std::vector<Extent> extents = heap_.Extents();
  EXPECT_EQ(extents.size(), 95u);
  EXPECT_EQ(extents.front(), (Extent{0, 11, 255, 8}));

  // Sizes round up to whole units; 0 gives nothing and is no error.
  EXPECT_EQ(heap_.Allocate(1), EmsPointer::Small(8, 255, 11));
  EXPECT_EQ(heap_.Allocate(65), EmsPointer::Small(8, 253, 11));
  EXPECT_EQ(heap_.Allocate(0), isam::kEmsNone);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ExpandedHeapTest, FreeingMergesWithFreeNeighbours) {
  StartWith(100);
  EmsPointer a = heap_.Allocate(kBuffer);  // units 217..255
  EmsPointer b = heap_.Allocate(kBuffer);  // 178..216
  EmsPointer c = heap_.Allocate(kBuffer);  // 139..177
  ASSERT_EQ(c, EmsPointer::Small(1, 139, 0));

  heap_.Free(a, kBuffer);  // no free neighbour: a new entry
  std::vector<Extent> extents = heap_.Extents();
  ASSERT_EQ(extents.size(), 97u);
  EXPECT_EQ(extents.back(), (Extent{217, 0, 38, 1}));

  heap_.Free(c, kBuffer);  // joins the free units 0..138 below it
  extents = heap_.Extents();
  ASSERT_EQ(extents.size(), 97u);
  EXPECT_EQ(extents.front(), (Extent{0, 0, 177, 1}));

  heap_.Free(b, kBuffer);  // free on both sides: one extent covers all three
  ExpectAllFree(96);
  EXPECT_EQ(heap_.Extents().front(), (Extent{0, 0, 255, 1}));

  // Freeing next to a free extent above only.
  EmsPointer d = heap_.Allocate(kBuffer);
  EmsPointer e = heap_.Allocate(kBuffer);
  heap_.Free(d, kBuffer);
  heap_.Free(e, kBuffer);
  ExpectAllFree(96);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ExpandedHeapTest, LargeBlockIsAWholePageAndAPartAppearingContiguous) {
  StartWith(100);
  const std::uint16_t size = 20000;  // 313 units: a whole page and 57 units
  EmsPointer big = heap_.Allocate(size);
  EXPECT_EQ(big, EmsPointer::Large(1, 0, 1, 1));
  std::vector<Extent> extents = heap_.Extents();
  ASSERT_EQ(extents.size(), 95u);
  EXPECT_EQ(extents.front(), (Extent{0, 11, 255, 8}));  // the last entry took page 0's place
  EXPECT_EQ(extents[1], (Extent{57, 1, 255 - 57, 1}));

  std::uint8_t* at = heap_.Map(big);
  ASSERT_NE(at, nullptr);
  for (int i = 0; i < size; ++i) at[i] = static_cast<std::uint8_t>(i * 7);
  // Push it out with other pages, then bring it back.
  EmsPointer small = heap_.Allocate(kBuffer);
  Fill(small, kBuffer, 0xEE);
  EmsPointer whole1 = heap_.Allocate(16384);
  EmsPointer whole2 = heap_.Allocate(16384);
  Fill(whole1, 16384, 0x11);
  Fill(whole2, 16384, 0x22);
  at = heap_.Map(big);
  ASSERT_NE(at, nullptr);
  bool same = true;
  for (int i = 0; i < size; ++i) same = same && at[i] == static_cast<std::uint8_t>(i * 7);
  EXPECT_TRUE(same);

  heap_.Free(big, size);
  heap_.Free(small, kBuffer);
  heap_.Free(whole1, 16384);
  heap_.Free(whole2, 16384);
  ExpectAllFree(96);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ExpandedHeapTest, LargeBlockSecondPartMappedAtAnEvenPageIsMappedAgainBesideTheFirst) {
  StartWith(12);  // 8 usable pages, one per handle
  // Handle 8's page holds a small block at its end and is mapped into physical page 0.
  EmsPointer whole = heap_.Allocate(16384);  // handle 1's page; handle 8's entry moves first
  EmsPointer tail = heap_.Allocate(kBuffer);
  ASSERT_EQ(tail, EmsPointer::Small(8, 217, 0));
  Fill(tail, kBuffer, 0x5A);
  heap_.Free(whole, 16384);

  // Its free start becomes the second part of a large block, and so is mapped at an even
  // physical page already; the large block still gets an even/odd pair of its own.
  EmsPointer big = heap_.Allocate(16384 + 64);
  ASSERT_EQ(big, EmsPointer::Large(2, 0, 8, 0));
  std::uint8_t* at = heap_.Map(big);
  ASSERT_NE(at, nullptr);
  std::memset(at, 0x77, 16384 + 64);
  EXPECT_TRUE(Holds(tail, kBuffer, 0x5A));
  at = heap_.Map(big);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at[16384 + 63], 0x77);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ExpandedHeapTest, FifthDistinctPageTakesTheLeastRecentlyUsedPhysicalPage) {
  StartWith(100);
  std::vector<EmsPointer> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(heap_.Allocate(16384));
  std::vector<std::uint8_t*> addresses;
  for (int i = 0; i < 4; ++i) {
    Fill(pages[i], 16384, static_cast<std::uint8_t>(0xA0 + i));
    addresses.push_back(heap_.Map(pages[i]));
  }
  // Four pages, four physical pages: all reachable at their addresses.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(addresses[i][1000], 0xA0 + i);
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(addresses[i], addresses[j]);
  }
  // Using page 0 again makes page 1 the least recently used.
  EXPECT_EQ(heap_.Map(pages[0]), addresses[0]);
  std::uint8_t* fifth = heap_.Map(pages[4]);
  EXPECT_EQ(fifth, addresses[1]);
  std::memset(fifth, 0xA4, 16384);
  // Page 1's old address shows the fifth page now; the others are untouched.
  EXPECT_EQ(addresses[1][1000], 0xA4);
  EXPECT_EQ(addresses[0][1000], 0xA0);
  EXPECT_EQ(addresses[2][1000], 0xA2);
  EXPECT_EQ(addresses[3][1000], 0xA3);
  // Page 1 comes back intact, at the place of the least recently used page (page 2).
  EXPECT_EQ(heap_.Map(pages[1]), addresses[2]);
  EXPECT_TRUE(Holds(pages[1], 16384, 0xA1));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ExpandedHeapTest, RandomBlocksKeepTheirContentsAndAllComeBack) {
  StartWith(60);  // 56 usable pages
  std::mt19937 random(12345);
  struct Block {
    EmsPointer pointer;
    std::uint16_t size;
    std::uint8_t value;
  };
  std::vector<Block> live;
  int nextValue = 1;
  for (int round = 0; round < 2000; ++round) {
    const bool allocate = live.empty() || random() % 3 != 0;
    if (allocate) {
      std::uint16_t size = random() % 5 == 0 ? static_cast<std::uint16_t>(16385 + random() % 16384)
                                             : static_cast<std::uint16_t>(1 + random() % 6000);
      EmsPointer p = heap_.Allocate(size);
      if (p.IsNone()) continue;  // full
      Block b{p, size, static_cast<std::uint8_t>(nextValue++ % 251 + 1)};
      Fill(b.pointer, b.size, b.value);
      live.push_back(b);
    } else {
      const std::size_t i = random() % live.size();
      ASSERT_TRUE(Holds(live[i].pointer, live[i].size, live[i].value)) << round;
      heap_.Free(live[i].pointer, live[i].size);
      live.erase(live.begin() + static_cast<long>(i));
    }
  }
  for (const Block& b : live) ASSERT_TRUE(Holds(b.pointer, b.size, b.value));
  for (const Block& b : live) heap_.Free(b.pointer, b.size);
  ExpectAllFree(56);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ExpandedHeapTest, SavedContextBringsBackTheMappingAndTheState) {
  StartWith(100);
  std::vector<EmsPointer> pages;
  for (int i = 0; i < 5; ++i) {
    pages.push_back(heap_.Allocate(16384));
    Fill(pages[i], 16384, static_cast<std::uint8_t>(0xC0 + i));
  }
  // Pages 1..4 are mapped now, page 4 at physical page 0.
  std::uint8_t* four = heap_.Map(pages[4]);
  const std::uint8_t slot = heap_.SaveContext();
  EXPECT_EQ(slot, 1);
  for (int i = 0; i < 4; ++i) heap_.Map(pages[i]);
  EXPECT_EQ(four[10], 0xC3);  // pushed out
  heap_.RestoreContext(slot);
  EXPECT_EQ(four[10], 0xC4);
  // The heap's own record came back too: page 4 is known to be mapped, and page 1's physical
  // page is again the least recently used.
  EXPECT_EQ(heap_.Map(pages[0]), four + platform::kEmsPageSize);
  EXPECT_EQ(heap_.Map(pages[4]), four);
  EXPECT_EQ(four[10], 0xC4);

  // Eight contexts at most, each in its own slot.
  for (int expected = 1; expected <= 8; ++expected) EXPECT_EQ(heap_.SaveContext(), expected);
  EXPECT_EQ(heap_.SaveContext(), ExpandedHeap::kNoSlot);
  EXPECT_EQ(errors_, std::vector<int>({111}));
  for (int s = 8; s >= 1; --s) heap_.RestoreContext(static_cast<std::uint8_t>(s));
  heap_.RestoreContext(3);  // not saved
  heap_.RestoreContext(9);  // no such slot
  EXPECT_EQ(errors_, std::vector<int>({111, 112, 112}));
}

TEST_F(ExpandedHeapTest, AllocateAndSaveContextLeaveTheCallersMappingAlone) {
  StartWith(100);
  EmsPointer a = heap_.Allocate(kBuffer);
  Fill(a, kBuffer, 0x3C);
  std::uint8_t* at = heap_.Map(a);
  EmsPointer b = heap_.Allocate(kBuffer);  // switches to the table and back
  heap_.Free(b, kBuffer);
  EXPECT_EQ(at[0], 0x3C);
  EXPECT_EQ(heap_.Map(a), at);
}

TEST_F(ExpandedHeapTest, OutOfMemoryHookDecidesWhatHappens) {
  StartWith(12);  // 8 usable pages
  std::vector<EmsPointer> full;
  for (int i = 0; i < 8; ++i) full.push_back(heap_.Allocate(16384));
  ASSERT_FALSE(full.back().IsNone());

  // No hook: none, and no error.
  EXPECT_EQ(heap_.Allocate(64), isam::kEmsNone);
  EXPECT_TRUE(errors_.empty());

  std::vector<std::uint16_t> asked;
  heap_.SetOutOfMemoryHook([&](std::uint16_t size) {
    asked.push_back(size);
    return ExpandedHeap::kOomGiveUp;
  });
  EXPECT_EQ(heap_.Allocate(100), isam::kEmsNone);
  EXPECT_EQ(asked, std::vector<std::uint16_t>({100}));

  // Try again after the hook has made room; the hook may use the heap, but not map.
  heap_.SetOutOfMemoryHook([&](std::uint16_t) {
    EXPECT_EQ(heap_.Map(full[0]), nullptr);
    heap_.Free(full.back(), 16384);
    full.pop_back();
    return ExpandedHeap::kOomRetry;
  });
  EXPECT_EQ(heap_.Allocate(kBuffer), EmsPointer::Small(2, 217, 0));
  EXPECT_EQ(errors_, std::vector<int>({60}));

  heap_.SetOutOfMemoryHook([](std::uint16_t) { return ExpandedHeap::kOomFatal; });
  EXPECT_EQ(heap_.Allocate(16384), isam::kEmsNone);
  EXPECT_EQ(errors_, std::vector<int>({60, 121}));

  // The heap still works after all this.
  heap_.SetOutOfMemoryHook(nullptr);
  Fill(full[0], 16384, 0x42);
  EXPECT_TRUE(Holds(full[0], 16384, 0x42));
}

TEST_F(ExpandedHeapTest, BadCallsGiveTheirErrors) {
  StartWith(100);
  EmsPointer small = heap_.Allocate(kBuffer);
  EmsPointer large = heap_.Allocate(20000);
  const std::vector<Extent> before = heap_.Extents();
  struct Case {
    const char* what;
    EmsPointer block;
    std::uint16_t size;
    int error;  // 0: none
  };
  const Case cases[] = {
      {"free none", isam::kEmsNone, 64, 130},
      {"free too large", small, 40000, 120},
      {"free size 0", small, 0, 0},
      {"large size, small pointer", small, 20000, 131},
      {"small size, large pointer", large, 64, 132},
      {"handle index 9", EmsPointer::Small(9, 0, 0), 64, 132},
      {"page beyond the handle", EmsPointer::Small(1, 0, 12), 64, 132},
      {"block beyond the page end", EmsPointer::Small(1, 250, 0), kBuffer, 132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors_.clear();
    heap_.Free(c.block, c.size);
    EXPECT_EQ(errors_, c.error == 0 ? std::vector<int>{} : std::vector<int>{c.error});
    EXPECT_EQ(heap_.Extents(), before);
  }
  errors_.clear();
  EXPECT_EQ(heap_.Allocate(32769), isam::kEmsNone);
  EXPECT_EQ(heap_.Map(EmsPointer::Small(0, 0, 0)), nullptr);
  EXPECT_EQ(errors_, std::vector<int>({120, 140}));
  EXPECT_FALSE(heap_.Allocate(32768).IsNone());
}

TEST_F(ExpandedHeapTest, DriverFailuresAreReportedAndTheHeapGoesOn) {
  struct Case {
    const char* what;
    EmsFunction function;
    int after;
    int operation;  // 0 allocate, 1 map a block not mapped, 2 save context, 3 restore context
    int error;
  };
  const Case cases[] = {
      {"saving the caller's mapping", EmsFunction::kSaveMap, 0, 0, 100},
      {"showing the table", EmsFunction::kRestoreMap, 0, 0, 101},
      {"saving the table mapping", EmsFunction::kSaveMap, 1, 0, 102},
      {"bringing back the caller's mapping", EmsFunction::kRestoreMap, 1, 0, 103},
      {"mapping a block", EmsFunction::kMap, 0, 1, 140},
      {"saving a context", EmsFunction::kSaveMap, 0, 2, 110},
      {"restoring a context", EmsFunction::kRestoreMap, 0, 3, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    heap_.Release();
    errors_.clear();
    StartWith(100);
    EmsPointer kept = heap_.Allocate(kBuffer);
    Fill(kept, kBuffer, 0x99);
    EmsPointer other = heap_.Allocate(16384);
    const std::uint8_t slot = c.operation == 3 ? heap_.SaveContext() : 0;

    platform::EmsInjectFailureForTests(c.function, 1, c.after);
    switch (c.operation) {
      case 0:
        heap_.Allocate(kBuffer);
        break;
      case 1:
        EXPECT_EQ(heap_.Map(other), nullptr);
        break;
      case 2:
        EXPECT_EQ(heap_.SaveContext(), ExpandedHeap::kNoSlot);
        break;
      case 3:
        heap_.RestoreContext(slot);
        heap_.RestoreContext(slot);  // the context is still there to restore
        break;
    }
    EXPECT_EQ(errors_, std::vector<int>({c.error}));

    // What the heap holds is intact and it goes on working.
    errors_.clear();
    EXPECT_TRUE(Holds(kept, kBuffer, 0x99));
    EmsPointer next = heap_.Allocate(kBuffer);
    ASSERT_FALSE(next.IsNone());
    Fill(next, kBuffer, 0x66);
    EXPECT_TRUE(Holds(kept, kBuffer, 0x99));
    EXPECT_TRUE(errors_.empty());
  }
}

TEST_F(ExpandedHeapTest, ReleaseGivesEveryPageBackEvenWithSavedContexts) {
  StartWith(100);
  heap_.Allocate(kBuffer);
  heap_.SaveContext();
  heap_.SaveContext();
  EXPECT_EQ(FreeDriverPages(), 0);
  heap_.Release();
  EXPECT_FALSE(heap_.Available());
  EXPECT_EQ(FreeDriverPages(), 100);
  {
    ExpandedHeap scoped;
    ASSERT_TRUE(scoped.Start());
    EXPECT_EQ(FreeDriverPages(), 0);
  }
  EXPECT_EQ(FreeDriverPages(), 100);
}

using ExpandedHeapDeathTest = ExpandedHeapTest;

TEST_F(ExpandedHeapDeathTest, ErrorWithoutHookWritesTheMessageAndStops) {
  const std::string path = ::testing::TempDir() + "ems_heap_stdout.txt";
  std::remove(path.c_str());
  ExpandedHeap heap;  // not started: unavailable
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
        heap.Allocate(kBuffer);
        std::_Exit(98);
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "\nEMSHeap: error 50\n");

  // An error hook that answers true stops the program the same way.
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::_Exit(99);
        heap.SetErrorHook([](int) { return true; });
        heap.SaveContext();
        std::_Exit(98);
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream again(path);
  std::stringstream text2;
  text2 << again.rdbuf();
  EXPECT_EQ(text2.str(), "\nEMSHeap: error 50\n");
}

}  // namespace
