// File sets: create, open, close, delete, and the entry checks that need a file set.
#include <gtest/gtest.h>

#include "isam/engine_internals.h"
#include "isam/parts.h"
#include "tests/isam/db_fixture.h"

namespace {

using namespace isam;
using isam_test::CallersKeys;

class FileSetTest : public isam_test::DbFixture {};

// Each bad shape must be refused with its own code before any file is made, so no data, index or
// dialog file is left behind. The case with record length 20 and 11 keys expects the too-many-keys
// code, so the key count is checked before the record length.
TEST_F(FileSetTest, CreateRefusesBadShapesAndLeavesNoFiles) {
  struct Case {
    std::int32_t recLen;
    std::uint16_t keyCount;
    std::uint8_t badLength;  // 0xFF: keep the callers keys
    std::int16_t code;
  };
  const Case cases[] = {
      {20, 3, 0xFF, kDbErrRecordTooShort}, {83, 11, 0xFF, kDbErrTooManyKeys},
      {20, 11, 0xFF, kDbErrTooManyKeys},   {83, 3, 0, kDbErrBadKeyLength},
      {83, 3, 31, kDbErrBadKeyLength},
  };
  for (const Case& c : cases) {
    KeyDescs keys = CallersKeys();
    // Only the second key's description is altered; both 0 and 31 are refused as key lengths.
    if (c.badLength != 0xFF) keys[1].length = c.badLength;
    e_.DbCreateFileSet(Base(), c.recLen, c.keyCount, keys);
    EXPECT_EQ(e_.DbErrorCode(), c.code) << c.recLen << " " << c.keyCount;
    EXPECT_FALSE(Exists(Dat()));
    EXPECT_FALSE(Exists(Ix()));
    EXPECT_FALSE(Exists(Dia()));
  }
}

TEST_F(FileSetTest, CallersDatabaseFiles) {
  CreateCallers();
  // A new data file is exactly one record long and holds only the header: 83 bytes here, and 40
  // for the zero-key set below.
  EXPECT_EQ(SizeOf(Dat()), 83u);
  EXPECT_EQ(SizeOf(Ix()), 5164u);
  EXPECT_FALSE(Exists(Dia()));
  DataHeader h = DiskHeader();
  EXPECT_EQ(h.firstFree, -1);
  EXPECT_EQ(h.allocated, 0);
  EXPECT_EQ(h.recordLength, 83);
  EXPECT_EQ(h.keyCount, 3);
  EXPECT_EQ(h.inUse, 0);
  // Offset 12 of each part header is its page size, the field the damaged-header cases patch, and
  // each part's header starts where the part before it ends. So 0 + 2238 = 2238, 2238 + 1866 =
  // 4104, and 4104 + 1060 = 5164, which is the whole index file and the row size.
  EXPECT_EQ(LongAt(Ix(), 12), 2238);
  EXPECT_EQ(LongAt(Ix(), 2238 + 12), 1866);
  EXPECT_EQ(LongAt(Ix(), 4104 + 12), 1060);
  EXPECT_EQ(LongAt(Ix(), 4104), -1);
  EXPECT_EQ(ReadFile(Ix())[4104 + 20], 1);  // key 3 allows duplicates
  // Offset 20 of a part header is its duplicates byte, and key 2 must not allow duplicates.
  EXPECT_EQ(ReadFile(Ix())[2238 + 20], 0);
  FileSet fs = Open();
  FileSetImpl& f = Impl(fs);
  EXPECT_EQ(f.rowSize, 5164);
  EXPECT_EQ(f.parts[3].base, 4104);
  EXPECT_EQ(f.parts[3].keyLength, 8);
  EXPECT_TRUE(f.parts[1].cursor.researchAllowed);
  e_.DbCloseFileSet(fs);
  EXPECT_TRUE(e_.DbOk());
  // Close resets the caller's handle to nil, and the not-open test below relies on that.
  EXPECT_FALSE(fs);
  EXPECT_FALSE(Exists(Dia()));  // a single-user open without SaveMode keeps no dialog file
}

TEST_F(FileSetTest, ZeroKeysMakeOnlyADataFile) {
  e_.DbCreateFileSet(Base(), 40, 0, KeyDescs{});
  ASSERT_TRUE(e_.DbOk());
  EXPECT_EQ(SizeOf(Dat()), 40u);
  EXPECT_FALSE(Exists(Ix()));
  FileSet fs = Open();
  // With no index file, the open leaves the index part closed.
  EXPECT_FALSE(Impl(fs).index.IsOpen());
  e_.DbCloseFileSet(fs);
  EXPECT_TRUE(e_.DbOk());
}

TEST_F(FileSetTest, InUseByteRefusesTheOpen) {
  CreateCallers();
  // Byte 20 of the data header is the in-use mark. A set still marked is refused, and the failed
  // open adds nothing to the engine's open list.
  Patch(Dat(), 20, {1});
  FileSet fs;
  e_.DbOpenFileSet(fs, Base(), false, false, false, false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrInUseOrNoIndex);
  EXPECT_FALSE(fs);
  EXPECT_TRUE(isam::StateOf(e_).openList.empty());
}

TEST_F(FileSetTest, MissingFileSetGives9903AndLeavesNoDialogFile) {
  for (bool saveMode : {false, true}) {
    for (bool network : {false, true}) {
      FileSet fs;
      e_.DbOpenFileSet(fs, Base(), false, false, saveMode, network);
      EXPECT_EQ(e_.DbErrorCode(), kDbErrFileNotFound);
      // Every mix of SaveMode and network must fail with error class 1 before any dialog file is
      // written.
      EXPECT_EQ(e_.DbErrorClass(), 1);
      EXPECT_FALSE(Exists(Dia())) << saveMode << network;
    }
  }
}

TEST_F(FileSetTest, ReadOnlyWithoutStationAreaGives10440) {
  CreateCallers();
  FileSet fs;
  // A read-only network open needs a station area that already exists; the test below shows it
  // succeeding once a writing open has made one.
  e_.DbOpenFileSet(fs, Base(), true, false, false, true);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNoStationArea);
  EXPECT_FALSE(Exists(Dia()));
}

