// Network sharing between stations in one process: two engines with DOS file sharing are
// two nodes on one file set.
#include <gtest/gtest.h>

#include "isam/engine_internals.h"
#include "isam/integrity_check.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "tests/isam/stations.h"

namespace {

using namespace isam;
using isam_test::CallerRecord;
using isam_test::FileBytes;
using isam_test::kChanged;
using isam_test::Part;
using isam_test::SlotByte;
using isam_test::Station;

class Network : public isam_test::CallersFileSetTest {
 protected:
  void TearDown() override {
    platform::ClearFileFaultsForTests();
    platform::SetClockForTests(nullptr);
  }
  // A writer's whole turn: lock, add a record, unlock.
  static std::int32_t AddUnderLock(Station& s, FileSet fs, int seed) {
    s.e.DbLockAll();
    EXPECT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
    std::int32_t n = 0;
    s.e.DbAddRec(fs, n, CallerRecord(seed));
    EXPECT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
    s.e.DbUnlockAll();
    EXPECT_TRUE(s.e.DbOk()) << s.e.DbErrorCode();
    return n;
  }
};

TEST_F(Network, TheDialogFileHoldsTheMarkerAndOneSlotPerStation) {
  Station a(7);
  FileSet fs = a.Open(Base());
  std::vector<std::uint8_t> dia = FileBytes(Dia());
  ASSERT_EQ(dia.size(), 254u);  // gate, marker, 251 one-byte slots
  EXPECT_EQ(GetWord(dia, 1), 2000);
  EXPECT_EQ(dia[3], 0);      // slot 0 belongs to no station
  EXPECT_EQ(dia[3 + 7], 0);  // the opener's own slot
  EXPECT_EQ(dia[3 + 1], 0xFF);
  EXPECT_EQ(dia[3 + 250], 0xFF);
  a.e.DbCloseFileSet(fs);
  EXPECT_TRUE(a.e.DbOk());
}

// With 7 keys a slot takes two bytes and the area is written in two chunks of at most 501.
TEST_F(Network, TwoByteSlotsAreWrittenInChunks) {
  KeyDescs keys{};
  for (int k = 0; k < 7; ++k) keys[static_cast<std::size_t>(k)] = {10, 0};
  std::string base = tree_.Path("SEVEN");
  Station a(1);
  Station b(250);
  a.e.DbCreateFileSet(base, 40, 7, keys);
  ASSERT_TRUE(a.e.DbOk());
  FileSet fa = a.Open(base);
  FileSet fb = b.Open(base);
  std::vector<std::uint8_t> dia = FileBytes(base + ".DIA");
  ASSERT_EQ(dia.size(), 3u + 2 * 251);
  const std::size_t last = 3 + 2 * 250;  // station 250, alone in the second chunk
  EXPECT_EQ(dia[last], 0xFF);
  EXPECT_EQ(dia[last + 1], 0xFF);
  EXPECT_EQ(b.e.DbUsedRecs(fb), 0);
  EXPECT_EQ(FileBytes(base + ".DIA")[last], 0);
  a.e.DbLockAll();
  std::int32_t n = 0;
  std::vector<std::uint8_t> rec(40, 1);
  a.e.DbAddRec(fa, n, rec);
  a.e.DbUnlockAll();
  ASSERT_TRUE(a.e.DbOk());
  dia = FileBytes(base + ".DIA");
  EXPECT_EQ(dia[last], 0x01);      // part 0
  EXPECT_EQ(dia[last + 1], 0x01);  // element 8 = n + 1: changed
  EXPECT_EQ(dia[3 + 2], 0);        // A's own slot
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  dia = FileBytes(base + ".DIA");
  EXPECT_EQ(dia[last], 0);
  EXPECT_EQ(dia[last + 1], 0);
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

TEST_F(Network, AWriterKeepsReadersAndOtherWritersOutUntilItUnlocks) {
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base());
  FileSet fb = b.Open(Base());
  a.e.DbLockAll();
  ASSERT_TRUE(a.e.DbOk());
  std::int32_t n = 0;
  a.e.DbAddRec(fa, n, CallerRecord(1));
  ASSERT_TRUE(a.e.DbOk());

  std::vector<std::uint8_t> buf(83);
  b.e.DbGetRec(fb, 1, buf, false);
  EXPECT_EQ(b.e.DbErrorCode(), kDbErrReadLock);
  EXPECT_EQ(b.e.DbErrorClass(), 2);
  EXPECT_EQ(b.e.DbUsedRecs(fb), 0);
  EXPECT_EQ(b.e.DbErrorClass(), 2);
  b.e.DbLockAll();
  EXPECT_EQ(b.e.DbErrorCode(), kDbErrWriteLock);
  EXPECT_EQ(b.e.DbErrorClass(), 2);
  // While it holds the write lock, A reads without further locks.
  auto locks = LockCallCounters().locks;
  a.e.DbGetRec(fa, 1, buf, false);
  EXPECT_TRUE(a.e.DbOk());
  EXPECT_EQ(LockCallCounters().locks, locks);

  a.e.DbUnlockAll();
  ASSERT_TRUE(a.e.DbOk());
  b.e.DbGetRec(fb, 1, buf, false);
  EXPECT_TRUE(b.e.DbOk()) << b.e.DbErrorCode();
  EXPECT_EQ(buf, CallerRecord(1));
  b.e.DbLockAll();
  EXPECT_TRUE(b.e.DbOk());
  b.e.DbUnlockAll();
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

// While a station holds the write lock nobody else writes the files, so its reads come from a
// window read in one piece (on a shared folder every read is a round trip). What it writes
// itself, and what another station wrote between two holds, is read as written.
TEST_F(Network, UnderTheWriteLockReadsComeFromAWindowThatNoChangeOutlives) {
  constexpr int kRecords = 300;  // 24,900 bytes: one window
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base());
  FileSet fb = b.Open(Base());
  a.e.DbLockAll();
  for (int i = 1; i <= kRecords; ++i) {
    std::int32_t n = 0;
    a.e.DbAddRec(fa, n, CallerRecord(i));
    ASSERT_TRUE(a.e.DbOk()) << a.e.DbErrorCode();
  }
  a.e.DbUnlockAll();
  ASSERT_TRUE(a.e.DbOk());

  std::vector<std::uint8_t> buf(83);
  a.e.DbLockAll();
  ASSERT_TRUE(a.e.DbOk());
  const FsCounters before = FsCallCounters();
  for (int i = 1; i <= kRecords; ++i) {
    a.e.DbGetRec(fa, i, buf, false);
    ASSERT_TRUE(a.e.DbOk());
    ASSERT_EQ(buf, CallerRecord(i)) << i;
  }
  EXPECT_LE(FsCallCounters().reads - before.reads, 2u);
  // A record this station writes is read back as written, within the same hold.
  a.e.DbPutRec(fa, 5, CallerRecord(1000), false);
  ASSERT_TRUE(a.e.DbOk());
  a.e.DbGetRec(fa, 5, buf, false);
  EXPECT_EQ(buf, CallerRecord(1000));
  a.e.DbUnlockAll();

  // Another station changes a record between two holds: the next hold reads its bytes.
  b.e.DbLockAll();
  b.e.DbPutRec(fb, 7, CallerRecord(2000), false);
  ASSERT_TRUE(b.e.DbOk());
  b.e.DbUnlockAll();
  a.e.DbLockAll();
  a.e.DbGetRec(fa, 7, buf, false);
  EXPECT_EQ(buf, CallerRecord(2000));
  a.e.DbUnlockAll();
  // Without the write lock every read goes to the file.
  const std::uint64_t windowReads = FsCallCounters().windowReads;
  a.e.DbGetRec(fa, 9, buf, false);
  EXPECT_EQ(buf, CallerRecord(9));
  EXPECT_EQ(FsCallCounters().windowReads, windowReads);
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

TEST_F(Network, AReadWithNothingChangedTakesOneLockAndReadsMarkerAndSlot) {
  Station a(1);
  FileSet fs = a.Open(Base());
  AddUnderLock(a, fs, 1);
  std::vector<std::uint8_t> buf(83);
  LockCounters locks = LockCallCounters();
  FsCounters fsBefore = FsCallCounters();
  a.e.DbGetRec(fs, 1, buf, false);
  ASSERT_TRUE(a.e.DbOk());
  EXPECT_EQ(LockCallCounters().locks - locks.locks, 1u);
  EXPECT_EQ(LockCallCounters().unlocks - locks.unlocks, 1u);
  // One read of the dialog file up to the end of the own slot (the gate byte, the marker and
  // the slots of stations 0 and 1: 5 bytes), one of the record (83); nothing written.
  EXPECT_EQ(FsCallCounters().reads - fsBefore.reads, 2u);
  EXPECT_EQ(FsCallCounters().bytesRead - fsBefore.bytesRead, 5u + 83u);
  EXPECT_EQ(FsCallCounters().writes, fsBefore.writes);
  a.e.DbCloseFileSet(fs);
}

// A adds a record: B re-reads exactly the data header and clears its own slot; C's slot keeps
// the notice until C reads.
TEST_F(Network, ANoticeIsTakenByItsStationOnlyAndReReadsTheChangedHeaders) {
  Station a(1);
  Station b(2);
  Station c(3);
  FileSet fa = a.Open(Base());
  FileSet fb = b.Open(Base());
  FileSet fc = c.Open(Base());
  // Every open after the first found the area valid and left the first opener's notices.
  std::vector<std::uint8_t> buf(83);
  for (auto [s, fs] : {std::pair{&a, fa}, {&b, fb}, {&c, fc}}) {
    s->e.DbUsedRecs(fs);
    ASSERT_TRUE(s->e.DbOk());
  }
  EXPECT_EQ(SlotByte(Dia(), 2), 0);

  AddUnderLock(a, fa, 5);
  EXPECT_EQ(SlotByte(Dia(), 1), 0);
  EXPECT_EQ(SlotByte(Dia(), 2), kChanged | Part(0));
  EXPECT_EQ(SlotByte(Dia(), 3), kChanged | Part(0));
  EXPECT_EQ(SlotByte(Dia(), 250), 0xFF);  // no station 250 has read since the first open
  EXPECT_EQ(FileBytes(Dat())[20], 0);     // in use again only under the next lock

  FsCounters before = FsCallCounters();
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  // The dialog file up to the end of the own slot (gate, marker, slots 0 to 2: 6 bytes), the
  // data header (21); no index header (26 each).
  EXPECT_EQ(FsCallCounters().bytesRead - before.bytesRead, 6u + 21u);
  EXPECT_EQ(FsCallCounters().bytesWritten - before.bytesWritten, 1u);  // the own slot cleared
  EXPECT_EQ(SlotByte(Dia(), 2), 0);
  EXPECT_EQ(SlotByte(Dia(), 3), kChanged | Part(0));
  b.e.DbGetRec(fb, 1, buf, false);
  EXPECT_EQ(buf, CallerRecord(5));

  EXPECT_EQ(c.e.DbUsedRecs(fc), 1);
  EXPECT_EQ(SlotByte(Dia(), 3), 0);
  for (auto [s, fs] : {std::pair{&a, fa}, {&b, fb}, {&c, fc}}) {
    s->e.DbCloseFileSet(fs);
    EXPECT_TRUE(s->e.DbOk());
  }
}

// A adds a record and a key of index 2: B re-reads the data header and index 2's header,
// drops index 2's cached pages and keeps index 1's.
TEST_F(Network, AKeyAddedElsewhereDropsThatIndexsPagesOnly) {
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base());
  FileSet fb = b.Open(Base());
  a.e.DbLockAll();
  std::int32_t n = 0;
  a.e.DbAddRec(fa, n, CallerRecord(1));
  a.e.DbAddKey(fa, 1, n, "ALPHA");
  a.e.DbAddKey(fa, 2, n, "BRAVO");
  a.e.DbUnlockAll();
  ASSERT_TRUE(a.e.DbOk()) << a.e.DbErrorCode();
  EXPECT_TRUE(b.e.DbKeyExists(fb, 1, n, "ALPHA"));
  EXPECT_TRUE(b.e.DbKeyExists(fb, 2, n, "BRAVO"));
  auto cachedPages = [&](int k) {
    PageCache& cache = isam::StateOf(b.e).cache;
    int pages = 0;
    for (int i = 0; i < cache.SlotCount(); ++i) {
      const BufferSlot& slot = cache.Slot(i);
      if (slot.owner == &b.Impl(fb) && slot.index == k) ++pages;
    }
    return pages;
  };
  EXPECT_EQ(cachedPages(1), 1);
  EXPECT_EQ(cachedPages(2), 1);

  a.e.DbLockAll();
  a.e.DbAddRec(fa, n, CallerRecord(2));
  a.e.DbAddKey(fa, 2, n, "CHARLIE");
  a.e.DbUnlockAll();
  ASSERT_TRUE(a.e.DbOk()) << a.e.DbErrorCode();
  EXPECT_EQ(SlotByte(Dia(), 2), kChanged | Part(0) | Part(2));

  FsCounters before = FsCallCounters();
  EXPECT_EQ(b.e.DbUsedRecs(fb), 2);
  EXPECT_EQ(FsCallCounters().bytesRead - before.bytesRead, 6u + 21u + 26u);
  EXPECT_EQ(cachedPages(1), 1);
  EXPECT_EQ(cachedPages(2), 0);
  EXPECT_EQ(SlotByte(Dia(), 2), 0);
  EXPECT_TRUE(b.e.DbKeyExists(fb, 2, n, "CHARLIE"));
  EXPECT_TRUE(b.e.DbKeyExists(fb, 1, 1, "ALPHA"));
  EXPECT_TRUE(CheckFileSet(b.e, fb).Sound());
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

TEST_F(Network, ASlotWithoutTheChangedElementIsIgnored) {
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base());
  FileSet fb = b.Open(Base());
  b.e.DbUsedRecs(fb);  // takes the opener's notice
  AddUnderLock(a, fa, 1);
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  AddUnderLock(a, fa, 2);
  isam_test::PatchFile(Dia(), 3 + 2, {Part(0) | Part(1)});  // parts named, "changed" missing
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  EXPECT_EQ(SlotByte(Dia(), 2), Part(0) | Part(1));  // left as it was
  isam_test::PatchFile(Dia(), 3 + 2, {kChanged | Part(0)});
  EXPECT_EQ(b.e.DbUsedRecs(fb), 2);
  EXPECT_EQ(SlotByte(Dia(), 2), 0);
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

// A header that cannot be read leaves the station marked for a full re-read: the next read
// re-reads every header although its slot is empty by then.
TEST_F(Network, AFailedReReadMakesTheNextSynchronisationReadEveryHeader) {
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base());
  FileSet fb = b.Open(Base());
  b.e.DbUsedRecs(fb);
  AddUnderLock(a, fa, 1);
  // Reads: the dialog file up to the own slot, then the data header fails: no lock conflict,
  // so no retry.
  platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosAccessDenied, 1, 1);
  b.e.DbUsedRecs(fb);
  EXPECT_EQ(b.e.DbErrorCode(), kDbErrDos);
  platform::ClearFileFaultsForTests();
  EXPECT_EQ(SlotByte(Dia(), 2), 0);
  FsCounters before = FsCallCounters();
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  EXPECT_EQ(FsCallCounters().bytesRead - before.bytesRead, 6u + 21u + 3 * 26u);
  before = FsCallCounters();
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  EXPECT_EQ(FsCallCounters().bytesRead - before.bytesRead, 6u);
  // The failed read left no lock behind: A can lock.
  a.e.DbLockAll();
  EXPECT_TRUE(a.e.DbOk());
  a.e.DbUnlockAll();
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

TEST_F(Network, AFailedLockAllLeavesNothingLocked) {
  std::string other = tree_.Path("OTHER");
  {
    Engine maker;
    maker.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
    maker.DbCreateFileSet(other, 83, 3, isam_test::CallersKeys());
  }
  Station a(1);
  Station b(2);
  Station c(3);
  FileSet aOther = a.Open(other);
  FileSet bFirst = b.Open(Base());
  FileSet bOther = b.Open(other);
  FileSet cFirst = c.Open(Base());
  a.e.DbLockAll();
  ASSERT_TRUE(a.e.DbOk());
  b.e.DbLockAll();  // takes the first, fails on the other, gives the first back
  EXPECT_EQ(b.e.DbErrorCode(), kDbErrWriteLock);
  std::int32_t n = 0;
  b.e.DbAddRec(bFirst, n, CallerRecord(1));
  EXPECT_EQ(b.e.DbErrorCode(), kDbErrNoWriteLock);
  c.e.DbLockAll();
  EXPECT_TRUE(c.e.DbOk()) << c.e.DbErrorCode();
  c.e.DbUnlockAll();
  std::vector<std::uint8_t> buf(83);
  b.e.DbGetRec(bFirst, 0, buf, false);
  EXPECT_TRUE(b.e.DbOk());
  a.e.DbUnlockAll();
  b.e.DbLockAll();
  EXPECT_TRUE(b.e.DbOk());
  b.e.DbUnlockAll();
  a.e.DbCloseFileSet(aOther);
  b.e.DbCloseFileSet(bFirst);
  b.e.DbCloseFileSet(bOther);
  c.e.DbCloseFileSet(cFirst);
}

// A clock whose date and time of day are set forward or back at its first sleep, as summer
// time or a clock step would do in the middle of a wait.
class SteppedClock : public platform::ManualClock {
 public:
  SteppedClock(platform::LocalDateTime start, int stepHours)
      : ManualClock(start), stepHours_(stepHours) {}
  void Sleep(int ms) override {
    Advance(ms);
    if (stepHours_ == 0) return;
    platform::LocalDateTime t = Now();
    t.hour = (t.hour + 24 + stepHours_) % 24;
    Set(t);
    stepHours_ = 0;
  }

