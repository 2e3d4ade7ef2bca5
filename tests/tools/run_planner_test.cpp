// Which runs the watcher starts: one /L per call, the day rebuilt by one /R run whenever a call
// may have been missed (every other run held back meanwhile), the other nodes' display files
// refreshed after calls, retries that end, deadlines, the new day's runs.
#include "tools/watch/run_planner.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace watch {
namespace {

using std::chrono::seconds;
using TimePoint = RunPlanner::TimePoint;

const TimePoint kT0{};
const seconds kDeadline{300};

// Node 1 and 2 share the database, node 3 keeps its own (/N-); the master path also holds
// the log of node 5, which nobody configured.
RunPlanner ThreeNodes(bool serial = false, std::vector<int> logs = {1, 2, 3, 5}) {
  return RunPlanner(
      {{1, {"/H1"}, false}, {2, {"/H2", "/ESYSOP"}, false}, {3, {"/N-", "/H3"}, true}},
      {PlannerDaily{2, {"/B1"}}}, serial, [logs] { return logs; }, kDeadline);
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

bool HasNote(RunPlanner& planner, const std::string& part) {
  for (const std::string& note : planner.TakeNotes()) {
    if (note.find(part) != std::string::npos) return true;
  }
  return false;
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
        for (const PlannedRun& run : runs) {
          EXPECT_EQ(run.kind, RunKind::kRefresh) << "a run after the rebuild: " << Text(run);
          planner.Finished(run, true, now);
        }
      }
      return steps;
    }
    EXPECT_EQ(runs.size(), 1u) << "rebuild steps run one at a time";
    steps.push_back(Text(runs[0]) + " (" + runs[0].purpose + ")");
    planner.Finished(runs[0], true, now);
  }
}

TEST(RunPlanner, RebuildReadsEveryLogInOneRunThenRefreshesTheOtherDisplayFiles) {
  struct Case {
    const char* what;
    bool serial;
    std::vector<int> logs;
    std::vector<std::string> steps;
    std::vector<std::string> refreshed;
  };
  const Case cases[] = {
      {"network",
       false,
       {1, 2, 3, 5},
       {"1 /R1,2,5 /H1 (rebuild, step 1 of 2)", "3 /R /N- /H3 (rebuild, step 2 of 2)"},
       {"2 /H2 /ESYSOP"}},
      // A configured node without a log yet keeps what the day holds for it (Kestrel says so);
      // its display file waits for its log.
      // Node 3 of its own without a log: its step would read none, and is left out.
      {"node 2 without a log",
       false,
       {1, 5},
       {"1 /R1,2,5 /H1 (rebuild, step 1 of 1)"},
       {}},
      // Node 0's log is read like any other (station 11 on a network). Without a network each
      // display file lists its own node only: nothing to refresh.
      {"ACTIVITY.000 on a network",
       false,
       {0, 1, 2},
       {"1 /R0,1,2 /H1 (rebuild, step 1 of 1)"},
       {"2 /H2 /ESYSOP"}},
      {"ACTIVITY.000 without a network",
       true,
       {0, 1, 2},
       {"1 /R0,1,2 /H1 (rebuild, step 1 of 1)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunPlanner planner = ThreeNodes(c.serial, c.logs);
    planner.RebuildWanted("start");
    std::vector<PlannedRun> after;
    EXPECT_EQ(RunRebuild(planner, kT0, &after), c.steps);
    EXPECT_EQ(Texts(after), c.refreshed);
    for (const PlannedRun& run : after) {
      EXPECT_EQ(run.kind, RunKind::kRefresh);
      planner.Finished(run, true, kT0);
    }
    EXPECT_TRUE(planner.Start(kT0 + seconds(60)).empty());
    EXPECT_TRUE(planner.Quiet());
  }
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
      {"a run killed at its deadline",
       [](RunPlanner& p) {
         p.CallsEnded(2, 1);
         std::vector<PlannedRun> runs = p.Start(kT0);
         ASSERT_EQ(runs.size(), 1u);
         p.Finished(runs[0], RunOutcome::kKilled, kT0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunPlanner planner = ThreeNodes();
    c.events(planner);
    std::vector<std::string> steps = RunRebuild(planner, kT0);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], "1 /R1,2,5 /H1 (rebuild, step 1 of 2)");
    EXPECT_TRUE(planner.Start(kT0 + seconds(60)).empty()) << "the calls are in the rebuild";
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
  ASSERT_EQ(Texts(step), (std::vector<std::string>{"1 /R1,2,5 /H1"}));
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
    EXPECT_EQ(runs[0].purpose, "rebuild, step 1 of 2") << "each try starts from the first step";
    planner.Finished(runs[0], false, now);
    if (failure > RunPlanner::kMaxRetries) break;
    const seconds delay = RunPlanner::RetryDelay(failure);
    EXPECT_EQ(delay, RunPlanner::kFirstRetry * (1 << (failure - 1)));
    // While the retry waits, a call is recorded as usual (and the others refreshed); once it
    // is due, the rebuild comes first.
    planner.CallsEnded(1, 1);
    std::vector<PlannedRun> during = planner.Start(now + delay - seconds(1));
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(Text(during[0]), "1 /L /H1");
    for (const PlannedRun& run : during) {
      EXPECT_NE(run.kind, RunKind::kRebuild);
      planner.Finished(run, true, now + delay - seconds(1));
    }
    now += delay;
  }
  // Given up: no loop (the refreshes after the last call aside).
  for (const PlannedRun& run : planner.Start(now + seconds(3600))) {
    EXPECT_EQ(run.kind, RunKind::kRefresh);
    planner.Finished(run, true, now + seconds(3600));
  }
  EXPECT_FALSE(planner.NextWake());
  EXPECT_TRUE(planner.Start(now + seconds(3600)).empty()) << "given up: no loop";
  EXPECT_TRUE(HasNote(planner, "given up"));

  planner.CallsEnded(2, 1);
  std::vector<PlannedRun> again = planner.Start(now + seconds(3600));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].kind, RunKind::kRebuild);
}

