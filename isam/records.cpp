// Data records: numbers from the free chain or appended, and the five record operations.
#include "isam/records.h"

#include <array>

#include "isam/change_group.h"
#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/journal.h"
#include "isam/parts.h"

namespace isam {

int MarkInUse(FileSetImpl& f) {
  if (f.modified) return 0;
  f.modified = true;
  if (f.saveMode) return 0;
  static constexpr std::array<std::uint8_t, 1> kInUse{1};
  int err = FsWriteAt(f.data, kInUseOffset, kInUse);
  // W4: the mark is on disk before any record or index page it covers can be: a crash at any
  // later point leaves a file set that the next open recognises as cut short.
  if (err == 0) err = FlushDataFile(f);
  if (err != 0) f.modified = false;  // the next change tries again
  return err;
}

int MakeChangesDurable(FileSetImpl& f) {
  if (f.keyCount > 0) {
    if (int err = FsFlush(f.index, f.SharedMultiUser())) return err;
  }
  return FlushDataFile(f);
}

int FlushDataFile(FileSetImpl& f) {
  return FsFlush(f.data, f.SharedMultiUser());
}

// S4: a full flush, because the data file's modification time is the database's day.
int SaveDataHeader(FileSetImpl& f) {
  PartDescriptor& data = f.Data();
  if (data.headerDirty || !f.saveMode) {
    if (int err = WriteDataHeader(f)) return err;
    data.headerDirty = false;
    data.writtenWhileLocked = true;
  }
  return FlushDataFile(f);
}

namespace {

// The end of a SaveMode record operation: commit what succeeded, roll back what failed (W3).
int FinishSaveMode(FileSetImpl& f, int code, int rolledBackCode) {
  if (code == 0) return Commit(f);
  int rollback = Rollback(f);
  return rollback == 0 ? rolledBackCode : rollback;
}

// The end of a record operation that added or deleted a record. Inside a change group the
// group's end commits and a failure rolls the whole group back; otherwise, in SaveMode, the
// data header is written and the operation committed, or rolled back on failure.
int FinishRecordChange(FileSetImpl& f, bool grouped, int code, int rolledBackCode) {
  if (grouped) {
    if (code != 0) return RollBackGroup(f, rolledBackCode);
    f.group.dataChanged = true;
    return 0;
  }
  if (!f.saveMode) return code;
  if (code == 0) code = f.SharedMultiUser() ? WriteDataHeader(f) : SaveDataHeader(f);
  return FinishSaveMode(f, code, rolledBackCode);
}

bool RecordSizeMatches(const FileSetImpl& f, std::size_t size) {
  return size == static_cast<std::size_t>(f.parts[0].unitSize);
}

using HeaderImageBytes = std::array<std::uint8_t, kIndexHeaderSize>;

// The header records for a record number just handed out inside a group: the image from
// before the group once; a later record taken from the free chain gets a record naming it
// as the chain head (restoring its link) followed by that image again. A record the group
// deleted earlier is skipped: its content from before the group is in the journal already,
// and the chain before the group did not hold it.
int RecordGroupedAllocation(FileSetImpl& f, std::int32_t number, std::int32_t relink,
                            const HeaderImageBytes& image) {
  const bool fromChain = f.Data().lastFromFreeChain;
  const bool recordedBefore = !GroupAddUnit(f, 0, number);
  if (GroupAddHeader(f, 0)) return RecordHeader(f, 0, image, relink);
  if (!fromChain || recordedBefore) return 0;
  return RecordNamedHeader(f, 0, number, relink, image);
}

// The header records for a record about to be deleted. Putting it on the free chain writes
// the chain link over its first 4 bytes: a record naming it as the chain head keeps those
// bytes as its relink value, so a rollback gives the record back whole (J3); the image
// recorded after it restores the header. In a group a record the group added itself needs
// no such record (it was free or beyond the records handed out before the group).
int RecordDeletion(FileSetImpl& f, std::int32_t number, bool grouped,
                   const HeaderImageBytes& image) {
  const PartDescriptor& data = f.Data();
  const bool named =
      number >= 1 && number <= data.allocated && (!grouped || GroupAddUnit(f, 0, number));
  const bool first = grouped && GroupAddHeader(f, 0);
  if (named) {
    std::array<std::uint8_t, 4> firstBytes{};
    if (int err = FsReadAt(f.data, f.RecordOffset(number), firstBytes)) return err;
    return RecordNamedHeader(f, 0, number, GetLong(firstBytes, 0), image);
  }
  if (grouped && !first) return 0;
  return RecordHeader(f, 0, image, kNoRelink);
}

}  // namespace

void Engine::DbAddRec(FileSet fileSet, std::int32_t& recordNumber,
                      std::span<const std::uint8_t> record) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (!e.EnterOperation(fileSet, true, kOpNeedsWriteLock, f)) {
    e.LeaveOperation(f);
    return;
  }
  if (!RecordSizeMatches(*f, record.size())) {
    e.Fail(kDbErrBufferSize);
    e.LeaveOperation(f);
    return;
  }
  PartDescriptor& data = f->Data();
  const bool shared = f->SharedMultiUser();
  const bool grouped = Grouped(*f);
  int code = MarkInUse(*f);
  HeaderImageBytes image{};
  if (code == 0 && f->saveMode) image = grouped ? GroupImage(*f, 0) : HeaderImage(*f, 0);
  const std::int32_t oldHead = data.firstFree;
  std::int32_t number = 0;
  bool allocated = false;
  auto undoAllocation = [&] {
    if (data.lastFromFreeChain) {
      data.firstFree = oldHead;
      data.freeCount += 1;
    } else {
      data.allocated -= 1;
    }
  };
  if (code == 0) {
    code = AllocateUnit(*f, 0, number);
    allocated = code == 0;
  }
  if (code == 0 && f->saveMode) {
    const bool fromChain = data.lastFromFreeChain;
    std::int32_t relink = fromChain ? data.firstFree : kNoRelink;
    code = grouped ? RecordGroupedAllocation(*f, number, relink, image)
                   : RecordHeader(*f, 0, image, relink);
    if (code != 0) {
      // Without its before-image nothing can restore the number, so give it back here,
      // whether it was appended or taken from the free chain.
      undoAllocation();
      allocated = false;
    } else if (!shared && (!grouped || (fromChain && f->journalUnflushed))) {
      // W1, S2: before the record slot and the header change. In a group the header waits
      // for the group's end, and a slot beyond the records handed out before it holds
      // nothing to protect; only a free record's link is overwritten now.
      code = FlushJournal(*f);
    }
  }
  if (code == 0) {
    code = FsWriteAt(f->data, f->RecordOffset(number), record);
    if (code != 0) {
      undoAllocation();
      allocated = false;
    }
  }
  code = FinishRecordChange(*f, grouped, code, kDbErrAddRecRolledBack);
  if (code == 0 && allocated) recordNumber = number;
  e.SetStatus(code);
  e.LeaveOperation(f);
}

