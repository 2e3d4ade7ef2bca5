// Key order, the page search, and DbClearKey / DbSearchKey / DbNextKey / DbKeyExists.
#include <gtest/gtest.h>

#include "isam/key_compare.h"
#include "tests/isam/key_fixture.h"

namespace {

using namespace isam;
using isam_test::K;
using isam_test::PageView;

// CompareKeys orders bytes as unsigned, so "\x80" follows "\x7F" (0x80 > 0x7F) even where char is
// signed. A proper prefix sorts first, so "AB" < "ABC". Record numbers break a tie only when
// useRecords is true: K/7 against K/3 gives 0 without it and 1 with it.
TEST(KeyCompareTest, BytesUnsignedShorterFirstThenRecords) {
  struct Case {
    std::string a, b;
    std::int32_t recA, recB;
    bool useRecords;
    int expected;
  } cases[] = {
      {"AB", "ABC", 0, 0, false, -1},
      {"ABC", "AC", 0, 0, false, -1},
      {"AC", "ABC", 0, 0, false, 1},
      {"\x80", "\x7F", 0, 0, false, 1},
      {"\xFF", "\x01", 0, 0, false, 1},
      {"", "A", 0, 0, false, -1},
      {"", "", 0, 0, false, 0},
      {"a", "B", 0, 0, false, 1},  // case is significant: 'a' 0x61 after 'B' 0x42
      {"K", "K", 7, 3, false, 0},
      {"K", "K", 7, 3, true, 1},
      {"K", "K", 3, 7, true, -1},
      {"K", "K", 5, 5, true, 0},
      {"K", "L", 9, 1, true, -1},
      {"K", "K", 0x7FFFFFFF, -1, true, 1},  // no wrap of the difference
  };
  // The expected value is exactly -1, 0 or 1, so a raw byte or record difference would fail. For
  // 0x7FFFFFFF against -1, a subtraction would overflow to a negative value.
  for (const Case& c : cases) {
    EXPECT_EQ(CompareKeys(c.a, c.b, c.recA, c.recB, c.useRecords), c.expected)
        << c.a << " " << c.b << " " << c.recA << " " << c.recB;
  }
}

// With entries B D F H J, hi is the number of entries smaller than the sought key. A hit also
// gives its 1-based position in mid, so "F" gives mid 3, hi 2. A miss leaves mid 0, so "G" gives
// hi 3 (B, D, F).
TEST(PageSearchTest, FoundAtMidOrHiCountsTheSmallerEntries) {
  std::vector<std::uint8_t> buffer(kPageBufferSize);
  WidePage page(PageBytes(buffer.data(), kPageBufferSize));
  const std::vector<std::string> keys = {"B", "D", "F", "H", "J"};
  page.SetCount(static_cast<int>(keys.size()));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    page.SetKey(static_cast<int>(i) + 1, keys[i]);
    page.SetRecord(static_cast<int>(i) + 1, static_cast<std::int32_t>(i) + 1);
  }
  struct Case {
    std::string key;
    bool found;
    int mid, hi;
  } cases[] = {{"A", false, 0, 0}, {"B", true, 1, 0}, {"C", false, 0, 1}, {"F", true, 3, 2},
               {"G", false, 0, 3}, {"J", true, 5, 4}, {"K", false, 0, 5}, {"", false, 0, 0}};
  for (const Case& c : cases) {
    // Record 0 and false compare keys only, so duplicate-style ordering by record plays no part
    // here.
    PageSearch s = SearchPage(page, c.key, 0, false);
    EXPECT_EQ(s.found, c.found) << c.key;
    EXPECT_EQ(s.mid, c.mid) << c.key;
    EXPECT_EQ(s.hi, c.hi) << c.key;
  }
  // A page with count 0 has no entries to compare, so a miss with hi 0 is the only outcome.
  page.SetCount(0);
  EXPECT_FALSE(SearchPage(page, "B", 0, false).found);
  EXPECT_EQ(SearchPage(page, "B", 0, false).hi, 0);
}

