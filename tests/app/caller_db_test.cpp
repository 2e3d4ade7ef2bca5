// The callers database layer in-process: the daily reset, adding, merging, finding and walking
// callers, and the undo of a change that fails half way.
#include "app/caller_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "app/kept_days.h"
#include "app/run_state.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "tests/app/caller_db_fixture.h"

namespace app_test {
namespace {

using app::CallerRec;

platform::LocalDateTime TodayAtNoon() {
  platform::LocalDateTime now = platform::SystemClock().Now();
  now.hour = 12;
  now.minute = 0;
  now.second = 0;
  now.hundredths = 0;
  return now;
}

CallerRec Caller(const std::string& name, int node, int hour, int minute, int calls = 1) {
  CallerRec rec;
  app::ClearCaller(rec, static_cast<std::uint16_t>(node));
  rec.name = name;
  rec.city = "Lakeside, MI";
  rec.speed = "2400";
  rec.level = "20";
  rec.date = platform::Today();
  rec.time = hour * 3600 + minute * 60;
  rec.calls = static_cast<std::int16_t>(calls);
  rec.minutes = 10;
  return rec;
}

// Index 3 holds duplicates, so its entries are told apart by the record number.
bool HasKey(const CallerRec& rec, int k, std::int32_t recordNumber = 0) {
  return isam::DbKeyExists(app::CallerDb(), static_cast<std::uint16_t>(k), recordNumber,
                           app::CallerKey(rec, k).view());
}

// The callers in index 3 order.
std::vector<std::string> Listing() {
  std::vector<std::string> names;
  isam::DbClearKey(app::CallerDb(), 3);
  std::int32_t recordNumber = 0;
  app::KeyText key;
  CallerRec rec;
  while (app::NextCaller(rec, 3, recordNumber, key)) names.push_back(rec.name.str());
  return names;
}

void SetDataFileToYesterday(const std::string& dataFile) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 24 * 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, dataFile.c_str(), times, 0), 0);
  // The guard's side file names the day the files were written on: gone, as if yesterday's
  // runs had left them.
  std::filesystem::remove(std::filesystem::path(dataFile).replace_extension(".GEN"));
}

class CallerDbTest : public CallerDbFixture {
 protected:
  CallerDbTest() : CallerDbFixture(TodayAtNoon()) {}
  std::string DataFile() const { return (dir_ / "KESTREL.DAT").string(); }
};

TEST_F(CallerDbTest, FirstOpenOfTheDayCreatesLaterOnesOnlyOpen) {
  ::testing::internal::CaptureStdout();
  app::OpenCallerDb();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Created Callers Data Base Files & Indexes...\n"
            "Opened Callers Data Base Files & Indexes...\n");
  EXPECT_TRUE(app::TheRun().databaseOpen);
  ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 1, 7, 42)));
  app::CloseCallerDb();

  ::testing::internal::CaptureStdout();
  app::OpenCallerDb();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Opened Callers Data Base Files & Indexes...\n");
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 1);
}

TEST_F(CallerDbTest, YesterdaysDatabaseIsReplacedEvenWithRecords) {
  app::OpenCallerDb();
  ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 1, 7, 42)));
  app::CloseCallerDb();
  SetDataFileToYesterday(DataFile());

  ::testing::internal::CaptureStdout();
  app::OpenCallerDb();
  const platform::Date yesterday = app::TheRun().day - 1;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Kept the callers of " + platform::DateToText("mm/dd/yy", yesterday) + ": 1 in " +
                app::KeptDayFileName("KESTREL", yesterday) +
                ".\n"
                "Created Callers Data Base Files & Indexes...\n"
                "Opened Callers Data Base Files & Indexes...\n");
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 0);
  EXPECT_TRUE(Listing().empty());
}

// A day that cannot be read is no day: the run ends before anything is emptied or recorded,
// and the next run finds the callers where they were.
TEST_F(CallerDbTest, ADateThatCannotBeReadEmptiesNothing) {
  app::OpenCallerDb();
  ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 1, 7, 42)));
  app::CloseCallerDb();

  app::TheRun().databaseOpen = false;
  platform::InjectFileFaultForTests(platform::FileOp::Stamp, platform::kDosGeneralFailure, 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Ends([] { app::OpenCallerDb(); }), 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  platform::ClearFileFaultsForTests();
  EXPECT_NE(out.find("ERROR!  Opening KESTREL files. "), std::string::npos) << out;
  EXPECT_EQ(out.find("Created Callers"), std::string::npos) << out;

  // The fatal path stopped the engine; the next run starts it again.
  app::TheRun().databaseOpen = false;
  ASSERT_TRUE(app::StartEngine());
  app::OpenCallerDb();
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 1);
}

// Without a network there are no change notices to tell another program that the files were
// emptied under it.
TEST_F(CallerDbTest, TheResetFailsLoudlyWhileAnotherProgramHasASingleUserDatabaseOpen) {
  app::OpenCallerDb();
  ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 1, 7, 42)));
  app::CloseCallerDb();
  SetDataFileToYesterday(DataFile());

  // Another program (one that takes no claim, as a DOS program) still has yesterday's data
  // file open.
  platform::DosFile held;
  ASSERT_EQ(held.Open(DataFile(), true), platform::kDosOk);

  app::TheRun().databaseOpen = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Ends([] { app::OpenCallerDb(); }), 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR!  Creating KESTREL files. "), std::string::npos) << out;
  EXPECT_EQ(out.find("Created Callers"), std::string::npos) << out;
  EXPECT_NE(ReadFile("KESTREL.ERR").find("ERROR!  Creating KESTREL files. "), std::string::npos);

  // The database is untouched.
  std::int64_t size = 0;
  ASSERT_EQ(held.Size(size), platform::kDosOk);
  EXPECT_EQ(size, 2 * 83);
}

