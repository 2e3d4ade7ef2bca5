// Which calls are one and which are two: one caller on several nodes within one minute, a
// redial within the minute, a repeated last-caller run, a call recorded by the build before
// this one, and the hours past 23 of an emulator that never changed its date at midnight.
// Each case runs the same logs through a series of /L runs and through /A and /A+, and the
// database must hold the same records either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/caller_db_layout.h"
#include "app/caller_rec.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kToday = DayText(0);
const std::string kYesterday = DayText(1);
const std::string kTomorrow = DayText(-1);

Call At(std::string at, std::string name, std::string date = kToday, bool dropped = false) {
  return {std::move(at), std::move(name), "20", "Springfield, IL", "9600", {}, 5,
          dropped,       std::move(date)};
}

// A node's calls, oldest first.
struct NodeCalls {
  int node;
  std::vector<Call> calls;
};

struct Case {
  const char* what;
  std::vector<NodeCalls> logs;
  // The records the day must hold, as "NAME node hh:mm calls", in any order.
  std::vector<std::string> records;
};

std::string CheckBinary() {
  return (fs::path(KESTREL_BINARY).parent_path() / "kestrel-check").string();
}

class CallKey : public ::testing::Test {
 protected:
  CallKey() { tree.WriteMakewild("THE SAMPLE BOARD"); }

  void RunOn(int node, const std::string& sw) {
    RunResult run = tree.Run(RunSpec({sw}, {{"WCNODEID", std::to_string(node)}}));
    ASSERT_EQ(run.exitCode, 0) << sw << " on node " << node << ":\n" << run.out << run.err;
  }

  std::vector<std::string> Records() {
    const fs::path base = tree.Master() / "KESTREL" / "KESTREL";
    RunResult run =
        tree.Run(RunSpec({"--dump", "--network", "2", base.string()}, {}, {}, CheckBinary()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> records;
    for (const nlohmann::json& r : nlohmann::json::parse(run.out)) {
      records.push_back(r.at("name").get<std::string>() + " " + r.at("node").dump() + " " +
                        (r.at("time").is_null() ? "-" : r.at("time").get<std::string>()) + " " +
                        r.at("calls").dump());
    }
    std::sort(records.begin(), records.end());
    return records;
  }

  // Each call appended to its node's log and recorded by /L at once, node after node.
  void LastCallerRuns(const Case& c) {
    std::size_t longest = 0;
    for (const NodeCalls& n : c.logs) longest = std::max(longest, n.calls.size());
    for (std::size_t i = 0; i < longest; ++i) {
      for (const NodeCalls& n : c.logs) {
        if (i >= n.calls.size()) continue;
        tree.WriteActivityLog(n.node, Log({n.calls.begin(), n.calls.begin() + i + 1}));
        RunOn(n.node, "/L");
      }
    }
  }

  // The whole logs at once: /A on the first node, /A+ on the others.
  void AllCallerRuns(const Case& c) {
    for (const NodeCalls& n : c.logs) tree.WriteActivityLog(n.node, Log(n.calls));
    bool first = true;
    for (const NodeCalls& n : c.logs) {
      RunOn(n.node, first ? "/A" : "/A+");
      first = false;
    }
  }

  BbsTree tree;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

const std::vector<Case> kCases = {
    {"one caller on two nodes in one minute",
     {{1, {At("10:05", "JOHN SMITH")}}, {2, {At("10:05", "JOHN SMITH")}}},
     {"JOHN SMITH 1 10:05 1", "JOHN SMITH 2 10:05 1"}},
    {"GUEST on three nodes in one minute",
     {{1, {At("10:05", "GUEST")}}, {2, {At("10:05", "GUEST")}}, {3, {At("10:05", "GUEST")}}},
     {"GUEST 1 10:05 1", "GUEST 2 10:05 1", "GUEST 3 10:05 1"}},
    {"a redial within one minute on one node",
     {{1,
       {At("09:00", "MARY JONES"), At("10:05", "MARY JONES", kToday, true),
        At("10:05", "MARY JONES")}}},
     {"MARY JONES 1 10:05 3"}},
    // Node 0's first call of a minute has 0 seconds, as a record of the earlier build has.
    {"a redial within one minute on node 0",
     {{0, {At("10:05", "JOHN SMITH"), At("10:05", "JOHN SMITH"), At("10:05", "JOHN SMITH")}},
      {1, {At("10:05", "JOHN SMITH")}}},
     {"JOHN SMITH 0 10:05 3", "JOHN SMITH 1 10:05 1"}},
    {"three calls in one minute, two callers",
     {{1,
       {At("10:05", "MARY JONES", kToday, true), At("10:05", "JOHN SMITH"),
        At("10:05", "MARY JONES")}}},
     {"JOHN SMITH 1 10:05 1", "MARY JONES 1 10:05 2"}},
    {"after midnight, the emulator still on yesterday's date",
     {{1,
       {At("23:50", "OLD CALLER", kYesterday), At("24:05", "NIGHT OWL", kYesterday),
        At("25:10", "NIGHT OWL", kYesterday), At("47:30", "LATE BIRD", kYesterday)}}},
     {"LATE BIRD 1 23:30 1", "NIGHT OWL 1 01:10 2"}},
    // Hour 24 of today's date is tomorrow's midnight: none of these is today's.
    {"hours past 23 dated today or tomorrow",
     {{2,
       {At("24:05", "EARLY BIRD", kTomorrow), At("24:05", "TODAYS OWL", kToday),
        At("23:00", "TOMORROWS CALL", kTomorrow)}}},
     {}},
};

TEST_F(CallKey, LastCallerRunsAndAllCallerRunsKeepTheSameCalls) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      fs::remove_all(tree.Master() / "KESTREL");
      fs::create_directories(tree.Master() / "KESTREL");
      LastCallerRuns(c);
      EXPECT_EQ(Records(), Sorted(c.records)) << "/L after each call";
      // The same call again changes nothing.
      for (const NodeCalls& n : c.logs) RunOn(n.node, "/L");
      EXPECT_EQ(Records(), Sorted(c.records)) << "/L repeated";
    }
    AllCallerRuns(c);
    EXPECT_EQ(Records(), Sorted(c.records)) << "/A and /A+";
  }
}

