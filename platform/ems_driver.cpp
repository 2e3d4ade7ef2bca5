/*
 * Emulates the expanded-memory driver with one Driver object that the exported Ems functions reach
 * through theDriver, after Enter checks that it is present and that no injected failure applies.
 * Setup makes a memory file sized for every backing page and reserves the frame inaccessible.
 * Allocate marks backing pages used and lists them under a handle. Map, Save, Restore and Release
 * change what the frame shows only through Show, which maps a file page or inaccessible memory
 * over one slot and records it in mapped_.
 */
#include "platform/ems_driver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace platform {
namespace {

constexpr int kNoPage = -1;  // a physical page that shows nothing
// Handle numbers run 1..254 and index handles_ directly, which has 255 slots; slot 0 is never
// filled and Find rejects it.
constexpr std::uint16_t kMaxHandle = 254;

using PhysicalMap = std::array<int, kEmsPhysicalPages>;  // backing page per physical page

// Logical page i of a handle is backing page pages[i], found at file offset pages[i] * 16384;
// savedMap is meaningful only while saved is true.
struct Handle {
  std::vector<int> pages;  // backing page of each logical page
  bool saved = false;
  PhysicalMap savedMap{};
};

// Of later calls, `after` still succeed and then `count` fail. For example, after 2 and count 1:
// calls one and two pass, call three fails, and every later call passes.
struct Failure {
  int after = 0;
  int count = 0;
};

class Driver {
 public:
  ~Driver() {
    if (frame_ != nullptr) munmap(frame_, kEmsFrameSize);
    if (memfd_ >= 0) close(memfd_);
  }

