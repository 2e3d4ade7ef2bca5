// The repair of the callers database: what a dead run or damage leaves is rebuilt from the
// records, the records that cannot stay are saved to KESTREL.BAD, the data file keeps its date,
// and nothing is touched while another station holds the write lock.
#include "app/caller_db_repair.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/caller_db_layout.h"
#include "isam/integrity_check.h"
#include "platform/crash_points.h"
#include "platform/dos_file.h"
#include "tests/app/caller_db_fixture.h"
#include "tests/platform/foreign_link.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
constexpr int kCallers = 120;  // enough for the indexes to split into several pages
constexpr std::int64_t kRow = 5164;

app::CallerRec Caller(int i) {
  app::CallerRec rec;
  app::ClearCaller(rec, static_cast<std::uint16_t>(1 + i % 3));
  rec.name =
      "CALLER " + std::string{static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
  rec.city = "Springfield, IL";
  rec.speed = "9600";
  rec.level = "NORMAL";
  rec.date = platform::DateFromDMY(1, 8, 1991);
  rec.time = 3600 + i * 60;
  rec.calls = 1;
  return rec;
}

class CallerDbRepairTest : public CallerDbFixture {
 public:
  CallerDbRepairTest() : CallerDbFixture(platform::LocalDateTime{1991, 8, 1, 12, 0, 0, 0}) {}

  std::string Name() const { return (dir_ / "KESTREL").string(); }
  fs::path File(const char* extension) const { return dir_ / (std::string("KESTREL") + extension); }

  void MakeDatabase() {
    isam::DbCreateFileSet(Name(), app::kCallerRecordLength, app::kCallerKeyCount,
                          app::CallerKeyDescs());
    ASSERT_TRUE(isam::DbOk());
    isam::FileSet db;
    isam::DbOpenFileSet(db, Name(), false, false, false, false);
    ASSERT_TRUE(isam::DbOk());
    for (int i = 0; i < kCallers; ++i) {
      const app::CallerImage image = app::EncodeCaller(Caller(i));
      std::int32_t number = 0;
      isam::DbAddRec(db, number, image);
      ASSERT_TRUE(isam::DbOk());
      for (std::uint16_t k = 1; k <= 3; ++k) {
        isam::DbAddKey(db, k, number, app::CallerKey(Caller(i), k).view());
        ASSERT_TRUE(isam::DbOk());
      }
    }
    isam::DbCloseFileSet(db);
    ASSERT_TRUE(isam::DbOk());
    SetDataFileTime(kStamp);
  }

  void Patch(const fs::path& file, std::int64_t offset, const std::string& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f) << file;
  }
  std::string Slot(int record) {
    return ReadFile("KESTREL.DAT").substr(static_cast<std::size_t>(record) * 83, 83);
  }
  void SetDataFileTime(std::int64_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(File(".DAT").c_str(), times), 0);
  }
  std::int64_t DataFileTime() {
    struct stat st;
    EXPECT_EQ(stat(File(".DAT").c_str(), &st), 0);
    return st.st_mtim.tv_sec;
  }

  // Opens the repaired database normally and checks it: the structure, and every index holding
  // exactly the records in use under their own keys. Returns the names of the records.
  std::multiset<std::string> SoundNames() {
    std::multiset<std::string> names;
    isam::FileSet db;
    isam::DbOpenFileSet(db, Name(), false, false, false, false);
    EXPECT_TRUE(isam::DbOk()) << isam::DbErrorCode();
    if (!isam::DbOk()) return names;
    isam::IntegrityReport check = isam::CheckFileSet(isam::DefaultEngine(), db);
    EXPECT_TRUE(check.Sound()) << check.problem << " " << check.code;
    const std::int32_t used = isam::DbUsedRecs(db);
    for (std::uint16_t k = 1; k <= 3; ++k) {
      std::set<std::int32_t> records;
      isam::DbClearKey(db, k);
      std::int32_t r = 0;
      isam::KeyText key;
      for (;;) {
        isam::DbNextKey(db, k, r, key);
        if (!isam::DbOk()) break;
        app::CallerImage image{};
        isam::DbGetRec(db, r, image, false);
        app::CallerRec rec;
        EXPECT_TRUE(app::DecodeCaller(image, rec)) << r;
        EXPECT_EQ(image[0] | image[1] | image[2] | image[3], 0) << "record " << r;
        EXPECT_EQ(app::CallerKey(rec, k), key) << "index " << k << " record " << r;
        EXPECT_TRUE(records.insert(r).second) << "index " << k << " names " << r << " twice";
        if (k == 2) names.insert(std::string(rec.name.view()));
      }
      EXPECT_EQ(static_cast<std::int32_t>(records.size()), used) << "index " << k;
    }
    isam::DbCloseFileSet(db);
    return names;
  }

  std::multiset<std::string> NamesExcept(std::set<int> missing) {
    std::multiset<std::string> names;
    for (int i = 0; i < kCallers; ++i) {
      if (!missing.count(i)) names.insert(std::string(Caller(i).name.view()));
    }
    return names;
  }

  static constexpr std::int64_t kStamp = 681000000;  // a fixed day in 1991
};