TEST(RunPlanner, ARebuiltDayWhoseDisplayFileFailedIsKeptAndTheFileTriedAgain) {
  RunPlanner planner = ThreeNodes();
  planner.RebuildWanted("start");
  std::vector<PlannedRun> step = planner.Start(kT0);
  ASSERT_EQ(Texts(step), (std::vector<std::string>{"1 /R1,2,5 /H1"}));
  planner.Finished(step[0], RunOutcome::kDatabaseDone, kT0);
  EXPECT_TRUE(HasNote(planner, "display file could not be written"));
  std::vector<PlannedRun> next = planner.Start(kT0);
  ASSERT_EQ(Texts(next), (std::vector<std::string>{"3 /R /N- /H3"})) << "the rebuild goes on";
  planner.Finished(next[0], true, kT0);
  // Both shared display files list the rebuilt day next; node 1's keeps failing.
  EXPECT_EQ(Texts(planner.Start(kT0)), (std::vector<std::string>{"1 /H1", "2 /H2 /ESYSOP"}));
  TimePoint now = kT0;
  std::vector<PlannedRun> runs = {PlannedRun{RunKind::kRefresh, 1, {"/H1"}, "refresh"}};
  planner.Finished(PlannedRun{RunKind::kRefresh, 2, {"/H2", "/ESYSOP"}, "refresh"}, true, now);
  for (int failure = 1; failure <= RunPlanner::kMaxRetries + 1; ++failure) {
    planner.Finished(runs[0], false, now);
    if (failure > RunPlanner::kMaxRetries) break;
    now += RunPlanner::RetryDelay(failure);
    runs = planner.Start(now);
    ASSERT_EQ(Texts(runs), (std::vector<std::string>{"1 /H1"})) << "failure " << failure;
  }
  EXPECT_TRUE(planner.Start(now + seconds(3600)).empty());
  EXPECT_FALSE(HasNote(planner, "rebuilding")) << "the database is never rebuilt for it";
}

