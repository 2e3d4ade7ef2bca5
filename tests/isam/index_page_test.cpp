// Index file layout: sizes and offsets, pages through pack/write/read/expand, free chains.
#include <gtest/gtest.h>

#include <array>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "isam/index_format.h"
#include "isam/parts.h"
#include "tests/isam/test_owner.h"

namespace {

using namespace isam;
using isam_test::FillPage;
using isam_test::MakeTestOwner;
using platform_test::TempTree;

// Each page is a 6-byte head plus 62 entries of key length + 9 bytes: 6 + 62 × 36 = 2238, 6 + 62 ×
// 30 = 1866, 6 + 62 × 17 = 1060. A row holds one page of every index, 2238 + 1866 + 1060 = 5164,
// and part 3 starts at 2238 + 1866 = 4104. Page 1 follows row 0, so its offset is 1 × 5164 + 4104
// = 9268.
TEST(IndexLayout, CallersDatabaseSizesAndOffsets) {
  EXPECT_EQ(PageSizeFor(27), 2238);
  EXPECT_EQ(PageSizeFor(21), 1866);
  EXPECT_EQ(PageSizeFor(8), 1060);
  EXPECT_EQ(PageSizeFor(30), static_cast<std::int32_t>(kWidePageSize));
  TempTree tree;
  Engine e;
  e.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
  auto f = MakeTestOwner(isam::StateOf(e), tree.Path("C.IX"), {27, 21, 8});
  EXPECT_EQ(f->rowSize, 5164);
  EXPECT_EQ(f->parts[2].base, 2238);
  EXPECT_EQ(f->parts[3].base, 4104);
  EXPECT_EQ(f->PageOffset(3, 1), 9268);
}

// Accepted sizes are 6 plus 62 entries of L + 9 bytes with L from 1 to 30: 626 gives L = 1 and
// 2424 gives L = 30. 2241 leaves 2235, not a multiple of 62. 2486 gives L = 31, 564 gives L = 0
// and 6 gives L = −9, so those three fail on the key length.
TEST(IndexLayout, PageSizeChecks) {
  struct Case {
    std::int32_t pageSize;
    int code;
  };
  const Case cases[] = {{2238, 0},
                        {626, 0},
                        {2424, 0},
                        {2241, kDbErrPageSizeNotRows},
                        {0, kDbErrPageSizeNotRows},
                        {-56, kDbErrPageSizeNotRows},
                        {2486, kDbErrPageSizeKeyLength},
                        {564, kDbErrPageSizeKeyLength},
                        {6, kDbErrPageSizeKeyLength}};
  for (const Case& c : cases) EXPECT_EQ(CheckPageSize(c.pageSize), c.code) << c.pageSize;
}

// Fields are little-endian, so 1060 = 0x0424 puts 0x24 in byte 12 and 0x04 in byte 13. The first
// field, 7, lands in byte 0, and a firstFree of −1 turns byte 3 into 0xFF, the top byte of a
// four-byte −1.
TEST(IndexLayout, HeaderBytes) {
  IndexHeader h{7, 2, 9, 1060, 3, 1, 44};
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  EncodeIndexHeader(h, bytes);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(bytes[12], 1060 & 0xFF);
  EXPECT_EQ(bytes[13], 1060 >> 8);
  EXPECT_EQ(bytes[20], 1);
  EXPECT_EQ(bytes[22], 44);
  IndexHeader back = DecodeIndexHeader(bytes);
  EXPECT_EQ(back.pageSize, 1060);
  EXPECT_EQ(back.keyCount, 44);
  EXPECT_EQ(back.root, 3);
  h.firstFree = -1;
  EncodeIndexHeader(h, bytes);
  EXPECT_EQ(bytes[3], 0xFF);
}

// Every key length: a full page and a short one survive pack, write, read and expand, and
// the disk holds the packed form.
TEST(IndexPage, SurvivesTheDiskForEveryKeyLength) {
  TempTree tree;
  Engine e;
  e.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
  PageCache& cache = isam::StateOf(e).cache;
  for (int length = 1; length <= 30; ++length) {
    auto f =
        MakeTestOwner(isam::StateOf(e), tree.Path("L" + std::to_string(length) + ".IX"), {length});
    for (int count : {62, 3}) {
      std::int32_t number = 0;
      WidePage page;
      ASSERT_EQ(cache.NewPage(*f, number, 1, page), 0);
      // The last argument seeds the records, so entry 2 holds record count × 100 + 2, which the
      // raw read below finds on disk.
      FillPage(page, count, length, count);
      EXPECT_TRUE(cache.MarkDirty(page));
      ASSERT_EQ(cache.FlushFileSet(*f, true), 0);
      // Entry 2 on disk starts right after entry 1's L + 9 bytes.
      std::array<std::uint8_t, 4> rec{};
      // Entries start 6 bytes in and each begins with its 4-byte record, so finding entry 2 at 6 +
      // L + 9 shows the file holds L-byte keys.
      ASSERT_EQ(FsReadAt(f->index, f->PageOffset(1, number) + 6 + length + 9, rec), 0);
      EXPECT_EQ(GetLong(rec, 0), count * 100 + 2);
      WidePage back;
      ASSERT_EQ(cache.Fetch(*f, number, 1, back), 0);
      std::array<std::uint8_t, kPageBufferSize> expected{};
      WidePage want{PageBytes(expected)};
      FillPage(want, count, length, count);
      ASSERT_EQ(back.Count(), count);
      EXPECT_EQ(back.LeftChild(), want.LeftChild());
      for (int i = 1; i <= count; ++i) {
        EXPECT_EQ(back.Record(i), want.Record(i));
        EXPECT_EQ(back.Child(i), want.Child(i));
        EXPECT_EQ(back.Key(i), want.Key(i)) << length << " " << i;
      }
    }
    // Drops this file's pages from the shared cache before f is destroyed at the end of the
    // iteration.
    cache.DiscardFileSet(*f);
  }
}

TEST(IndexPage, PackAndExpandChangeNothingForLength30) {
  std::array<std::uint8_t, kPageBufferSize> bytes{};
  WidePage page{PageBytes(bytes)};
  // At the widest key length there is nothing to squeeze, so packing and expanding leave every
  // byte as filled.
  FillPage(page, 62, 30, 1);
  auto copy = bytes;
  PackPage(bytes, 30);
  EXPECT_EQ(bytes, copy);
  ExpandPage(bytes, 30);
  EXPECT_EQ(bytes, copy);
}

class FreeChain : public ::testing::Test {
 protected:
  void SetUp() override {
    e_.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
    f_ = MakeTestOwner(isam::StateOf(e_), tree_.Path("F.IX"), {27, 21, 8});
  }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void.
  std::int64_t FileSize() {
    std::int64_t size = 0;
    EXPECT_EQ(FsSize(f_->index, size), 0);
    return size;
  }
  TempTree tree_;
  Engine e_;
  std::unique_ptr<FileSetImpl> f_;
};

TEST_F(FreeChain, AReleasedPageComesBack) {
  std::int32_t a = 0, b = 0, c = 0;
  // With an empty chain the part grows, handing out 1 and then 2, neither from the chain.
  ASSERT_EQ(AllocateUnit(*f_, 3, a), 0);
  ASSERT_EQ(AllocateUnit(*f_, 3, b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_FALSE(f_->parts[3].lastFromFreeChain);
  // The released page becomes the chain head with count 1. The next allocation takes it again,
  // resets the head to −1 and marks the header for writing.
  ASSERT_EQ(ReleaseUnit(*f_, 3, a), 0);
  EXPECT_EQ(f_->parts[3].firstFree, 1);
  EXPECT_EQ(f_->parts[3].freeCount, 1);
  ASSERT_EQ(AllocateUnit(*f_, 3, c), 0);
  EXPECT_EQ(c, 1);
  EXPECT_TRUE(f_->parts[3].lastFromFreeChain);
  EXPECT_EQ(f_->parts[3].firstFree, -1);
  EXPECT_EQ(f_->parts[3].freeCount, 0);
  EXPECT_TRUE(f_->parts[3].headerDirty);
}

TEST_F(FreeChain, RowsGrowOnlyBeyondTheRowsAllocated) {
  std::int32_t n = 0;
  // Row 0 comes first, so five pages of part 2 bring the file to 6 rows of 5164 bytes.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(AllocateUnit(*f_, 2, n), 0);
  EXPECT_EQ(FileSize(), 6 * 5164);
  // Part 1's first five pages land in rows that already exist. Its sixth needs row 6, which grows
  // the file to 7 rows.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(AllocateUnit(*f_, 1, n), 0);
  EXPECT_EQ(FileSize(), 6 * 5164);
  ASSERT_EQ(AllocateUnit(*f_, 1, n), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(FileSize(), 7 * 5164);
  EXPECT_EQ(f_->rowsAllocated, 6);
}

TEST_F(FreeChain, FailedRowExtensionLeavesTheCountAlone) {
  platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure);
  std::int32_t n = 0;
  // The injected write failure comes back as kDbErrDos, and both counts stay at 0 as they were
  // before the call.
  EXPECT_EQ(AllocateUnit(*f_, 1, n), kDbErrDos);
  platform::ClearFileFaultsForTests();
  EXPECT_EQ(f_->parts[1].allocated, 0);
  EXPECT_EQ(f_->rowsAllocated, 0);
}

TEST_F(FreeChain, AHeadOutsideTheHandedOutPagesIsRefused) {
  // Part 1 has handed out no pages yet, so neither 0 nor 5 can head its chain.
  f_->parts[1].firstFree = 0;
  std::int32_t n = 0;
  EXPECT_EQ(AllocateUnit(*f_, 1, n), kDbErrChainDamaged);
  f_->parts[1].firstFree = 5;
  EXPECT_EQ(AllocateUnit(*f_, 1, n), kDbErrChainDamaged);
}

TEST_F(FreeChain, HeadersReachTheDiskWithTheFlush) {
  std::int32_t n = 0;
  ASSERT_EQ(AllocateUnit(*f_, 2, n), 0);
  f_->parts[2].root = 1;
  f_->parts[2].keyCount = 5;
  ASSERT_EQ(isam::StateOf(e_).cache.FlushFileSetWithHeaders(*f_, false), 0);
  EXPECT_FALSE(f_->parts[2].headerDirty);
  EXPECT_TRUE(f_->parts[2].writtenWhileLocked);
  // Only the base is restored before the read, so root 1, key count 5, one allocated page and the
  // unit size 1866 for key length 21 can only come from the file.
  f_->parts[2] = PartDescriptor{};
  f_->parts[2].base = 2238;
  ASSERT_EQ(ReadIndexHeader(*f_, 2), 0);
  EXPECT_EQ(f_->parts[2].root, 1);
  EXPECT_EQ(f_->parts[2].keyCount, 5);
  EXPECT_EQ(f_->parts[2].allocated, 1);
  EXPECT_EQ(f_->parts[2].unitSize, 1866);
}

}  // namespace