 private:
  int stepHours_;
};

// A failed DbLockAll waits only for the station area (20 pauses of 30 ms while a reader holds
// its slot), the same for every station number, across midnight and whatever the clock is set
// to meanwhile.
TEST_F(Network, AFailedLockAllWaitsTheSameForEveryStationWhateverTheClockDoes) {
  struct Case {
    std::uint16_t station;
    platform::LocalDateTime start;
    int stepHours;  // the date and time set forward or back during the wait
  };
  const Case cases[] = {
      {10, {2026, 12, 12, 10, 0, 0, 0}, 0},    {3, {2026, 12, 12, 10, 0, 0, 0}, 0},
      {10, {2026, 12, 12, 23, 59, 59, 95}, 0}, {10, {2026, 3, 29, 1, 59, 59, 95}, 1},
      {10, {2026, 10, 25, 2, 59, 59, 95}, -1}, {10, {2026, 12, 12, 10, 0, 0, 0}, -5}};
  Station opener(7);
  (void)opener.Open(Base());
  // Station 2 in the middle of a read: its own slot (slot size 1) is locked.
  platform::DosFile reader;
  ASSERT_EQ(reader.Open(Dia(), false), platform::kDosOk);
  ASSERT_EQ(reader.Lock(3 + 2, 1), platform::kDosOk);
  std::vector<std::int64_t> waited;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Station waiting(cases[i].station);
    FileSet set = waiting.Open(Base());
    SteppedClock clock(cases[i].start, cases[i].stepHours);
    platform::SetClockForTests(&clock);
    waiting.e.DbLockAll();
    platform::SetClockForTests(nullptr);
    EXPECT_EQ(waiting.e.DbErrorCode(), kDbErrWriteLock);
    waited.push_back(clock.MonotonicMs());
    waiting.e.DbCloseFileSet(set);
  }
  EXPECT_GE(waited[0], 20 * kStationAreaRetryMs);
  EXPECT_LT(waited[0], 21 * (kStationAreaRetryMs + 10));
  for (std::int64_t w : waited) EXPECT_EQ(w, waited[0]);
}