class KeySearchTest : public isam_test::KeyFixture {};

// A failed search sets record to 0 and reports class 1. DbKeyExists answers false without leaving
// an error, which is why DbOk still holds at the end.
TEST_F(KeySearchTest, EmptyIndexSearchAndNextFail) {
  FileSet fs = CreateAndOpen({{8, 0}});
  std::int32_t record = 99;
  KeyText key("A");
  e_.DbSearchKey(fs, 1, record, key);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNoKeyAtOrAfter);
  EXPECT_EQ(e_.DbErrorClass(), 1);
  EXPECT_EQ(record, 0);
  e_.DbClearKey(fs, 1);
  e_.DbNextKey(fs, 1, record, key);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNoNextKey);
  EXPECT_FALSE(e_.DbKeyExists(fs, 1, 0, "A"));
  EXPECT_TRUE(e_.DbOk());
}

// A missing key lands on the next larger one: "D" gives E, and "CA" sorts after "C" and gives E.
// An empty key gives the first. Past the end ("F"), record becomes 0 and the key text stays as
// sought.
TEST_F(KeySearchTest, UniqueIndexSearchNextAndWrapAround) {
  FileSet fs = CreateAndOpen({{8, 0}});
  e_.DbAddKey(fs, 1, 1, "A");
  e_.DbAddKey(fs, 1, 3, "C");
  e_.DbAddKey(fs, 1, 5, "E");
  struct Case {
    std::string sought;
    std::int16_t code;
    std::int32_t record;
    std::string key;
  } cases[] = {{"C", 0, 3, "C"},  {"D", 0, 5, "E"},
               {"", 0, 1, "A"},   {"F", kDbErrNoKeyAtOrAfter, 0, "F"},
               {"CA", 0, 5, "E"}, {"B", 0, 3, "C"}};
  for (const Case& c : cases) {
    std::int32_t record = -1;
    KeyText key(c.sought);
    e_.DbSearchKey(fs, 1, record, key);
    EXPECT_EQ(e_.DbErrorCode(), c.code) << c.sought;
    EXPECT_EQ(record, c.record) << c.sought;
    EXPECT_EQ(key.str(), c.key) << c.sought;
  }
  e_.DbClearKey(fs, 1);
  std::vector<std::string> seen;
  std::int32_t record = 0;
  KeyText key;
  // After DbClearKey, the fourth call fails with code 10250 and the fifth starts over at A.
  for (int i = 0; i < 5; ++i) {
    e_.DbNextKey(fs, 1, record, key);
    seen.push_back(e_.DbOk() ? key.str() : std::to_string(e_.DbErrorCode()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "C", "E", "10250", "A"}));
}

// With duplicates allowed, equal keys are ordered by record. K/3 comes before K/7 although 7 was
// added first, and a search for "K" with record 0 lands on K/3.
TEST_F(KeySearchTest, DuplicatesOrderByRecordAndSearchFindsTheFirst) {
  FileSet fs = CreateAndOpen({{8, 1}});
  e_.DbAddKey(fs, 1, 7, "K");
  e_.DbAddKey(fs, 1, 3, "K");
  e_.DbAddKey(fs, 1, 1, "L");
  std::int32_t record = 0;
  KeyText key("K");
  e_.DbSearchKey(fs, 1, record, key);
  EXPECT_TRUE(e_.DbOk());
  EXPECT_EQ(record, 3);
  EXPECT_EQ(key.str(), "K");
  e_.DbNextKey(fs, 1, record, key);
  EXPECT_EQ(record, 7);
  e_.DbNextKey(fs, 1, record, key);
  EXPECT_EQ(record, 1);
  EXPECT_EQ(key.str(), "L");
  // Exists needs the exact pair here; a unique index ignores the record number.
  EXPECT_TRUE(e_.DbKeyExists(fs, 1, 7, "K"));
  EXPECT_FALSE(e_.DbKeyExists(fs, 1, 5, "K"));
  // The fixture's base name is reused, so the duplicate-key set is closed and deleted before the
  // unique set is created in its place.
  FileSet other;
  e_.DbCloseFileSet(fs);
  e_.DbDeleteFileSet(Base());
  other = CreateAndOpen({{8, 0}});
  e_.DbAddKey(other, 1, 7, "K");
  EXPECT_TRUE(e_.DbKeyExists(other, 1, 99, "K"));
  EXPECT_FALSE(e_.DbKeyExists(other, 1, 7, "KK"));
}

