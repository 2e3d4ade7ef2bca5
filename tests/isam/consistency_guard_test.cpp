// The consistency guard between stations: files a client serves from an older moment than the
// last writer left are refused before anything is built on them; a station that leaves the
// guard alone (a DOS station) and a gate byte nobody of ours wrote pass.
#include "isam/consistency_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "isam/file_layer.h"
#include "platform/dates.h"
#include "tests/isam/stations.h"

namespace {

using namespace isam;
using isam_test::CallerRecord;
using isam_test::FileBytes;
using isam_test::PatchFile;
using isam_test::Station;

class ConsistencyGuard : public isam_test::CallersFileSetTest {
 protected:
  void TearDown() override { ServeStaleCopyForTests("", {}); }

  std::string Ix() const { return Base() + ".IX"; }
  std::string Gen() const { return Base() + ".GEN"; }

  // A writer's whole turn: lock, add a record and its first key, unlock.
  static void AddUnderLock(Station& s, FileSet fs, int seed) {
    s.e.DbLockAll();
    ASSERT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
    std::int32_t n = 0;
    s.e.DbAddRec(fs, n, CallerRecord(seed));
    ASSERT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
    s.e.DbAddKey(fs, 1, n, "KEY" + std::to_string(seed));
    ASSERT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
    s.e.DbUnlockAll();
    ASSERT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
  }
};

TEST_F(ConsistencyGuard, FilesFromDifferentMomentsAreRefusedAndNothingIsWritten) {
  // Which file the client serves as it was before the other station's turn.
  int seed = 0;
  for (const char* stale : {".IX", ".DIA", ".DAT"}) {
    SCOPED_TRACE(stale);
    Station a(1), b(2);
    FileSet fa = a.Open(Base()), fb = b.Open(Base());
    AddUnderLock(a, fa, ++seed);
    const std::vector<std::uint8_t> before = FileBytes(Base() + stale);
    AddUnderLock(b, fb, ++seed);
    const std::vector<std::uint8_t> data = FileBytes(Dat());
    ServeStaleCopyForTests(stale, before);
    a.e.DbLockAll();
    EXPECT_EQ(a.e.DbErrorCode(), kDbErrFilesOutOfStep);
    ServeStaleCopyForTests("", {});
    EXPECT_EQ(FileBytes(Dat()), data);
    // With the files served as they are, the same station goes on.
    AddUnderLock(a, fa, ++seed);
    b.e.DbLockAll();
    ASSERT_TRUE(b.e.DbOk()) << b.e.DbErrorCode();
    EXPECT_EQ(b.e.DbUsedRecs(fb), seed);
    b.e.DbUnlockAll();
    a.e.DbCloseFileSet(fa);
    b.e.DbCloseFileSet(fb);
  }
}

TEST_F(ConsistencyGuard, AWriterThatLeavesTheGuardAloneAndAnUnknownGateBytePass) {
  struct Case {
    const char* what;
    bool gateZero;  // the gate byte reset to 0 after the other station's turn
  };
  int seed = 0;
  for (const Case& c :
       {Case{"a DOS station's turn after ours", false}, Case{"a gate byte of 0", true}}) {
    SCOPED_TRACE(c.what);
    Station a(1), b(2);
    FileSet fa = a.Open(Base()), fb = b.Open(Base());
    AddUnderLock(a, fa, ++seed);
    // Station 2 writes as a DOS station would: the side file and the gate byte stay as
    // station 1 left them.
    const std::vector<std::uint8_t> side = FileBytes(Gen());
    const std::uint8_t gate = FileBytes(Dia())[0];
    AddUnderLock(b, fb, ++seed);
    PatchFile(Gen(), 0, side);
    PatchFile(Dia(), 0, {c.gateZero ? std::uint8_t{0} : gate});
    a.e.DbLockAll();
    EXPECT_TRUE(a.e.DbOk()) << a.e.DbErrorCode();
    EXPECT_EQ(a.e.DbUsedRecs(fa), seed);
    a.e.DbUnlockAll();
    a.e.DbCloseFileSet(fa);
    b.e.DbCloseFileSet(fb);
  }
}

// Just after midnight a client may still give the data file yesterday's date although another
// station has written it today: the side file's day, read under the lock, is the later one.
TEST_F(ConsistencyGuard, TheDataFilesDayIsNeverOlderThanTheLastWritersDay) {
  Station a(1), b(2);
  FileSet fa = a.Open(Base()), fb = b.Open(Base());
  const platform::Date today = platform::Today();
  a.e.DbSetFileSetDay(fa, today);
  AddUnderLock(a, fa, 1);
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 24 * 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, Dat().c_str(), times, 0), 0);
  b.e.DbLockAll();
  ASSERT_TRUE(b.e.DbOk()) << b.e.DbErrorCode();
  std::int32_t day = 0;
  b.e.DbDataFileDay(fb, day);
  EXPECT_EQ(day, today);
  b.e.DbUnlockAll();
  // Outside the lock nothing vouches for the day: the file's own date stands.
  b.e.DbDataFileDay(fb, day);
  EXPECT_EQ(day, today - 1);
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

}  // namespace
