// Page buffers in expanded memory: when the engine uses them, the pool they make, pages that
// live through eviction and re-fetch, and the caller's mapping kept across engine calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/journal.h"
#include "isam/page_cache.h"
#include "platform/heap_budget.h"
#include "tests/isam/db_fixture.h"
#include "tests/isam/expanded_memory.h"
#include "tests/isam/test_owner.h"

namespace {

using namespace isam;
using isam_test::ExpandedMemory;
using isam_test::FillPage;
using platform_test::TempTree;

constexpr std::size_t kPerBuffer = 2440 + 32;  // ordinary buffer and slot, rounded up to 8
constexpr std::uint16_t kBufferBytes = 2436;

std::int32_t Counts(int expanded, int ordinary) {
  return expanded << 16 | ordinary;
}

TEST(ExpandedBuffers, UnusableExpandedMemoryIsIgnored) {
  struct Case {
    const char* what;
    bool install;
    std::uint16_t freePages;
    std::uint8_t version;
    std::int32_t result;
  };
  const Case cases[] = {
      {"no driver", false, 0, 0, Counts(0, 8)},
      {"version 3.1", true, 60, 0x31, Counts(0, 8)},
      {"11 free pages", true, 11, 0x40, Counts(0, 8)},
      {"12 free pages", true, 12, 0x40, Counts(8, 0)},
      {"version 3.2", true, 12, 0x32, Counts(8, 0)},
  };
  for (const Case& c : cases) {
    platform::RemoveEmsDriverForTests();
    if (c.install) {
      ASSERT_TRUE(platform::InstallEmsDriverForTests(c.freePages, c.version)) << c.what;
    }
    {
      ExpandedHeap heap;
      heap.Start();
      Engine e;
      isam::StateOf(e).expandedHeap = &heap;
      EXPECT_EQ(e.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 8), c.result) << c.what;
      EXPECT_TRUE(e.DbOk()) << c.what;
      EXPECT_EQ(isam::StateOf(e).buffersInExpandedMemory, (c.result >> 16) != 0) << c.what;
      for (int i = 0; i < isam::StateOf(e).cache.SlotCount(); ++i) {
        EXPECT_EQ(isam::StateOf(e).cache.Slot(i).inExpandedMemory, (c.result >> 16) != 0) << c.what;
      }
      e.DbExitEngine();
      EXPECT_TRUE(e.DbOk()) << c.what;
    }
    platform::RemoveEmsDriverForTests();
  }
}

TEST(ExpandedBuffers, TheProgramsEngineFindsNoExpandedMemory) {
  DbInitEngine(kNetKindNone, kBufferSpecMinimum, 8);
  EXPECT_TRUE(DbOk());
  EXPECT_EQ(isam::StateOf(DefaultEngine()).cache.SlotCount(), 8);
  EXPECT_FALSE(isam::StateOf(DefaultEngine()).buffersInExpandedMemory);
  DbExitEngine();
  EXPECT_TRUE(DbOk());
}

class ExpandedPool : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = platform::TheHeap().Limit(); }
  void TearDown() override { platform::TheHeap().SetLimitForTests(saved_); }
  std::size_t saved_ = 0;
};

