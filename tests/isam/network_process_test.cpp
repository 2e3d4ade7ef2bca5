// Network sharing between processes: each station is a forked process with an engine of its
// own, as nodes of a BBS are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "isam/engine_internals.h"
#include "isam/integrity_check.h"
#include "isam/journal.h"
#include "isam/parts.h"
#include "tests/isam/stations.h"

namespace {

using namespace isam;
using isam_test::CallerRecord;
using isam_test::FileBytes;
using isam_test::SlotByte;
using isam_test::Station;

// One byte at a time between the test and a child.
class Channel {
 public:
  Channel() {
    if (pipe(fds_) != 0) ADD_FAILURE() << "pipe";
  }
  ~Channel() {
    close(fds_[0]);
    close(fds_[1]);
  }
  bool Send(char c) { return write(fds_[1], &c, 1) == 1; }
  char Receive() {
    char c = 0;
    return read(fds_[0], &c, 1) == 1 ? c : '\0';
  }
  bool SendBytes(const void* p, std::size_t n) {
    return write(fds_[1], p, n) == static_cast<ssize_t>(n);
  }
  bool ReceiveBytes(void* p, std::size_t n) {
    return read(fds_[0], p, n) == static_cast<ssize_t>(n);
  }

 private:
  int fds_[2] = {-1, -1};
};

// Runs `body` in a child process; its result is the child's exit code.
pid_t Spawn(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status)
                           : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

using NetworkProcesses = isam_test::CallersFileSetTest;

TEST_F(NetworkProcesses, AWriterInAnotherProcessKeepsThisStationOutUntilItUnlocks) {
  Station b(2);
  FileSet fb = b.Open(Base());
  b.e.DbUsedRecs(fb);
  Channel toParent;
  Channel toChild;
  pid_t pid = Spawn([&] {
    Station a(1);
    FileSet fa = a.Open(Base());
    a.e.DbLockAll();
    if (!a.e.DbOk()) return 2;
    std::int32_t n = 0;
    a.e.DbAddRec(fa, n, CallerRecord(7));
    if (!a.e.DbOk()) return 3;
    toParent.Send('L');
    if (toChild.Receive() != 'U') return 4;
    a.e.DbUnlockAll();
    if (!a.e.DbOk()) return 5;
    toParent.Send('D');
    if (toChild.Receive() != 'X') return 6;
    a.e.DbCloseFileSet(fa);
    return a.e.DbOk() ? 0 : 7;
  });
  ASSERT_GT(pid, 0);
  ASSERT_EQ(toParent.Receive(), 'L');
  std::vector<std::uint8_t> buf(83);
  b.e.DbGetRec(fb, 1, buf, false);
  EXPECT_EQ(b.e.DbErrorClass(), 2) << b.e.DbErrorCode();
  b.e.DbLockAll();
  EXPECT_EQ(b.e.DbErrorCode(), kDbErrWriteLock);
  toChild.Send('U');
  ASSERT_EQ(toParent.Receive(), 'D');
  EXPECT_EQ(SlotByte(Dia(), 2), isam_test::kChanged | isam_test::Part(0));
  b.e.DbGetRec(fb, 1, buf, false);
  EXPECT_TRUE(b.e.DbOk()) << b.e.DbErrorCode();
  EXPECT_EQ(buf, CallerRecord(7));
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  EXPECT_EQ(SlotByte(Dia(), 2), 0);
  b.e.DbLockAll();
  EXPECT_TRUE(b.e.DbOk());
  b.e.DbUnlockAll();
  toChild.Send('X');
  EXPECT_EQ(ExitCodeOf(pid), 0);
  b.e.DbCloseFileSet(fb);
}

// Without SaveMode a writer killed under the lock frees its locks, but its header never
// reached the disk: the in-use byte stays 1, a fresh open refuses the file set, and so does the
// write lock of a station that had it open already (it must not build on the half change).
TEST_F(NetworkProcesses, AKilledWriterFreesItsLocksAndLeavesTheFileSetInUse) {
  Station b(2);
  FileSet fb = b.Open(Base());
  Channel toParent;
  pid_t pid = Spawn([&] {
    Station a(1);
    FileSet fa = a.Open(Base());
    a.e.DbLockAll();
    std::int32_t n = 0;
    a.e.DbAddRec(fa, n, CallerRecord(7));
    if (!a.e.DbOk()) return 2;
    toParent.Send('L');
    for (;;) pause();
  });
  ASSERT_GT(pid, 0);
  ASSERT_EQ(toParent.Receive(), 'L');
  std::vector<std::uint8_t> buf(83);
  b.e.DbGetRec(fb, 0, buf, false);
  EXPECT_EQ(b.e.DbErrorClass(), 2);
  kill(pid, SIGKILL);
  EXPECT_EQ(ExitCodeOf(pid), 100 + SIGKILL);

  b.e.DbGetRec(fb, 0, buf, false);
  EXPECT_TRUE(b.e.DbOk()) << b.e.DbErrorCode();
  EXPECT_EQ(b.e.DbUsedRecs(fb), 0);  // nothing was published
  b.e.DbLockAll();
  EXPECT_EQ(b.e.DbErrorCode(), kDbErrInUseOrNoIndex);
  std::int32_t n = 0;
  b.e.DbAddRec(fb, n, CallerRecord(8));
  EXPECT_EQ(b.e.DbErrorCode(), kDbErrNoWriteLock);  // the refused lock is not held
  EXPECT_EQ(FileBytes(Dat())[20], 1);
  Station c(3);
  FileSet fc;
  c.e.DbOpenFileSet(fc, Base(), false, false, false, true);
  EXPECT_EQ(c.e.DbErrorCode(), kDbErrInUseOrNoIndex);
  b.e.DbCloseFileSet(fb);
  EXPECT_TRUE(b.e.DbOk());
  EXPECT_EQ(FileBytes(Dat())[20], 1);
}

// In SaveMode a writer killed in the middle of an add leaves its journal in the dialog file:
// station 1 adds one record completely and the next one up to its commit, under the lock.
void KillAWriterInTheMiddleOfAnAdd(const std::string& base, Station& b, FileSet fb) {
  Channel toParent;
  pid_t pid = Spawn([&] {
    Station a(1);
    FileSet fa = a.Open(base, true);
    a.e.DbLockAll();
    std::int32_t n = 0;
    a.e.DbAddRec(fa, n, CallerRecord(1));
    if (!a.e.DbOk()) return 2;
    FileSetImpl& f = *isam::StateOf(a.e).Find(fa);
    auto image = HeaderImage(f, 0);
    std::int32_t number = 0;
    if (AllocateUnit(f, 0, number) != 0) return 3;
    if (RecordHeader(f, 0, image, kNoRelink) != 0) return 4;
    if (FsWriteAt(f.data, f.RecordOffset(number), CallerRecord(2)) != 0) return 5;
    if (WriteDataHeader(f) != 0) return 6;
    toParent.Send('L');
    for (;;) pause();
  });
  ASSERT_GT(pid, 0);
  ASSERT_EQ(toParent.Receive(), 'L');
  EXPECT_EQ(b.e.DbUsedRecs(fb), 0);
  EXPECT_EQ(b.e.DbErrorClass(), 2);
  EXPECT_EQ(isam_test::LongAt(base + ".DAT", 8), 2);  // both adds reached the header on disk
  kill(pid, SIGKILL);
  EXPECT_EQ(ExitCodeOf(pid), 100 + SIGKILL);
}

// The next station that synchronises rolls the file set back and writes the area again.
TEST_F(NetworkProcesses, AJournalLeftByAKilledWriterIsRolledBackByTheNextReader) {
  Station b(2);
  FileSet fb = b.Open(Base(), true);
  KillAWriterInTheMiddleOfAnAdd(Base(), b, fb);
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  EXPECT_TRUE(b.e.DbOk()) << b.e.DbErrorCode();
  EXPECT_EQ(isam_test::LongAt(Dat(), 8), 1);
  std::vector<std::uint8_t> dia = FileBytes(Dia());
  ASSERT_EQ(dia.size(), 254u);
  EXPECT_EQ(GetWord(dia, 1), 2000);
  EXPECT_EQ(dia[3 + 1], 0xFF);  // the killed station re-reads everything when it comes back
  EXPECT_EQ(dia[3 + 2], 0);
  std::vector<std::uint8_t> buf(83);
  b.e.DbGetRec(fb, 1, buf, false);
  EXPECT_EQ(buf, CallerRecord(1));
  b.e.DbLockAll();
  std::int32_t n = 0;
  b.e.DbAddRec(fb, n, CallerRecord(3));
  EXPECT_EQ(n, 2);
  b.e.DbUnlockAll();
  EXPECT_TRUE(b.e.DbOk());
  b.e.DbCloseFileSet(fb);
}

// The same when the next station's first step is DbLockAll: it rolls back under its lock and
// publishes everything at its release.
TEST_F(NetworkProcesses, AJournalLeftByAKilledWriterIsRolledBackByTheNextWriter) {
  Station b(2);
  FileSet fb = b.Open(Base(), true);
  KillAWriterInTheMiddleOfAnAdd(Base(), b, fb);
  b.e.DbLockAll();
  ASSERT_TRUE(b.e.DbOk()) << b.e.DbErrorCode();
  EXPECT_EQ(std::filesystem::file_size(Dia()), 1u);  // the journal, empty again
  EXPECT_EQ(isam_test::LongAt(Dat(), 8), 1);
  EXPECT_EQ(b.e.DbUsedRecs(fb), 1);
  std::int32_t n = 0;
  b.e.DbAddRec(fb, n, CallerRecord(3));
  EXPECT_EQ(n, 2);
  b.e.DbUnlockAll();
  ASSERT_TRUE(b.e.DbOk());
  std::vector<std::uint8_t> dia = FileBytes(Dia());
  ASSERT_EQ(dia.size(), 254u);
  EXPECT_EQ(GetWord(dia, 1), 2000);
  EXPECT_EQ(dia[3 + 1], 0xFF);
  EXPECT_EQ(dia[3 + 2], 0);
  b.e.DbCloseFileSet(fb);
  EXPECT_TRUE(b.e.DbOk());
}

std::string SoakKey(int station, std::int32_t seq) {
  char text[32];
  std::snprintf(text, sizeof text, "STATION %02d CALL %06d", station, static_cast<int>(seq));
  return text;
}

// Ten stations, one process each, lock, add and unlock in a loop for a bounded time.
TEST_F(NetworkProcesses, TenStationsAddingAtOnceLoseNothing) {
  constexpr int kStations = 10;
  constexpr auto kRunFor = std::chrono::milliseconds(1500);
  constexpr auto kHardLimit = std::chrono::seconds(10);
  Channel counts;
  std::vector<pid_t> pids;
  for (int s = 1; s <= kStations; ++s) {
    pids.push_back(Spawn([&, s]() -> int {
      Engine e;
      e.SetDbStationNumber(static_cast<std::uint16_t>(s));
      e.DbInitEngine(kNetKindDosShare, kBufferSpecMinimum, 0);
      FileSet fs;
      do {  // the gate is busy while another station holds the write lock
        e.DbOpenFileSet(fs, Base(), false, false, false, true);
      } while (!e.DbOk() && e.DbErrorClass() == 2);
      if (!e.DbOk()) return 2;
      // A station that finds the lock held polls again after a short random pause, as the
      // nodes do; every station goes on until it has added something (within a hard limit).
      std::minstd_rand pause(static_cast<unsigned>(s) * 7919u);
      const auto start = std::chrono::steady_clock::now();
      std::int32_t added = 0;
      for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now > start + kRunFor && added > 0) break;
        if (now > start + kHardLimit) break;
        e.DbUsedRecs(fs);  // a read between the writes
        if (!e.DbOk() && e.DbErrorClass() != 2) return 3;
        e.DbLockAll();
        if (!e.DbOk()) {
          if (e.DbErrorClass() != 2) return 4;
          std::this_thread::sleep_for(std::chrono::milliseconds(1 + pause() % 8));
          continue;
        }
        std::vector<std::uint8_t> rec(83, 0);
        rec[4] = static_cast<std::uint8_t>(s);
        PutLong(rec, 5, added);
        std::int32_t n = 0;
        e.DbAddRec(fs, n, rec);
        if (!e.DbOk()) return 5;
        e.DbAddKey(fs, 1, n, SoakKey(s, added));
        if (!e.DbOk()) return 9;
        e.DbAddKey(fs, 3, n, std::string(1, static_cast<char>('A' + s)));  // duplicates
        if (!e.DbOk()) return 10;
        e.DbUnlockAll();
        if (!e.DbOk()) return 6;
        ++added;
      }
      e.DbCloseFileSet(fs);
      if (!e.DbOk()) return 7;
      std::int32_t message[2] = {s, added};
      return counts.SendBytes(message, sizeof message) ? 0 : 8;
    }));
  }
  for (pid_t pid : pids) EXPECT_EQ(ExitCodeOf(pid), 0);
  std::map<int, std::int32_t> added;
  for (int i = 0; i < kStations; ++i) {
    std::int32_t message[2] = {0, 0};
    ASSERT_TRUE(counts.ReceiveBytes(message, sizeof message));
    added[message[0]] = message[1];
  }
  std::int32_t total = 0;
  for (auto [station, count] : added) {
    EXPECT_GT(count, 0) << "station " << station;
    total += count;
  }

  Station check(1);
  FileSet fs = check.Open(Base());
  EXPECT_EQ(check.e.DbUsedRecs(fs), total);
  std::map<int, std::vector<int>> seen;
  std::vector<std::uint8_t> buf(83);
  for (std::int32_t r = 1; r <= total; ++r) {
    check.e.DbGetRec(fs, r, buf, false);
    ASSERT_TRUE(check.e.DbOk());
    seen[buf[4]].push_back(GetLong(buf, 5));
  }
  for (auto [station, count] : added) {
    std::vector<int> expected(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(seen[station], expected) << "station " << station;
  }
  // Every key once, naming its own record.
  IntegrityReport report = CheckFileSet(check.e, fs);
  EXPECT_TRUE(report.Sound()) << report.code << " " << report.problem;
  std::map<std::string, std::int32_t> keys;
  check.e.DbClearKey(fs, 1);
  for (;;) {
    std::int32_t r = 0;
    KeyText key;
    check.e.DbNextKey(fs, 1, r, key);
    if (!check.e.DbOk()) break;
    EXPECT_TRUE(keys.emplace(key.str(), r).second) << key.str();
  }
  EXPECT_EQ(check.e.DbErrorCode(), kDbErrNoNextKey);
  EXPECT_EQ(static_cast<std::int32_t>(keys.size()), total);
  for (auto [key, r] : keys) {
    check.e.DbGetRec(fs, r, buf, false);
    EXPECT_EQ(key, SoakKey(buf[4], GetLong(buf, 5)));
  }
  EXPECT_EQ(check.Impl(fs).parts[3].keyCount, total);
  check.e.DbCloseFileSet(fs);
  EXPECT_EQ(FileBytes(Dat())[20], 0);
}

}  // namespace
