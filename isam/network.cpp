#include "isam/network.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "isam/change_group.h"
#include "isam/consistency_guard.h"
#include "isam/data_file_date.h"
#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/index_format.h"
#include "isam/journal.h"
#include "isam/parts.h"
#include "isam/records.h"
#include "platform/clock.h"
#include "platform/share_kind.h"

namespace isam {

LockCounters& LockCallCounters() {
  static LockCounters counters;
  return counters;
}

namespace {

// Lock and unlock a region of the dialog file; NetKind 0 always succeeds. The platform's
// locks never wait, exclude other processes and other descriptors of this process, and
// survive the closing of other descriptors of the file.
// A region held by another station is kLockHeldElsewhere; a lock call the system refused for
// another reason (no lock support, a stale handle) is 10140: waiting would not mend it.
int LockRegion(EngineState& e, DbFile& dialog, std::int64_t offset, std::int64_t length) {
  if (e.netKind == kNetKindNone) return 0;
  ++LockCallCounters().locks;
  const int err =
      dialog.file.Lock(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length));
  if (err == platform::kDosOk) return 0;
  return err == platform::kDosLockViolation ? kLockHeldElsewhere : kDbErrDos;
}

bool UnlockRegion(EngineState& e, DbFile& dialog, std::int64_t offset, std::int64_t length) {
  if (e.netKind == kNetKindNone) return true;
  ++LockCallCounters().unlocks;
  return dialog.file.Unlock(static_cast<std::uint64_t>(offset),
                            static_cast<std::uint64_t>(length)) == platform::kDosOk;
}

// The consistency guard watches a file set shared between machines, outside SaveMode (whose
// journal takes the dialog file's place while the lock is held).
bool GuardsTheFiles(const FileSetImpl& f) {
  return f.engine->netKind == kNetKindDosShare && !f.saveMode && !f.readOnly;
}

int SlotSize(const FileSetImpl& f) {
  return SlotSizeFor(f.keyCount);
}

std::int64_t StationAreaLength(const FileSetImpl& f) {
  return static_cast<std::int64_t>(SlotSize(f)) * (f.engine->maxStations + 1);
}

std::int64_t OwnSlotOffset(const FileSetImpl& f) {
  return kStationAreaOffset + static_cast<std::int64_t>(f.engine->stationNumber) * SlotSize(f);
}

int LockOwnSlot(FileSetImpl& f) {
  return LockRegion(*f.engine, f.dialog, OwnSlotOffset(f), SlotSize(f));
}

bool UnlockOwnSlot(FileSetImpl& f) {
  return UnlockRegion(*f.engine, f.dialog, OwnSlotOffset(f), SlotSize(f));
}

// Reads the marker and, when the station area is valid, the own slot: one read from the start
// of the dialog file to the end of the slot (at most some 8,000 bytes), a round trip fewer on
// a shared folder than two. Under the write lock the read goes on to the end of the station
// area, for the consistency guard (the gate byte and the last writer's slot). A dialog file
// too short (a journal, or a file just created) is not valid; other read errors fail.
int ReadOwnSlot(FileSetImpl& f, ChangeSet& s, bool& valid, bool wholeArea) {
  valid = false;
  LockState& lock = *f.lockState;
  lock.head.clear();
  const std::int64_t slot = OwnSlotOffset(f);
  const std::size_t slotSize = static_cast<std::size_t>(SlotSize(f));
  std::vector<std::uint8_t> head(
      wholeArea ? static_cast<std::size_t>(kStationAreaOffset + StationAreaLength(f))
                : static_cast<std::size_t>(slot) + slotSize);
  int err = FsReadAt(f.dialog, 0, head);
  if (err == kDbErrShortRead) return 0;
  if (err != 0) return err;
  if (GetWord(head, 1) != kStationAreaMarker) return 0;
  s = ChangeSet();
  std::copy_n(head.begin() + slot, slotSize, s.bits.begin());
  valid = true;
  if (wholeArea) lock.head = std::move(head);
  return 0;
}

// Re-reads the data header into part 0. Another station's header must describe the same file
// set: a different record length or key count is damage and changes nothing.
int RereadDataHeader(FileSetImpl& f) {
  DataHeader h;
  if (int err = ReadDataHeader(f, h)) return err;
  PartDescriptor& p = f.Data();
  if (h.recordLength != p.unitSize) return kDbErrRecordTooShort;
  if ((h.keyCount & 0xFF) != f.keyCount) return kDbErrHeaderTooManyKeys;
  TakeDataHeader(p, h);
  p.headerDirty = false;
  return 0;
}

// Re-reads index header k; a page size other than the open one is damage and changes nothing
// (every offset into the index file depends on it).
int RereadIndexHeader(FileSetImpl& f, int k) {
  PartDescriptor& p = f.parts[static_cast<std::size_t>(k)];
  const PartDescriptor before = p;
  if (int err = ReadIndexHeader(f, k)) {
    p = before;
    return err;
  }
  if (p.unitSize != before.unitSize) {
    p = before;
    return kDbErrPageSizeNotRows;
  }
  p.headerDirty = false;
  return 0;
}

}  // namespace