struct DamageCase {
  const char* what;
  std::function<void(CallerDbRepairTest&)> damage;
  std::set<int> lost;       // callers (by index) not kept
  std::size_t leftOut = 0;  // records in use that were left out
  bool wasInUse = false;
};

TEST_F(CallerDbRepairTest, DamageIsRebuiltFromTheRecords) {
  using T = CallerDbRepairTest;
  const std::vector<DamageCase> cases = {
      {"in-use byte left at 1", [](T& t) { t.Patch(t.File(".DAT"), 20, "\x01"); }, {}, 0, true},
      {"an index page overwritten with zeros",
       [](T& t) { t.Patch(t.File(".IX"), kRow, std::string(kRow, '\0')); },
       {},
       0,
       false},
      {"the index file cut short",
       [](T& t) { fs::resize_file(t.File(".IX"), kRow + 100); },
       {},
       0,
       false},
      {"the index file cut inside its first row",
       [](T& t) { fs::resize_file(t.File(".IX"), 1000); },
       {},
       0,
       false},
      {"the index file missing", [](T& t) { fs::remove(t.File(".IX")); }, {}, 0, false},
      {"a data file cut inside a record",
       [](T& t) { fs::resize_file(t.File(".DAT"), 83 * kCallers + 40); },
       {kCallers - 1},
       0,
       false},
      {"a free chain that loops",
       [](T& t) {
         // Records 3 and 5 free (5 -> 3 -> end); then 3 made to point back to 5.
         isam::FileSet db;
         isam::DbOpenFileSet(db, t.Name(), false, false, false, false);
         isam::DbDeleteRec(db, 3);
         isam::DbDeleteRec(db, 5);
         isam::DbCloseFileSet(db);
         t.Patch(t.File(".DAT"), 3 * 83, std::string("\x05\0\0\0", 4));
       },
       {2, 4},
       0,
       false},
      {"a record with a broken length byte",
       [](T& t) { t.Patch(t.File(".DAT"), 4 * 83 + app::caller_offset::kCity, "\x7f"); },
       {3},
       1,
       false},
      {"two records with one key 1",
       [](T& t) {
         // Record 9 becomes a copy of record 2: the same caller, node, date and time.
         t.Patch(t.File(".DAT"), 9 * 83, t.Slot(2));
       },
       {8},  // record 9's own caller is overwritten; of the two copies one stays
       1,
       false},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(File(".DAT"));
    fs::remove(File(".IX"));
    fs::remove(File(".BAD"));
    MakeDatabase();
    c.damage(*this);
    SetDataFileTime(kStamp);
    const std::string before = c.leftOut > 0 ? ReadFile("KESTREL.DAT") : "";

    app::RepairReport report = app::RepairCallerDb(Name(), false);
    ASSERT_TRUE(report.Repaired()) << report.code;
    EXPECT_EQ(report.wasInUse, c.wasInUse);
    EXPECT_EQ(report.leftOut.size(), c.leftOut);
    EXPECT_EQ(report.kept, kCallers - static_cast<int>(c.lost.size()));
    EXPECT_EQ(DataFileTime(), kStamp);
    EXPECT_EQ(SoundNames(), NamesExcept(c.lost));
    // What was left out is saved, byte for byte.
    if (c.leftOut > 0) {
      const std::string bad = ReadFile("KESTREL.BAD");
      ASSERT_EQ(bad.size(), 83 * c.leftOut);
      const std::int32_t record = report.leftOut[0].record;
      EXPECT_EQ(bad, before.substr(static_cast<std::size_t>(record) * 83, 83));
      EXPECT_FALSE(report.leftOut[0].reason.empty());
    } else {
      EXPECT_FALSE(fs::exists(File(".BAD")));
    }
  }
}

