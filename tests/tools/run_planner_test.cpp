// Which runs the watcher starts: one /L per call, the day rebuilt whenever a call may have
// been missed (every other run held back meanwhile), retries that end, the new day's runs.
#include "tools/watch/run_planner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace watch {
namespace {

using std::chrono::seconds;
using TimePoint = RunPlanner::TimePoint;
using Args = std::vector<std::string>;

const TimePoint kT0{};

// Node 1 and 2 share the database, node 3 keeps its own (/N-); the master path also holds
// the log of node 5, which nobody configured.
RunPlanner ThreeNodes(bool serial = false) {
  return RunPlanner({{1, {"/H1"}, false}, {2, {"/H2", "/ESYSOP"}, false}, {3, {"/N-", "/H3"}, true}},
                    PlannerDaily{2, {"/B1"}}, serial, [] { return std::vector<int>{1, 2, 3, 5}; });
}

std::string Text(const PlannedRun& run) {
  std::string text = std::to_string(run.node);
  for (const std::string& arg : run.args) text += " " + arg;
  return text;
}

std::vector<std::string> Texts(const std::vector<PlannedRun>& runs) {
  std::vector<std::string> texts;
  for (const PlannedRun& run : runs) texts.push_back(Text(run));
  return texts;
}

// Runs every step of a rebuild, each alone, and returns them in order. The runs that start
// once it is done go to `after` (none are expected without it).
std::vector<std::string> RunRebuild(RunPlanner& planner, TimePoint now,
                                    std::vector<PlannedRun>* after = nullptr) {
  std::vector<std::string> steps;
  for (;;) {
    std::vector<PlannedRun> runs = planner.Start(now);
    if (runs.empty() || runs[0].kind != RunKind::kRebuild) {
      for (const PlannedRun& run : runs) EXPECT_NE(run.kind, RunKind::kRebuild);
      if (after != nullptr) {
        *after = runs;
      } else {
        EXPECT_TRUE(runs.empty()) << "a run after the rebuild: " << Text(runs[0]);
      }
      return steps;
    }
    EXPECT_EQ(runs.size(), 1u) << "rebuild steps run one at a time";
    steps.push_back(Text(runs[0]));
    planner.Finished(runs[0], true, now);
  }
}

TEST(RunPlanner, RebuildAddsEveryLogToTheSharedDatabaseAndRebuildsOwnDatabasesAlone) {
  RunPlanner planner = ThreeNodes();
  planner.RebuildWanted("start");
  EXPECT_EQ(RunRebuild(planner, kT0), (std::vector<std::string>{
                                          "1 /A /H1",             // fresh shared database
                                          "5 /A+",                // a log nobody configured
                                          "2 /A+ /H2 /ESYSOP",    // last scan of the shared one
                                          "1 /H1",                // node 1's file missed node 2
                                          "3 /A /N- /H3",         // its own database
                                      }));
  EXPECT_TRUE(planner.Start(kT0).empty());
}

TEST(RunPlanner, RebuildScansOnlyTheLogsThatAreThere) {
  // Nodes 1 and 3 have had no call yet: their display files are written all the same.
  RunPlanner planner({{1, {"/H1"}, false}, {2, {"/H2"}, false}, {3, {"/N-", "/H3"}, true}},
                     std::nullopt, false, [] { return std::vector<int>{2, 5}; });
  planner.RebuildWanted("start");
  EXPECT_EQ(RunRebuild(planner, kT0),
            (std::vector<std::string>{"2 /A /H2", "5 /A+", "1 /H1", "2 /H2", "3 /N- /H3"}));
}

TEST(RunPlanner, OneRunPerCallOverlappingAcrossNodesOnlyOnANetwork) {
  for (bool serial : {false, true}) {
    SCOPED_TRACE(serial ? "no network" : "network");
    RunPlanner planner = ThreeNodes(serial);
    planner.CallsEnded(1, 1);
    planner.CallsEnded(3, 1);
    std::vector<PlannedRun> first = planner.Start(kT0);
    if (!serial) {
      EXPECT_EQ(Texts(first), (std::vector<std::string>{"1 /L /H1", "3 /L /N- /H3"}));
      continue;
    }
    ASSERT_EQ(Texts(first), (std::vector<std::string>{"1 /L /H1"}));
    EXPECT_TRUE(planner.Start(kT0).empty());
    planner.Finished(first[0], true, kT0);
    EXPECT_EQ(Texts(planner.Start(kT0)), (std::vector<std::string>{"3 /L /N- /H3"}));
  }
}

TEST(RunPlanner, CallsThatMayHaveBeenMissedRebuildTheDay) {
  struct Case {
    const char* what;
    void (*events)(RunPlanner&);
  };
  const Case cases[] = {
      {"two calls before the run",
       [](RunPlanner& p) {
         p.CallsEnded(2, 1);
         p.CallsEnded(2, 1);
       }},
      {"a call during the node's run",
       [](RunPlanner& p) {
         p.CallsEnded(2, 1);
         std::vector<PlannedRun> runs = p.Start(kT0);
         ASSERT_EQ(runs.size(), 1u);
         p.CallsEnded(2, 1);
         p.Finished(runs[0], true, kT0);
       }},
      {"a failed run",
       [](RunPlanner& p) {
         p.CallsEnded(2, 1);
         std::vector<PlannedRun> runs = p.Start(kT0);
         ASSERT_EQ(runs.size(), 1u);
         p.Finished(runs[0], false, kT0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunPlanner planner = ThreeNodes();
    c.events(planner);
    std::vector<std::string> steps = RunRebuild(planner, kT0);
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0], "1 /A /H1");
    EXPECT_TRUE(planner.Start(kT0).empty()) << "the calls are in the rebuild";
  }
}

TEST(RunPlanner, RebuildWaitsForRunsGoingAndHoldsBackNewOnes) {
  RunPlanner planner = ThreeNodes();
  planner.CallsEnded(1, 1);
  std::vector<PlannedRun> going = planner.Start(kT0);
  ASSERT_EQ(going.size(), 1u);
  planner.RebuildWanted("log replaced");
  planner.CallsEnded(3, 1);
  EXPECT_TRUE(planner.Start(kT0).empty()) << "nothing new while a rebuild waits";
  planner.Finished(going[0], true, kT0);
  std::vector<PlannedRun> step = planner.Start(kT0);
  ASSERT_EQ(Texts(step), (std::vector<std::string>{"1 /A /H1"}));
  planner.CallsEnded(2, 1);  // while the rebuild goes on: one /L afterwards
  planner.Finished(step[0], true, kT0);
  std::vector<PlannedRun> after;
  RunRebuild(planner, kT0, &after);
  EXPECT_EQ(Texts(after), (std::vector<std::string>{"2 /L /H2 /ESYSOP"}));
}

TEST(RunPlanner, AFailingRebuildBacksOffThenGivesUpUntilANewCall) {
  RunPlanner planner = ThreeNodes();
  planner.RebuildWanted("start");
  TimePoint now = kT0;
  for (int failure = 1; failure <= RunPlanner::kMaxRetries + 1; ++failure) {
    std::vector<PlannedRun> runs = planner.Start(now);
    ASSERT_EQ(runs.size(), 1u) << "failure " << failure;
    EXPECT_EQ(runs[0].kind, RunKind::kRebuild);
    planner.Finished(runs[0], false, now);
    if (failure > RunPlanner::kMaxRetries) break;
    const seconds delay = RunPlanner::RetryDelay(failure);
    EXPECT_EQ(delay, RunPlanner::kFirstRetry * (1 << (failure - 1)));
    EXPECT_EQ(planner.NextRetry(), now + delay);
    planner.CallsEnded(1, 1);  // held back: the rebuild will take it
    EXPECT_TRUE(planner.Start(now + delay - seconds(1)).empty());
    now += delay;
  }
  EXPECT_FALSE(planner.NextRetry());
  EXPECT_TRUE(planner.Start(now + seconds(3600)).empty()) << "given up: no loop";
  std::vector<std::string> notes = planner.TakeNotes();
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes.back().find("given up"), std::string::npos) << notes.back();

  planner.CallsEnded(2, 1);
  std::vector<PlannedRun> again = planner.Start(now + seconds(3600));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].kind, RunKind::kRebuild);
}

TEST(RunPlanner, NewDayAndDailyRunsAreDisplayOnlyAndRetried) {
  RunPlanner planner = ThreeNodes();
  planner.NewDay();
  planner.DailyDue();
  std::vector<PlannedRun> runs = planner.Start(kT0);
  // Node 2's daily run waits for node 2's own new-day run.
  EXPECT_EQ(Texts(runs), (std::vector<std::string>{"1 /H1", "2 /H2 /ESYSOP", "3 /N- /H3"}));
  for (const PlannedRun& run : runs) planner.Finished(run, run.node != 3, kT0);
  EXPECT_EQ(Texts(planner.Start(kT0)), (std::vector<std::string>{"2 /B1"}));
  EXPECT_EQ(planner.NextRetry(), kT0 + RunPlanner::kFirstRetry);
  EXPECT_EQ(Texts(planner.Start(kT0 + RunPlanner::kFirstRetry)),
            (std::vector<std::string>{"3 /N- /H3"}));
}

}  // namespace
}  // namespace watch
