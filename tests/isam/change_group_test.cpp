// Change groups beyond crashes and failures (those are in the SaveMode crash sweep): refusals
// that leave a group going, nesting, a group left open at unlock or close, and groups where
// they do nothing (outside SaveMode).
#include <gtest/gtest.h>

#include <functional>

#include "isam/integrity_check.h"
#include "tests/isam/db_fixture.h"

namespace {

using namespace isam;

class ChangeGroupTest : public isam_test::DbFixture {
 protected:
  // A record with its key in index 1, inside whatever group is open.
  std::int32_t AddCaller(FileSet fs, int i) {
    std::int32_t n = Add(fs, i);
    e_.DbAddKey(fs, 1, n, "CALLER " + std::to_string(i));
    EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    return n;
  }
};

// A key found present or missing, and a record size that does not fit, change nothing: the
// group goes on and commits everything else.
TEST_F(ChangeGroupTest, ARefusalInsideAGroupLeavesItGoing) {
  CreateCallers();
  FileSet fs = Open(true);
  const std::int32_t first = AddCaller(fs, 1);
  e_.DbBeginChange(fs);
  const std::int32_t second = AddCaller(fs, 2);
  e_.DbAddKey(fs, 1, first, "CALLER 1");
  EXPECT_EQ(e_.DbErrorCode(), kDbErrKeyPresent);
  e_.DbDeleteKey(fs, 2, second, "NOBODY");
  EXPECT_EQ(e_.DbErrorCode(), kDbErrKeyNotFound);
  std::int32_t none = 0;
  e_.DbAddRec(fs, none, std::vector<std::uint8_t>(5));
  EXPECT_EQ(e_.DbErrorCode(), kDbErrBufferSize);
  e_.DbAddKey(fs, 2, second, "TOWN");
  EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  e_.DbEndChange(fs);
  EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  EXPECT_EQ(SizeOf(Dia()), 1u);  // committed
  e_.DbCloseFileSet(fs);

  fs = Open(true);
  EXPECT_TRUE(CheckFileSet(e_, fs).Sound());
  EXPECT_EQ(e_.DbUsedRecs(fs), 2);
  EXPECT_TRUE(e_.DbKeyExists(fs, 1, second, "CALLER 2"));
  EXPECT_TRUE(e_.DbKeyExists(fs, 2, second, "TOWN"));
  e_.DbCloseFileSet(fs);
}

// Only the outermost end commits; until then the journal holds the whole group.
TEST_F(ChangeGroupTest, NestedGroupsCommitAtTheOutermostEnd) {
  CreateCallers();
  FileSet fs = Open(true);
  e_.DbBeginChange(fs);
  AddCaller(fs, 1);
  e_.DbBeginChange(fs);
  AddCaller(fs, 2);
  e_.DbEndChange(fs);
  EXPECT_TRUE(e_.DbOk());
  EXPECT_GT(SizeOf(Dia()), 1u);
  AddCaller(fs, 3);
  e_.DbEndChange(fs);
  EXPECT_TRUE(e_.DbOk());
  EXPECT_EQ(SizeOf(Dia()), 1u);
  e_.DbEndChange(fs);  // no group open: nothing to do
  EXPECT_TRUE(e_.DbOk());
  e_.DbCloseFileSet(fs);
  fs = Open(true);
  EXPECT_EQ(e_.DbUsedRecs(fs), 3);
  e_.DbCloseFileSet(fs);
}

// A group left open is committed by the release of the write lock (which writes the station
// area where the journal is) and by the close.
TEST_F(ChangeGroupTest, AGroupLeftOpenIsCommittedByUnlockAndClose) {
  struct Way {
    const char* name;
    bool network;
    std::function<void(FileSet&)> end;
  };
  const std::vector<Way> ways = {
      {"close", false, [&](FileSet& fs) { e_.DbCloseFileSet(fs); }},
      {"unlock", true,
       [&](FileSet& fs) {
         e_.DbUnlockAll();
         EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
         e_.DbCloseFileSet(fs);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    e_.DbDeleteFileSet(Base());
    CreateCallers();
    FileSet fs = Open(true, way.network);
    if (way.network) e_.DbLockAll();
    e_.DbBeginChange(fs);
    const std::int32_t r = AddCaller(fs, 7);
    way.end(fs);
    EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    fs = Open(true);
    EXPECT_TRUE(CheckFileSet(e_, fs).Sound());
    EXPECT_TRUE(e_.DbKeyExists(fs, 1, r, "CALLER 7"));
    e_.DbCloseFileSet(fs);
  }
}

// Outside SaveMode a group changes nothing: the same operations leave the same bytes.
TEST_F(ChangeGroupTest, OutsideSaveModeAGroupChangesNothing) {
  std::vector<std::string> files[2];
  for (int grouped = 0; grouped < 2; ++grouped) {
    e_.DbDeleteFileSet(Base());
    CreateCallers();
    FileSet fs = Open(false);
    std::int32_t previous = 0;
    for (int i = 1; i <= 70; ++i) {
      if (grouped != 0) e_.DbBeginChange(fs);
      const std::int32_t r = AddCaller(fs, i);
      if (i % 3 == 0) {
        e_.DbDeleteKey(fs, 1, previous, "CALLER " + std::to_string(i - 1));
        e_.DbDeleteRec(fs, previous);
      }
      previous = r;
      if (grouped != 0) e_.DbEndChange(fs);
      ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    }
    e_.DbCloseFileSet(fs);
    files[grouped] = {ReadFile(Dat()), ReadFile(Ix()), ReadFile(Dia())};
  }
  EXPECT_EQ(files[0], files[1]);
}

}  // namespace