TEST_F(CallerDbTest, CallersAreFoundByNodeKeyAndWalkedInTimeOrder) {
  app::OpenCallerDb();
  ASSERT_TRUE(app::AddCaller(Caller("JOHN SMITH", 1, 9, 5)));
  ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 2, 7, 42)));
  ASSERT_TRUE(app::AddCaller(Caller("john smith", 2, 8, 0)));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"MARY JONES", "john smith", "JOHN SMITH"}));

  // Key 2 ignores letter case and tells the nodes apart.
  CallerRec found;
  std::int32_t recordNumber = 0;
  ASSERT_TRUE(
      app::FindCaller(found, 2, recordNumber, app::CallerKey(Caller("John Smith", 2, 0, 0), 2)));
  EXPECT_EQ(found, Caller("john smith", 2, 8, 0));
  EXPECT_EQ(recordNumber, 3);
}

TEST_F(CallerDbTest, AddingACallAlreadyRecordedOnAnotherNodeLeavesNoTrace) {
  app::OpenCallerDb();
  CallerRec first = Caller("JOHN SMITH", 1, 9, 5);
  ASSERT_TRUE(app::AddCaller(first));
  // The same name, date and time: key 1 collides, so the record cannot be added.
  CallerRec second = Caller("JOHN SMITH", 2, 9, 5);
  EXPECT_FALSE(app::AddCaller(second));
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 1);
  EXPECT_FALSE(HasKey(second, 2));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"JOHN SMITH"}));
  CallerRec found;
  std::int32_t recordNumber = 0;
  ASSERT_TRUE(app::FindCaller(found, 2, recordNumber, app::CallerKey(first, 2)));
  EXPECT_EQ(found, first);
}

TEST_F(CallerDbTest, ModifyMovesOnlyTheKeysThatChanged) {
  app::OpenCallerDb();
  CallerRec old = Caller("MARY JONES", 1, 7, 42);
  ASSERT_TRUE(app::AddCaller(old));
  ASSERT_TRUE(app::AddCaller(Caller("JOHN SMITH", 1, 9, 5)));

  // Tallies only: the same keys.
  CallerRec tallies = old;
  tallies.calls = 2;
  ASSERT_TRUE(app::ModifyCaller(tallies, old, 1));
  // A later call: keys 1 and 3 move, so she is listed after John now.
  CallerRec later = tallies;
  later.time = 10 * 3600;
  ASSERT_TRUE(app::ModifyCaller(later, tallies, 1));
  EXPECT_FALSE(HasKey(old, 1));
  EXPECT_TRUE(HasKey(later, 1));
  EXPECT_TRUE(HasKey(later, 2));
  EXPECT_EQ(Listing(), (std::vector<std::string>{"JOHN SMITH", "MARY JONES"}));
  CallerRec found;
  std::int32_t recordNumber = 0;
  ASSERT_TRUE(app::FindCaller(found, 2, recordNumber, app::CallerKey(old, 2)));
  EXPECT_EQ(found, later);
}

TEST_F(CallerDbTest, AFailedModifyPutsBackTheOldRecordAndEveryKey) {
  app::OpenCallerDb();
  CallerRec mary = Caller("MARY JONES", 1, 7, 42);
  CallerRec john = Caller("JOHN SMITH", 1, 9, 5);
  ASSERT_TRUE(app::AddCaller(mary));
  ASSERT_TRUE(app::AddCaller(john));

  struct Case {
    const char* what;
    CallerRec changed;
  };
  CallerRec sameCallAsJohn = mary;  // key 1 collides: fails at index 1 after its delete
  sameCallAsJohn.name = "JOHN SMITH";
  sameCallAsJohn.time = john.time;
  CallerRec renamedOnly = mary;  // key 1 moves, then key 2 collides with John's
  renamedOnly.name = "JOHN SMITH";
  for (const Case& c :
       {Case{"index 1 fails", sameCallAsJohn}, Case{"index 2 fails", renamedOnly}}) {
    EXPECT_FALSE(app::ModifyCaller(c.changed, mary, 1)) << c.what;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_TRUE(HasKey(mary, k, 1)) << c.what << " key " << k;
      EXPECT_TRUE(HasKey(john, k, 2)) << c.what << " key " << k;
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"MARY JONES", "JOHN SMITH"})) << c.what;
    CallerRec found;
    std::int32_t recordNumber = 0;
    ASSERT_TRUE(app::FindCaller(found, 2, recordNumber, app::CallerKey(mary, 2)));
    EXPECT_EQ(found, mary) << c.what;
    EXPECT_EQ(recordNumber, 1);
  }
}

TEST_F(CallerDbTest, ClosingTwiceIsHarmlessOnTheFatalPath) {
  app::OpenCallerDb();
  app::CloseCallerDb();
  EXPECT_FALSE(app::CallerDb());
  app::ReleaseCallerDb();  // the handle is already closed: refused without harm
  EXPECT_FALSE(isam::DbOk());
}

TEST_F(CallerDbTest, TheFatalPathUnlocksClosesAndStopsTheEngine) {
  app::OpenCallerDb();
  ASSERT_TRUE(app::LockWithRetry());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Ends([] { console::FatalError("ERROR!  Adding user record - JOHN SMITH"); }), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(app::CallerDb());
  // The engine is stopped: stopping it once more fails, which the run reports and survives.
  EXPECT_FALSE(app::StopEngine());
}

}  // namespace
}  // namespace app_test
