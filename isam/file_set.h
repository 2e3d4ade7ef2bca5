#pragma once
// One open file set in memory: its three files, its part descriptors (entry 0 the data file,
// entry k index k) and its flags. The engine owns it from open to close.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "isam/change_group.h"
#include "isam/file_layer.h"
#include "isam/heap_block.h"

namespace isam {

struct EngineState;
struct LockState;

inline constexpr int kCursorLevels = 8;

// Position in one index between calls: path[0] is the root level; path[depth - 1] is the
// current page and slot. Depth 0 stands before the first key.
struct KeyCursor {
  struct Level {
    std::int32_t page = 0;
    std::uint8_t slot = 0;
  };
  std::array<Level, kCursorLevels> path{};
  std::uint8_t depth = 0;
  bool valid = false;
  bool researchAllowed = true;
};

struct PartDescriptor {
  std::int32_t keyCount = 0;    // index: entries in the index
  std::int32_t firstFree = -1;  // free chain head; -1 when empty
  std::int32_t freeCount = 0;
  std::int32_t allocated = 0;   // highest record or page number handed out
  std::int32_t unitSize = 0;    // data: record length; index: page size P
  std::int32_t root = 0;        // index: 0 = empty
  std::uint8_t duplicates = 0;  // index
  bool headerDirty = false;
  bool writtenWhileLocked = false;
  bool lastFromFreeChain = false;
  std::uint8_t keyLength = 0;  // index: L, 1..30
  std::int32_t base = 0;       // index: B_k, offset inside every row
  KeyCursor cursor;            // index
};

struct FileSetImpl {
  EngineState* engine = nullptr;
  std::uint32_t id = 0;  // the handle's value while open; 0 once closed
  DbFile data;
  DbFile index;
  DbFile dialog;
  std::uint8_t keyCount = 0;
  std::int32_t rowSize = 0;        // R: sum of the page sizes
  std::int32_t rowsAllocated = 0;  // page rows beyond row 0
  std::vector<PartDescriptor> parts;
  bool modified = false;
  bool readOnly = false;
  bool saveMode = false;
  // SaveMode without a LockState: the journal is known to be one byte long on disk (cut and
  // flushed, nothing appended since), so a commit has nothing to do.
  bool journalEmpty = false;
  // SaveMode: records were appended to the journal since its last flush.
  bool journalUnflushed = false;
  ChangeGroup group;  // DbBeginChange .. DbEndChange
  // The day the data file is kept dated on (day number; 0: as the writes leave it).
  std::int32_t day = 0;
  // A modification time the data file is given back before every release of the write lock
  // and at the close, in place of dating it on `day` (a repair keeps the day it found).
  std::optional<platform::FileStamp> keptStamp;
  // Opened for repair: the in-use byte was set when the write lock was first taken.
  bool foundInUse = false;
  std::unique_ptr<LockState> lockState;  // present exactly when opened with Network

  HeapBlock memory;       // the FileSet itself
  HeapBlock partsMemory;  // its part descriptors
  HeapBlock listMemory;   // its open-list entry

  FileSetImpl();
  ~FileSetImpl();

  PartDescriptor& Data() { return parts[0]; }
  // Shared in multi-user mode: opened with Network on an engine with a network kind.
  bool SharedMultiUser() const;
  // Index file offset of page p of index k.
  std::int64_t PageOffset(int k, std::int32_t page) const {
    return static_cast<std::int64_t>(page) * rowSize + parts[k].base;
  }
  std::int64_t RecordOffset(std::int32_t record) const {
    return static_cast<std::int64_t>(record) * parts[0].unitSize;
  }
};

}  // namespace isam
