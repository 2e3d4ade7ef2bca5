// Files that are not the ones the last writer left, met when a run takes the write lock. On a
// shared folder (the mount table faked through KESTREL_MOUNT_TABLE) a client served an older
// copy: the run changes nothing and says so, naming the share and the probe; KESTREL.ERR has
// it once a node and day. On a local disk the same is damage, which the run repairs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

Call At(std::string at, std::string name) {
  return {std::move(at), std::move(name), "20", "Lakeside, MI", "2400", {}, 5};
}

class FilesOutOfStep : public ::testing::Test {
 protected:
  FilesOutOfStep() {
    table = (tree.Root() / "mountinfo").string();
    BbsTree::WriteFile(table,
                       "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                       "61 28 0:51 / " +
                           tree.Master().string() +
                           " rw,relatime - fuse.glusterfs server:/bbs rw,user_id=0\n");
    tree.WriteActivityLog(1, Log({At("09:00", "FIRST CALLER")}));
    EXPECT_EQ(Run(1).exitCode, 0);
    // The header's record count as a client's older copy could give it.
    const fs::path data = tree.Master() / "KESTREL" / "KESTREL.DAT";
    const auto stamp = fs::last_write_time(data);
    std::fstream io(data, std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(8);
    char count = 0;
    io.get(count);
    io.seekp(8);
    io.put(static_cast<char>(count + 1));
    io.close();
    fs::last_write_time(data, stamp);
    tree.WriteActivityLog(1, Log({At("09:00", "FIRST CALLER"), At("09:10", "SECOND CALLER")}));
    tree.WriteActivityLog(2, Log({At("09:05", "OTHER NODE")}));
  }

  RunResult Run(int node, bool onTheShare = true) const {
    std::map<std::string, std::optional<std::string>> env{{"WCNODEID", std::to_string(node)}};
    if (onTheShare) env["KESTREL_MOUNT_TABLE"] = table;
    return tree.Run(RunSpec({"/L"}, env));
  }
  std::string ErrorLog() const { return BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  BbsTree tree;
  std::string table;
};

constexpr const char* kMessage = "ERROR!  The shared folder served old data.  Nothing changed.";

TEST_F(FilesOutOfStep, OnASharedFolderTheRunChangesNothingAndSaysWhy) {
  const fs::path data = tree.Master() / "KESTREL" / "KESTREL.DAT";
  const std::string before = BbsTree::ReadFile(data);
  const RunResult first = Run(1);
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_NE(first.out.find(kMessage), std::string::npos) << first.out;
  EXPECT_NE(first.err.find("fuse.glusterfs at " + tree.Master().string()), std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("kestrel-check --probe-share"), std::string::npos) << first.err;
  EXPECT_EQ(BbsTree::ReadFile(data), before);
  // The node's next runs say it on standard error only; another node says it once too.
  EXPECT_EQ(Run(1).exitCode, 1);
  EXPECT_EQ(Run(2).exitCode, 1);
  EXPECT_EQ(Run(2).exitCode, 1);
  EXPECT_EQ(Count(ErrorLog(), kMessage), 2) << ErrorLog();
}

TEST_F(FilesOutOfStep, OnALocalDiskItIsDamageAndTheRunRepairsIt) {
  const RunResult run = Run(1, false);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(ErrorLog().find("Repaired KESTREL files"), std::string::npos) << ErrorLog();
  EXPECT_EQ(Count(BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS"), "SECOND CALLER"), 1);
}

}  // namespace
}  // namespace e2e