TEST_F(ExpandedPool, ExpandedBuffersComeFirstAndOrdinaryOnesFillUp) {
  struct Case {
    std::uint16_t emsBuffers;
    bool minimumOnly;  // else BufferSpec 0 with a budget of exactly 10 ordinary buffers
    std::int32_t result;
  };
  // 12 free pages: 8 usable, 6 buffers in each, 48 in all.
  const Case cases[] = {
      {5, true, Counts(5, 3)},    {8, true, Counts(8, 0)},   {30, true, Counts(30, 0)},
      {100, true, Counts(48, 0)}, {3, false, Counts(3, 10)},
  };
  auto& budget = platform::TheHeap();
  for (const Case& c : cases) {
    ExpandedMemory ems(12);
    ASSERT_TRUE(ems.Started());
    int hookCalls = 0;
    ems.Heap().SetOutOfMemoryHook([&hookCalls](std::uint16_t) {
      ++hookCalls;
      return int{ExpandedHeap::kOomFatal};
    });
    const std::size_t inUse = budget.InUse();
    {
      Engine e;
      ems.Attach(e);
      std::int32_t spec = kBufferSpecMinimum;
      if (!c.minimumOnly) {
        // Each expanded buffer's slot takes 32 bytes of the budget too.
        budget.SetLimitForTests(inUse + 10 * kPerBuffer + c.emsBuffers * 32 + 100);
        spec = 0;
      }
      EXPECT_EQ(e.DbInitEngine(kNetKindNone, spec, c.emsBuffers), c.result) << c.emsBuffers;
      budget.SetLimitForTests(saved_);
      EXPECT_EQ(hookCalls, 0) << "a full heap just ends the expanded buffers";
      // Ordinary memory holds the slots of the expanded buffers, not the buffers.
      EXPECT_EQ(budget.InUse() - inUse,
                static_cast<std::size_t>(c.result >> 16) * 32 +
                    static_cast<std::size_t>(c.result & 0xFFFF) * kPerBuffer);
      e.DbExitEngine();
      EXPECT_TRUE(e.DbOk());
      EXPECT_EQ(budget.InUse(), inUse);
      EXPECT_TRUE(ems.AllFree()) << c.emsBuffers;
    }
    // The caller's hook is in place again.
    EXPECT_EQ(ems.Heap().SetOutOfMemoryHook(nullptr)(1), ExpandedHeap::kOomFatal);
  }
}

TEST_F(ExpandedPool, TooFewBuffersGiveEveryBlockBack) {
  ExpandedMemory ems(12);
  auto& budget = platform::TheHeap();
  budget.SetLimitForTests(budget.InUse() + 3 * kPerBuffer + 4 * 32);
  Engine e;
  ems.Attach(e);
  e.DbInitEngine(kNetKindNone, 0, 4);  // 4 expanded and 3 ordinary are not enough
  EXPECT_EQ(e.DbErrorCode(), kDbErrTooFewBuffers);
  EXPECT_EQ(isam::StateOf(e).cache.SlotCount(), 0);
  EXPECT_TRUE(ems.AllFree());
  EXPECT_FALSE(isam::StateOf(e).cache.MappingSaved());
}

// The outcome of a run of cache operations: the index file and the disk traffic.
struct CacheRun {
  std::string indexBytes;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  int mismatches = 0;
};

