// Opening a file set for repair: the caller rebuilds its indexes and free chains from the
// records, so the in-use refusal and the index file's state do not stop the open.
#include <algorithm>

#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/index_format.h"
#include "isam/network.h"
#include "isam/parts.h"
#include "isam/records.h"

namespace isam {

namespace {

int CheckShape(std::int32_t recordLength, std::uint16_t keyCount, const KeyDescs& keys) {
  if (recordLength < kMinRecordLength) return kDbErrRecordTooShort;
  if (keyCount > kMaxKeys) return kDbErrTooManyKeys;
  for (int k = 0; k < keyCount; ++k) {
    const KeyDesc& d = keys[static_cast<std::size_t>(k)];
    if (d.length < 1 || d.length > kMaxKeyLength) return kDbErrBadKeyLength;
  }
  return 0;
}

// The data part: every whole slot counts as handed out, none is on the free chain yet (the
// header on disk keeps its old fields until the close writes the new ones). A slot cut short
// at the end of the file is cut off; a header slot cut short is filled up with zeros.
int StartDataPart(FileSetImpl& f, std::int32_t recordLength) {
  std::int64_t size = 0;
  if (int err = FsSize(f.data, size)) return err;
  std::int64_t slots = size / recordLength - 1;
  if (slots < 0) slots = 0;
  if (slots > 0x7FFFFFFF / recordLength - 1) return kDbErrChainDamaged;
  PartDescriptor& data = f.Data();
  data.unitSize = recordLength;
  data.firstFree = -1;
  data.freeCount = 0;
  data.allocated = static_cast<std::int32_t>(slots);
  data.headerDirty = true;
  f.modified = false;
  // In use before anything else changes, so that a repair cut short is made again.
  if (int err = MarkInUse(f)) return err;
  const std::int64_t whole = (slots + 1) * recordLength;
  if (size < recordLength) {
    if (int err = FsZeroAt(f.data, size, recordLength - size)) return err;
    std::array<std::uint8_t, 1> inUse{1};
    if (int err = FsWriteAt(f.data, kInUseOffset, inUse)) return err;
  } else if (size != whole) {
    if (int err = FsCutAt(f.data, whole)) return err;
  }
  return 0;
}

// Whether the data file's in-use byte is set; a file too short to hold it is not in use.
int ReadInUseMark(FileSetImpl& f) {
  std::int64_t size = 0;
  if (int err = FsSize(f.data, size)) return err;
  f.foundInUse = false;
  if (size <= kInUseOffset) return 0;
  std::array<std::uint8_t, 1> mark{};
  if (int err = FsReadAt(f.data, kInUseOffset, mark)) return err;
  f.foundInUse = mark[0] != 0;
  return 0;
}

// Every index empty: the index file cut to row 0 with fresh headers (created when missing).
int StartIndexes(FileSetImpl& f, const KeyDescs& keys) {
  if (f.keyCount == 0) return 0;
  int err = FsOpen(f.index, true, false);
  if (err == kDbErrFileNotFound) {
    err = FsCreate(f.index);
  } else if (err == 0) {
    err = FsCutAt(f.index, 0);
  }
  if (err != 0) return err;
  f.rowSize = 0;
  f.rowsAllocated = 0;
  for (int k = 1; k <= f.keyCount; ++k) {
    const KeyDesc& desc = keys[static_cast<std::size_t>(k - 1)];
    PartDescriptor& p = f.parts[static_cast<std::size_t>(k)];
    p = PartDescriptor{};
    p.keyLength = desc.length;
    p.unitSize = PageSizeFor(desc.length);
    p.base = f.rowSize;
    p.duplicates = desc.duplicates;
    p.headerDirty = true;
    f.rowSize += p.unitSize;
  }
  if (int e = FsZeroAt(f.index, 0, f.rowSize)) return e;
  for (int k = 1; k <= f.keyCount; ++k) {
    if (int e = WriteIndexHeader(f, k)) return e;
  }
  return 0;
}

}  // namespace

void Engine::DbOpenFileSetForRepair(FileSet& fileSet, std::string_view name,
                                    std::int32_t recordLength, std::uint16_t keyCount,
                                    const KeyDescs& keys, bool network) {
  EngineState& e = *state_;
  FileSetImpl* none = nullptr;
  if (!e.EnterOperation(FileSet(), false, 0, none)) {
    e.LeaveOperation(nullptr);
    return;
  }
  if (int err = CheckShape(recordLength, keyCount, keys)) {
    e.Fail(err);
    e.LeaveOperation(nullptr);
    return;
  }
  const bool shared = network && e.netKind != kNetKindNone;
  const FileSetNames names = SplitFileSetName(name);

  auto f = std::make_unique<FileSetImpl>();
  f->engine = &e;
  f->keyCount = static_cast<std::uint8_t>(keyCount);
  f->data.AssignName(names.data);
  f->index.AssignName(names.index);
  f->dialog.AssignName(names.dialog);
  bool gateHeld = false;
  bool areaHeld = false;
  auto fail = [&](int code) {
    // Cleaning up after a failure: the failure is the one reported.
    if (areaHeld) (void)UnlockStationArea(*f);
    if (gateHeld) (void)UnlockGate(e, f->dialog);
    e.Fail(code);
    e.LeaveOperation(nullptr);  // f closes its files as it goes
  };
  if (!f->memory.Take(*e.heap, sizeof(FileSetImpl))) return fail(kDbErrNoMemoryOpen);
  if (!f->partsMemory.Take(*e.heap, sizeof(PartDescriptor) * (keyCount + 1u))) {
    return fail(kDbErrNoMemoryParts);
  }
  f->parts.assign(keyCount + 1u, PartDescriptor{});

  if (network) {
    int err = FsOpen(f->dialog, true, false);
    if (err == kDbErrFileNotFound) {
      static constexpr std::array<std::uint8_t, 1> kByte{0};
      err = FsCreate(f->dialog);
      if (err == 0) err = FsWrite(f->dialog, kByte);
    }
    if (err != 0) return fail(err);
    auto lock = std::make_unique<LockState>();
    if (!lock->memory.Take(*e.heap, sizeof(LockState))) return fail(kDbErrNoMemoryLockState);
    lock->slotSize = static_cast<std::uint16_t>(SlotSizeFor(keyCount));
    lock->stationAreaLength = lock->slotSize * (e.maxStations + 1);
    f->lockState = std::move(lock);
  }
  if (shared) {
    // Like a writer: the gate first, then the station area, held until the close.
    if (int err = LockGate(e, f->dialog)) {
      return fail(err == kLockHeldElsewhere ? kDbErrGateBusy : err);
    }
    gateHeld = true;
    if (int err = LockStationAreaWithRetries(*f)) {
      return fail(err == kLockHeldElsewhere ? kDbErrWriteLock : err);
    }
    areaHeld = true;
  }

  if (int err = FsOpen(f->data, true, false)) return fail(err);
  // Read under the write lock, before the repair changes anything: the day the database
  // holds, which the repair keeps (given back before every release), and whether a station
  // stopped in the middle of a change.
  platform::FileStamp stamp;
  if (int err = FsGetStamp(f->data, stamp)) return fail(err);
  f->keptStamp = stamp;
  if (int err = ReadInUseMark(*f)) return fail(err);
  if (int err = StartDataPart(*f, recordLength)) return fail(err);
  if (int err = StartIndexes(*f, keys)) return fail(err);
  if (f->lockState) {
    // Whatever the dialog file held (a journal, a damaged area) describes the old indexes:
    // it goes, and the release tells every station that every part changed.
    if (int err = FsCutAt(f->dialog, 1)) return fail(err);
    f->lockState->writeLockHeld = true;
    f->lockState->publishPending = true;
  }
  if (!f->listMemory.Take(*e.heap, 2 * sizeof(void*))) return fail(kDbErrNoMemoryOpen);
  f->id = EngineState::NewHandleValue();
  fileSet = EngineState::HandleOf(*f);
  e.openList.push_back(std::move(f));
  e.ResetStatus();
  e.LeaveOperation(nullptr);
}

}  // namespace isam
