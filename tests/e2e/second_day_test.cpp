// A sysop's second day with the programs: the version of each, the usage screen wherever kestrel
// runs without a switch, and a kept day's display file made without reading any log.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every program answers --version before anything else, outside a BBS tree too.
TEST(SecondDay, EachProgramTellsItsVersion) {
  BbsTree tree;
  fs::remove(tree.WorkDir() / "KESTREL.CFG");
  fs::remove(tree.Master() / "MAKEWILD.DAT");
  const fs::path dir = fs::path(KESTREL_BINARY).parent_path();
  for (const char* program :
       {"kestrel", "kestrel-check", "kestrel-web", "kestrel-watch", "kestrel-preview"}) {
    SCOPED_TRACE(program);
    const std::vector<std::vector<std::string>> lines = {{"--version"}, {"/L", "--version"}};
    for (const std::vector<std::string>& args : lines) {
      if (args.size() > 1 && std::string(program) != "kestrel") continue;
      RunResult run = tree.Run(
          RunSpec(args, {{"KESTREL_DRIVE_C", std::nullopt}}, {}, (dir / program).string()));
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(run.out, std::string(program) + " 3.50\n");
    }
  }
}

// No switch: the usage screen and exit 1, in a BBS tree, outside one, with the drive unmapped.
TEST(SecondDay, NoSwitchShowsTheUsageWhereverItRuns) {
  struct Case {
    const char* what;
    std::function<void(BbsTree&)> change;
    std::map<std::string, std::optional<std::string>> env;
  };
  const Case cases[] = {
      {"in a BBS tree", [](BbsTree&) {}, {}},
      {"outside a BBS tree",
       [](BbsTree& tree) {
         fs::remove(tree.WorkDir() / "KESTREL.CFG");
         fs::remove(tree.Master() / "MAKEWILD.DAT");
       },
       {}},
      {"no drive mapped", [](BbsTree&) {}, {{"KESTREL_DRIVE_C", std::nullopt}}},
      {"a bad node number", [](BbsTree&) {}, {{"WCNODEID", "abc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree;
    c.change(tree);
    RunResult run = tree.Run(RunSpec({}, c.env));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Has(run.out, "Usage: KESTREL [options]\n")) << run.out;
    EXPECT_FALSE(Has(run.out, "ERROR!")) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// /Y makes a kept day's display file from its kept file: it opens no log, so a node without one
// gets its file all the same.
TEST(SecondDay, AKeptDaysDisplayFileReadsNoLog) {
  BbsTree tree;
  fs::remove(tree.Master() / "ACTIVITY.009");
  RunResult run = tree.Run(RunSpec({"/Y", "/H9"}, {{"WCNODEID", "9"}}));
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_FALSE(Has(run.out, "ACTIVITY LOG")) << run.out;
  EXPECT_TRUE(fs::exists(tree.Master() / "DISP" / "HELLO9.BBS"));
}

}  // namespace
}  // namespace e2e
