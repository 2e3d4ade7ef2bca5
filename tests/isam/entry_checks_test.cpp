// The entry and exit steps that depend on the file set: write lock, read-only conversions.
#include <gtest/gtest.h>

#include "isam/engine_internals.h"
#include "tests/isam/db_fixture.h"

namespace {

using namespace isam;

// Each test gets DbFixture's started engine and scratch directory.
class EntryChecks : public isam_test::DbFixture {};

TEST_F(EntryChecks, ChangesOnANetworkFileSetNeedTheWriteLock) {
  CreateCallers();
  // Opened with network true, so any change to the set needs the write lock from DbLockAll.
  FileSet fs = Open(false, true);
  auto writes = FsCallCounters().writes;
  std::int32_t n = 0;
  e_.DbAddRec(fs, n, Record(1));
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNoWriteLock);
  e_.DbPutRec(fs, 1, Record(1), false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNoWriteLock);
  // The unchanged write counter shows both refused calls stopped before any file write.
  EXPECT_EQ(FsCallCounters().writes, writes);
  e_.DbLockAll();
  ASSERT_TRUE(e_.DbOk());
  EXPECT_EQ(Add(fs, 1), 1);
  e_.DbUnlockAll();
  ASSERT_TRUE(e_.DbOk());
  // Passing true skips the write-lock check, so this put succeeds after DbUnlockAll.
  e_.DbPutRec(fs, 1, Record(2), true);  // NoLock needs no write lock
  EXPECT_TRUE(e_.DbOk());
  std::vector<std::uint8_t> buf(kRecLen);
  e_.DbGetRec(fs, 1, buf, false);
  EXPECT_TRUE(e_.DbOk());
  EXPECT_EQ(buf, Record(2));
  e_.DbCloseFileSet(fs);
  EXPECT_TRUE(e_.DbOk());
  // DiskHeader reads the file itself, so the header is checked only after close has written it
  // out.
  EXPECT_EQ(DiskHeader().allocated, 1);
  EXPECT_EQ(DiskHeader().inUse, 0);
}

TEST_F(EntryChecks, DosErrorsOnAReadOnlyFileSetCountAsLockConflicts) {
  CreateCallers();
  FileSet rw = Open();
  Add(rw, 1);
  e_.DbCloseFileSet(rw);
  FileSet fs;
  // The third argument true opens the set read-only. The record was added through a separate
  // read-write open that is now closed.
  e_.DbOpenFileSet(fs, Base(), true, false, false, false);
  ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  std::vector<std::uint8_t> buf(kRecLen);
  platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosLockViolation);
  e_.DbGetRec(fs, 1, buf, false);
  // On a read-only set, the injected DOS lock violation is reported as a lock conflict in class 2.
  // After the fault is cleared, the same read succeeds, so the error left no lasting state.
  EXPECT_EQ(e_.DbErrorCode(), kDbErrLockConflict);
  EXPECT_EQ(e_.DbErrorClass(), 2);
  platform::ClearFileFaultsForTests();
  e_.DbGetRec(fs, 1, buf, false);
  EXPECT_TRUE(e_.DbOk());
  e_.DbCloseFileSet(fs);
}

TEST_F(EntryChecks, ExitReleasesTheBuffers) {
  auto before = platform::TheHeap().InUse();
  e_.DbExitEngine();
  ASSERT_TRUE(e_.DbOk());
  // The minimum pool is eight buffers of 2440+32 bytes, so exit frees 19,776 bytes.
  EXPECT_EQ(platform::TheHeap().InUse(), before - 8 * (2440 + 32));
}

}  // namespace

