#pragma once
// The engine's file layer: every byte the engine reads or writes goes through these calls.
// Each returns 0 or the engine error code that the failure maps to (the caller puts it into
// DbErrorCode). Files are platform::DosFile, so every open carries the presence mark and
// deleting or re-creating a file that another opener holds fails (DOS sharing violation,
// reported as 10140).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_file.h"
#include "platform/read_mapping.h"

namespace isam {

inline constexpr std::size_t kMaxFileName = 64;
inline constexpr std::size_t kMaxTransfer = 65520;  // pieces of longer reads and writes
inline constexpr std::size_t kZeroPiece = 1024;
// A window piece: what a FUSE mount reads in one request (shared folders of other kinds read
// more at a time).
inline constexpr std::int64_t kReadPiece = 128 * 1024;
inline constexpr std::size_t kReadPieces = 32;

// One file of a file set: its name (at most 64 characters) and the open file.
struct DbFile {
  std::string name;
  platform::DosFile file;
  // Set by every write (also one that failed part way); whoever dates the file clears it.
  bool written = false;
  // Reads may go through a shared mapping of the file (FsReadAt): only for files that no
  // other station writes. The mapping is made at the first such read and dropped whenever
  // the file is closed or another file is opened in its place.
  bool mappedReads = false;
  platform::ReadMapping mapping;
  // While this station holds the write lock no other station writes the file, so FsReadAt
  // may serve reads from pieces of it read whole (kReadPiece bytes each, at most kReadPieces
  // of them): on a shared folder each read is a round trip, and a walk of the day's callers
  // reads every record. Set and cleared with the lock (isam/network.cpp); a write is copied
  // into the pieces it changes, a cut drops those from it on, an open or a close all of them.
  bool windowedReads = false;
  std::unordered_map<std::int64_t, std::vector<std::uint8_t>> window;  // by piece number

