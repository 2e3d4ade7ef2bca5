#pragma once
// The ISAM engine's whole public face: keyed record files ("file sets": a data file of
// fixed-length records, one index file with up to 10 B-tree indexes over string keys, and a
// dialog file for network coordination and the SaveMode journal).
//
// Every operation leaves DbOk and DbErrorCode set; nothing is thrown. The free functions act
// on the process's default engine; an Engine object offers the same operations, so two
// engines side by side behave as two network stations.
//
// Headers a program outside the engine may include: this one; isam/integrity_check.h and
// isam/file_set_shape.h (the checker and the file-set shape, for tools); isam/data_header.h
// (the data file's header fields, read by the checker's tool). Every other header of isam/ is
// the engine's own; its tests reach the engine's state through isam/engine_internals.h.
//
// An Engine is not thread-safe: one thread uses it at a time. Engines in one process share
// the heap budget, the expanded heap and the file layer's fault tables (test hooks), so
// what one engine takes or injects is seen by the others.
//
// After a failure in SaveMode whose rollback could not finish (a flush or write of the
// journal failed, or 10180 from a replay), this station's view of the file set is no longer
// trusted: the one sound step is DbCloseFileSet and a fresh DbOpenFileSet, which replays the
// journal the dialog file still holds.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "isam/error_codes.h"
#include "platform/fixed_text.h"

namespace platform {
struct FileStamp;
}

namespace isam {

struct EngineState;
struct EngineInternals;

// Network kinds given to DbInitEngine.
inline constexpr std::uint8_t kNetKindNone = 0;
inline constexpr std::uint8_t kNetKindNetWare = 1;  // refused on Linux (10310)
inline constexpr std::uint8_t kNetKindDosShare = 2;

// BufferSpec at or above this asks for the minimum set of 8 page buffers; the rest of the
// value is the number of heap bytes to leave free. Below it, the value is the number of heap
// bytes to leave free and buffers are taken while memory lasts.
inline constexpr std::int32_t kBufferSpecMinimum = 0x40000000;

inline constexpr int kMaxKeys = 10;
inline constexpr int kMaxKeyLength = 30;
inline constexpr std::size_t kMaxFileSetName = 192;
// Each file of a set is named by the set's name and an extension ("DAT", "IX", "DIA"); a file
// name longer than this is cut, so a set whose longest file name would be longer must not be
// used.
inline constexpr std::size_t kMaxFileNameLength = 64;

// A key text: a length byte and up to 30 characters, compared as unsigned bytes.
using KeyText = platform::FixedText<kMaxKeyLength>;

// Key k of a new file set (k = 1..KeyCount at index k - 1): key length 1..30 and whether
// several entries may share one key string.
struct KeyDesc {
  std::uint8_t length = 0;
  std::uint8_t duplicates = 0;
};
using KeyDescs = std::array<KeyDesc, kMaxKeys>;

// The handle of one open file set. Its value names an entry of the engine's open list; a
// handle that no open file set of that engine carries (nil, closed, another engine's) is
// refused with 10445 before anything is touched. Handle values are never reused.
class FileSet {
 public:
  constexpr FileSet() = default;
  explicit constexpr operator bool() const { return id_ != 0; }
  constexpr std::uint32_t Id() const { return id_; }
  friend constexpr bool operator==(FileSet a, FileSet b) { return a.id_ == b.id_; }

