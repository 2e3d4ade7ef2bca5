// The page cache with a hand-made owner, counting reads and writes through the file layer;
// every test runs with ordinary buffers and with buffers in expanded memory.
#include "isam/page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/parts.h"
#include "tests/isam/expanded_memory.h"
#include "tests/isam/test_owner.h"

namespace {

using namespace isam;
using isam_test::FillPage;
using isam_test::MakeTestOwner;
using platform_test::TempTree;

enum class Buffers { kOrdinary, kExpanded };

class PageCacheTest : public ::testing::TestWithParam<Buffers> {
 protected:
  static constexpr int kPages = 10;

  void SetUp() override {
    if (GetParam() == Buffers::kExpanded) {
      ASSERT_TRUE(ems_.Started());
      ems_.Attach(e_);
      ASSERT_EQ(e_.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 8), 8 << 16);
    } else {
      ASSERT_EQ(e_.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0), 8);
    }
    f_ = MakeTestOwner(isam::StateOf(e_), tree_.Path("P.IX"), {8, 21});
    // Pages 1..10 of index 1 on disk, each with its number as its first record.
    for (int p = 1; p <= kPages; ++p) {
      std::int32_t number = 0;
      WidePage page;
      ASSERT_EQ(cache().NewPage(*f_, number, 1, page), 0);
      ASSERT_EQ(number, p);
      FillPage(page, 2, 8, p);
      page.SetRecord(1, p);
      EXPECT_TRUE(cache().MarkDirty(page));
    }
    ASSERT_EQ(cache().FlushFileSet(*f_, true), 0);
  }
  void TearDown() override {
    platform::ClearFileFaultsForTests();
    cache().DiscardFileSet(*f_);
  }

  PageCache& cache() { return isam::StateOf(e_).cache; }
  std::uint64_t Reads() const { return FsCallCounters().reads; }
  std::uint64_t Writes() const { return FsCallCounters().writes; }
  WidePage Fetch(std::int32_t p) {
    WidePage page;
    EXPECT_EQ(cache().Fetch(*f_, p, 1, page), 0) << p;
    return page;
  }
  bool Cached(std::int32_t p, int k = 1) {
    for (int i = 0; i < cache().SlotCount(); ++i) {
      const BufferSlot& s = cache().Slot(i);
      if (s.owner == f_.get() && s.page == p && s.index == k) return true;
    }
    return false;
  }
  // Writes raw packed bytes for page p of index 1.
  void WriteRaw(std::int32_t p, std::span<const std::uint8_t> bytes) {
    ASSERT_EQ(FsWriteAt(f_->index, f_->PageOffset(1, p), bytes), 0);
  }

  isam_test::ExpandedMemory ems_;
  TempTree tree_;
  Engine e_;
  std::unique_ptr<FileSetImpl> f_;
};

INSTANTIATE_TEST_SUITE_P(Buffers, PageCacheTest,
                         ::testing::Values(Buffers::kOrdinary, Buffers::kExpanded),
                         [](const auto& info) {
                           return info.param == Buffers::kExpanded ? "Expanded" : "Ordinary";
                         });

TEST_P(PageCacheTest, NinePagesThroughEightBuffersEvictTheFirst) {
  auto reads = Reads();
  for (int p = 1; p <= 9; ++p) EXPECT_EQ(Fetch(p).Record(1), p);
  EXPECT_EQ(Reads() - reads, 9u);
  EXPECT_FALSE(Cached(1));
  for (int p = 2; p <= 9; ++p) EXPECT_TRUE(Cached(p));
  reads = Reads();
  EXPECT_EQ(Fetch(1).Record(1), 1);
  EXPECT_EQ(Reads() - reads, 1u);
}

TEST_P(PageCacheTest, ACachedFetchCostsNothingAndBecomesMostRecent) {
  for (int p = 1; p <= 8; ++p) Fetch(p);
  auto reads = Reads();
  auto writes = Writes();
  WidePage first = Fetch(1);
  EXPECT_EQ(Reads(), reads);
  EXPECT_EQ(Writes(), writes);
  int mostRecent = cache().Slot(cache().Head()).prev;
  EXPECT_EQ(cache().Slot(mostRecent).page, 1);
  EXPECT_EQ(cache().SlotOf(first), mostRecent);
  // Page 2 is now the least recently used and goes first.
  Fetch(9);
  EXPECT_FALSE(Cached(2));
  EXPECT_TRUE(Cached(1));
}