TEST_F(FileSetTest, NetworkOpenWritesTheStationArea) {
  CreateCallers();
  FileSet fs = Open(false, true);
  EXPECT_EQ(SizeOf(Dia()), 4u);  // gate, marker, one slot (no stations on NetKind 0)
  // The marker 2000 is little-endian, so its low byte 0xD0 sits at offset 1, right after the
  // one-byte gate.
  EXPECT_EQ(ReadFile(Dia())[1], static_cast<char>(2000 & 0xFF));
  e_.DbCloseFileSet(fs);
  EXPECT_TRUE(e_.DbOk());
  FileSet ro;
  e_.DbOpenFileSet(ro, Base(), true, false, false, true);
  EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  e_.DbCloseFileSet(ro);
}

TEST_F(FileSetTest, ClosedAndForeignHandlesGive10445WithoutFileAccess) {
  CreateCallers();
  FileSet fs = Open();
  // The copy keeps the handle value that close invalidates, while fs itself becomes nil.
  FileSet copy = fs;
  e_.DbCloseFileSet(fs);
  ASSERT_TRUE(e_.DbOk());
  // The counters are read here so the checks below can prove that no refusal touches a file.
  auto reads = FsCallCounters().reads;
  auto writes = FsCallCounters().writes;
  e_.DbCloseFileSet(copy);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNotOpen);
  e_.DbCloseFileSet(fs);  // nil, as the first close left it
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNotOpen);
  std::vector<std::uint8_t> buf(83);
  e_.DbGetRec(copy, 1, buf, false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNotOpen);
  std::int32_t n = 0;
  e_.DbAddRec(copy, n, buf);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNotOpen);
  EXPECT_EQ(FsCallCounters().reads, reads);
  EXPECT_EQ(FsCallCounters().writes, writes);
  // Another engine's open handle is foreign here.
  Engine other;
  other.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
  FileSet theirs;
  other.DbOpenFileSet(theirs, Base(), false, false, false, false);
  ASSERT_TRUE(other.DbOk());
  // A handle opened by another engine is refused here, and the call returns 0.
  EXPECT_EQ(e_.DbUsedRecs(theirs), 0);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrNotOpen);
  other.DbCloseFileSet(theirs);
}

