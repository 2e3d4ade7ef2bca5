// Headers damaged by another node or a crash: counts and links out of range are refused with
// a damage code before any arithmetic or file offset uses them.
#include <gtest/gtest.h>

#include <limits>

#include "isam/engine_internals.h"
#include "isam/journal.h"
#include "tests/isam/db_fixture.h"

namespace {

using namespace isam;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

class DamagedHeadersTest : public isam_test::DbFixture {
 protected:
  // Records 1..3 with keys, record 2 deleted: data allocated 3, chain 2 -> end.
  void Prepare() {
    CreateCallers();
    FileSet fs = Open();
    for (int i = 1; i <= 3; ++i) {
      std::int32_t rec = Add(fs, i);
      e_.DbAddKey(fs, 1, rec, std::string(27, static_cast<char>('A' + i)));
      ASSERT_TRUE(e_.DbOk());
    }
    e_.DbDeleteRec(fs, 2);
    e_.DbCloseFileSet(fs);
    ASSERT_TRUE(e_.DbOk());
  }
};

TEST_F(DamagedHeadersTest, FieldsOutOfRangeRefuseTheOpen) {
  struct Case {
    const char* what;
    bool dataFile;
    std::size_t offset;
    std::int32_t value;
    std::int16_t code;
  };
  // Data header: first free 0, free count 4, allocated 8. Index header k at 2238 x (k - 1)
  // (index 1 page size): first free 0, free count 4, allocated 8, root 16, key count 22.
  const Case cases[] = {
      {"data free count below zero", true, 4, kMin, kDbErrChainDamaged},
      {"data free count above allocated", true, 4, 4, kDbErrChainDamaged},
      {"data allocated below zero", true, 8, -5, kDbErrChainDamaged},
      {"data chain head 0", true, 0, 0, kDbErrChainDamaged},
      {"data chain head beyond allocated", true, 0, 4, kDbErrChainDamaged},
      {"index allocated below zero", false, 8, -1, kDbErrChainDamaged},
      {"index chain head beyond allocated", false, 0, 2, kDbErrChainDamaged},
      {"index 2 free count below zero", false, 2238 + 4, -1, kDbErrChainDamaged},
      {"index root beyond allocated", false, 16, 2, kDbErrPageDamaged},
      {"index root below zero", false, 16, -1, kDbErrPageDamaged},
      {"index key count beyond 62 a page", false, 22, 63, kDbErrPageDamaged},
      {"index key count at the limit", false, 22, kMax, kDbErrPageDamaged},
      {"index key count below zero", false, 22, -1, kDbErrPageDamaged},
  };
  for (const Case& c : cases) {
    Prepare();
    Patch(c.dataFile ? Dat() : Ix(), c.offset, Long(c.value));
    FileSet fs;
    e_.DbOpenFileSet(fs, Base(), false, false, false, false);
    EXPECT_EQ(e_.DbErrorCode(), c.code) << c.what;
    EXPECT_FALSE(fs) << c.what;
    EXPECT_TRUE(isam::StateOf(e_).openList.empty()) << c.what;
    e_.DbDeleteFileSet(Base());
  }
}

TEST_F(DamagedHeadersTest, NoNumberLeftToAppendGives10123AndChangesNothing) {
  Prepare();
  Patch(Dat(), 0, Long(-1));  // empty chain
  Patch(Dat(), 4, Long(0));
  Patch(Dat(), 8, Long(kMax));
  FileSet fs = Open();
  std::int32_t rec = 0;
  e_.DbAddRec(fs, rec, Record(9));
  EXPECT_EQ(e_.DbErrorCode(), kDbErrChainDamaged);
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(Impl(fs).Data().allocated, kMax);
  EXPECT_EQ(e_.DbUsedRecs(fs), kMax);
  e_.DbCloseFileSet(fs);
}

TEST_F(DamagedHeadersTest, AJournalHeaderOutOfRangeFailsTheReplayAndWritesNothing) {
  Prepare();
  const std::string data = ReadFile(Dat());
  // A data header image whose relink head lies far beyond the records it hands out.
  std::vector<std::uint8_t> r = Word(kJournalHeaderKind);
  auto part = Word(0);
  r.insert(r.end(), part.begin(), part.end());
  std::vector<std::uint8_t> image(kIndexHeaderSize, 0);
  EncodeDataHeader(DataHeader{1000000, 1, 3, kRecLen, 3, 0},
                   std::span(image).first<kDataHeaderSize>());
  r.insert(r.end(), image.begin(), image.end());
  auto relink = Long(2);
  r.insert(r.end(), relink.begin(), relink.end());
  std::vector<std::uint8_t> journal{0};
  journal.insert(journal.end(), r.begin(), r.end());
  WriteFile(Dia(), journal);

  FileSet fs;
  e_.DbOpenFileSet(fs, Base(), false, false, false, false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrReplayFailed);
  EXPECT_FALSE(fs);
  EXPECT_EQ(ReadFile(Dat()), data);
}

}  // namespace