void Engine::DbDeleteRec(FileSet fileSet, std::int32_t recordNumber) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (!e.EnterOperation(fileSet, true, kOpNeedsWriteLock, f)) {
    e.LeaveOperation(f);
    return;
  }
  if (recordNumber == 0) {
    e.Fail(kDbErrDeleteRecZero);
    e.LeaveOperation(f);
    return;
  }
  const bool shared = f->SharedMultiUser();
  const bool grouped = Grouped(*f);
  int code = MarkInUse(*f);
  if (code == 0 && f->saveMode) {
    const HeaderImageBytes image = grouped ? GroupImage(*f, 0) : HeaderImage(*f, 0);
    code = RecordDeletion(*f, recordNumber, grouped, image);
    // W1, S2: before the link reaches the record.
    if (code == 0 && !shared && f->journalUnflushed) code = FlushJournal(*f);
  }
  if (code == 0) code = ReleaseUnit(*f, 0, recordNumber);
  code = FinishRecordChange(*f, grouped, code, kDbErrDeleteRecRolledBack);
  e.SetStatus(code);
  e.LeaveOperation(f);
}

void Engine::DbGetRec(FileSet fileSet, std::int32_t recordNumber, std::span<std::uint8_t> buffer,
                      bool noLock) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, noLock ? 0 : kOpNeedsReadLock, f)) {
    if (!RecordSizeMatches(*f, buffer.size())) {
      e.Fail(kDbErrBufferSize);
    } else {
      // Record 0 is the header slot; no other range test is made.
      e.SetStatus(FsReadAt(f->data, f->RecordOffset(recordNumber), buffer));
    }
  }
  e.LeaveOperation(f);
}

void Engine::DbPutRec(FileSet fileSet, std::int32_t recordNumber,
                      std::span<const std::uint8_t> record, bool noLock) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  if (e.EnterOperation(fileSet, true, noLock ? 0 : kOpNeedsWriteLock, f)) {
    if (f->group.failure != 0) {
      e.Fail(kDbErrChangeGroupRolledBack);
    } else if (recordNumber == 0) {
      e.Fail(kDbErrPutRecZero);
    } else if (!RecordSizeMatches(*f, record.size())) {
      e.Fail(kDbErrBufferSize);
    } else {
      // A rewritten record whose keys change next is half a change until they have: the
      // file set is in use from here on, like for any other change.
      int code = noLock ? 0 : MarkInUse(*f);
      if (code == 0) code = FsWriteAt(f->data, f->RecordOffset(recordNumber), record);
      if (code == 0 && Grouped(*f)) {
        f->group.dataChanged = true;  // S4 at the group's end
      } else if (code == 0 && f->saveMode && !f->SharedMultiUser()) {
        code = FlushDataFile(*f);
      }
      e.SetStatus(code);
    }
  }
  e.LeaveOperation(f);
}

std::int32_t Engine::DbUsedRecs(FileSet fileSet) {
  EngineState& e = *state_;
  FileSetImpl* f = nullptr;
  std::int32_t used = 0;
  if (e.EnterOperation(fileSet, true, kOpNeedsReadLock, f)) {
    used = f->Data().allocated - f->Data().freeCount;
  }
  e.LeaveOperation(f);
  return e.ok ? used : 0;
}

}  // namespace isam
