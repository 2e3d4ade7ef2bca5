// A day whose listing index names one record twice (two runs of one node at once left such a
// day behind, before the runs took turns): no display file lists the caller twice, and a
// rebuild repairs the day first instead of failing half-way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"
#include "tests/e2e/database_dump.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

Call At(std::string at, std::string name) {
  return {std::move(at), std::move(name), "20", "Lakeside, MI", "2400", {}, 5};
}

class DamagedWalk : public ::testing::Test {
 protected:
  DamagedWalk() {
    tree.WriteActivityLog(1, Log({At("10:00", "BOB FIRST"), At("10:10", "BOB SECOND")}));
    tree.WriteActivityLog(2, Log({At("10:05", "ANN OTHER")}));
    EXPECT_EQ(Run(1, {"/A"}).exitCode, 0);
    EXPECT_EQ(Run(2, {"/L"}).exitCode, 0);
  }

  std::string Database() const { return (tree.Master() / "KESTREL" / "KESTREL").string(); }
  RunResult Run(int node, std::vector<std::string> args) const {
    return tree.Run(RunSpec(std::move(args), {{"WCNODEID", std::to_string(node)}}));
  }
  RunResult Check(std::vector<std::string> args) const {
    const fs::path check = fs::path(KESTREL_BINARY).parent_path() / "kestrel-check";
    args.push_back(Database());
    return tree.Run(RunSpec(std::move(args), {}, {}, check.string()));
  }

  // The index gains a second entry for the first record it names, under another key.
  void NameARecordTwice(std::uint16_t index) {
    isam::Engine engine;
    engine.SetDbStationNumber(9);
    engine.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
    isam::FileSet db;
    engine.DbOpenFileSet(db, Database(), false, false, false, true);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    engine.DbLockAll();
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    engine.DbClearKey(db, index);
    std::int32_t record = 0;
    isam::KeyText key;
    engine.DbNextKey(db, index, record, key);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    std::string later = key.str();
    later.back() = static_cast<char>(later.back() + 1);
    engine.DbAddKey(db, index, record, later);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    engine.DbUnlockAll();
    engine.DbCloseFileSet(db);
    engine.DbExitEngine();
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }

  const std::map<std::string, int> kDay{
      {"ANN OTHER@2", 1}, {"BOB FIRST@1", 1}, {"BOB SECOND@1", 1}};
  BbsTree tree;
};

TEST_F(DamagedWalk, TheDisplayRunRepairsAndListsEachCallerOnce) {
  NameARecordTwice(3);  // the listing order
  const RunResult run = Run(1, {"/S-"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string display = BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS");
  for (const char* name : {"BOB FIRST", "BOB SECOND", "ANN OTHER"}) {
    EXPECT_EQ(Count(display, name), 1) << name << "\n" << display;
  }
  EXPECT_NE(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR").find("Repaired KESTREL files"),
            std::string::npos);
  EXPECT_EQ(Check({"--network", "2"}).exitCode, 0);
  EXPECT_EQ(DumpedCallers(tree), kDay);
}

TEST_F(DamagedWalk, ARebuildRepairsFirstAndKeepsEveryCaller) {
  NameARecordTwice(2);  // the caller and node, which the rebuild walks
  // Node 1's records are put back as they were; node 2's log is read again.
  const RunResult run = Run(1, {"/R2"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(tree.Master() / "KESTREL" / "KESTREL.BAK"));
  EXPECT_EQ(Check({"--network", "2"}).exitCode, 0);
  EXPECT_EQ(DumpedCallers(tree), kDay);
}

}  // namespace
}  // namespace e2e
