// The rebuild of the day (/R) end to end: every node's log read by one run under one hold of
// the lock, logs that cannot be read skipped with a warning while their nodes keep what the
// day held, a display file that cannot be written after the database work is done, and the
// database compared with the logs through kestrel-check --dump.
#include "app/day_rebuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"
#include "tests/e2e/database_dump.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Call(const std::string& at, const std::string& name,
                 const std::string& date = DayText()) {
  return at + " " + name + " [20] - Anytown, ST at 2400 bps on " + date + "\r\n" + at + " " + name +
         " logged off.  Time Logged: 5 with 10 left\r\n";
}

RunResult RunOn(const BbsTree& tree, int node, std::vector<std::string> args) {
  args.push_back("/S-");
  return tree.Run(RunSpec(std::move(args), {{"WCNODEID", std::to_string(node)}}));
}

// The day before each case: one call on each of nodes 1 to 3, recorded by /L runs.
void DayOfThreeNodes(BbsTree& tree) {
  tree.WriteActivityLog(1, Call("06:10", "JOHN SMITH"));
  tree.WriteActivityLog(2, Call("07:42", "MARY JONES"));
  tree.WriteActivityLog(3, Call("08:10", "BOB BROWN"));
  for (int node = 1; node <= 3; ++node) ASSERT_EQ(RunOn(tree, node, {"/L"}).exitCode, 0);
}

TEST(DayRebuild, EveryReadableLogIsAddedOnceAndNoNodeLosesItsCallers) {
  struct Case {
    const char* what;
    std::function<void(BbsTree&)> change;  // after the day's first calls, before /R
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> said;  // transcript lines
    std::map<std::string, int> callers;
    std::vector<std::string> notSaid = {};
  };
  const std::map<std::string, int> kWholeDay = {
      {"JOHN SMITH@1", 2}, {"ANN LEE@1", 1}, {"MARY JONES@2", 1}, {"BOB BROWN@3", 1}};
  auto secondCalls = [](BbsTree& tree) {
    // Calls no /L run recorded, as after a watcher that was not running.
    tree.WriteActivityLog(
        1, Call("06:10", "JOHN SMITH") + Call("09:00", "ANN LEE") + Call("09:30", "JOHN SMITH"));
  };
  const Case cases[] = {
      {"every log",
       secondCalls,
       {"/R", "/H1"},
       0,
       {"Day rebuilt from 10 activity logs."},
       kWholeDay},
      {"a node named without a log",
       [&](BbsTree& tree) {
         secondCalls(tree);
         fs::remove(tree.Master() / "ACTIVITY.004");
       },
       {"/R1,2,3,4", "/H1"},
       0,
       {"ACTIVITY.004 skipped: not found in the Master Path.", "Day rebuilt from 3 activity logs."},
       kWholeDay},
      {"a log that vanished keeps its node's callers",
       [&](BbsTree& tree) {
         secondCalls(tree);
         fs::remove(tree.Master() / "ACTIVITY.003");
       },
       {"/R", "/H1"},
       0,
       {"Day rebuilt from 9 activity logs."},
       kWholeDay},
      {"a log that is not a regular file",
       [&](BbsTree& tree) {
         secondCalls(tree);
         fs::remove(tree.Master() / "ACTIVITY.002");
         fs::create_directory(tree.Master() / "ACTIVITY.002");
       },
       {"/R1,2,3", "/H1"},
       0,
       {"ACTIVITY.002 skipped: it cannot be opened."},
       kWholeDay},
      {"node 0 on a network",
       [&](BbsTree& tree) {
         secondCalls(tree);
         tree.WriteActivityLog(0, Call("10:00", "LOCAL SYSOP"));
       },
       {"/R", "/H1"},
       0,
       {"Day rebuilt from 11 activity logs."},
       {{"JOHN SMITH@1", 2},
        {"ANN LEE@1", 1},
        {"MARY JONES@2", 1},
        {"BOB BROWN@3", 1},
        {"LOCAL SYSOP@0", 1}}},
      {"the display file cannot be written",
       [&](BbsTree& tree) {
         secondCalls(tree);
         fs::remove_all(tree.Master() / "DISP");
       },
       {"/R", "/H1"},
       1,
       {"Day rebuilt from 10 activity logs."},
       kWholeDay},
      {"the nodes not named keep theirs",
       [&](BbsTree& tree) {
         secondCalls(tree);
         tree.WriteActivityLog(2, Call("07:42", "MARY JONES") + Call("10:00", "NOT READ"));
       },
       {"/R1", "/H1"},
       0,
       {"Day rebuilt from 1 activity log."},
       kWholeDay},
      // Not one chosen log read: nothing was rebuilt, and the run says so and ends with 1.
      {"no chosen log at all",
       [&](BbsTree& tree) { fs::remove(tree.Master() / "ACTIVITY.009"); },
       {"/R9", "/H1"},
       1,
       {"ACTIVITY.009 skipped: not found in the Master Path.", std::string(app::kNoLogRebuiltText)},
       {{"JOHN SMITH@1", 1}, {"MARY JONES@2", 1}, {"BOB BROWN@3", 1}},
       {"Day rebuilt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree;
    DayOfThreeNodes(tree);
    c.change(tree);
    RunResult run = RunOn(tree, 1, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    for (const std::string& line : c.said) {
      EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
    for (const std::string& text : c.notSaid) {
      EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
    EXPECT_EQ(DumpedCallers(tree), c.callers);
    EXPECT_FALSE(fs::exists(tree.Master() / "KESTREL" / "KESTREL.BAK"));
    // A second rebuild adds nothing twice.
    RunOn(tree, 1, c.args);
    EXPECT_EQ(DumpedCallers(tree), c.callers) << "after a second /R";
  }
}

TEST(DayRebuild, ANodesOwnDatabaseIsRebuiltFromItsOwnLogOnly) {
  BbsTree tree;
  DayOfThreeNodes(tree);
  tree.WriteActivityLog(3, Call("08:10", "BOB BROWN") + Call("11:00", "BOB BROWN"));
  RunResult run = RunOn(tree, 3, {"/R", "/N-", "/H3"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("Day rebuilt from 1 activity log.\n"), std::string::npos) << run.out;
  EXPECT_EQ(DumpedCallers(tree, "C:\\WC30\\KESTREL\\KESTREL3"),
            (std::map<std::string, int>{{"BOB BROWN@3", 2}}));
}

}  // namespace
}  // namespace e2e