// KESTREL.BAD is written through a link only when the link is trusted: another user's link
// planted at the name makes the repair fail with the target untouched and the link left alone.
TEST_F(CallerDbRepairTest, TheLeftOutRecordsGoThroughNoOtherUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  fs::permissions(dir_, fs::perms::all);
  for (const bool theirs : {false, true}) {
    SCOPED_TRACE(theirs ? "another user's link" : "this user's link");
    for (const char* ext : {".DAT", ".IX", ".DIA", ".BAD"}) fs::remove(File(ext));
    std::ofstream(dir_ / "TARGET", std::ios::binary) << "kept";
    MakeDatabase();
    Patch(File(".DAT"), 4 * 83 + app::caller_offset::kCity, "\x7f");
    SetDataFileTime(kStamp);
    if (theirs) {
      ASSERT_TRUE(platform_test::PlantLinkAs(platform_test::kOtherUser, (dir_ / "TARGET").string(),
                                             File(".BAD").string()));
    } else {
      fs::create_symlink("TARGET", File(".BAD"));
    }
    const app::RepairReport report = app::RepairCallerDb(Name(), false);
    EXPECT_EQ(report.Repaired(), !theirs) << report.code;
    EXPECT_TRUE(fs::is_symlink(File(".BAD")));
    if (theirs) {
      EXPECT_EQ(ReadFile("TARGET"), "kept");
    } else {
      EXPECT_EQ(ReadFile("TARGET").size(), 4u + 83u);
    }
  }
}

TEST_F(CallerDbRepairTest, OfTwoRecordsOfOneCallerAndNodeTheNewestStays) {
  MakeDatabase();
  // Record 7 (caller 6) now says it is caller 0 later in the day, on caller 0's node.
  app::CallerRec later = Caller(0);
  later.time = Caller(0).time + 7200;
  later.calls = 2;
  const app::CallerImage image = app::EncodeCaller(later);
  Patch(File(".DAT"), 7 * 83, std::string(image.begin(), image.end()));

  app::RepairReport report = app::RepairCallerDb(Name(), false);
  ASSERT_TRUE(report.Repaired());
  ASSERT_EQ(report.leftOut.size(), 1u);
  EXPECT_EQ(report.leftOut[0].record, 1);  // the older record of caller 0
  EXPECT_EQ(SoundNames(), NamesExcept({6}));
  isam::FileSet db;
  isam::DbOpenFileSet(db, Name(), false, false, false, false);
  app::CallerImage got{};
  isam::DbGetRec(db, 7, got, false);
  EXPECT_EQ(got, image);
  isam::DbCloseFileSet(db);
}

TEST_F(CallerDbRepairTest, ARepairCutShortIsMadeAgain) {
  MakeDatabase();
  Patch(File(".DAT"), 20, "\x01");
  // The repair dies at its 5th change: the index is cut, nothing rebuilt yet.
  pid_t pid = fork();
  if (pid == 0) {
    platform::ArmCrash(5, platform::CrashMode::Exit);
    app::RepairCallerDb(Name(), false);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 137);
  isam::FileSet db;
  isam::DbOpenFileSet(db, Name(), false, false, false, false);
  EXPECT_FALSE(isam::DbOk());
  EXPECT_TRUE(app::RepairMends(isam::DbErrorCode())) << isam::DbErrorCode();
  app::RepairReport report = app::RepairCallerDb(Name(), false);
  ASSERT_TRUE(report.Repaired()) << report.code;
  EXPECT_EQ(SoundNames(), NamesExcept({}));
}

