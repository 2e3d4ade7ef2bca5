// The run's day in the shared database: the first run of a day empties the day before in
// place, a run that goes on past midnight keeps its callers on its own day, a node whose day
// is behind the database's records nothing, and a fresh /A starts the day again while other
// nodes have the database open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "app/bulletin_writer.h"
#include "app/caller_db.h"
#include "app/caller_rec.h"
#include "app/kept_days.h"
#include "app/run_state.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "tests/app/caller_db_fixture.h"

namespace app_test {
namespace {

using app::CallerRec;
using app::DayLock;

// The real day shifted by `days`, at the time of day given.
platform::LocalDateTime RealDayAt(int days, int hour, int minute, int second) {
  std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 3600;
  std::tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, hour, minute, second, 0};
}

CallerRec Caller(const std::string& name, int node) {
  CallerRec rec;
  app::ClearCaller(rec, static_cast<std::uint16_t>(node));
  rec.name = name;
  rec.level = "20";  // a caller without a level is not listed
  rec.date = app::TheRun().day;
  rec.time = 8 * 3600;
  rec.calls = 1;
  return rec;
}

// Moves the data file's date by whole days from now.
void DateDataFile(const std::string& path, int days) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += static_cast<time_t>(days) * 24 * 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The guard's side file names the day the files were written on: gone, as if that day's
  // runs had left them.
  std::filesystem::remove(std::filesystem::path(path).replace_extension(".GEN"));
}

struct FileTime {
  platform::Date day;
  int secondOfDay;
};
FileTime DataFileTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  std::tm local{};
  localtime_r(&st.st_mtim.tv_sec, &local);
  return {platform::DateFromDMY(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900),
          local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec};
}

// A node of a shared database (DOS file sharing): node 1 is the run under test; node 2 is a
// second engine in this process.
class RunDayTest : public CallerDbFixture {
 protected:
  explicit RunDayTest(platform::LocalDateTime now = RealDayAt(0, 12, 0, 0))
      : CallerDbFixture(now, isam::kNetKindDosShare) {}
  void TearDown() override {
    if (otherDb_) {
      other_.DbUnlockAll();
      other_.DbCloseFileSet(otherDb_);
    }
    if (otherStarted_) other_.DbExitEngine();
    CallerDbFixture::TearDown();
  }

  std::string DataFile() const { return (dir_ / "KESTREL.DAT").string(); }

  // A database of the run's day with one caller of node 1, closed again.
  void DayWithOneCaller() {
    app::OpenCallerDb();
    ASSERT_EQ(app::LockRunDay(), DayLock::Held);
    ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 1)));
    app::CloseCallerDb();
    app::TheRun().databaseOpen = false;
  }
  void OtherNodeOpens() {
    other_.SetDbStationNumber(2);
    other_.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
    ASSERT_TRUE(other_.DbOk());
    otherStarted_ = true;
    other_.DbOpenFileSet(otherDb_, app::CallerDbName(), false, false, false, true);
    ASSERT_TRUE(other_.DbOk()) << other_.DbErrorCode();
  }
  // What OpenCallerDb shows.
  std::string Opening(app::DbStart start = app::DbStart::KeepDay) {
    ::testing::internal::CaptureStdout();
    app::OpenCallerDb(start);
    // The run's hold ends here, so that the other node can come between; the fresh /A keeps
    // it for its rebuild.
    if (start != app::DbStart::Afresh) app::UnlockCallerDb();
    return ::testing::internal::GetCapturedStdout();
  }

  isam::Engine other_;
  isam::FileSet otherDb_;
  bool otherStarted_ = false;
};

constexpr const char* kCreatedOpened =
    "Created Callers Data Base Files & Indexes...\n"
    "Opened Callers Data Base Files & Indexes...\n";
constexpr const char* kOpened = "Opened Callers Data Base Files & Indexes...\n";
// The first run of a day that finds the day before in the database keeps it first.
std::string KeptThenCreatedOpened(platform::Date kept, std::size_t callers) {
  return "Kept the callers of " + platform::DateToText("mm/dd/yy", kept) + ": " +
         std::to_string(callers) + " in " + app::KeptDayFileName("KESTREL", kept) + ".\n" +
         kCreatedOpened;
}

TEST_F(RunDayTest, YesterdaysDatabaseIsEmptiedInPlaceUnderAnotherNodesFeet) {
  DayWithOneCaller();
  DateDataFile(DataFile(), -1);
  OtherNodeOpens();
  EXPECT_EQ(other_.DbUsedRecs(otherDb_), 1);

  EXPECT_EQ(Opening(), KeptThenCreatedOpened(app::TheRun().day - 1, 1));
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 0);
  EXPECT_EQ(DataFileTime(DataFile()).day, app::TheRun().day);
  // The other node sees the emptied day and records into it; this node sees that call.
  EXPECT_EQ(other_.DbUsedRecs(otherDb_), 0);
  other_.DbLockAll();
  std::int32_t n = 0;
  other_.DbAddRec(otherDb_, n, app::EncodeCaller(Caller("JOHN SMITH", 2)));
  ASSERT_TRUE(other_.DbOk());
  other_.DbUnlockAll();
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 1);
  // Later runs of the day only open.
  app::CloseCallerDb();
  EXPECT_EQ(Opening(), kOpened);
}

