// A file call that fails: build/kestrel with each of its file calls failing once in turn, for
// every kind of run. `make test` tries a spread of places in each run; `make soak` sets
// KESTREL_FULL_SWEEP=1 for every call of every run, with a lasting EIO and with ESTALE.
#include "tests/e2e/io_error_sweep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace e2e {
namespace {

bool FullSweep() {
  const char* full = std::getenv("KESTREL_FULL_SWEEP");
  return full != nullptr && std::string(full) == "1";
}

class IoErrorSweep : public ::testing::TestWithParam<IoSweepCase> {};

TEST_P(IoErrorSweep, EachRunSucceedsOrFailsSayingSoAndTheNextRunsLoseNothing) {
  IoSweepCase c = GetParam();
  if (FullSweep()) {
    c.places = 0;
  } else if (c.places == 0) {
    GTEST_SKIP() << "make soak runs it";
  }
  const IoSweepResult result = RunIoSweep(c);
  EXPECT_GT(result.calls, 10);
  EXPECT_GT(result.tried, 0);
  // Some places fail the run (a sweep where every failure passes unnoticed tries nothing).
  EXPECT_GT(result.failedRuns, 0);
  for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
  RecordProperty("calls", result.calls);
  RecordProperty("tried", result.tried);
  RecordProperty("failedRuns", result.failedRuns);
}

// Each kind of run with EIO at a spread of its calls (every call in make soak).
INSTANTIATE_TEST_SUITE_P(Fixture, IoErrorSweep,
                         ::testing::Values(IoSweepCase{"KnownCaller", "known", "EIO", 12},
                                           IoSweepCase{"NewCaller", "new", "EIO", 12},
                                           IoSweepCase{"DayStart", "newday", "EIO", 12},
                                           IoSweepCase{"AllCallers", "all", "EIO", 12},
                                           IoSweepCase{"AllCallersPlus", "allplus", "EIO", 12},
                                           IoSweepCase{"Rebuild", "rebuild", "EIO", 12},
                                           IoSweepCase{"DisplayOnly", "display", "EIO", 8},
                                           IoSweepCase{"KeptDay", "yesterday", "EIO", 8}),
                         [](const auto& info) { return info.param.name; });

// A passing error at every call (make soak only): tried again where the layer retries, a
// failure like any other elsewhere.
INSTANTIATE_TEST_SUITE_P(Soak, IoErrorSweep,
                         ::testing::Values(IoSweepCase{"KnownCallerStale", "known", "ESTALE"},
                                           IoSweepCase{"NewCallerStale", "new", "ESTALE"},
                                           IoSweepCase{"DayStartStale", "newday", "ESTALE"},
                                           IoSweepCase{"RebuildStale", "rebuild", "ESTALE"},
                                           IoSweepCase{"SingleNodeNewCaller", "new", "EIO", 0, 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
