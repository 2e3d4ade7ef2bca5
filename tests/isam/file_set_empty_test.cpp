// Starting a file set over without deleting it: emptying an open file set in place (what every
// station sees afterwards), creating one only when it is missing, and keeping the data file
// dated on the file set's day.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "isam/integrity_check.h"
#include "isam/isam.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "tests/isam/db_fixture.h"
#include "tests/isam/stations.h"

namespace isam_test {
namespace {

// Enough callers to fill several index pages per index.
constexpr int kCallers = 150;

std::string Key(int i, int k) {
  return std::string(1, static_cast<char>('A' + k)) + std::to_string(100000 + i);
}

void AddCallers(isam::Engine& e, isam::FileSet fs, int count, int first = 0) {
  for (int i = first; i < first + count; ++i) {
    std::int32_t n = 0;
    e.DbAddRec(fs, n, CallerRecord(i));
    ASSERT_TRUE(e.DbOk()) << e.DbErrorCode();
    for (std::uint16_t k = 1; k <= 3; ++k) {
      e.DbAddKey(fs, k, n, Key(i, k));
      ASSERT_TRUE(e.DbOk()) << e.DbErrorCode();
    }
  }
}

// The keys of index k in order.
std::vector<std::string> Walk(isam::Engine& e, isam::FileSet fs, std::uint16_t k) {
  std::vector<std::string> keys;
  e.DbClearKey(fs, k);
  std::int32_t n = 0;
  isam::KeyText key;
  for (;;) {
    e.DbNextKey(fs, k, n, key);
    if (!e.DbOk()) break;
    keys.push_back(key.str());
  }
  EXPECT_EQ(e.DbErrorCode(), isam::kDbErrNoNextKey);
  return keys;
}

// The files of a callers file set made by DbCreateFileSet, for comparing bytes.
struct FreshFiles {
  std::vector<std::uint8_t> dat, ix;
};
FreshFiles Fresh() {
  platform_test::TempTree tree;
  isam::Engine maker;
  maker.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0);
  maker.DbCreateFileSet(tree.Path("FRESH"), 83, 3, CallersKeys());
  EXPECT_TRUE(maker.DbOk());
  return {FileBytes(tree.Path("FRESH.DAT")), FileBytes(tree.Path("FRESH.IX"))};
}

platform::Date FileDay(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  std::tm local{};
  localtime_r(&st.st_mtim.tv_sec, &local);
  return platform::DateFromDMY(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
}

class SharedEmptyTest : public CallersFileSetTest {};

TEST_F(SharedEmptyTest, EmptiedUnderTheWriteLockEveryStationStartsFromNothing) {
  Station a(1), b(2);
  isam::FileSet fa = a.Open(Base());
  isam::FileSet fb = b.Open(Base());
  a.e.DbLockAll();
  AddCallers(a.e, fa, kCallers);
  a.e.DbUnlockAll();
  // B has the old day in its cache: headers, and pages of every index.
  for (std::uint16_t k = 1; k <= 3; ++k) ASSERT_EQ(Walk(b.e, fb, k).size(), 150u);

  a.e.DbLockAll();
  a.e.DbEmptyFileSet(fa);
  ASSERT_TRUE(a.e.DbOk()) << a.e.DbErrorCode();
  a.e.DbUnlockAll();
  ASSERT_TRUE(a.e.DbOk()) << a.e.DbErrorCode();

  // Cut back to exactly what a create writes.
  FreshFiles fresh = Fresh();
  EXPECT_EQ(FileBytes(Dat()), fresh.dat);
  EXPECT_EQ(FileBytes(Base() + ".IX"), fresh.ix);
  // Both stations see the empty day; neither keeps a stale page.
  for (isam::Engine* e : {&a.e, &b.e}) {
    isam::FileSet fs = e == &a.e ? fa : fb;
    EXPECT_EQ(e->DbUsedRecs(fs), 0);
    for (std::uint16_t k = 1; k <= 3; ++k) EXPECT_TRUE(Walk(*e, fs, k).empty());
  }
  // The new day grows from the emptied files on the other station too.
  b.e.DbLockAll();
  AddCallers(b.e, fb, 60, 1000);
  b.e.DbUnlockAll();
  ASSERT_TRUE(b.e.DbOk());
  EXPECT_EQ(a.e.DbUsedRecs(fa), 60);
  EXPECT_EQ(Walk(a.e, fa, 2).size(), 60u);
  isam::IntegrityReport report = isam::CheckFileSet(a.e, fa);
  EXPECT_TRUE(report.Sound()) << report.code << " " << report.problem;
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

TEST_F(SharedEmptyTest, RefusedWithoutTheWriteLockOrReadOnly) {
  Station a(1);
  isam::FileSet fs = a.Open(Base());
  a.e.DbLockAll();
  AddCallers(a.e, fs, 3);
  a.e.DbUnlockAll();
  a.e.DbEmptyFileSet(fs);
  EXPECT_EQ(a.e.DbErrorCode(), isam::kDbErrNoWriteLock);

  Station reader(2);
  isam::FileSet ro;
  reader.e.DbOpenFileSet(ro, Base(), true, false, false, true);
  ASSERT_TRUE(reader.e.DbOk()) << reader.e.DbErrorCode();
  reader.e.DbLockAll();
  ASSERT_TRUE(reader.e.DbOk());
  reader.e.DbEmptyFileSet(ro);
  EXPECT_EQ(reader.e.DbErrorCode(), isam::kDbErrEmptyReadOnly);
  reader.e.DbUnlockAll();
  EXPECT_EQ(a.e.DbUsedRecs(fs), 3);
}

class SingleUserEmptyTest : public DbFixture {};

TEST_F(SingleUserEmptyTest, AnotherOpenerKeepsItFromBeingEmptied) {
  CreateCallers();
  // Another program (one that takes no claim, as a DOS program) has the data file open.
  platform::DosFile held;
  ASSERT_EQ(held.Open(Dat(), true), platform::kDosOk);
  isam::FileSet fs = Open();
  AddCallers(e_, fs, 5);
  e_.DbEmptyFileSet(fs);
  EXPECT_EQ(e_.DbErrorCode(), isam::kDbErrDos);
  EXPECT_EQ(e_.DbUsedRecs(fs), 5);
  ASSERT_EQ(held.Close(), platform::kDosOk);

  e_.DbEmptyFileSet(fs);
  ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  EXPECT_EQ(e_.DbUsedRecs(fs), 0);
  AddCallers(e_, fs, 2, 50);
  e_.DbCloseFileSet(fs);
  fs = Open();
  EXPECT_EQ(e_.DbUsedRecs(fs), 2);
  EXPECT_EQ(Walk(e_, fs, 1).size(), 2u);
}

TEST_F(SingleUserEmptyTest, StoppedHalfWayTheDataFileStaysMarkedInUse) {
  CreateCallers();
  isam::FileSet fs = Open();
  AddCallers(e_, fs, 20);
  e_.DbCloseFileSet(fs);
  fs = Open();
  // The records are cut and the mark set; the first write of the index file fails.
  platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure, 1, 2);
  e_.DbEmptyFileSet(fs);
  EXPECT_FALSE(e_.DbOk());
  platform::ClearFileFaultsForTests();
  EXPECT_EQ(SizeOf(Dat()), 83u);
  EXPECT_EQ(DiskHeader().inUse, 1);
  isam::Engine next;
  next.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0);
  isam::FileSet again;
  // While the stopped program still has the files, the next one waits for it (its claim).
  next.DbOpenFileSet(again, Base(), false, false, false, false);
  EXPECT_EQ(next.DbErrorCode(), isam::kDbErrStationClaimed);
  // The files as the program left them when it stopped (its close would finish the change).
  const std::string data = ReadFile(Dat());
  const std::string index = ReadFile(Ix());
  e_.DbCloseFileSet(fs);
  WriteFile(Dat(), std::vector<std::uint8_t>(data.begin(), data.end()));
  WriteFile(Ix(), std::vector<std::uint8_t>(index.begin(), index.end()));
  next.DbOpenFileSet(again, Base(), false, false, false, false);
  EXPECT_EQ(next.DbErrorCode(), isam::kDbErrInUseOrNoIndex);
}

class CreateIfAbsentTest : public DbFixture {};

TEST_F(CreateIfAbsentTest, MakesAMissingFileSetAndLeavesAnExistingOneAlone) {
  const platform::Date yesterday = platform::Today() - 1;
  bool created = false;
  e_.DbCreateFileSetIfAbsent(Base(), kRecLen, 3, CallersKeys(), yesterday, created);
  ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  EXPECT_TRUE(created);
  FreshFiles fresh = Fresh();
  EXPECT_EQ(FileBytes(Dat()), fresh.dat);
  EXPECT_EQ(FileBytes(Ix()), fresh.ix);
  EXPECT_EQ(FileDay(Dat()), yesterday);
  EXPECT_FALSE(Exists(Base() + ".NEW"));

  isam::FileSet fs = Open();
  AddCallers(e_, fs, 4);
  e_.DbCloseFileSet(fs);
  e_.DbCreateFileSetIfAbsent(Base(), kRecLen, 3, CallersKeys(), 0, created);
  ASSERT_TRUE(e_.DbOk());
  EXPECT_FALSE(created);
  fs = Open();
  EXPECT_EQ(e_.DbUsedRecs(fs), 4);
  EXPECT_EQ(Walk(e_, fs, 3).size(), 4u);
  e_.DbCloseFileSet(fs);
}

TEST_F(CreateIfAbsentTest, WhatAStoppedCreatorLeftIsReplaced) {
  // An index file without its data file, and a half-written new data file.
  WriteFile(Ix(), std::vector<std::uint8_t>(100, 0xAB));
  WriteFile(Base() + ".NEW", std::vector<std::uint8_t>(7, 0xCD));
  bool created = false;
  e_.DbCreateFileSetIfAbsent(Base(), kRecLen, 3, CallersKeys(), 0, created);
  ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  EXPECT_TRUE(created);
  FreshFiles fresh = Fresh();
  EXPECT_EQ(FileBytes(Dat()), fresh.dat);
  EXPECT_EQ(FileBytes(Ix()), fresh.ix);
  EXPECT_FALSE(Exists(Base() + ".NEW"));
}

TEST_F(CreateIfAbsentTest, ABadDescriptionMakesNoFile) {
  isam::KeyDescs keys = CallersKeys();
  keys[1].length = 31;
  bool created = true;
  e_.DbCreateFileSetIfAbsent(Base(), kRecLen, 3, keys, 0, created);
  EXPECT_EQ(e_.DbErrorCode(), isam::kDbErrBadKeyLength);
  EXPECT_FALSE(created);
  e_.DbCreateFileSetIfAbsent(Base(), 20, 3, CallersKeys(), 0, created);
  EXPECT_EQ(e_.DbErrorCode(), isam::kDbErrRecordTooShort);
  EXPECT_FALSE(Exists(Dat()));
  EXPECT_FALSE(Exists(Ix()));
}

// The clock of these tests stands just after midnight of the real day; the file set's day is
// the real day before.
class FileSetDayTest : public CallersFileSetTest {
 protected:
  void SetUp() override {
    CallersFileSetTest::SetUp();
    platform::LocalDateTime now = platform::SystemClock().Now();
    now.hour = 0;
    now.minute = 0;
    now.second = 30;
    clock_.Set(now);
    platform::SetClockForTests(&clock_);
  }
  void TearDown() override { platform::SetClockForTests(nullptr); }

