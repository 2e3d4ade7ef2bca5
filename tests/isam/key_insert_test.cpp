// DbAddKey: the pages after a split, a rotation into either neighbour, root growth, and the
// refusals. Pages are compared entry by entry: their contents are what other nodes read.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/isam/key_fixture.h"

namespace {

using namespace isam;
using isam_test::EntryView;
using isam_test::K;
using isam_test::Leaf;
using isam_test::Leaves;
using isam_test::PageView;
using isam_test::Range;

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}
std::vector<int> Slice(const std::vector<int>& v, int first, int last) {  // 1-based, inclusive
  return std::vector<int>(v.begin() + (first - 1), v.begin() + last);
}

// n numbers from `first` on that are no multiple of 10 (so they fall between the base keys).
std::vector<int> Between(int first, int n) {
  std::vector<int> out;
  for (int i = first; static_cast<int>(out.size()) < n; ++i) {
    if (i % 10 != 0) out.push_back(i);
  }
  return out;
}

class KeyInsertTest : public isam_test::KeyFixture {};

TEST_F(KeyInsertTest, FirstKeyMakesPageOneTheRoot) {
  FileSet fs = CreateAndOpen({{27, 0}, {21, 0}, {8, 1}});
  const std::int32_t row = PageSizeFor(27) + PageSizeFor(21) + PageSizeFor(8);
  EXPECT_EQ(SizeOf(Ix()), static_cast<std::uintmax_t>(row));
  e_.DbAddKey(fs, 3, 7, "ABC");
  ASSERT_TRUE(e_.DbOk());
  EXPECT_EQ(Part(fs, 3).root, 1);
  EXPECT_EQ(Part(fs, 3).keyCount, 1);
  EXPECT_EQ(Page(fs, 3, 1), (PageView{1, 0, {{7, 0, "ABC"}}}));
  EXPECT_EQ(SizeOf(Ix()), static_cast<std::uintmax_t>(2 * row));
  e_.DbCloseFileSet(fs);
  // On disk: page 1 of key 3 at row 1 + the two other pages' sizes, packed.
  std::string ix = ReadFile(Ix());
  std::size_t at = static_cast<std::size_t>(row + PageSizeFor(27) + PageSizeFor(21));
  EXPECT_EQ(ix.substr(at, 6 + 17), std::string("\x01\x00\x00\x00\x00\x00"
                                               "\x07\x00\x00\x00\x00\x00\x00\x00\x03"
                                               "ABC\x00\x00\x00\x00\x00",
                                               23));
}

TEST_F(KeyInsertTest, SixtyThreeAscendingKeysSplitTheRoot) {
  FileSet fs = CreateAndOpen({{8, 0}});
  AddKeys(fs, 1, Range(1, 62));
  EXPECT_EQ(Part(fs, 1).root, 1);
  EXPECT_EQ(Page(fs, 1, 1), (PageView{62, 0, Leaves(Range(1, 62))}));
  AddKeys(fs, 1, {63});
  EXPECT_EQ(Part(fs, 1).allocated, 3);
  EXPECT_EQ(Part(fs, 1).root, 3);
  EXPECT_EQ(Part(fs, 1).keyCount, 63);
  EXPECT_EQ(Page(fs, 1, 1), (PageView{31, 0, Leaves(Range(1, 31))}));
  EXPECT_EQ(Page(fs, 1, 2), (PageView{31, 0, Leaves(Range(33, 63))}));
  EXPECT_EQ(Page(fs, 1, 3), (PageView{1, 1, {{32, 2, K(32)}}}));
  ExpectSound(fs);
}

