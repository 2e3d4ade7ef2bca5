#include "isam/file_layer.h"

#include <errno.h>

#include <algorithm>
#include <array>

#include "isam/error_codes.h"
#include "isam/isam.h"
#include "platform/file_problem.h"
#include "platform/station_claim.h"

namespace isam {

using platform::DosError;

namespace {

// Never destroyed: file sets still open at exit are closed by the engine's destructor, whose
// file calls may fail and be recorded here after other statics are gone.
DbFileFailure& LastFailure() {
  static DbFileFailure& failure = *new DbFileFailure;
  return failure;
}

// Keeps the file and the system error behind a failed call for DbLastFileFailure.
int Recorded(const DbFile& f, int err, int systemError) {
  if (err != 0) LastFailure() = DbFileFailure{f.name, systemError};
  return err;
}
int Recorded(const DbFile& f, int err) {
  return Recorded(f, err, platform::LastSystemError());
}

}  // namespace

DbFileFailure DbLastFileFailure() {
  return LastFailure();
}

FsCounters& FsCallCounters() {
  static FsCounters counters;
  return counters;
}

void DbFile::AssignName(std::string_view newName) {
  DropReadAhead();
  file.Close();
  name.assign(newName.substr(0, kMaxFileName));
}

std::string WithExtension(std::string_view name, std::string_view extension) {
  std::string result(name.substr(0, kMaxFileName));
  // Only a dot in the last path component starts an extension: one in a directory name
  // (either separator) stays part of the path.
  std::size_t dot = result.rfind('.');
  if (dot != std::string::npos && result.find_first_of("/\\", dot) == std::string::npos) {
    result.resize(dot + 1);
  } else {
    result.push_back('.');
  }
  result.append(extension);
  if (result.size() > kMaxFileName) result.resize(kMaxFileName);
  return result;
}

FileSetNames SplitFileSetName(std::string_view name) {
  std::string text;
  for (char c : name.substr(0, 192)) {
    if (c != ' ') text.push_back(c);
  }
  std::string dataName = text;
  std::string indexName = text;
  std::size_t semi = text.find(';');
  if (semi != std::string::npos) {
    dataName = text.substr(0, semi);
    indexName = text.substr(semi + 1);
    std::size_t second = indexName.find(';');
    if (second != std::string::npos) indexName.resize(second);
  }
  return FileSetNames{WithExtension(dataName, kExtData), WithExtension(indexName, kExtIndex),
                      WithExtension(dataName, kExtDialog)};
}

int MapDosError(FsCall call, int dosError) {
  if (dosError == platform::kDosOk) return 0;
  // A medium that is not there ends every call as drive not ready.
  if (dosError == platform::kDosDriveNotReady) return kDbErrDriveNotReady;
  // A region another station has locked: the one failure of a file call that waiting mends.
  if (dosError == platform::kDosLockViolation) return kDbErrLockConflict;
  switch (call) {
    case FsCall::Create:
      if (dosError == platform::kDosPathNotFound) return kDbErrPathNotFound;
      if (dosError == platform::kDosTooManyOpenFiles) return kDbErrTooManyFiles;
      return kDbErrDos;
    case FsCall::Open:
      if (dosError == platform::kDosFileNotFound || dosError == platform::kDosPathNotFound) {
        return kDbErrFileNotFound;
      }
      if (dosError == platform::kDosTooManyOpenFiles) return kDbErrTooManyFiles;
      if (dosError == platform::kDosInvalidAccess) return kDbErrInvalidAccess;
      return kDbErrDos;
    case FsCall::Delete:
      if (dosError == platform::kDosFileNotFound || dosError == platform::kDosPathNotFound) {
        return kDbErrFileNotFound;
      }
      return kDbErrDos;
    case FsCall::Close:
    case FsCall::Other:
      if (dosError == platform::kDosInvalidHandle) return kDbErrInvalidHandle;
      return kDbErrDos;
  }
  return kDbErrDos;
}

int FsCreate(DbFile& f) {
  f.DropReadAhead();
  return Recorded(f, MapDosError(FsCall::Create, f.file.Create(f.name)));
}

int FsCreateNew(DbFile& f, bool& taken) {
  f.DropReadAhead();
  const int dos = f.file.CreateNew(f.name, /*throughTrustedLinks=*/true);
  taken = dos == platform::kDosFileExists;
  return Recorded(f, MapDosError(FsCall::Create, dos));
}

int FsOpenOrCreate(DbFile& f) {
  f.DropReadAhead();
  return Recorded(f, MapDosError(FsCall::Create, f.file.OpenAppend(f.name)));
}

int FsRename(DbFile& f, std::string_view newName) {
  std::string target(newName.substr(0, kMaxFileName));
  int err = Recorded(f, MapDosError(FsCall::Create, platform::RenameDosFile(f.name, target)));
  if (err == 0) f.AssignName(target);
  return err;
}

int FsTakeSoleUse(DbFile& f) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  return Recorded(f, MapDosError(FsCall::Other, f.file.TakeSoleUse()));
}