  // Copies at most 64 characters of the name; the file is closed.
  void AssignName(std::string_view newName);
  // Drops what was read ahead of need (the mapping, the window's pieces): done whenever
  // another file, or none, stands behind the name.
  void DropReadAhead() {
    mapping.Drop();
    window.clear();
  }
  // Windowed reads on or off; either way the window read so far is dropped.
  void SetWindowedReads(bool on) {
    windowedReads = on;
    window.clear();
  }
  bool IsOpen() const { return file.IsOpen(); }
};

// The names of a file set's files.
struct FileSetNames {
  std::string data;    // .DAT
  std::string index;   // .IX
  std::string dialog;  // .DIA
};

inline constexpr std::string_view kExtData = "DAT";
inline constexpr std::string_view kExtIndex = "IX";
inline constexpr std::string_view kExtDialog = "DIA";
inline constexpr std::string_view kExtSave = "SAV";     // reserved, used by no operation
inline constexpr std::string_view kExtMessage = "MSG";  // reserved, used by no operation

// Gives `name` the extension: cut to 64; a last '.' with no '\' after it starts an extension
// that is replaced, otherwise a '.' is appended; then cut to 64 again.
std::string WithExtension(std::string_view name, std::string_view extension);

// Splits "base" or "database;indexbase" (spaces removed, cut to 192 characters) into the
// names of the data file, the index file and the dialog file.
FileSetNames SplitFileSetName(std::string_view name);

[[nodiscard]] int FsCreate(DbFile& f);
// Makes the file only where its name is free (a trusted link to nothing is followed, as
// every write follows it). `taken` tells that something was there already (another station
// made it first); the result is then kDbErrDos.
[[nodiscard]] int FsCreateNew(DbFile& f, bool& taken);
// Opens the file for reading and writing, creating it empty when it is missing; an existing
// file keeps its content.
[[nodiscard]] int FsOpenOrCreate(DbFile& f);
[[nodiscard]] int FsOpen(DbFile& f, bool shared, bool readOnly);
// Renames the (closed) file to `newName`, replacing a file of that name; f takes the name.
[[nodiscard]] int FsRename(DbFile& f, std::string_view newName);
// Sole use of an open file: refused (10140) while another opener has it; see DosFile.
[[nodiscard]] int FsTakeSoleUse(DbFile& f);
// The station's claim on the open file, held until it closes (platform/station_claim.h):
// kDbErrStationClaimed while another process of the station has it.
[[nodiscard]] int FsClaimStation(DbFile& f, int station);
void FsEndSoleUse(DbFile& f);
// Sets the open file's modification time.
[[nodiscard]] int FsSetModifiedTime(DbFile& f, const platform::LocalDateTime& when);
// The open file's modification time, read from the open file (not by its name), and setting
// it to a time read earlier.
[[nodiscard]] int FsGetStamp(DbFile& f, platform::FileStamp& stamp);
[[nodiscard]] int FsSetStamp(DbFile& f, const platform::FileStamp& stamp);
[[nodiscard]] int FsClose(DbFile& f);
[[nodiscard]] int FsDelete(const DbFile& f);
[[nodiscard]] int FsSeek(DbFile& f, std::int64_t offset);
[[nodiscard]] int FsSize(DbFile& f, std::int64_t& size);
// Reads exactly buffer.size() bytes at the position (10070 when fewer arrive).
[[nodiscard]] int FsRead(DbFile& f, std::span<std::uint8_t> buffer);
// Writes exactly buffer.size() bytes at the position (10075 when fewer go out); an empty
// buffer cuts the file at the position.
[[nodiscard]] int FsWrite(DbFile& f, std::span<const std::uint8_t> buffer);
// Reads exactly buffer.size() bytes at the offset (10070 when fewer arrive). With mappedReads
// the bytes are copied from the mapping when they lie within the file; a read outside it, a
// read while a test has faults injected, and a file that cannot be mapped go through read
// calls, with the same results. With windowedReads the bytes are copied from the pieces of
// the file that hold them, each read whole the first time it is wanted.
// Tests: reads (FsReadAt) of any file whose name ends with `nameEnding` are served from
// `bytes`, an older copy of the file, as a shared folder's client that keeps what it read once
// serves them; an empty ending stops it.
void ServeStaleCopyForTests(std::string_view nameEnding, std::span<const std::uint8_t> bytes);
[[nodiscard]] int FsReadAt(DbFile& f, std::int64_t offset, std::span<std::uint8_t> buffer);
[[nodiscard]] int FsWriteAt(DbFile& f, std::int64_t offset, std::span<const std::uint8_t> buffer);
[[nodiscard]] int FsZeroAt(DbFile& f, std::int64_t offset, std::int64_t length);
// Cuts the file at the position: what lies beyond goes, a shorter file is extended with zeros.
[[nodiscard]] inline int FsCutAt(DbFile& f, std::int64_t offset) {
  return FsWriteAt(f, offset, {});
}
// Makes everything written so far durable. NoReopen is for files whose locks must survive;
// the flush is a direct flush-to-disk, so the file is never closed and reopened.
[[nodiscard]] int FsFlush(DbFile& f, bool noReopen);
// Makes the content and the size durable, not the times (fdatasync): for the index file and
// the dialog file, whose modification times nobody goes by. S1 in FORMATS.md.
[[nodiscard]] int FsFlushData(DbFile& f);

// Drops the pages the kernel keeps of the open file, so that a shared folder's client reads
// the file again from its server (DosFile::DropCachedPages); counted, never fails.
void FsDropCachedPages(DbFile& f);

// How many reads and writes the file layer has made; tests count disk accesses with it, and
// the benchmarks count the flushes (fsync, fdatasync) and cuts (ftruncate) per operation.
struct FsCounters {
  std::uint64_t reads = 0;
  std::uint64_t mappedReads = 0;  // FsReadAt served from the mapping: no system call
  std::uint64_t windowReads = 0;  // FsReadAt served from a window read earlier: no system call
  std::uint64_t writes = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesWritten = 0;
  std::uint64_t fullFlushes = 0;  // fsync
  std::uint64_t dataFlushes = 0;  // fdatasync
  std::uint64_t cuts = 0;         // ftruncate (FsCutAt)
  std::uint64_t pageDrops = 0;    // posix_fadvise DONTNEED (FsDropCachedPages)
};
FsCounters& FsCallCounters();

// DOS error numbers of the platform to engine codes, per kind of call.
enum class FsCall { Create, Open, Close, Delete, Other };
[[nodiscard]] int MapDosError(FsCall call, int dosError);

}  // namespace isam
