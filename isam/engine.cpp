// The engine frame: status, start and stop, the entry and exit steps of every operation.
#include <algorithm>
#include <atomic>

#include "isam/change_group.h"
#include "isam/engine_state.h"
#include "isam/expanded_heap.h"
#include "isam/network.h"
#include "platform/heap_budget.h"

namespace isam {

// Both heaps are made before the engine, so that they outlive it: the engine's exit step
// (closing what is still open) may still write pages from their buffers.
EngineState::EngineState() : heap(&platform::TheHeap()), expandedHeap(&TheExpandedHeap()) {}

EngineState::~EngineState() {
  // At program exit (or when a test's engine goes) every file set still open is closed,
  // errors ignored, so that its headers reach the disk.
  if (started) (void)CloseAll();
  openList.clear();
  cache.Release();  // also gives back a mapping saved by those closes
}

std::uint32_t EngineState::NewHandleValue() {
  // Process-wide and never reused, so a closed or another engine's handle is never taken
  // for an open one.
  static std::atomic<std::uint32_t> next{0x51190000u};
  return ++next;
}

FileSetImpl* EngineState::Find(FileSet handle) {
  if (!handle) return nullptr;
  for (auto& f : openList) {
    if (f->id == handle.Id()) return f.get();
  }
  return nullptr;
}

bool EngineState::IsOpen(const FileSetImpl* f) const {
  for (const auto& entry : openList) {
    if (entry.get() == f) return true;
  }
  return false;
}

void EngineState::ResetEngine() {
  ResetStatus();
  cache.RestoreMapping();  // no saved mapping context is left behind
}

bool EngineState::EnterOperation(FileSet handle, bool withFileSet, int flags,
                                 FileSetImpl*& fileSet) {
  fileSet = nullptr;
  ResetStatus();
  if (!started) {
    Fail(kDbErrNotStarted);
    return false;
  }
  if (!withFileSet) return true;
  FileSetImpl* f = Find(handle);
  if (f == nullptr) {
    Fail(kDbErrNotOpen);
    return false;
  }
  fileSet = f;
  LockState* lock = f->lockState.get();
  if ((flags & kOpNeedsWriteLock) != 0 && lock != nullptr && !lock->writeLockHeld) {
    Fail(kDbErrNoWriteLock);
    return false;
  }
  // After a failure rolled a change group back, its remaining changes are refused until its
  // end: they would build on changes that are gone.
  if ((flags & kOpNeedsWriteLock) != 0 && f->group.failure != 0) {
    Fail(kDbErrChangeGroupRolledBack);
    return false;
  }
  if ((flags & kOpEndsChangeGroup) != 0) {
    if (int err = EndAnyGroup(*f)) {
      Fail(err);
      return false;
    }
  }
  if ((flags & kOpTakesKeyNumber) != 0) {
    int key = flags & 0xFF;
    if (key == 0 || key > f->keyCount) {
      Fail(kDbErrBadKeyNumber);
      return false;
    }
  }
  if (lock == nullptr) return true;
  lock->temporaryReadLock = false;
  if ((flags & kOpNeedsReadLock) != 0 && !lock->writeLockHeld && !lock->noLocksMode) {
    int err = TakeTemporaryReadLock(*f);
    if (err != 0) {
      Fail(err == kLockHeldElsewhere ? kDbErrReadLock : err);
      return false;
    }
    lock->temporaryReadLock = true;
  }
  return true;
}

void EngineState::LeaveOperation(FileSetImpl* f) {
  if (!started) return;
  // The page frame shows again what the caller had mapped before the operation.
  if (buffersInExpandedMemory) cache.RestoreMapping();
  if (f == nullptr) return;
  // A failed read or write is not turned into a lock conflict: the file layer reports a
  // region locked by another station as 10397 itself, and anything else (permission refused,
  // an I/O error) would not go away by waiting.
  LockState* lock = f->lockState.get();
  if (lock == nullptr) return;
  if (lock->temporaryReadLock) {
    if (ReleaseTemporaryReadLock(*f) != 0) {
      Fail(kDbErrReadUnlock);
    } else {
      lock->temporaryReadLock = false;
    }
  }
}

int EngineState::CloseAll() {
  int first = 0;
  // Each close unlinks its entry, so walk a copy of the list.
  std::vector<FileSetImpl*> entries;
  for (auto& f : openList) entries.push_back(f.get());
  for (FileSetImpl* f : entries) {
    int err = CloseFileSet(*f);
    if (err != 0 && first == 0) first = err;
  }
  return first;
}

Engine::Engine() : state_(std::make_unique<EngineState>()) {}
Engine::~Engine() = default;

bool Engine::DbOk() const {
  return state_->ok;
}
std::int16_t Engine::DbErrorCode() const {
  return state_->code;
}
std::uint16_t Engine::DbErrorClass() const {
  return ErrorClassOf(state_->code);
}
std::uint16_t Engine::DbStationNumber() const {
  return state_->stationNumber;
}
void Engine::SetDbStationNumber(std::uint16_t station) {
  state_->stationNumber = station;
}
std::uint16_t Engine::DbMaxStations() const {
  return state_->maxStations;
}

std::int32_t Engine::DbInitEngine(std::uint8_t netKind, std::int32_t bufferSpec,
                                  std::uint16_t emsBuffers) {
  EngineState& e = *state_;
  e.ResetStatus();
  if (e.started) {
    e.Fail(kDbErrStarted);
    return 0;
  }
  e.ResetEngine();
  e.openList.clear();
  if (int err = SelectNetworkKind(e, netKind)) {
    e.Fail(err);
    return 0;
  }
  e.singleUser = netKind == kNetKindNone;
  e.netKind = netKind;
  // Without expanded memory the argument is ignored. The cache saves and restores the
  // caller's mapping around setting up expanded buffers.
  ExpandedHeap* expanded = e.expandedHeap;
  if (expanded == nullptr || !expanded->Available()) emsBuffers = 0;
  PageCache::Counts counts;
  if (int err = e.cache.Allocate(bufferSpec, emsBuffers, *e.heap, expanded, counts)) {
    (void)NetworkExit(e);  // the buffer error is the one reported
    e.Fail(err);
    return 0;
  }
  e.buffersInExpandedMemory = counts.expanded != 0;
  e.started = true;
  // Each count has its 16 bits: a pool of more than 65,535 ordinary buffers must not read as
  // expanded ones.
  auto half = [](int count) { return static_cast<std::uint32_t>(std::min(count, 0xFFFF)); };
  return static_cast<std::int32_t>(half(counts.expanded) << 16 | half(counts.ordinary));
}

std::int64_t Engine::DbBufferCount() const {
  return state_->started ? state_->cache.SlotCount() : 0;
}

void Engine::DbSetMappedReads(bool on) {
  state_->mappedReads = on;
}

void Engine::DbExitEngine() {
  EngineState& e = *state_;
  e.ResetStatus();
  if (!e.started) {
    e.Fail(kDbErrNotStarted);
    return;
  }
  if (int err = e.CloseAll()) {
    // No LeaveOperation follows: the mapping the closes used is given back here.
    e.cache.RestoreMapping();
    e.Fail(err);
    return;
  }
  // The mapping stays saved while the buffers are released; releasing restores it.
  e.cache.SaveMapping();
  e.started = false;
  e.cache.Release();
  e.buffersInExpandedMemory = false;
  if (NetworkExit(e) != 0) e.Fail(kDbErrNetExit);
}

Engine& DefaultEngine() {
  // The heap budget is made first so that it outlives the engine, whose exit step (closing
  // what is still open) gives memory back to it.
  platform::TheHeap();
  // The engine's module start-up: expanded memory is looked for once (normally there is none).
  static const bool expandedMemory = TheExpandedHeap().Start();
  (void)expandedMemory;
  static Engine engine;
  return engine;
}

}  // namespace isam
