// Data records: numbers, the free chain, reads and writes, the in-use byte.
#include <gtest/gtest.h>

#include "tests/isam/db_fixture.h"

namespace {

using namespace isam;

// Each test gets a callers file set that SetUp creates and opens; TearDown closes it, but only
// when fs_ still holds one, and then lets the base fixture clean up.
class RecordsTest : public isam_test::DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    CreateCallers();
    fs_ = Open();
  }
  void TearDown() override {
    if (fs_) e_.DbCloseFileSet(fs_);
    DbFixture::TearDown();
  }
  FileSet fs_;
};

// Record 0 is the header slot, so the first add is given 1 and the data file grows to two record
// lengths; each later add appends one more kRecLen.
TEST_F(RecordsTest, FirstRecordsAreOneAndTwo) {
  EXPECT_EQ(Add(fs_, 1), 1);
  EXPECT_EQ(SizeOf(Dat()), 2u * kRecLen);
  EXPECT_EQ(Add(fs_, 2), 2);
  EXPECT_EQ(SizeOf(Dat()), 3u * kRecLen);
  std::vector<std::uint8_t> buf(kRecLen);
  e_.DbGetRec(fs_, 2, buf, false);
  EXPECT_TRUE(e_.DbOk());
  EXPECT_EQ(buf, Record(2));
}

// Trace: deleting 2 and then 5 makes 5 the chain head, its first long links to 2, and 2's link of
// -1 ends the chain. The adds then pop 5, then 2, and the third appends 6.
TEST_F(RecordsTest, DeletedRecordsComeBackLastInFirstOut) {
  for (int i = 1; i <= 5; ++i) Add(fs_, i);
  e_.DbDeleteRec(fs_, 2);
  e_.DbDeleteRec(fs_, 5);
  ASSERT_TRUE(e_.DbOk());
  EXPECT_EQ(Impl(fs_).Data().firstFree, 5);
  EXPECT_EQ(LongAt(Dat(), 5 * kRecLen), 2);
  EXPECT_EQ(LongAt(Dat(), 2 * kRecLen), -1);
  EXPECT_EQ(e_.DbUsedRecs(fs_), 3);
  EXPECT_EQ(Add(fs_, 6), 5);
  EXPECT_EQ(Add(fs_, 7), 2);
  EXPECT_EQ(Add(fs_, 8), 6);
  EXPECT_EQ(Impl(fs_).Data().freeCount, 0);
}

TEST_F(RecordsTest, DeleteThenAddReusesTheNumber) {
  for (int i = 1; i <= 3; ++i) Add(fs_, i);
  e_.DbDeleteRec(fs_, 3);
  EXPECT_EQ(e_.DbUsedRecs(fs_), 2);
  EXPECT_EQ(Add(fs_, 9), 3);
  EXPECT_EQ(Impl(fs_).Data().freeCount, 0);
  EXPECT_EQ(e_.DbUsedRecs(fs_), 3);
}

// Reading slot 0 gives the header: the record length at offset 12, the value 3 at offset 16, and
// at byte 20 the in-use byte that the first add set.
TEST_F(RecordsTest, RecordZeroReadsTheHeaderSlot) {
  Add(fs_, 1);
  std::vector<std::uint8_t> buf(kRecLen);
  e_.DbGetRec(fs_, 0, buf, false);
  ASSERT_TRUE(e_.DbOk());
  EXPECT_EQ(GetLong(buf, 12), kRecLen);
  EXPECT_EQ(GetLong(buf, 16), 3);
  EXPECT_EQ(buf[20], 1);  // in use
}

// Both refusals come before any write: the write counter and the file's bytes stay as they were.
TEST_F(RecordsTest, RecordZeroIsRefusedForWritingAndNothingIsWritten) {
  Add(fs_, 1);
  std::string before = ReadFile(Dat());
  auto writes = FsCallCounters().writes;
  e_.DbPutRec(fs_, 0, Record(7), false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrPutRecZero);
  e_.DbDeleteRec(fs_, 0);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrDeleteRecZero);
  EXPECT_EQ(FsCallCounters().writes, writes);
  EXPECT_EQ(ReadFile(Dat()), before);
}

TEST_F(RecordsTest, BuffersOfAnotherSizeAreRefused) {
  Add(fs_, 1);
  std::vector<std::uint8_t> small(kRecLen - 1);
  std::vector<std::uint8_t> large(kRecLen + 1);
  e_.DbGetRec(fs_, 1, small, false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrBufferSize);
  e_.DbPutRec(fs_, 1, large, false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrBufferSize);
  std::int32_t n = 0;
  e_.DbAddRec(fs_, n, small);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrBufferSize);
  EXPECT_EQ(e_.DbUsedRecs(fs_), 1);
}

// Only record 1 exists, so reading record 2 runs past the end of the file.
TEST_F(RecordsTest, ReadingBeyondTheEndGivesAShortRead) {
  Add(fs_, 1);
  std::vector<std::uint8_t> buf(kRecLen);
  e_.DbGetRec(fs_, 2, buf, false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrShortRead);
}

TEST_F(RecordsTest, PutOverwrites) {
  Add(fs_, 1);
  e_.DbPutRec(fs_, 1, Record(50), false);
  ASSERT_TRUE(e_.DbOk());
  std::vector<std::uint8_t> buf(kRecLen);
  e_.DbGetRec(fs_, 1, buf, true);
  EXPECT_EQ(buf, Record(50));
}

// The first change sets the in-use byte on disk at once, but allocated stays 0 on disk until the
// close writes the header kept in memory and clears the byte.
TEST_F(RecordsTest, InUseByteFollowsTheFirstChangeAndTheClose) {
  EXPECT_EQ(DiskHeader().inUse, 0);
  Add(fs_, 1);
  EXPECT_EQ(DiskHeader().inUse, 1);
  EXPECT_EQ(DiskHeader().allocated, 0);  // the header waits in memory
  e_.DbCloseFileSet(fs_);
  ASSERT_TRUE(e_.DbOk());
  EXPECT_EQ(DiskHeader().inUse, 0);
  EXPECT_EQ(DiskHeader().allocated, 1);
}

// In the first pass the add would take record 1 from the chain; Add(2) then takes that slot, so in
// the second pass the add must append. Either way a failed write must leave firstFree, freeCount
// and allocated unchanged.
TEST_F(RecordsTest, AFailedWriteGivesTheNumberBack) {
  Add(fs_, 1);
  e_.DbDeleteRec(fs_, 1);
  for (int i = 0; i < 2; ++i) {  // from the free chain, then appended
    if (i == 1) Add(fs_, 2);
    PartDescriptor before = Impl(fs_).Data();
    platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure);
    std::int32_t n = 0;
    e_.DbAddRec(fs_, n, Record(3));
    EXPECT_EQ(e_.DbErrorCode(), kDbErrDos);
    EXPECT_EQ(Impl(fs_).Data().firstFree, before.firstFree);
    EXPECT_EQ(Impl(fs_).Data().freeCount, before.freeCount);
    EXPECT_EQ(Impl(fs_).Data().allocated, before.allocated);
  }
}

}  // namespace
