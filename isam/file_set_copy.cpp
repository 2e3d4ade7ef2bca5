// The copy of a file set's data and index files that a rebuild from scratch keeps beside them
// until the rebuilt files are durable, so that a rebuild cut short can be undone.
//
// The copy file (<data file>.BAK):
//   0   8  "KESTCOPY"
//   8   8  length of the data file's bytes (little-endian)
//   16  8  length of the index file's bytes
//   24  8  the data file's modification time: seconds since the epoch
//   32  8  and nanoseconds
//   40     the data file's bytes, then the index file's bytes
//   end 8  "COMPLETE": written and flushed after everything before it
// A copy without its end mark, or whose lengths do not add up, was cut short while it was
// written (the files it copies were not touched yet) and is removed.
#include <array>
#include <cstring>
#include <vector>

#include "isam/data_header.h"
#include "isam/engine_state.h"
#include "isam/file_layer.h"
#include "isam/parts.h"
#include "isam/records.h"

namespace isam {

namespace {

constexpr std::string_view kExtCopy = "BAK";
constexpr std::array<std::uint8_t, 8> kCopyMagic{'K', 'E', 'S', 'T', 'C', 'O', 'P', 'Y'};
constexpr std::array<std::uint8_t, 8> kCopyEnd{'C', 'O', 'M', 'P', 'L', 'E', 'T', 'E'};
constexpr std::int64_t kCopyHeaderSize = 40;
// The engine's files never grow past 2 GiB (record and page numbers are longs).
constexpr std::int64_t kMaxCopiedLength = 0x7FFFFFFF;

void PutInt64(std::span<std::uint8_t> out, std::size_t at, std::int64_t value) {
  auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int64_t GetInt64(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
  return static_cast<std::int64_t>(v);
}

DbFile CopyFileOf(const FileSetImpl& f) {
  DbFile copy;
  copy.AssignName(WithExtension(f.data.name, kExtCopy));
  return copy;
}

// Moves `length` bytes from one open file to another, in pieces the file layer takes.
int CopyBytes(DbFile& from, std::int64_t fromOffset, DbFile& to, std::int64_t toOffset,
              std::int64_t length) {
  std::vector<std::uint8_t> piece(kMaxTransfer);
  for (std::int64_t done = 0; done < length;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(length - done, static_cast<std::int64_t>(kMaxTransfer)));
    std::span<std::uint8_t> bytes(piece.data(), n);
    if (int err = FsReadAt(from, fromOffset + done, bytes)) return err;
    if (int err = FsWriteAt(to, toOffset + done, bytes)) return err;
    done += static_cast<std::int64_t>(n);
  }
  return 0;
}

int DeleteCopy(const DbFile& copy) {
  int err = FsDelete(copy);
  if (err == kDbErrFileNotFound) return 0;
  if (err == 0) err = MapDosError(FsCall::Other, platform::FlushDosDirectoryOf(copy.name));
  return err;
}

int SaveCopy(FileSetImpl& f) {
  DbFile copy = CopyFileOf(f);
  std::int64_t dataLength = 0;
  std::int64_t indexLength = 0;
  if (int err = FsSize(f.data, dataLength)) return err;
  if (f.keyCount > 0) {
    if (int err = FsSize(f.index, indexLength)) return err;
  }
  // The copy carries the day the database holds: without it a restore could not say which
  // day the restored callers belong to, so no copy is made.
  platform::FileStamp stamp;
  if (int err = FsGetStamp(f.data, stamp)) return err;
  if (int err = FsCreate(copy)) return err;
  std::array<std::uint8_t, kCopyHeaderSize> header{};
  std::memcpy(header.data(), kCopyMagic.data(), kCopyMagic.size());
  PutInt64(header, 8, dataLength);
  PutInt64(header, 16, indexLength);
  PutInt64(header, 24, stamp.seconds);
  PutInt64(header, 32, stamp.nanoseconds);
  int err = FsCutAt(copy, 0);  // a copy left by an earlier run goes
  if (err == 0) err = FsWriteAt(copy, 0, header);
  if (err == 0) err = CopyBytes(f.data, 0, copy, kCopyHeaderSize, dataLength);
  if (err == 0 && indexLength > 0) {
    err = CopyBytes(f.index, 0, copy, kCopyHeaderSize + dataLength, indexLength);
  }
  // The end mark only once every byte before it is on disk.
  if (err == 0) err = FsFlush(copy, true);
  if (err == 0) err = FsWriteAt(copy, kCopyHeaderSize + dataLength + indexLength, kCopyEnd);
  if (err == 0) err = FsFlush(copy, true);
  const int closed = FsClose(copy);
  if (err == 0) err = closed;
  if (err == 0) err = MapDosError(FsCall::Other, platform::FlushDosDirectoryOf(copy.name));
  return err;
}

int DropCopy(FileSetImpl& f) {
  // The rebuilt files are made durable while the write lock is still held: once the copy is
  // gone, a crash leaves them to the repair, which keeps every record written.
  if (f.keyCount > 0) {
    if (int err = f.engine->cache.FlushFileSetWithHeaders(f, false)) return err;
  }
  if (f.modified) {
    if (int err = MakeChangesDurable(f)) return err;
  }
  return DeleteCopy(CopyFileOf(f));
}

// What a copy file holds, once its frame has been checked.
struct CopyFrame {
  std::int64_t dataLength = 0;
  std::int64_t indexLength = 0;
  platform::FileStamp stamp;
};

// True when the copy is whole and fits the open file set's shape.
bool ReadCopyFrame(FileSetImpl& f, DbFile& copy, CopyFrame& frame) {
  std::int64_t size = 0;
  if (FsSize(copy, size) != 0 || size < kCopyHeaderSize + 8) return false;
  std::array<std::uint8_t, kCopyHeaderSize> header{};
  std::array<std::uint8_t, 8> end{};
  if (FsReadAt(copy, 0, header) != 0 || FsReadAt(copy, size - 8, end) != 0) return false;
  if (std::memcmp(header.data(), kCopyMagic.data(), 8) != 0 || end != kCopyEnd) return false;
  frame.dataLength = GetInt64(header, 8);
  frame.indexLength = GetInt64(header, 16);
  frame.stamp.seconds = GetInt64(header, 24);
  frame.stamp.nanoseconds = static_cast<long>(GetInt64(header, 32));
  const std::int32_t recordLength = f.Data().unitSize;
  if (frame.dataLength < recordLength || frame.dataLength > kMaxCopiedLength ||
      frame.indexLength < 0 || frame.indexLength > kMaxCopiedLength ||
      size != kCopyHeaderSize + frame.dataLength + frame.indexLength + 8) {
    return false;
  }
  if (f.keyCount > 0 && frame.indexLength < f.rowSize) return false;
  // The copied data header must describe this file set.
  std::array<std::uint8_t, kDataHeaderSize> dataHeader{};
  if (FsReadAt(copy, kCopyHeaderSize, dataHeader) != 0) return false;
  const DataHeader h = DecodeDataHeader(dataHeader);
  return h.recordLength == recordLength && (h.keyCount & 0xFF) == f.keyCount &&
         CheckDataHeaderFields(h) == 0;
}

// Writes the copy's bytes over the files and reads their headers again. The data file stays
// marked in use throughout: a crash here leaves the copy and the mark, and the next repair
// restores again.
int WriteBack(FileSetImpl& f, DbFile& copy, const CopyFrame& frame) {
  static constexpr std::array<std::uint8_t, 1> kInUse{1};
  f.engine->cache.DiscardFileSet(f);
  if (f.keyCount > 0) {
    if (int err =
            CopyBytes(copy, kCopyHeaderSize + frame.dataLength, f.index, 0, frame.indexLength)) {
      return err;
    }
    if (int err = FsCutAt(f.index, frame.indexLength)) return err;
    if (int err = FsFlush(f.index, f.SharedMultiUser())) return err;
  }
  if (int err = CopyBytes(copy, kCopyHeaderSize, f.data, 0, frame.dataLength)) return err;
  if (int err = FsCutAt(f.data, frame.dataLength)) return err;
  if (int err = FsWriteAt(f.data, kInUseOffset, kInUse)) return err;
  if (int err = FsFlush(f.data, f.SharedMultiUser())) return err;

  DataHeader header;
  if (int err = ReadDataHeader(f, header)) return err;
  PartDescriptor& data = f.Data();
  TakeDataHeader(data, header);
  data.headerDirty = true;  // the close writes it back with the in-use byte cleared
  f.rowsAllocated = 0;
  for (int k = 1; k <= f.keyCount; ++k) {
    if (int err = ReadIndexHeader(f, k)) return err;
    PartDescriptor& p = f.parts[static_cast<std::size_t>(k)];
    p.headerDirty = false;
    p.cursor = KeyCursor{};
    f.rowsAllocated = std::max(f.rowsAllocated, p.allocated);
  }
  f.modified = true;
  return 0;
}

int Restore(FileSetImpl& f, bool& restored, platform::FileStamp& stamp) {
  restored = false;
  DbFile copy = CopyFileOf(f);
  int err = FsOpen(copy, false, true);
  if (err == kDbErrFileNotFound) return 0;
  if (err != 0) return err;
  CopyFrame frame;
  if (!ReadCopyFrame(f, copy, frame)) {
    // Cut short before the files were touched, or not ours: nothing to restore from. Only
    // reads were made, so a failed close loses nothing; the delete's result is the result.
    (void)FsClose(copy);
    return DeleteCopy(copy);
  }
  err = WriteBack(f, copy, frame);
  // The restored files hold the copy's day, dated so before the copy goes: a crash after its
  // removal must not leave the old callers dated on the day of the restore. A copy of an
  // older build without a time leaves the date as the writes made it.
  if (err == 0 && frame.stamp.seconds > 0) {
    err = FsSetStamp(f.data, frame.stamp);
    f.keptStamp = frame.stamp;
  }
  const int closed = FsClose(copy);
  if (err == 0) err = closed;
  if (err != 0) return err;
  if (int e = DeleteCopy(copy)) return e;
  restored = true;
  stamp = frame.stamp;
  return 0;
}

}  // namespace

void Engine::DbSaveFileSetCopy(FileSet fileSet) {
  state_->RunOnFileSet(fileSet, kOpNeedsWriteLock | kOpEndsChangeGroup,
                        [](FileSetImpl& f) { return SaveCopy(f); });
}

void Engine::DbDropFileSetCopy(FileSet fileSet) {
  state_->RunOnFileSet(fileSet, kOpNeedsWriteLock | kOpEndsChangeGroup,
                        [](FileSetImpl& f) { return DropCopy(f); });
}

bool Engine::DbFileSetCopyExists(std::string_view name) {
  // Asked at every hold of the lock: the copy's name is the engine's own (the data file's
  // name with BAK), so one look at that spelling does, where a missing name in any letter
  // case would take a listing of the directory.
  return platform::DosFileExistsAsWritten(WithExtension(SplitFileSetName(name).data, kExtCopy));
}

void Engine::DbRestoreFileSetCopy(FileSet fileSet, bool& restored, platform::FileStamp& stamp) {
  restored = false;
  state_->RunOnFileSet(fileSet, kOpNeedsWriteLock | kOpEndsChangeGroup,
                       [&](FileSetImpl& f) { return Restore(f, restored, stamp); });
}

}  // namespace isam