  // The page count sets the memory file size, e.g. 10 pages give 163840 bytes. When a step fails,
  // the destructor releases whatever was already made, since memfd_ and frame_ are set as each
  // step succeeds.
  bool Setup(std::uint16_t pages, std::uint8_t version) {
    version_ = version;
    backingUsed_.assign(pages, false);
    mapped_.fill(kNoPage);
    memfd_ = memfd_create("kestrel-ems", MFD_CLOEXEC);
    if (memfd_ < 0) return false;
    if (ftruncate(memfd_, static_cast<off_t>(pages) * kEmsPageSize) != 0) return false;
    // The frame is reserved inaccessible; pages are mapped over it at fixed addresses.
    void* frame = mmap(nullptr, kEmsFrameSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (frame == MAP_FAILED) return false;
    frame_ = static_cast<std::uint8_t*>(frame);
    return true;
  }

  // `after` is used up before `count`. Functions without an entry, or whose count is spent, pass.
  bool Fails(EmsFunction function) {
    auto it = failures_.find(function);
    if (it == failures_.end()) return false;
    Failure& f = it->second;
    if (f.after > 0) {
      --f.after;
      return false;
    }
    if (f.count > 0) {
      --f.count;
      return true;
    }
    return false;
  }

  std::uint8_t* Frame() const { return frame_; }
  std::uint8_t Version() const { return version_; }

  std::uint16_t FreeCount() const {
    std::uint16_t n = 0;
    for (bool used : backingUsed_) n += used ? 0 : 1;
    return n;
  }
  std::uint16_t TotalCount() const { return static_cast<std::uint16_t>(backingUsed_.size()); }

  // Checks run in order: zero pages, then total, then free, then handles. The lowest unused handle
  // number is taken, and the first free backing pages in ascending order. For example, with
  // backing pages 0 and 2 free, a request for two pages gets [0, 2].
  int Allocate(std::uint16_t pages, std::uint16_t& handle) {
    if (pages == 0) return kEmsZeroPagesAsked;
    if (pages > TotalCount()) return kEmsNotEnoughTotalPages;
    if (pages > FreeCount()) return kEmsNotEnoughFreePages;
    std::uint16_t number = 1;
    while (number <= kMaxHandle && handles_[number]) ++number;
    if (number > kMaxHandle) return kEmsNoMoreHandles;
    auto h = std::make_unique<Handle>();
    for (std::size_t b = 0; b < backingUsed_.size() && h->pages.size() < pages; ++b) {
      if (!backingUsed_[b]) {
        backingUsed_[b] = true;
        h->pages.push_back(static_cast<int>(b));
      }
    }
    handles_[number] = std::move(h);
    handle = number;
    return kEmsOk;
  }

  Handle* Find(std::uint16_t handle) {
    if (handle == 0 || handle > kMaxHandle) return nullptr;
    return handles_[handle].get();
  }

  // Nothing stops one backing page from showing in two physical pages; with shared mappings, both
  // slots then show the same bytes.
  int Map(std::uint16_t handle, std::uint16_t logicalPage, int physicalPage) {
    Handle* h = Find(handle);
    if (h == nullptr) return kEmsInvalidHandle;
    if (physicalPage < 0 || physicalPage >= kEmsPhysicalPages) return kEmsPhysicalPageOutOfRange;
    if (logicalPage >= h->pages.size()) return kEmsLogicalPageOutOfRange;
    return Show(physicalPage, h->pages[logicalPage]);
  }

  // Clearing other handles' saved maps keeps a later Restore from showing a backing page that a
  // new Allocate may hand to another handle.
  int Release(std::uint16_t handle) {
    Handle* h = Find(handle);
    if (h == nullptr) return kEmsInvalidHandle;
    if (h->saved) return kEmsContextStillSaved;
    for (int backing : h->pages) {
      backingUsed_[backing] = false;
      // Nothing may show a page that no longer belongs to anyone, now or after a restore.
      for (int p = 0; p < kEmsPhysicalPages; ++p) {
        if (mapped_[p] == backing) Show(p, kNoPage);
      }
      for (auto& other : handles_) {
        if (!other) continue;
        for (int& saved : other->savedMap) {
          if (saved == backing) saved = kNoPage;
        }
      }
    }
    // Resetting the slot frees the handle number for the next Allocate.
    handles_[handle].reset();
    return kEmsOk;
  }

  // All four physical pages are saved, not only those showing this handle's pages.
  int Save(std::uint16_t handle) {
    Handle* h = Find(handle);
    if (h == nullptr) return kEmsInvalidHandle;
    if (h->saved) return kEmsContextAlreadySaved;
    h->saved = true;
    h->savedMap = mapped_;
    return kEmsOk;
  }

  // When a Show fails, the slots before it are already changed and the saved mapping is kept.
  int Restore(std::uint16_t handle) {
    Handle* h = Find(handle);
    if (h == nullptr) return kEmsInvalidHandle;
    if (!h->saved) return kEmsNoSavedContext;
    for (int p = 0; p < kEmsPhysicalPages; ++p) {
      int status = Show(p, h->savedMap[p]);
      if (status != kEmsOk) return status;
    }
    h->saved = false;
    return kEmsOk;
  }

  void InjectFailureForTests(EmsFunction function, int count, int after) {
    failures_[function] = Failure{after, count};
  }
  void ClearFailuresForTests() { failures_.clear(); }

 private:
  // Makes physical page `physicalPage` show backing page `backing`, or nothing.
  int Show(int physicalPage, int backing) {
    // For example, physical page 2 starts at frame_ + 32768.
    void* at = frame_ + static_cast<std::size_t>(physicalPage) * kEmsPageSize;
    void* got;
    if (backing == kNoPage) {
      got = mmap(at, kEmsPageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    } else {
      got = mmap(at, kEmsPageSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, memfd_,
                 static_cast<off_t>(backing) * kEmsPageSize);
    }
    if (got == MAP_FAILED) return kEmsInternalError;
    mapped_[physicalPage] = backing;
    return kEmsOk;
  }

  int memfd_ = -1;
  std::uint8_t* frame_ = nullptr;
  std::uint8_t version_ = 0;
  std::vector<bool> backingUsed_;
  PhysicalMap mapped_{};
  std::array<std::unique_ptr<Handle>, kMaxHandle + 1> handles_;
  std::map<EmsFunction, Failure> failures_;
};

// Holds a driver released from a unique_ptr by InstallEmsDriverForTests and deleted by
// RemoveEmsDriverForTests.
Driver* theDriver = nullptr;

// Common entry of every driver function: the driver must be there and the call not failed on
// purpose.
int Enter(EmsFunction function) {
  // A return of 0 lets callers write `if (int status = Enter(...)) return status;`.
  if (theDriver == nullptr) return kEmsNoDriver;
  if (theDriver->Fails(function)) return kEmsInternalError;
  return kEmsOk;
}

}  // namespace

bool EmsDriverPresent() {
  return theDriver != nullptr;
}

int EmsPageFrame(std::uint8_t*& frame) {
  if (int status = Enter(EmsFunction::kPageFrame)) return status;
  frame = theDriver->Frame();
  return kEmsOk;
}

int EmsFreePages(std::uint16_t& freePages, std::uint16_t& totalPages) {
  if (int status = Enter(EmsFunction::kFreePages)) return status;
  freePages = theDriver->FreeCount();
  totalPages = theDriver->TotalCount();
  return kEmsOk;
}

int EmsAllocatePages(std::uint16_t pages, std::uint16_t& handle) {
  if (int status = Enter(EmsFunction::kAllocate)) return status;
  return theDriver->Allocate(pages, handle);
}

int EmsMapPage(std::uint16_t handle, std::uint16_t logicalPage, int physicalPage) {
  if (int status = Enter(EmsFunction::kMap)) return status;
  return theDriver->Map(handle, logicalPage, physicalPage);
}

int EmsReleasePages(std::uint16_t handle) {
  if (int status = Enter(EmsFunction::kRelease)) return status;
  return theDriver->Release(handle);
}

int EmsVersion(std::uint8_t& version) {
  if (int status = Enter(EmsFunction::kVersion)) return status;
  version = theDriver->Version();
  return kEmsOk;
}

int EmsSaveMap(std::uint16_t handle) {
  if (int status = Enter(EmsFunction::kSaveMap)) return status;
  return theDriver->Save(handle);
}

int EmsRestoreMap(std::uint16_t handle) {
  if (int status = Enter(EmsFunction::kRestoreMap)) return status;
  return theDriver->Restore(handle);
}

bool InstallEmsDriverForTests(std::uint16_t freePages, std::uint8_t version) {
  RemoveEmsDriverForTests();
  auto driver = std::make_unique<Driver>();
  // When Setup fails, the unique_ptr destroys the partly made driver and theDriver stays null.
  if (!driver->Setup(freePages, version)) return false;
  theDriver = driver.release();
  return true;
}

void RemoveEmsDriverForTests() {
  delete theDriver;
  theDriver = nullptr;
}

void EmsInjectFailureForTests(EmsFunction function, int count, int after) {
  if (theDriver != nullptr) theDriver->InjectFailureForTests(function, count, after);
}

void EmsClearFailuresForTests() {
  if (theDriver != nullptr) theDriver->ClearFailuresForTests();
}

}  // namespace platform
