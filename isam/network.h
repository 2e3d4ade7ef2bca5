#pragma once
// Network sharing: the network kind, byte-range locks on the dialog file (gate byte at 0,
// marker 2000 at 1, station slots from 3) and the change notices in the station slots.
// Each call returns 0 or an engine error code.
//
// What the file-set steps need is here. NetKind 0 (every lock succeeds at once) works
// completely; the lock protocol between stations (write lock, temporary read lock with
// synchronisation, publishing at release) is filled in by the network sharing work.
#include <cstdint>

#include "isam/heap_block.h"

namespace isam {

struct EngineState;
struct FileSetImpl;

inline constexpr std::uint16_t kStationAreaMarker = 2000;
inline constexpr std::int64_t kGateOffset = 0;
inline constexpr std::int64_t kStationAreaOffset = 3;

struct LockState {
  HeapBlock memory;  // its share of the heap budget
  bool writeLockHeld = false;
  bool temporaryReadLock = false;
  bool noLocksMode = false;
  bool resyncNeeded = false;
  bool publishPending = false;
  std::int32_t stationAreaLength = 0;  // SlotSize * (DbMaxStations + 1)
  std::uint16_t slotSize = 0;
};

// Slot size for a file set with n keys: (n + 1) div 8 + 1.
constexpr int SlotSizeFor(int keyCount) {
  return (keyCount + 1) / 8 + 1;
}

// DbInitEngine: sets DbStationNumber and DbMaxStations for the kind; 10310 when the kind is
// unknown or cannot be used (NetWare on Linux; DOS sharing with a station outside 1..250).
int SelectNetworkKind(EngineState& e, std::uint8_t netKind);
// DbExitEngine: the kind's exit step.
int NetworkExit(EngineState& e);

// Locks on the dialog file (never waiting). NetKind 0: always succeed.
struct DbFile;
int LockGate(EngineState& e, DbFile& dialog);
int UnlockGate(EngineState& e, DbFile& dialog);
int LockStationAreaWithRetries(FileSetImpl& f);
int UnlockStationArea(FileSetImpl& f);

// Writes the marker and every station slot with every part marked as changed.
int PublishAllChanged(FileSetImpl& f);

// EnterOperation / LeaveOperation around reads of a file set with a LockState.
int TakeTemporaryReadLock(FileSetImpl& f);
int ReleaseTemporaryReadLock(FileSetImpl& f);

// DbLockAll / DbUnlockAll for one file set; ReleaseLocks also runs at DbCloseFileSet.
int TakeWriteLock(FileSetImpl& f);
int ReleaseLocks(FileSetImpl& f);

}  // namespace isam