// A fresh /A copies the old files aside, empties the database and dies part way through the
// rebuild: a whole copy is put back (date and all) instead of repairing the half rebuild; a
// copy cut short or not adding up is removed and the database repaired as it stands.
TEST_F(CallerDbRepairTest, AnInterruptedRebuildGetsTheOldFilesBackFromAWholeCopy) {
  struct CopyCase {
    const char* what;
    std::function<void(CallerDbRepairTest&)> spoil;
    bool restored;
  };
  const std::vector<CopyCase> cases = {
      {"whole copy", [](CallerDbRepairTest&) {}, true},
      {"end mark missing",
       [](CallerDbRepairTest& t) {
         fs::resize_file(t.File(".BAK"), fs::file_size(t.File(".BAK")) - 8);
       },
       false},
      {"lengths that do not add up",
       [](CallerDbRepairTest& t) { t.Patch(t.File(".BAK"), 8, std::string("\x53", 1)); }, false},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(File(".DAT"));
    fs::remove(File(".IX"));
    MakeDatabase();
    isam::FileSet db;
    isam::DbOpenFileSet(db, Name(), false, false, false, false);
    ASSERT_TRUE(isam::DbOk());
    isam::DbSaveFileSetCopy(db);
    ASSERT_TRUE(isam::DbOk()) << isam::DbErrorCode();
    isam::DbEmptyFileSet(db);
    ASSERT_TRUE(isam::DbOk()) << isam::DbErrorCode();
    const app::CallerRec rebuilt = Caller(kCallers + 5);
    std::int32_t number = 0;
    isam::DbAddRec(db, number, app::EncodeCaller(rebuilt));
    for (std::uint16_t k = 1; k <= 3; ++k) {
      isam::DbAddKey(db, k, number, app::CallerKey(rebuilt, k).view());
    }
    ASSERT_TRUE(isam::DbOk());
    isam::DbCloseFileSet(db);
    Patch(File(".DAT"), 20, "\x01");  // the run died before its unlock
    c.spoil(*this);

    app::RepairReport report = app::RepairCallerDb(Name(), false);
    ASSERT_TRUE(report.Repaired()) << report.code;
    EXPECT_EQ(report.restored, c.restored);
    EXPECT_FALSE(fs::exists(File(".BAK")));
    if (c.restored) {
      EXPECT_EQ(DataFileTime(), kStamp);
      EXPECT_EQ(SoundNames(), NamesExcept({}));
    } else {
      EXPECT_EQ(SoundNames(), std::multiset<std::string>{std::string(rebuilt.name.view())});
    }
  }
}

// The database's day cannot be read (a shared folder's error that lasts): the repair and the
// copy of a rebuild refuse to go on rather than take some other time for the day.
TEST_F(CallerDbRepairTest, ADateThatCannotBeReadStopsTheRepairAndTheCopy) {
  MakeDatabase();
  Patch(File(".DAT"), 20, "\x01");  // left in use
  SetDataFileTime(kStamp);
  const std::uintmax_t indexSize = fs::file_size(File(".IX"));
  platform::InjectFileFaultForTests(platform::FileOp::Stamp, platform::kDosGeneralFailure, 1);
  app::RepairReport report = app::RepairCallerDb(Name(), false);
  platform::ClearFileFaultsForTests();
  EXPECT_FALSE(report.Repaired());
  EXPECT_EQ(DataFileTime(), kStamp);
  EXPECT_EQ(fs::file_size(File(".IX")), indexSize) << "the repair started";

  report = app::RepairCallerDb(Name(), false);
  ASSERT_TRUE(report.Repaired()) << report.code;
  EXPECT_TRUE(report.wasInUse);
  EXPECT_EQ(DataFileTime(), kStamp);

  isam::FileSet db;
  isam::DbOpenFileSet(db, Name(), false, false, false, false);
  ASSERT_TRUE(isam::DbOk());
  platform::InjectFileFaultForTests(platform::FileOp::Stamp, platform::kDosGeneralFailure, 1);
  isam::DbSaveFileSetCopy(db);
  platform::ClearFileFaultsForTests();
  EXPECT_FALSE(isam::DbOk());
  EXPECT_FALSE(fs::exists(File(".BAK")));
  isam::DbCloseFileSet(db);
}