// The search leaves the cursor on K(50). The two DbKeyExists calls in between must not move it, or
// the following next would not give K(51).
TEST_F(KeySearchTest, KeyExistsLeavesTheCursorAlone) {
  FileSet fs = CreateAndOpen({{8, 0}});
  isam_test::KeyFixture::AddKeys(fs, 1, isam_test::Range(1, 200));
  std::int32_t record = 0;
  KeyText key(K(50));
  e_.DbSearchKey(fs, 1, record, key);
  EXPECT_TRUE(e_.DbKeyExists(fs, 1, 0, K(199)));
  // A key with one more byte than K(199) is a different key, so it is absent.
  EXPECT_FALSE(e_.DbKeyExists(fs, 1, 0, "0199 "));
  e_.DbNextKey(fs, 1, record, key);
  EXPECT_EQ(key.str(), K(51));
}

TEST_F(KeySearchTest, WalkCrossesPagesInOrderOverThreeLevels) {
  FileSet fs = CreateAndOpen({{4, 0}});
  // More keys than two levels of full pages can hold (62 + 63 * 62).
  std::vector<int> keys;
  // Keys are added in descending order, yet the walk must return ascending pairs (K(i), i).
  for (int i = 6000; i >= 1; --i) keys.push_back(i);
  AddKeys(fs, 1, keys);
  ExpectSound(fs);
  auto walk = Walk(fs, 1);
  ASSERT_EQ(walk.size(), 6000u);
  for (int i = 1; i <= 6000; ++i) {
    EXPECT_EQ(walk[static_cast<std::size_t>(i - 1)], std::make_pair(K(i), i));
  }
  // The root sits over two inner levels.
  PageView root = Page(fs, 1, Part(fs, 1).root);
  // A page whose left is 0 is a leaf. The root's left child still has a nonzero left, and that
  // child's left is 0, giving three levels in all.
  PageView inner = Page(fs, 1, root.left);
  EXPECT_NE(inner.left, 0);
  EXPECT_EQ(Page(fs, 1, inner.left).left, 0);
}

// The loop runs once for a unique index and once for a duplicate index.
TEST_F(KeySearchTest, NextAfterAChangeContinuesAfterTheLastPair) {
  for (bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates);
    FileSet fs = CreateAndOpen({{8, static_cast<std::uint8_t>(duplicates)}});
    AddKeys(fs, 1, isam_test::Range(1, 300));
    std::int32_t record = 0;
    KeyText key(K(100));
    e_.DbSearchKey(fs, 1, record, key);
    ASSERT_EQ(record, 100);
    // The pair just returned goes away; the walk goes on with the one after it.
    e_.DbDeleteKey(fs, 1, 100, K(100));
    ASSERT_TRUE(e_.DbOk());
    EXPECT_FALSE(Part(fs, 1).cursor.valid);
    // The cursor is invalid after the delete, so the walk continues from the caller's pair
    // K(100)/100. The first larger pair is K(101).
    e_.DbNextKey(fs, 1, record, key);
    EXPECT_EQ(key.str(), K(101));
    // K(101)+"A" sorts between K(101) and K(102), so the next call must return it with its record
    // 500.
    e_.DbAddKey(fs, 1, 500, K(101) + "A");
    e_.DbNextKey(fs, 1, record, key);
    EXPECT_EQ(key.str(), K(101) + "A");
    EXPECT_EQ(record, 500);
    e_.DbNextKey(fs, 1, record, key);
    EXPECT_EQ(key.str(), K(102));
    e_.DbCloseFileSet(fs);
    e_.DbDeleteFileSet(Base());
  }
}