// Only a region held by another station is a lock conflict (class 2, worth waiting for); a lock
// call the system refuses for another reason is 10140 and reported at once.
TEST_F(Network, OnlyARegionHeldElsewhereIsALockConflict) {
  struct Case {
    int dosError;
    std::int16_t lockAll, read;
  };
  const Case cases[] = {
      {platform::kDosLockViolation, kDbErrWriteLock, kDbErrReadLock},
      {platform::kDosGeneralFailure, kDbErrDos, kDbErrDos},
      {platform::kDosInvalidHandle, kDbErrDos, kDbErrDos},
  };
  Station a(1);
  FileSet fa = a.Open(Base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosError);
    platform::InjectFileFaultForTests(platform::FileOp::Lock, c.dosError, 1000);
    a.e.DbLockAll();
    EXPECT_EQ(a.e.DbErrorCode(), c.lockAll);
    a.e.DbUsedRecs(fa);
    EXPECT_EQ(a.e.DbErrorCode(), c.read);
    platform::ClearFileFaultsForTests();
  }
  a.e.DbLockAll();
  EXPECT_TRUE(a.e.DbOk());
  a.e.DbUnlockAll();
  a.e.DbCloseFileSet(fa);
}

TEST_F(Network, NoLocksTakesNoLock) {
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base());
  AddUnderLock(a, fa, 3);
  FileSet fb = b.Open(Base(), false, true);
  a.e.DbLockAll();
  ASSERT_TRUE(a.e.DbOk());
  LockCounters before = LockCallCounters();
  std::vector<std::uint8_t> buf(83);
  b.e.DbGetRec(fb, 1, buf, false);
  EXPECT_TRUE(b.e.DbOk()) << b.e.DbErrorCode();
  EXPECT_EQ(buf, CallerRecord(3));
  b.e.DbLockAll();
  EXPECT_TRUE(b.e.DbOk());
  b.e.DbUnlockAll();
  EXPECT_TRUE(b.e.DbOk());
  EXPECT_EQ(LockCallCounters().locks, before.locks);
  EXPECT_EQ(LockCallCounters().unlocks, before.unlocks);
  a.e.DbUnlockAll();
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
  EXPECT_TRUE(b.e.DbOk());
}

