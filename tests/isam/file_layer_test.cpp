/*
 * Tests the file layer that the engine's file sets rest on: how a file-set name splits into data,
 * index and dialog paths, which engine codes open, create, delete, read and write give, how
 * windowed reads stay in step with writes and cuts, and how a file held open by another process
 * blocks deleting or re-creating it. The FileLayer fixture gives each test its own temporary tree
 * and clears injected platform faults in TearDown, so a fault left armed by one test cannot fire
 * in the next.
 */
#include "isam/file_layer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "isam/error_codes.h"
#include "tests/platform/temp_tree.h"

namespace {

using namespace isam;
using platform_test::TempTree;

// A semicolon separates the data path from the index path, and the dialog file follows the data
// path; a third part is ignored. Only a dot in the last path component starts an extension to
// replace (".OLD" goes, "DB.1" stays), and spaces are dropped.
TEST(FileSetNames, SplittingAndExtensions) {
  struct Case {
    std::string name, data, index, dialog;
  };
  // With 62 characters only the dot and the extension's first letter fit: WithExtension gives 64
  // characters.
  const std::string sixtyTwo(62, 'N');
  const Case cases[] = {
      {"C:\\DB\\CALLERS", "C:\\DB\\CALLERS.DAT", "C:\\DB\\CALLERS.IX", "C:\\DB\\CALLERS.DIA"},
      {"C:\\DB.1\\CALLERS.OLD;D:\\IDX", "C:\\DB.1\\CALLERS.DAT", "D:\\IDX.IX",
       "C:\\DB.1\\CALLERS.DIA"},
      {"DATA.V1\\FILE", "DATA.V1\\FILE.DAT", "DATA.V1\\FILE.IX", "DATA.V1\\FILE.DIA"},
      {"FILE.", "FILE.DAT", "FILE.IX", "FILE.DIA"},
      {"/srv/bbs.v2/KESTREL/KESTREL", "/srv/bbs.v2/KESTREL/KESTREL.DAT",
       "/srv/bbs.v2/KESTREL/KESTREL.IX", "/srv/bbs.v2/KESTREL/KESTREL.DIA"},
      {"/srv/bbs.v2/CALLERS.OLD", "/srv/bbs.v2/CALLERS.DAT", "/srv/bbs.v2/CALLERS.IX",
       "/srv/bbs.v2/CALLERS.DIA"},
      {"./db/X;../ix.d/Y", "./db/X.DAT", "../ix.d/Y.IX", "./db/X.DIA"},
      {" C:\\ DB \\X ", "C:\\DB\\X.DAT", "C:\\DB\\X.IX", "C:\\DB\\X.DIA"},
      {"A;B;C", "A.DAT", "B.IX", "A.DIA"},
      {sixtyTwo, sixtyTwo + ".D", sixtyTwo + ".I", sixtyTwo + ".D"},
  };
  for (const Case& c : cases) {
    FileSetNames n = SplitFileSetName(c.name);
    EXPECT_EQ(n.data, c.data) << c.name;
    EXPECT_EQ(n.index, c.index) << c.name;
    EXPECT_EQ(n.dialog, c.dialog) << c.name;
    EXPECT_LE(n.data.size(), kMaxFileName);
  }
  EXPECT_EQ(WithExtension(sixtyTwo, kExtData).size(), 64u);
}

class FileLayer : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClearFileFaultsForTests(); }
  // The file is only named inside the temporary tree; nothing is opened or created.
  DbFile Named(const std::string& relative) {
    DbFile f;
    f.AssignName(tree_.Path(relative));
    return f;
  }
  TempTree tree_;
};

TEST_F(FileLayer, OpenCodes) {
  DbFile missing = Named("NONE.DAT");
  EXPECT_EQ(FsOpen(missing, true, false), kDbErrFileNotFound);
  EXPECT_FALSE(missing.IsOpen());
  DbFile noDir = Named("NODIR/X.DAT");
  EXPECT_EQ(FsCreate(noDir), kDbErrPathNotFound);
  // Opening in a directory that does not exist reports file-not-found, unlike creating there,
  // which reports path-not-found.
  EXPECT_EQ(FsOpen(noDir, true, false), kDbErrFileNotFound);
  EXPECT_EQ(FsDelete(missing), kDbErrFileNotFound);
  EXPECT_EQ(ErrorClassOf(kDbErrFileNotFound), 1);
}