TEST_P(PageCacheTest, ADirtyVictimIsWrittenFirstAndACleanOneNot) {
  for (int p = 1; p <= 8; ++p) Fetch(p);
  WidePage one = Fetch(1);
  one.SetRecord(2, 4242);
  EXPECT_TRUE(cache().MarkDirty(one));
  for (int p = 2; p <= 8; ++p) Fetch(p);  // page 1 is the victim again
  auto reads = Reads();
  auto writes = Writes();
  Fetch(9);
  EXPECT_EQ(Writes() - writes, 1u);
  EXPECT_EQ(Reads() - reads, 1u);
  writes = Writes();
  Fetch(10);  // victim page 2 is clean
  EXPECT_EQ(Writes(), writes);
  EXPECT_EQ(Fetch(1).Record(2), 4242);
}

TEST_P(PageCacheTest, AReleasedPagesBufferIsReusedFirst) {
  for (int p = 1; p <= 8; ++p) Fetch(p);
  WidePage five = Fetch(5);
  int slot = cache().SlotOf(five);
  for (int p = 6; p <= 8; ++p) Fetch(p);
  ASSERT_EQ(cache().ReleasePage(five), 0);
  EXPECT_EQ(f_->parts[1].firstFree, 5);
  EXPECT_EQ(f_->parts[1].freeCount, 1);
  EXPECT_EQ(cache().Head(), slot);
  WidePage nine = Fetch(9);
  EXPECT_EQ(cache().SlotOf(nine), slot);
  for (int p : {1, 2, 3, 4, 6, 7, 8}) EXPECT_TRUE(Cached(p)) << p;
  // The released page comes back from the chain as the next new page.
  std::int32_t number = 0;
  WidePage page;
  ASSERT_EQ(cache().NewPage(*f_, number, 1, page), 0);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(f_->parts[1].freeCount, 0);
}

TEST_P(PageCacheTest, DamagedPagesFailTheFetchAndLeaveNoBuffer) {
  std::array<std::uint8_t, 6 + 17> bytes{};
  PutWord(bytes, 0, 63);
  WriteRaw(3, bytes);
  WidePage page;
  EXPECT_EQ(cache().Fetch(*f_, 3, 1, page), kDbErrPageDamaged);
  EXPECT_FALSE(page.Valid());
  EXPECT_FALSE(Cached(3));

  PutWord(bytes, 0, 1);
  bytes[6 + 8] = 200;  // key length byte above L = 8
  WriteRaw(4, bytes);
  EXPECT_EQ(cache().Fetch(*f_, 4, 1, page), kDbErrPageDamaged);
  EXPECT_FALSE(Cached(4));
  bytes[6 + 8] = 9;
  WriteRaw(4, bytes);
  EXPECT_EQ(cache().Fetch(*f_, 4, 1, page), kDbErrPageDamaged);
  bytes[6 + 8] = 8;
  WriteRaw(4, bytes);
  EXPECT_EQ(cache().Fetch(*f_, 4, 1, page), 0);

  EXPECT_EQ(cache().Fetch(*f_, 0, 1, page), kDbErrPageDamaged);
  EXPECT_EQ(cache().Fetch(*f_, -7, 1, page), kDbErrPageDamaged);
  EXPECT_EQ(cache().Fetch(*f_, 500, 1, page), kDbErrShortRead);
  EXPECT_FALSE(Cached(500));
}

TEST_P(PageCacheTest, AFailedReadIsNeverServedUnderItsLabel) {
  for (int p = 1; p <= 8; ++p) Fetch(p);
  platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosGeneralFailure);
  WidePage page;
  EXPECT_EQ(cache().Fetch(*f_, 9, 1, page), kDbErrDos);
  EXPECT_FALSE(Cached(9));
  EXPECT_FALSE(Cached(1));  // the victim was dropped
  auto reads = Reads();
  EXPECT_EQ(Fetch(9).Record(1), 9);
  EXPECT_EQ(Reads() - reads, 1u);
}

TEST_P(PageCacheTest, AFailedWriteKeepsThePageDirtyForTheNextFlush) {
  WidePage two = Fetch(2);
  two.SetRecord(1, 777);
  EXPECT_TRUE(cache().MarkDirty(two));
  platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure);
  EXPECT_EQ(cache().FlushFileSet(*f_, true), kDbErrDos);
  ASSERT_TRUE(Cached(2));
  WidePage again = Fetch(2);
  EXPECT_EQ(again.Record(1), 777);
  EXPECT_EQ(again.Record(2), two.Record(2));  // still widened
  EXPECT_TRUE(cache().Slot(cache().SlotOf(again)).dirty);
  // A failed victim write fails the fetch and keeps the page.
  for (int p = 3; p <= 9; ++p) Fetch(p);
  Fetch(2);
  for (int p = 3; p <= 9; ++p) Fetch(p);  // page 2 is the victim
  platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure);
  WidePage page;
  EXPECT_EQ(cache().Fetch(*f_, 10, 1, page), kDbErrDos);
  EXPECT_TRUE(Cached(2));
  ASSERT_EQ(cache().FlushFileSet(*f_, true), 0);
  EXPECT_FALSE(Cached(2));
  EXPECT_EQ(Fetch(2).Record(1), 777);
}

