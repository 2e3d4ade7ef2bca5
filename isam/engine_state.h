#pragma once
// All state of one engine: status, network kind and station, the open list, the page
// buffer pool. Every public operation runs EnterOperation first and LeaveOperation last.
#include <cstdint>
#include <memory>
#include <vector>

#include "isam/file_set.h"
#include "isam/isam.h"
#include "isam/page_cache.h"

namespace platform {
class HeapBudget;
}

namespace isam {

// Entry flags; with kOpTakesKeyNumber the low 8 bits carry the key number.
inline constexpr int kOpNeedsWriteLock = 0x100;
inline constexpr int kOpNeedsReadLock = 0x200;
inline constexpr int kOpTakesKeyNumber = 0x400;
// The operation works on the files as a whole: a change group still open is committed first.
inline constexpr int kOpEndsChangeGroup = 0x800;
// The entry flag for key number k; numbers beyond a byte stay out of range.
constexpr int KeyNumberFlag(std::uint16_t k) {
  return kOpTakesKeyNumber | (k > 0xFF ? 0xFF : k);
}

struct EngineState {
  EngineState();
  ~EngineState();

  // Status of the last operation.
  bool ok = true;
  std::int16_t code = 0;
  void ResetStatus() {
    ok = true;
    code = 0;
  }
  void Fail(int errorCode) {
    ok = false;
    code = static_cast<std::int16_t>(errorCode);
  }
  // 0 resets the status, any other code fails with it.
  void SetStatus(int errorCode) {
    if (errorCode == 0) {
      ResetStatus();
    } else {
      Fail(errorCode);
    }
  }

  bool started = false;
  std::uint8_t netKind = kNetKindNone;
  bool singleUser = true;
  std::uint16_t stationNumber = 0;
  std::uint16_t maxStations = 0;
  // Open file sets in the order they were opened.
  std::vector<std::unique_ptr<FileSetImpl>> openList;
  PageCache cache;
  // Page buffers live (partly) in expanded memory; the saved mapping is the cache's.
  bool buffersInExpandedMemory = false;
  // File sets opened without the network flag read their data and index files through a
  // shared mapping (DbSetMappedReads).
  bool mappedReads = false;
  platform::HeapBudget* heap = nullptr;
  // The expanded heap that DbInitEngine's EmsBuffers draw on (the program's one heap; tests
  // may put their own here before DbInitEngine).
  ExpandedHeap* expandedHeap = nullptr;

  // The open file set that the handle names, or nullptr. Compares handle values only.
  FileSetImpl* Find(FileSet handle);
  bool IsOpen(const FileSetImpl* f) const;
  static FileSet HandleOf(const FileSetImpl& f) { return FileSet(f.id); }
  static std::uint32_t NewHandleValue();

  // Returns the file set to work on, or nullptr: with `handle` false (no file set) nullptr
  // and the status tells whether to go on; with a handle, nullptr means the entry failed.
  bool EnterOperation(FileSet handle, bool withFileSet, int flags, FileSetImpl*& fileSet);
  void LeaveOperation(FileSetImpl* fileSet);
  // An operation on an open file set whose whole work is `work(f)`, returning a code: the
  // entry check with `flags`, the work, its status, the leave.
  template <typename Work>
  void RunOnFileSet(FileSet handle, int flags, Work&& work) {
    FileSetImpl* f = nullptr;
    if (EnterOperation(handle, true, flags, f)) SetStatus(work(*f));
    LeaveOperation(f);
  }

  // Engine start and stop steps shared with the start-up and exit hooks.
  void ResetEngine();
  // Closes every open file set; returns the first failure's code.
  [[nodiscard]] int CloseAll();
  // Closes one file set (DbCloseFileSet's steps after the entry check).
  [[nodiscard]] int CloseFileSet(FileSetImpl& f);
};

}  // namespace isam