class SharedRepairTest : public CallerDbRepairTest {
 protected:
  SharedRepairTest() { netKind_ = isam::kNetKindDosShare; }
};

TEST_F(SharedRepairTest, NothingIsTouchedWhileAnotherStationHoldsTheWriteLock) {
  MakeDatabase();
  Patch(File(".DAT"), 20, "\x01");
  SetDataFileTime(kStamp);
  const std::string dataBefore = ReadFile("KESTREL.DAT");
  const std::string indexBefore = ReadFile("KESTREL.IX");

  // Station 2 holds the write lock (it opened before the in-use byte was set, as a node that
  // was running when another died).
  Patch(File(".DAT"), 20, std::string(1, '\0'));
  isam::Engine other;
  other.SetDbStationNumber(2);
  other.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
  isam::FileSet held;
  other.DbOpenFileSet(held, Name(), false, false, false, true);
  ASSERT_TRUE(other.DbOk()) << other.DbErrorCode();
  Patch(File(".DAT"), 20, "\x01");
  // Its own next lock finds what the dead station left and refuses to build on it.
  other.DbLockAll();
  EXPECT_EQ(other.DbErrorCode(), isam::kDbErrInUseOrNoIndex);
  // Now it holds the write lock, as a node would that locked just before the other died.
  Patch(File(".DAT"), 20, std::string(1, '\0'));
  other.DbLockAll();
  ASSERT_TRUE(other.DbOk()) << other.DbErrorCode();
  Patch(File(".DAT"), 20, "\x01");
  SetDataFileTime(kStamp);

  app::RepairReport report = app::RepairCallerDb(Name(), true);
  EXPECT_FALSE(report.Repaired());
  EXPECT_EQ(isam::ErrorClassOf(report.code), 2) << report.code;
  EXPECT_EQ(ReadFile("KESTREL.DAT"), dataBefore);
  EXPECT_EQ(ReadFile("KESTREL.IX"), indexBefore);

  // Once it lets go, the repair goes ahead.
  Patch(File(".DAT"), 20, std::string(1, '\0'));
  other.DbUnlockAll();
  other.DbCloseFileSet(held);
  other.DbExitEngine();
  Patch(File(".DAT"), 20, "\x01");
  SetDataFileTime(kStamp);
  report = app::RepairCallerDb(Name(), true);
  EXPECT_TRUE(report.Repaired()) << report.code;
  EXPECT_EQ(DataFileTime(), kStamp);
}

// A node dies in the middle of a change while this run has the database open: this run's
// lock finds the database left in use, repairs it, and records its call.
TEST_F(SharedRepairTest, ALockRefusedAfterAnotherNodeDiedRepairsAndGoesOn) {
  MakeDatabase();
  ASSERT_TRUE(app::OpenCallerDbFiles());
  app::TheRun().databaseOpen = true;
  Patch(File(".DAT"), 20, "\x01");  // what the dead node left

  ASSERT_TRUE(app::LockWithRetry());
  EXPECT_NE(ReadFile("KESTREL.ERR").find("Repaired KESTREL files after an interrupted run."),
            std::string::npos);
  app::CallerRec late = Caller(kCallers);
  ASSERT_TRUE(app::AddCaller(late));
  app::CloseCallerDb();
  app::TheRun().databaseOpen = false;
  std::multiset<std::string> names = NamesExcept({});
  names.insert(std::string(late.name.view()));
  EXPECT_EQ(SoundNames(), names);
}

}  // namespace
}  // namespace app_test