// A fixed pseudo-random run of new pages, fetches with and without changes, released pages
// and flushes over 2 indexes, checking every fetched page against what was last written to it.
CacheRun RunCacheScript(Engine& e, const std::string& indexPath) {
  CacheRun run;
  PageCache& cache = isam::StateOf(e).cache;
  auto f = isam_test::MakeTestOwner(isam::StateOf(e), indexPath, {8, 21});
  const int keyLength[3] = {0, 8, 21};
  std::mt19937 rng(1234);
  std::map<std::pair<int, std::int32_t>, std::pair<int, std::int32_t>> model;  // count, record
  auto pick = [&](int k) {
    std::vector<std::int32_t> pages;
    for (const auto& [key, value] : model) {
      if (key.first == k) pages.push_back(key.second);
    }
    return pages.empty() ? 0 : pages[rng() % pages.size()];
  };
  const std::uint64_t reads = FsCallCounters().reads, writes = FsCallCounters().writes;
  for (int step = 0; step < 1500; ++step) {
    const int k = 1 + static_cast<int>(rng() % 2);
    const int what = static_cast<int>(rng() % 10);
    const std::int32_t p = pick(k);
    WidePage page;
    if (what < 3 || p == 0) {
      std::int32_t number = 0;
      if (cache.NewPage(*f, number, k, page) != 0) return run;
      const int count = 1 + static_cast<int>(rng() % 30);
      FillPage(page, count, keyLength[k], step);
      EXPECT_TRUE(cache.MarkDirty(page));
      model[{k, number}] = {count, step * 100 + 1};
    } else if (what < 8) {
      if (cache.Fetch(*f, p, k, page) != 0) return run;
      const auto& expected = model[{k, p}];
      if (page.Count() != expected.first || page.Record(1) != expected.second) ++run.mismatches;
      if (rng() % 2 != 0) {
        page.SetRecord(1, step);
        page.SetKey(page.Count(), std::string(static_cast<std::size_t>(keyLength[k]), 'x'));
        EXPECT_TRUE(cache.MarkDirty(page));
        model[{k, p}].second = step;
      }
    } else if (what < 9) {
      if (cache.Fetch(*f, p, k, page) != 0 || cache.ReleasePage(page) != 0) return run;
      model.erase({k, p});
    } else {
      if (cache.FlushFileSet(*f, rng() % 2 != 0) != 0) return run;
    }
  }
  if (cache.FlushFileSetWithHeaders(*f, true) != 0) return run;
  run.reads = FsCallCounters().reads - reads;
  run.writes = FsCallCounters().writes - writes;
  std::ifstream in(indexPath, std::ios::binary);
  run.indexBytes.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

TEST_F(ExpandedPool, ACacheRunGivesTheSameFileAndTrafficAsWithOrdinaryBuffers) {
  TempTree tree;
  CacheRun ordinary, expanded;
  {
    auto& budget = platform::TheHeap();
    budget.SetLimitForTests(budget.InUse() + 30 * kPerBuffer + 100);
    Engine e;
    ASSERT_EQ(e.DbInitEngine(kNetKindNone, 0, 0), Counts(0, 30));
    budget.SetLimitForTests(saved_);
    ordinary = RunCacheScript(e, tree.Path("O.IX"));
  }
  {
    ExpandedMemory ems;
    Engine e;
    ems.Attach(e);
    // 30 buffers in 5 expanded pages: more than the page frame shows at once.
    ASSERT_EQ(e.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 30), Counts(30, 0));
    expanded = RunCacheScript(e, tree.Path("E.IX"));
  }
  EXPECT_EQ(ordinary.mismatches, 0);
  EXPECT_EQ(expanded.mismatches, 0);
  ASSERT_GT(ordinary.indexBytes.size(), 100u * 1000u);  // the run got to its end
  EXPECT_TRUE(ordinary.indexBytes == expanded.indexBytes);
  EXPECT_EQ(ordinary.reads, expanded.reads);
  EXPECT_EQ(ordinary.writes, expanded.writes);
}

// A started engine with 30 expanded buffers and a hand-made owner with pages 1..30 of index 1
// on disk, each with its number as its first record.
class ExpandedCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ems_.Started());
    ems_.Attach(e_);
    ASSERT_EQ(e_.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 30), Counts(30, 0));
    f_ = isam_test::MakeTestOwner(isam::StateOf(e_), tree_.Path("P.IX"), {8});
    for (int p = 1; p <= 30; ++p) {
      std::int32_t number = 0;
      WidePage page;
      ASSERT_EQ(cache().NewPage(*f_, number, 1, page), 0);
      FillPage(page, 2, 8, p);
      page.SetRecord(1, p);
      EXPECT_TRUE(cache().MarkDirty(page));
    }
    ASSERT_EQ(cache().FlushFileSet(*f_, true), 0);
  }
  void TearDown() override { cache().DiscardFileSet(*f_); }

  PageCache& cache() { return isam::StateOf(e_).cache; }
  WidePage Fetch(std::int32_t p) {
    WidePage page;
    EXPECT_EQ(cache().Fetch(*f_, p, 1, page), 0) << p;
    return page;
  }
  // The expanded-memory page (handle index and logical page) of the slot holding page p.
  int ExpandedPageOf(std::int32_t p) {
    for (int i = 0; i < cache().SlotCount(); ++i) {
      const BufferSlot& s = cache().Slot(i);
      if (s.owner == f_.get() && s.page == p) return static_cast<int>(s.emsPointer & 0xFF0000FFu);
    }
    return -1;
  }

  ExpandedMemory ems_;
  TempTree tree_;
  Engine e_;
  std::unique_ptr<FileSetImpl> f_;
};

