// A whole run in this process, for what the binary cannot be made to do from outside: an engine
// that will not stop at the end of the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/caller_db.h"
#include "app/run.h"
#include "console/error_paths.h"
#include "isam/isam.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

struct RunEnded {
  int code;
};

class WatchedClock : public platform::ManualClock {
 public:
  using ManualClock::ManualClock;
  void Sleep(int ms) override {
    Advance(ms);
    if (onSleep) onSleep();
  }
  std::function<void()> onSleep;
};

TEST(RunEnd, AnEngineThatWillNotStopStillEndsTheRunWithCodeZero) {
  BbsTree tree;
  ASSERT_EQ(tree.Run({"/S-"}).exitCode, 0);  // today's database exists
  const std::string dbName = (tree.Master() / "KESTREL" / "KESTREL").string();
  const std::string extraName = (tree.Master() / "KESTREL" / "EXTRA").string();

  // Another node holds the write lock when the run opens the database. While the run
  // waits, that node lets go, and the run's engine is handed a second database whose files will
  // not close: the engine cannot stop at the end of the run.
  isam::Engine other;
  other.SetDbStationNumber(2);
  other.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
  isam::FileSet otherDb;
  other.DbOpenFileSet(otherDb, dbName, false, false, false, true);
  ASSERT_TRUE(other.DbOk()) << other.DbErrorCode();
  other.DbLockAll();
  ASSERT_TRUE(other.DbOk());

  platform::LocalDateTime now = platform::SystemClock().Now();
  WatchedClock clock(now);
  isam::FileSet extra;  // closed by the engine's stop
  bool handedOver = false;
  clock.onSleep = [&] {
    if (handedOver) return;
    handedOver = true;
    other.DbUnlockAll();
    isam::KeyDescs keys{};
    keys[0] = {4, 0};
    isam::DbCreateFileSet(extraName, 83, 1, keys);
    isam::DbOpenFileSet(extra, extraName, false, false, false, false);
    // The run is opening the database: the closes of its own files come first (activity log,
    // display file, callers database and its guard's side file: 9 in all); every later one
    // fails.
    platform::InjectFileFaultForTests(platform::FileOp::Close, platform::kDosAccessDenied, 100, 9);
  };

  char* oldDir = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(tree.WorkDir().c_str()), 0);
  setenv("KESTREL_DRIVE_C", tree.Root().c_str(), 1);
  unsetenv("WCNODEID");
  platform::SetClockForTests(&clock);
  console::SetExitHookForTests([](int code) { throw RunEnded{code}; });

  ::testing::internal::CaptureStdout();
  int code = -1;
  try {
    code = app::RunKestrel({"/S-"});
  } catch (const RunEnded& e) {
    code = 100 + e.code;
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  platform::ClearFileFaultsForTests();

  console::SetExitHookForTests(nullptr);
  platform::SetClockForTests(nullptr);
  unsetenv("KESTREL_DRIVE_C");
  ASSERT_EQ(chdir(oldDir), 0);
  free(oldDir);

  EXPECT_EQ(code, 0) << out;
  // The other node let go at the run's first pause: the lock was had within milliseconds, too
  // soon for a retry line.
  EXPECT_EQ(out.find("Database lock retry"), std::string::npos) << out;
  // The console lines reach the transcript while the windows are still up.
  EXPECT_TRUE(
      out.ends_with("\aFATAL:  Unable to exit network successfully.\n"
                    "Thank you for using Kestrel!\n"))
      << out;
  // The engine kept running; with the files closing again it stops.
  isam::DbExitEngine();
  EXPECT_TRUE(isam::DbOk()) << isam::DbErrorCode();
  other.DbCloseFileSet(otherDb);
  other.DbExitEngine();
}

}  // namespace
}  // namespace e2e