TEST(RunPlanner, ACallRefreshesTheOtherSharedNodesOnceABurstHasPassed) {
  RunPlanner planner = ThreeNodes();
  planner.CallsEnded(1, 1);
  std::vector<PlannedRun> call = planner.Start(kT0);
  ASSERT_EQ(Texts(call), (std::vector<std::string>{"1 /L /H1"}));
  planner.Finished(call[0], true, kT0);
  // More calls on node 1 within the wait join the same refresh.
  planner.CallsEnded(1, 1);
  call = planner.Start(kT0 + seconds(1));
  ASSERT_EQ(Texts(call), (std::vector<std::string>{"1 /L /H1"}));
  planner.Finished(call[0], true, kT0 + seconds(1));
  EXPECT_TRUE(planner.Start(kT0 + seconds(1)).empty());
  EXPECT_EQ(planner.NextWake(), kT0 + RunPlanner::kRefreshDelay);
  // Node 3 keeps its own database; node 1 wrote its own file.
  std::vector<PlannedRun> refresh = planner.Start(kT0 + RunPlanner::kRefreshDelay);
  ASSERT_EQ(Texts(refresh), (std::vector<std::string>{"2 /H2 /ESYSOP"}));
  EXPECT_EQ(refresh[0].kind, RunKind::kRefresh);
  planner.Finished(refresh[0], true, kT0 + seconds(3));
  EXPECT_TRUE(planner.Start(kT0 + seconds(60)).empty());

  // A node's own run writes its file: a refresh waiting for it is not needed any more.
  planner.CallsEnded(2, 1);
  call = planner.Start(kT0 + seconds(100));
  planner.Finished(call[0], true, kT0 + seconds(100));  // node 1 to refresh
  planner.CallsEnded(1, 1);
  call = planner.Start(kT0 + seconds(101));
  ASSERT_EQ(Texts(call), (std::vector<std::string>{"1 /L /H1"}));
  planner.Finished(call[0], true, kT0 + seconds(101));  // node 2 to refresh
  EXPECT_EQ(Texts(planner.Start(kT0 + seconds(103))), (std::vector<std::string>{"2 /H2 /ESYSOP"}));
  EXPECT_TRUE(planner.Start(kT0 + seconds(120)).empty());

  // Without a network each display file lists its own node only.
  RunPlanner serial = ThreeNodes(true);
  EXPECT_TRUE(serial.RefreshActions().empty());
}

TEST(RunPlanner, ARunPastItsDeadlineIsEndedOnceAndTheDayRebuilt) {
  RunPlanner planner = ThreeNodes();
  planner.CallsEnded(2, 1);
  planner.CallsEnded(1, 1);
  std::vector<PlannedRun> runs = planner.Start(kT0);
  ASSERT_EQ(runs.size(), 2u);
  planner.Finished(runs[0], true, kT0 + seconds(1));  // node 1
  EXPECT_EQ(planner.NextWake(), kT0 + seconds(1) + RunPlanner::kRefreshDelay);
  EXPECT_TRUE(planner.Overdue(kT0 + kDeadline - seconds(1)).empty());
  std::vector<PlannedRun> overdue = planner.Overdue(kT0 + kDeadline);
  ASSERT_EQ(Texts(overdue), (std::vector<std::string>{"2 /L /H2 /ESYSOP"}));
  EXPECT_TRUE(planner.Overdue(kT0 + kDeadline + seconds(5)).empty()) << "killed once";
  planner.CallsEnded(3, 1);
  planner.Finished(runs[1], RunOutcome::kKilled, kT0 + kDeadline);
  EXPECT_TRUE(HasNote(planner, "deadline of 300 s"));
  std::vector<std::string> steps = RunRebuild(planner, kT0 + kDeadline);
  EXPECT_EQ(steps.size(), 2u);
}

TEST(RunPlanner, AStoppedPlannerStartsNothingMore) {
  RunPlanner planner = ThreeNodes();
  planner.RebuildWanted("start");
  std::vector<PlannedRun> step = planner.Start(kT0);
  ASSERT_EQ(step.size(), 1u);
  planner.Stop();
  EXPECT_TRUE(HasNote(planner, "remaining steps"));
  planner.CallsEnded(1, 1);
  planner.Finished(step[0], true, kT0);
  EXPECT_TRUE(planner.Start(kT0).empty());
  EXPECT_EQ(planner.Running(), 0);
}

// Starts and ends every run from `from` for a minute, second by second, each ending at once
// (a web run ending with `webOk`), and counts the web runs.
int WebRuns(RunPlanner& planner, TimePoint from, bool webOk = true) {
  int web = 0;
  for (TimePoint now = from; now < from + seconds(60); now += seconds(1)) {
    for (const PlannedRun& run : planner.Start(now)) {
      if (run.kind == RunKind::kWebPage) {
        ++web;
        EXPECT_EQ(run.node, kWebSlot);
      }
      planner.Finished(run, run.kind != RunKind::kWebPage || webOk, now);
    }
  }
  return web;
}

