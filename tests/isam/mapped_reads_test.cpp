// Reads through a shared mapping of the file: the same bytes and the same errors as read
// calls, after the file grows (by this program, another descriptor or a plain write) and after
// it is cut short behind the mapping's back; never for file sets opened for the network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "isam/error_codes.h"
#include "isam/file_layer.h"
#include "platform/crash_points.h"
#include "tests/isam/db_fixture.h"
#include "tests/platform/temp_tree.h"

namespace {

using namespace isam;
using platform_test::TempTree;

std::vector<std::uint8_t> Pattern(std::size_t n, int seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return v;
}

class MappedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    FsCallCounters() = {};
    f_.AssignName(tree_.Path("F.DAT"));
    ASSERT_EQ(FsCreate(f_), 0);
    f_.mappedReads = true;
  }
  void TearDown() override {
    platform::ClearFileFaultsForTests();
    if (f_.IsOpen()) (void)FsClose(f_);
  }
  // Reads through f_ and checks the bytes against `expected` at `offset`.
  void ExpectBytes(std::int64_t offset, const std::vector<std::uint8_t>& expected) {
    std::vector<std::uint8_t> got(expected.size());
    ASSERT_EQ(FsReadAt(f_, offset, got), 0) << "at " << offset;
    EXPECT_EQ(got, expected) << "at " << offset;
  }
  TempTree tree_;
  DbFile f_;
};

TEST_F(MappedFile, ReadsFollowGrowthByThisFileAnotherDescriptorAndAPlainWrite) {
  const auto first = Pattern(5000, 1);
  ASSERT_EQ(FsWriteAt(f_, 0, first), 0);
  ExpectBytes(0, first);
  EXPECT_TRUE(f_.mapping.Mapped());

  // This file grows past the room the mapping reserved (3 MiB more).
  const auto big = Pattern(3 << 20, 2);
  ASSERT_EQ(FsWriteAt(f_, 5000, big), 0);
  ExpectBytes(5000 + (3 << 20) - 100, std::vector(big.end() - 100, big.end()));

  // Another descriptor of the same file appends.
  DbFile other;
  other.AssignName(f_.name);
  ASSERT_EQ(FsOpen(other, false, false), 0);
  const std::int64_t end = 5000 + (3 << 20);
  const auto more = Pattern(3000, 3);
  ASSERT_EQ(FsWriteAt(other, end, more), 0);
  ExpectBytes(end, more);
  // ... and rewrites bytes already read: the next read shows them.
  const auto changed = Pattern(100, 4);
  ASSERT_EQ(FsWriteAt(other, 10, changed), 0);
  ExpectBytes(10, changed);
  ASSERT_EQ(FsClose(other), 0);

  // A plain write by another program.
  const auto tail = Pattern(700, 5);
  {
    std::ofstream out(f_.name, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(tail.data()),
              static_cast<std::streamsize>(tail.size()));
  }
  ExpectBytes(end + 3000, tail);

  EXPECT_EQ(FsCallCounters().reads, 0u) << "every read came from the mapping";
  EXPECT_EQ(FsCallCounters().mappedReads, 5u);
}

// Reads near the end give exactly what read calls give: the bytes, or 10070 when fewer are
// there; the position after a read is the same too.
TEST_F(MappedFile, ReadsNearTheEndMatchReadCalls) {
  const auto content = Pattern(10000, 6);
  ASSERT_EQ(FsWriteAt(f_, 0, content), 0);
  struct Case {
    std::int64_t offset;
    std::size_t length;
  };
  const Case cases[] = {{9990, 10}, {9990, 11}, {10000, 0}, {10000, 1}, {9999, 1},
                        {0, 10000}, {0, 10001}, {12000, 5}, {4090, 20}, {-1, 4}};
  DbFile plain;
  plain.AssignName(f_.name);
  ASSERT_EQ(FsOpen(plain, false, true), 0);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> mapped(c.length, 0xEE), read(c.length, 0xEE);
    const int mappedCode = FsReadAt(f_, c.offset, mapped);
    const int readCode = FsReadAt(plain, c.offset, read);
    EXPECT_EQ(mappedCode, readCode) << c.offset << "+" << c.length;
    if (readCode == 0) {
      EXPECT_EQ(mapped, read) << c.offset << "+" << c.length;
      EXPECT_EQ(f_.file.Position(), plain.file.Position()) << c.offset << "+" << c.length;
    }
  }
  EXPECT_GT(FsCallCounters().mappedReads, 0u);
  ASSERT_EQ(FsClose(plain), 0);
}

TEST_F(MappedFile, AFileCutShortGivesTheShortReadError) {
  const auto content = Pattern(64 * 1024, 7);
  ASSERT_EQ(FsWriteAt(f_, 0, content), 0);
  ExpectBytes(60000, std::vector(content.begin() + 60000, content.begin() + 60100));

  // Cut by another program behind the mapping's back: the pages beyond the new end fault.
  ASSERT_EQ(truncate(f_.name.c_str(), 4096), 0);
  std::vector<std::uint8_t> buf(100);
  EXPECT_EQ(FsReadAt(f_, 60000, buf), kDbErrShortRead);
  EXPECT_EQ(FsReadAt(f_, 4000, buf), kDbErrShortRead);
  ExpectBytes(3000, std::vector(content.begin() + 3000, content.begin() + 3100));

  // Cut by this file: nothing beyond the cut is read from the mapping either.
  ASSERT_EQ(FsWriteAt(f_, 2000, {}), 0);
  EXPECT_EQ(FsReadAt(f_, 2000, std::span(buf).first(1)), kDbErrShortRead);
  ExpectBytes(1900, std::vector(content.begin() + 1900, content.begin() + 2000));
}

