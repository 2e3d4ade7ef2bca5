#pragma once
// Crash points for tests: the file layer counts every change it makes to a file (each write,
// each cut, each flush) and, when armed, ends the process at the Nth one as a crash would.
// It also counts every system call it makes on a file, of every kind, and can make the Nth
// one fail with a given errno, as a disk or a shared folder would (call faults, below).
//
// Two ways to end:
//   Exit       _exit before the Nth change; what reached the OS stays, as after kill -9.
//   PowerLoss  as Exit, but first every change made since each file's last successful flush
//              is undone (the before-images of the written ranges, the old sizes and the
//              modification times are kept per file and dropped at its flush), as when the
//              machine loses power.
//
// A disk-full point makes every write from the Nth change on fail as on a full disk (nothing
// written, ENOSPC) until it is cleared.
//
// Tests arm them in-process. A build with KESTREL_TEST_HOOKS also reads them from the
// environment at start (ArmCrashPointsFromEnvironment):
//   KESTREL_CRASH_AT=N             crash at the Nth change
//   KESTREL_CRASH_MODE=exit|powerloss
//   KESTREL_DISK_FULL_AT=N         full disk from the Nth change on
//   KESTREL_CHANGE_COUNT_FILE=path at exit, the number of changes made is written there
// Without KESTREL_TEST_HOOKS that function does nothing and no variable is read.
#include <cstdint>
#include <span>
#include <string>

namespace platform {

enum class CrashMode { Exit, PowerLoss };

// Crash at the Nth change from now on (1 = the next one). 0 disarms.
void ArmCrash(std::int64_t nth, CrashMode mode);
// Full disk from the Nth change from now on; 0 clears it.
void ArmDiskFull(std::int64_t nth);
void DisarmCrashPoints();
// Changes counted since the process started (or since the last reset).
std::int64_t FileChangeCount();
void ResetFileChangeCountForTests();

// True once a write of this process found the disk full (ENOSPC, EDQUOT, EFBIG or the
// injected disk-full point); the program's messages say so.
bool DiskFullSeen();
void NoteDiskFull();
void ClearDiskFullSeenForTests();

void ArmCrashPointsFromEnvironment();

// A named point where a test holds a whole program while another node runs (races made
// deterministic). A build with KESTREL_TEST_HOOKS reads, at start,
//   KESTREL_PAUSE_AT=name   the point to stop at (its first pass only)
//   KESTREL_PAUSE_FILE=path created when the program stops there; the program goes on once
//                           the test removes it (or after a minute)
// Elsewhere, and in other builds, the call does nothing.
void PauseHereForTests(const char* name);

// ---- call faults ---------------------------------------------------------------------------
// Every system call the file layer makes on a file or a name is counted by its kind; an armed
// fault makes the Nth call (of one kind, or of any kind, on a path containing a given text or
// on any) fail with an errno instead of being made, `count` times in a row. The layer then
// handles the errno as one from the system: a passing error (EINTR, ESTALE, ETIMEDOUT) is
// tried again, any other is the call's error. A build with KESTREL_TEST_HOOKS reads, at start:
//   KESTREL_FAIL_AT=N             the Nth counted call fails
//   KESTREL_FAIL_CALL=kind        only calls of that kind are counted (FileCallName; default any)
//   KESTREL_FAIL_PATH=text        only calls on a path containing the text are counted
//   KESTREL_FAIL_ERRNO=name       EIO (default), ESTALE, ETIMEDOUT, EINTR, ENOSPC, EACCES, ... or
//                                 a number
//   KESTREL_FAIL_COUNT=n          that many calls in a row fail (default 1)
//   KESTREL_CALL_COUNT_FILE=path  at exit, the number of counted calls is written there
enum class FileCall {
  Open,    // opening a file (the directory's too, for its flush)
  Read,    // each read call
  Write,   // each write call
  Seek,    // setting the position (no system call; counted as one)
  Size,    // the size of an open file
  Lock,    // taking or releasing a lock (presence mark, byte ranges, the append lock)
  Stat,    // a look at a file by name, or at an open file's times
  Cut,     // cutting or growing a file
  Flush,   // fsync, fdatasync, a directory's flush
  Rename,  // renaming
  Delete,  // deleting
  Close,   // closing
  Time,    // setting a file's modification time
};
inline constexpr int kFileCallKinds = static_cast<int>(FileCall::Time) + 1;
// "open", "read", ... as KESTREL_FAIL_CALL spells them.
const char* FileCallName(FileCall kind);

struct CallFault {
  std::int64_t nth = 0;  // 0: disarmed
  int err = 0;
  int count = 1;
  bool anyKind = true;
  FileCall kind = FileCall::Read;
  std::string pathPart;  // empty: any path
};
// Arms the fault, counting from now on.
void ArmCallFault(const CallFault& fault);
void DisarmCallFault();
// Calls counted so far: of the armed kind and path, or every call when none is armed.
std::int64_t FileCallCount();

// The file layer asks before each call: the errno the call must fail with, or 0. `fd` or
// `path` say which file (a path filter looks the descriptor's path up).
int FileCallFault(FileCall kind, int fd, const char* path = nullptr);

// ---- called by the file layer ------------------------------------------------------------

// Before a write of `length` bytes at `offset` of the open file `fd`. Ends the process when
// armed for this change. Returns false when the write must fail as on a full disk.
bool BeforeFileWrite(int fd, std::int64_t offset, std::int64_t length);
// Before cutting (or growing) the file to `length`.
bool BeforeFileCut(int fd, std::int64_t length);
// Before flushing; and after a successful flush (the kept before-images are dropped).
void BeforeFileFlush(int fd);
void AfterFileFlush(int fd);

}  // namespace platform
