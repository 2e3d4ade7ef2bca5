// Creating and deleting file sets.
#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/index_format.h"
#include "isam/parts.h"

namespace isam {

namespace {

// Deletes the index file and the dialog file (failures ignored), then the data file, whose
// result is the result.
int DeleteFiles(const FileSetNames& names) {
  DbFile f;
  f.AssignName(names.index);
  FsDelete(f);
  f.AssignName(names.dialog);
  FsDelete(f);
  f.AssignName(names.data);
  return FsDelete(f);
}

}  // namespace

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
    PartDescriptor& data = f->Data();
    data.firstFree = -1;
    data.unitSize = recordLength;
    data.headerDirty = true;
    f->keyCount = static_cast<std::uint8_t>(keyCount);
    code = FsZeroAt(f->data, 0, recordLength);
    if (code == 0) code = WriteDataHeader(*f);
    if (code == 0) code = FsClose(f->data);
  }
  if (code == 0 && keyCount > 0) {
    code = FsCreate(f->index);
    if (code == 0) {
      level = 3;
      f->rowsAllocated = 0;
      f->rowSize = 0;
      for (int k = 1; k <= keyCount && code == 0; ++k) {
        const KeyDesc& desc = keys[static_cast<std::size_t>(k - 1)];
        if (desc.length < 1 || desc.length > kMaxKeyLength) {
          code = kDbErrBadKeyLength;
          break;
        }
        PartDescriptor& p = f->parts[static_cast<std::size_t>(k)];
        p.keyLength = desc.length;
        p.unitSize = PageSizeFor(desc.length);
        p.base = f->rowSize;
        f->rowSize += p.unitSize;
        p.duplicates = desc.duplicates;
        p.headerDirty = true;
      }
      if (code == 0) code = FsZeroAt(f->index, 0, f->rowSize);
      for (int k = 1; k <= keyCount && code == 0; ++k) code = WriteIndexHeader(*f, k);
      if (code == 0) code = FsClose(f->index);
    }
  }
  if (code != 0) {
    if (level >= 3) {
      if (f->index.IsOpen()) FsClose(f->index);
      FsDelete(f->index);
    }
    if (level >= 2) {
      if (f->data.IsOpen()) FsClose(f->data);
      FsDelete(f->data);
    }
  }
  e.SetStatus(code);
  e.LeaveOperation(nullptr);
}

}  // namespace isam
