#pragma once
// An expanded-memory driver emulated over ordinary memory. Logical pages of 16 KiB live in one
// anonymous memory file; the page frame is a 64 KiB region of four physical pages into which
// logical pages are really mapped, so that a physical page shows exactly the logical page
// mapped there and a physical page with nothing mapped cannot be touched at all.
//
// The program starts with no driver present. Tests install one with a chosen number of free
// pages and version, and can make single driver functions fail.
//
// Every function returns a driver status: 0 on success, otherwise one of the numbers below.
#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::size_t kEmsPageSize = 16384;
inline constexpr int kEmsPhysicalPages = 4;
inline constexpr std::size_t kEmsFrameSize = kEmsPageSize * kEmsPhysicalPages;

enum EmsStatus : int {
  kEmsOk = 0,
  kEmsInternalError = 0x80,
  kEmsInvalidHandle = 0x83,
  kEmsNoDriver = 0x84,  // no driver installed: every function is undefined
  kEmsNoMoreHandles = 0x85,
  kEmsContextStillSaved = 0x86,  // a handle cannot be released while a mapping is saved under it
  kEmsNotEnoughTotalPages = 0x87,
  kEmsNotEnoughFreePages = 0x88,
  kEmsZeroPagesAsked = 0x89,
  kEmsLogicalPageOutOfRange = 0x8A,
  kEmsPhysicalPageOutOfRange = 0x8B,
  kEmsContextAlreadySaved = 0x8D,
  kEmsNoSavedContext = 0x8E,
};

// The driver functions, by their function number; used to inject failures.
enum class EmsFunction : int {
  kPageFrame = 0x41,
  kFreePages = 0x42,
  kAllocate = 0x43,
  kMap = 0x44,
  kRelease = 0x45,
  kVersion = 0x46,
  kSaveMap = 0x47,
  kRestoreMap = 0x48,
};

// Whether a driver is installed (on DOS: the driver's device answers).
bool EmsDriverPresent();

// The page frame: four physical pages of kEmsPageSize bytes, at a fixed address while the
// driver is installed.
int EmsPageFrame(std::uint8_t*& frame);
// Unallocated pages and all pages of the driver.
int EmsFreePages(std::uint16_t& freePages, std::uint16_t& totalPages);
// Allocates `pages` logical pages (at least 1) under a new handle.
int EmsAllocatePages(std::uint16_t pages, std::uint16_t& handle);
// Maps logical page `logicalPage` of `handle` into physical page 0..3.
int EmsMapPage(std::uint16_t handle, std::uint16_t logicalPage, int physicalPage);
// Releases a handle and its pages; physical pages that showed them show nothing afterwards.
int EmsReleasePages(std::uint16_t handle);
// The driver's version in BCD: 0x32 for 3.2, 0x40 for 4.0.
int EmsVersion(std::uint8_t& version);
// Saves the mapping of the four physical pages under `handle` (one saved mapping per handle).
int EmsSaveMap(std::uint16_t handle);
// Restores the mapping saved under `handle` and frees that save area.
int EmsRestoreMap(std::uint16_t handle);

// Tests: install a driver with `freePages` pages (all free) and the given version, replacing
// any driver installed before; false when the memory for it cannot be set up.
bool InstallEmsDriverForTests(std::uint16_t freePages, std::uint8_t version = 0x40);
void RemoveEmsDriverForTests();
// Tests: let `after` calls of `function` succeed, then fail the next `count` calls with
// kEmsInternalError (changing nothing).
void EmsInjectFailureForTests(EmsFunction function, int count = 1, int after = 0);
void EmsClearFailuresForTests();

}  // namespace platform
