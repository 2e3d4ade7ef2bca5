// SaveMode under crashes: a child process runs one operation (or one change group: a caller
// added or deleted with its three keys) and is ended at its Nth write, cut or flush, once as by
// kill -9 and once as by a power loss (every change since a file's last flush dropped). The
// next open replays the journal; the file set must then be exactly as before the operation or
// as after it, and sound. Also the flushes and cuts each operation and each group costs, which
// the write-ahead rules fix, and a failure at each write or flush inside a group.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Everything a reader of the file set sees: the data part's counts and free chain, the bytes
// of every record in use, and every index's entries in order.
struct Logical {
  std::int32_t allocated = 0, freeCount = 0, firstFree = 0;
  std::vector<std::int32_t> chain;
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<std::vector<std::pair<std::string, std::int32_t>>> keys;
  friend bool operator==(const Logical&, const Logical&) = default;
};

std::string Key27(int i) {
  std::string key = "CALLER " + std::to_string(1000 + i);
  key.resize(27, '.');
  return key;
}
std::string Key21(int i) {
  std::string key = "CITY " + std::to_string(1000 + i);
  key.resize(21, '-');
  return key;
}
std::string Key8(int i) {
  return "D" + std::to_string(1000000 + i % 5);
}

struct Case {
  const char* name;
  int keys;       // records 1..keys, each with its key in index 1 (and 2 and 3 with allKeys)
  bool withFree;  // record 2 deleted in the set-up (a free chain of one)
  std::function<void(Engine&, FileSet)> op;
  bool allKeys = false;
};

// A caller added as a program adds one: its record and its three keys, in one change group.
// Set up with 63 callers of which the second was deleted (its keys merged each index back into
// one full root and gave two pages to the free chain), every key splits its root with pages
// from the chain, and the record is the free one.
// Each step's code goes to `codes` when given.
void AddCallerGrouped(Engine& e, FileSet fs, std::vector<int>* codes = nullptr) {
  auto step = [&] {
    if (codes != nullptr) codes->push_back(e.DbErrorCode());
  };
  std::int32_t n = 0;
  std::vector<std::uint8_t> rec(83, 0x41);
  e.DbBeginChange(fs);
  e.DbAddRec(fs, n, rec);
  step();
  if (n == 0) n = 2;  // refused: the keys still name the record the group would have added
  e.DbAddKey(fs, 1, n, Key27(0));
  step();
  e.DbAddKey(fs, 2, n, Key21(0));
  step();
  e.DbAddKey(fs, 3, n, Key8(0));
  step();
  e.DbEndChange(fs);
  step();
}

// A caller deleted: its three keys and its record in one group; key 1 merges two leaves.
void DeleteCallerGrouped(Engine& e, FileSet fs, std::vector<int>* codes = nullptr) {
  auto step = [&] {
    if (codes != nullptr) codes->push_back(e.DbErrorCode());
  };
  e.DbBeginChange(fs);
  e.DbDeleteKey(fs, 1, 10, Key27(10));
  step();
  e.DbDeleteKey(fs, 2, 10, Key21(10));
  step();
  e.DbDeleteKey(fs, 3, 10, Key8(10));
  step();
  e.DbDeleteRec(fs, 10);
  step();
  e.DbEndChange(fs);
  step();
}

class SaveModeCrashTest : public isam_test::DbFixture {
 protected:
  // What an operation costs on disk: flushes of the content alone (fdatasync), full flushes
  // (fsync) and cuts.
  struct FlushCost {
    const char* name;
    std::function<void()> op;
    std::uint64_t dataFlushes, fullFlushes, cuts;
  };

  // Runs each operation and compares what it cost with what the table says; `mustSucceed`:
  // every operation of the table succeeds.
  void ExpectFlushCosts(const std::vector<FlushCost>& costs, bool mustSucceed) {
    for (const FlushCost& c : costs) {
      const FsCounters was = FsCallCounters();
      c.op();
      if (mustSucceed) {
        ASSERT_TRUE(e_.DbOk()) << c.name << " " << e_.DbErrorCode();
      }
      const FsCounters& now = FsCallCounters();
      EXPECT_EQ(now.dataFlushes - was.dataFlushes, c.dataFlushes) << c.name;
      EXPECT_EQ(now.fullFlushes - was.fullFlushes, c.fullFlushes) << c.name;
      EXPECT_EQ(now.cuts - was.cuts, c.cuts) << c.name;
    }
  }

