// Creating and deleting file sets.
#include "isam/consistency_guard.h"
#include "isam/data_file_date.h"
#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/file_set_layout.h"
#include "isam/index_format.h"
#include "isam/parts.h"
#include "platform/clock.h"
#include "platform/dos_file.h"

namespace isam {

namespace {

// Deletes the index file and the dialog file (failures ignored), then the data file, whose
// result is the result.
int DeleteFiles(const FileSetNames& names) {
  DbFile f;
  // The index and dialog files may well be absent; only the data file's result counts.
  f.AssignName(names.index);
  (void)FsDelete(f);
  f.AssignName(names.dialog);
  (void)FsDelete(f);
  // The consistency guard's side file describes the files that go.
  f.AssignName(GuardFileName(names.data));
  (void)FsDelete(f);
  f.AssignName(names.data);
  return FsDelete(f);
}

}  // namespace

void LayOutData(FileSetImpl& f, std::int32_t recordLength, std::uint16_t keyCount) {
  PartDescriptor& data = f.Data();
  data.firstFree = -1;
  data.freeCount = 0;
  data.allocated = 0;
  data.unitSize = recordLength;
  data.headerDirty = true;
  f.keyCount = static_cast<std::uint8_t>(keyCount);
}

int LayOutIndexes(FileSetImpl& f, std::uint16_t keyCount, const KeyDescs& keys) {
  f.rowsAllocated = 0;
  f.rowSize = 0;
  for (int k = 1; k <= keyCount; ++k) {
    const KeyDesc& desc = keys[static_cast<std::size_t>(k - 1)];
    if (desc.length < 1 || desc.length > kMaxKeyLength) return kDbErrBadKeyLength;
    PartDescriptor& p = f.parts[static_cast<std::size_t>(k)];
    p.keyLength = desc.length;
    p.unitSize = PageSizeFor(desc.length);
    p.base = f.rowSize;
    f.rowSize += p.unitSize;
    p.duplicates = desc.duplicates;
    p.headerDirty = true;
  }
  return 0;
}

int WriteNewDataSlot(FileSetImpl& f) {
  if (int err = FsZeroAt(f.data, 0, f.Data().unitSize)) return err;
  return WriteDataHeader(f);
}

int WriteNewIndexRow(FileSetImpl& f) {
  if (int err = FsZeroAt(f.index, 0, f.rowSize)) return err;
  for (int k = 1; k <= f.keyCount; ++k) {
    if (int err = WriteIndexHeader(f, k)) return err;
  }
  return 0;
}

void Engine::DbDeleteFileSet(std::string_view name) {
  EngineState& e = *state_;
  FileSetImpl* none = nullptr;
  if (e.EnterOperation(FileSet(), false, 0, none)) {
    e.SetStatus(DeleteFiles(SplitFileSetName(name)));
  }
  e.LeaveOperation(nullptr);
}

void Engine::DbCreateFileSet(std::string_view name, std::int32_t recordLength,
                             std::uint16_t keyCount, const KeyDescs& keys) {
  EngineState& e = *state_;
  FileSetImpl* none = nullptr;
  if (!e.EnterOperation(FileSet(), false, 0, none)) {
    e.LeaveOperation(nullptr);
    return;
  }
  int code = 0;
  if (recordLength < kMinRecordLength) code = kDbErrRecordTooShort;
  if (keyCount > kMaxKeys) code = kDbErrTooManyKeys;
  auto f = std::make_unique<FileSetImpl>();
  if (!f->memory.Take(*e.heap, sizeof(FileSetImpl))) code = kDbErrNoMemoryCreate;
  if (code != 0) {
    e.Fail(code);
    e.LeaveOperation(nullptr);
    return;
  }
  FileSetNames names = SplitFileSetName(name);
  DeleteFiles(names);
  f->engine = &e;
  if (!f->partsMemory.Take(*e.heap, sizeof(PartDescriptor) * (keyCount + 1u))) {
    e.Fail(kDbErrNoMemoryParts);
    e.LeaveOperation(nullptr);
    return;
  }
  f->parts.resize(keyCount + 1u);
  f->data.AssignName(names.data);
  f->index.AssignName(names.index);

  // Cleanup levels: 3 removes the index file, 2 the data file, 1 only the memory.
  int level = 1;
  code = FsCreate(f->data);
  if (code == 0) {
    level = 2;
    LayOutData(*f, recordLength, keyCount);
    code = WriteNewDataSlot(*f);
    if (code == 0) code = FsClose(f->data);
  }
  if (code == 0 && keyCount > 0) {
    code = FsCreate(f->index);
    if (code == 0) {
      level = 3;
      code = LayOutIndexes(*f, keyCount, keys);
      if (code == 0) code = WriteNewIndexRow(*f);
      if (code == 0) code = FsClose(f->index);
    }
  }
  if (code != 0) {
    // Cleaning up after a failure: the failure is the one reported.
    if (level >= 3) {
      if (f->index.IsOpen()) (void)FsClose(f->index);
      (void)FsDelete(f->index);
    }
    if (level >= 2) {
      if (f->data.IsOpen()) (void)FsClose(f->data);
      (void)FsDelete(f->data);
    }
  }
  e.SetStatus(code);
  e.LeaveOperation(nullptr);
}

namespace {

// A data file being made is written under this extension and takes its name only when
// complete, so an opener finds either no data file or a whole one.
constexpr std::string_view kExtNewData = "NEW";
// Creators lock this byte of the index file, one at a time; it lies just below the presence
// mark, beyond any page.
constexpr std::uint64_t kCreationByte = platform::kPresenceMarkOffset - 1;
// A creation takes milliseconds; a creator waits for another up to about ten seconds.
constexpr int kCreationLockAttempts = 1000;
constexpr int kCreationLockPauseMs = 10;

int LockCreation(DbFile& index) {
  platform::Clock& clock = platform::TheClock();
  for (int attempt = 1;; ++attempt) {
    int dos = index.file.Lock(kCreationByte, 1);
    if (dos == platform::kDosOk) return 0;
    if (dos != platform::kDosLockViolation || attempt >= kCreationLockAttempts) {
      return MapDosError(FsCall::Other, dos);
    }
    clock.Sleep(kCreationLockPauseMs);
  }
}

// Writes the new data file under its temporary name and gives it the data file's name.
int PublishNewDataFile(FileSetImpl& f, const std::string& dataName, std::int32_t day) {
  f.data.AssignName(WithExtension(dataName, kExtNewData));
  int code = FsCreate(f.data);
  if (code == 0) code = WriteNewDataSlot(f);
  if (code == 0) code = FsFlush(f.data, false);
  if (code == 0 && day > 0) code = DateFileOnDay(f.data, day);
  if (f.data.IsOpen()) {
    int closed = FsClose(f.data);
    if (code == 0) code = closed;
  }
  if (code == 0) code = FsRename(f.data, dataName);
  if (code != 0) (void)FsDelete(f.data);  // the failure is the one reported
  return code;
}

}  // namespace

void Engine::DbCreateFileSetIfAbsent(std::string_view name, std::int32_t recordLength,
                                     std::uint16_t keyCount, const KeyDescs& keys, std::int32_t day,
                                     bool& created) {
  created = false;
  EngineState& e = *state_;
  FileSetImpl* none = nullptr;
  if (!e.EnterOperation(FileSet(), false, 0, none)) {
    e.LeaveOperation(nullptr);
    return;
  }
  auto f = std::make_unique<FileSetImpl>();
  int code = 0;
  if (recordLength < kMinRecordLength) code = kDbErrRecordTooShort;
  if (keyCount > kMaxKeys) code = kDbErrTooManyKeys;
  if (code == 0 && !f->memory.Take(*e.heap, sizeof(FileSetImpl))) code = kDbErrNoMemoryCreate;
  if (code == 0 && !f->partsMemory.Take(*e.heap, sizeof(PartDescriptor) * (keyCount + 1u))) {
    code = kDbErrNoMemoryParts;
  }
  if (code == 0) {
    f->engine = &e;
    f->parts.resize(keyCount + 1u);
    LayOutData(*f, recordLength, keyCount);
    code = LayOutIndexes(*f, keyCount, keys);
  }
  if (code != 0) {
    e.Fail(code);
    e.LeaveOperation(nullptr);
    return;
  }
  const FileSetNames names = SplitFileSetName(name);
  f->index.AssignName(names.index);
  // The index file is made first and the data file last: an opener that finds the data file
  // finds the index file complete. A file set without keys has no index file to serialise
  // creators on; its data file alone is checked for just before it takes its name.
  if (keyCount > 0) {
    code = FsOpenOrCreate(f->index);
    if (code == 0) code = LockCreation(f->index);
  }
  if (code == 0 && !platform::DosFileExists(names.data)) {
    if (keyCount > 0) {
      // Whatever an index file without its data file holds (a creator that stopped half
      // way) is replaced.
      code = FsCutAt(f->index, 0);
      if (code == 0) code = WriteNewIndexRow(*f);
      if (code == 0) code = FsFlush(f->index, false);
    }
    if (code == 0) code = PublishNewDataFile(*f, names.data, day);
    created = code == 0;
  }
  // Closing the index file drops the creation lock.
  // What was written through it has been flushed: a failed close loses nothing.
  if (f->index.IsOpen()) (void)FsClose(f->index);
  e.SetStatus(code);
  e.LeaveOperation(nullptr);
}

}  // namespace isam
