// The retry rules around the engine on a shared database (DOS file sharing): another node is a
// second engine in this process holding the write lock while the clock runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/bulletin_writer.h"
#include "app/caller_db.h"
#include "app/caller_rec.h"
#include "app/lock_wait.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "tests/app/caller_db_fixture.h"

namespace app_test {
namespace {

class LockRetryTest : public CallerDbFixture {
 protected:
  LockRetryTest() : CallerDbFixture(platform::LocalDateTime{2026, 3, 2, 12, 0, 0, 0}, 2) {}

  void SetUp() override {
    CallerDbFixture::SetUp();
    app::OpenCallerDb();
    // A run holds the lock from its open to its display file's walk; these tests begin between
    // two holds.
    app::UnlockCallerDb();
    other_.SetDbStationNumber(2);
    other_.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
    ASSERT_TRUE(other_.DbOk());
    other_.DbOpenFileSet(otherDb_, app::CallerDbName(), false, false, false, true);
    ASSERT_TRUE(other_.DbOk()) << other_.DbErrorCode();
  }
  void TearDown() override {
    clock_.onSleep = nullptr;
    other_.DbUnlockAll();
    other_.DbCloseFileSet(otherDb_);
    other_.DbExitEngine();
    CallerDbFixture::TearDown();
  }

  // The other node holds the write lock until `seconds` of clock time have passed (counted
  // in milliseconds: a count in whole seconds of the clock would end the hold up to a second
  // early, depending on where in its second the clock stood).
  void OtherNodeHoldsTheLockFor(int seconds) {
    other_.DbLockAll();
    ASSERT_TRUE(other_.DbOk()) << other_.DbErrorCode();
    const std::int64_t start = app::ClockMs();
    clock_.onSleep = [this, start, seconds] {
      if (seconds >= 0 && app::ClockMs() - start >= seconds * 1000LL) {
        other_.DbUnlockAll();
        clock_.onSleep = nullptr;
      }
    };
  }

  isam::Engine other_;
  isam::FileSet otherDb_;
};

TEST_F(LockRetryTest, ANodeWaitingForTheLockCountsItsRetries) {
  OtherNodeHoldsTheLockFor(3);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(app::LockWithRetry());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Database lock retry # 1\n"
            "Database lock retry # 2\n"
            "Database lock retry # 3\n");
  app::CallerRec rec;
  app::ClearCaller(rec, 1);
  rec.name = "MARY JONES";
  rec.date = platform::Today();
  EXPECT_TRUE(app::AddCaller(rec));
  isam::DbUnlockAll();
  EXPECT_TRUE(isam::DbOk());
}

TEST_F(LockRetryTest, AReleasedLockIsTakenWithinMilliseconds) {
  // The other node lets go after half a second; the waiting node polls at short intervals
  // and has the lock well before the next whole second.
  other_.DbLockAll();
  ASSERT_TRUE(other_.DbOk());
  const std::int64_t start = app::ClockMs();
  clock_.onSleep = [this, start] {
    if (app::ClockMs() - start >= 500) {
      other_.DbUnlockAll();
      clock_.onSleep = nullptr;
    }
  };
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(app::LockWithRetry());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_LE(app::ClockMs() - start, 500 + app::kLockPollMaxMs + 10);
}

// The date and time of day set forward or back while a node waits (summer time, a clock
// step) neither end the wait nor stretch it: it lasts as long as the other node holds the lock.
TEST_F(LockRetryTest, AClockStepDuringTheWaitNeitherEndsNorStretchesIt) {
  for (int stepHours : {+2, -2, +30}) {
    SCOPED_TRACE(stepHours);
    OtherNodeHoldsTheLockFor(3);
    const auto release = clock_.onSleep;
    bool stepped = false;
    clock_.onSleep = [this, release, stepHours, &stepped] {
      if (!stepped) {
        stepped = true;
        platform::LocalDateTime t = clock_.Now();
        const int hours = t.hour + stepHours;
        t.hour = (hours % 24 + 24) % 24;
        t.day = std::min(28, std::max(1, t.day + (hours >= 24 ? 1 : hours < 0 ? -1 : 0)));
        clock_.Set(t);
      }
      if (release) release();
    };
    const std::int64_t start = app::ClockMs();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(app::LockWithRetry());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Database lock retry # 1\n"
              "Database lock retry # 2\n"
              "Database lock retry # 3\n");
    EXPECT_LT(app::ClockMs() - start, 3000 + 100);
    clock_.onSleep = nullptr;
    isam::DbUnlockAll();
    ASSERT_TRUE(isam::DbOk());
  }
}

TEST_F(LockRetryTest, EachLockHasABudgetOfItsOwn) {
  OtherNodeHoldsTheLockFor(-1);  // for good
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::int64_t start = app::ClockMs();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(app::LockWithRetry());
    std::string out = ::testing::internal::GetCapturedStdout();
    // About 50 s of waiting, a line a second; a spent budget does not carry over.
    EXPECT_EQ(out.substr(0, 24), "Database lock retry # 1\n");
    EXPECT_NE(out.find("Database lock retry # 50\n"), std::string::npos);
    EXPECT_EQ(out.find("# 51"), std::string::npos);
    EXPECT_GE(app::ClockMs() - start, app::kLockWaitBudgetMs);
    EXPECT_LE(app::ClockMs() - start, app::kLockWaitBudgetMs + 1000);
  }
}

