/*
 * Exercises the DOS-style file layer against a scratch directory tree. Each test opens, creates,
 * reads, writes, locks or deletes files through DosFile and the free functions, then checks the
 * DOS error number returned. The fixture builds a directory DB holding a ten-byte TEN.DAT and a
 * one-byte file named plain before every test. It clears injected faults afterwards, so a fault
 * armed by one test cannot fail calls in the next. Several tests run tables of cases and tag each
 * failure with the case's description.
 */
#include "platform/dos_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/temp_tree.h"

namespace {

using namespace platform;
using platform_test::TempTree;

// Views the characters of text as unsigned bytes without copying, so the span is valid only while
// the text's storage lives.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Folds a short write into a failure: a success that put fewer bytes than asked returns -1, which
// matches no DOS code, so the test's comparison fails instead of passing. For an empty text put
// must be 0, which counts as complete.
int WriteText(DosFile& f, std::string_view text) {
  std::size_t put = 0;
  int rc = f.Write(Bytes(text), put);
  if (rc == kDosOk && put != text.size()) return -1;
  return rc;
}

class DosFileTest : public ::testing::Test {
 protected:
  // Each test gets fresh files, so tests that truncate, delete or rename TEN.DAT do not disturb
  // later ones. The file plain lets path tests put a name below something that is not a directory.
  void SetUp() override {
    tree_.MakeDir("DB");
    tree_.WriteFile("DB/TEN.DAT", "0123456789");
    tree_.WriteFile("plain", "x");
  }
  // A test that stops early, before using up the faults it armed, leaves none behind for the next
  // test.
  void TearDown() override { ClearFileFaultsForTests(); }
  // Turns a name relative to the tree into the full path the calls under test receive.
  std::string P(const std::string& relative) const { return tree_.Path(relative); }

  TempTree tree_;
};

TEST_F(DosFileTest, FailuresGiveDosErrorNumbers) {
  struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
  };
  // A missing last component gives file not found, while a missing or non-directory component
  // before it gives path not found. A directory as the target of open, create or delete gives
  // access denied.
  const Case cases[] = {
      {"open missing file", [&] { return DosFile().Open(P("DB/NONE.DAT"), false); },
       kDosFileNotFound},
      {"open in missing directory", [&] { return DosFile().Open(P("NODIR/A.DAT"), true); },
       kDosPathNotFound},
      {"open below a plain file", [&] { return DosFile().Open(P("plain/A.DAT"), true); },
       kDosPathNotFound},
      {"open a directory", [&] { return DosFile().Open(P("DB"), true); }, kDosAccessDenied},
      {"open untranslatable name", [&] { return DosFile().Open("", true); }, kDosPathNotFound},
      {"create in missing directory", [&] { return DosFile().Create(P("NODIR/A.DAT")); },
       kDosPathNotFound},
      {"create over a directory", [&] { return DosFile().Create(P("DB")); }, kDosAccessDenied},
      {"append in missing directory", [&] { return DosFile().OpenAppend(P("NODIR/A.LOG")); },
       kDosPathNotFound},
      {"delete missing file", [&] { return DeleteDosFile(P("DB/NONE.DAT")); }, kDosFileNotFound},
      {"delete in missing directory", [&] { return DeleteDosFile(P("NODIR/A.DAT")); },
       kDosPathNotFound},
      {"delete a directory", [&] { return DeleteDosFile(P("DB")); }, kDosAccessDenied},
      {"write through a read-only open",
       [&] {
         DosFile f;
         // A nonzero open result is returned as it stands, so a failed open reports its own code
         // instead of the write's expected one.
         if (int rc = f.Open(P("DB/TEN.DAT"), true)) return rc;
         return WriteText(f, "abc");
       },
       kDosAccessDenied},
      {"truncate through a read-only open",
       [&] {
         DosFile f;
         if (int rc = f.Open(P("DB/TEN.DAT"), true)) return rc;
         return f.Truncate(0);
       },
       kDosAccessDenied},
      {"read a closed file",
       [&] {
         std::uint8_t b[4];
         std::size_t got;
         // A default-constructed DosFile was never opened, which is the closed state for Read,
         // Close and Lock alike.
         return DosFile().Read(b, got);
       },
       kDosInvalidHandle},
      {"close a closed file", [&] { return DosFile().Close(); }, kDosInvalidHandle},
      {"lock a closed file", [&] { return DosFile().Lock(0, 1); }, kDosInvalidHandle},
      {"read whole missing file",
       [&] {
         std::string s;
         return ReadWholeFile(P("DB/NONE.CFG"), s, 100);
       },
       kDosFileNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // TEN.DAT must still hold its ten digits after every case, which shows the refused write and
  // truncate changed nothing.
  EXPECT_EQ(tree_.ReadFile("DB/TEN.DAT"), "0123456789");
}

TEST_F(DosFileTest, ReadOnlyFileRefusesReadWriteOpen) {
  // A process running as root ignores the permission bits, so the refusals below would not happen;
  // the test skips instead of failing.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  ASSERT_EQ(chmod(P("DB/TEN.DAT").c_str(), 0444), 0);
  DosFile f;
  EXPECT_EQ(f.Open(P("DB/TEN.DAT"), false), kDosAccessDenied);
  EXPECT_EQ(f.Create(P("DB/TEN.DAT")), kDosAccessDenied);
  // The read-only open succeeds, so the refusals above come from the access asked for, not from
  // the file being unreachable.
  EXPECT_EQ(f.Open(P("DB/TEN.DAT"), true), kDosOk);
}

TEST_F(DosFileTest, ErrnoMapping) {
  // EMFILE and ENFILE share one number, as do EACCES, EPERM and EROFS, and ENOMEDIUM and ENXIO;
  // ENOSPC falls to the general failure.
  const std::pair<int, int> cases[] = {
      {0, kDosOk},
      {ENOENT, kDosFileNotFound},
      {ENOTDIR, kDosPathNotFound},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EROFS, 5},
      {EBADF, 6},
      {EINVAL, 12},
      {ENOMEDIUM, kDosDriveNotReady},
      {ENXIO, kDosDriveNotReady},
      {EIO, 31},
      {ENOSPC, kDosGeneralFailure},
  };
  for (auto [err, dos] : cases) EXPECT_EQ(DosErrorFromErrno(err), dos) << "errno " << err;
}

TEST_F(DosFileTest, ReadsStopShortAtTheEnd) {
  DosFile f;
  ASSERT_EQ(f.Open(P("DB/TEN.DAT"), true), kDosOk);
  std::uint8_t buf[8];
  // got starts at 99 so that a Read that left it untouched would show.
  std::size_t got = 99;
  ASSERT_EQ(f.Seek(6), kDosOk);
  EXPECT_EQ(f.Read(buf, got), kDosOk);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, buf + got), "6789");
  EXPECT_EQ(f.Position(), 10);
  // At the end a read succeeds with zero bytes rather than failing; the same holds after seeking
  // to 40, past the end, since the seek itself is accepted.
  EXPECT_EQ(f.Read(buf, got), kDosOk);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(f.Seek(40), kDosOk);  // beyond the end: nothing, no error
  EXPECT_EQ(f.Read(buf, got), kDosOk);
  EXPECT_EQ(got, 0u);
}

