// Journal replay: markers, bad kinds, header records with relink values, page records.
#include "isam/journal.h"

#include <gtest/gtest.h>

#include "isam/engine_internals.h"
#include "isam/parts.h"
#include "tests/isam/db_fixture.h"
#include "tests/isam/test_owner.h"

namespace {

using namespace isam;

class JournalTest : public isam_test::DbFixture {
 protected:
  // Records 1..4 with 2 and then 4 deleted: chain 4 -> 2 -> end. Closed afterwards.
  void Prepare() {
    CreateCallers();
    FileSet fs = Open();
    for (int i = 1; i <= 4; ++i) Add(fs, i);
    e_.DbDeleteRec(fs, 2);
    e_.DbDeleteRec(fs, 4);
    e_.DbCloseFileSet(fs);
    ASSERT_TRUE(e_.DbOk());
  }
  // Builds a header record in the order replay reads it: the kind word, part 0 for the data file,
  // a block the size of an index header with the data header at its front, then the relink long.
  std::vector<std::uint8_t> DataHeaderRecord(std::int32_t firstFree, std::int32_t freeCount,
                                             std::int32_t allocated, std::int32_t relink) {
    std::vector<std::uint8_t> r = Word(kJournalHeaderKind);
    auto part = Word(0);
    r.insert(r.end(), part.begin(), part.end());
    std::vector<std::uint8_t> image(kIndexHeaderSize, 0);
    DataHeader h{firstFree, freeCount, allocated, kRecLen, 3, 0};
    EncodeDataHeader(h, std::span(image).first<kDataHeaderSize>());
    r.insert(r.end(), image.begin(), image.end());
    auto link = Long(relink);
    r.insert(r.end(), link.begin(), link.end());
    return r;
  }
  void WriteJournal(const std::vector<std::uint8_t>& records) {
    // The journal holds one byte ahead of any record, and a committed journal is that byte alone.
    std::vector<std::uint8_t> bytes{0};
    bytes.insert(bytes.end(), records.begin(), records.end());
    WriteFile(Dia(), bytes);
  }
};

TEST_F(JournalTest, ALeadingEndMarkerReplaysNothing) {
  Prepare();
  // Saves the start of the data file so the open can show that the header record after the end
  // marker was never applied.
  std::string header = ReadFile(Dat()).substr(0, 21);
  std::vector<std::uint8_t> records = Word(kJournalEndKind);
  auto junk = DataHeaderRecord(9, 9, 9, kNoRelink);
  records.insert(records.end(), junk.begin(), junk.end());
  WriteJournal(records);
  FileSet fs = Open();  // single-user: replays, then deletes the dialog file
  EXPECT_EQ(ReadFile(Dat()).substr(0, 21), header);
  EXPECT_FALSE(Exists(Dia()));
  EXPECT_EQ(Impl(fs).Data().firstFree, 4);
  e_.DbCloseFileSet(fs);
}

TEST_F(JournalTest, UnknownKindsFailWith10180AndKeepTheJournal) {
  Prepare();
  // Each journal holds a well-formed header record followed by an unknown kind. The open fails,
  // leaves nothing open and keeps the journal byte for byte.
  for (std::uint16_t kind : {0, 63, 999, 1001, 2001}) {
    std::vector<std::uint8_t> records = DataHeaderRecord(-1, 0, 2, kNoRelink);
    auto bad = Word(kind);
    records.insert(records.end(), bad.begin(), bad.end());
    WriteJournal(records);
    std::string journal = ReadFile(Dia());
    FileSet fs;
    e_.DbOpenFileSet(fs, Base(), false, false, false, false);
    EXPECT_EQ(e_.DbErrorCode(), kDbErrReplayFailed) << kind;
    EXPECT_FALSE(fs);
    EXPECT_TRUE(isam::StateOf(e_).openList.empty());
    EXPECT_EQ(ReadFile(Dia()), journal) << kind;
  }
}

TEST_F(JournalTest, AHeaderRecordWithARelinkPutsTheFreeChainBack) {
  Prepare();
  // An add took record 4 from the chain (head became 2) and overwrote it; then it stopped.
  Patch(Dat(), 0, Long(2));
  Patch(Dat(), 4, Long(1));
  Patch(Dat(), 4 * kRecLen, {0x41, 0x41, 0x41, 0x41});
  WriteJournal(DataHeaderRecord(4, 2, 4, 2));
  FileSet fs = Open();
  EXPECT_EQ(DiskChain(DiskHeader().firstFree), (std::vector<std::int32_t>{4, 2}));
  EXPECT_EQ(Impl(fs).Data().firstFree, 4);
  EXPECT_EQ(Impl(fs).Data().freeCount, 2);
  // 4 allocated minus 2 free leaves 2 in use.
  EXPECT_EQ(e_.DbUsedRecs(fs), 2);
  EXPECT_FALSE(Exists(Dia()));
  e_.DbCloseFileSet(fs);
}

TEST_F(JournalTest, ARecordCutShortEndsTheJournal) {
  Prepare();
  auto records = DataHeaderRecord(-1, 0, 0, kNoRelink);
  // At 20 bytes the header record is cut short, so replay applies nothing and the head stays 4.
  records.resize(20);
  WriteJournal(records);
  FileSet fs = Open();
  EXPECT_EQ(Impl(fs).Data().firstFree, 4);
  e_.DbCloseFileSet(fs);
}

TEST_F(JournalTest, PageAndIndexHeaderRecordsRestoreTheIndex) {
  CreateCallers();
  FileSet fs = Open(true);
  FileSetImpl& f = Impl(fs);
  PageCache& cache = isam::StateOf(e_).cache;
  // Page 1 of index 2 with 5 entries, on disk.
  std::int32_t page = 0;
  WidePage wide;
  ASSERT_EQ(cache.NewPage(f, page, 2, wide), 0);
  isam_test::FillPage(wide, 5, 21, 1);
  f.parts[2].root = page;
  EXPECT_TRUE(cache.MarkDirty(wide));
  ASSERT_EQ(cache.FlushFileSetWithHeaders(f, true), 0);
  std::string indexBefore = ReadFile(Ix());
  // An operation records the page and the header, changes both, and writes them.
  auto image = HeaderImage(f, 2);
  // The header image is taken before any change, so rollback can put the root and the key count
  // back.
  ASSERT_EQ(RecordHeader(f, 2, image, kNoRelink), 0);
  ASSERT_EQ(cache.Fetch(f, page, 2, wide), 0);
  ASSERT_EQ(RecordPage(f, wide), 0);
  EXPECT_EQ(wide.Count(), 5);  // recording leaves the page as it was
  EXPECT_EQ(wide.LeftChild(), 1001);
  // The slot stays flagged until its journal record has been flushed.
  EXPECT_TRUE(cache.Slot(cache.SlotOf(wide)).journalPending);
  wide.SetCount(2);
  wide.SetLeftChild(77);
  EXPECT_TRUE(cache.MarkDirty(wide));
  f.parts[2].root = 9;
  f.parts[2].keyCount = 40;
  f.parts[2].headerDirty = true;
  ASSERT_EQ(cache.FlushFileSetWithHeaders(f, false), 0);  // flushes the journal first
  EXPECT_FALSE(cache.Slot(cache.SlotOf(wide)).journalPending);
  EXPECT_NE(ReadFile(Ix()), indexBefore);
  // Rollback writes the recorded page and header back. The index file then matches byte for byte,
  // and the journal is down to its single leading byte.
  ASSERT_EQ(Rollback(f), 0);
  EXPECT_EQ(ReadFile(Ix()), indexBefore);
  EXPECT_EQ(f.parts[2].root, page);
  EXPECT_EQ(f.parts[2].keyCount, 0);
  EXPECT_EQ(SizeOf(Dia()), 1u);
  // The cached page comes back with the old count and left child too.
  ASSERT_EQ(cache.Fetch(f, page, 2, wide), 0);
  EXPECT_EQ(wide.Count(), 5);
  EXPECT_EQ(wide.LeftChild(), 1001);
  e_.DbCloseFileSet(fs);
}

TEST_F(JournalTest, AnIndexRelinkRestoresTheTakenPagesLink) {
  CreateCallers();
  FileSet fs = Open(true);
  FileSetImpl& f = Impl(fs);
  std::int32_t a = 0, b = 0;
  ASSERT_EQ(AllocateUnit(f, 1, a), 0);
  ASSERT_EQ(AllocateUnit(f, 1, b), 0);
  ASSERT_EQ(ReleaseUnit(f, 1, a), 0);
  // Each release becomes the head, so b, released last, heads the chain and links to a.
  ASSERT_EQ(ReleaseUnit(f, 1, b), 0);  // chain b -> a
  ASSERT_EQ(isam::StateOf(e_).cache.FlushFileSetWithHeaders(f, false), 0);
  auto image = HeaderImage(f, 1);
  std::int32_t taken = 0;
  ASSERT_EQ(AllocateUnit(f, 1, taken), 0);
  EXPECT_EQ(taken, b);
  // The relink passed is the new head a, which is the link b held before it was taken.
  ASSERT_EQ(RecordHeader(f, 1, image, f.parts[1].firstFree), 0);
  std::vector<std::uint8_t> junk(4, 0x55);
  // Overwrites the first four bytes of page b, where its chain link was kept.
  ASSERT_EQ(FsWriteAt(f.index, f.PageOffset(1, b), junk), 0);  // the new page's content
  ASSERT_EQ(Rollback(f), 0);
  EXPECT_EQ(f.parts[1].firstFree, b);
  EXPECT_EQ(f.parts[1].freeCount, 2);
  // Rollback restores head b and the count of 2, and writes a back into b's link.
  EXPECT_EQ(LongAt(Ix(), static_cast<std::size_t>(f.PageOffset(1, b))), a);
  e_.DbCloseFileSet(fs);
}

TEST_F(JournalTest, ReadOnlyFileSetsRefuseTheRollback) {
  CreateCallers();
  FileSet fs = Open();
  Impl(fs).readOnly = true;
  EXPECT_EQ(Rollback(Impl(fs)), kDbErrRollbackReadOnly);
  Impl(fs).readOnly = false;
  e_.DbCloseFileSet(fs);
}

}  // namespace