TEST_F(LockRetryTest, ReadsWaitForTheWriterAndEachWaitCountsFromOne) {
  app::CallerRec found;
  std::int32_t recordNumber = 0;
  app::KeyText key;
  OtherNodeHoldsTheLockFor(2);
  ::testing::internal::CaptureStdout();
  // Reading the empty index: it waits for the writer, then finds nothing.
  EXPECT_FALSE(app::NextCaller(found, 3, recordNumber, key));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Database lock retry #  1\n"
            "Database lock retry #  2\n");
  EXPECT_FALSE(isam::DbErrorClass() == 2);

  OtherNodeHoldsTheLockFor(1);
  ::testing::internal::CaptureStdout();
  isam::DbClearKey(app::CallerDb(), 3);
  while (app::RetryOnLockConflict()) isam::DbClearKey(app::CallerDb(), 3);
  EXPECT_TRUE(isam::DbOk());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Database lock retry #  1\n");
}

TEST_F(LockRetryTest, ConflictsInARowEndInAFailureAfterTheBudget) {
  OtherNodeHoldsTheLockFor(-1);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ::testing::internal::CaptureStdout();
    const std::int64_t start = app::ClockMs();
    isam::DbClearKey(app::CallerDb(), 3);
    while (app::RetryOnLockConflict()) isam::DbClearKey(app::CallerDb(), 3);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(isam::DbOk());
    EXPECT_EQ(isam::DbErrorClass(), 2);
    EXPECT_GE(app::ClockMs() - start, app::kLockWaitBudgetMs);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Database lock retry #  1\n") << out;
    EXPECT_TRUE(out.ends_with("Database lock retry # 50\n")) << out;
  }
}

// Failures that waiting does not mend end the run at once, without a single retry.
TEST_F(LockRetryTest, ALockCallRefusedForAnotherReasonIsNotRetried) {
  struct Case {
    const char* what;
    int dosError;
  };
  for (const Case& c : {Case{"no lock support", platform::kDosGeneralFailure},
                        Case{"bad handle", platform::kDosInvalidHandle}}) {
    SCOPED_TRACE(c.what);
    platform::InjectFileFaultForTests(platform::FileOp::Lock, c.dosError, 1000);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Ends([] { app::LockWithRetry(); }), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    platform::ClearFileFaultsForTests();
    EXPECT_EQ(out.find("Database lock retry"), std::string::npos) << out;
    EXPECT_NE(ReadFile("KESTREL.ERR").find("ERROR!  Locking database : 10140"), std::string::npos);
  }
}

TEST_F(LockRetryTest, PermissionDeniedOnTheDatabaseFilesIsReportedAtOnce) {
  // The dialog, data and index files are opened in that order; each one refused in turn.
  for (int opened : {0, 1, 2}) {
    SCOPED_TRACE(opened);
    app::ReleaseCallerDb();
    app::TheRun().databaseOpen = false;
    isam::DbExitEngine();
    ASSERT_TRUE(app::StartEngine());
    std::filesystem::remove(dir_ / "KESTREL.ERR");
    platform::InjectFileFaultForTests(platform::FileOp::Open, platform::kDosAccessDenied, 1,
                                      opened);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Ends([] { app::OpenCallerDb(); }), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    platform::ClearFileFaultsForTests();
    EXPECT_EQ(out.find("Database lock retry"), std::string::npos) << out;
    EXPECT_NE(ReadFile("KESTREL.ERR").find("ERROR!  Opening KESTREL files. 10140"),
              std::string::npos)
        << ReadFile("KESTREL.ERR");
  }
}

// The busy messages, with the budget cut to two seconds.
class BusyDatabaseTest : public LockRetryTest {
 protected:
  void SetUp() override {
    LockRetryTest::SetUp();
    app::SetLockWaitBudgetForTests(2000);
  }
  void TearDown() override {
    app::SetLockWaitBudgetForTests(0);
    LockRetryTest::TearDown();
  }
};

TEST_F(BusyDatabaseTest, ARunThatCannotHaveTheLockSaysSoAndEndsWithOne) {
  struct Case {
    const char* what;
    bool lastCaller;
    std::string message;
  };
  for (const Case& c :
       {Case{"scan", true, "ERROR!  Database busy.  Call not recorded."},
        Case{"display only", false, "ERROR!  Database busy.  Bulletin not written."}}) {
    SCOPED_TRACE(c.what);
    // The fatal path of the case before stopped the engine.
    app::ReleaseCallerDb();
    app::TheRun().databaseOpen = false;
    isam::DbExitEngine();
    ASSERT_TRUE(app::StartEngine());
    app::TheRun().options.lastCallerScan = c.lastCaller;
    OtherNodeHoldsTheLockFor(-1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Ends([] { app::OpenCallerDb(); }), 1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(ReadFile("KESTREL.ERR").find(c.message), std::string::npos)
        << ReadFile("KESTREL.ERR");
    other_.DbUnlockAll();
  }
}

TEST_F(BusyDatabaseTest, TheBulletinIsNotWrittenWhileAnotherNodeHoldsTheLock) {
  std::ofstream(dir_ / "KESTREL.BBS", std::ios::binary) << "old screen\r\n";
  OtherNodeHoldsTheLockFor(-1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Ends([] { app::WriteBulletin(); }), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(ReadFile("KESTREL.ERR").find("ERROR!  Database busy.  Bulletin not written."),
            std::string::npos);
  EXPECT_EQ(ReadFile("KESTREL.BBS"), "old screen\r\n");
}

}  // namespace
}  // namespace app_test