TEST_F(Network, SaveModeWritesTheJournalOverTheAreaAndPublishesEverythingAtRelease) {
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base(), true);
  FileSet fb = b.Open(Base(), true);
  b.e.DbUsedRecs(fb);
  a.e.DbLockAll();
  ASSERT_TRUE(a.e.DbOk());
  EXPECT_EQ(std::filesystem::file_size(Dia()), 1u);  // the journal, empty
  std::int32_t n = 0;
  a.e.DbAddRec(fa, n, CallerRecord(4));
  ASSERT_TRUE(a.e.DbOk()) << a.e.DbErrorCode();
  EXPECT_EQ(std::filesystem::file_size(Dia()), 1u);  // committed
  EXPECT_EQ(FileBytes(Dat())[20], 0);
  a.e.DbUnlockAll();
  ASSERT_TRUE(a.e.DbOk());
  std::vector<std::uint8_t> dia = FileBytes(Dia());
  ASSERT_EQ(dia.size(), 254u);
  EXPECT_EQ(GetWord(dia, 1), 2000);
  EXPECT_EQ(dia[3 + 1], 0);
  EXPECT_EQ(dia[3 + 2], 0xFF);
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  EXPECT_EQ(SlotByte(Dia(), 2), 0);
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

// Two stations open a file set nobody has opened yet: the first makes the dialog file, and
// when its open ends early (the data file not there yet) it removes the dialog file again. The
// second, whose create found the name taken, opens again and makes its own dialog file instead
// of failing.
TEST_F(Network, ADialogFileMadeAndRemovedByAnotherStationIsMadeAgain) {
  ASSERT_FALSE(std::filesystem::exists(Dia()));
  platform::InjectFileFaultForTests(platform::FileOp::Create, platform::kDosFileExists);
  Station a(1);
  FileSet fa = a.Open(Base());
  ASSERT_TRUE(a.e.DbOk()) << a.e.DbErrorCode();
  EXPECT_EQ(FileBytes(Dia()).size(), 254u);
  AddUnderLock(a, fa, 1);
  a.e.DbCloseFileSet(fa);
  EXPECT_TRUE(a.e.DbOk());
}