TEST_F(ExpandedCache, ABufferPushedOutOfTheFrameIsMappedAgainNotReadThroughItsOldAddress) {
  for (int p = 1; p <= 30; ++p) Fetch(p);
  WidePage one = Fetch(1);
  std::uint8_t* oldAddress = one.Bytes().data();
  // Touch four pages in four other expanded pages: page 1's expanded page leaves the frame.
  std::set<int> others;
  for (int p = 2; p <= 30 && others.size() < 4; ++p) {
    int at = ExpandedPageOf(p);
    if (at == ExpandedPageOf(1) || others.count(at) != 0) continue;
    others.insert(at);
    Fetch(p);
  }
  ASSERT_EQ(others.size(), 4u);
  EXPECT_NE(WidePage(PageBytes(oldAddress, kPageBufferSize)).Record(1), 1)
      << "the old address shows another buffer now";
  // The cache maps it again: the page is still cached, unchanged, and can be changed.
  const auto reads = FsCallCounters().reads;
  WidePage again = Fetch(1);
  EXPECT_EQ(FsCallCounters().reads, reads);
  EXPECT_EQ(again.Record(1), 1);
  again.SetRecord(2, 4242);
  EXPECT_TRUE(cache().MarkDirty(again));
  for (int p = 2; p <= 30; ++p) Fetch(p);  // changes every mapping
  ASSERT_EQ(cache().FlushFileSet(*f_, true), 0);
  EXPECT_EQ(Fetch(1).Record(2), 4242);
  for (int p = 2; p <= 30; ++p) EXPECT_EQ(Fetch(p).Record(1), p);
}

TEST_F(ExpandedCache, EveryDirtyPageIsWrittenFromItsOwnBuffer) {
  // Thirty dirty pages in five expanded pages, written by one flush.
  for (int p = 1; p <= 30; ++p) {
    WidePage page = Fetch(p);
    page.SetRecord(2, 1000 + p);
    EXPECT_TRUE(cache().MarkDirty(page));
  }
  ASSERT_EQ(cache().FlushFileSet(*f_, true), 0);
  std::array<std::uint8_t, 6 + 2 * 17> bytes{};
  for (int p = 1; p <= 30; ++p) {
    ASSERT_EQ(FsReadAt(f_->index, f_->PageOffset(1, p), bytes), 0);
    EXPECT_EQ(GetLong(bytes, 6 + 17), 1000 + p) << p;  // entry 2's record
  }
}

// A real file set with expanded buffers, for the mapping kept across public operations.
class ExpandedFileSet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ems_.Started());
    // The caller's own block, mapped before the engine starts: a whole page of its own.
    block_ = ems_.Heap().Allocate(16384);
    ASSERT_FALSE(block_.IsNone());
    callerAddress_ = ems_.Heap().Map(block_);
    ASSERT_NE(callerAddress_, nullptr);
    std::memset(callerAddress_, 0x5A, 16384);
    ems_.Attach(e_);
  }
  void TearDown() override { platform::ClearFileFaultsForTests(); }

  // Whether the caller's mapping still shows its block at the address it had.
  bool CallerMappingShown() const {
    return std::all_of(callerAddress_, callerAddress_ + 16384,
                       [](std::uint8_t b) { return b == 0x5A; });
  }
  std::string Base() const { return tree_.Path("CALLERS"); }
  FileSetImpl& Impl(FileSet fs) { return *isam::StateOf(e_).Find(fs); }
  PageCache& cache() { return isam::StateOf(e_).cache; }

  // The end of an operation that used the cache directly (as key operations do).
  void EndOperation() { isam::StateOf(e_).LeaveOperation(nullptr); }
  // Pages 1..n of index 1, filled and dirty, made by one operation.
  void MakeDirtyPages(FileSetImpl& f, int n) {
    for (int p = 1; p <= n; ++p) {
      std::int32_t number = 0;
      WidePage page;
      ASSERT_EQ(cache().NewPage(f, number, 1, page), 0);
      FillPage(page, 3, 27, p);
      EXPECT_TRUE(cache().MarkDirty(page));
    }
    EndOperation();
  }

  ExpandedMemory ems_;
  EmsPointer block_;
  std::uint8_t* callerAddress_ = nullptr;
  TempTree tree_;
  Engine e_;
};