namespace {

using namespace isam;

class OutOfMemory : public isam_test::DbFixture {
 protected:
  // Heap failures are cleared before the base teardown so that an unconsumed injection cannot
  // reach a later test.
  void TearDown() override {
    platform::TheHeap().ClearFailuresForTests();
    DbFixture::TearDown();
  }
};

TEST_F(OutOfMemory, EachAllocationHasItsCode) {
  CreateCallers();
  struct Case {
    int after;  // successful budget takes before the refused one
    bool network;
    std::int16_t code;
  };
  // Open takes: the FileSet, its descriptors, its open-list entry, then (network) the LockState.
  const Case cases[] = {{0, false, kDbErrNoMemoryOpen},
                        {1, false, kDbErrNoMemoryParts},
                        {2, false, kDbErrNoMemoryOpen},
                        {3, true, kDbErrNoMemoryLockState}};
  // After each refused take, the handle is false, the open list is empty and heap use is back
  // where it started. Every earlier take in that open was therefore freed.
  for (const Case& c : cases) {
    auto inUse = platform::TheHeap().InUse();
    platform::TheHeap().InjectFailureForTests(1, c.after);
    FileSet fs;
    e_.DbOpenFileSet(fs, Base(), false, false, false, c.network);
    platform::TheHeap().ClearFailuresForTests();
    EXPECT_EQ(e_.DbErrorCode(), c.code) << c.after;
    EXPECT_FALSE(fs);
    EXPECT_TRUE(isam::StateOf(e_).openList.empty());
    EXPECT_EQ(platform::TheHeap().InUse(), inUse);  // nothing held
  }
  // For create, refusing the first take gives kDbErrNoMemoryCreate and refusing the second gives
  // kDbErrNoMemoryParts. In neither case does a .DAT file appear.
  platform::TheHeap().InjectFailureForTests(1, 0);
  e_.DbCreateFileSet(tree_.Path("OTHER"), 83, 3, isam_test::CallersKeys());
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNoMemoryCreate);
  platform::TheHeap().InjectFailureForTests(1, 1);
  e_.DbCreateFileSet(tree_.Path("OTHER"), 83, 3, isam_test::CallersKeys());
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNoMemoryParts);
  EXPECT_FALSE(Exists(tree_.Path("OTHER.DAT")));
}

}  // namespace

namespace {

using namespace isam;

// Two engines with DOS file sharing are two stations on one file set.
TEST(TwoStations, TheGateAndTheStationAreaKeepWritersApart) {
  platform_test::TempTree tree;
  std::string base = tree.Path("CALLERS");
  Engine a;
  Engine b;
  a.SetDbStationNumber(1);
  b.SetDbStationNumber(2);
  // Both engines must start with DOS sharing and distinct station numbers to act as two stations
  // on one file set.
  ASSERT_EQ(a.DbInitEngine(kNetKindDosShare, kBufferSpecMinimum, 0), 8);
  ASSERT_EQ(b.DbInitEngine(kNetKindDosShare, kBufferSpecMinimum, 0), 8);
  a.DbCreateFileSet(base, 83, 3, isam_test::CallersKeys());
  ASSERT_TRUE(a.DbOk());
  FileSet fa;
  FileSet fb;
  a.DbOpenFileSet(fa, base, false, false, false, true);
  ASSERT_TRUE(a.DbOk()) << a.DbErrorCode();
  EXPECT_EQ(std::filesystem::file_size(base + ".DIA"), 254u);  // 3 + 251 one-byte slots
  b.DbOpenFileSet(fb, base, false, false, false, true);
  ASSERT_TRUE(b.DbOk()) << b.DbErrorCode();
  a.DbLockAll();
  ASSERT_TRUE(a.DbOk()) << a.DbErrorCode();
  // While station 1 holds the write lock, station 2's request fails with kDbErrWriteLock in class
  // 2.
  b.DbLockAll();
  EXPECT_EQ(b.DbErrorCode(), kDbErrWriteLock);
  EXPECT_EQ(b.DbErrorClass(), 2);
  FileSet third;
  b.DbOpenFileSet(third, base, false, false, false, true);  // the gate is held
  EXPECT_EQ(b.DbErrorCode(), kDbErrGateBusy);
  a.DbUnlockAll();
  ASSERT_TRUE(a.DbOk());
  // Once station 1 unlocks, both the write lock and the gate are free for station 2.
  b.DbLockAll();
  EXPECT_TRUE(b.DbOk()) << b.DbErrorCode();
  b.DbUnlockAll();
  EXPECT_TRUE(b.DbOk());
  b.DbCloseFileSet(fb);
  a.DbCloseFileSet(fa);
  EXPECT_TRUE(a.DbOk());
  EXPECT_TRUE(b.DbOk());
}

}  // namespace