// A dialog file without a station area (cut back to its single byte) is recovered by the
// next reader: the area is written again and every header re-read.
TEST_F(Network, AReaderRebuildsAMissingStationArea) {
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base());
  AddUnderLock(a, fa, 1);
  FileSet fb = b.Open(Base());
  std::filesystem::resize_file(Dia(), 1);
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  std::vector<std::uint8_t> dia = FileBytes(Dia());
  ASSERT_EQ(dia.size(), 254u);
  EXPECT_EQ(GetWord(dia, 1), 2000);
  EXPECT_EQ(dia[3 + 2], 0);
  EXPECT_EQ(dia[3 + 1], 0xFF);
  // b holds only its read lock between operations: none now.
  a.e.DbLockAll();
  EXPECT_TRUE(a.e.DbOk());
  a.e.DbUnlockAll();
  a.e.DbCloseFileSet(fa);
  b.e.DbCloseFileSet(fb);
}

TEST_F(Network, ClosingReleasesTheWriteLockAndPublishes) {
  Station a(1);
  Station b(2);
  FileSet fa = a.Open(Base());
  FileSet fb = b.Open(Base());
  b.e.DbUsedRecs(fb);
  a.e.DbLockAll();
  std::int32_t n = 0;
  a.e.DbAddRec(fa, n, CallerRecord(9));
  a.e.DbCloseFileSet(fa);
  ASSERT_TRUE(a.e.DbOk());
  EXPECT_EQ(FileBytes(Dat())[20], 0);
  EXPECT_EQ(SlotByte(Dia(), 2), kChanged | Part(0));
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  b.e.DbLockAll();
  EXPECT_TRUE(b.e.DbOk());
  b.e.DbUnlockAll();
  b.e.DbCloseFileSet(fb);
}

}  // namespace