// The web page is one more refresh action: written after calls are recorded (a burst once),
// after a rebuild and once the new day has started; a failing one is said once and never
// retried on its own nor makes the day be rebuilt.
TEST(RunPlanner, TheWebPageFollowsRecordedCallsRebuildsAndTheNewDay) {
  auto withWeb = [](bool serial = false) {
    return RunPlanner(
        {{1, {"/H1"}, false}, {2, {"/H2"}, false}, {3, {"/N-", "/H3"}, true}},
        std::vector<PlannerDaily>{}, serial,
        [] {
          return std::vector<int>{1, 2, 3};
        },
        kDeadline,
        /*webPage=*/true);
  };
  struct Case {
    std::string what;
    bool serial;
    std::function<void(RunPlanner&)> events;
    int webRuns;
  };
  const Case cases[] = {
      {"a recorded call", false, [](RunPlanner& p) { p.CallsEnded(1, 1); }, 1},
      {"a call on a node of its own", false, [](RunPlanner& p) { p.CallsEnded(3, 1); }, 1},
      {"a recorded call without a network", true, [](RunPlanner& p) { p.CallsEnded(2, 1); }, 1},
      {"a burst on two nodes", false,
       [](RunPlanner& p) {
         p.CallsEnded(1, 1);
         p.CallsEnded(2, 1);
         p.CallsEnded(3, 1);
       },
       1},
      {"a rebuild", false, [](RunPlanner& p) { p.RebuildWanted("test"); }, 1},
      {"the new day", false, [](RunPlanner& p) { p.NewDay(); }, 1},
      {"nothing", false, [](RunPlanner&) {}, 0},
  };
  for (const Case& c : cases) {
    RunPlanner planner = withWeb(c.serial);
    c.events(planner);
    EXPECT_EQ(WebRuns(planner, kT0), c.webRuns) << c.what;
    EXPECT_TRUE(planner.Quiet()) << c.what;
  }

  RunPlanner failing = withWeb();
  failing.CallsEnded(1, 1);
  EXPECT_EQ(WebRuns(failing, kT0, false), 1) << "not retried on its own";
  EXPECT_TRUE(HasNote(failing, "the web page could not be written"));
  EXPECT_FALSE(HasNote(failing, "rebuilding"));
  failing.CallsEnded(2, 1);
  EXPECT_EQ(WebRuns(failing, kT0 + seconds(100), false), 1);
  EXPECT_FALSE(HasNote(failing, "web page")) << "a failure again is not said again";
  EXPECT_EQ(Texts(failing.Start(kT0 + seconds(200))), std::vector<std::string>{});
  failing.CallsEnded(2, 1);
  EXPECT_EQ(WebRuns(failing, kT0 + seconds(300)), 1);
  EXPECT_TRUE(HasNote(failing, "the web page is written again"));

  // Killed at its deadline: the database was only read, so the day is not rebuilt.
  RunPlanner killed = withWeb();
  killed.CallsEnded(1, 1);
  std::vector<PlannedRun> call = killed.Start(kT0);
  killed.Finished(call[0], true, kT0);
  std::vector<PlannedRun> refresh = killed.Start(kT0 + RunPlanner::kRefreshDelay);
  ASSERT_EQ(Texts(refresh), std::vector<std::string>{"2 /H2"});  // the page waits for it
  killed.Finished(refresh[0], true, kT0 + RunPlanner::kRefreshDelay);
  std::vector<PlannedRun> web = killed.Start(kT0 + RunPlanner::kRefreshDelay);
  ASSERT_EQ(Texts(web), std::vector<std::string>{"-1"});
  ASSERT_EQ(killed.Overdue(kT0 + seconds(400)).size(), 1u);
  killed.Finished(web[0], RunOutcome::kKilled, kT0 + seconds(400));
  EXPECT_TRUE(killed.Quiet());
}

