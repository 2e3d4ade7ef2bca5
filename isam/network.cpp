#include "isam/network.h"

#include <algorithm>
#include <vector>

#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/index_format.h"
#include "platform/clock.h"

namespace isam {

namespace {

constexpr int kLockAttempts = 21;
constexpr int kRetryWaitMs = 30;
constexpr int kPublishChunk = 501;

// Lock and unlock a region of the dialog file; NetKind 0 always succeeds.
bool LockRegion(EngineState& e, DbFile& dialog, std::int64_t offset, std::int64_t length) {
  if (e.netKind == kNetKindNone) return true;
  return dialog.file.Lock(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)) ==
         platform::kDosOk;
}

bool UnlockRegion(EngineState& e, DbFile& dialog, std::int64_t offset, std::int64_t length) {
  if (e.netKind == kNetKindNone) return true;
  return dialog.file.Unlock(static_cast<std::uint64_t>(offset),
                            static_cast<std::uint64_t>(length)) == platform::kDosOk;
}

bool LockRegion(FileSetImpl& f, std::int64_t offset, std::int64_t length) {
  return LockRegion(*f.engine, f.dialog, offset, length);
}

bool UnlockRegion(FileSetImpl& f, std::int64_t offset, std::int64_t length) {
  return UnlockRegion(*f.engine, f.dialog, offset, length);
}

std::int64_t StationAreaLength(const FileSetImpl& f) {
  return static_cast<std::int64_t>(SlotSizeFor(f.keyCount)) * (f.engine->maxStations + 1);
}

std::int64_t OwnSlotOffset(const FileSetImpl& f) {
  return kStationAreaOffset +
         static_cast<std::int64_t>(f.engine->stationNumber) * SlotSizeFor(f.keyCount);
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

int LockGate(EngineState& e, DbFile& dialog) {
  return LockRegion(e, dialog, kGateOffset, 1) ? 0 : kDbErrDos;
}
int UnlockGate(EngineState& e, DbFile& dialog) {
  return UnlockRegion(e, dialog, kGateOffset, 1) ? 0 : kDbErrDos;
}

int LockStationAreaWithRetries(FileSetImpl& f) {
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    if (LockRegion(f, kStationAreaOffset, StationAreaLength(f))) return 0;
    if (attempt < kLockAttempts) platform::TheClock().Sleep(kRetryWaitMs);
  }
  return kDbErrDos;
}

int UnlockStationArea(FileSetImpl& f) {
  return UnlockRegion(f, kStationAreaOffset, StationAreaLength(f)) ? 0 : kDbErrDos;
}

int PublishAllChanged(FileSetImpl& f) {
  const int slotSize = SlotSizeFor(f.keyCount);
  const int slotsPerChunk = kPublishChunk / slotSize;
  int slots = f.engine->maxStations + 1;
  std::int64_t offset = kStationAreaOffset;
  int station = 0;
  bool first = true;
  while (slots > 0) {
    int chunk = std::min(slots, slotsPerChunk);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(2 + chunk * slotSize), 0);
    PutWord(bytes, 0, kStationAreaMarker);
    for (int i = 0; i < chunk; ++i, ++station) {
      // Slot 0 belongs to no station; this station's own notices are its own changes.
      if (station == 0 || station == f.engine->stationNumber) continue;
      std::fill_n(bytes.begin() + 2 + i * slotSize, slotSize, std::uint8_t{0xFF});
    }
    std::span<const std::uint8_t> out(bytes);
    int err = first ? FsWriteAt(f.dialog, 1, out) : FsWriteAt(f.dialog, offset, out.subspan(2));
    if (err != 0) return err;
    first = false;
    offset += static_cast<std::int64_t>(chunk) * slotSize;
    slots -= chunk;
  }
  return 0;
}

int TakeTemporaryReadLock(FileSetImpl& f) {
  return LockRegion(f, OwnSlotOffset(f), SlotSizeFor(f.keyCount)) ? 0 : kDbErrDos;
}

int ReleaseTemporaryReadLock(FileSetImpl& f) {
  return UnlockRegion(f, OwnSlotOffset(f), SlotSizeFor(f.keyCount)) ? 0 : kDbErrUnlock;
}

int TakeWriteLock(FileSetImpl& f) {
  LockState* lock = f.lockState.get();
  if (lock == nullptr || lock->noLocksMode || lock->writeLockHeld) return 0;
  if (LockGate(*f.engine, f.dialog) != 0) return kDbErrWriteLock;
  if (LockStationAreaWithRetries(f) != 0) {
    UnlockGate(*f.engine, f.dialog);
    return kDbErrWriteLock;
  }
  lock->writeLockHeld = true;
  for (PartDescriptor& p : f.parts) p.writtenWhileLocked = false;
  return 0;
}

int ReleaseLocks(FileSetImpl& f) {
  LockState* lock = f.lockState.get();
  if (lock == nullptr || lock->noLocksMode || !lock->writeLockHeld) return 0;
  if (!f.readOnly && f.modified) {
    if (int err = f.engine->cache.FlushFileSetWithHeaders(f, false)) return err;
    if (int err = WriteDataHeader(f)) return err;
    f.Data().headerDirty = false;
    if (int err = PublishAllChanged(f)) return err;
  }
  int a = UnlockStationArea(f);
  int b = UnlockGate(*f.engine, f.dialog);
  if (a != 0 || b != 0) return kDbErrUnlock;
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
      for (auto& f : e.openList) ReleaseLocks(*f);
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
    for (auto& f : e.openList) {
      if (int err = ReleaseLocks(*f)) last = err;
    }
    e.SetStatus(last);
  }
  e.LeaveOperation(nullptr);
}

}  // namespace isam
