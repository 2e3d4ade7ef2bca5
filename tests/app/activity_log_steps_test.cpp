// The run's steps around the node's activity log, watched in-process through the exit hook.
#include "app/activity_log_steps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/error_paths.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/heap_budget.h"
#include "platform/screen_kit.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The exit hook throws this, so a step that would end the process unwinds back to the test and
// carries the exit code.
struct ExitCalled {
  int code;
};

class ActivityLogStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, which is why it needs a writable string.
    std::string templ = (fs::temp_directory_path() / "kestrel-steps-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    platform::KitStart();
    // The clock is pinned to a fixed local time, so anything the steps stamp with the time is the
    // same on every run.
    platform::SetClockForTests(&clock_);
    platform::ClearKeysForTests();
    platform::ClearFileFaultsForTests();
    // The reader's status persists across logs (see the activity log tests), so it is reset before
    // each test and again after it.
    LogReaderStart();
    console::SetExitHookForTests([](int code) { throw ExitCalled{code}; });
    console::SetErrorLogPlace(Master(), 1);
    SetActivityLogPlace(Master(), "ACTIVITY.001");
  }
  void TearDown() override {
    console::SetExitHookForTests(nullptr);
    console::SetErrorLogPlace("", 0);
    platform::ClearFileFaultsForTests();
    platform::ClearKeysForTests();
    platform::SetClockForTests(nullptr);
    LogReaderStart();
    fs::remove_all(dir_);
  }
  std::string Master() const { return dir_.string() + "/"; }
  void WriteLog(const std::string& bytes) {
    std::ofstream(dir_ / "ACTIVITY.001", std::ios::binary) << bytes;
  }
  std::string ErrorLog() const {
    std::ifstream in(dir_ / "KESTREL.ERR", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  platform::ManualClock clock_{platform::LocalDateTime{2026, 12, 12, 9, 0, 0, 0}};
  fs::path dir_;
};

TEST_F(ActivityLogStepsTest, OpenLeavesTheLastLineNextAndCloseGivesTheBufferBack) {
  WriteLog("first\r\nlast\r\n");
  // The heap is measured before the open, so the test can check that the close hands back exactly
  // what the open took.
  const std::size_t heapBefore = platform::TheHeap().InUse();
  ::testing::internal::CaptureStdout();
  OpenActivityLog();
  LogLine line;
  // A bare LogOpen first hands out the empty piece after the final CR LF. OpenActivityLog has
  // already consumed it, so the first read here is the last line.
  LogReadLine(TheActivityLog(), line);
  EXPECT_EQ(line, "last");
  CloseActivityLog();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Opening the ACTIVITY LOG..."), std::string::npos) << out;
  EXPECT_NE(out.find("Closing the ACTIVITY LOG..."), std::string::npos) << out;
  EXPECT_EQ(platform::TheHeap().InUse(), heapBefore);
  // A status of 0 after the close means the open, the read and the close all succeeded.
  EXPECT_EQ(LogStatus(), 0);
}

TEST_F(ActivityLogStepsTest, MissingOrUnopenableLogEndsTheRun) {
  struct Case {
    const char* what;
    bool present;
    bool openFails;
    const char* message;
  } cases[] = {
      {"missing", false, false,
       "ERROR! ACTIVITY.001 not found in the Master Path.  Program Halted!"},
      {"open fails", true, true, "ERROR!  Opening ACTIVITY.001.  Program Halted!"},
  };
  // Each case starts without an error log or an activity log, and LogReaderStart clears any status
  // the previous case left.
  for (const Case& c : cases) {
    fs::remove(dir_ / "KESTREL.ERR");
    fs::remove(dir_ / "ACTIVITY.001");
    if (c.present) WriteLog("A\r\n");
    LogReaderStart();
    if (c.openFails)
      platform::InjectFileFaultForTests(platform::FileOp::Open, platform::kDosAccessDenied);
    platform::PushKeyForTests(' ');  // ends the error window's countdown
    int code = -1;
    ::testing::internal::CaptureStdout();
    // If OpenActivityLog returns instead of exiting, code stays -1 and the expectation below
    // fails.
    try {
      OpenActivityLog();
    } catch (const ExitCalled& e) {
      code = e.code;
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    // Cleared after the capture, so an injected fault the open did not consume cannot reach the
    // next case or TearDown.
    platform::ClearFileFaultsForTests();
    EXPECT_EQ(code, 1) << c.what;
    EXPECT_NE(ErrorLog().find(c.message), std::string::npos) << c.what << ": " << ErrorLog();
    // Both halting paths stop before the "Opening" message is printed.
    EXPECT_EQ(out.find("Opening the ACTIVITY LOG..."), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace app
