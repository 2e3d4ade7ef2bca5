// The retry rules around the engine on a shared database (DOS file sharing): another node is a
// second engine in this process holding the write lock while the clock runs.
#include <gtest/gtest.h>

#include <string>

#include "app/caller_db.h"
#include "app/caller_rec.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "tests/app/caller_db_fixture.h"

namespace app_test {
namespace {

class LockRetryTest : public CallerDbFixture {
 protected:
  LockRetryTest() : CallerDbFixture(platform::LocalDateTime{2026, 3, 2, 12, 0, 0, 0}, 2) {}

  void SetUp() override {
    CallerDbFixture::SetUp();
    app::OpenCallerDb();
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

  // The other node holds the write lock until `seconds` of clock time have passed.
  void OtherNodeHoldsTheLockFor(int seconds) {
    other_.DbLockAll();
    ASSERT_TRUE(other_.DbOk()) << other_.DbErrorCode();
    const platform::Time start = platform::CurrentTime();
    clock_.onSleep = [this, start, seconds] {
      if (seconds >= 0 && platform::CurrentTime() - start >= seconds) {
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

TEST_F(LockRetryTest, TheLockBudgetOfARunIsFiftyRetries) {
  OtherNodeHoldsTheLockFor(-1);  // for good
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(app::LockWithRetry());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 24), "Database lock retry # 1\n");
  EXPECT_NE(out.find("Database lock retry # 50\n"), std::string::npos);
  EXPECT_EQ(out.find("# 51"), std::string::npos);
  // The budget is spent: the next attempt gives up at once.
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(app::LockWithRetry());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(LockRetryTest, ReadsWaitForTheWriterCountingFromZeroAfterACallWithoutConflict) {
  app::CallerRec found;
  std::int32_t recordNumber = 0;
  app::KeyText key;
  OtherNodeHoldsTheLockFor(2);
  ::testing::internal::CaptureStdout();
  // Reading the empty index: it waits for the writer, then finds nothing.
  EXPECT_FALSE(app::NextCaller(found, 3, recordNumber, key));
  // Opening the database met no conflict, so the count starts at 0.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Database lock retry #  0\n"
            "Database lock retry #  1\n");
  EXPECT_FALSE(isam::DbErrorClass() == 2);

  OtherNodeHoldsTheLockFor(1);
  ::testing::internal::CaptureStdout();
  isam::DbClearKey(app::CallerDb(), 3);
  while (app::RetryOnLockConflict()) isam::DbClearKey(app::CallerDb(), 3);
  EXPECT_TRUE(isam::DbOk());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Database lock retry #  0\n");
}

TEST_F(LockRetryTest, ConflictsInARowEndInAFailure) {
  OtherNodeHoldsTheLockFor(-1);
  struct Case {
    bool freshRun;  // the counter as the program starts it, before any call met no conflict
    int repeats;
    std::string first, last;
  };
  for (const Case& c : {Case{true, 49, "#  1\n", "# 50\n"}, Case{false, 50, "#  0\n", "# 50\n"}}) {
    if (c.freshRun) app::TheRetryCounters() = app::RetryCounters{};
    ::testing::internal::CaptureStdout();
    isam::DbClearKey(app::CallerDb(), 3);
    int repeats = 0;
    while (app::RetryOnLockConflict()) {
      ++repeats;
      isam::DbClearKey(app::CallerDb(), 3);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(isam::DbOk());
    EXPECT_EQ(isam::DbErrorClass(), 2);
    EXPECT_EQ(repeats, c.repeats);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Database lock retry " + c.first) << out;
    EXPECT_TRUE(out.ends_with("Database lock retry " + c.last)) << out;
    EXPECT_EQ(app::TheRetryCounters().conflict, 0);
  }
}

}  // namespace
}  // namespace app_test
