// Opening a file set: the dialog file's three states, the data and index files, the open
// list, and the undoing of every step when a later one fails.
#include <algorithm>

#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/journal.h"
#include "isam/network.h"
#include "isam/parts.h"

namespace isam {

namespace {

enum class DialogState { Empty, StationArea, Journal };

// How far an open has come, for undoing it when a later step fails: each level undoes its
// own step and every one below it.
enum class OpenStep {
  DialogFile,  // the dialog file is open (or was created by this open)
  GateTried,   // the gate was asked for and not taken: nothing more to undo
  GateHeld,    // the gate is held (when the open takes it)
  InOpenList,  // the data and index files are open and the file set is on the open list
  LockState,   // the file set carries its lock state
};

// Opens the data and index files, reads and checks the headers, and appends the new file set
// to the open list. A failure leaves nothing open and no memory held. With dropPages the
// pages a shared folder's client kept of the files are dropped before their headers are read.
int OpenParts(EngineState& e, const FileSetNames& names, bool shared, bool readOnly, bool dropPages,
              FileSetImpl*& opened) {
  opened = nullptr;
  auto f = std::make_unique<FileSetImpl>();
  if (!f->memory.Take(*e.heap, sizeof(FileSetImpl))) return kDbErrNoMemoryOpen;
  f->engine = &e;
  f->data.AssignName(names.data);
  f->index.AssignName(names.index);
  if (int err = FsOpen(f->data, shared, readOnly)) return err;
  // Before anything is read: a second process of this station waits until the first has
  // closed, instead of working from headers the first may change without telling it (the
  // change notices go to stations, not processes).
  if (int err = FsClaimStation(f->data, e.stationNumber)) return err;
  if (dropPages) FsDropCachedPages(f->data);
  // From here on the file set's destructor closes what is open.
  f->parts.resize(1);
  f->parts[0].unitSize = 0;
  DataHeader header;
  if (int err = ReadDataHeader(*f, header)) return err;
  if (header.keyCount > kMaxKeys) return kDbErrHeaderTooManyKeys;
  if (header.recordLength < kMinRecordLength) return kDbErrRecordTooShort;
  const int n = header.keyCount;
  if (!f->partsMemory.Take(*e.heap, sizeof(PartDescriptor) * (n + 1u))) return kDbErrNoMemoryParts;
  f->parts.assign(static_cast<std::size_t>(n) + 1, PartDescriptor{});
  f->keyCount = static_cast<std::uint8_t>(n);
  PartDescriptor& data = f->Data();
  TakeDataHeader(data, header);
  data.unitSize = header.recordLength;
  if (n > 0) {
    int err = FsOpen(f->index, shared, readOnly);
    if (err == 0 && dropPages) FsDropCachedPages(f->index);
    // An index file that cannot be opened is missing as far as a repair goes; one the system
    // refuses (permissions, an I/O error) is reported as such and is no case for a repair.
    if (err != 0) {
      return err == kDbErrTooManyFiles || err == kDbErrDriveNotReady || err == kDbErrDos
                 ? err
                 : kDbErrInUseOrNoIndex;
    }
  }
  f->rowSize = 0;
  f->rowsAllocated = 0;
  for (int k = 1; k <= n; ++k) {
    PartDescriptor& p = f->parts[static_cast<std::size_t>(k)];
    p.base = f->rowSize;
    if (int err = ReadIndexHeader(*f, k)) return err;
    if (int err = CheckPageSize(p.unitSize)) return err;
    p.keyLength = static_cast<std::uint8_t>(KeyLengthFor(p.unitSize));
    f->rowSize += p.unitSize;
    f->rowsAllocated = std::max(f->rowsAllocated, p.allocated);
    p.cursor.depth = 0;
    p.cursor.valid = false;
    p.cursor.researchAllowed = true;
  }
  if (header.inUse != 0) return kDbErrInUseOrNoIndex;
  f->modified = false;
  if (!f->listMemory.Take(*e.heap, 2 * sizeof(void*))) return kDbErrNoMemoryOpen;
  f->id = EngineState::NewHandleValue();
  opened = f.get();
  e.openList.push_back(std::move(f));
  return 0;
}

}  // namespace

void Engine::DbOpenFileSet(FileSet& fileSet, std::string_view name, bool readOnly, bool noLocks,
                           bool saveMode, bool network) {
  EngineState& e = *state_;
  FileSetImpl* none = nullptr;
  if (!e.EnterOperation(FileSet(), false, 0, none)) {
    e.LeaveOperation(nullptr);
    return;
  }
  if (noLocks) readOnly = true;
  if (readOnly) saveMode = false;
  const bool shared = network && e.netKind != kNetKindNone;
  const bool gateAtOpen = shared && !noLocks;
  const bool mayCreateDialog = network ? !noLocks : saveMode;

  const FileSetNames names = SplitFileSetName(name);
  DbFile dialog;
  dialog.AssignName(names.dialog);
  bool dialogExisted = true;
  FileSetImpl* f = nullptr;

  bool dialogInFileSet = false;

  // Undoes the steps up to `level` and reports the code.
  auto fail = [&](OpenStep level, int code) {
    if (dialogInFileSet) {
      dialog = std::move(f->dialog);
      dialogInFileSet = false;
    }
    if (level >= OpenStep::LockState) f->lockState.reset();
    if (level >= OpenStep::InOpenList) {
      e.cache.DiscardFileSet(*f);
      auto it = std::find_if(e.openList.begin(), e.openList.end(),
                             [&](const auto& entry) { return entry.get() == f; });
      e.openList.erase(it);  // closes its index and data files and frees it
      f = nullptr;
    }
    // Cleaning up after a failure: the failure is the one reported.
    if (level >= OpenStep::GateHeld && gateAtOpen) (void)UnlockGate(e, dialog);
    if (dialog.IsOpen()) (void)FsClose(dialog);
    if (!dialogExisted) (void)FsDelete(dialog);
    e.Fail(code);
    e.LeaveOperation(nullptr);
  };

  // The dialog file: opened when there, created when this open may create it.
  constexpr int kDialogCreateRaces = 100;
  int createRaces = 0;
  for (;;) {
    int err = FsOpen(dialog, true, readOnly);
    if (err == 0) break;
    if (err != kDbErrFileNotFound) return fail(OpenStep::DialogFile, err);
    dialogExisted = false;
    if (!mayCreateDialog) break;
    if (readOnly) return fail(OpenStep::DialogFile, kDbErrNoStationArea);
    static constexpr std::array<std::uint8_t, 1> kByte{0};
    // Made only where the name is free: another station's dialog file is never cut. When one
    // was made first it is opened instead; its maker may have removed it again by then (an
    // open of a file set not made yet), and then this station makes its own.
    bool taken = false;
    err = FsCreateNew(dialog, taken);
    if (taken && ++createRaces < kDialogCreateRaces) {
      dialogExisted = true;
      continue;
    }
    if (err == 0) err = FsWrite(dialog, kByte);
    if (err == 0) err = FsClose(dialog);
    if (err != 0) return fail(OpenStep::DialogFile, err);
  }

  if (gateAtOpen) {
    if (int err = LockGate(e, dialog)) {
      return fail(OpenStep::GateTried, err == kLockHeldElsewhere ? kDbErrGateBusy : err);
    }
  }

  // A client of a network or FUSE mount may keep pages of these files from before another
  // machine wrote them, even across opens: they are dropped now and after every lock.
  const bool dropPages = shared && dialog.IsOpen() && ClientMayKeepOldPages(dialog);
  if (dropPages) FsDropCachedPages(dialog);
  if (int err = OpenParts(e, names, shared, readOnly, dropPages, f)) {
    return fail(OpenStep::GateHeld, err);
  }

  const int slotSize = SlotSizeFor(f->keyCount);
  const std::int64_t expectedSize = 3 + static_cast<std::int64_t>(slotSize) * (e.maxStations + 1);
  DialogState state = mayCreateDialog ? DialogState::Empty : DialogState::StationArea;
  if (dialogExisted) {
    std::int64_t size = 0;
    if (int err = FsSize(dialog, size)) return fail(OpenStep::InOpenList, err);
    state = DialogState::Journal;
    if (size == 1) {
      state = DialogState::Empty;
    } else if (size == expectedSize) {
      std::array<std::uint8_t, 2> marker{};
      if (int err = FsReadAt(dialog, 1, marker)) return fail(OpenStep::InOpenList, err);
      if (GetWord(marker, 0) == kStationAreaMarker) state = DialogState::StationArea;
    }
    if (state != DialogState::StationArea && readOnly)
      return fail(OpenStep::InOpenList, kDbErrNoStationArea);
  }

  f->dialog = std::move(dialog);
  dialogInFileSet = true;
  f->readOnly = readOnly;
  f->saveMode = saveMode;
  f->lockState.reset();

  if (network) {
    auto lock = std::make_unique<LockState>();
    if (!lock->memory.Take(*e.heap, sizeof(LockState)))
      return fail(OpenStep::InOpenList, kDbErrNoMemoryLockState);
    lock->noLocksMode = noLocks;
    lock->dropPagesAtLock = dropPages;
    lock->stationAreaLength = static_cast<std::int32_t>(expectedSize - 3);
    lock->slotSize = static_cast<std::uint16_t>(slotSize);
    f->lockState = std::move(lock);
  }

  if (state == DialogState::Journal) {
    if (gateAtOpen) {
      if (int err = LockStationAreaWithRetries(*f)) {
        return fail(OpenStep::LockState, err == kLockHeldElsewhere ? kDbErrGateBusy : err);
      }
      if (UnlockStationArea(*f) != 0) return fail(OpenStep::LockState, kDbErrDos);
    }
    if (int err = Rollback(*f)) return fail(OpenStep::LockState, err);
    state = DialogState::Empty;
  }

  if (network && state == DialogState::Empty) {
    if (int err = PublishAllChanged(*f)) return fail(OpenStep::LockState, err);
    if (saveMode && e.netKind == kNetKindNone) {
      if (int err = FsFlush(f->dialog, false)) return fail(OpenStep::LockState, err);
    }
  }

  if (gateAtOpen && UnlockGate(e, f->dialog) != 0)
    return fail(OpenStep::LockState, kDbErrGateUnlock);

  if (!mayCreateDialog) {
    // The open has succeeded by now: a dialog file that fails to close or to go is left for
    // the next open, which handles every state a dialog file can be in.
    if (f->dialog.IsOpen()) (void)FsClose(f->dialog);
    if (!readOnly && dialogExisted) (void)FsDelete(f->dialog);
  }

  // A file set no other station opens may be read through mappings of its files.
  f->data.mappedReads = f->index.mappedReads = e.mappedReads && !network;
  fileSet = EngineState::HandleOf(*f);
  e.ResetStatus();
  e.LeaveOperation(nullptr);
}

}  // namespace isam