TEST_P(PageCacheTest, DiscardForgetsWithoutWriting) {
  WidePage two = Fetch(2);
  two.SetRecord(1, 555);
  EXPECT_TRUE(cache().MarkDirty(two));
  Fetch(3);
  auto writes = Writes();
  cache().DiscardIndex(*f_, 1);
  EXPECT_EQ(Writes(), writes);
  EXPECT_FALSE(Cached(2));
  EXPECT_EQ(Fetch(2).Record(1), 2);
}

TEST_P(PageCacheTest, PagesOfOtherIndexesAreDistinct) {
  std::int32_t number = 0;
  WidePage page;
  ASSERT_EQ(cache().NewPage(*f_, number, 2, page), 0);
  EXPECT_EQ(number, 1);
  FillPage(page, 5, 21, 3);
  EXPECT_TRUE(cache().MarkDirty(page));
  EXPECT_TRUE(Cached(1, 2));
  EXPECT_EQ(Fetch(1).Record(1), 1);
  WidePage other;
  ASSERT_EQ(cache().Fetch(*f_, 1, 2, other), 0);
  EXPECT_EQ(other.Count(), 5);
}

// The ring from least to most recently used, as page numbers (0 for a free buffer).
std::vector<std::int32_t> RingOrder(PageCache& cache) {
  std::vector<std::int32_t> order;
  int i = cache.Head();
  do {
    order.push_back(cache.Slot(i).owner != nullptr ? cache.Slot(i).page : 0);
    i = cache.Slot(i).next;
  } while (i != cache.Head());
  return order;
}

TEST_P(PageCacheTest, TouchAndRegroupKeepTheExactOrder) {
  for (int p = 1; p <= 8; ++p) Fetch(p);
  using V = std::vector<std::int32_t>;
  EXPECT_EQ(RingOrder(cache()), (V{1, 2, 3, 4, 5, 6, 7, 8}));
  Fetch(1);  // the head: the head just moves on
  EXPECT_EQ(RingOrder(cache()), (V{2, 3, 4, 5, 6, 7, 8, 1}));
  Fetch(1);  // already the most recent: nothing changes
  EXPECT_EQ(RingOrder(cache()), (V{2, 3, 4, 5, 6, 7, 8, 1}));
  Fetch(5);
  EXPECT_EQ(RingOrder(cache()), (V{2, 3, 4, 6, 7, 8, 1, 5}));
  ASSERT_EQ(cache().ReleasePage(Fetch(3)), 0);
  EXPECT_EQ(RingOrder(cache()), (V{0, 2, 4, 6, 7, 8, 1, 5}));
  cache().DiscardIndex(*f_, 2);  // nothing of index 2 is cached: the order stays
  EXPECT_EQ(RingOrder(cache()), (V{0, 2, 4, 6, 7, 8, 1, 5}));
  WidePage six = Fetch(6);
  six.SetRecord(2, 1);
  EXPECT_TRUE(cache().MarkDirty(six));
  auto writes = Writes();
  ASSERT_EQ(cache().FlushFileSet(*f_, false), 0);
  EXPECT_EQ(Writes() - writes, 1u);
  EXPECT_EQ(RingOrder(cache()), (V{0, 2, 4, 7, 8, 1, 5, 6}));
  ASSERT_EQ(cache().FlushFileSet(*f_, true), 0);
  EXPECT_EQ(RingOrder(cache()), (V{0, 0, 0, 0, 0, 0, 0, 0}));
}

