#pragma once
// An in-process run around the callers database: a temporary database directory, the run state
// a run would have after its start-up, a set clock, the engine started, and the fatal path
// watched through the exit hook.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/caller_db.h"
#include "app/run_state.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/clock.h"
#include "platform/dates.h"

namespace app_test {

// Time stands still until the program waits; each wait moves it on and calls `onSleep`.
class WatchedClock : public platform::ManualClock {
 public:
  using ManualClock::ManualClock;
  void Sleep(int ms) override {
    Advance(ms);
    if (onSleep) onSleep();
  }
  std::function<void()> onSleep;
};

// Thrown by the exit hook: the run ended with this code.
struct RunEnded {
  int code;
};

class CallerDbFixture : public ::testing::Test {
 protected:
  explicit CallerDbFixture(platform::LocalDateTime now, std::uint8_t netKind = 0)
      : clock_(now), netKind_(netKind) {}

  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "kestrel-db-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    platform::SetClockForTests(&clock_);
    app::ResetRun();
    app::RunState& run = app::TheRun();
    run.day = platform::Today();
    run.site.nodeNumber = 1;
    run.options.databaseName = "KESTREL";
    run.options.databaseDirectory = dir_.string() + "/";
    run.options.outputFileName = (dir_ / "KESTREL.BBS").string();
    run.host.bytes[app::HostConfigRecord::kNetworkKindOffset] = netKind_;
    SetBoardName("THE SAMPLE BOARD");
    console::SetExitHookForTests([](int code) { throw RunEnded{code}; });
    console::SetErrorLogPlace(dir_.string() + "/", 1);
    console::RegisterReleaseSteps({app::ReleaseCallerDb, app::StopEngine, [] {}});
    ASSERT_TRUE(app::StartEngine());
  }
  void TearDown() override {
    app::ReleaseCallerDb();
    isam::DbExitEngine();
    console::RegisterReleaseSteps({});
    console::SetExitHookForTests(nullptr);
    console::SetErrorLogPlace("", 0);
    platform::SetClockForTests(nullptr);
    std::filesystem::remove_all(dir_);
  }

  static void SetBoardName(const std::string& name) {
    auto& bytes = app::TheRun().host.bytes;
    bytes[app::HostConfigRecord::kBbsNameOffset] = static_cast<std::uint8_t>(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
      bytes[app::HostConfigRecord::kBbsNameOffset + 1 + i] = static_cast<std::uint8_t>(name[i]);
    }
  }

  std::string ReadFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs a step that must end the run through the fatal path; returns its exit code.
  template <typename Step>
  int Ends(Step step) {
    try {
      step();
    } catch (const RunEnded& e) {
      return e.code;
    }
    return -1;
  }

  std::filesystem::path dir_;
  WatchedClock clock_;
  std::uint8_t netKind_;
};

}  // namespace app_test