TEST_F(ExpandedFileSet, TheCallersMappingIsBackAfterEveryEngineCall) {
  ASSERT_EQ(e_.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 30), Counts(30, 0));
  EXPECT_TRUE(CallerMappingShown()) << "after DbInitEngine";
  e_.DbCreateFileSet(Base(), 83, 3, isam_test::CallersKeys());
  FileSet fs;
  e_.DbOpenFileSet(fs, Base(), false, false, false, false);
  ASSERT_TRUE(e_.DbOk());
  MakeDirtyPages(Impl(fs), 30);
  EXPECT_TRUE(CallerMappingShown()) << "after the operation that made the pages";
  EXPECT_FALSE(cache().MappingSaved());
  // Closing writes thirty pages from five expanded pages.
  const auto writes = FsCallCounters().writes;
  e_.DbCloseFileSet(fs);
  ASSERT_TRUE(e_.DbOk());
  EXPECT_GE(FsCallCounters().writes - writes, 30u);
  EXPECT_TRUE(CallerMappingShown()) << "after DbCloseFileSet";
  // The pages reached the disk from their own buffers.
  e_.DbOpenFileSet(fs, Base(), false, false, false, false);
  ASSERT_TRUE(e_.DbOk());
  for (int p = 1; p <= 30; ++p) {
    WidePage page;
    ASSERT_EQ(cache().Fetch(Impl(fs), p, 1, page), 0);
    EXPECT_EQ(page.Count(), 3);
    EXPECT_EQ(page.Record(1), p * 100 + 1);
  }
  EndOperation();
  e_.DbExitEngine();  // closes the file set, then releases the buffers
  ASSERT_TRUE(e_.DbOk());
  EXPECT_TRUE(CallerMappingShown()) << "after DbExitEngine";
  // Only the caller's block is left in the heap.
  ems_.Heap().Free(block_, 16384);
  EXPECT_TRUE(ems_.AllFree());
}

TEST_F(ExpandedFileSet, RollbackKeepsTheMappingForItsReplayOnly) {
  ASSERT_EQ(e_.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 30), Counts(30, 0));
  e_.DbCreateFileSet(Base(), 83, 3, isam_test::CallersKeys());
  for (bool savedBefore : {false, true}) {
    FileSet fs;
    e_.DbOpenFileSet(fs, Base(), false, false, true, false);  // SaveMode
    ASSERT_TRUE(e_.DbOk());
    FileSetImpl& f = Impl(fs);
    if (!savedBefore) {
      MakeDirtyPages(f, 3);
      ASSERT_EQ(cache().FlushFileSetWithHeaders(f, true), 0);
    }
    // Before-images of pages 1..3, then the pages changed on disk.
    for (int p = 1; p <= 3; ++p) {
      WidePage page;
      ASSERT_EQ(cache().Fetch(f, p, 1, page), 0);
      ASSERT_EQ(RecordPage(f, page), 0);
      FillPage(page, 5, 27, 50 + p);
      EXPECT_TRUE(cache().MarkDirty(page));
    }
    ASSERT_EQ(cache().FlushFileSet(f, true), 0);
    EndOperation();  // the operation that changed them has ended
    ASSERT_FALSE(cache().MappingSaved());
    if (savedBefore) cache().SaveMapping();  // a failed operation's own saved mapping

    ASSERT_EQ(Rollback(f), 0);
    EXPECT_EQ(cache().MappingSaved(), savedBefore) << savedBefore;
    EndOperation();
    EXPECT_TRUE(CallerMappingShown()) << savedBefore;
    for (int p = 1; p <= 3; ++p) {
      WidePage page;
      ASSERT_EQ(cache().Fetch(f, p, 1, page), 0);
      EXPECT_EQ(page.Count(), 3) << p;
      EXPECT_EQ(page.Record(1), p * 100 + 1) << p;
    }
    EndOperation();
    e_.DbCloseFileSet(fs);
    ASSERT_TRUE(e_.DbOk());
  }
}

}  // namespace
