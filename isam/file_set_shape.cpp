/*
 * Copies an open file set's shape from its part descriptors into a FileSetShape under a read-lock
 * operation; when the operation cannot be entered the shape stays zeroed.
 */
#include "isam/file_set_shape.h"

#include "isam/engine_internals.h"
#include "isam/engine_state.h"

namespace isam {

bool DescribeFileSet(Engine& engine, FileSet fileSet, FileSetShape& shape) {
  EngineState& e = StateOf(engine);
  FileSetImpl* f = nullptr;
  shape = FileSetShape{};
  if (e.EnterOperation(fileSet, true, kOpNeedsReadLock, f)) {
    const PartDescriptor& data = f->Data();
    shape.recordLength = data.unitSize;
    // This is the slots handed out less those on the free chain: 100 allocated with 7 free gives
    // 93.
    shape.usedRecords = data.allocated - data.freeCount;
    shape.keyCount = f->keyCount;
    for (int k = 1; k <= f->keyCount && k <= kMaxKeys; ++k) {
      const PartDescriptor& part = f->parts[static_cast<std::size_t>(k)];
      shape.keys[static_cast<std::size_t>(k - 1)] = {part.keyLength, part.duplicates};
      shape.keyEntries[static_cast<std::size_t>(k - 1)] = part.keyCount;
    }
    e.ResetStatus();
  }
  e.LeaveOperation(f);
  return e.ok;
}

}  // namespace isam