 private:
  friend struct EngineState;
  explicit constexpr FileSet(std::uint32_t id) : id_(id) {}
  std::uint32_t id_ = 0;
};

// Codes each operation may set, beyond those listed above its declaration:
// - every operation but DbInitEngine, DbBufferCount and the status calls: 10455 (not started);
// - every operation taking a FileSet: 10445 (a handle no open file set of this engine carries);
// - every operation that reads or writes the files: the file layer's 9904 (file not open),
//   10070 (file shorter than its contents say), 10075 (disk full), 10110 (drive not ready),
//   10140 (any other system error) and 10397 (a region another station has locked);
// - every operation that reads an index: 10122 (a damaged index page or header) and, where it
//   takes a page or record from a free chain, 10123 (a damaged chain);
// - on a shared file set, an operation that takes the temporary read lock (DbGetRec without
//   noLock, DbUsedRecs, DbClearKey, DbSearchKey, DbNextKey, DbKeyExists): 10399 (another
//   station holds the database), and 10341 when that lock could not be given back.
class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Status of the last operation.
  bool DbOk() const;
  std::int16_t DbErrorCode() const;
  // Class 0..4 of DbErrorCode; changes no status.
  std::uint16_t DbErrorClass() const;

  // The station number; stored by the caller before DbInitEngine (the network kind decides
  // whether it is used or replaced).
  std::uint16_t DbStationNumber() const;
  void SetDbStationNumber(std::uint16_t station);
  std::uint16_t DbMaxStations() const;

  // Low 16 bits: page buffers in ordinary memory; high 16 bits: in expanded memory. A half
  // that does not fit in 16 bits reads 65,535: DbBufferCount gives the whole count.
  // 10450 (already started), 10310 (network kind or station number refused), 10000 (too few
  // buffers).
  std::int32_t DbInitEngine(std::uint8_t netKind, std::int32_t bufferSpec,
                            std::uint16_t emsBuffers);
  // Page buffers of the started engine, ordinary and expanded together (0 when not started).
  // Changes no status.
  std::int64_t DbBufferCount() const;
  // Off by default. On: file sets opened from then on without the network flag read their
  // data and index files through read-only shared mappings instead of a read call per page
  // and per record. Only for files no other station writes (the kernel keeps a mapping in
  // step with writes on this machine, not with those of another machine on a shared folder).
  // The first mapping installs a process-wide SIGBUS handler: a file cut short behind the
  // engine's back then reads as a short read (10070) where whole 4 KiB pages went (bytes cut
  // within the page holding the new end read as zeros), and every other SIGBUS goes on to the
  // handler the process had before. Changes no status.
  void DbSetMappedReads(bool on);
  // The codes of DbCloseFileSet for each file set still open; 10315 (network exit).
  void DbExitEngine();

  // DbLockAll: 10330 (another station holds the station area or the gate), 10010 (a change
  // left cut short: the in-use byte set), 10020 / 10060 / 10121 (a header another station
  // rewrote no longer fits). DbUnlockAll: 10340 (a lock could not be given back).
  void DbLockAll();
  void DbUnlockAll();

  // Records. The buffer must be exactly the file set's record length.
  // DbGetRec, DbPutRec, DbAddRec: 10190 (buffer not of the record length); DbPutRec: 10130
  // (record 0); DbDeleteRec: 10135 (record 0). DbAddRec, DbDeleteRec and DbPutRec without
  // noLock need the write lock on a shared file set (10398). In SaveMode a change that
  // failed and was rolled back gives 10001 (DbAddRec) or 10002 (DbDeleteRec); 10180 or 10430
  // when the rollback itself failed (see the top of this file).
  void DbGetRec(FileSet fileSet, std::int32_t recordNumber, std::span<std::uint8_t> buffer,
                bool noLock);
  void DbPutRec(FileSet fileSet, std::int32_t recordNumber, std::span<const std::uint8_t> record,
                bool noLock);
  void DbAddRec(FileSet fileSet, std::int32_t& recordNumber, std::span<const std::uint8_t> record);
  void DbDeleteRec(FileSet fileSet, std::int32_t recordNumber);
  std::int32_t DbUsedRecs(FileSet fileSet);