// A database written by the build before this one holds a call's time without seconds; the
// same call seen again by /L is still the call it recorded.
TEST_F(CallKey, ACallRecordedByTheEarlierBuildIsNotCountedAgain) {
  tree.WriteActivityLog(1, Log({At("10:05", "JOHN SMITH")}));
  tree.WriteActivityLog(2, Log({At("10:05", "JOHN SMITH")}));
  RunOn(1, "/L");
  ASSERT_EQ(Records(), std::vector<std::string>{"JOHN SMITH 1 10:05 1"});
  // Rewrite node 1's record as the earlier build stored it: the minute, no seconds.
  {
    const std::string base = (tree.Master() / "KESTREL" / "KESTREL").string();
    isam::Engine engine;
    engine.SetDbStationNumber(9);
    engine.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
    isam::FileSet db;
    engine.DbOpenFileSet(db, base, false, false, false, true);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    engine.DbLockAll();
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    app::CallerImage image{};
    engine.DbGetRec(db, 1, image, false);
    ASSERT_TRUE(engine.DbOk());
    app::CallerRec rec;
    app::DecodeCaller(image, rec);
    app::CallerRec old = rec;
    old.time = app::MinuteOf(rec.time);
    ASSERT_NE(old.time, rec.time);
    engine.DbPutRec(db, 1, app::EncodeCaller(old), false);
    for (std::uint16_t k : {app::kCallKey, app::kListingKey}) {
      engine.DbDeleteKey(db, k, 1, app::CallerKey(rec, k).view());
      engine.DbAddKey(db, k, 1, app::CallerKey(old, k).view());
      ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    }
    engine.DbUnlockAll();
    engine.DbCloseFileSet(db);
    engine.DbExitEngine();
  }
  RunOn(1, "/L");  // the same call: nothing changes
  RunOn(2, "/L");  // another node's call in that minute is a call of its own
  EXPECT_EQ(Records(), Sorted({"JOHN SMITH 1 10:05 1", "JOHN SMITH 2 10:05 1"}));
}

}  // namespace
}  // namespace e2e