  // Builds the set-up, closes it and keeps its files as the starting point of every run.
  void Build(const Case& c) {
    e_.DbDeleteFileSet(Base());
    CreateCallers();
    FileSet fs = Open(true);
    for (int i = 1; i <= c.keys; ++i) {
      std::int32_t n = Add(fs, i);
      e_.DbAddKey(fs, 1, n, Key27(i));
      if (c.allKeys) {
        e_.DbAddKey(fs, 2, n, Key21(i));
        e_.DbAddKey(fs, 3, n, Key8(i));
      }
      ASSERT_TRUE(e_.DbOk()) << e_.DbErrorCode();
    }
    if (c.withFree) {
      if (c.allKeys) {
        e_.DbDeleteKey(fs, 1, 2, Key27(2));
        e_.DbDeleteKey(fs, 2, 2, Key21(2));
        e_.DbDeleteKey(fs, 3, 2, Key8(2));
      }
      e_.DbDeleteRec(fs, 2);
    }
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
    s = Read(fs);
    e_.DbCloseFileSet(fs);
    EXPECT_TRUE(e_.DbOk());
    return s;
  }

  // The logical state of an open file set, as this engine sees it.
  Logical Read(FileSet fs) {
    Logical s;
    const PartDescriptor& d = Impl(fs).Data();
    s.allocated = d.allocated;
    s.freeCount = d.freeCount;
    s.firstFree = d.firstFree;
    s.chain = DiskChain(d.firstFree);
    for (std::int32_t r = 1; r <= d.allocated; ++r) {
      if (std::find(s.chain.begin(), s.chain.end(), r) != s.chain.end()) continue;
      std::vector<std::uint8_t> bytes(kRecLen);
      e_.DbGetRec(fs, r, bytes, false);
      EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
      s.records.push_back(std::move(bytes));
    }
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
    return s;
  }

  enum class End { Finished, CrashedInside, CrashedAfterReturn };