int FsClaimStation(DbFile& f, int station) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  const int dos = platform::TakeClaim(f.file, station);
  if (dos == platform::kDosLockViolation) return Recorded(f, kDbErrStationClaimed);
  return Recorded(f, MapDosError(FsCall::Other, dos));
}

void FsEndSoleUse(DbFile& f) {
  f.file.EndSoleUse();
}

int FsSetModifiedTime(DbFile& f, const platform::LocalDateTime& when) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  return Recorded(f, MapDosError(FsCall::Other, f.file.SetModifiedTime(when)));
}

int FsGetStamp(DbFile& f, platform::FileStamp& stamp) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  return Recorded(f, MapDosError(FsCall::Other, f.file.GetStamp(stamp)));
}

int FsSetStamp(DbFile& f, const platform::FileStamp& stamp) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  return Recorded(f, MapDosError(FsCall::Other, f.file.SetStamp(stamp)));
}

int FsOpen(DbFile& f, bool /*shared*/, bool readOnly) {
  // Sharing modes are the presence mark and the byte-range locks of the platform; every open
  // shares the file with other stations.
  f.DropReadAhead();
  return Recorded(f, MapDosError(FsCall::Open, f.file.Open(f.name, readOnly)));
}

int FsClose(DbFile& f) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  f.DropReadAhead();
  return Recorded(f, MapDosError(FsCall::Close, f.file.Close()));
}

int FsDelete(const DbFile& f) {
  return Recorded(f, MapDosError(FsCall::Delete, platform::DeleteDosFile(f.name)));
}

int FsSeek(DbFile& f, std::int64_t offset) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  return Recorded(f, MapDosError(FsCall::Other, f.file.Seek(offset)));
}

int FsSize(DbFile& f, std::int64_t& size) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  return Recorded(f, MapDosError(FsCall::Other, f.file.Size(size)));
}

int FsRead(DbFile& f, std::span<std::uint8_t> buffer) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  std::size_t got = 0;
  ++FsCallCounters().reads;
  int err = Recorded(f, MapDosError(FsCall::Other, f.file.Read(buffer, got)));
  FsCallCounters().bytesRead += got;
  if (err != 0) return err;
  return got < buffer.size() ? Recorded(f, kDbErrShortRead, 0) : 0;
}

namespace {

// The pieces read of the bytes a write changed now hold what the file holds: the bytes
// written are copied into them, and a piece that ended the file grows with a write that
// carries the file on from its end. A cut, a write that failed part way and one leaving a gap
// after a piece's end drop the pieces they touch (for a cut, every piece from it on); the
// others still hold what the file holds.
void UpdateWindow(DbFile& f, std::int64_t at, std::span<const std::uint8_t> bytes, bool whole) {
  const std::int64_t end = at + static_cast<std::int64_t>(bytes.size());
  const std::int64_t first = at / kReadPiece;
  const std::int64_t last = bytes.empty() ? INT64_MAX : (end - 1) / kReadPiece;
  for (auto it = f.window.begin(); it != f.window.end();) {
    if (it->first < first || it->first > last) {
      ++it;
      continue;
    }
    std::vector<std::uint8_t>& piece = it->second;
    const std::int64_t start = it->first * kReadPiece;
    const std::int64_t held = start + static_cast<std::int64_t>(piece.size());
    if (!whole || bytes.empty() || at > held) {
      it = f.window.erase(it);
      continue;
    }
    const std::int64_t from = std::max(at, start);
    const std::int64_t to = std::min(end, start + kReadPiece);
    if (to > held) piece.resize(static_cast<std::size_t>(to - start));
    std::copy(bytes.begin() + (from - at), bytes.begin() + (to - at),
              piece.begin() + (from - start));
    ++it;
  }
}

}  // namespace