// The 63rd entry of a full page lands in every position: the 31 smallest stay, the 32nd
// goes up, the 31 largest move to the new page.
TEST_F(KeyInsertTest, SplitKeepsTheSmallestAndSendsTheMiddleUp) {
  for (int newKey : {5, 305, 315, 325, 625, 635}) {
    SCOPED_TRACE(newKey);
    FileSet fs = CreateAndOpen({{8, 0}});
    AddKeys(fs, 1, Range(10, 620, 10));
    AddKeys(fs, 1, {newKey});
    std::vector<int> q = Concat(Range(10, 620, 10), {newKey});
    EXPECT_EQ(Page(fs, 1, 1), (PageView{31, 0, Leaves(Slice(q, 1, 31))}));
    EXPECT_EQ(Page(fs, 1, 2), (PageView{31, 0, Leaves(Slice(q, 33, 63))}));
    EXPECT_EQ(Page(fs, 1, 3), (PageView{1, 1, {{q[31], 2, K(q[31])}}}));
    e_.DbCloseFileSet(fs);
    e_.DbDeleteFileSet(Base());
  }
}

TEST_F(KeyInsertTest, AFullLeafRotatesIntoItsRightNeighbourOfThirtyOne) {
  FileSet fs = TwoLeaves();
  AddKeys(fs, 1, Between(11, 31));  // page 1 now full
  EXPECT_EQ(Page(fs, 1, 1).count, 62);
  AddKeys(fs, 1, {45});
  std::vector<int> q = Concat(Concat(Range(10, 310, 10), Between(11, 31)), {45});
  ASSERT_EQ(q.size(), 63u);
  EXPECT_EQ(Part(fs, 1).allocated, 3);  // no page taken
  EXPECT_EQ(Page(fs, 1, 1), (PageView{47, 0, Leaves(Slice(q, 1, 47))}));
  EXPECT_EQ(Page(fs, 1, 3), (PageView{1, 1, {{q[47], 2, K(q[47])}}}));
  EXPECT_EQ(
      Page(fs, 1, 2),
      (PageView{47, 0, Leaves(Concat(Concat(Slice(q, 49, 63), {320}), Range(330, 630, 10)))}));
  EXPECT_EQ(Part(fs, 1).keyCount, 95);
  ExpectSound(fs);
}

TEST_F(KeyInsertTest, AFullLastChildRotatesIntoItsLeftNeighbour) {
  FileSet fs = TwoLeaves();
  AddKeys(fs, 1, Range(631, 661));  // page 2, the last child, now full
  AddKeys(fs, 1, {662});
  std::vector<int> q = Concat(Range(330, 630, 10), Range(631, 662));
  EXPECT_EQ(Part(fs, 1).allocated, 3);
  // Left neighbour: its 31, the separator, Q[1..15]; Q[16] goes up; the full page keeps 47.
  EXPECT_EQ(Page(fs, 1, 1), (PageView{47, 0, Leaves(Concat(Range(10, 320, 10), Slice(q, 1, 15)))}));
  EXPECT_EQ(Page(fs, 1, 3), (PageView{1, 1, {{q[15], 2, K(q[15])}}}));
  EXPECT_EQ(Page(fs, 1, 2), (PageView{47, 0, Leaves(Slice(q, 17, 63))}));
  ExpectSound(fs);
}

TEST_F(KeyInsertTest, AFullLastChildWithAFullLeftNeighbourSplits) {
  FileSet fs = TwoLeaves();
  AddKeys(fs, 1, Between(11, 31));   // page 1 full
  AddKeys(fs, 1, Between(331, 31));  // page 2 full
  AddKeys(fs, 1, {365});
  std::vector<int> q = Concat(Range(330, 630, 10), Concat(Between(331, 31), {365}));
  EXPECT_EQ(Part(fs, 1).allocated, 4);
  EXPECT_EQ(Page(fs, 1, 1).count, 62);  // the left neighbour is untouched
  EXPECT_EQ(Page(fs, 1, 2), (PageView{31, 0, Leaves(Slice(q, 1, 31))}));
  EXPECT_EQ(Page(fs, 1, 4), (PageView{31, 0, Leaves(Slice(q, 33, 63))}));
  EXPECT_EQ(Page(fs, 1, 3), (PageView{2, 1, {{320, 2, K(320)}, {q[31], 4, K(q[31])}}}));
  ExpectSound(fs);
}

