#pragma once
// Network sharing: the network kind, byte-range locks on the dialog file (gate byte at 0,
// marker 2000 at 1, station slots from 3) and the change notices in the station slots.
// Each call returns 0 or an engine error code.
//
// Lock regions of the dialog file:
//   gate          offset 0, 1 byte          writer (with the station area), or an opener
//   station area  offset 3, SlotSize * (DbMaxStations + 1)   writer
//   own slot      3 + station * SlotSize, SlotSize           a reader, for one operation
// The own slot lies inside the station area: a writer keeps every reader out and a reader
// keeps the writer out. Locks never wait; only the station area is retried (21 attempts).
//
// A station slot is a bit set over the parts: element k (0 the data file, k index k) says
// that another station changed part k; element n + 1 says that anything changed at all.
#include <array>
#include <cstdint>
#include <vector>

#include "isam/file_layer.h"
#include "isam/heap_block.h"

namespace isam {

struct EngineState;
struct FileSetImpl;
struct DbFile;

inline constexpr std::uint16_t kStationAreaMarker = 2000;
inline constexpr std::int64_t kGateOffset = 0;
inline constexpr std::int64_t kStationAreaOffset = 3;
inline constexpr int kPublishChunk = 501;  // bytes of slots per read/write pass
inline constexpr int kStationAreaLockAttempts = 21;
inline constexpr int kStationAreaRetryMs = 30;
// What the lock steps below return when another station holds an overlapping region (the
// system answered EACCES or EAGAIN). Each caller turns it into its own class-2 code; any other
// refusal of the lock call is 10140 and is not retried.
inline constexpr int kLockHeldElsewhere = -1;

struct LockState {
  HeapBlock memory;  // its share of the heap budget
  bool writeLockHeld = false;
  bool temporaryReadLock = false;
  bool noLocksMode = false;
  bool resyncNeeded = false;
  bool publishPending = false;
  // The files lie on a network or FUSE mount, whose client may keep pages of them across
  // locks and serve them after another machine wrote: every lock is followed by dropping
  // them (DropClientPages).
  bool dropPagesAtLock = false;
  std::int32_t stationAreaLength = 0;  // SlotSize * (DbMaxStations + 1)
  std::uint16_t slotSize = 0;
  // The dialog file up to the end of the station area as last read under the write lock
  // (empty when it held no station area), for the consistency guard.
  std::vector<std::uint8_t> head;
  // The consistency guard (isam/consistency_guard.h): its side file, the generations seen at
  // the lock, and the data file's day it vouches for while the lock is held (0: unknown).
  DbFile guardFile;
  std::uint8_t gateSeen = 0;
  std::uint8_t sideSeen = 0;
  std::int32_t guardDay = 0;
};

// Slot size for a file set with n keys: (n + 1) div 8 + 1.
constexpr int SlotSizeFor(int keyCount) {
  return (keyCount + 1) / 8 + 1;
}

// A set of parts as held in memory (32 bytes); only the first SlotSize bytes go to disk.
struct ChangeSet {
  std::array<std::uint8_t, 32> bits{};

  static ChangeSet All() {
    ChangeSet s;
    s.bits.fill(0xFF);
    return s;
  }
  void Add(int element) {
    bits[static_cast<std::size_t>(element) / 8] |= static_cast<std::uint8_t>(1u << (element % 8));
  }
  bool Has(int element) const {
    return (bits[static_cast<std::size_t>(element) / 8] >> (element % 8) & 1u) != 0;
  }
};

// DbInitEngine: sets DbStationNumber and DbMaxStations for the kind; 10310 when the kind is
// unknown or cannot be used (NetWare on Linux; DOS sharing with a station outside 1..250).
[[nodiscard]] int SelectNetworkKind(EngineState& e, std::uint8_t netKind);
// DbExitEngine: the kind's exit step.
[[nodiscard]] int NetworkExit(EngineState& e);

// Lets about `ms` milliseconds pass on the clock's monotonic reading.
void Wait(int ms);

// Locks on the dialog file (never waiting; NetKind 0: always succeed). kLockHeldElsewhere when
// another station holds the region, 10140 when the system refused the call for another reason;
// unlocks give 10140 on any failure.
[[nodiscard]] int LockGate(EngineState& e, DbFile& dialog);
[[nodiscard]] int UnlockGate(EngineState& e, DbFile& dialog);
[[nodiscard]] int LockStationAreaWithRetries(FileSetImpl& f);
[[nodiscard]] int UnlockStationArea(FileSetImpl& f);

// Gate, then the station area with retries: 10330 when another station holds either, 10140
// when a lock call failed otherwise (nothing held in both cases).
[[nodiscard]] int TakeExclusive(FileSetImpl& f);
// Unlocks the station area and the gate, always both: 10340 when either fails.
[[nodiscard]] int ReleaseExclusive(FileSetImpl& f);

// Whether the file lies on a network or FUSE mount (the kernel's mount table), whose client may
// keep its pages across locks and serve them after another machine wrote.
bool ClientMayKeepOldPages(const DbFile& file);
// With dropPagesAtLock, drops the pages kept of the dialog, data, index and guard files:
// called right after a lock is taken, before anything is read under it.
void DropClientPages(FileSetImpl& f);

// Brings the station's view of f up to date from its own slot; recovers from a journal or a
// missing station area. Without holdingExclusive the own slot stays locked on success (the
// temporary read lock); on failure nothing stays locked.
[[nodiscard]] int Synchronise(FileSetImpl& f, bool holdingExclusive);
// Re-reads the headers of the parts in s and drops the changed indexes' pages; clears the
// own slot first (unless read-only). A failure sets resync-needed.
[[nodiscard]] int ApplyChangeSet(FileSetImpl& f, const ChangeSet& s);
// What this station changed while it held the write lock.
ChangeSet BuildChangeSet(FileSetImpl& f);
// Rewrites the gate byte, the marker and every station slot: each other station's slot gains
// s, the own slot is cleared. The slots are read first unless s names every part. `gate` is the
// consistency guard's generation (0: unknown).
[[nodiscard]] int PublishChangeSet(FileSetImpl& f, const ChangeSet& s, std::uint8_t gate = 0);
[[nodiscard]] inline int PublishAllChanged(FileSetImpl& f) {
  return PublishChangeSet(f, ChangeSet::All());
}

// EnterOperation / LeaveOperation around reads of a file set with a LockState.
[[nodiscard]] int TakeTemporaryReadLock(FileSetImpl& f);
[[nodiscard]] int ReleaseTemporaryReadLock(FileSetImpl& f);

// DbLockAll / DbUnlockAll for one file set; ReleaseLocks also runs at DbCloseFileSet.
[[nodiscard]] int TakeWriteLock(FileSetImpl& f);
[[nodiscard]] int ReleaseLocks(FileSetImpl& f);

// How many dialog-file regions this process has locked and unlocked (tests count with it).
struct LockCounters {
  std::uint64_t locks = 0;
  std::uint64_t unlocks = 0;
};
LockCounters& LockCallCounters();

}  // namespace isam