// A call added to a kept day changes no display file of today: the other nodes are not
// refreshed; the web page is written again, and the daily run when it shows that day.
TEST(RunPlanner, ACallAddedToAKeptDayRerunsWhatShowsThatDay) {
  struct Case {
    std::vector<std::string> dailyOutputs;
    int daysBack;  // of the day the call was added to
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{"/Y", "/B1"}, 1, {"2 /Y /B1", "-1"}},
      {{"/Y1", "/B1"}, 1, {"2 /Y1 /B1", "-1"}},
      {{"/B1", "-y2"}, 2, {"2 /B1 -y2", "-1"}},
      {{"/Y2", "/B1"}, 1, {"-1"}},  // shows the day before
      {{"/Y", "/B1"}, 3, {"-1"}},
      {{"/B1"}, 1, {"-1"}},  // shows today
  };
  for (const Case& c : cases) {
    std::string outputs;
    for (const std::string& word : c.dailyOutputs) outputs += word + " ";
    SCOPED_TRACE(outputs + std::to_string(c.daysBack) + " days back");
    RunPlanner planner(
        {{1, {"/H1"}, false}, {2, {"/H2"}, false}}, {PlannerDaily{2, c.dailyOutputs}}, false,
        [] {
          return std::vector<int>{1, 2};
        },
        kDeadline, /*webPage=*/true);
    planner.CallsEnded(1, 1);
    std::vector<PlannedRun> call = planner.Start(kT0);
    ASSERT_EQ(Texts(call), (std::vector<std::string>{"1 /L /H1"}));
    planner.CallAddedToKeptDay(1, c.daysBack);
    planner.Finished(call[0], true, kT0);
    std::vector<std::string> after;
    for (TimePoint now = kT0; now < kT0 + seconds(60); now += seconds(1)) {
      for (const PlannedRun& run : planner.Start(now)) {
        after.push_back(Text(run));
        planner.Finished(run, true, now);
      }
    }
    EXPECT_EQ(after, c.after);
    EXPECT_TRUE(planner.Quiet());

    // The next call, recorded today, refreshes node 2 again as before and leaves the daily run.
    planner.CallsEnded(1, 1);
    call = planner.Start(kT0 + seconds(100));
    ASSERT_EQ(Texts(call), (std::vector<std::string>{"1 /L /H1"}));
    planner.Finished(call[0], true, kT0 + seconds(100));
    std::vector<PlannedRun> refresh = planner.Start(kT0 + seconds(103));
    ASSERT_EQ(Texts(refresh), (std::vector<std::string>{"2 /H2"}));
    planner.Finished(refresh[0], true, kT0 + seconds(103));
    EXPECT_EQ(Texts(planner.Start(kT0 + seconds(103))), (std::vector<std::string>{"-1"}));
  }
}

// The page shows a node's display file: it starts only once the burst's refreshes have ended,
// so it never reads a file that is about to be replaced. A refresh waiting for its retry after
// a failure does not hold it back.
TEST(RunPlanner, TheWebPageStartsAfterTheBurstsRefreshes) {
  RunPlanner planner(
      {{1, {"/H1"}, false}, {2, {"/H2"}, false}, {4, {"/H4"}, false}}, {}, false,
      [] {
        return std::vector<int>{1, 2, 4};
      },
      kDeadline, /*webPage=*/true);
  planner.CallsEnded(1, 1);
  std::vector<PlannedRun> call = planner.Start(kT0);
  planner.Finished(call[0], true, kT0);
  const TimePoint due = kT0 + RunPlanner::kRefreshDelay;
  std::vector<PlannedRun> refreshes = planner.Start(due);
  EXPECT_EQ(Texts(refreshes), (std::vector<std::string>{"2 /H2", "4 /H4"}));
  planner.Finished(refreshes[0], true, due + seconds(1));
  EXPECT_EQ(Texts(planner.Start(due + seconds(1))), std::vector<std::string>{});
  // Woken while it waits, never spinning.
  ASSERT_TRUE(planner.NextWake().has_value());
  EXPECT_GT(*planner.NextWake(), due + seconds(1));
  planner.Finished(refreshes[1], false, due + seconds(2));  // node 4 fails: retried in 10 s
  EXPECT_EQ(Texts(planner.Start(due + seconds(2))), std::vector<std::string>{"-1"});
}