// Random steps over two file sets, checked against the ring kept as a plain list: a fetch
// moves its page to the most recent end (a miss takes the least recent buffer first), a step
// that frees buffers moves them, in their order, behind the buffers already free.
TEST_P(PageCacheTest, RandomStepsKeepTheOrderOfAPlainList) {
  auto g = MakeTestOwner(isam::StateOf(e_), tree_.Path("Q.IX"), {8});
  constexpr int kOtherPages = 6;
  for (int p = 1; p <= kOtherPages; ++p) {
    std::int32_t number = 0;
    WidePage page;
    ASSERT_EQ(cache().NewPage(*g, number, 1, page), 0);
    FillPage(page, 2, 8, p);
    page.SetRecord(1, 100 + p);
    EXPECT_TRUE(cache().MarkDirty(page));
  }
  ASSERT_EQ(cache().FlushFileSet(*g, true), 0);

  // The ring as slot numbers from the head, and each slot's label, as the cache shows them.
  struct Label {
    const FileSetImpl* owner;
    std::int32_t page;
    bool operator==(const Label&) const = default;
  };
  struct Ring {
    std::vector<int> order;
    std::vector<Label> labels;
    bool operator==(const Ring&) const = default;
  };
  auto ring = [&] {
    Ring r;
    r.labels.resize(static_cast<std::size_t>(cache().SlotCount()));
    int i = cache().Head();
    do {
      const BufferSlot& s = cache().Slot(i);
      r.order.push_back(i);
      r.labels[static_cast<std::size_t>(i)] = Label{s.owner, s.owner != nullptr ? s.page : 0};
      i = s.next;
    } while (i != cache().Head());
    return r;
  };
  Ring model = ring();
  auto labelOf = [&](int slot) -> Label& { return model.labels[static_cast<std::size_t>(slot)]; };
  auto fetch = [&](FileSetImpl& owner, std::int32_t p) {
    auto at = std::find_if(model.order.begin(), model.order.end(), [&](int slot) {
      return labelOf(slot) == Label{&owner, p};
    });
    const bool hit = at != model.order.end();
    if (!hit) at = model.order.begin();  // the least recently used buffer
    const int slot = *at;
    model.order.erase(at);
    model.order.push_back(slot);
    labelOf(slot) = Label{&owner, p};
    auto reads = Reads();
    WidePage page;
    ASSERT_EQ(cache().Fetch(owner, p, 1, page), 0);
    EXPECT_EQ(page.Record(1), &owner == g.get() ? 100 + p : p);
    EXPECT_EQ(Reads() - reads, hit ? 0u : 1u);
  };
  auto freed = [&](const FileSetImpl& owner) {
    for (Label& l : model.labels) {
      if (l.owner == &owner) l = Label{nullptr, 0};
    }
    std::stable_partition(model.order.begin(), model.order.end(),
                          [&](int slot) { return labelOf(slot).owner == nullptr; });
  };

  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    const unsigned what = rng() % 20;
    if (what < 9) {
      fetch(*f_, static_cast<std::int32_t>(1 + rng() % kPages));
    } else if (what < 16) {
      fetch(*g, static_cast<std::int32_t>(1 + rng() % kOtherPages));
    } else if (what == 16) {
      ASSERT_EQ(cache().FlushFileSet(*f_, false), 0);
    } else if (what == 17) {
      ASSERT_EQ(cache().FlushFileSet(*f_, true), 0);
      freed(*f_);
    } else if (what == 18) {
      cache().DiscardFileSet(*g);
      freed(*g);
    } else {
      cache().DiscardIndex(*f_, 1);
      freed(*f_);
    }
    ASSERT_EQ(ring(), model) << "step " << step;
  }
  cache().DiscardFileSet(*g);
}

TEST_P(PageCacheTest, MarkDirtyRefusesForeignMemory) {
  std::array<std::uint8_t, kPageBufferSize> bytes{};
  EXPECT_FALSE(cache().MarkDirty(WidePage(PageBytes(bytes))));
  EXPECT_FALSE(cache().MarkDirty(WidePage()));
}

// A page held across other cache calls must not be reused under its holder; debug and
// sanitizer builds stop at the eviction that would do it, and at a fifth pin.
TEST_P(PageCacheTest, PinsAreCheckedInDebugBuilds) {
  WidePage one = Fetch(1);
  EXPECT_DEBUG_DEATH(
      {
        PagePin pin(cache(), one);
        for (int p = 2; p <= kPages; ++p) Fetch(p);
      },
      "pinned page chosen for eviction");
  std::vector<WidePage> held;
  for (int p = 1; p <= PageCache::kMaxPinned + 1; ++p) held.push_back(Fetch(p));
  EXPECT_DEBUG_DEATH(
      {
        std::vector<std::unique_ptr<PagePin>> pins;
        for (WidePage page : held) pins.push_back(std::make_unique<PagePin>(cache(), page));
      },
      "at most kMaxPinned pages");
  EXPECT_EQ(cache().PinnedCount(), 0);
}

}  // namespace