int FsWrite(DbFile& f, std::span<const std::uint8_t> buffer) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  std::size_t put = 0;
  f.written = true;
  ++FsCallCounters().writes;
  if (buffer.empty()) ++FsCallCounters().cuts;
  const std::int64_t at = f.file.Position();
  int err = Recorded(f, MapDosError(FsCall::Other, f.file.Write(buffer, put)));
  FsCallCounters().bytesWritten += put;
  if (!f.window.empty()) UpdateWindow(f, at, buffer, err == 0 && put == buffer.size());
  if (f.mapping.Mapped()) {
    // Keeps the length the mapping may be read to in step with this program's own writes.
    if (buffer.empty()) {
      if (err == 0) f.mapping.NoteCut(at);
    } else if (put > 0) {
      // A write that put nothing out (a full disk) has not made the file any longer.
      f.mapping.NoteWrittenUpTo(at + static_cast<std::int64_t>(put));
    }
  }
  if (err != 0) return err;
  return put < buffer.size() ? Recorded(f, kDbErrShortWrite, ENOSPC) : 0;
}

namespace {

// The read of FsReadAt from the mapping; false when it must go through read calls. A read
// beyond the length last seen, or one whose copy faulted (a file cut short behind our back),
// looks at the file's length again once before giving up.
bool ReadMapped(DbFile& f, std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (!f.file.IsOpen() || platform::FileFaultsArmed()) return false;
  const int fd = f.file.Descriptor();
  if (!f.mapping.Copy(fd, offset, buffer)) {
    if (!f.mapping.Refresh(fd) || !f.mapping.Copy(fd, offset, buffer)) return false;
  }
  // The position ends after the bytes read, as with read calls.
  if (f.file.Seek(offset + static_cast<std::int64_t>(buffer.size())) != platform::kDosOk) {
    return false;
  }
  ++FsCallCounters().mappedReads;
  FsCallCounters().bytesRead += buffer.size();
  return true;
}

// The piece of the file with this number, read whole the first time; null when it cannot be
// read. A piece at the end of the file is shorter.
const std::vector<std::uint8_t>* WindowPiece(DbFile& f, std::int64_t number) {
  if (const auto it = f.window.find(number); it != f.window.end()) return &it->second;
  if (f.window.size() >= kReadPieces) f.window.clear();
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(kReadPiece));
  std::size_t got = 0;
  ++FsCallCounters().reads;
  // One read call: fewer bytes than asked for end the file, and should a shared folder ever
  // give fewer before the end, reads past them go through read calls as without a window.
  if (f.file.Seek(number * kReadPiece) != platform::kDosOk ||
      f.file.ReadOnce(piece, got) != platform::kDosOk) {
    return nullptr;
  }
  FsCallCounters().bytesRead += got;
  piece.resize(got);
  return &f.window.emplace(number, std::move(piece)).first->second;
}

// The read of FsReadAt from the pieces read; false when it must go through read calls (bytes
// past the end of the file, a read that failed, faults injected by a test).
bool ReadWindowed(DbFile& f, std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (!f.file.IsOpen() || platform::FileFaultsArmed() || offset < 0 ||
      buffer.size() > (kReadPieces / 2) * static_cast<std::size_t>(kReadPiece)) {
    return false;
  }
  const std::int64_t end = offset + static_cast<std::int64_t>(buffer.size());
  std::size_t done = 0;
  for (std::int64_t at = offset; at < end;) {
    const std::int64_t number = at / kReadPiece;
    const std::vector<std::uint8_t>* piece = WindowPiece(f, number);
    const std::int64_t from = at - number * kReadPiece;
    const std::int64_t n = std::min(end - at, kReadPiece - from);
    if (piece == nullptr || from + n > static_cast<std::int64_t>(piece->size())) return false;
    std::copy_n(piece->begin() + from, n, buffer.begin() + static_cast<std::ptrdiff_t>(done));
    done += static_cast<std::size_t>(n);
    at += n;
  }
  // The position ends after the bytes read, as with read calls.
  if (f.file.Seek(end) != platform::kDosOk) return false;
  ++FsCallCounters().windowReads;
  return true;
}

}  // namespace