// An empty write is the truncating write: positioned at 1 in the ten-byte file it cuts the file to
// one byte, leaving 0.
TEST_F(DosFileTest, EmptyWriteCutsAtThePosition) {
  DosFile f;
  ASSERT_EQ(f.Open(P("DB/TEN.DAT"), false), kDosOk);
  ASSERT_EQ(f.Seek(1), kDosOk);
  EXPECT_EQ(WriteText(f, ""), kDosOk);
  std::int64_t size = -1;
  ASSERT_EQ(f.Size(size), kDosOk);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(tree_.ReadFile("DB/TEN.DAT"), "0");
}

TEST_F(DosFileTest, WritesGoToThePositionAndSizeMovesToTheEnd) {
  DosFile f;
  ASSERT_EQ(f.Create(P("DB/NEW.DAT")), kDosOk);
  EXPECT_EQ(WriteText(f, "abc"), kDosOk);
  EXPECT_EQ(WriteText(f, "def"), kDosOk);  // no seek: goes on after the last write
  ASSERT_EQ(f.Seek(1), kDosOk);
  EXPECT_EQ(WriteText(f, "X"), kDosOk);
  std::int64_t size = 0;
  ASSERT_EQ(f.Size(size), kDosOk);
  // abc then def give abcdef; X overwrites b without growing it, so the size stays 6.
  EXPECT_EQ(size, 6);
  // Size leaves the position at the end, so the next write, !, lands at offset 6 rather than after
  // X at offset 2.
  EXPECT_EQ(f.Position(), 6);
  EXPECT_EQ(WriteText(f, "!"), kDosOk);
  ASSERT_EQ(f.Seek(9), kDosOk);  // a gap beyond the end reads as zeros
  EXPECT_EQ(WriteText(f, "Z"), kDosOk);
  // The seek to 9 and Z make the file 10 bytes with zeros at 7 and 8; truncating to 11 lengthens
  // it by one zero byte, the final \0 below.
  EXPECT_EQ(f.Truncate(11), kDosOk);
  EXPECT_EQ(f.Flush(), kDosOk);
  EXPECT_EQ(f.Close(), kDosOk);
  EXPECT_EQ(tree_.ReadFile("DB/NEW.DAT"), std::string("aXcdef!\0\0Z\0", 11));
}

