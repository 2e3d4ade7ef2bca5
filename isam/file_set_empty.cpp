// Emptying an open file set in place: what the day's first run and a fresh rebuild do instead
// of deleting and creating the files, which other stations hold open and lock through.
#include <array>
#include <optional>
#include <vector>

#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/file_set_layout.h"
#include "isam/journal.h"
#include "isam/network.h"
#include "isam/parts.h"

namespace isam {

namespace {

// The descriptors of a file set that has just been created; page sizes, row offsets, key
// lengths and the duplicates flags stay.
void ResetDescriptors(FileSetImpl& f) {
  for (PartDescriptor& p : f.parts) {
    p.keyCount = 0;
    p.firstFree = -1;
    p.freeCount = 0;
    p.allocated = 0;
    p.root = 0;
    p.headerDirty = true;
    p.writtenWhileLocked = false;
    p.lastFromFreeChain = false;
    p.cursor = KeyCursor{};
  }
  f.rowsAllocated = 0;
}

void HeadersWritten(FileSetImpl& f) {
  for (PartDescriptor& p : f.parts) p.headerDirty = false;
}

// The order keeps a crash at any point visible: the data file is marked in use, still dated
// on the day its records belong to, and that is durable before the records go (a crash then
// leaves them to the repair, which keeps that date, and the next run empties them again
// instead of taking them for its own day); a data file cut to its header has none to bring
// back; it stays marked in use while the indexes are rewritten, and the header that clears
// the mark is the last write.
int EmptyFiles(FileSetImpl& f) {
  static constexpr std::array<std::uint8_t, 1> kInUse{1};
  const std::int32_t recordLength = f.Data().unitSize;
  platform::FileStamp day;
  if (int err = FsGetStamp(f.data, day)) return err;
  // Until the files are empty they hold that day's records: a close after a failure on the
  // way dates the data file on that day again, never on the run's.
  f.keptStamp = day;
  f.engine->cache.DiscardFileSet(f);
  const std::vector<PartDescriptor> before = f.parts;
  const auto rowsBefore = f.rowsAllocated;
  ResetDescriptors(f);
  if (int err = FsWriteAt(f.data, kInUseOffset, kInUse)) {
    // Nothing reached the files: they still hold the old day, and so must the descriptors
    // (a release or a close writes them back).
    f.parts = before;
    f.rowsAllocated = rowsBefore;
    return err;
  }
  if (int err = FsSetStamp(f.data, day)) return err;
  if (int err = FsFlush(f.data, true)) return err;
  if (int err = FsCutAt(f.data, recordLength)) return err;
  if (f.keyCount > 0) {
    if (int err = FsCutAt(f.index, 0)) return err;
    if (int err = WriteNewIndexRow(f)) return err;
    if (int err = FsFlush(f.index, true)) return err;
  }
  if (int err = WriteNewDataSlot(f)) return err;
  if (int err = FsFlush(f.data, true)) return err;
  HeadersWritten(f);
  f.modified = false;
  return 0;
}

// Tells every other station that every part changed. In SaveMode the journal holds the
// station area while the write lock is held; the release writes the notice then.
int TellOtherStations(FileSetImpl& f) {
  if (f.lockState == nullptr) return 0;
  if (f.saveMode) {
    f.lockState->publishPending = true;
    return 0;
  }
  return PublishAllChanged(f);
}

int Empty(FileSetImpl& f) {
  if (f.readOnly) return kDbErrEmptyReadOnly;
  // Before-images of the old pages must never be replayed over the emptied files.
  if (f.saveMode) {
    if (int err = Commit(f)) return err;
  }
  const bool alone = !f.SharedMultiUser();
  if (alone) {
    // Without the network's notices another opener would go on with its old view.
    if (int err = FsTakeSoleUse(f.data)) return err;
    if (f.keyCount > 0) {
      if (int err = FsTakeSoleUse(f.index)) {
        FsEndSoleUse(f.data);
        return err;
      }
    }
  }
  const std::optional<platform::FileStamp> keptBefore = f.keptStamp;
  int err = EmptyFiles(f);
  if (err == 0) f.keptStamp = keptBefore;
  if (err == 0) err = TellOtherStations(f);
  if (alone) {
    FsEndSoleUse(f.data);
    if (f.keyCount > 0) FsEndSoleUse(f.index);
  }
  return err;
}

}  // namespace

void Engine::DbEmptyFileSet(FileSet fileSet) {
  state_->RunOnFileSet(fileSet, kOpNeedsWriteLock | kOpEndsChangeGroup,
                       [](FileSetImpl& f) { return Empty(f); });
}

}  // namespace isam