TEST_F(FileSetTest, KeyNumbersOutsideTheIndexesGive10164) {
  CreateCallers();
  FileSet fs = Open();
  struct Case {
    std::uint16_t key;
    bool ok;
  };
  // For the callers set only keys 1 to 3 are valid. 257 is refused too, so the key number is not
  // cut to its low byte, which would give 1.
  const Case cases[] = {{0, false}, {1, true}, {3, true}, {4, false}, {257, false}};
  for (const Case& c : cases) {
    FileSetImpl* f = nullptr;
    bool entered =
        isam::StateOf(e_).EnterOperation(fs, true, kOpNeedsReadLock | KeyNumberFlag(c.key), f);
    EXPECT_EQ(entered, c.ok) << c.key;
    EXPECT_EQ(e_.DbErrorCode(), c.ok ? 0 : kDbErrBadKeyNumber);
    // LeaveOperation is called for every case, whether or not the entry succeeded.
    isam::StateOf(e_).LeaveOperation(f);
  }
  e_.DbCloseFileSet(fs);
}

TEST_F(FileSetTest, DamagedHeadersRefuseTheOpen) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    bool truncateData;
    std::int16_t code;
  };
  const Case cases[] = {
      {"page size 2241", 12, Long(2241), false, kDbErrPageSizeNotRows},
      {"page size 2486", 12, Long(2486), false, kDbErrPageSizeKeyLength},
      {"page size 0", 2238 + 12, Long(0), false, kDbErrPageSizeNotRows},
      {"11 keys", 16, Long(11), false, kDbErrHeaderTooManyKeys},
      {"record length 5", 12, Long(5), false, kDbErrRecordTooShort},
      {"short header", 0, {}, true, kDbErrShortRead},
  };
  for (const Case& c : cases) {
    CreateCallers();
    // The "11 keys" and "record length 5" fields live in the data header, at 16 and 12. The page
    // size cases patch the index part headers at 12 and at 2238 + 12.
    bool dataField = std::string(c.what) == "11 keys" || std::string(c.what) == "record length 5";
    if (c.truncateData) {
      // Three bytes are shorter than the data header, so reading the header comes up short.
      WriteFile(Dat(), {1, 2, 3});
    } else {
      Patch(dataField ? Dat() : Ix(), c.offset, c.bytes);
    }
    FileSet fs;
    e_.DbOpenFileSet(fs, Base(), false, false, false, false);
    EXPECT_EQ(e_.DbErrorCode(), c.code) << c.what;
    // No refused open may leave an entry in the engine's open list.
    EXPECT_TRUE(isam::StateOf(e_).openList.empty());
  }
}

TEST_F(FileSetTest, DeleteFileSet) {
  CreateCallers();
  FileSet fs = Open(true);
  e_.DbCloseFileSet(fs);
  // A SaveMode open leaves its dialog file after close, and delete must remove it together with
  // the data and index files.
  EXPECT_TRUE(Exists(Dia()));
  e_.DbDeleteFileSet(Base());
  EXPECT_TRUE(e_.DbOk());
  EXPECT_FALSE(Exists(Dat()));
  EXPECT_FALSE(Exists(Ix()));
  EXPECT_FALSE(Exists(Dia()));
  e_.DbDeleteFileSet(Base());
  EXPECT_EQ(e_.DbErrorCode(), kDbErrFileNotFound);
}

TEST_F(FileSetTest, ExitEngineClosesWhatIsOpen) {
  CreateCallers();
  FileSet fs = Open();
  Add(fs, 1);
  // Adding a record sets the in-use mark on disk; the close done by exit clears it and writes
  // allocated 1.
  EXPECT_EQ(DiskHeader().inUse, 1);
  e_.DbExitEngine();
  EXPECT_TRUE(e_.DbOk());
  EXPECT_EQ(DiskHeader().inUse, 0);
  EXPECT_EQ(DiskHeader().allocated, 1);
}

TEST_F(FileSetTest, ExitEngineKeepsTheEngineWhenACloseFails) {
  CreateCallers();
  FileSet fs = Open();
  Add(fs, 1);
  // Writes fail until the faults are cleared, so the close inside exit fails. Exit then reports
  // the DOS error and keeps the set open and the engine usable, and a second exit succeeds.
  platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure);
  e_.DbExitEngine();
  EXPECT_EQ(e_.DbErrorCode(), kDbErrDos);
  platform::ClearFileFaultsForTests();
  EXPECT_EQ(e_.DbUsedRecs(fs), 1);  // still started, still open
  e_.DbExitEngine();
  EXPECT_TRUE(e_.DbOk());
}

}  // namespace
