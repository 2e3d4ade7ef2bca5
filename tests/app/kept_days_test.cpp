// Kept days: the file's name and bytes, the setting beside the database, which days go, and the
// keep made by the run that starts a new day (kept, then emptied; a failed keep that does not
// stop the day; seven days kept by date; a node's own database; no keep for a fresh /A on the
// same day).
#include "app/kept_days.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/caller_db.h"
#include "app/caller_rec.h"
#include "app/run_state.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "tests/app/caller_db_fixture.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using app::CallerRec;
using app::KeptDay;
using platform::Date;

// Fills name, city, speed, level, calls, minutes and the new-user flag with set values, so a round
// trip that lost any of them fails the whole-record comparisons below; the hour becomes seconds
// since midnight, e.g. 7 gives 25200.
CallerRec Caller(const std::string& name, int node, Date day, int hour) {
  CallerRec rec;
  app::ClearCaller(rec, static_cast<std::uint16_t>(node));
  rec.name = name;
  rec.city = "Anytown, ST";
  rec.speed = "2400";
  rec.level = "20";
  rec.date = day;
  rec.time = hour * 3600;
  rec.calls = 2;
  rec.minutes = 17;
  rec.newUser = true;
  return rec;
}

// In these cases the name is K, then whatever follows KESTREL in the database name, then two-digit
// year, month and day and .DAT: KESTREL3 on 12/12/2026 gives K3261212.DAT.
TEST(KeptDayName, EachDatabaseHasItsOwnEightThreeNames) {
  const Date day = platform::DateFromDMY(12, 12, 2026);
  struct Case {
    const char* database;
    const char* file;
  };
  for (const Case& c : {Case{"KESTREL", "K261212.DAT"}, Case{"KESTREL3", "K3261212.DAT"},
                        Case{"KESTREL0", "K0261212.DAT"}, Case{"KESTREL_", "K_261212.DAT"}}) {
    SCOPED_TRACE(c.database);
    EXPECT_EQ(app::KeptDayFileName(c.database, day), c.file);
    Date back = 0;
    // Parsing the name back must give the same day, so the two functions stay inverses for each
    // suffix shown.
    EXPECT_TRUE(app::KeptDayOfFileName(c.database, c.file, back));
    EXPECT_EQ(back, day);
  }
  // Names that are not this database's kept days.
  struct Other {
    const char* database;
    const char* file;
  };
  // Rejected: another database's prefix in both directions (K3 names are not KESTREL's even though
  // they start with K), a 31st of February, a month 13, a date one digit short, the wrong
  // extension and the database's own data file.
  for (const Other& o : {Other{"KESTREL", "K3261212.DAT"}, Other{"KESTREL3", "K261212.DAT"},
                         Other{"KESTREL", "K260231.DAT"}, Other{"KESTREL", "K261312.DAT"},
                         Other{"KESTREL", "K26121.DAT"}, Other{"KESTREL", "K261212.BAK"},
                         Other{"KESTREL", "KESTREL.DAT"}}) {
    SCOPED_TRACE(o.file);
    Date back = 0;
    EXPECT_FALSE(app::KeptDayOfFileName(o.database, o.file, back));
  }
  Date lower = 0;
  // Case is ignored when parsing: a lower-case name maps to the same day.
  EXPECT_TRUE(app::KeptDayOfFileName("KESTREL", "k261212.dat", lower));
  EXPECT_EQ(lower, day);
}