TEST(RunPlanner, NewDayAndDailyRunsAreDisplayOnlyAndRetried) {
  RunPlanner planner = ThreeNodes();
  planner.NewDay();
  planner.DailyDue(0);
  std::vector<PlannedRun> runs = planner.Start(kT0);
  // Node 2's daily run waits for node 2's own new-day run.
  EXPECT_EQ(Texts(runs), (std::vector<std::string>{"1 /H1", "2 /H2 /ESYSOP", "3 /N- /H3"}));
  for (const PlannedRun& run : runs) planner.Finished(run, run.node != 3, kT0);
  EXPECT_EQ(Texts(planner.Start(kT0)), (std::vector<std::string>{"2 /B1"}));
  EXPECT_EQ(planner.NextWake(), kT0 + RunPlanner::kFirstRetry);
  EXPECT_EQ(Texts(planner.Start(kT0 + RunPlanner::kFirstRetry)),
            (std::vector<std::string>{"3 /N- /H3"}));

  // A node without a log yet is left out, said once.
  RunPlanner noLog = ThreeNodes(false, {1, 3});
  noLog.NewDay();
  EXPECT_EQ(Texts(noLog.Start(kT0)), (std::vector<std::string>{"1 /H1", "3 /N- /H3"}));
  EXPECT_TRUE(HasNote(noLog, "node 2 has no activity log yet"));
}

// A rebuild step reads the logs it names; a step none of whose logs is there would fail, so it
// is left out (a fresh BBS starts without a failed rebuild and its retries).
TEST(RunPlanner, ARebuildStepWithoutAnyOfItsLogsIsLeftOut) {
  struct Case {
    std::vector<int> logs;
    std::vector<std::string> steps;
    const char* note;
  };
  const Case cases[] = {
      {{1, 2, 3, 5}, {"1 /R1,2,5 /H1", "3 /R /N- /H3"}, nullptr},
      {{2}, {"1 /R1,2 /H1"}, "node 3's own database is left out"},
      {{3}, {"3 /R /N- /H3"}, "none of its logs (1,2) is there yet"},
      {{}, {}, "nothing to rebuild"},
  };
  for (const Case& c : cases) {
    RunPlanner planner = ThreeNodes(false, c.logs);
    planner.RebuildWanted("test");
    std::vector<std::string> steps;
    for (int i = 0; i < 5; ++i) {
      std::vector<PlannedRun> runs = planner.Start(kT0);
      if (runs.empty() || runs[0].kind != RunKind::kRebuild) break;
      steps.push_back(Text(runs[0]));
      planner.Finished(runs[0], true, kT0);
    }
    EXPECT_EQ(steps, c.steps);
    if (c.note != nullptr) {
      EXPECT_TRUE(HasNote(planner, c.note)) << c.note;
    }
    EXPECT_FALSE(HasNote(planner, "failed"));
  }
}

// Several daily jobs: each runs when due, jobs of one node one after the other, and a failed
// job is retried alone.
TEST(RunPlanner, SeveralDailyJobsRunEachAndRetryAlone) {
  RunPlanner planner(
      {{1, {"/H1"}, false}, {2, {"/H2"}, false}},
      {PlannerDaily{1, {"/Y", "/B1"}}, PlannerDaily{1, {"/UC", "/B2"}},
       PlannerDaily{2, {"/P15", "/B3"}}},
      false,
      [] {
        return std::vector<int>{1, 2};
      },
      kDeadline);
  planner.DailyDue(0);
  planner.DailyDue(1);
  planner.DailyDue(2);
  planner.DailyDue(7);  // no such job: nothing
  std::vector<PlannedRun> runs = planner.Start(kT0);
  EXPECT_EQ(Texts(runs), (std::vector<std::string>{"1 /Y /B1", "2 /P15 /B3"}));
  EXPECT_FALSE(planner.Quiet());
  planner.Finished(runs[0], true, kT0);
  planner.Finished(runs[1], false, kT0);
  runs = planner.Start(kT0);
  EXPECT_EQ(Texts(runs), (std::vector<std::string>{"1 /UC /B2"}));
  planner.Finished(runs[0], true, kT0);
  EXPECT_TRUE(planner.Start(kT0).empty());
  EXPECT_EQ(planner.NextWake(), kT0 + RunPlanner::kFirstRetry);
  runs = planner.Start(kT0 + RunPlanner::kFirstRetry);
  EXPECT_EQ(Texts(runs), (std::vector<std::string>{"2 /P15 /B3"}));
  planner.Finished(runs[0], true, kT0 + RunPlanner::kFirstRetry);
  EXPECT_TRUE(planner.Quiet());
}

}  // namespace
}  // namespace watch