TEST_F(RunDayTest, ADatabaseAlreadyOnTheNextDayIsLeftAloneAndNothingIsWritten) {
  DayWithOneCaller();
  DateDataFile(DataFile(), 1);
  const FileTime before = DataFileTime(DataFile());

  std::string shown = Opening();
  EXPECT_EQ(shown, std::string(kOpened) + "Database already holds the next day's callers.\n");
  EXPECT_TRUE(app::TheRun().databaseNextDay);
  EXPECT_EQ(app::LockRunDay(), DayLock::NextDay);
  app::WriteBulletin();
  app::CloseCallerDb();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "KESTREL.BBS"));
  const FileTime after = DataFileTime(DataFile());
  EXPECT_EQ(after.day, before.day);
  EXPECT_EQ(after.secondOfDay, before.secondOfDay);
  EXPECT_NE(ReadFile("KESTREL.ERR").find("Database already holds the next day's callers."),
            std::string::npos);
  // The next day's database keeps what it holds.
  app::TheRun().day += 1;
  app::TheRun().databaseNextDay = false;
  EXPECT_EQ(Opening(), kOpened);
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 1);
}

TEST_F(RunDayTest, ANodeThatPassesMidnightWhileOthersRecordMeetsTheNextDay) {
  app::OpenCallerDb();
  app::UnlockCallerDb();
  OtherNodeOpens();
  // Another node, already on the next day, starts it: it empties and records.
  DateDataFile(DataFile(), -1);
  other_.DbLockAll();
  other_.DbEmptyFileSet(otherDb_);
  ASSERT_TRUE(other_.DbOk());
  other_.DbUnlockAll();
  DateDataFile(DataFile(), 1);
  // This run, still on its own day, records nothing into it.
  EXPECT_EQ(app::LockRunDay(), DayLock::NextDay);
  EXPECT_EQ(app::LockRunDay(), DayLock::NextDay);
  EXPECT_EQ(DataFileTime(DataFile()).day, app::TheRun().day + 1);
}

// A run takes the write lock once: from the day's check at its open, through its call, to the
// walk for its display file (each lock is a round trip on a shared folder). Another node comes
// in only after the walk.
TEST_F(RunDayTest, ARunHoldsTheLockFromItsOpenToItsDisplayFilesWalk) {
  DayWithOneCaller();
  OtherNodeOpens();
  app::OpenCallerDb();
  const auto otherIsKeptOut = [this] {
    other_.DbLockAll();
    const bool out = other_.DbErrorClass() == 2;
    if (!out) other_.DbUnlockAll();
    return out;
  };
  EXPECT_TRUE(otherIsKeptOut());
  ASSERT_EQ(app::LockRunDay(), DayLock::Held);
  ASSERT_TRUE(app::AddCaller(Caller("JOHN SMITH", 1)));
  EXPECT_TRUE(otherIsKeptOut());
  ASSERT_TRUE(app::WriteBulletin());
  EXPECT_FALSE(otherIsKeptOut());
  EXPECT_NE(ReadFile("KESTREL.BBS").find("JOHN SMITH"), std::string::npos);
  EXPECT_EQ(other_.DbUsedRecs(otherDb_), 2);
}

TEST_F(RunDayTest, AFreshRebuildEmptiesTodaysDatabaseWhileOtherNodesHaveItOpen) {
  DayWithOneCaller();
  OtherNodeOpens();
  EXPECT_EQ(Opening(app::DbStart::Afresh), kCreatedOpened);
  // The rebuild keeps the lock: the other node waits rather than see the day half rebuilt.
  isam::DbUsedRecs(app::CallerDb());
  EXPECT_EQ(other_.DbUsedRecs(otherDb_), 0);
  EXPECT_EQ(other_.DbErrorClass(), 2);
  ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 1)));
  app::UnlockCallerDb();
  EXPECT_EQ(other_.DbUsedRecs(otherDb_), 1);
  ASSERT_TRUE(other_.DbOk());
}

// The run's day is the real yesterday and its clock stands just before midnight.
class MidnightTest : public RunDayTest {
 protected:
  MidnightTest() : RunDayTest(RealDayAt(-1, 23, 59, 50)) {}
};

TEST_F(MidnightTest, CallersWrittenAfterMidnightStayOnTheRunsDay) {
  app::OpenCallerDb();
  app::UnlockCallerDb();
  const platform::Date day = app::TheRun().day;
  EXPECT_EQ(DataFileTime(DataFile()).day, day);
  // A lock wait carries the run past midnight before it writes.
  clock_.Advance(30 * 1000);
  ASSERT_EQ(platform::Today(), day + 1);
  ASSERT_EQ(app::LockRunDay(), DayLock::Held);
  ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 1)));
  app::UnlockCallerDb();
  FileTime t = DataFileTime(DataFile());
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.secondOfDay, 23 * 3600 + 59 * 60 + 59);
  // The bulletin still lists the run's day, and closing dates the file on it too.
  app::WriteBulletin();
  EXPECT_NE(ReadFile("KESTREL.BBS").find("MARY JONES"), std::string::npos);
  EXPECT_NE(ReadFile("KESTREL.BBS").find(platform::DateToText("mm/dd/yy", day)), std::string::npos);
  app::CloseCallerDb();
  EXPECT_EQ(DataFileTime(DataFile()).day, day);

  // The next day's first run empties it.
  app::TheRun().day = day + 1;
  app::TheRun().databaseOpen = false;
  EXPECT_EQ(Opening(), KeptThenCreatedOpened(day, 1));
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 0);
}

}  // namespace
}  // namespace app_test
