// DbDeleteKey: the pages after a removal from a leaf, a replacement by the predecessor, a
// borrow from either neighbour, a merge, and the root going away.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/isam/key_fixture.h"

namespace {

using namespace isam;
using isam_test::K;
using isam_test::Leaves;
using isam_test::PageView;
using isam_test::Range;

// Concatenates and sorts, giving the order keys take in a page.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

class KeyDeleteTest : public isam_test::KeyFixture {
 protected:
  // Follows index k's free chain through the index file itself, reading each page's first four
  // bytes as the next link, so only links already on disk count. The ten-page cap ends a looping
  // chain.
  std::vector<std::int32_t> DiskChain(FileSet fs, int k) {
    std::vector<std::int32_t> chain;
    const PartDescriptor& p = Part(fs, k);
    std::int32_t at = p.firstFree;
    std::string ix = ReadFile(Ix());
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(ix.data()),
                                        ix.size());
    while (at != -1 && chain.size() < 10) {
      chain.push_back(at);
      at = GetLong(bytes, static_cast<std::size_t>(Impl(fs).PageOffset(k, at)));
    }
    return chain;
  }
};

TEST_F(KeyDeleteTest, TheOnlyKeyFreesTheRootAndTheNextAddTakesItBack) {
  FileSet fs = CreateAndOpen({{8, 0}});
  AddKeys(fs, 1, {1});
  // Removing the only key empties the root, so page 1 goes onto the chain and the root becomes 0.
  // The next add takes page 1 back rather than growing the file.
  DeleteKeys(fs, 1, {1});
  EXPECT_EQ(Part(fs, 1).root, 0);
  EXPECT_EQ(Part(fs, 1).keyCount, 0);
  EXPECT_EQ(Part(fs, 1).firstFree, 1);
  EXPECT_EQ(Part(fs, 1).freeCount, 1);
  EXPECT_EQ(DiskChain(fs, 1), (std::vector<std::int32_t>{1}));
  ExpectSound(fs);
  AddKeys(fs, 1, {2});
  EXPECT_EQ(Part(fs, 1).root, 1);
  EXPECT_EQ(Part(fs, 1).firstFree, -1);
  EXPECT_EQ(Part(fs, 1).freeCount, 0);
  EXPECT_EQ(Part(fs, 1).allocated, 1);
  EXPECT_EQ(Page(fs, 1, 1), (PageView{1, 0, Leaves({2})}));
}

TEST_F(KeyDeleteTest, ALeafKeepingThirtyOneChangesAlone) {
  FileSet fs = TwoLeaves();
  // Adding 15 brings page 1 to 32, so after the deletion it still holds the minimum of 31 and
  // nothing else moves.
  AddKeys(fs, 1, {15});
  PageView root = Page(fs, 1, 3), right = Page(fs, 1, 2);
  DeleteKeys(fs, 1, {100});
  std::vector<int> left = Join(Range(10, 310, 10), {15});
  left.erase(std::find(left.begin(), left.end(), 100));
  EXPECT_EQ(Page(fs, 1, 1), (PageView{31, 0, Leaves(left)}));
  EXPECT_EQ(Page(fs, 1, 3), root);
  EXPECT_EQ(Page(fs, 1, 2), right);
  EXPECT_EQ(Part(fs, 1).keyCount, 63);
}

