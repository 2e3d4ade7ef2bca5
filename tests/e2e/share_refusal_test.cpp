// The three programs on a networked BBS whose database directory lies on a file system that
// keeps byte-range locks on this machine (the mount table faked through KESTREL_MOUNT_TABLE),
// and the share probe run as two programs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/share_probe.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Tool(const std::string& name) {
  return (fs::path(KESTREL_BINARY).parent_path() / name).string();
}

const std::string kCall = "09:05 JOHN DOE [20] - Springfield, IL at 9600 bps on " + DayText() +
                          "\r\n09:05 JOHN DOE logged off.  Time Logged: 5 with 10 left\r\n";

class ShareRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    table = (tree.Root() / "mountinfo").string();
    BbsTree::WriteFile(table,
                       "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                       "61 28 0:51 / " +
                           tree.Master().string() +
                           " rw,nosuid - fuse.sshfs sysop@server:/bbs rw,user_id=0\n");
    tree.WriteActivityLog(1, kCall);
    watchConfig = tree.Root() / "watch.toml";
    BbsTree::WriteFile(watchConfig, "kestrel = \"" + std::string(KESTREL_BINARY) +
                                        "\"\nworkdir = \"" + tree.WorkDir().string() +
                                        "\"\n[drives]\nC = \"" + tree.Root().string() +
                                        "\"\n[[node]]\nnumber = 1\noutputs = \"/H1\"\n");
  }
  std::map<std::string, std::optional<std::string>> Env(bool oneMachine) const {
    return {{"KESTREL_MOUNT_TABLE", table},
            {"WCNODEID", "1"},
            {"KESTREL_NODES_ON_ONE_MACHINE",
             oneMachine ? std::optional<std::string>("1") : std::nullopt}};
  }

  BbsTree tree;
  std::string table;
  fs::path watchConfig;
};

TEST_F(ShareRefusal, EveryProgramRefusesAShareWhoseLocksStayHere) {
  const std::string dbName = "C:\\WC30\\KESTREL\\KESTREL";
  struct Case {
    const char* name;
    std::string binary;  // empty: kestrel
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {"kestrel", "", {"/L", "/H1"}, 1},
      {"kestrel-check", Tool("kestrel-check"), {"--network", "2", dbName}, 2},
      {"kestrel-watch",
       Tool("kestrel-watch"),
       {"--config", watchConfig.string(), "--check-config"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = tree.Run(RunSpec(c.args, Env(false), {}, c.binary));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    for (const std::string& part :
         {std::string("fuse.sshfs"), "mounted at " + tree.Master().string(),
          std::string("GlusterFS"), std::string("--probe-share"),
          std::string("KESTREL_NODES_ON_ONE_MACHINE=1")}) {
      EXPECT_NE(r.err.find(part), std::string::npos) << part << " not in: " << r.err;
    }
  }
  // Kestrel stopped before the database: nothing made, one entry in the error log.
  EXPECT_FALSE(fs::exists(tree.Master() / "KESTREL" / "KESTREL.DAT"));
  EXPECT_EQ(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR")
                .find("ERROR!  Database on fuse.sshfs, "
                      "whose locks stay on this machine: "
                      "use GlusterFS, NFS or SMB."),
            81u);
}

TEST_F(ShareRefusal, NodesOnOneMachineRunAndSaySoInTheErrorLog) {
  const RunResult r = tree.Run(RunSpec({"/L", "/H1"}, Env(true)));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string note =
      "The database is on fuse.sshfs, whose locks stay on this machine; "
      "KESTREL_NODES_ON_ONE_MACHINE=1 says every node runs here.";
  EXPECT_TRUE(ErrorLogMatches(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"), {note}, 1, r));
  EXPECT_NE(BbsTree::ReadFile(tree.Master() / "DISP" / "HELLO1.BBS").find("JOHN DOE"),
            std::string::npos);
  // Once a node and day: the node's next runs leave the log alone, another node says it once.
  for (int run = 0; run < 3; ++run) ASSERT_EQ(tree.Run(RunSpec({"/L"}, Env(true))).exitCode, 0);
  EXPECT_TRUE(ErrorLogMatches(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"), {note}, 1, r));
  auto onNode2 = Env(true);
  onNode2["WCNODEID"] = "2";
  ASSERT_EQ(tree.Run(RunSpec({"/L"}, onNode2)).exitCode, 0);
  const std::string log = BbsTree::ReadFile(tree.Master() / "KESTREL.ERR");
  EXPECT_NE(log.find(note), log.rfind(note)) << log;

  const RunResult check = tree.Run(RunSpec({"--network", "2", "C:\\WC30\\KESTREL\\KESTREL"},
                                           Env(true), {}, Tool("kestrel-check")));
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_NE(check.err.find(note), std::string::npos) << check.err;

  // Without a network the nodes take no locks at all: the share is not asked about.
  tree.WriteMakewild("Kestrel Test BBS", "C:\\WC30\\KESTREL\\", 0);
  const RunResult single = tree.Run(RunSpec({"/L", "/H1"}, Env(false)));
  EXPECT_EQ(single.exitCode, 0) << single.err;
}

// Holder and tester as two programs on one directory: the kernel passes the locks between
// them, and both went through one mount of one machine, which proves nothing about a network:
// no verdict. The tester finds the holder's fresh file, and the holder removes it.
TEST_F(ShareRefusal, TheProbeRunAsTwoProgramsOnOneMountGivesNoVerdict) {
  const std::string dir = (tree.Root() / "WC30" / "KESTREL").string();
  fs::create_directories(dir);
  RunResult held;
  std::thread holder([&] {
    held = tree.Run(RunSpec({"--probe-share", dir, "--hold"}, {}, {}, Tool("kestrel-check")));
  });
  const RunResult tested = tree.Run(RunSpec({"--probe-share", dir}, {}, {}, Tool("kestrel-check")));
  holder.join();
  EXPECT_EQ(held.exitCode, 2) << held.out << held.err;
  EXPECT_EQ(tested.exitCode, 2) << tested.out << tested.err;
  for (const RunResult* side : std::initializer_list<const RunResult*>{&held, &tested}) {
    EXPECT_NE(side->out.find("no verdict: byte-range locks and bytes passed"), std::string::npos)
        << side->out;
    EXPECT_NE(side->out.find("this proves nothing about the network"), std::string::npos)
        << side->out;
  }
  // Each says at once what it waits for; the holder names its file for the tester.
  EXPECT_NE(held.out.find("waiting up to 120 s for the tester"), std::string::npos) << held.out;
  EXPECT_NE(held.out.find("--file KP"), std::string::npos) << held.out;
  EXPECT_NE(tested.out.find("as the tester: waiting up to 30 s"), std::string::npos) << tested.out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(platform::IsProbeFileName(entry.path().filename().string())) << entry.path();
  }

  const RunResult usage = tree.Run(RunSpec({"--hold", dir}, {}, {}, Tool("kestrel-check")));
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.err.find("--hold goes with --probe-share"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace e2e