TEST(KeptDayFile, RoundTripsAndRefusesDamage) {
  const Date day = platform::DateFromDMY(12, 12, 2026);
  KeptDay kept{day, {Caller("MARY JONES", 2, day, 7), Caller("<script>", 1, day, 9)}};
  const std::string bytes = app::EncodeKeptDay(kept);
  // A kept file is a header plus one fixed-size record per caller, so two callers give
  // kKeptDayHeaderSize + 2 * kCallerRecSize bytes.
  ASSERT_EQ(bytes.size(), app::kKeptDayHeaderSize + 2 * app::kCallerRecSize);
  KeptDay back;
  std::string problem;
  ASSERT_TRUE(app::DecodeKeptDay(bytes, back, problem)) << problem;
  EXPECT_EQ(back.day, day);
  EXPECT_EQ(back.callers, kept.callers);

  std::string longText = bytes;
  // Sets the first byte of the first record's name field to 30, which the decoder must refuse as a
  // name too long for its field.
  longText[app::kKeptDayHeaderSize + app::caller_offset::kName] = 30;
  struct Damage {
    const char* what;
    std::string bytes;
  };
  // The earlier successful decode filled back.callers, so each failure must also clear them and
  // give a reason. The extra-record case appends 83 bytes of a record beyond the count; the
  // other-file case puts MZ in place of the first two bytes.
  for (const Damage& d :
       {Damage{"cut in a record", bytes.substr(0, bytes.size() - 1)},
        Damage{"cut in the header", bytes.substr(0, 20)},
        Damage{"a record more than counted", bytes + bytes.substr(app::kKeptDayHeaderSize, 83)},
        Damage{"another file", "MZ" + bytes.substr(2)}, Damage{"a name too long", longText}}) {
    SCOPED_TRACE(d.what);
    EXPECT_FALSE(app::DecodeKeptDay(d.bytes, back, problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_TRUE(back.callers.empty());
  }
}

// A missing file gives 7 with no problem; spaces, a CR and text after the first line are allowed,
// and 0 is valid. A word, a negative, a number too large or an empty file falls back to 7 and sets
// a problem text.
TEST(KeptDaysSetting, OneNumberOnTheFirstLine) {
  const fs::path dir = fs::temp_directory_path() / ("kestrel-keep-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* text;  // nullptr: no file
    int days;
    bool problem;
  };
  for (const Case& c : {Case{nullptr, 7, false}, Case{"3\r\n", 3, false},
                        Case{" 14 \n# a", 14, false}, Case{"0", 0, false}, Case{"seven", 7, true},
                        Case{"-2", 7, true}, Case{"99999", 7, true}, Case{"", 7, true}}) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    fs::remove(dir / "KEPTDAYS.CFG");
    // For a null text the file stays removed, so the case reads the default.
    if (c.text) std::ofstream(dir / "KEPTDAYS.CFG", std::ios::binary) << c.text;
    const app::KeptDaysSetting s = app::ReadKeptDaysSetting(dir.string() + "/");
    EXPECT_EQ(s.days, c.days);
    EXPECT_EQ(!s.problem.empty(), c.problem) << s.problem;
  }
  fs::remove_all(dir);
}

// With 7 on the 13th, today - 7 stays and today - 8 goes however many files exist; with 1 only
// today - 1 stays; with 30, today - 30 stays, so the window reaches back exactly `days` days.
TEST(KeptDaysToRemove, OlderMeansByDateNotByCount) {
  const Date today = platform::DateFromDMY(13, 12, 2026);
  // Days with gaps: the idle days kept nothing, and only days before the window go.
  const std::vector<Date> kept = {today - 30, today - 8, today - 7, today - 5, today - 1};
  EXPECT_EQ(app::KeptDaysToRemove(kept, today, 7), (std::vector<Date>{today - 30, today - 8}));
  EXPECT_EQ(app::KeptDaysToRemove(kept, today, 1),
            (std::vector<Date>{today - 30, today - 8, today - 7, today - 5}));
  EXPECT_TRUE(app::KeptDaysToRemove(kept, today, 30).empty());
}

TEST(StoreKeptDay, ADayOlderThanTheDaysKeptIsNotWritten) {
  const fs::path dir = fs::temp_directory_path() / ("kestrel-store-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Date today = platform::DateFromDMY(13, 12, 2026);
  std::string problem;
  // Each store returns true, yet the day ten back is not written: today - 7 is the oldest file
  // listed.
  for (int back : {10, 7, 1}) {
    ASSERT_TRUE(
        app::StoreKeptDay(dir.string(), "KESTREL", KeptDay{today - back, {}}, today, 7, problem))
        << problem;
  }
  EXPECT_EQ(app::ListKeptDays(dir.string(), "KESTREL"), (std::vector<Date>{today - 7, today - 1}));
  fs::remove_all(dir);
}

// The real day shifted by `days`, at noon.
platform::LocalDateTime RealNoon(int days) {
  // Whole days are added to the real time and converted to local time, then the hour is set to
  // noon.
  std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 3600;
  std::tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 12, 0, 0, 0};
}

// Both access and modification times go back `days` days from the real clock, so the database file
// looks written on an earlier day.
void DateFileBack(const fs::path& path, int days) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= static_cast<time_t>(days) * 24 * 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The guard's side file names the day the files were written on: gone, as if that day's
  // runs had left them.
  if (path.extension() == ".DAT") fs::remove(fs::path(path).replace_extension(".GEN"));
}