TEST_F(FileLayer, ShortReadAndZeroLengthWrite) {
  DbFile f = Named("T.DAT");
  ASSERT_EQ(FsCreate(f), 0);
  std::vector<std::uint8_t> ten(10, 7);
  ASSERT_EQ(FsWriteAt(f, 0, ten), 0);
  std::vector<std::uint8_t> buf(8);
  // Ten bytes are written, so eight bytes from offset 5 find only five and give a short read,
  // while eight from offset 2 end exactly at byte 9.
  EXPECT_EQ(FsReadAt(f, 5, buf), kDbErrShortRead);
  EXPECT_EQ(FsReadAt(f, 2, buf), 0);
  // A zero-length write cuts the file at its offset: the ten bytes become one, as FsSize then
  // shows.
  EXPECT_EQ(FsWriteAt(f, 1, {}), 0);
  std::int64_t size = 0;
  EXPECT_EQ(FsSize(f, size), 0);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(FsZeroAt(f, 0, 2500), 0);
  EXPECT_EQ(FsSize(f, size), 0);
  EXPECT_EQ(size, 2500);
  EXPECT_EQ(FsClose(f), 0);
  // Once the file is closed, reading through it reports an invalid handle.
  EXPECT_EQ(FsRead(f, buf), kDbErrInvalidHandle);
}

// Reads from the window give what read calls give: the bytes written last, a short read past
// the end (also the end a cut just made), and the position after the bytes read.
TEST_F(FileLayer, AWindowReadsWhatTheFileHolds) {
  DbFile f = Named("W.DAT");
  ASSERT_EQ(FsCreate(f), 0);
  // Two pieces, the second one short.
  const std::int64_t size = kReadPiece + kReadPiece / 2;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(FsWriteAt(f, 0, bytes), 0);
  f.SetWindowedReads(true);
  std::vector<std::uint8_t> buf(100);
  // Five reads, including one across the piece boundary, cost two read calls: each piece is read
  // from the file once and then served from the window.
  const std::uint64_t reads = FsCallCounters().reads;
  // kReadPiece - 36: across two pieces.
  for (std::int64_t at : {std::int64_t{0}, std::int64_t{4000}, size - 100, kReadPiece - 36,
                          std::int64_t{5000}}) {
    ASSERT_EQ(FsReadAt(f, at, buf), 0) << at;
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + at)) << at;
    EXPECT_EQ(f.file.Position(), at + 100);
  }
  EXPECT_EQ(FsCallCounters().reads - reads, 2u);
  // Only 50 bytes remain after size - 50, so a read of 100 is short.
  EXPECT_EQ(FsReadAt(f, size - 50, buf), kDbErrShortRead);

  // Writes are copied into the pieces: the file is not read again, and what is read is what
  // the file holds. A write after a gap, a failed write and a cut drop what they touch.
  std::vector<std::uint8_t> file = bytes;  // what the file holds
  struct Change {
    const char* what;
    std::int64_t at;
    std::size_t length;  // 0: a cut at `at`
    bool fails;
    // Zero means the window served every byte; one means a single read call refilled what the
    // change dropped.
    std::uint64_t readCalls;  // to read back every byte of the file afterwards
  };
  const Change changes[] = {
      {"inside the short piece", kReadPiece + 4000, 100, false, 0},
      {"across two pieces", kReadPiece - 36, 100, false, 0},
      {"carrying the file on from its end", size, 100, false, 0},
      {"after a gap beyond the end", size + 300, 50, false, 1},
      {"failing part way", 500, 100, true, 1},
      {"a cut", 3000, 0, false, 1},
  };
  int seed = 1;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Each change writes its own byte value, so bytes left over from an earlier change would show
    // up in the comparison.
    std::vector<std::uint8_t> put(c.length, static_cast<std::uint8_t>(0x40 + seed++));
    if (c.fails) {
      platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure);
      // The model is left as it was, so the read-back expects the failed write to leave the file
      // unchanged.
      EXPECT_NE(FsWriteAt(f, c.at, put), 0);
    } else {
      ASSERT_EQ(FsWriteAt(f, c.at, put), 0);
      if (c.length == 0) {
        file.resize(static_cast<std::size_t>(c.at));
      } else {
        // Writing past the end grows the model with zeros, so the 300-byte gap before size + 300
        // is expected to read back as zero bytes.
        file.resize(std::max(file.size(), static_cast<std::size_t>(c.at) + c.length));
        std::copy(put.begin(), put.end(), file.begin() + c.at);
      }
    }
    const std::uint64_t before = FsCallCounters().reads;
    std::vector<std::uint8_t> all(file.size());
    ASSERT_EQ(FsReadAt(f, 0, all), 0);
    EXPECT_EQ(all, file);
    EXPECT_EQ(FsCallCounters().reads - before, c.readCalls);
    // After every change the end of the file must sit where the model puts it.
    EXPECT_EQ(FsReadAt(f, static_cast<std::int64_t>(file.size()) - 50, buf), kDbErrShortRead);
  }
  EXPECT_EQ(FsClose(f), 0);
}

