/*
 * Moves part headers between disk and each part's descriptor, and runs the free chains of records
 * and index pages. Headers read from disk are range-checked before they reach the descriptor, and
 * writes encode what the descriptor holds. AllocateUnit and ReleaseUnit change only the descriptor
 * in memory and set its header-dirty flag, leaving the header write to a later caller. A chain's
 * links live in the first 4 bytes of each free unit, in the data file for part 0 and the index
 * file otherwise.
 */
#include "isam/parts.h"

#include <array>
#include <limits>

#include "isam/data_header.h"
#include "isam/error_codes.h"
#include "isam/file_set.h"
#include "isam/index_format.h"

namespace isam {

namespace {

// The part number picks both the offset formula and, in UnitFile, the file.
std::int64_t UnitOffset(const FileSetImpl& f, int part, std::int32_t number) {
  return part == 0 ? f.RecordOffset(number) : f.PageOffset(part, number);
}

DbFile& UnitFile(FileSetImpl& f, int part) {
  return part == 0 ? f.data : f.index;
}

// With allocated 10, firstFree may be -1 or 1..10 and freeCount 0..10.
int CheckChainFields(std::int32_t firstFree, std::int32_t freeCount, std::int32_t allocated) {
  if (allocated < 0 || freeCount < 0 || freeCount > allocated) return kDbErrChainDamaged;
  if (firstFree != -1 && (firstFree < 1 || firstFree > allocated)) return kDbErrChainDamaged;
  return 0;
}

}  // namespace

// H1 for headers read from a file (at open, re-read from another station, or replayed).
int CheckDataHeaderFields(const DataHeader& h) {
  return CheckChainFields(h.firstFree, h.freeCount, h.allocated);
}

int CheckIndexHeaderFields(const IndexHeader& h) {
  if (int err = CheckChainFields(h.firstFree, h.freeCount, h.allocated)) return err;
  // A root of 0 passes this test.
  if (h.root < 0 || h.root > h.allocated) return kDbErrPageDamaged;
  // Every page holds at most 62 entries; this also keeps the count clear of overflow.
  if (h.keyCount < 0 || h.keyCount > static_cast<std::int64_t>(kMaxEntries) * h.allocated)
    return kDbErrPageDamaged;
  return 0;
}

IndexHeader IndexHeaderOf(const PartDescriptor& p) {
  IndexHeader h;
  h.firstFree = p.firstFree;
  h.freeCount = p.freeCount;
  h.allocated = p.allocated;
  h.pageSize = p.unitSize;
  h.root = p.root;
  h.duplicates = p.duplicates;
  h.keyCount = p.keyCount;
  return h;
}

void TakeIndexHeader(PartDescriptor& p, const IndexHeader& h) {
  p.firstFree = h.firstFree;
  p.freeCount = h.freeCount;
  p.allocated = h.allocated;
  p.unitSize = h.pageSize;
  p.root = h.root;
  p.duplicates = h.duplicates;
  p.keyCount = h.keyCount;
}

void TakeDataHeader(PartDescriptor& p, const DataHeader& h) {
  p.firstFree = h.firstFree;
  p.freeCount = h.freeCount;
  p.allocated = h.allocated;
}

int ReadIndexHeader(FileSetImpl& f, int k) {
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  // TakeIndexHeader runs last, so a failed read or check leaves the descriptor as it was.
  if (int err = FsReadAt(f.index, f.parts[k].base, bytes)) return err;
  const IndexHeader h = DecodeIndexHeader(bytes);
  if (int err = CheckIndexHeaderFields(h)) return err;
  TakeIndexHeader(f.parts[k], h);
  return 0;
}

int WriteIndexHeader(FileSetImpl& f, int k) {
  const PartDescriptor& p = f.parts[k];
  std::array<std::uint8_t, kIndexHeaderSize> bytes{};
  EncodeIndexHeader(IndexHeaderOf(p), bytes);
  return FsWriteAt(f.index, p.base, bytes);
}

int AllocateUnit(FileSetImpl& f, int part, std::int32_t& number) {
  PartDescriptor& p = f.parts[part];
  p.headerDirty = true;
  if (p.firstFree != -1) {
    std::int32_t head = p.firstFree;
    // A head outside the units handed out would hand out the header slot or a unit in use.
    if (head < 1 || head > p.allocated) return kDbErrChainDamaged;
    std::array<std::uint8_t, 4> link{};
    // Popping the head: with head 7 whose link holds 3, unit 7 is handed out and 3 becomes the
    // head.
    if (int err = FsReadAt(UnitFile(f, part), UnitOffset(f, part, head), link)) return err;
    p.firstFree = GetLong(link, 0);
    p.freeCount -= 1;
    p.lastFromFreeChain = true;
    number = head;
    return 0;
  }
  if (p.allocated == std::numeric_limits<std::int32_t>::max()) return kDbErrChainDamaged;
  p.lastFromFreeChain = false;
  p.allocated += 1;
  // Row r starts at r × rowSize, so with rowsAllocated 5 the new row 6 is zeroed at 6 × rowSize.
  if (part != 0 && p.allocated > f.rowsAllocated) {
    std::int64_t offset = static_cast<std::int64_t>(f.rowsAllocated + 1) * f.rowSize;
    if (int err = FsZeroAt(f.index, offset, f.rowSize)) {
      // Only allocated is undone; headerDirty and lastFromFreeChain stay set.
      p.allocated -= 1;
      return err;
    }
    f.rowsAllocated += 1;
  }
  number = p.allocated;
  return 0;
}

int ReleaseUnit(FileSetImpl& f, int part, std::int32_t number) {
  PartDescriptor& p = f.parts[part];
  p.headerDirty = true;
  std::array<std::uint8_t, 4> link{};
  // Pushing onto the chain: with head 3, releasing 7 writes 3 into unit 7, then 7 becomes the
  // head. No range test is made on number.
  PutLong(link, 0, p.firstFree);
  if (int err = FsWriteAt(UnitFile(f, part), UnitOffset(f, part, number), link)) return err;
  p.firstFree = number;
  p.freeCount += 1;
  return 0;
}

}  // namespace isam