int SelectNetworkKind(EngineState& e, std::uint8_t netKind) {
  switch (netKind) {
    case kNetKindNone:
      e.stationNumber = 0;
      e.maxStations = 0;
      return 0;
    case kNetKindDosShare:
      if (e.stationNumber < 1 || e.stationNumber > 250) return kDbErrNetKind;
      e.maxStations = 250;
      return 0;
    default:
      // There is no NetWare shell on Linux.
      return kDbErrNetKind;
  }
}

int NetworkExit(EngineState& /*e*/) {
  return 0;
}

void Wait(int ms) {
  // The monotonic reading: a clock set forward or back meanwhile neither ends nor stretches
  // the wait.
  platform::Clock& clock = platform::TheClock();
  const std::int64_t start = clock.MonotonicMs();
  while (clock.MonotonicMs() - start <= ms) clock.Sleep(1);
}

int LockGate(EngineState& e, DbFile& dialog) {
  return LockRegion(e, dialog, kGateOffset, 1);
}

int UnlockGate(EngineState& e, DbFile& dialog) {
  return UnlockRegion(e, dialog, kGateOffset, 1) ? 0 : kDbErrDos;
}

int LockStationAreaWithRetries(FileSetImpl& f) {
  for (int attempt = 1; attempt <= kStationAreaLockAttempts; ++attempt) {
    const int err = LockRegion(*f.engine, f.dialog, kStationAreaOffset, StationAreaLength(f));
    if (err != kLockHeldElsewhere) return err;
    if (attempt < kStationAreaLockAttempts) Wait(kStationAreaRetryMs);
  }
  return kLockHeldElsewhere;
}

int UnlockStationArea(FileSetImpl& f) {
  return UnlockRegion(*f.engine, f.dialog, kStationAreaOffset, StationAreaLength(f)) ? 0
                                                                                     : kDbErrDos;
}

// Reads of the data and index files from a window read in one piece, while no other station
// can write them.
void SetWindowedReads(FileSetImpl& f, bool on) {
  f.data.SetWindowedReads(on);
  f.index.SetWindowedReads(on);
}

int TakeExclusive(FileSetImpl& f) {
  // The gate first, without waiting, then the station area: two writers never wait for
  // each other in a cycle.
  if (int err = LockGate(*f.engine, f.dialog)) {
    return err == kLockHeldElsewhere ? kDbErrWriteLock : err;
  }
  if (int err = LockStationAreaWithRetries(f)) {
    (void)UnlockGate(*f.engine, f.dialog);  // the first failure is the one reported
    return err == kLockHeldElsewhere ? kDbErrWriteLock : err;
  }
  SetWindowedReads(f, true);
  return 0;
}