class KeepAtTheResetTest : public CallerDbFixture {
 protected:
  // The run's day is the real day, since the database file's timestamp set by DateFileBack is
  // compared with it.
  KeepAtTheResetTest() : CallerDbFixture(RealNoon(0), isam::kNetKindDosShare) {}

  // The run's database holding two callers of the day before, dated on it.
  void YesterdayWithTwoCallers(const std::string& databaseName = "KESTREL") {
    // Adds two callers dated yesterday under the day lock, closes, then ages the .DAT by a day, so
    // the next OpenCallerDb sees a finished day and makes the keep.
    app::TheRun().options.databaseName = databaseName;
    const Date yesterday = app::TheRun().day - 1;
    app::OpenCallerDb();
    ASSERT_EQ(app::LockRunDay(), app::DayLock::Held);
    ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 2, yesterday, 7)));
    ASSERT_TRUE(app::AddCaller(Caller("JOHN SMITH", 1, yesterday, 6)));
    app::CloseCallerDb();
    app::TheRun().databaseOpen = false;
    DateFileBack(dir_ / (databaseName + ".DAT"), 1);
  }
  Date Yesterday() const { return app::TheRun().day - 1; }
  app::KeptDayRead Read(KeptDay& kept, Date day, const std::string& database = "KESTREL") {
    std::string problem;
    // The directory is passed with a trailing slash here, while ListKeptDays takes it without one.
    return app::ReadKeptDay(dir_.string() + "/", database, day, kept, problem);
  }
};

TEST_F(KeepAtTheResetTest, TheFinishedDayIsKeptThenTheDatabaseEmptied) {
  YesterdayWithTwoCallers();
  app::OpenCallerDb();
  // Opening on a new day has kept yesterday's callers and left the database with no used records.
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 0);
  KeptDay kept;
  ASSERT_EQ(Read(kept, Yesterday()), app::KeptDayRead::kRead);
  ASSERT_EQ(kept.callers.size(), 2u);
  // Listing order: the earlier call first.
  EXPECT_EQ(kept.callers[0].name.str(), "JOHN SMITH");
  EXPECT_EQ(kept.callers[1].name.str(), "MARY JONES");
  EXPECT_EQ(kept.callers[1], Caller("MARY JONES", 2, Yesterday(), 7));
  EXPECT_EQ(app::ListKeptDays(dir_.string(), "KESTREL"), std::vector<Date>{Yesterday()});
  // A good keep writes nothing to the error log.
  EXPECT_FALSE(fs::exists(dir_ / "KESTREL.ERR"));
  // Later runs of the day keep nothing more.
  app::CloseCallerDb();
  // Reopening on the same day finds no finished day, so the listing still holds one file.
  app::OpenCallerDb();
  EXPECT_EQ(app::ListKeptDays(dir_.string(), "KESTREL"), std::vector<Date>{Yesterday()});
}

TEST_F(KeepAtTheResetTest, AKeepThatFailsIsLoggedAndTheDayStartsAllTheSame) {
  // A directory with a child takes the kept file's name, so the rename of the new file over it
  // fails.
  YesterdayWithTwoCallers();
  // Something in the kept file's place that no rename can replace.
  fs::create_directories(dir_ / app::KeptDayFileName("KESTREL", Yesterday()) / "x");
  ::testing::internal::CaptureStderr();
  app::OpenCallerDb();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(isam::DbUsedRecs(app::CallerDb()), 0);
  ASSERT_EQ(app::LockRunDay(), app::DayLock::Held);
  // The day still starts: the database is empty, the day lock is taken and a new call is added.
  ASSERT_TRUE(app::AddCaller(Caller("ANN LEE", 1, app::TheRun().day, 9)));
  // The error log's line itself names the day, the file and the reason.
  const std::string log = ReadFile("KESTREL.ERR");
  const std::string start = app::KeepFailedMessage(Yesterday(), "");
  // The message built with an empty reason has its last character dropped, so only the part before
  // the reason is matched.
  const std::size_t at = log.find(start.substr(0, start.size() - 1));
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(app::KeptDayFileName("KESTREL", Yesterday())), std::string::npos) << line;
  EXPECT_NE(line.find("rename"), std::string::npos) << line;
  EXPECT_NE(err.find("rename"), std::string::npos) << err;
  // No temporary file stays behind.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
  }
}