  // Keys (key numbers 1..n).
  // Every key operation: 10164 (key number outside 1..KeyCount). DbSearchKey: 10210 (no key
  // at or after the one given); DbNextKey: 10250 (no next key), 10255 (the cursor's place
  // changed under it and cannot be found again). DbAddKey: 10125 (key longer than the
  // index's), 10230 (the pair is present); DbDeleteKey: 10220 (the pair is not present). Both
  // need the write lock on a shared file set (10398); in SaveMode 10003 / 10004 after a
  // rollback, 10180 when the rollback failed.
  void DbClearKey(FileSet fileSet, std::uint16_t keyNumber);
  void DbSearchKey(FileSet fileSet, std::uint16_t keyNumber, std::int32_t& recordNumber,
                   KeyText& key);
  void DbNextKey(FileSet fileSet, std::uint16_t keyNumber, std::int32_t& recordNumber,
                 KeyText& key);
  bool DbKeyExists(FileSet fileSet, std::uint16_t keyNumber, std::int32_t recordNumber,
                   std::string_view key);
  void DbAddKey(FileSet fileSet, std::uint16_t keyNumber, std::int32_t recordNumber,
                std::string_view key);
  void DbDeleteKey(FileSet fileSet, std::uint16_t keyNumber, std::int32_t recordNumber,
                   std::string_view key);

  // Change groups. In SaveMode on a single station the record and key operations on the
  // file set between DbBeginChange and DbEndChange form one atomic unit: a crash or a
  // failure anywhere in it leaves the file set as it was before DbBeginChange, and
  // DbEndChange makes all of it durable at once (one journal, one cut, about four flushes
  // for a record and three keys instead of twelve). A failure inside the group (an I/O
  // error, a damaged page, a full disk) rolls the whole group back and reports the
  // operation's rolled-back code; the group's remaining changes and its DbEndChange report
  // 10009. A refusal that changes nothing (a key present or missing, 10190, 10125) leaves
  // the group going. DbPutRec's record has no before-image and is not put back by a
  // rollback. Groups nest by count (only the outermost end commits); a group left open is
  // committed by DbUnlockAll, DbCloseFileSet, DbEmptyFileSet and the copy calls. Outside
  // SaveMode, and on a file set shared by several stations, both calls do nothing.
  void DbBeginChange(FileSet fileSet);
  void DbEndChange(FileSet fileSet);

  // File sets. Names are "base" or "database;indexbase", at most 192 characters.
  // DbDeleteFileSet: 9903 (no such file). DbCreateFileSet and DbCreateFileSetIfAbsent: 10020
  // (record length too short), 10050 (too many keys), 10055 (bad key length), 10090 / 10030 (no
  // memory), 9900 (directory missing), 9901. DbOpenFileSet: 9903 (no data file), 10010 (data
  // file left in use, or index file missing), 10020 / 10060 / 10120 / 10121 (a header that
  // does not fit), 10100 / 10030 / 10356 (no memory), 9908 (access refused); shared: 10355
  // (another station is opening or repairing), 10440 (read-only without a station area),
  // 10342 (the gate could not be given back); in SaveMode 10180 (the journal could not be
  // replayed). DbCloseFileSet: 10322 (locks not given back; the set stays open), 10160 (a file
  // would not close; the set is closed all the same).
  void DbDeleteFileSet(std::string_view name);
  void DbCreateFileSet(std::string_view name, std::int32_t recordLength, std::uint16_t keyCount,
                       const KeyDescs& keys);
  void DbOpenFileSet(FileSet& fileSet, std::string_view name, bool readOnly, bool noLocks,
                     bool saveMode, bool network);
  // Sets fileSet to nil on success.
  void DbCloseFileSet(FileSet& fileSet);
  // Opens a file set so that its indexes and free chains can be rebuilt from its records:
  // with `network`, takes the gate and the station area as a writer does (10355 / 10330 while
  // another station holds them) and keeps them, so the file set is write-locked on return.
  // The data file is opened whatever its in-use byte says; every whole record slot counts as
  // handed out (DbUsedRecs tells how many) and none as free; every index starts empty (the
  // index file is cut to its first row, or created when missing, from the shape given). The
  // in-use byte stays set until DbCloseFileSet, so a repair cut short is found again at the
  // next open. The caller then adds the keys of the records it keeps, deletes the slots it
  // does not (DbDeleteRec builds the free chain), and closes; the close tells every other
  // station that every part changed.
  // 10020 / 10050 / 10055 (a shape refused), 10100 / 10030 / 10356 (no memory), 9903 (no data
  // file), 10123 (a data file longer than record numbers reach); with `network`: 10355 (the
  // gate is busy), 10330 (another station holds the station area).
  void DbOpenFileSetForRepair(FileSet& fileSet, std::string_view name, std::int32_t recordLength,
                              std::uint16_t keyCount, const KeyDescs& keys, bool network);