int ReleaseExclusive(FileSetImpl& f) {
  SetWindowedReads(f, false);
  int area = UnlockStationArea(f);
  int gate = UnlockGate(*f.engine, f.dialog);
  return area != 0 || gate != 0 ? kDbErrUnlock : 0;
}

int ApplyChangeSet(FileSetImpl& f, const ChangeSet& s) {
  const int n = f.keyCount;
  if (!s.Has(n + 1)) return 0;
  LockState& lock = *f.lockState;
  if (!f.readOnly) {
    std::array<std::uint8_t, 32> zeros{};
    int err = FsWriteAt(f.dialog, OwnSlotOffset(f),
                        std::span(zeros).first(static_cast<std::size_t>(SlotSize(f))));
    if (err != 0) {
      lock.resyncNeeded = true;
      return err;
    }
  }
  // When every index is re-read (a file set emptied elsewhere has fewer rows than before),
  // the rows are counted again from the headers instead of only ever growing.
  bool everyIndex = true;
  for (int k = 1; k <= n; ++k) everyIndex = everyIndex && s.Has(k);
  if (everyIndex) f.rowsAllocated = 0;
  for (int k = 0; k <= n; ++k) {
    PartDescriptor& p = f.parts[static_cast<std::size_t>(k)];
    if (s.Has(k)) {
      if (k > 0) f.engine->cache.DiscardIndex(f, k);
      int err = k == 0 ? RereadDataHeader(f) : RereadIndexHeader(f, k);
      if (err != 0) {
        lock.resyncNeeded = true;
        return err;
      }
    }
    p.cursor.valid = false;
    if (k > 0) f.rowsAllocated = std::max(f.rowsAllocated, p.allocated);
  }
  return 0;
}

bool ClientMayKeepOldPages(const DbFile& file) {
  const std::optional<platform::MountEntry> mount =
      platform::MountOfOpenFile(file.file.Descriptor());
  return mount && platform::ClientMayServeOldCopies(*mount);
}

void DropClientPages(FileSetImpl& f) {
  if (f.lockState == nullptr || !f.lockState->dropPagesAtLock) return;
  for (DbFile* file : {&f.dialog, &f.data, &f.index, &f.lockState->guardFile}) {
    FsDropCachedPages(*file);
  }
}

int Synchronise(FileSetImpl& f, bool holdingExclusive) {
  LockState& lock = *f.lockState;
  ChangeSet s;
  bool valid = false;
  int err = 0;
  if (holdingExclusive) {
    DropClientPages(f);
    err = ReadOwnSlot(f, s, valid, true);
  } else {
    err = LockOwnSlot(f);
    if (err == 0) {
      DropClientPages(f);
      err = ReadOwnSlot(f, s, valid, false);
      if (err != 0 || !valid) UnlockOwnSlot(f);
    }
  }
  // A refused lock or a failing read: nothing to recover from here.
  if (err != 0) return err;

  if (valid) {
    if (lock.resyncNeeded) {
      s = ChangeSet::All();
      lock.resyncNeeded = false;
    }
    err = ApplyChangeSet(f, s);
    // The read lock is kept only for an operation that goes on.
    if (err != 0 && !holdingExclusive) UnlockOwnSlot(f);
    return err;
  }

  // A journal or no station area: a station stopped in the middle of a change, or the file
  // was just created. Roll back, take every part as changed, and make the area valid again.
  if (!holdingExclusive) {
    if (int exclusive = TakeExclusive(f)) return exclusive;
  }
  err = Rollback(f);
  if (err == 0) err = ApplyChangeSet(f, ChangeSet::All());
  if (err == 0) {
    if (holdingExclusive && f.saveMode) {
      lock.publishPending = true;
    } else {
      err = PublishAllChanged(f);
    }
  }
  if (holdingExclusive) return err;
  if (err != 0) {
    (void)ReleaseExclusive(f);  // the first failure is the one reported
    return err;
  }
  if (int release = ReleaseExclusive(f)) return release;
  return LockOwnSlot(f);
}