  platform::ManualClock clock_{platform::LocalDateTime{}};
};

TEST_F(FileSetDayTest, WritesAfterMidnightKeepTheDataFileOnTheDay) {
  const platform::Date day = platform::Today() - 1;
  Station a(1);
  isam::FileSet fs = a.Open(Base());
  a.e.DbSetFileSetDay(fs, day);
  ASSERT_TRUE(a.e.DbOk());
  a.e.DbLockAll();
  AddCallers(a.e, fs, 2);
  a.e.DbUnlockAll();
  ASSERT_TRUE(a.e.DbOk());
  EXPECT_EQ(FileDay(Dat()), day);
  struct stat st {};
  ASSERT_EQ(stat(Dat().c_str(), &st), 0);
  std::tm local{};
  localtime_r(&st.st_mtim.tv_sec, &local);
  EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 23 * 3600 + 59 * 60 + 59);

  // A file set without a day keeps the date its writes give it.
  a.e.DbSetFileSetDay(fs, 0);
  a.e.DbLockAll();
  AddCallers(a.e, fs, 1, 10);
  a.e.DbUnlockAll();
  EXPECT_EQ(FileDay(Dat()), platform::Today());
  a.e.DbCloseFileSet(fs);
}

}  // namespace
}  // namespace isam_test
