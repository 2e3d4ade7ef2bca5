// What a sysop sees when the database stays locked, when the display file cannot be written,
// and when the database cannot be read whole: exit code 1, the reason in KESTREL.ERR, and the
// old display file left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kOldScreen = "old screen\r\n";

std::string CallOn(const std::string& at, const std::string& name) {
  return at + " " + name + " [20] - Springfield, IL at 9600 bps on " + DayText() + "\r\n" + at +
         " " + name + " logged off.  Time Logged: 5 with 10 left\r\n";
}

class LockAndDisplayErrors : public ::testing::Test {
 protected:
  LockAndDisplayErrors() {
    tree.WriteActivityLog(1, CallOn("06:10", "JOHN SMITH"));
    tree.WriteActivityLog(2, CallOn("07:42", "MARY JONES"));
  }
  RunResult RunOn(int node, std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> env = {}) {
    env["WCNODEID"] = std::to_string(node);
    return tree.Run(RunSpec(std::move(args), std::move(env)));
  }
  fs::path Display() const { return tree.WorkDir() / "KESTREL.BBS"; }
  std::string ErrorLog() const { return BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"); }
  std::string Database() const { return (tree.Master() / "KESTREL" / "KESTREL").string(); }

  BbsTree tree;
};

TEST_F(LockAndDisplayErrors, ADatabaseHeldByAnotherNodeForTheWholeWaitIsAnError) {
  ASSERT_EQ(RunOn(1, {"/L"}).exitCode, 0);
  BbsTree::WriteFile(Display(), kOldScreen);
  // Node 9 holds the write lock for good; the runs wait 1.5 s instead of about 50.
  isam::Engine other;
  other.SetDbStationNumber(9);
  other.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
  isam::FileSet db;
  other.DbOpenFileSet(db, Database(), false, false, false, true);
  ASSERT_TRUE(other.DbOk()) << other.DbErrorCode();
  other.DbLockAll();
  ASSERT_TRUE(other.DbOk());
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : {Case{{"/L"}, "ERROR!  Database busy.  Call not recorded."},
                        Case{{"/S-"}, "ERROR!  Database busy.  Bulletin not written."}}) {
    SCOPED_TRACE(c.message);
    fs::remove(tree.Master() / "KESTREL.ERR");
    RunResult run = RunOn(2, c.args, {{"KESTREL_LOCK_WAIT_MS", "1500"}});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("Database lock retry #  1\n"), std::string::npos) << run.out;
    EXPECT_TRUE(ErrorLogMatches(ErrorLog(), {c.message}, 2, run)) << ErrorLog();
    EXPECT_EQ(BbsTree::ReadFile(Display()), kOldScreen);
  }
  other.DbUnlockAll();
  other.DbCloseFileSet(db);
  other.DbExitEngine();
  // Once the node lets go, Mary's call is recorded after all.
  RunResult run = RunOn(2, {"/L"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(BbsTree::ReadFile(Display()).find("MARY JONES"), std::string::npos);
}

TEST_F(LockAndDisplayErrors, ADisplayFileThatCannotBeReplacedEndsTheRunWithOne) {
  // A directory where the display file should be: neither a rename nor a write in place can
  // put a file there.
  fs::create_directory(Display());
  RunResult run = RunOn(1, {"/L"});
  EXPECT_EQ(run.exitCode, 1) << run.out;
  const std::string message =
      "Non-Fatal Error.  Unable to write COLOR display file.  The old one is kept.";
  EXPECT_TRUE(ErrorLogMatches(ErrorLog(), {message}, 1, run)) << ErrorLog();
  // The call itself is recorded, and no temporary file stays behind.
  fs::remove(Display());
  EXPECT_EQ(RunOn(1, {"/S-"}).exitCode, 0);
  EXPECT_NE(BbsTree::ReadFile(Display()).find("JOHN SMITH"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(tree.WorkDir())) {
    EXPECT_EQ(entry.path().filename().string().find(".kestrel-"), std::string::npos)
        << entry.path();
  }
}

TEST_F(LockAndDisplayErrors, TheDisplayFileIsReplacedThroughASymbolicLink) {
  fs::create_directory(tree.Root() / "shared");
  BbsTree::WriteFile(tree.Root() / "shared" / "TODAY.BBS", kOldScreen);
  fs::create_symlink(tree.Root() / "shared" / "TODAY.BBS", Display());
  ASSERT_EQ(RunOn(1, {"/L"}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(Display()));
  EXPECT_NE(BbsTree::ReadFile(tree.Root() / "shared" / "TODAY.BBS").find("JOHN SMITH"),
            std::string::npos);
}

// An index cut short, found at the open (its pages gone) or only by the listing's walk (its
// last page cut): the database is repaired, the day listed whole, and the repair logged.
TEST_F(LockAndDisplayErrors, AnIndexCutShortIsRepairedAndTheDayListedWhole) {
  ASSERT_EQ(RunOn(1, {"/L"}).exitCode, 0);
  ASSERT_EQ(RunOn(2, {"/L"}).exitCode, 0);
  const fs::path index = Database() + ".IX";
  const std::string bytes = BbsTree::ReadFile(index);
  ASSERT_GT(bytes.size(), 512u);
  for (const std::uintmax_t cut : {std::uintmax_t{512}, std::uintmax_t{bytes.size() - 1}}) {
    SCOPED_TRACE(cut);
    BbsTree::WriteFile(index, bytes);
    BbsTree::WriteFile(Display(), kOldScreen);
    fs::remove(tree.Master() / "KESTREL.ERR");
    fs::resize_file(index, cut);
    RunResult run = RunOn(1, {"/S-"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string display = BbsTree::ReadFile(Display());
    EXPECT_NE(display.find("JOHN SMITH"), std::string::npos) << run.out;
    EXPECT_NE(display.find("MARY JONES"), std::string::npos) << run.out;
    EXPECT_NE(ErrorLog().find("Repaired KESTREL files after an interrupted run."),
              std::string::npos)
        << ErrorLog() << run.out;
  }
}

}  // namespace
}  // namespace e2e
