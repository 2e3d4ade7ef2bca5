// SaveMode under crashes: a child process runs one operation and is ended at its Nth write,
// cut or flush, once as by kill -9 and once as by a power loss (every change since a file's
// last flush dropped). The next open replays the journal; the file set must then be exactly as
// before the operation or as after it, and sound. Also the flushes and cuts each operation
// costs, which the write-ahead rules fix.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "isam/file_layer.h"
#include "isam/integrity_check.h"
#include "platform/crash_points.h"
#include "tests/isam/db_fixture.h"

namespace {

using namespace isam;

// Everything a reader of the file set sees: the data part's counts and free chain, and every
// index's entries in order.
struct Logical {
  std::int32_t allocated = 0, freeCount = 0, firstFree = 0;
  std::vector<std::int32_t> chain;
  std::vector<std::vector<std::pair<std::string, std::int32_t>>> keys;
  friend bool operator==(const Logical&, const Logical&) = default;
};

std::string Key27(int i) {
  std::string key = "CALLER " + std::to_string(1000 + i);
  key.resize(27, '.');
  return key;
}

struct Case {
  const char* name;
  int keys;       // records 1..keys, each with its key in index 1
  bool withFree;  // record 2 deleted in the set-up (a free chain of one)
  std::function<void(Engine&, FileSet)> op;
};

class SaveModeCrashTest : public isam_test::DbFixture {
 protected:
  // Builds the set-up, closes it and keeps its files as the starting point of every run.
  void Build(const Case& c) {
    e_.DbDeleteFileSet(Base());
    CreateCallers();
    FileSet fs = Open(true);
    for (int i = 1; i <= c.keys; ++i) {
      std::int32_t n = Add(fs, i);
      e_.DbAddKey(fs, 1, n, Key27(i));
      ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    }
    if (c.withFree) e_.DbDeleteRec(fs, 2);
    ASSERT_TRUE(e_.DbOk());
    e_.DbCloseFileSet(fs);
    ASSERT_TRUE(e_.DbOk());
    for (const std::string& file : {Dat(), Ix(), Dia()}) {
      std::filesystem::copy_file(file, file + ".start",
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  void Restore() {
    for (const std::string& file : {Dat(), Ix(), Dia()}) {
      std::filesystem::copy_file(file + ".start", file,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  // Opens (replaying any journal), checks the structure and reads the logical state.
  Logical OpenAndRead() {
    Logical s;
    FileSet fs = Open(true);
    if (!e_.DbOk()) return s;
    IntegrityReport report = CheckFileSet(e_, fs);
    EXPECT_TRUE(report.Sound()) << report.code << " " << report.problem;
    EXPECT_EQ(SizeOf(Dia()), 1u);  // the journal replayed and cut
    const PartDescriptor& d = Impl(fs).Data();
    s.allocated = d.allocated;
    s.freeCount = d.freeCount;
    s.firstFree = d.firstFree;
    s.chain = DiskChain(DiskHeader().firstFree);
    for (std::uint16_t k = 1; k <= 3; ++k) {
      std::vector<std::pair<std::string, std::int32_t>> entries;
      e_.DbClearKey(fs, k);
      for (;;) {
        std::int32_t r = 0;
        KeyText key;
        e_.DbNextKey(fs, k, r, key);
        if (!e_.DbOk()) break;
        entries.emplace_back(std::string(key.view()), r);
      }
      s.keys.push_back(std::move(entries));
    }
    e_.DbCloseFileSet(fs);
    EXPECT_TRUE(e_.DbOk());
    return s;
  }

  enum class End { Finished, CrashedInside, CrashedAfterReturn };

  // Runs the operation in a child, ended at its Nth change (0: not at all). When the
  // operation returns before its Nth change, the child is ended right after it returned
  // (what has not been flushed by then is lost too in power-loss mode).
  End RunInChild(const Case& c, std::int64_t nth, platform::CrashMode mode) {
    const std::string returned = tree_.Path("RETURNED");
    std::filesystem::remove(returned);
    pid_t pid = fork();
    if (pid == 0) {
      Engine child;
      child.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
      FileSet fs;
      child.DbOpenFileSet(fs, Base(), false, false, true, false);
      if (!child.DbOk()) _exit(2);
      if (nth > 0) platform::ArmCrash(nth, mode);
      c.op(child, fs);
      if (!child.DbOk()) _exit(3);
      if (nth > 0) {
        std::ofstream(returned).put('r');
        // Changes of no file up to the armed one: the crash, with the images kept so far.
        for (;;) platform::BeforeFileWrite(-1, 0, 0);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 137) << "child ended with " << code;
    if (code != 137) return End::Finished;
    return Exists(returned) ? End::CrashedAfterReturn : End::CrashedInside;
  }

  void Sweep(const Case& c) {
    Build(c);
    const Logical before = OpenAndRead();
    Restore();
    EXPECT_EQ(RunInChild(c, 0, platform::CrashMode::Exit), End::Finished);
    const Logical after = OpenAndRead();
    ASSERT_NE(before, after) << c.name;
    for (platform::CrashMode mode : {platform::CrashMode::Exit, platform::CrashMode::PowerLoss}) {
      int crashes = 0, asBefore = 0;
      bool returned = false;
      for (std::int64_t n = 1; n < 400 && !returned; ++n) {
        SCOPED_TRACE(std::string(c.name) +
                     (mode == platform::CrashMode::Exit ? " exit at " : " power loss at ") +
                     std::to_string(n));
        Restore();
        const End end = RunInChild(c, n, mode);
        if (end == End::Finished) break;
        returned = end == End::CrashedAfterReturn;
        const Logical now = OpenAndRead();
        if (returned) {
          // An operation that has returned is on disk: it survives a power loss.
          EXPECT_EQ(now, after);
        } else {
          ++crashes;
          EXPECT_TRUE(now == before || now == after);
          if (now == before) ++asBefore;
        }
        // The file set goes on working after the replay.
        FileSet fs = Open(true);
        std::int32_t r = Add(fs, 99);
        e_.DbAddKey(fs, 1, r, Key27(99));
        EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
        e_.DbCloseFileSet(fs);
      }
      EXPECT_TRUE(returned) << c.name;
      // Every crash point before the commit's cut rolls back.
      EXPECT_GE(crashes, 4) << c.name;
      EXPECT_GE(asBefore, 3) << c.name;
    }
  }
};

std::vector<Case> Cases() {
  return {
      {"add record", 62, false,
       [](Engine& e, FileSet fs) {
         std::int32_t n = 0;
         std::vector<std::uint8_t> rec(83, 0x41);
         e.DbAddRec(fs, n, rec);
       }},
      {"add record from the free chain", 62, true,
       [](Engine& e, FileSet fs) {
         std::int32_t n = 0;
         std::vector<std::uint8_t> rec(83, 0x41);
         e.DbAddRec(fs, n, rec);
       }},
      {"delete record", 62, true, [](Engine& e, FileSet fs) { e.DbDeleteRec(fs, 7); }},
      // The root leaf holds 62 entries: the 63rd splits it and grows the tree.
      {"add key that splits the root", 62, false,
       [](Engine& e, FileSet fs) { e.DbAddKey(fs, 1, 40, Key27(0)); }},
      // Root and two leaves of 31: taking one out merges the leaves into the root.
      {"delete key that merges", 63, false,
       [](Engine& e, FileSet fs) { e.DbDeleteKey(fs, 1, 10, Key27(10)); }},
  };
}

TEST_F(SaveModeCrashTest, ACrashAtAnyChangeLeavesTheStateBeforeOrAfter) {
  for (const Case& c : Cases()) Sweep(c);
}

// With a LockState on a single station the release writes the station area into the dialog
// file; the next lock's commit must cut it, or the journal would follow the area's marker,
// which ends every replay before its records.
TEST_F(SaveModeCrashTest, AFailureAfterAReleaseIsStillRolledBack) {
  CreateCallers();
  FileSet fs = Open(true, true);
  e_.DbLockAll();
  std::int32_t r = Add(fs, 1);
  e_.DbAddKey(fs, 1, r, Key27(1));
  e_.DbUnlockAll();
  ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  e_.DbLockAll();
  // The journal's flush passes, the index file's fails after the pages were written.
  platform::InjectFileFaultForTests(platform::FileOp::Flush, platform::kDosGeneralFailure, 1, 1);
  e_.DbAddKey(fs, 1, r, Key27(2));
  platform::ClearFileFaultsForTests();
  EXPECT_EQ(e_.DbErrorCode(), kDbErrAddKeyRolledBack);
  e_.DbUnlockAll();
  e_.DbCloseFileSet(fs);
  ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
  // What is on disk: the first key alone, in a sound index.
  fs = Open(true, true);
  const IntegrityReport report = CheckFileSet(e_, fs);
  EXPECT_TRUE(report.Sound()) << report.problem;
  EXPECT_TRUE(e_.DbKeyExists(fs, 1, r, Key27(1)));
  EXPECT_FALSE(e_.DbKeyExists(fs, 1, r, Key27(2)));
  e_.DbCloseFileSet(fs);
}

// What one operation costs on disk in SaveMode on a single station: flushes of the content
// alone (fdatasync), full flushes (fsync) and cuts.
TEST_F(SaveModeCrashTest, FlushesAndCutsPerOperation) {
  CreateCallers();
  FileSet fs = Open(true);
  for (int i = 1; i <= 30; ++i) {
    std::int32_t n = Add(fs, i);
    e_.DbAddKey(fs, 1, n, Key27(i));
  }
  struct Cost {
    const char* name;
    std::function<void()> op;
    std::uint64_t dataFlushes, fullFlushes, cuts;
  };
  std::vector<std::uint8_t> rec = Record(5);
  std::int32_t added = 0;
  const std::vector<Cost> costs = {
      // journal, commit; the data file is flushed whole (its date is the database's day)
      {"add record", [&] { e_.DbAddRec(fs, added, rec); }, 2, 1, 1},
      // journal, index, commit
      {"add key", [&] { e_.DbAddKey(fs, 1, added, Key27(500)); }, 3, 0, 1},
      {"delete key", [&] { e_.DbDeleteKey(fs, 1, added, Key27(500)); }, 3, 0, 1},
      {"delete record", [&] { e_.DbDeleteRec(fs, added); }, 2, 1, 1},
      {"put record", [&] { e_.DbPutRec(fs, 3, rec, false); }, 0, 1, 0},
      {"find key", [&] { e_.DbKeyExists(fs, 1, 3, Key27(3)); }, 0, 0, 0},
      // Nothing changes: nothing is recorded, written or flushed.
      {"add a key present", [&] { e_.DbAddKey(fs, 1, 3, Key27(3)); }, 0, 0, 0},
  };
  for (const Cost& c : costs) {
    const FsCounters was = FsCallCounters();
    c.op();
    const FsCounters& now = FsCallCounters();
    EXPECT_EQ(now.dataFlushes - was.dataFlushes, c.dataFlushes) << c.name;
    EXPECT_EQ(now.fullFlushes - was.fullFlushes, c.fullFlushes) << c.name;
    EXPECT_EQ(now.cuts - was.cuts, c.cuts) << c.name;
  }
  e_.DbCloseFileSet(fs);
}

}  // namespace