// Create empties an existing file; OpenAppend creates LOG.ERR when absent and, on reopening,
// starts at the end, position 5 after the five bytes of one\r\n.
TEST_F(DosFileTest, CreateTruncatesAndAppendStartsAtTheEnd) {
  DosFile f;
  ASSERT_EQ(f.Create(P("DB/TEN.DAT")), kDosOk);
  EXPECT_EQ(tree_.ReadFile("DB/TEN.DAT"), "");
  ASSERT_EQ(f.Close(), kDosOk);

  ASSERT_EQ(f.OpenAppend(P("DB/LOG.ERR")), kDosOk);  // created when missing
  EXPECT_EQ(WriteText(f, "one\r\n"), kDosOk);
  ASSERT_EQ(f.Close(), kDosOk);
  ASSERT_EQ(f.OpenAppend(P("db/log.err")), kDosOk);  // found again whatever the case
  EXPECT_EQ(f.Position(), 5);
  EXPECT_EQ(WriteText(f, "two\r\n"), kDosOk);
  ASSERT_EQ(f.Close(), kDosOk);
  EXPECT_EQ(tree_.ReadFile("DB/LOG.ERR"), "one\r\ntwo\r\n");
}

TEST_F(DosFileTest, ExistsDateAndWholeFile) {
  EXPECT_TRUE(DosFileExists(P("db/ten.dat")));
  EXPECT_FALSE(DosFileExists(P("DB")));  // a directory is no file
  EXPECT_FALSE(DosFileExists(P("DB/NONE.DAT")));
  EXPECT_FALSE(DosFileExists(""));

  // tm_year counts from 1900 and tm_mon from 0, so DosFileDate must add 1900 and 1 to report 1991
  // and 8; tm_isdst -1 lets mktime decide daylight saving.
  struct tm noon {};
  noon.tm_year = 91;
  noon.tm_mon = 7;
  noon.tm_mday = 1;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  timespec times[2] = {{mktime(&noon), 0}, {mktime(&noon), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("DB/TEN.DAT").c_str(), times, 0), 0);
  FileDate date;
  ASSERT_TRUE(DosFileDate(P("DB/TEN.DAT"), date));
  EXPECT_EQ(date.year, 1991);
  EXPECT_EQ(date.month, 8);
  EXPECT_EQ(date.day, 1);
  EXPECT_FALSE(DosFileDate(P("DB/NONE.DAT"), date));

  std::string contents;
  EXPECT_EQ(ReadWholeFile(P("DB/TEN.DAT"), contents, 100), kDosOk);
  EXPECT_EQ(contents, "0123456789");
  // The limit caps how much is read: 4 gives 0123 with success, so a longer file is cut rather
  // than refused.
  EXPECT_EQ(ReadWholeFile(P("DB/TEN.DAT"), contents, 4), kDosOk);
  EXPECT_EQ(contents, "0123");
}