  // Creates the file set only when its data file does not exist; `created` tells whether this
  // call made it. Several stations may call it at once: one makes the files, the others find
  // them made (a station that opens meanwhile finds no data file, or a complete file set).
  // Never replaces or deletes a file another station may be using. A new data file is dated
  // on `day` (a day number of the date unit; 0: when it is written).
  void DbCreateFileSetIfAbsent(std::string_view name, std::int32_t recordLength,
                               std::uint16_t keyCount, const KeyDescs& keys, std::int32_t day,
                               bool& created);
  // Empties an open file set in place: the data and index files are cut back to the size a
  // new file set has and their headers rewritten as a create writes them; this station's
  // cached pages are dropped, and every other station is told to re-read every header and
  // drop its pages. A shared file set must hold the write lock (10398); one that is not
  // shared must be this station's alone (10140 while another opener has its files); a
  // read-only one is refused (10431). The data file is marked in use until the work is done.
  // Codes: 10398, 10431, 10140 as above.
  void DbEmptyFileSet(FileSet fileSet);
  // The copy a rebuild from scratch keeps: DbSaveFileSetCopy writes the data and index files'
  // bytes (and the data file's modification time; no copy is made when that cannot be read)
  // to <data file>.BAK, flushed, with an end
  // mark written last; DbDropFileSetCopy makes every change of this station durable and then
  // removes the copy. Both need the write lock on a shared file set. A copy that exists
  // while nobody holds the write lock belongs to a rebuild that was cut short.
  // Both: 10398 (no write lock on a shared file set).
  void DbSaveFileSetCopy(FileSet fileSet);
  void DbDropFileSetCopy(FileSet fileSet);
  // Whether a copy file exists (whole or not); looks at the file only, takes no lock.
  // Sets no status. The copy's name is looked for as spelt from `name` (the engine makes it
  // so); only the directories are found in any letter case.
  bool DbFileSetCopyExists(std::string_view name);
  // On a file set opened with DbOpenFileSetForRepair: a whole copy is written back over the
  // data and index files (their headers read again, every other station told at the close),
  // then removed; `restored` is set and `stamp` is the modification time the data file had,
  // which it is given again at once and kept through the close (DbKeepDataFileStamp). A copy cut short, or one that does not
  // fit the file set, is removed and `restored` stays false: the caller repairs instead.
  // 10398 (no write lock on a shared file set).
  void DbRestoreFileSetCopy(FileSet fileSet, bool& restored, platform::FileStamp& stamp);
  // Keeps the data file dated on `day` (a day number of the date unit; 0 stops it): after
  // this station has written the data file (before its write lock is released, at every
  // DbUnlockAll and at close), a modification time the writes left on another day is moved
  // into that day: to the current time while the clock is on the day, else to the day's last
  // second (or its first when the clock is behind it).
  // Only the shared codes.
  void DbSetFileSetDay(FileSet fileSet, std::int32_t day);
  // The day the database holds: the local date of the open data file's last modification,
  // read from the open file (no lookup of its name). Read it under the write lock, where no
  // other station can change it. A shared folder's passing failures are tried again briefly;
  // a date that still cannot be read is an error (the file's, in DbLastFileFailure) and `day`
  // is 0, which is never a day to act on.
  void DbDataFileDay(FileSet fileSet, std::int32_t& day);
  // The open data file's modification time to the nanosecond (an error as DbDataFileDay).
  void DbDataFileStamp(FileSet fileSet, platform::FileStamp& stamp);
  // From now on the data file is given `stamp` again after this station's writes, before the
  // write lock is released (every DbUnlockAll) and at the close, in place of the day of
  // DbSetFileSetDay: a repair keeps the day the database held. Needs the write lock on a
  // shared file set (10398).
  void DbKeepDataFileStamp(FileSet fileSet, const platform::FileStamp& stamp);
  // On a file set opened with DbOpenFileSetForRepair: whether its data file was marked in use
  // (a station stopped in the middle of a change) when the repair took the write lock.
  bool DbFileSetFoundInUse(FileSet fileSet);