ChangeSet BuildChangeSet(FileSetImpl& f) {
  LockState& lock = *f.lockState;
  if (lock.publishPending) {
    lock.publishPending = false;
    return ChangeSet::All();
  }
  ChangeSet s;
  if (!f.modified) return s;
  s.Add(f.keyCount + 1);
  for (int k = 0; k <= f.keyCount; ++k) {
    const PartDescriptor& p = f.parts[static_cast<std::size_t>(k)];
    if (p.headerDirty || p.writtenWhileLocked) s.Add(k);
  }
  return s;
}

int PublishChangeSet(FileSetImpl& f, const ChangeSet& s, std::uint8_t gate) {
  const int slotSize = SlotSize(f);
  const int slotsPerChunk = kPublishChunk / slotSize;
  bool everyPart = true;
  for (int k = 0; k <= f.keyCount; ++k) everyPart = everyPart && s.Has(k);
  int slots = f.engine->maxStations + 1;
  std::int64_t offset = kStationAreaOffset;
  int station = 0;
  bool first = true;
  // The chunk with room for the gate byte and the marker in front of it.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(3 + slotsPerChunk * slotSize));
  while (slots > 0) {
    const int chunk = std::min(slots, slotsPerChunk);
    const std::size_t length = static_cast<std::size_t>(chunk) * slotSize;
    std::span<std::uint8_t> area = std::span(bytes).subspan(3, length);
    if (everyPart) {
      // Nothing of the old slots survives the OR, so they need not be read; slot 0
      // belongs to no station and is written as zeros.
      std::fill(area.begin(), area.end(), std::uint8_t{0});
    } else if (int err = FsReadAt(f.dialog, offset, area)) {
      return err;
    }
    for (int i = 0; i < chunk; ++i, ++station) {
      if (station == 0) continue;
      std::span<std::uint8_t> slot =
          area.subspan(static_cast<std::size_t>(i) * slotSize, static_cast<std::size_t>(slotSize));
      for (int b = 0; b < slotSize; ++b) {
        slot[static_cast<std::size_t>(b)] =
            station == f.engine->stationNumber
                ? std::uint8_t{0}
                : static_cast<std::uint8_t>(slot[static_cast<std::size_t>(b)] |
                                            s.bits[static_cast<std::size_t>(b)]);
      }
    }
    int err = 0;
    if (first) {
      // The gate byte goes in the same write: its value is the guard's, no station locks by it.
      bytes[0] = gate;
      PutWord(bytes, 1, kStationAreaMarker);
      err = FsWriteAt(f.dialog, 0, std::span(bytes).first(3 + length));
    } else {
      err = FsWriteAt(f.dialog, offset, area);
    }
    if (err != 0) return err;
    first = false;
    offset += static_cast<std::int64_t>(length);
    slots -= chunk;
  }
  return 0;
}

int TakeTemporaryReadLock(FileSetImpl& f) {
  return Synchronise(f, false);
}

int ReleaseTemporaryReadLock(FileSetImpl& f) {
  return UnlockOwnSlot(f) ? 0 : kDbErrReadUnlock;
}

int TakeWriteLock(FileSetImpl& f) {
  LockState* lock = f.lockState.get();
  if (lock == nullptr || lock->noLocksMode || lock->writeLockHeld) return 0;
  if (int err = TakeExclusive(f)) return err;
  if (int err = Synchronise(f, true)) {
    (void)ReleaseExclusive(f);  // the first failure is the one reported
    return err;
  }
  if (!f.saveMode) {
    // Every release clears the in-use byte; found set here, it was left by a station that
    // stopped in the middle of a change. Building on it would bury the damage, so the file
    // set is refused as at open until it has been repaired.
    std::array<std::uint8_t, 1> inUse{};
    int err = FsReadAt(f.data, kInUseOffset, inUse);
    if (err == 0 && inUse[0] != 0) err = kDbErrInUseOrNoIndex;
    // Files served from different moments: nothing is built on them, and what was read of
    // them is read again at the next lock.
    if (err == 0 && GuardsTheFiles(f)) {
      err = CheckGuard(f, lock->head);
      if (err != 0) lock->resyncNeeded = true;
    }
    if (err != 0) {
      (void)ReleaseExclusive(f);  // the first failure is the one reported
      return err;
    }
  }
  if (f.saveMode) {
    // The journal takes the dialog file's place while this station holds the station area;
    // the release writes the area again.
    if (int err = Commit(f)) {
      (void)ReleaseExclusive(f);  // the first failure is the one reported
      return err;
    }
  }
  lock->writeLockHeld = true;
  for (PartDescriptor& p : f.parts) p.writtenWhileLocked = false;
  return 0;
}

