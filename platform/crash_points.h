#pragma once
// Crash points for tests: the file layer counts every change it makes to a file (each write,
// each cut, each flush) and, when armed, ends the process at the Nth one as a crash would.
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