 private:
  // The engine's own modules and its tests reach the state through engine_internals.h.
  friend struct EngineInternals;
  std::unique_ptr<EngineState> state_;
};

// The last file call of the engine (of any engine of the process) that failed: the file's
// name and the system's error number behind it (0 when there was none: a file shorter than
// its header says, say). An empty name when no file call has failed.
struct DbFileFailure {
  std::string fileName;
  int systemError = 0;
};
DbFileFailure DbLastFileFailure();

// A few words for an engine error code ("file not found", "lock conflict"); the number alone
// for a code without words.
std::string DbErrorWords(std::int16_t code);

// The process's default engine, on which the free functions below act.
Engine& DefaultEngine();

inline bool DbOk() {
  return DefaultEngine().DbOk();
}
inline std::int16_t DbErrorCode() {
  return DefaultEngine().DbErrorCode();
}
inline std::uint16_t DbErrorClass() {
  return DefaultEngine().DbErrorClass();
}
inline std::uint16_t DbStationNumber() {
  return DefaultEngine().DbStationNumber();
}
inline void SetDbStationNumber(std::uint16_t s) {
  DefaultEngine().SetDbStationNumber(s);
}
inline std::uint16_t DbMaxStations() {
  return DefaultEngine().DbMaxStations();
}
inline std::int32_t DbInitEngine(std::uint8_t netKind, std::int32_t bufferSpec,
                                 std::uint16_t emsBuffers) {
  return DefaultEngine().DbInitEngine(netKind, bufferSpec, emsBuffers);
}
inline std::int64_t DbBufferCount() {
  return DefaultEngine().DbBufferCount();
}
inline void DbExitEngine() {
  DefaultEngine().DbExitEngine();
}
inline void DbLockAll() {
  DefaultEngine().DbLockAll();
}
inline void DbUnlockAll() {
  DefaultEngine().DbUnlockAll();
}
inline void DbGetRec(FileSet f, std::int32_t r, std::span<std::uint8_t> b, bool noLock) {
  DefaultEngine().DbGetRec(f, r, b, noLock);
}
inline void DbPutRec(FileSet f, std::int32_t r, std::span<const std::uint8_t> b, bool noLock) {
  DefaultEngine().DbPutRec(f, r, b, noLock);
}
inline void DbAddRec(FileSet f, std::int32_t& r, std::span<const std::uint8_t> b) {
  DefaultEngine().DbAddRec(f, r, b);
}
inline void DbDeleteRec(FileSet f, std::int32_t r) {
  DefaultEngine().DbDeleteRec(f, r);
}
inline std::int32_t DbUsedRecs(FileSet f) {
  return DefaultEngine().DbUsedRecs(f);
}
inline void DbClearKey(FileSet f, std::uint16_t k) {
  DefaultEngine().DbClearKey(f, k);
}
inline void DbSearchKey(FileSet f, std::uint16_t k, std::int32_t& r, KeyText& key) {
  DefaultEngine().DbSearchKey(f, k, r, key);
}
inline void DbNextKey(FileSet f, std::uint16_t k, std::int32_t& r, KeyText& key) {
  DefaultEngine().DbNextKey(f, k, r, key);
}
inline bool DbKeyExists(FileSet f, std::uint16_t k, std::int32_t r, std::string_view key) {
  return DefaultEngine().DbKeyExists(f, k, r, key);
}
inline void DbAddKey(FileSet f, std::uint16_t k, std::int32_t r, std::string_view key) {
  DefaultEngine().DbAddKey(f, k, r, key);
}
inline void DbDeleteKey(FileSet f, std::uint16_t k, std::int32_t r, std::string_view key) {
  DefaultEngine().DbDeleteKey(f, k, r, key);
}
inline void DbBeginChange(FileSet f) {
  DefaultEngine().DbBeginChange(f);
}
inline void DbEndChange(FileSet f) {
  DefaultEngine().DbEndChange(f);
}
inline void DbDeleteFileSet(std::string_view name) {
  DefaultEngine().DbDeleteFileSet(name);
}
inline void DbCreateFileSet(std::string_view name, std::int32_t recordLength,
                            std::uint16_t keyCount, const KeyDescs& keys) {
  DefaultEngine().DbCreateFileSet(name, recordLength, keyCount, keys);
}
inline void DbOpenFileSet(FileSet& f, std::string_view name, bool readOnly, bool noLocks,
                          bool saveMode, bool network) {
  DefaultEngine().DbOpenFileSet(f, name, readOnly, noLocks, saveMode, network);
}
inline void DbCloseFileSet(FileSet& f) {
  DefaultEngine().DbCloseFileSet(f);
}
inline void DbCreateFileSetIfAbsent(std::string_view name, std::int32_t recordLength,
                                    std::uint16_t keyCount, const KeyDescs& keys, std::int32_t day,
                                    bool& created) {
  DefaultEngine().DbCreateFileSetIfAbsent(name, recordLength, keyCount, keys, day, created);
}
inline void DbEmptyFileSet(FileSet f) {
  DefaultEngine().DbEmptyFileSet(f);
}
inline void DbSetFileSetDay(FileSet f, std::int32_t day) {
  DefaultEngine().DbSetFileSetDay(f, day);
}
inline void DbDataFileDay(FileSet f, std::int32_t& day) {
  DefaultEngine().DbDataFileDay(f, day);
}
inline void DbDataFileStamp(FileSet f, platform::FileStamp& stamp) {
  DefaultEngine().DbDataFileStamp(f, stamp);
}
inline void DbKeepDataFileStamp(FileSet f, const platform::FileStamp& stamp) {
  DefaultEngine().DbKeepDataFileStamp(f, stamp);
}
inline bool DbFileSetFoundInUse(FileSet f) {
  return DefaultEngine().DbFileSetFoundInUse(f);
}
inline void DbSaveFileSetCopy(FileSet f) {
  DefaultEngine().DbSaveFileSetCopy(f);
}
inline void DbDropFileSetCopy(FileSet f) {
  DefaultEngine().DbDropFileSetCopy(f);
}
inline bool DbFileSetCopyExists(std::string_view name) {
  return DefaultEngine().DbFileSetCopyExists(name);
}
inline void DbRestoreFileSetCopy(FileSet f, bool& restored, platform::FileStamp& stamp) {
  DefaultEngine().DbRestoreFileSetCopy(f, restored, stamp);
}
inline void DbOpenFileSetForRepair(FileSet& f, std::string_view name, std::int32_t recordLength,
                                   std::uint16_t keyCount, const KeyDescs& keys, bool network) {
  DefaultEngine().DbOpenFileSetForRepair(f, name, recordLength, keyCount, keys, network);
}

}  // namespace isam
