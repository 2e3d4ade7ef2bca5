// The integrity checker names the first broken rule of a damaged index in words.
#include <gtest/gtest.h>

#include <functional>

#include "isam/parts.h"
#include "tests/isam/key_fixture.h"

namespace {

using namespace isam;
using isam_test::K;
using isam_test::PageView;
using isam_test::Range;

class IntegrityCheckTest : public isam_test::KeyFixture {
 protected:
  // Keys 10..630: leaves 1 and 2 under root 3.
  FileSet TwoLeaves() {
    // The 63 keys overflow a 62-entry leaf. It splits into 10..310 on page 1 and 330..630 on page
    // 2, with 320 as the only separator in root page 3.
    FileSet fs = CreateAndOpen({{8, 0}});
    AddKeys(fs, 1, Range(10, 630, 10));
    return fs;
  }
  // Changes page p of index 1 in the cache.
  void Damage(FileSet fs, std::int32_t page, const std::function<void(WidePage)>& change) {
    FileSetImpl& f = Impl(fs);
    WidePage p;
    ASSERT_EQ(f.engine->cache.Fetch(f, page, 1, p), 0);
    // The change lives only in the cache slot, which is marked dirty, and the checker still sees
    // it.
    change(p);
    EXPECT_TRUE(f.engine->cache.MarkDirty(p));
  }
};

TEST_F(IntegrityCheckTest, ASoundFileSetHasNothingToReport) {
  FileSet fs = TwoLeaves();
  IntegrityReport r = CheckFileSet(e_, fs);
  EXPECT_TRUE(r.Sound()) << r.problem;
  EXPECT_TRUE(e_.DbOk());
  e_.DbCloseFileSet(fs);
  // A closed file set is reported with kDbErrNotOpen rather than with a problem text.
  r = CheckFileSet(e_, fs);
  EXPECT_FALSE(r.Sound());
  EXPECT_EQ(r.code, kDbErrNotOpen);
}

// Traced on TwoLeaves: page 2 entry 5 is key 370, so "0001" no longer sorts after 360. The root
// separator keeps record 320 under key "0900", so 330 falls before it. Page 9 lies beyond the
// three handed out, and an extra allocation leaves page 4 neither in the tree nor on the chain.
TEST_F(IntegrityCheckTest, EachBrokenRuleIsNamed) {
  struct Case {
    const char* name;
    std::function<void(FileSet)> damage;
    std::string expected;
  } cases[] = {
      {"underfull leaf", [this](FileSet fs) { Damage(fs, 1, [](WidePage p) { p.SetCount(30); }); },
       "index 1: page 1 holds 30 entries; a page other than the root needs 31 to 62 (T1)"},
      {"keys out of order",
       [this](FileSet fs) { Damage(fs, 2, [](WidePage p) { p.SetKey(5, "0001"); }); },
       "index 1: page 2 entry 5 (\"0001\", record 370) does not sort after (\"0360\", record "
       "360) (T3)"},
      {"separator out of order",
       [this](FileSet fs) { Damage(fs, 3, [](WidePage p) { p.SetKey(1, "0900"); }); },
       "index 1: page 2 entry 1 (\"0330\", record 330) does not sort after (\"0900\", record "
       "320) (T3)"},
      {"key count", [this](FileSet fs) { Impl(fs).parts[1].keyCount += 1; },
       "index 1: the tree holds 63 entries but the key count is 64 (T4)"},
      {"child in a leaf",
       [this](FileSet fs) { Damage(fs, 1, [](WidePage p) { p.SetChild(7, 2); }); },
       "index 1: page 1 is a leaf but entry 7 has child 2 (T2)"},
      {"page twice", [this](FileSet fs) { Damage(fs, 3, [](WidePage p) { p.SetChild(1, 1); }); },
       "index 1: page 3 (entry 1) names page 1, which is in the tree already (T2)"},
      {"page never handed out",
       [this](FileSet fs) { Damage(fs, 3, [](WidePage p) { p.SetChild(1, 9); }); },
       "index 1: page 3 (entry 1) names page 9, which was never handed out (T5)"},
      {"tree page on the chain", [this](FileSet fs) { EXPECT_EQ(ReleaseUnit(Impl(fs), 1, 2), 0); },
       "index 1: the free chain names page 2, which is in the tree (T5)"},
      {"free count", [this](FileSet fs) { Impl(fs).parts[1].freeCount = 1; },
       "index 1: the free chain holds 0 pages but its count is 1 (T5)"},
      {"lost page",
       [this](FileSet fs) {
         std::int32_t page = 0;
         EXPECT_EQ(AllocateUnit(Impl(fs), 1, page), 0);
       },
       "index 1: 4 pages are handed out but 3 are in the tree and 0 on the free chain (T5)"},
      {"data chain",
       [this](FileSet fs) {
         Add(fs, 1);
         Impl(fs).Data().freeCount = 2;
       },
       "data file: the free chain holds 0 records but its count is 2 (D1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a freshly built two-leaf file set.
    FileSet fs = TwoLeaves();
    c.damage(fs);
    IntegrityReport r = CheckFileSet(e_, fs);
    EXPECT_EQ(r.problem, c.expected);
    // Closing must not write the damage back for the next case: the files go.
    Impl(fs).engine->cache.DiscardFileSet(Impl(fs));
    Impl(fs).parts[1].headerDirty = false;
    e_.DbCloseFileSet(fs);
    e_.DbDeleteFileSet(Base());
  }
}

TEST_F(IntegrityCheckTest, LeavesAtTwoDepthsAreNamed) {
  FileSet fs = CreateAndOpen({{8, 0}});
  AddKeys(fs, 1, Range(1, 6000));  // three levels
  PageView root = Page(fs, 1, Part(fs, 1).root);
  // The root's first child replaced by a leaf: that leaf sits one level too high.
  std::int32_t leaf = Page(fs, 1, root.left).left;
  ASSERT_EQ(Page(fs, 1, leaf).left, 0);
  ASSERT_NE(leaf, 0);
  // Pointing the root straight at that leaf puts it at depth 2 while the other leaves stay at
  // depth 3, with the root as depth 1.
  Damage(fs, Part(fs, 1).root, [&](WidePage p) { p.SetLeftChild(leaf); });
  IntegrityReport r = CheckFileSet(e_, fs);
  // Only the phrase is matched, because the full text also names pages.
  EXPECT_NE(r.problem.find("lies at depth 3, another leaf at depth 2"), std::string::npos)
      << r.problem;
}

}  // namespace