TEST_F(FileLayer, PlatformFailuresMapToEngineCodes) {
  struct Case {
    platform::FileOp op;
    int dosError;
    std::int16_t code;
  };
  // Codes without an engine equivalent, such as access denied on a read or write, fall back to the
  // generic DOS error.
  const Case cases[] = {
      {platform::FileOp::Write, platform::kDosDriveNotReady, kDbErrDriveNotReady},
      {platform::FileOp::Write, platform::kDosInvalidHandle, kDbErrInvalidHandle},
      {platform::FileOp::Write, platform::kDosAccessDenied, kDbErrDos},
      {platform::FileOp::Read, platform::kDosLockViolation, kDbErrLockConflict},
      {platform::FileOp::Read, platform::kDosAccessDenied, kDbErrDos},
      {platform::FileOp::Flush, platform::kDosGeneralFailure, kDbErrDos},
      {platform::FileOp::Open, platform::kDosTooManyOpenFiles, kDbErrTooManyFiles},
      {platform::FileOp::Open, platform::kDosInvalidAccess, kDbErrInvalidAccess},
      {platform::FileOp::Create, platform::kDosTooManyOpenFiles, kDbErrTooManyFiles},
  };
  std::vector<std::uint8_t> buf(4);
  for (const Case& c : cases) {
    DbFile f = Named("M.DAT");
    ASSERT_EQ(FsCreate(f), 0);
    ASSERT_EQ(FsWriteAt(f, 0, buf), 0);
    platform::InjectFileFaultForTests(c.op, c.dosError);
    int got = 0;
    switch (c.op) {
      case platform::FileOp::Write:
        got = FsWriteAt(f, 0, buf);
        break;
      case platform::FileOp::Read:
        got = FsReadAt(f, 0, buf);
        break;
      case platform::FileOp::Flush:
        got = FsFlush(f, false);
        break;
      // The file is closed first, so the injected fault hits the open call itself.
      case platform::FileOp::Open:
        ASSERT_EQ(FsClose(f), 0);
        got = FsOpen(f, true, false);
        break;
      // The remaining case is Create.
      default:
        ASSERT_EQ(FsClose(f), 0);
        got = FsCreate(f);
        break;
    }
    EXPECT_EQ(got, c.code) << int(c.op) << " " << c.dosError;
    // Clearing here keeps a fault that did not fire from hitting the next case's FsCreate.
    platform::ClearFileFaultsForTests();
  }
  EXPECT_EQ(ErrorClassOf(kDbErrDriveNotReady), 2);
}

// A second process holds the file open; deleting or re-creating it fails until it closes.
TEST_F(FileLayer, PresenceMarkAcrossProcesses) {
  DbFile f = Named("SHARED.DAT");
  ASSERT_EQ(FsCreate(f), 0);
  ASSERT_EQ(FsClose(f), 0);
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child uses _exit so that no destructors or exit handlers run in it, including the
  // fixture's temporary tree; each failing step gets its own exit code.
  if (pid == 0) {
    DbFile held;
    held.AssignName(f.name);
    char c = FsOpen(held, true, false) == 0 ? 'o' : 'x';
    if (write(toParent[1], &c, 1) != 1) _exit(2);
    if (read(toChild[0], &c, 1) != 1) _exit(3);
    if (FsClose(held) != 0) _exit(5);
    c = 'c';
    if (write(toParent[1], &c, 1) != 1) _exit(4);
    _exit(0);
  }
  char c = 0;
  // Waiting for 'o' makes sure the child holds the file open before the parent tries to delete or
  // re-create it.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'o');
  EXPECT_EQ(FsDelete(f), kDbErrDos);
  EXPECT_EQ(FsCreate(f), kDbErrDos);
  EXPECT_TRUE(std::filesystem::exists(f.name));
  c = 'g';
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  // This read blocks until the child has closed its handle, so the re-create below cannot race the
  // close.
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(FsCreate(f), 0);
  EXPECT_EQ(FsClose(f), 0);
  EXPECT_EQ(FsDelete(f), 0);
  EXPECT_FALSE(std::filesystem::exists(f.name));
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

}  // namespace