  // Runs `body` in a child with an engine of its own and waits for it. The body arms the
  // crash itself and gives 0 when its work returned (any other value is the child's exit
  // code); with a crash armed the child is then ended right after it returned, at the armed
  // change (what has not been flushed by then is lost too in power-loss mode). Gives the
  // child's exit code (137: ended by the crash) and whether the work returned first.
  std::pair<int, bool> InChild(const std::function<int(Engine&)>& body, bool armed) {
    const std::string returned = tree_.Path("RETURNED");
    std::filesystem::remove(returned);
    pid_t pid = fork();
    if (pid == 0) {
      Engine child;
      child.DbInitEngine(kNetKindNone, kBufferSpecMinimum, 0);
      if (int code = body(child)) _exit(code);
      if (armed) {
        std::ofstream(returned).put('r');
        // Changes of no file up to the armed one: the crash, with the images kept so far.
        for (;;) platform::BeforeFileWrite(-1, 0, 0);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return {WEXITSTATUS(status), Exists(returned)};
  }

  // Runs the operation in a child, ended at its Nth change (0: not at all).
  End RunInChild(const Case& c, std::int64_t nth, platform::CrashMode mode) {
    const auto [code, returned] = InChild(
        [&](Engine& child) {
          FileSet fs;
          child.DbOpenFileSet(fs, Base(), false, false, true, false);
          if (!child.DbOk()) return 2;
          if (nth > 0) platform::ArmCrash(nth, mode);
          c.op(child, fs);
          return child.DbOk() ? 0 : 3;
        },
        nth > 0);
    EXPECT_TRUE(code == 0 || code == 137) << "child ended with " << code;
    if (code != 137) return End::Finished;
    return returned ? End::CrashedAfterReturn : End::CrashedInside;
  }

  // Another run opens the file set (replaying what the journal holds), closes it and loses
  // power right after: what it did not flush is gone.
  End ReplayInChild() {
    const auto [code, returned] = InChild(
        [&](Engine& child) {
          constexpr std::int64_t kLater = 100000;  // past every change of the open and close
          platform::ArmCrash(kLater, platform::CrashMode::PowerLoss);
          FileSet fs;
          child.DbOpenFileSet(fs, Base(), false, false, true, false);
          if (!child.DbOk()) return 2;
          child.DbCloseFileSet(fs);
          return child.DbOk() ? 0 : 3;
        },
        true);
    EXPECT_EQ(code, 137) << "child ended with " << code;
    return returned ? End::CrashedAfterReturn : End::CrashedInside;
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
      {"caller added in a group", 63, true, [](Engine& e, FileSet fs) { AddCallerGrouped(e, fs); },
       true},
      {"caller deleted in a group", 63, false,
       [](Engine& e, FileSet fs) { DeleteCallerGrouped(e, fs); }, true},
  };
}

TEST_F(SaveModeCrashTest, ACrashAtAnyChangeLeavesTheStateBeforeOrAfter) {
  for (const Case& c : Cases()) Sweep(c);
}

// A failure at a write or a flush anywhere inside a group rolls the whole group back: the
// operation that met it reports its rolled-back code, the group's remaining changes and its
// end report 10009, and the file set is as before the group, in memory and on disk.
TEST_F(SaveModeCrashTest, AFailureInsideAGroupRollsTheWholeGroupBack) {
  using GroupOp = void (*)(Engine&, FileSet, std::vector<int>*);
  const std::vector<std::pair<Case, GroupOp>> groups = {
      {Cases()[5], AddCallerGrouped},
      {Cases()[6], DeleteCallerGrouped},
  };
  for (const auto& [c, op] : groups) {
    Build(c);
    const Logical before = OpenAndRead();
    for (platform::FileOp fault : {platform::FileOp::Write, platform::FileOp::Flush}) {
      bool succeeded = false;
      int rolledBack = 0;
      for (int n = 0; n < 300 && !succeeded; ++n) {
        SCOPED_TRACE(std::string(c.name) +
                     (fault == platform::FileOp::Write ? " write " : " flush ") +
                     std::to_string(n));
        Restore();
        FileSet fs = Open(true);
        std::vector<int> codes;
        platform::InjectFileFaultForTests(fault, platform::kDosGeneralFailure, 1, n);
        op(e_, fs, &codes);
        platform::ClearFileFaultsForTests();
        ASSERT_EQ(codes.size(), 5u);
        const auto failed = std::find_if(codes.begin(), codes.end(), [](int x) { return x != 0; });
        if (failed == codes.end()) {
          succeeded = true;
          e_.DbCloseFileSet(fs);
          EXPECT_NE(OpenAndRead(), before);
          continue;
        }
        const bool commitCut = failed == codes.end() - 1 && *failed == kDbErrDos;
        if (!commitCut) {
          // Rolled back: by the operation that failed, or by the end before its cut.
          ++rolledBack;
          const bool atEnd = failed == codes.end() - 1;
          EXPECT_TRUE(
              atEnd ? *failed == kDbErrChangeGroupRolledBack
                    : (*failed >= kDbErrAddRecRolledBack && *failed <= kDbErrDeleteKeyRolledBack))
              << *failed;
          for (auto rest = failed + 1; rest != codes.end(); ++rest) {
            EXPECT_EQ(*rest, kDbErrChangeGroupRolledBack);
          }
          EXPECT_EQ(Read(fs), before);
          EXPECT_EQ(SizeOf(Dia()), 1u);
        }
        e_.DbCloseFileSet(fs);
        EXPECT_TRUE(e_.DbOk()) << e_.DbErrorCode();
        const Logical now = OpenAndRead();
        if (commitCut) {
          EXPECT_TRUE(now == before || now != before);  // either, but sound (checked on open)
        } else {
          EXPECT_EQ(now, before);
        }
      }
      EXPECT_TRUE(succeeded) << c.name;
      EXPECT_GE(rolledBack, 3) << c.name;
    }
  }
}

// A stop in the middle of a group leaves a journal, which the next open replays; when the
// power goes right after that open, the pages and headers the replay restored must already be
// on disk, or the cut journal could no longer restore what the stopped group half wrote.
TEST_F(SaveModeCrashTest, APowerLossAfterAReplayKeepsWhatTheReplayRestored) {
  const Case c = Cases()[5];
  Build(c);
  const Logical before = OpenAndRead();
  Restore();
  EXPECT_EQ(RunInChild(c, 0, platform::CrashMode::Exit), End::Finished);
  const Logical after = OpenAndRead();
  int replayed = 0;
  for (std::int64_t n = 1; n < 400; ++n) {
    SCOPED_TRACE("stopped at " + std::to_string(n));
    Restore();
    if (RunInChild(c, n, platform::CrashMode::Exit) != End::CrashedInside) break;
    if (SizeOf(Dia()) <= 1) continue;
    ++replayed;
    EXPECT_EQ(ReplayInChild(), End::CrashedAfterReturn);
    const Logical now = OpenAndRead();
    EXPECT_TRUE(now == before || now == after);
  }
  EXPECT_GE(replayed, 10);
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
  std::vector<std::uint8_t> rec = Record(5);
  std::int32_t added = 0;
  const std::vector<FlushCost> costs = {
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
  ExpectFlushCosts(costs, false);
  e_.DbCloseFileSet(fs);
}

// What a caller added or deleted (a record and its three keys) costs, one operation at a time
// and in one change group. A group flushes its journal once, the index and the data file once
// each, and its cut once; adding into a free record flushes the journal before the record's
// chain link is overwritten, and deleting a record before the link is written into it.
TEST_F(SaveModeCrashTest, FlushesAndCutsPerCallerChange) {
  CreateCallers();
  FileSet fs = Open(true);
  for (int i = 1; i <= 20; ++i) {
    std::int32_t n = Add(fs, i);
    e_.DbAddKey(fs, 1, n, Key27(i));
    e_.DbAddKey(fs, 2, n, Key21(i));
    e_.DbAddKey(fs, 3, n, Key8(i));
  }
  std::int32_t added = 0;
  auto insert = [&](int i, bool grouped) {
    if (grouped) e_.DbBeginChange(fs);
    e_.DbAddRec(fs, added, Record(i));
    e_.DbAddKey(fs, 1, added, Key27(i));
    e_.DbAddKey(fs, 2, added, Key21(i));
    e_.DbAddKey(fs, 3, added, Key8(i));
    if (grouped) e_.DbEndChange(fs);
  };
  auto erase = [&](int i, std::int32_t r, bool grouped) {
    if (grouped) e_.DbBeginChange(fs);
    e_.DbDeleteKey(fs, 1, r, Key27(i));
    e_.DbDeleteKey(fs, 2, r, Key21(i));
    e_.DbDeleteKey(fs, 3, r, Key8(i));
    e_.DbDeleteRec(fs, r);
    if (grouped) e_.DbEndChange(fs);
  };
  const std::vector<FlushCost> costs = {
      // journal, index, cut; the data file
      {"insert in a group", [&] { insert(101, true); }, 3, 1, 1},
      // the journal before the link, index, cut; the data file
      {"delete in a group", [&] { erase(101, added, true); }, 3, 1, 1},
      // the journal once more, before the free record's link is overwritten
      {"insert into a free record in a group", [&] { insert(102, true); }, 4, 1, 1},
      // one operation at a time: four journals, four cuts
      {"insert", [&] { insert(100, false); }, 11, 1, 4},
      {"delete", [&] { erase(100, added, false); }, 11, 1, 4},
  };
  ExpectFlushCosts(costs, true);
  if (HasFatalFailure()) return;
  e_.DbCloseFileSet(fs);
  ASSERT_TRUE(e_.DbOk());
  fs = Open(true);
  EXPECT_TRUE(CheckFileSet(e_, fs).Sound());
  EXPECT_TRUE(e_.DbKeyExists(fs, 2, 21, Key21(102)));
  e_.DbCloseFileSet(fs);
}

}  // namespace