namespace {

struct StaleCopy {
  std::string nameEnding;
  std::vector<std::uint8_t> bytes;
};

StaleCopy& TheStaleCopy() {
  static StaleCopy copy;
  return copy;
}

// The test's older copy of the file, when one stands in for it.
bool ReadStaleCopy(const DbFile& f, std::int64_t offset, std::span<std::uint8_t> buffer) {
  const StaleCopy& copy = TheStaleCopy();
  if (copy.nameEnding.empty() || !f.name.ends_with(copy.nameEnding)) return false;
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const std::int64_t at = offset + static_cast<std::int64_t>(i);
    if (at >= 0 && at < static_cast<std::int64_t>(copy.bytes.size())) {
      buffer[i] = copy.bytes[static_cast<std::size_t>(at)];
    }
  }
  return true;
}

}  // namespace

void ServeStaleCopyForTests(std::string_view nameEnding, std::span<const std::uint8_t> bytes) {
  TheStaleCopy() = {std::string(nameEnding), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

int FsReadAt(DbFile& f, std::int64_t offset, std::span<std::uint8_t> buffer) {
  if (ReadStaleCopy(f, offset, buffer)) return 0;
  if (f.mappedReads && ReadMapped(f, offset, buffer)) return 0;
  if (f.windowedReads && !f.mappedReads && ReadWindowed(f, offset, buffer)) return 0;
  if (int err = FsSeek(f, offset)) return err;
  while (!buffer.empty()) {
    std::size_t piece = std::min(buffer.size(), kMaxTransfer);
    if (int err = FsRead(f, buffer.first(piece))) return err;
    buffer = buffer.subspan(piece);
  }
  return 0;
}

int FsWriteAt(DbFile& f, std::int64_t offset, std::span<const std::uint8_t> buffer) {
  if (int err = FsSeek(f, offset)) return err;
  if (buffer.empty()) return FsWrite(f, buffer);  // cuts the file at offset
  while (!buffer.empty()) {
    std::size_t piece = std::min(buffer.size(), kMaxTransfer);
    if (int err = FsWrite(f, buffer.first(piece))) return err;
    buffer = buffer.subspan(piece);
  }
  return 0;
}

int FsZeroAt(DbFile& f, std::int64_t offset, std::int64_t length) {
  static constexpr std::array<std::uint8_t, kZeroPiece> kZeros{};
  if (int err = FsSeek(f, offset)) return err;
  while (length > static_cast<std::int64_t>(kZeroPiece)) {
    if (int err = FsWrite(f, kZeros)) return err;
    length -= kZeroPiece;
  }
  if (length <= 0) return 0;
  return FsWrite(f, std::span(kZeros).first(static_cast<std::size_t>(length)));
}

int FsFlush(DbFile& f, bool /*noReopen*/) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  // fsync is the direct flush, so the duplicate-and-close fallback never runs; a failed
  // fsync means the data may not be durable, and that is reported.
  ++FsCallCounters().fullFlushes;
  return Recorded(f, MapDosError(FsCall::Other, f.file.Flush()));
}

int FsFlushData(DbFile& f) {
  if (!f.file.IsOpen()) return kDbErrInvalidHandle;
  ++FsCallCounters().dataFlushes;
  return Recorded(f, MapDosError(FsCall::Other, f.file.FlushData()));
}

void FsDropCachedPages(DbFile& f) {
  if (!f.file.IsOpen()) return;
  ++FsCallCounters().pageDrops;
  f.file.DropCachedPages();
}

}  // namespace isam