namespace {

// Writes back what this station changed and tells every other station.
int PublishAtRelease(FileSetImpl& f) {
  ChangeSet s;
  if (f.saveMode) {
    // Each operation wrote its pages and headers already; the journal overwrote the area.
    s = ChangeSet::All();
    f.lockState->publishPending = false;
    f.Data().headerDirty = false;
  } else {
    if (!f.modified) return 0;
    s = BuildChangeSet(f);
    if (int err = f.engine->cache.FlushFileSetWithHeaders(f, false)) return err;
    if (int err = MakeChangesDurable(f)) return err;
    // W5: the notices go out before the in-use byte is cleared: a station that stops between the
    // two leaves the byte set, and nobody builds on a change the others were not told of.
    const std::uint8_t gate = GuardsTheFiles(f) ? RecordGuard(f) : 0;
    if (int err = PublishChangeSet(f, s, gate)) return err;
    if (int err = FsFlush(f.dialog, true)) return err;
    PartDescriptor& data = f.Data();
    if (data.headerDirty || data.writtenWhileLocked) {
      if (int err = WriteDataHeader(f)) return err;
      data.headerDirty = false;
    } else {
      static constexpr std::array<std::uint8_t, 1> kNotInUse{0};
      if (int err = FsWriteAt(f.data, kInUseOffset, kNotInUse)) return err;
    }
    return FlushDataFile(f);
  }
  return PublishChangeSet(f, s);
}

}  // namespace

int ReleaseLocks(FileSetImpl& f) {
  LockState* lock = f.lockState.get();
  if (lock == nullptr || lock->noLocksMode || !lock->writeLockHeld) {
    KeepDataFileOnDay(f);
    return 0;
  }
  if (!f.readOnly) {
    // A change group still open ends here: the release writes the station area over the
    // journal.
    if (int err = EndAnyGroup(f)) return err;
    if (int err = PublishAtRelease(f)) return err;
  }
  // Dated while still locked: no other station reads the date in between.
  KeepDataFileOnDay(f);
  lock->guardDay = 0;
  if (int err = ReleaseExclusive(f)) return err;
  lock->writeLockHeld = false;
  if (!f.engine->singleUser) f.modified = false;
  return 0;
}

void Engine::DbLockAll() {
  EngineState& e = *state_;
  FileSetImpl* none = nullptr;
  if (e.EnterOperation(FileSet(), false, 0, none)) {
    int failure = 0;
    for (auto& f : e.openList) {
      failure = TakeWriteLock(*f);
      if (failure != 0) break;
    }
    if (failure != 0) {
      // Giving back what was taken; the lock failure is the one reported.
      for (auto& f : e.openList) (void)ReleaseLocks(*f);
      // No back-off here: the caller decides how long to wait, the same for every station, so
      // that no station number is favoured over another.
      e.Fail(failure);
    }
  }
  e.LeaveOperation(nullptr);
}

void Engine::DbUnlockAll() {
  EngineState& e = *state_;
  FileSetImpl* none = nullptr;
  if (e.EnterOperation(FileSet(), false, 0, none)) {
    int last = 0;
    // Each file set independently of the others' failures.
    for (auto& f : e.openList) {
      if (int err = ReleaseLocks(*f)) last = err;
    }
    e.SetStatus(last);
  }
  e.LeaveOperation(nullptr);
}

}  // namespace isam