// A SIGBUS that no guarded copy caused still ends the process (through the handler it had
// before the first mapping; the sanitizers' own, or the default).
TEST_F(MappedFile, OtherBusErrorsStillEndTheProcess) {
  ASSERT_EQ(FsWriteAt(f_, 0, Pattern(100, 1)), 0);
  ExpectBytes(0, Pattern(100, 1));
  ASSERT_TRUE(f_.mapping.Mapped());
  EXPECT_EXIT(
      raise(SIGBUS), [](int status) { return WIFSIGNALED(status); }, "");
}

// A write past the end that a full disk stopped leaves the file as long as it was: the bytes
// it would have covered are not read from the mapping (they are not in the file).
TEST_F(MappedFile, AWriteAFullDiskStoppedDoesNotLengthenTheFile) {
  ASSERT_EQ(FsWriteAt(f_, 0, Pattern(100, 1)), 0);
  ExpectBytes(0, Pattern(100, 1));
  platform::ArmDiskFull(1);
  EXPECT_EQ(FsWriteAt(f_, 200, Pattern(50, 2)), kDbErrShortWrite);
  platform::ArmDiskFull(0);
  platform::ClearDiskFullSeenForTests();
  std::vector<std::uint8_t> buf(10);
  EXPECT_EQ(FsReadAt(f_, 95, buf), kDbErrShortRead);
  EXPECT_EQ(FsReadAt(f_, 200, buf), kDbErrShortRead);
}

TEST_F(MappedFile, InjectedFaultsAndClosedFilesGoTheOldWay) {
  const auto content = Pattern(4000, 8);
  ASSERT_EQ(FsWriteAt(f_, 0, content), 0);
  ExpectBytes(0, content);
  std::vector<std::uint8_t> buf(100);
  platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosDriveNotReady);
  EXPECT_EQ(FsReadAt(f_, 0, buf), kDbErrDriveNotReady);
  platform::InjectFileFaultForTests(platform::FileOp::Seek, platform::kDosGeneralFailure);
  EXPECT_EQ(FsReadAt(f_, 0, buf), kDbErrDos);
  ExpectBytes(0, content);
  ASSERT_EQ(FsClose(f_), 0);
  EXPECT_FALSE(f_.mapping.Mapped());
  EXPECT_EQ(FsReadAt(f_, 0, buf), kDbErrInvalidHandle);
}

// The engine: only file sets opened without the network flag read through mappings, and a
// record another engine appends is read whole.
class MappedReadsEngine : public isam_test::DbFixture {};

TEST_F(MappedReadsEngine, OnlyFileSetsOpenedWithoutTheNetworkFlag) {
  CreateCallers();
  e_.DbSetMappedReads(true);
  for (bool network : {false, true}) {
    FileSet fs = Open(false, network);
    const int seed = network ? 4 : 3;
    const std::string text(27, network ? 'N' : 'K');
    KeyText key = std::string_view(text);
    if (network) e_.DbLockAll();
    const std::int32_t n = Add(fs, seed);
    e_.DbAddKey(fs, 1, n, key.view());
    ASSERT_TRUE(e_.DbOk());
    if (network) e_.DbUnlockAll();
    e_.DbCloseFileSet(fs);
    fs = Open(false, network);
    FsCallCounters() = {};
    std::int32_t found = 0;
    e_.DbSearchKey(fs, 1, found, key);
    std::vector<std::uint8_t> record(kRecLen);
    e_.DbGetRec(fs, found, record, false);
    ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    EXPECT_EQ(record, Record(seed));
    if (network) {
      EXPECT_EQ(FsCallCounters().mappedReads, 0u);
      EXPECT_GT(FsCallCounters().reads, 0u);
    } else {
      EXPECT_GT(FsCallCounters().mappedReads, 0u);
      EXPECT_EQ(FsCallCounters().reads, 0u);
    }
    e_.DbCloseFileSet(fs);
  }
}

TEST_F(MappedReadsEngine, RecordsAppendedByAnotherEngineAreReadWhole) {
  CreateCallers();
  e_.DbSetMappedReads(true);
  FileSet mine = Open();
  std::vector<std::uint8_t> record(kRecLen);
  e_.DbGetRec(mine, 0, record, false);  // the header slot: the data file is mapped now
  ASSERT_TRUE(e_.DbOk());

  // Another program (one that takes no claim) appends 200 records to the data file.
  platform::DosFile other;
  ASSERT_EQ(other.Open(Dat(), false), platform::kDosOk);
  std::int64_t size = 0;
  ASSERT_EQ(other.Size(size), platform::kDosOk);  // the position is at the end
  std::vector<std::int32_t> added;
  for (int i = 0; i < 200; ++i) {
    const std::vector<std::uint8_t> bytes = Record(100 + i);
    std::size_t put = 0;
    ASSERT_EQ(other.Write(bytes, put), platform::kDosOk);
    ASSERT_EQ(put, bytes.size());
    added.push_back(static_cast<std::int32_t>(size / kRecLen) + i);
  }
  ASSERT_EQ(other.Close(), platform::kDosOk);

  FsCallCounters() = {};
  for (int i = 0; i < 200; i += 37) {
    e_.DbGetRec(mine, added[static_cast<std::size_t>(i)], record, false);
    ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    EXPECT_EQ(record, Record(100 + i));
  }
  EXPECT_EQ(FsCallCounters().reads, 0u);
  // A number past the end of the file is a short read, as with read calls.
  e_.DbGetRec(mine, added.back() + 1, record, false);
  EXPECT_EQ(e_.DbErrorCode(), kDbErrShortRead);
  e_.DbCloseFileSet(mine);
}

}  // namespace