TEST_F(KeepAtTheResetTest, SevenDaysStayAndOlderOnesGoByDate) {
  const Date today = app::TheRun().day;
  const std::vector<int> back = {3, 7, 8, 12};
  // Old files at 3, 7, 8 and 12 days back; with the default of 7, the keep adds day 1 and removes
  // 8 and 12.
  for (int days : back) {
    std::ofstream(dir_ / app::KeptDayFileName("KESTREL", today - days)) << "old";
  }
  // Another database's kept day is not this one's to remove.
  std::ofstream(dir_ / app::KeptDayFileName("KESTREL3", today - 20)) << "node 3";
  YesterdayWithTwoCallers();
  app::OpenCallerDb();
  EXPECT_EQ(app::ListKeptDays(dir_.string(), "KESTREL"),
            (std::vector<Date>{today - 7, today - 3, today - 1}));
  EXPECT_TRUE(fs::exists(dir_ / app::KeptDayFileName("KESTREL3", today - 20)));
}

TEST_F(KeepAtTheResetTest, TheSettingBesideTheDatabaseSaysHowMany) {
  const Date today = app::TheRun().day;
  std::ofstream(dir_ / app::KeptDayFileName("KESTREL", today - 3)) << "old";
  // A setting of 2 keeps yesterday's new file and removes the one 3 days back.
  std::ofstream(dir_ / "KEPTDAYS.CFG") << "2\r\n";
  YesterdayWithTwoCallers();
  app::OpenCallerDb();
  EXPECT_EQ(app::ListKeptDays(dir_.string(), "KESTREL"), std::vector<Date>{today - 1});

  // 0 keeps nothing and removes nothing.
  app::CloseCallerDb();
  app::TheRun().databaseOpen = false;
  std::ofstream(dir_ / "KEPTDAYS.CFG") << "0\r\n";
  YesterdayWithTwoCallers();
  // The file kept by the first part is removed by hand, so an empty listing shows that 0 wrote no
  // new keep.
  fs::remove(dir_ / app::KeptDayFileName("KESTREL", today - 1));
  app::OpenCallerDb();
  EXPECT_TRUE(app::ListKeptDays(dir_.string(), "KESTREL").empty());
}

TEST_F(KeepAtTheResetTest, ANodesOwnDatabaseKeepsUnderItsOwnName) {
  YesterdayWithTwoCallers("KESTREL3");
  app::OpenCallerDb();
  KeptDay kept;
  ASSERT_EQ(Read(kept, Yesterday(), "KESTREL3"), app::KeptDayRead::kRead);
  EXPECT_EQ(kept.callers.size(), 2u);
  // The node database writes K3 followed by the same date part, and KESTREL's listing stays empty,
  // so the two names never mix.
  EXPECT_TRUE(fs::exists(dir_ / ("K3" + app::KeptDayFileName("KESTREL", Yesterday()).substr(1))));
  EXPECT_TRUE(app::ListKeptDays(dir_.string(), "KESTREL").empty());
}

TEST_F(KeepAtTheResetTest, AFreshRebuildOnTheSameDayKeepsNothing) {
  app::OpenCallerDb();
  ASSERT_EQ(app::LockRunDay(), app::DayLock::Held);
  ASSERT_TRUE(app::AddCaller(Caller("MARY JONES", 2, app::TheRun().day, 7)));
  app::CloseCallerDb();
  // A fresh start on the same day as the records keeps nothing.
  app::OpenCallerDb(app::DbStart::Afresh);
  app::CloseCallerDb();
  EXPECT_TRUE(app::ListKeptDays(dir_.string(), "KESTREL").empty());
}

TEST_F(KeepAtTheResetTest, AFreshRebuildOnANewDayKeepsTheDayBefore) {
  YesterdayWithTwoCallers();
  // A fresh start on a new day still keeps the finished day before it empties the database.
  app::OpenCallerDb(app::DbStart::Afresh);
  app::CloseCallerDb();
  KeptDay kept;
  ASSERT_EQ(Read(kept, Yesterday()), app::KeptDayRead::kRead);
  EXPECT_EQ(kept.callers.size(), 2u);
}

}  // namespace
}  // namespace app_test
