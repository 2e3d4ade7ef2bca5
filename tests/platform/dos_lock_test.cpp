// Byte-range locks and the presence mark, between open files of one process and between
// processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/dos_file.h"
#include "tests/platform/temp_tree.h"

namespace {

using namespace platform;
using platform_test::TempTree;

class DosLockTest : public ::testing::Test {
 protected:
  void SetUp() override { tree_.WriteFile("SHARED.DIA", std::string(64, '\0')); }
  std::string Name() const { return tree_.Path("SHARED.DIA"); }

  TempTree tree_;
};

TEST_F(DosLockTest, SecondOpenerIsRefusedOverlappingRegions) {
  DosFile a, b;
  ASSERT_EQ(a.Open(Name(), false), kDosOk);
  ASSERT_EQ(b.Open(Name(), false), kDosOk);
  ASSERT_EQ(a.Lock(3, 10), kDosOk);
  struct Case {
    std::uint64_t offset, length;
    int expected;
  };
  const Case cases[] = {
      {3, 10, kDosLockViolation},
      {12, 1, kDosLockViolation},
      {0, 4, kDosLockViolation},
      {0, 3, kDosOk},
      {13, 5, kDosOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b.Lock(c.offset, c.length), c.expected) << c.offset << "+" << c.length;
  }
  ASSERT_EQ(a.Unlock(3, 10), kDosOk);
  EXPECT_EQ(b.Lock(3, 10), kDosOk);
}

TEST_F(DosLockTest, ClosingAnotherDescriptorKeepsTheLock) {
  DosFile holder, other;
  ASSERT_EQ(holder.Open(Name(), false), kDosOk);
  ASSERT_EQ(holder.Lock(0, 1), kDosOk);
  {
    DosFile third;
    ASSERT_EQ(third.Open(Name(), true), kDosOk);
    EXPECT_EQ(third.Close(), kDosOk);
  }
  int raw = open(Name().c_str(), O_RDWR);
  ASSERT_GE(raw, 0);
  close(raw);  // would drop a classic record lock of this process
  ASSERT_EQ(other.Open(Name(), false), kDosOk);
  EXPECT_EQ(other.Lock(0, 1), kDosLockViolation);
  ASSERT_EQ(holder.Close(), kDosOk);  // closing the holder does drop it
  EXPECT_EQ(other.Lock(0, 1), kDosOk);
}

TEST_F(DosLockTest, ReadOnlyOpenersShareButExcludeWriters) {
  DosFile reader1, reader2, writer;
  ASSERT_EQ(reader1.Open(Name(), true), kDosOk);
  ASSERT_EQ(reader2.Open(Name(), true), kDosOk);
  ASSERT_EQ(writer.Open(Name(), false), kDosOk);
  EXPECT_EQ(reader1.Lock(5, 2), kDosOk);
  EXPECT_EQ(reader2.Lock(5, 2), kDosOk);
  EXPECT_EQ(writer.Lock(6, 1), kDosLockViolation);
  EXPECT_EQ(writer.Lock(20, 1), kDosOk);
  EXPECT_EQ(reader1.Lock(20, 1), kDosLockViolation);
}

TEST_F(DosLockTest, RegionsFollowDosRulesWithinOneFile) {
  DosFile f;
  ASSERT_EQ(f.Open(Name(), false), kDosOk);
  ASSERT_EQ(f.Lock(0, 10), kDosOk);
  EXPECT_EQ(f.Lock(5, 1), kDosLockViolation);    // overlaps what this file holds
  EXPECT_EQ(f.Unlock(0, 5), kDosLockViolation);  // not a region as locked
  EXPECT_EQ(f.Unlock(20, 1), kDosLockViolation);
  EXPECT_EQ(f.Lock(10, 1), kDosOk);
  EXPECT_EQ(f.Unlock(0, 10), kDosOk);
  EXPECT_EQ(f.Unlock(0, 10), kDosLockViolation);
  EXPECT_EQ(f.Lock(0, 0), kDosOk);  // nothing to lock
  EXPECT_EQ(f.Lock(kPresenceMarkOffset - 1, 2), kDosInvalidAccess);

  DosFile moved = std::move(f);  // the locks go with the file
  DosFile other;
  ASSERT_EQ(other.Open(Name(), false), kDosOk);
  EXPECT_EQ(other.Lock(10, 1), kDosLockViolation);
  EXPECT_EQ(moved.Unlock(10, 1), kDosOk);
  EXPECT_EQ(other.Lock(10, 1), kDosOk);
}

TEST_F(DosLockTest, OpenFileCannotBeDeletedOrRecreated) {
  for (bool readOnly : {true, false}) {
    DosFile holder;
    ASSERT_EQ(holder.Open(Name(), readOnly), kDosOk);
    DosFile creator;
    EXPECT_EQ(creator.Create(Name()), kDosSharingViolation) << "read-only " << readOnly;
    EXPECT_FALSE(creator.IsOpen());
    EXPECT_EQ(DeleteDosFile(Name()), kDosSharingViolation);
    EXPECT_EQ(tree_.ReadFile("SHARED.DIA").size(), 64u);
    // Opening it again is fine: only deletion and re-creation need it to themselves.
    DosFile another;
    EXPECT_EQ(another.Open(Name(), false), kDosOk);
  }
  DosFile creator;
  ASSERT_EQ(creator.Create(Name()), kDosOk);  // nobody holds it now
  EXPECT_EQ(tree_.ReadFile("SHARED.DIA"), "");
  EXPECT_EQ(DeleteDosFile(Name()), kDosSharingViolation);  // the creator holds it
  ASSERT_EQ(creator.Close(), kDosOk);
  EXPECT_EQ(DeleteDosFile(Name()), kDosOk);
}

// Another's file (an activity log the BBS writes) is read without the mark: it stands in the
// way of nothing, and reading it goes on whatever happens to the name.
TEST_F(DosLockTest, AnotherProgramsFileIsReadWithoutTheMark) {
  DosFile reader;
  ASSERT_EQ(reader.OpenOthersFile(Name()), kDosOk);
  DosFile creator;
  ASSERT_EQ(creator.Create(Name()), kDosOk);
  ASSERT_EQ(creator.Close(), kDosOk);
  EXPECT_EQ(DeleteDosFile(Name()), kDosOk);
  std::array<std::uint8_t, 8> bytes{};
  std::size_t got = 0;
  EXPECT_EQ(reader.Read(bytes, got), kDosOk);
}

// A child process that opens the file, says so through a pipe, and closes it and exits when
// the parent writes to the other pipe.
class Holder {
 public:
  Holder(const std::string& name, bool readOnly, std::uint64_t lockOffset) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_[0]);
      close(release_[1]);
      DosFile f;
      char status = f.Open(name, readOnly) == kDosOk && f.Lock(lockOffset, 1) == kDosOk ? 'y' : 'n';
      if (write(ready_[1], &status, 1) != 1) _exit(2);
      char go;
      if (read(release_[0], &go, 1) < 0) _exit(2);
      _exit(f.Close() == kDosOk ? 0 : 1);
    }
    close(ready_[1]);
    close(release_[0]);
  }
  ~Holder() {
    if (pid_ > 0) Finish();
    close(ready_[0]);
  }
  bool WaitReady() {
    char status = 0;
    return read(ready_[0], &status, 1) == 1 && status == 'y';
  }
  int Finish() {
    close(release_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int ready_[2]{-1, -1};
  int release_[2]{-1, -1};
  pid_t pid_ = -1;
};

TEST_F(DosLockTest, PresenceMarkHoldsAcrossProcesses) {
  for (bool readOnly : {true, false}) {
    Holder child(Name(), readOnly, 7);
    ASSERT_TRUE(child.WaitReady());
    DosFile f;
    EXPECT_EQ(f.Create(Name()), kDosSharingViolation) << "read-only " << readOnly;
    EXPECT_EQ(DeleteDosFile(Name()), kDosSharingViolation);
    EXPECT_EQ(tree_.ReadFile("SHARED.DIA").size(), 64u);
    ASSERT_EQ(f.Open(Name(), false), kDosOk);
    EXPECT_EQ(f.Lock(7, 1), kDosLockViolation);  // the child's region
    EXPECT_EQ(f.Lock(8, 1), kDosOk);
    ASSERT_EQ(f.Close(), kDosOk);
    EXPECT_EQ(child.Finish(), 0);
  }
  DosFile f;
  EXPECT_EQ(f.Create(Name()), kDosOk);
  ASSERT_EQ(f.Close(), kDosOk);
  EXPECT_EQ(DeleteDosFile(Name()), kDosOk);
}

TEST_F(DosLockTest, ChildExitReleasesEverything) {
  {
    Holder child(Name(), false, 0);
    ASSERT_TRUE(child.WaitReady());
    EXPECT_EQ(DeleteDosFile(Name()), kDosSharingViolation);
  }  // the child ends
  EXPECT_EQ(DeleteDosFile(Name()), kDosOk);
}

}  // namespace
