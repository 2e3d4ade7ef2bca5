// The files a run writes, in directories others may write too: another user's link is never
// written through, a display file that cannot be written is named with its Linux path and the
// reason, and a FIFO where a file should be is refused at once instead of stopping the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"
#include "tests/platform/foreign_link.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string CallOn(const std::string& at, const std::string& name) {
  return at + " " + name + " [20] - Springfield, IL at 9600 bps on " + DayText() + "\r\n" + at +
         " " + name + " logged off.  Time Logged: 5 with 10 left\r\n";
}

const std::string kVictim = "someone else's file\r\n";

TEST(FilesARunWrites, AnotherUsersLinkIsNeitherFollowedNorTouched) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  struct Case {
    const char* what;
    std::function<fs::path(const BbsTree&)> at;  // where the link is planted
    int node;                                    // the run's node (4 has no log: an error)
    std::string screen;                          // the program's own text on the transcript
    std::string named;                           // the file standard error names
  };
  const Case cases[] = {
      {"KESTREL.ERR", [](const BbsTree& t) { return t.Master() / "KESTREL.ERR"; }, 4,
       "ERROR!  Writing to the error log.  Program halted!", "C:\\WC30\\KESTREL.ERR -> "},
      {"the display file", [](const BbsTree& t) { return t.WorkDir() / "KESTREL.BBS"; }, 1,
       "Non-Fatal Error.  Unable to open COLOR display file.", "KESTREL.BBS: a symbolic link"},
      // A run killed in a change left the database in use, and a record the repair must leave
      // out: it goes to KESTREL.BAD.
      {"KESTREL.BAD",
       [](const BbsTree& t) {
         const fs::path dir = t.Master() / "KESTREL";
         std::string data = BbsTree::ReadFile(dir / "KESTREL.DAT");
         data[20] = 1;            // in use
         data[83 + 34] = '\x7f';  // record 1's city longer than its field
         BbsTree::WriteFile(dir / "KESTREL.DAT", data);
         fs::permissions(dir, fs::perms::all);
         return dir / "KESTREL.BAD";
       },
       1, "ERROR!  Opening KESTREL files.", "KESTREL.BAD: a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree;
    tree.WriteActivityLog(1, CallOn("06:10", "JOHN SMITH"));
    fs::remove(tree.Master() / "ACTIVITY.004");
    BbsTree::WriteFile(tree.Root() / "VICTIM", kVictim);
    // Directories everybody may add to, as on many BBSes.
    fs::permissions(tree.Root(), fs::perms::all);
    fs::permissions(tree.Master(), fs::perms::all);
    fs::permissions(tree.WorkDir(), fs::perms::all);
    ASSERT_EQ(tree.Run(RunSpec({"/L"}, {{"WCNODEID", "1"}})).exitCode, 0);
    fs::remove(tree.WorkDir() / "KESTREL.BBS");
    const fs::path link = c.at(tree);
    ASSERT_TRUE(platform_test::PlantLinkAs(platform_test::kOtherUser,
                                           (tree.Root() / "VICTIM").string(), link.string()));
    RunResult run = tree.Run(RunSpec({"/L"}, {{"WCNODEID", std::to_string(c.node)}}));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, c.screen)) << run.out;
    EXPECT_TRUE(Has(run.err, c.named)) << run.err;
    EXPECT_TRUE(Has(run.err, "symbolic link of nobody (65534), not followed")) << run.err;
    EXPECT_EQ(BbsTree::ReadFile(tree.Root() / "VICTIM"), kVictim);
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

