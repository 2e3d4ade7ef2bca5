// A node that dies mid-run: build/kestrel ended at each of its file changes in turn, on a
// database three nodes share and on a single node's, as by kill -9 and as by a power loss.
// `make test` runs the small fixture below; `make soak` sets KESTREL_FULL_SWEEP=1 for every
// change of every case, /A+ included, and real kill -9 runs.
#include "tests/e2e/crash_sweep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace e2e {
namespace {

bool FullSweep() {
  const char* full = std::getenv("KESTREL_FULL_SWEEP");
  return full != nullptr && std::string(full) == "1";
}

class CrashSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CrashSweep, TheNextRunsFindEveryCallAndTheKilledOneWholeOrAbsent) {
  SweepCase c = GetParam();
  if (c.scenario == "allplus" && !FullSweep()) {
    GTEST_SKIP() << "make soak runs it";
  }
  if (FullSweep()) c.stride = 1;
  SweepResult result = RunSweep(c);
  EXPECT_GT(result.changes, 10);
  EXPECT_GT(result.crashes, 0);
  // Some crash points fall inside the change: the next run repairs there (a sweep that stops
  // before the database is changed has none).
  if (c.lastChange == 0) {
    EXPECT_GT(result.repairs, 0);
  }
  for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
  RecordProperty("changes", result.changes);
  RecordProperty("crashes", result.crashes);
  RecordProperty("repairs", result.repairs);
}

// The small fixture: three callers and the killed run's one, every change of /L adding a caller
// and of /L modifying one, and every third of a fresh /A, on a shared database and a single
// node's, in both crash modes.
INSTANTIATE_TEST_SUITE_P(
    Fixture, CrashSweep,
    ::testing::Values(SweepCase{"SharedAddExit", 2, "add", false, 1},
                      SweepCase{"SharedAddPowerLoss", 2, "add", true, 1},
                      SweepCase{"SharedModifyExit", 2, "modify", false, 1},
                      SweepCase{"SharedModifyPowerLoss", 2, "modify", true, 1},
                      SweepCase{"SingleAddExit", 0, "add", false, 1},
                      SweepCase{"SingleAddPowerLoss", 0, "add", true, 1},
                      SweepCase{"SingleModifyExit", 0, "modify", false, 1},
                      SweepCase{"SingleModifyPowerLoss", 0, "modify", true, 1},
                      // A fresh /A at every third change here; at every change in make soak.
                      SweepCase{"SharedAllExit", 2, "all", false, 3},
                      SweepCase{"SharedAllPowerLoss", 2, "all", true, 3},
                      SweepCase{"SingleAllExit", 0, "all", false, 3},
                      SweepCase{"SingleAllPowerLoss", 0, "all", true, 3},
                      SweepCase{"SharedRebuildExit", 2, "rebuild", false, 3},
                      SweepCase{"SharedRebuildPowerLoss", 2, "rebuild", true, 3},
                      // The first run of a new day at every change: the kept day's write and
                      // flush, then the emptying.
                      SweepCase{"SharedNewDayExit", 2, "newday", false, 1},
                      SweepCase{"SharedNewDayPowerLoss", 2, "newday", true, 1},
                      SweepCase{"SingleNewDayPowerLoss", 0, "newday", true, 1}),
    [](const auto& info) { return info.param.name; });

// The rest of the full sweep (make soak only).
INSTANTIATE_TEST_SUITE_P(
    Soak, CrashSweep,
    ::testing::Values(SweepCase{"SharedAllPlusExit", 2, "allplus", false, 1},
                      SweepCase{"SharedAllPlusPowerLoss", 2, "allplus", true, 1},
                      SweepCase{"SingleAllPlusExit", 0, "allplus", false, 1},
                      SweepCase{"SingleAllPlusPowerLoss", 0, "allplus", true, 1}),
    [](const auto& info) { return info.param.name; });

// A full disk at each change of /L in turn: the run says so and exits 1 (or, when only what
// follows the database was hit, finishes); once space is free the next runs work, every
// earlier call is there and the failed run's call is whole or absent.
TEST(DiskFull, EveryChangeOfARunMayFindTheDiskFull) {
  for (const SweepCase& c : {SweepCase{"SharedAdd", 2, "add", false, 1, true},
                             SweepCase{"SingleModify", 0, "modify", false, 1, true}}) {
    SCOPED_TRACE(c.name);
    SweepResult result = RunSweep(c);
    EXPECT_GT(result.failedRuns, 0);
    for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
  }
}

TEST(KillNine, RealKillsAtRandomMomentsLoseNoOtherCall) {
  if (!FullSweep()) GTEST_SKIP() << "make soak runs it";
  for (std::uint8_t netKind : {2, 0}) {
    SweepResult result = RunKillRounds(netKind, 40, 1234u + netKind);
    for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
  }
}

}  // namespace
}  // namespace e2e
