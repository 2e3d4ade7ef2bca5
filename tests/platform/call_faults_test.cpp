// Call faults of the file layer: a system call of one kind failing with an errno, and how the
// layer handles it: a shared folder's passing failures (EINTR, ESTALE, ETIMEDOUT) are tried
// again a few times, anything else, or a passing failure that lasts, is the call's error;
// every kind of call is counted, on the file the filter names only.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/crash_points.h"
#include "platform/dos_file.h"
#include "tests/platform/temp_tree.h"

namespace {

using namespace platform;
using platform_test::TempTree;

class CallFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.WriteFile("LOG.TXT", "0123456789");
    tree_.WriteFile("OTHER.TXT", "abcdef");
    previous_ = SetClockForTests(&clock_);
  }
  void TearDown() override {
    DisarmCallFault();
    SetClockForTests(previous_);
  }
  static CallFault Fault(FileCall kind, int err, int count, std::int64_t nth = 1,
                         std::string path = {}) {
    CallFault f;
    f.nth = nth;
    f.err = err;
    f.count = count;
    f.anyKind = false;
    f.kind = kind;
    f.pathPart = std::move(path);
    return f;
  }

  TempTree tree_;
  ManualClock clock_{LocalDateTime{2026, 12, 13, 10, 0, 0, 0}};
  Clock* previous_ = nullptr;
};

TEST_F(CallFaults, PassingFailuresAreTriedAgainAndOthersAreTheCallsError) {
  struct Case {
    FileCall kind;
    int err;
    int count;
    int dosError;  // the call's result
  };
  const Case cases[] = {
      {FileCall::Read, EINTR, 1, kDosOk},
      {FileCall::Read, ESTALE, 4, kDosOk},
      {FileCall::Read, ETIMEDOUT, 2, kDosOk},
      {FileCall::Read, ESTALE, 5, kDosGeneralFailure},  // lasting: no end of the file
      {FileCall::Read, EIO, 1, kDosGeneralFailure},
      {FileCall::Read, EACCES, 1, kDosAccessDenied},
      {FileCall::Open, ESTALE, 1, kDosOk},
      {FileCall::Open, EIO, 1, kDosGeneralFailure},
      {FileCall::Size, ETIMEDOUT, 1, kDosOk},
      {FileCall::Size, EIO, 1, kDosGeneralFailure},
      {FileCall::Seek, EIO, 1, kDosGeneralFailure},
      {FileCall::Close, EIO, 1, kDosGeneralFailure},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(FileCallName(c.kind)) + " errno " + std::to_string(c.err) +
                             " x" + std::to_string(c.count);
    ArmCallFault(Fault(c.kind, c.err, c.count));
    DosFile file;
    int rc = file.OpenOthersFile(tree_.Path("LOG.TXT"));
    std::uint8_t buffer[16] = {};
    std::size_t got = 0;
    std::int64_t size = 0;
    if (c.kind != FileCall::Open) {
      ASSERT_EQ(rc, kDosOk) << what;
      if (c.kind == FileCall::Read) rc = file.Read(buffer, got);
      if (c.kind == FileCall::Size) rc = file.Size(size);
      if (c.kind == FileCall::Seek) rc = file.Seek(4);
      if (c.kind == FileCall::Close) rc = file.Close();
    }
    EXPECT_EQ(rc, c.dosError) << what;
    if (c.kind == FileCall::Read) {
      // A failed read hands out nothing; a retried one the whole file.
      EXPECT_EQ(got, rc == kDosOk ? 10u : 0u) << what;
    }
    if (c.kind == FileCall::Size && rc == kDosOk) {
      EXPECT_EQ(size, 10) << what;
    }
    DisarmCallFault();
  }
}

TEST_F(CallFaults, EveryKindOfCallIsCountedOnTheFilesTheFilterNames) {
  auto run = [&] {
    DosFile log, other;
    ASSERT_EQ(log.Open(tree_.Path("LOG.TXT"), false), kDosOk);
    ASSERT_EQ(other.OpenOthersFile(tree_.Path("OTHER.TXT")), kDosOk);
    std::uint8_t buffer[4];
    std::size_t got = 0, put = 0;
    std::int64_t size = 0;
    FileStamp stamp;
    log.Read(buffer, got);
    other.Read(buffer, got);
    log.Seek(2);
    log.Write(std::span<const std::uint8_t>(buffer, 2), put);
    log.Size(size);
    log.Lock(0, 1);
    log.Unlock(0, 1);
    log.GetStamp(stamp);
    log.SetStamp(stamp);
    log.Truncate(8);
    log.Flush();
    log.Close();
    RenameDosFile(tree_.Path("LOG.TXT"), tree_.Path("LOG2.TXT"));
    DeleteDosFile(tree_.Path("LOG2.TXT"));
    tree_.WriteFile("LOG.TXT", "0123456789");
  };
  struct Case {
    FileCall kind;
    int calls;  // of the run above, on LOG.TXT and LOG2.TXT
  };
  // Locks: the open's presence mark, Lock, Unlock and the delete's sole use of the mark.
  // Looks: the write-open's look at the name (still the file opened?) and GetStamp.
  const Case cases[] = {
      {FileCall::Open, 1},  {FileCall::Read, 1},   {FileCall::Write, 1},  {FileCall::Seek, 1},
      {FileCall::Size, 1},  {FileCall::Lock, 4},   {FileCall::Stat, 2},   {FileCall::Cut, 1},
      {FileCall::Flush, 1}, {FileCall::Rename, 1}, {FileCall::Delete, 1}, {FileCall::Close, 1},
      {FileCall::Time, 1},
  };
  for (const Case& c : cases) {
    ArmCallFault(Fault(c.kind, EIO, 1, 0, "LOG"));
    run();
    EXPECT_EQ(FileCallCount(), c.calls) << FileCallName(c.kind);
  }
  // The nth read of LOG.TXT fails, OTHER.TXT's reads are not counted.
  ArmCallFault(Fault(FileCall::Read, EIO, 1, 1, "OTHER"));
  DosFile log, other;
  ASSERT_EQ(log.OpenOthersFile(tree_.Path("LOG.TXT")), kDosOk);
  ASSERT_EQ(other.OpenOthersFile(tree_.Path("OTHER.TXT")), kDosOk);
  std::uint8_t buffer[4];
  std::size_t got = 0;
  EXPECT_EQ(log.Read(buffer, got), kDosOk);
  EXPECT_EQ(other.Read(buffer, got), kDosGeneralFailure);
  EXPECT_EQ(other.Read(buffer, got), kDosOk);
  EXPECT_EQ(FileCallCount(), 2);
}

}  // namespace
