#include "isam/consistency_guard.h"

#include <array>
#include <vector>

#include "isam/engine_state.h"
#include "isam/error_codes.h"
#include "isam/file_layer.h"
#include "isam/index_format.h"
#include "isam/network.h"

namespace isam {
namespace {

// The side file: "KGEN", a format byte, the generation, the writer's station, the data file's
// day, the key count, then the data part's chain and allocation and each index's chain,
// allocation, root and key count, as the writer left them.
constexpr std::array<std::uint8_t, 4> kMagic{'K', 'G', 'E', 'N'};
constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kFixedSize = 13;
constexpr std::size_t kDataFigures = 3;
constexpr std::size_t kIndexFigures = 5;

std::size_t SideFileSize(int keyCount) {
  return kFixedSize + 4 * (kDataFigures + kIndexFigures * static_cast<std::size_t>(keyCount));
}

std::vector<std::int32_t> Figures(const FileSetImpl& f) {
  std::vector<std::int32_t> figures;
  figures.reserve(kDataFigures + kIndexFigures * f.keyCount);
  for (int k = 0; k <= f.keyCount; ++k) {
    const PartDescriptor& p = f.parts[static_cast<std::size_t>(k)];
    figures.push_back(p.firstFree);
    figures.push_back(p.freeCount);
    figures.push_back(p.allocated);
    if (k == 0) continue;
    figures.push_back(p.root);
    figures.push_back(p.keyCount);
  }
  return figures;
}

struct SideFile {
  std::uint8_t generation = 0;
  std::uint16_t writer = 0;
  std::int32_t day = 0;
  std::vector<std::int32_t> figures;
};

// Opens the side file when it is there; `create` makes it when it is not.
int OpenSideFile(FileSetImpl& f, bool create) {
  DbFile& side = f.lockState->guardFile;
  if (side.file.IsOpen()) return 0;
  side.AssignName(GuardFileName(f.data.name));
  int err = FsOpen(side, true, false);
  // Opened while the lock is held, after the other files' pages were dropped.
  if (err == 0 && f.lockState->dropPagesAtLock) FsDropCachedPages(side);
  if (err != kDbErrFileNotFound || !create) return err;
  bool taken = false;
  err = FsCreateNew(side, taken);
  if (taken) err = FsOpen(side, true, false);
  return err;
}

// False when the side file is not there, not whole or not ours: unknown.
bool ReadSideFile(FileSetImpl& f, SideFile& side) {
  if (OpenSideFile(f, false) != 0) return false;
  std::vector<std::uint8_t> bytes(SideFileSize(f.keyCount));
  if (FsReadAt(f.lockState->guardFile, 0, bytes) != 0) return false;
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) || bytes[4] != kFormat ||
      bytes[12] != f.keyCount) {
    return false;
  }
  side.generation = bytes[5];
  side.writer = GetWord(bytes, 6);
  side.day = GetLong(bytes, 8);
  for (std::size_t at = kFixedSize; at < bytes.size(); at += 4)
    side.figures.push_back(GetLong(bytes, at));
  return side.generation != 0;
}

std::uint8_t NextGeneration(std::uint8_t g) {
  return static_cast<std::uint8_t>(g % 255 + 1);
}

}  // namespace

std::string GuardFileName(std::string_view dataFileName) {
  std::string name(dataFileName);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name + ".GEN";
}

int CheckGuard(FileSetImpl& f, std::span<const std::uint8_t> head) {
  LockState& lock = *f.lockState;
  lock.guardDay = 0;
  lock.gateSeen = head.empty() ? 0 : head[0];
  lock.sideSeen = 0;
  SideFile side;
  if (!ReadSideFile(f, side)) return 0;
  lock.sideSeen = side.generation;
  const std::uint8_t gate = lock.gateSeen;
  if (gate == 0) return 0;
  // A writer that stopped between its side file and the dialog file left the in-use byte set,
  // which is looked at first: the repair that follows makes the files one again.
  if (side.generation != gate) return kDbErrFilesOutOfStep;
  // A change the side file's writer has been told of since: a station that leaves the gate byte
  // alone wrote after it. The byte goes back to 0 (unknown) at once, for the holders after
  // this one: the writer's notice is cleared at its next lock, and the files stay unlike the
  // side file until one of ours writes again.
  const std::size_t slot =
      kStationAreaOffset + static_cast<std::size_t>(side.writer) * lock.slotSize;
  bool toldSince = slot + lock.slotSize > head.size();
  for (std::size_t b = 0; !toldSince && b < lock.slotSize; ++b) toldSince = head[slot + b] != 0;
  if (toldSince) {
    static constexpr std::array<std::uint8_t, 1> kUnknown{0};
    lock.gateSeen = 0;
    return FsWriteAt(f.dialog, 0, kUnknown);
  }
  if (side.figures != Figures(f)) return kDbErrFilesOutOfStep;
  lock.guardDay = side.day;
  return 0;
}

std::uint8_t RecordGuard(FileSetImpl& f) {
  LockState& lock = *f.lockState;
  // Past both numbers seen at the lock: never the number of an older side file.
  std::uint8_t generation = NextGeneration(lock.gateSeen);
  if (generation == lock.sideSeen) generation = NextGeneration(generation);
  std::vector<std::uint8_t> bytes(SideFileSize(f.keyCount));
  std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
  bytes[4] = kFormat;
  bytes[5] = generation;
  PutWord(bytes, 6, f.engine->stationNumber);
  PutLong(bytes, 8, f.day);
  bytes[12] = f.keyCount;
  std::size_t at = kFixedSize;
  for (std::int32_t figure : Figures(f)) {
    PutLong(bytes, at, figure);
    at += 4;
  }
  // The side file reaches the disk before the dialog file names its generation. A side file
  // that cannot be written leaves the gate byte 0: unknown, which the next holder passes.
  if (OpenSideFile(f, true) != 0) return 0;
  if (FsWriteAt(lock.guardFile, 0, bytes) != 0 || FsFlushData(lock.guardFile) != 0) return 0;
  return generation;
}

std::int32_t GuardDay(const FileSetImpl& f) {
  return f.lockState ? f.lockState->guardDay : 0;
}

}  // namespace isam
