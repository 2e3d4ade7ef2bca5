// Two runs of one node at once (the BBS's event and the watcher, a daily run, a sysop by
// hand): the second waits until the first has closed the database, so that it never works
// from a record count the first has changed without telling it. Both calls are recorded and
// the database stays sound.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "isam/isam.h"
#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Call At(std::string at, std::string name) {
  return {std::move(at), std::move(name), "20", "Lakeside, MI", "2400", {}, 5};
}

class StationClaim : public ::testing::Test {
 protected:
  StationClaim() { tree.WriteMakewild("THE SAMPLE BOARD"); }

  std::string Database() const { return (tree.Master() / "KESTREL" / "KESTREL").string(); }
  fs::path PauseFile() const { return tree.Root() / "paused"; }

  RunSpec OnNode(int node, std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> env = {}) const {
    env["WCNODEID"] = std::to_string(node);
    return RunSpec(std::move(args), std::move(env));
  }

  // A run of `node` held between its open of the database and its first lock.
  std::future<RunResult> HeldAfterOpen(int node, std::vector<std::string> args) {
    RunSpec spec = OnNode(
        node, std::move(args),
        {{"KESTREL_PAUSE_AT", "open.before-lock"}, {"KESTREL_PAUSE_FILE", PauseFile().string()}});
    auto held = std::async(std::launch::async, [this, spec] { return tree.Run(spec); });
    for (int i = 0; i < 3000 && !fs::exists(PauseFile()); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(PauseFile())) << "the run never reached the open";
    return held;
  }

  RunResult Check(std::vector<std::string> args) const {
    const fs::path check = fs::path(KESTREL_BINARY).parent_path() / "kestrel-check";
    args.push_back(Database());
    return tree.Run(RunSpec(std::move(args), {}, {}, check.string()));
  }

  // "NAME node" -> calls, from the export.
  std::map<std::string, int> Callers(int networkKind = 2) const {
    RunResult run = networkKind == 0 ? Check({"--dump"}) : Check({"--dump", "--network", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, int> callers;
    for (const nlohmann::json& r : nlohmann::json::parse(run.out)) {
      callers[r.at("name").get<std::string>() + " " + r.at("node").dump()] +=
          r.at("calls").get<int>();
    }
    return callers;
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  }

  BbsTree tree;
};

TEST_F(StationClaim, TheSecondRunOfANodeWaitsForTheFirstAndBothCallsAreRecorded) {
  tree.WriteActivityLog(1, Log({At("10:00", "FIRST CALLER")}));
  ASSERT_EQ(tree.Run(OnNode(1, {"/L"})).exitCode, 0);
  tree.WriteActivityLog(1, Log({At("10:00", "FIRST CALLER"), At("10:10", "SECOND CALLER")}));
  auto first = HeldAfterOpen(1, {"/L"});
  // The check names who has the database open.
  const RunResult meanwhile = Check({"--network", "2"});
  EXPECT_EQ(meanwhile.exitCode, 0) << meanwhile.err;
  EXPECT_NE(meanwhile.out.find("open now by node 1 (read-write)\n"), std::string::npos)
      << meanwhile.out;
  tree.WriteActivityLog(1, Log({At("10:00", "FIRST CALLER"), At("10:10", "SECOND CALLER"),
                                At("10:20", "THIRD CALLER")}));
  auto second = std::async(std::launch::async, [this] { return tree.Run(OnNode(1, {"/L"})); });
  EXPECT_EQ(second.wait_for(1500ms), std::future_status::timeout)
      << "the second run did not wait for the first";
  fs::remove(PauseFile());
  const RunResult a = first.get();
  const RunResult b = second.get();
  EXPECT_EQ(a.exitCode, 0) << a.out << a.err;
  EXPECT_EQ(b.exitCode, 0) << b.out << b.err;
  EXPECT_EQ(Callers(), (std::map<std::string, int>{
                           {"FIRST CALLER 1", 1}, {"SECOND CALLER 1", 1}, {"THIRD CALLER 1", 1}}));
  const RunResult check = Check({"--network", "2"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const std::string display = BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS");
  for (const char* name : {"FIRST CALLER", "SECOND CALLER", "THIRD CALLER"}) {
    EXPECT_EQ(Count(display, name), 1) << name << "\n" << display;
  }
}

// The campaign's case: a display-only run of node 3 while node 3's /L is between its open and
// its lock, and node 5 records a call meanwhile. Node 5's later calls go to its own caller.
TEST_F(StationClaim, ADisplayOnlyRunWaitsAndTheOtherNodesCallsStayTheirs) {
  tree.WriteActivityLog(3, Log({At("09:00", "NODE THREE")}));
  tree.WriteActivityLog(5, Log({At("09:05", "NODE FIVE")}));
  auto held = HeldAfterOpen(3, {"/L"});
  ASSERT_EQ(tree.Run(OnNode(5, {"/L"})).exitCode, 0);
  auto display = std::async(std::launch::async, [this] { return tree.Run(OnNode(3, {"/H3"})); });
  std::this_thread::sleep_for(500ms);
  fs::remove(PauseFile());
  EXPECT_EQ(held.get().exitCode, 0);
  EXPECT_EQ(display.get().exitCode, 0);
  tree.WriteActivityLog(5, Log({At("09:05", "NODE FIVE"), At("09:30", "NODE FIVE")}));
  ASSERT_EQ(tree.Run(OnNode(5, {"/L"})).exitCode, 0);
  EXPECT_EQ(Callers(), (std::map<std::string, int>{{"NODE FIVE 5", 2}, {"NODE THREE 3", 1}}));
  EXPECT_EQ(Check({"--network", "2"}).exitCode, 0);
}

// With no locks between stations (network kind 0) every run is station 0: runs take turns.
// A run that waits past its budget says the database is busy and records nothing; the
// database the other one holds is untouched.
TEST_F(StationClaim, ARunThatWaitsTooLongIsBusyOnEveryNetworkKind) {
  for (std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    tree.WriteMakewild("THE SAMPLE BOARD", "C:\\WC30\\KESTREL\\", kind);
    tree.WriteActivityLog(1, Log({At("10:00", "FIRST CALLER")}));
    ASSERT_EQ(tree.Run(OnNode(1, {"/L"})).exitCode, 0);
    isam::Engine other;
    other.SetDbStationNumber(kind == 0 ? 0 : 1);
    other.DbInitEngine(kind, isam::kBufferSpecMinimum, 0);
    isam::FileSet db;
    other.DbOpenFileSet(db, Database(), false, false, false, kind != 0);
    ASSERT_TRUE(other.DbOk()) << other.DbErrorCode();
    tree.WriteActivityLog(1, Log({At("10:00", "FIRST CALLER"), At("10:10", "SECOND CALLER")}));
    const RunResult busy = tree.Run(OnNode(1, {"/L"}, {{"KESTREL_LOCK_WAIT_MS", "800"}}));
    EXPECT_EQ(busy.exitCode, 1);
    EXPECT_NE(busy.out.find("ERROR!  Database busy.  Call not recorded."), std::string::npos)
        << busy.out;
    // Another node's run is not held up by node 1's claim.
    if (kind != 0) {
      EXPECT_EQ(tree.Run(OnNode(2, {"/L"})).exitCode, 0);
    }
    other.DbCloseFileSet(db);
    ASSERT_TRUE(other.DbOk());
    other.DbExitEngine();
    ASSERT_EQ(tree.Run(OnNode(1, {"/L"})).exitCode, 0);
    EXPECT_EQ(Callers(kind).count("SECOND CALLER 1"), 1u);
  }
}

}  // namespace
}  // namespace e2e