// A name is opened as written when a file is there so; only a name missing as written is found
// in another letter case (the smallest in byte order when several match). Opening, renaming
// and the size at the open agree on which file that is.
TEST_F(DosFileTest, OpenTakesTheExactNameFirstAndAnyLetterCaseAfter) {
  tree_.WriteFile("DB/MIXED.DAT", "upper");
  tree_.WriteFile("DB/mixed.dat", "lower!");
  tree_.WriteFile("DB/only.dat", "only");
  struct Case {
    std::string name;
    std::string contents;
  };
  // DB/Mixed.Dat matches neither spelling exactly; of MIXED.DAT and mixed.dat the smaller in byte
  // order is MIXED.DAT, since upper-case letters sort first, so it reads upper.
  const Case cases[] = {
      {"DB/MIXED.DAT", "upper"}, {"db/mixed.dat", "lower!"}, {"DB/Mixed.Dat", "upper"},
      {"DB/ONLY.DAT", "only"},   {"db/Only.Dat", "only"},
  };
  for (const Case& c : cases) {
    DosFile f;
    ASSERT_EQ(f.Open(P(c.name), true), kDosOk) << c.name;
    // Sizes 5 for upper and 6 for lower! show the size was taken from the same file that was
    // opened.
    EXPECT_EQ(f.SizeAtOpen(), static_cast<std::int64_t>(c.contents.size())) << c.name;
    std::vector<std::uint8_t> buffer(16);
    std::size_t got = 0;
    ASSERT_EQ(f.Read(buffer, got), kDosOk);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(got)), c.contents)
        << c.name;
  }
  DosFile missing;
  EXPECT_EQ(missing.Open(P("DB/NONE.DAT"), true), kDosFileNotFound);
  EXPECT_EQ(missing.Open(P("NODIR/NONE.DAT"), true), kDosPathNotFound);

  // Renaming through another spelling moves only.dat; afterwards no spelling of ONLY.DAT exists,
  // so the second rename fails with file not found.
  EXPECT_EQ(RenameDosFile(P("db/Only.Dat"), P("DB/RENAMED.DAT")), kDosOk);
  EXPECT_EQ(tree_.ReadFile("DB/RENAMED.DAT"), "only");
  EXPECT_EQ(RenameDosFile(P("DB/ONLY.DAT"), P("DB/AGAIN.DAT")), kDosFileNotFound);

  // Names only this program makes are looked for in their one spelling.
  EXPECT_TRUE(DosFileExistsAsWritten(P("db/RENAMED.DAT")));
  // The directory is still found in any case (db finds DB) but the file name must match exactly,
  // and a directory never counts.
  EXPECT_FALSE(DosFileExistsAsWritten(P("DB/renamed.dat")));
  EXPECT_FALSE(DosFileExistsAsWritten(P("DB")));
}

TEST_F(DosFileTest, DeleteRemovesAFileNobodyHolds) {
  EXPECT_EQ(DeleteDosFile(P("db/ten.dat")), kDosOk);
  EXPECT_FALSE(DosFileExists(P("DB/TEN.DAT")));
}

TEST_F(DosFileTest, InjectedFaultsFailTheChosenCallsAndDoNothing) {
  DosFile f;
  ASSERT_EQ(f.Open(P("DB/TEN.DAT"), false), kDosOk);
  // The fault lets one write pass and fails the next two: A lands at offset 0, B and the empty
  // cutting write fail without effect, and C lands at offset 1, giving AC23456789.
  InjectFileFaultForTests(FileOp::Write, kDosGeneralFailure, 2, 1);
  EXPECT_EQ(WriteText(f, "A"), kDosOk);
  EXPECT_EQ(WriteText(f, "B"), kDosGeneralFailure);
  EXPECT_EQ(WriteText(f, ""), kDosGeneralFailure);  // the cutting write is a write too
  EXPECT_EQ(WriteText(f, "C"), kDosOk);
  EXPECT_EQ(tree_.ReadFile("DB/TEN.DAT"), "AC23456789");

  InjectFileFaultForTests(FileOp::Close, kDosInvalidHandle);
  EXPECT_EQ(f.Close(), kDosInvalidHandle);
  EXPECT_TRUE(f.IsOpen());  // a failed close leaves the file open
  EXPECT_EQ(f.Close(), kDosOk);

  InjectFileFaultForTests(FileOp::Open, kDosTooManyOpenFiles);
  EXPECT_EQ(f.Open(P("DB/TEN.DAT"), true), kDosTooManyOpenFiles);
  // Unlike the failed close, a failed open leaves the object closed.
  EXPECT_FALSE(f.IsOpen());
  std::string contents;
  InjectFileFaultForTests(FileOp::Read, kDosDriveNotReady);
  EXPECT_EQ(ReadWholeFile(P("DB/TEN.DAT"), contents, 10), kDosDriveNotReady);

  InjectFileFaultForTests(FileOp::Delete, kDosAccessDenied);
  EXPECT_EQ(DeleteDosFile(P("DB/TEN.DAT")), kDosAccessDenied);
  EXPECT_TRUE(DosFileExists(P("DB/TEN.DAT")));

  InjectFileFaultForTests(FileOp::Lock, kDosLockViolation, 1, 1);
  ASSERT_EQ(f.Open(P("DB/TEN.DAT"), false), kDosOk);
  EXPECT_EQ(f.Lock(0, 1), kDosOk);
  EXPECT_EQ(f.Lock(1, 1), kDosLockViolation);
  EXPECT_EQ(f.Lock(1, 1), kDosOk);

  InjectFileFaultForTests(FileOp::Flush, kDosGeneralFailure);
  // Clearing right after arming shows a fault not yet used is removed too.
  ClearFileFaultsForTests();
  EXPECT_EQ(f.Flush(), kDosOk);
}

}  // namespace