// The display file's own text stays on the screen and in KESTREL.ERR; standard error adds the
// DOS name, the Linux path and the reason.
TEST(FilesARunWrites, ADisplayFileThatCannotBeWrittenIsNamedWithItsPathAndWhy) {
  struct Case {
    const char* what;
    std::string config;  // KESTREL.CFG: master, display and bulletin paths
    std::function<void(BbsTree&, RunSpec&)> prepare;
    std::string screen;
    std::vector<std::string> detail;  // lines standard error holds, with <root> for the tree
  };
  const std::string cfg = "C:\\WC30\\\r\nC:\\WC30\\DISP\\\r\nC:\\WC30\\BULL\\\r\n";
  const Case cases[] = {
      {"permission refused",
       cfg,
       [](BbsTree& tree, RunSpec& spec) {
         // Root may write anything: the run goes as nobody, in a tree it may write but the
         // display directory and its file.
         for (const auto& entry : fs::recursive_directory_iterator(tree.Root())) {
           fs::permissions(entry.path(), fs::perms::all);
         }
         fs::permissions(tree.Root(), fs::perms::all);
         BbsTree::WriteFile(tree.Master() / "DISP" / "HELLO1.BBS", "old\r\n");
         fs::permissions(tree.Master() / "DISP", fs::perms(0755));
         fs::permissions(tree.Master() / "DISP" / "HELLO1.BBS", fs::perms(0644));
         spec.binary = "/usr/bin/setpriv";
         spec.args = {
             "--reuid=65534", "--regid=65534", "--clear-groups", KESTREL_BINARY, "/L", "/H1"};
       },
       "Non-Fatal Error.  Unable to write COLOR display file.  The old one is kept.",
       {"kestrel: C:\\WC30\\DISP\\HELLO1.BBS -> <root>/WC30/DISP/HELLO1.BBS: permission denied"}},
      {"the directory missing",
       "C:\\WC30\\\r\nC:\\WC30\\NODISP\\\r\nC:\\WC30\\BULL\\\r\n",
       [](BbsTree&, RunSpec&) {},
       "Non-Fatal Error.  Unable to open COLOR display file.",
       {"kestrel: C:\\WC30\\NODISP\\HELLO1.BBS -> <root>/WC30/NODISP/HELLO1.BBS: no such "
        "directory <root>/WC30/NODISP"}},
      {"a drive letter with no KESTREL_DRIVE_",
       "C:\\WC30\\\r\nQ:\\DISP\\\r\nC:\\WC30\\BULL\\\r\n",
       [](BbsTree&, RunSpec& spec) { spec.env["KESTREL_DRIVE_Q"] = std::nullopt; },
       "Non-Fatal Error.  Unable to open COLOR display file.",
       {"kestrel: Q:\\DISP\\HELLO1.BBS -> /DISP/HELLO1.BBS: no such directory /DISP",
        "kestrel: KESTREL_DRIVE_Q is not set, so Q: is the root directory /"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "permission refused" &&
        (geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))) {
      continue;  // as an ordinary user the directory's mode refuses the run by itself
    }
    BbsTree tree;
    tree.WriteConfig(c.config);
    tree.WriteActivityLog(1, CallOn("06:10", "JOHN SMITH"));
    RunSpec spec({"/L", "/H1"}, {{"WCNODEID", "1"}});
    c.prepare(tree, spec);
    RunResult run = tree.Run(spec);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, c.screen)) << run.out;
    EXPECT_TRUE(
        ErrorLogMatches(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"), {c.screen}, 1, run))
        << BbsTree::ReadFile(tree.Master() / "KESTREL.ERR");
    std::string expected = "kestrel: " + c.screen + "\n";
    for (std::string line : c.detail) {
      for (std::size_t at; (at = line.find("<root>")) != std::string::npos;) {
        line.replace(at, 6, tree.Root().string());
      }
      expected += line + "\n";
    }
    EXPECT_TRUE(Has(run.err, expected)) << run.err;
  }
}

// A FIFO where a file the run reads or appends to should be: the run ends at once with the
// program's own error for that file, and standard error says what is there.
TEST(FilesARunWrites, AFifoWhereAFileShouldBeIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<fs::path(const BbsTree&)> at;
    int node;  // 4 has no log, so that an error is logged
    std::string screen;
    std::string named;
  };
  const Case cases[] = {
      {"KESTREL.CFG", [](const BbsTree& t) { return t.WorkDir() / "KESTREL.CFG"; }, 1,
       "ERROR!  Opening KESTREL.CFG.  Program halted!", "KESTREL.CFG: a FIFO"},
      {"MAKEWILD.DAT", [](const BbsTree& t) { return t.Master() / "MAKEWILD.DAT"; }, 1,
       "ERROR!  Opening MAKEWILD.DAT.  Program halted!", "MAKEWILD.DAT: a FIFO"},
      {"the activity log", [](const BbsTree& t) { return t.Master() / "ACTIVITY.001"; }, 1,
       "ERROR!  Opening ACTIVITY.001.  Program Halted!", "ACTIVITY.001: a FIFO"},
      {"KESTREL.ERR", [](const BbsTree& t) { return t.Master() / "KESTREL.ERR"; }, 4,
       "ERROR!  Writing to the error log.  Program halted!", "KESTREL.ERR: a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree;
    fs::remove(tree.Master() / "ACTIVITY.004");
    const fs::path fifo = c.at(tree);
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    RunResult run = tree.Run(RunSpec({"/L"}, {{"WCNODEID", std::to_string(c.node)}}));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_LT(run.ended - run.started, std::chrono::seconds(10));
    EXPECT_TRUE(Has(run.out, c.screen)) << run.out;
    EXPECT_TRUE(Has(run.err, c.named + ", not a regular file")) << run.err;
  }
}

}  // namespace
}  // namespace e2e