TEST_F(KeyDeleteTest, AnInnerKeyIsReplacedByItsPredecessor) {
  FileSet fs = TwoLeaves();
  AddKeys(fs, 1, {15});
  // 320 is the root's separator. 310, the largest key of its left subtree, takes its place, and
  // page 1 keeps 31 because 15 was added first.
  DeleteKeys(fs, 1, {320});
  EXPECT_EQ(Page(fs, 1, 3), (PageView{1, 1, {{310, 2, K(310)}}}));
  EXPECT_EQ(Page(fs, 1, 1), (PageView{31, 0, Leaves(Join(Range(10, 300, 10), {15}))}));
  auto walk = Walk(fs, 1);
  std::vector<int> expected = Join(Range(10, 630, 10), {15});
  expected.erase(std::find(expected.begin(), expected.end(), 320));
  ASSERT_EQ(walk.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(walk[i].second, expected[i]);
}

TEST_F(KeyDeleteTest, ALeafOfThirtyBorrowsFromARightNeighbourOfForty) {
  FileSet fs = TwoLeaves();
  AddKeys(fs, 1, Range(331, 339));  // page 2 holds 40
  // Removing 10 leaves page 1 at 30, below the minimum, while page 2 can spare entries. The 71
  // entries in all, 30 + 1 separator + 40, split into 35 on each side of a new separator.
  DeleteKeys(fs, 1, {10});
  std::vector<int> right = Join(Range(330, 630, 10), Range(331, 339));
  // 30 + separator + 4 of the neighbour's; the neighbour's 5th goes up; it keeps 35.
  EXPECT_EQ(Page(fs, 1, 1),
            (PageView{35, 0,
                      Leaves(Join(Range(20, 320, 10), {right[0], right[1], right[2], right[3]}))}));
  EXPECT_EQ(Page(fs, 1, 3), (PageView{1, 1, {{right[4], 2, K(right[4])}}}));
  EXPECT_EQ(Page(fs, 1, 2),
            (PageView{35, 0, Leaves(std::vector<int>(right.begin() + 5, right.end()))}));
  EXPECT_EQ(Part(fs, 1).allocated, 3);
  EXPECT_EQ(Part(fs, 1).freeCount, 0);
  ExpectSound(fs);
}

TEST_F(KeyDeleteTest, ALastChildOfThirtyBorrowsFromALeftNeighbourOfForty) {
  FileSet fs = TwoLeaves();
  AddKeys(fs, 1, Range(11, 19));  // page 1 holds 40
  // Page 2 is the last child, so it borrows from its left neighbour. left[35] is 270, and page 1
  // keeps 10 through 260 plus 11..19, which is 35 keys.
  DeleteKeys(fs, 1, {630});
  std::vector<int> left = Join(Range(10, 310, 10), Range(11, 19));
  // The neighbour's last 4, the separator, the 30; the neighbour's 36th goes up.
  EXPECT_EQ(Page(fs, 1, 2),
            (PageView{35, 0, Leaves(Join({280, 290, 300, 310, 320}, Range(330, 620, 10)))}));
  EXPECT_EQ(Page(fs, 1, 3), (PageView{1, 1, {{left[35], 2, K(left[35])}}}));
  EXPECT_EQ(Page(fs, 1, 1),
            (PageView{35, 0, Leaves(std::vector<int>(left.begin(), left.begin() + 35))}));
  ExpectSound(fs);
}

TEST_F(KeyDeleteTest, ThirtyAndThirtyOneMergeAndFreeTheNeighbour) {
  FileSet fs = TwoLeaves();
  // A third leaf: fill page 2 and split it (page 4), then bring page 1 back to 31.
  std::vector<int> fill;
  // These are 31 keys between the multiples of ten from 331 on; together with page 2's 31 they
  // fill it to 62.
  for (int i = 331; fill.size() < 31; ++i) {
    if (i % 10 != 0) fill.push_back(i);
  }
  AddKeys(fs, 1, Range(11, 19));
  AddKeys(fs, 1, Range(21, 29));
  AddKeys(fs, 1, Range(31, 39));
  AddKeys(fs, 1, Range(41, 44));  // page 1 full: the split below cannot rotate into it
  AddKeys(fs, 1, fill);
  // 365 overflows page 2, which splits 31, 1, 31 into pages 2 and 4 and gives the root a second
  // separator.
  AddKeys(fs, 1, {365});
  ASSERT_EQ(Part(fs, 1).allocated, 4);
  // Removing page 1's additions brings it back to 31, so both neighbours of the middle page sit at
  // the minimum.
  DeleteKeys(fs, 1, Join(Join(Range(11, 19), Range(21, 29)), Join(Range(31, 39), Range(41, 44))));
  PageView root = Page(fs, 1, 3);
  ASSERT_EQ(root.count, 2);
  PageView middle = Page(fs, 1, 2), last = Page(fs, 1, 4);
  ASSERT_EQ(middle.count, 31);
  ASSERT_EQ(last.count, 31);
  // The middle child drops to 30 and merges with its right neighbour.
  DeleteKeys(fs, 1, {middle.entries[0].record});
  PageView merged = Page(fs, 1, 2);
  std::vector<isam_test::EntryView> expected(middle.entries.begin() + 1, middle.entries.end());
  expected.push_back({root.entries[1].record, 0, root.entries[1].key});
  expected.insert(expected.end(), last.entries.begin(), last.entries.end());
  EXPECT_EQ(merged, (PageView{62, 0, expected}));
  EXPECT_EQ(Page(fs, 1, 3), (PageView{1, 1, {root.entries[0]}}));
  EXPECT_EQ(Part(fs, 1).firstFree, 4);
  EXPECT_EQ(Part(fs, 1).freeCount, 1);
  EXPECT_EQ(Part(fs, 1).root, 3);
  ExpectSound(fs);
}

TEST_F(KeyDeleteTest, TheRootsLastTwoChildrenMergeAndTheRootGoesAway) {
  FileSet fs = TwoLeaves();
  // Page 1 drops to 30 and page 2 has only 31, so they merge, and page 1 becomes the root once the
  // old root loses its last entry. Page 2 is freed and then page 3, so 3 heads the chain.
  DeleteKeys(fs, 1, {10});
  EXPECT_EQ(Part(fs, 1).root, 1);
  EXPECT_EQ(Page(fs, 1, 1), (PageView{62, 0, Leaves(Range(20, 630, 10))}));
  EXPECT_EQ(Part(fs, 1).keyCount, 62);
  EXPECT_EQ(Part(fs, 1).freeCount, 2);
  EXPECT_EQ(DiskChain(fs, 1), (std::vector<std::int32_t>{3, 2}));
  ExpectSound(fs);
  // Two pages come back from the chain for the next split.
  AddKeys(fs, 1, {640});
  EXPECT_EQ(Part(fs, 1).allocated, 3);
  EXPECT_EQ(Part(fs, 1).freeCount, 0);
  EXPECT_EQ(Part(fs, 1).root, 2);
  ExpectSound(fs);
}

TEST_F(KeyDeleteTest, MissingPairsAreRefused) {
  FileSet fs = CreateAndOpen({{8, 1}, {8, 0}});
  e_.DbAddKey(fs, 1, 3, "K");
  e_.DbAddKey(fs, 1, 7, "K");
  e_.DbAddKey(fs, 2, 3, "K");
  struct Case {
    std::uint16_t k;
    std::int32_t record;
    std::string key;
    std::int16_t code;
  } cases[] = {
      {1, 5, "K", kDbErrKeyNotFound},                   // duplicates: the pair decides
      {1, 3, "KK", kDbErrKeyNotFound},                  //
      {2, 3, std::string(40, 'K'), kDbErrKeyNotFound},  // longer than any stored key
      {1, 7, "K", 0},                                   //
      {2, 99, "K", 0},                                  // unique: the record is ignored
      {2, 3, "K", kDbErrKeyNotFound},                   // gone
  };
  for (const Case& c : cases) {
    // The key count drops by exactly one, and only when the deletion succeeds.
    std::int32_t before = Part(fs, c.k).keyCount;
    e_.DbDeleteKey(fs, c.k, c.record, c.key);
    EXPECT_EQ(e_.DbErrorCode(), c.code) << c.key << " " << c.record;
    EXPECT_EQ(Part(fs, c.k).keyCount, before - (c.code == 0 ? 1 : 0));
  }
  // Of index 1, only ("K", 3) is left: record 7's entry was deleted and record 5 never existed.
  auto walk = Walk(fs, 1);
  EXPECT_EQ(walk, (decltype(walk){{"K", 3}}));
}

}  // namespace
