// SaveMode: every injected write or flush failure inside an add or a delete is rolled back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "isam/engine_internals.h"
#include "isam/journal.h"
#include "isam/parts.h"
#include "isam/records.h"
#include "tests/isam/db_fixture.h"

namespace {

using namespace isam;

// Holds the in-memory counts, the free chain as read from disk starting at the disk header's head,
// and the header's raw bytes.
struct State {
  std::int32_t firstFree, freeCount, allocated;
  std::vector<std::int32_t> chain;
  std::string diskHeader;
  friend bool operator==(const State&, const State&) = default;
};

class SaveModeTest : public isam_test::DbFixture {
 protected:
  // A SaveMode file set with records 1..4, and record 2 deleted when `withFree`.
  FileSet Setup(bool withFree) {
    e_.DbDeleteFileSet(Base());
    CreateCallers();
    FileSet fs = Open(true);
    for (int i = 1; i <= 4; ++i) Add(fs, i);
    if (withFree) e_.DbDeleteRec(fs, 2);
    EXPECT_TRUE(e_.DbOk());
    return fs;
  }
  // Mixes memory and disk, so a change to either one makes two snapshots differ.
  State Snapshot(FileSet fs) {
    const PartDescriptor& d = Impl(fs).Data();
    DataHeader disk = DiskHeader();
    return State{d.firstFree, d.freeCount, d.allocated, DiskChain(disk.firstFree),
                 ReadFile(Dat()).substr(0, kDataHeaderSize)};
  }
  // Reads the file alone, so it also works while another process holds the file set open.
  State DiskOnly() {
    DataHeader disk = DiskHeader();
    return State{disk.firstFree, disk.freeCount, disk.allocated, DiskChain(disk.firstFree),
                 ReadFile(Dat()).substr(0, kDataHeaderSize)};
  }
};

enum class Op { AddFromChain, AddAppended, Delete };

// For each operation and fault kind, the nth file operation fails, with n counting up until the
// operation completes untouched. Each outcome must be one of three: success with the journal cut
// to one byte; a rollback of class 3 that leaves the state unchanged; or a failed commit that the
// next open replays.
TEST_F(SaveModeTest, EveryInjectedFailureIsRolledBackOrReplayed) {
  for (Op op : {Op::AddFromChain, Op::AddAppended, Op::Delete}) {
    for (platform::FileOp fault : {platform::FileOp::Write, platform::FileOp::Flush}) {
      bool reachedSuccess = false;
      for (int n = 0; n < 20 && !reachedSuccess; ++n) {
        // The appended add starts without a free record; the other two start with record 2 on the
        // chain.
        FileSet fs = Setup(op != Op::AddAppended);
        State before = Snapshot(fs);
        platform::InjectFileFaultForTests(fault, platform::kDosGeneralFailure, 1, n);
        std::int32_t number = 0;
        if (op == Op::Delete) {
          e_.DbDeleteRec(fs, 3);
        } else {
          e_.DbAddRec(fs, number, Record(9));
        }
        platform::ClearFileFaultsForTests();
        std::int16_t code = e_.DbErrorCode();
        std::string where = "op " + std::to_string(int(op)) + " fault " +
                            std::to_string(int(fault)) + " n " + std::to_string(n);
        // A journal of one byte has been cut: nothing is left to replay.
        if (code == 0) {
          reachedSuccess = true;
          EXPECT_NE(Snapshot(fs), before) << where;
          EXPECT_EQ(SizeOf(Dia()), 1u) << where;
        } else if (code == kDbErrAddRecRolledBack || code == kDbErrDeleteRecRolledBack) {
          EXPECT_EQ(code, op == Op::Delete ? kDbErrDeleteRecRolledBack : kDbErrAddRecRolledBack);
          EXPECT_EQ(e_.DbErrorClass(), 3);
          EXPECT_EQ(Snapshot(fs), before) << where;
          EXPECT_EQ(SizeOf(Dia()), 1u) << where;
        } else {
          // The commit failed: its file error is reported, and the next open replays what
          // the journal still holds.
          EXPECT_EQ(code, kDbErrDos) << where;
          // If the journal still holds records, the reopen replays them and restores the state
          // from before the operation; if it was already cut, the state after the operation
          // stands.
          bool journalLeft = SizeOf(Dia()) > 1;
          State after = Snapshot(fs);
          e_.DbCloseFileSet(fs);
          ASSERT_TRUE(e_.DbOk()) << where;
          fs = Open(true);
          EXPECT_EQ(Snapshot(fs), journalLeft ? before : after) << where;
          EXPECT_EQ(SizeOf(Dia()), 1u);
          // A write fault in the commit must leave the journal uncut.
          if (fault == platform::FileOp::Write) {
            EXPECT_TRUE(journalLeft) << where;
          }
        }
        e_.DbCloseFileSet(fs);
        ASSERT_TRUE(e_.DbOk()) << where;
      }
      EXPECT_TRUE(reachedSuccess);
    }
  }
}

// The lost header record is the only before-image of the chain head, so the rollback must put the
// number back. The next add therefore gets record 2 again.
TEST_F(SaveModeTest, ALostHeaderImageGivesAChainNumberBack) {
  FileSet fs = Setup(true);
  State before = Snapshot(fs);
  // The first write of the add is the journal's header record.
  platform::InjectFileFaultForTests(platform::FileOp::Write, platform::kDosGeneralFailure);
  std::int32_t number = 0;
  e_.DbAddRec(fs, number, Record(9));
  platform::ClearFileFaultsForTests();
  EXPECT_EQ(e_.DbErrorCode(), kDbErrAddRecRolledBack);
  EXPECT_EQ(Snapshot(fs), before);
  EXPECT_EQ(Add(fs, 9), 2);  // the number is still on the chain
  e_.DbCloseFileSet(fs);
}

// In SaveMode the in-use byte is never set, and allocated reaches the disk with every add, so it
// already reads 4 while the file set is open.
TEST_F(SaveModeTest, SaveModeKeepsTheInUseByteClear) {
  FileSet fs = Setup(false);
  EXPECT_EQ(DiskHeader().inUse, 0);
  EXPECT_EQ(DiskHeader().allocated, 4);  // written at the end of every add
  e_.DbCloseFileSet(fs);
}

// A process killed in the middle of an add leaves its journal; the next open replays it.
TEST_F(SaveModeTest, AJournalLeftByAKilledProcessIsReplayed) {
  FileSet fs = Setup(true);
  State before = Snapshot(fs);
  e_.DbCloseFileSet(fs);
  ASSERT_TRUE(e_.DbOk());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child performs an add by hand and stops just short of its commit. It records the header's
  // before-image, flushes the journal, writes the record and saves the data header. It then
  // signals the parent and waits to be killed.
  if (pid == 0) {
    Engine child;
    child.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
    FileSet cfs;
    child.DbOpenFileSet(cfs, Base(), false, false, true, false);
    if (!child.DbOk()) _exit(2);
    FileSetImpl& f = *isam::StateOf(child).Find(cfs);
    // An add up to its commit: before-image, record, header.
    auto image = HeaderImage(f, 0);
    std::int32_t number = 0;
    if (AllocateUnit(f, 0, number) != 0) _exit(3);
    if (RecordHeader(f, 0, image, f.Data().firstFree) != 0) _exit(4);
    if (FlushJournal(f) != 0) _exit(5);
    std::vector<std::uint8_t> rec(kRecLen, 0x41);
    if (FsWriteAt(f.data, f.RecordOffset(number), rec) != 0) _exit(6);
    if (SaveDataHeader(f) != 0) _exit(7);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(8);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The disk header has already changed, so only the replay can bring back the earlier state.
  EXPECT_NE(DiskOnly(), before);  // the add reached the disk
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  close(ready[0]);
  close(ready[1]);
  // A journal longer than one byte was left uncut by the killed add.
  EXPECT_GT(SizeOf(Dia()), 1u);
  fs = Open(true);
  EXPECT_EQ(Snapshot(fs), before);
  EXPECT_EQ(SizeOf(Dia()), 1u);
  e_.DbCloseFileSet(fs);
}

// A child adds and deletes records without pause and is killed wherever it happens to be;
// the next open replays whatever journal it left, and the header and free chain agree.
TEST_F(SaveModeTest, AKillAnywhereLeavesAConsistentFileSet) {
  // The child signals after iteration 20, 27 and 34 in the three rounds; the kill lands wherever
  // its loop has got to by then.
  for (int round = 0; round < 3; ++round) {
    FileSet fs = Setup(true);
    e_.DbCloseFileSet(fs);
    ASSERT_TRUE(e_.DbOk());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Engine child;
      child.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
      FileSet cfs;
      child.DbOpenFileSet(cfs, Base(), false, false, true, false);
      if (!child.DbOk()) _exit(2);
      std::vector<std::uint8_t> rec(kRecLen, 0x42);
      for (int i = 0;; ++i) {
        std::int32_t n = 0;
        child.DbAddRec(cfs, n, rec);
        if (!child.DbOk()) _exit(3);
        // Every third add is deleted again, so the free chain keeps growing and being used up.
        if (i % 3 == 2) child.DbDeleteRec(cfs, n);
        if (i == 20 + round * 7) {
          char c = 'r';
          if (write(ready[1], &c, 1) != 1) _exit(4);
        }
      }
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    fs = Open(true);
    const PartDescriptor& d = Impl(fs).Data();
    DataHeader disk = DiskHeader();
    // After the replay the disk header matches memory, the chain's length equals freeCount, every
    // number on the chain is within allocated, and the file holds the header slot plus allocated
    // records.
    EXPECT_EQ(disk.firstFree, d.firstFree);
    EXPECT_EQ(disk.freeCount, d.freeCount);
    EXPECT_EQ(disk.allocated, d.allocated);
    std::vector<std::int32_t> chain = DiskChain(d.firstFree);
    EXPECT_EQ(static_cast<std::int32_t>(chain.size()), d.freeCount);
    for (std::int32_t r : chain) EXPECT_LE(r, d.allocated);
    EXPECT_GE(SizeOf(Dat()), static_cast<std::uintmax_t>(d.allocated + 1) * kRecLen);
    EXPECT_EQ(SizeOf(Dia()), 1u);
    // The file set goes on working.
    Add(fs, 1);
    e_.DbCloseFileSet(fs);
    ASSERT_TRUE(e_.DbOk());
  }
}

}  // namespace