TEST_F(KeyInsertTest, AFullMiddleChildLooksOnlyRight) {
  FileSet fs = TwoLeaves();
  AddKeys(fs, 1, Between(11, 31));
  AddKeys(fs, 1, Between(331, 31));
  AddKeys(fs, 1, {365});               // pages 1 (62), 2 (31), 4 (31) under root 3
  DeleteKeys(fs, 1, Between(11, 10));  // page 1 keeps 52: room on the left
  AddKeys(fs, 1, Range(631, 661));     // page 4, the last child, full
  // Page 2, the middle child, full: keys between its first two.
  const std::string first = Page(fs, 1, 2).entries.front().key;
  for (int j = 0; j < 31; ++j) {
    e_.DbAddKey(fs, 1, 1000 + j, first + static_cast<char>('A' + j));
    ASSERT_TRUE(e_.DbOk());
  }
  ASSERT_EQ(Page(fs, 1, 2).count, 62);
  ASSERT_EQ(Page(fs, 1, 4).count, 62);
  e_.DbAddKey(fs, 1, 2000, first + "z");
  ASSERT_TRUE(e_.DbOk());
  EXPECT_EQ(Part(fs, 1).allocated, 5);  // split, although page 1 had room
  EXPECT_EQ(Page(fs, 1, 1).count, 52);
  EXPECT_EQ(Page(fs, 1, 2).count, 31);
  EXPECT_EQ(Page(fs, 1, 5).count, 31);
  EXPECT_EQ(Page(fs, 1, 4).count, 62);
  EXPECT_EQ(Page(fs, 1, 3).count, 3);
  ExpectSound(fs);
}

TEST_F(KeyInsertTest, RefusalsChangeNothing) {
  FileSet fs = CreateAndOpen({{27, 0}, {30, 0}, {8, 1}});
  e_.DbAddKey(fs, 1, 1, "A");
  e_.DbAddKey(fs, 3, 1, "K");
  struct Case {
    std::uint16_t k;
    std::int32_t record;
    std::string key;
    std::int16_t code;
  } cases[] = {
      {1, 2, "A", kDbErrKeyPresent},                   // unique: the string alone decides
      {3, 1, "K", kDbErrKeyPresent},                   // duplicates: the same pair
      {1, 1, std::string(28, 'x'), kDbErrKeyTooLong},  // longer than 27
      {1, 1, std::string(40, 'x'), kDbErrKeyTooLong},  // cut to 30, still longer
      {3, 2, "K", 0},                                  // duplicates: another record
      {2, 1, std::string(40, 'y'), 0},                 // cut to 30, which fits
  };
  for (const Case& c : cases) {
    std::int32_t before = Part(fs, c.k).keyCount;
    e_.DbAddKey(fs, c.k, c.record, c.key);
    EXPECT_EQ(e_.DbErrorCode(), c.code) << c.key;
    EXPECT_EQ(Part(fs, c.k).keyCount, before + (c.code == 0 ? 1 : 0)) << c.key;
  }
  EXPECT_EQ(e_.DbErrorClass(), 0);
  e_.DbAddKey(fs, 1, 2, "A");
  EXPECT_EQ(e_.DbErrorClass(), 1);
  EXPECT_TRUE(e_.DbKeyExists(fs, 2, 0, std::string(30, 'y')));
  auto walk = Walk(fs, 3);
  EXPECT_EQ(walk, (decltype(walk){{"K", 1}, {"K", 2}}));
}

TEST_F(KeyInsertTest, AnAddInvalidatesTheCursor) {
  FileSet fs = CreateAndOpen({{8, 0}});
  AddKeys(fs, 1, {1, 3});
  std::int32_t record = 0;
  KeyText key(K(1));
  e_.DbSearchKey(fs, 1, record, key);
  EXPECT_TRUE(Part(fs, 1).cursor.valid);
  AddKeys(fs, 1, {2});
  EXPECT_FALSE(Part(fs, 1).cursor.valid);
  e_.DbNextKey(fs, 1, record, key);
  EXPECT_EQ(key.str(), K(2));
}

}  // namespace