TEST_F(KeySearchTest, AnInvalidCursorIsReFoundOrRefusedWithoutReSearch) {
  FileSet fs = CreateAndOpen({{8, 0}});
  AddKeys(fs, 1, {1, 2, 3});
  // Right after open the cursor is invalid: the caller's pair decides where the walk goes on.
  e_.DbCloseFileSet(fs);
  fs = Open();
  std::int32_t record = 0;
  KeyText key(K(1));
  e_.DbNextKey(fs, 1, record, key);
  EXPECT_EQ(key.str(), K(2));
  // The cursor is forced invalid with re-search forbidden. The next call must then fail with
  // kDbErrCursorLost instead of locating the caller's pair again.
  Impl(fs).parts[1].cursor.valid = false;
  Impl(fs).parts[1].cursor.researchAllowed = false;
  e_.DbNextKey(fs, 1, record, key);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrCursorLost);
}

// Only keys 1 and 2 exist, so 0 and 3 are refused. 257 would wrap to 1 if the number were kept in
// one byte. Each of the six calls must report kDbErrBadKeyNumber.
TEST_F(KeySearchTest, KeyNumbersOutsideTheIndexesAreRefused) {
  FileSet fs = CreateAndOpen({{8, 0}, {4, 1}});
  std::int32_t record = 0;
  KeyText key;
  for (std::uint16_t k : {0, 3, 257}) {
    e_.DbClearKey(fs, k);
    EXPECT_EQ(e_.DbErrorCode(), kDbErrBadKeyNumber);
    e_.DbSearchKey(fs, k, record, key);
    EXPECT_EQ(e_.DbErrorCode(), kDbErrBadKeyNumber);
    e_.DbNextKey(fs, k, record, key);
    EXPECT_EQ(e_.DbErrorCode(), kDbErrBadKeyNumber);
    EXPECT_FALSE(e_.DbKeyExists(fs, k, 0, "A"));
    EXPECT_EQ(e_.DbErrorCode(), kDbErrBadKeyNumber);
    e_.DbAddKey(fs, k, 1, "A");
    EXPECT_EQ(e_.DbErrorCode(), kDbErrBadKeyNumber);
    e_.DbDeleteKey(fs, k, 1, "A");
    EXPECT_EQ(e_.DbErrorCode(), kDbErrBadKeyNumber);
  }
}

// Reopening leaves nothing cached, so the search must read a page. The injected read fault turns
// into kDbErrDos, and the cursor stays invalid.
TEST_F(KeySearchTest, AFailedPageReadLeavesTheCursorInvalid) {
  FileSet fs = CreateAndOpen({{8, 0}});
  AddKeys(fs, 1, isam_test::Range(1, 100));
  e_.DbCloseFileSet(fs);
  fs = Open();
  platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosGeneralFailure);
  std::int32_t record = 0;
  KeyText key(K(50));
  e_.DbSearchKey(fs, 1, record, key);
  platform::ClearFileFaultsForTests();
  EXPECT_EQ(e_.DbErrorCode(), kDbErrDos);
  EXPECT_FALSE(Part(fs, 1).cursor.valid);
  // With the fault cleared, the same search finds record 50, so the failure left no lasting state.
  e_.DbSearchKey(fs, 1, record, key);
  EXPECT_EQ(record, 50);
}

// Three records added and one deleted leave 2 in use. A default FileSet is not open, so DbUsedRecs
// gives 0 and sets kDbErrNotOpen.
TEST_F(KeySearchTest, UsedRecsCountsRecordsInUse) {
  FileSet fs = CreateAndOpen({{8, 0}});
  Add(fs, 1);
  Add(fs, 2);
  Add(fs, 3);
  e_.DbDeleteRec(fs, 2);
  EXPECT_EQ(e_.DbUsedRecs(fs), 2);
  EXPECT_EQ(e_.DbUsedRecs(FileSet()), 0);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNotOpen);
}

}  // namespace
