#include "app/caller_db.h"

#include <string>

#include "app/caller_db_layout.h"
#include "app/caller_db_repair.h"
#include "app/run_state.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "platform/crash_points.h"
#include "platform/dates.h"
#include "platform/dos_file.h"

namespace app {
namespace {

// A lock conflict is class 2; so is a drive that is not ready.
constexpr std::uint16_t kLockConflictClass = 2;
constexpr std::uint16_t kMaxRetries = 50;
// A lock refused because the database is left in use is repaired at most this often in a row.
constexpr int kMaxRepairsPerLock = 2;

isam::FileSet callerDb;
RetryCounters retryCounters;

// Makes the engine call again while another node holds the lock it needs.
template <class Call>
void WithRetry(Call call) {
  do {
    call();
  } while (RetryOnLockConflict());
}

std::string CodeText() {
  return std::to_string(isam::DbErrorCode());
}

// A change that failed because the disk is full says so in the error log (once a run); the
// engine itself only sees a write that fell short.
void LogIfDiskFull() {
  static bool logged = false;
  if (logged || !platform::DiskFullSeen()) return;
  logged = true;
  // On the screen as well: the error log may live on the same full disk.
  console::ShowActivity("Disk full on the database drive.", console::kStatusLine);
  console::LogError("ERROR!  Disk full on the database drive.");
}

// Repairs the database files (not open in this run) under the write lock and opens them
// again. False when the database still does not open; `code` is then the code to report (the
// caller's, when the repair could not be made).
bool RepairAndReopen(std::string& code) {
  const bool network = TheRun().host.NetworkKind() != isam::kNetKindNone;
  RepairReport report;
  for (;;) {
    report = RepairCallerDb(CallerDbName(), network);
    if (report.Repaired() || isam::ErrorClassOf(report.code) != kLockConflictClass) break;
    // Another node holds the lock: the same wait and count as any conflict.
    if (!RetryOnLockConflict()) break;
  }
  if (!report.Repaired()) {
    LogIfDiskFull();
    return false;
  }
  console::LogError("Repaired KESTREL files after an interrupted run.");
  if (OpenCallerDbFiles()) return true;
  code = CodeText();
  return false;
}

}  // namespace

RetryCounters& TheRetryCounters() {
  return retryCounters;
}

isam::FileSet& CallerDb() {
  return callerDb;
}

std::string CallerDbName() {
  const RunOptions& options = TheRun().options;
  return std::string(options.databaseDirectory.view()) + std::string(options.databaseName.view());
}

bool StartEngine() {
  const RunState& run = TheRun();
  isam::SetDbStationNumber(run.site.nodeNumber);
  isam::DbInitEngine(run.host.NetworkKind(), isam::kBufferSpecMinimum, 0);
  return isam::DbOk();
}

bool StopEngine() {
  isam::DbExitEngine();
  return isam::DbOk();
}

bool RetryOnLockConflict() {
  RetryCounters& counters = retryCounters;
  if (isam::DbOk() || isam::DbErrorClass() != kLockConflictClass) {
    counters.conflict = 0;
    return false;
  }
  std::string number = std::to_string(counters.conflict);
  if (number.size() < 2) number.insert(0, 2 - number.size(), ' ');
  console::ShowActivity("Database lock retry # " + number, console::kRetryLine);
  ++counters.conflict;
  console::WaitNextSecond();
  if (counters.conflict > kMaxRetries) {
    counters.conflict = 0;
    return false;
  }
  return true;
}

bool LockWithRetry() {
  RetryCounters& counters = retryCounters;
  int repairs = 0;
  for (;;) {
    isam::DbLockAll();
    if (isam::DbOk()) return true;
    // Waiting frees no disk space.
    if (platform::DiskFullSeen()) {
      LogIfDiskFull();
      return false;
    }
    // Another node died in the middle of a change since this run opened the database: the
    // lock is refused until the database is repaired, which this node does now.
    if (isam::DbErrorCode() == isam::kDbErrInUseOrNoIndex && TheRun().databaseOpen &&
        repairs++ < kMaxRepairsPerLock) {
      std::string code = CodeText();
      isam::DbCloseFileSet(callerDb);  // not locked: nothing is written
      if (!RepairAndReopen(code)) console::FatalError("ERROR!  Opening KESTREL files. " + code);
      continue;
    }
    if (counters.lock > kMaxRetries) return false;
    console::ShowActivity("Database lock retry # " + std::to_string(counters.lock),
                          console::kRetryLine);
    ++counters.lock;
    console::WaitNextSecond();
  }
}

void DeleteCallerDb() {
  isam::DbDeleteFileSet(CallerDbName());
}

bool CreateCallerDb() {
  isam::DbCreateFileSet(CallerDbName(), kCallerRecordLength, kCallerKeyCount, CallerKeyDescs());
  return isam::DbOk();
}

bool OpenCallerDbFiles() {
  const bool network = TheRun().host.NetworkKind() != isam::kNetKindNone;
  WithRetry([&] { isam::DbOpenFileSet(callerDb, CallerDbName(), false, false, false, network); });
  return isam::DbOk();
}

void OpenCallerDb() {
  const std::string dataFile = CallerDbName() + ".DAT";
  platform::Date fileDate = 0;
  platform::FileDate stamp;
  if (platform::DosFileExists(dataFile) && platform::DosFileDate(dataFile, stamp)) {
    fileDate = platform::DateFromDMY(stamp.day, stamp.month, stamp.year);
  }
  if (fileDate != platform::Today()) {
    if (!CreateCallerDb()) console::FatalError("ERROR!  Creating KESTREL files. " + CodeText());
    console::ShowActivity("Created Callers Data Base Files & Indexes...", console::kStatusLine);
  }
  if (!OpenCallerDbFiles()) {
    // What a run that died mid-change, or damage, leaves behind is repaired.
    std::string code = CodeText();
    if (!RepairMends(isam::DbErrorCode()) || !RepairAndReopen(code)) {
      console::FatalError("ERROR!  Opening KESTREL files. " + code);
    }
  }
  console::ShowActivity("Opened Callers Data Base Files & Indexes...", console::kStatusLine);
  TheRun().databaseOpen = true;
}

void CloseCallerDb() {
  if (!TheRun().databaseOpen) return;
  isam::DbUnlockAll();
  if (!isam::DbOk()) {
    LogIfDiskFull();
    console::FatalError("ERROR!  UnLocking database : " + CodeText());
  }
  isam::DbCloseFileSet(callerDb);
  if (!isam::DbOk()) {
    LogIfDiskFull();
    console::FatalError("ERROR!  Closing database : " + CodeText());
  }
}

void ReleaseCallerDb() {
  if (!TheRun().databaseOpen) return;
  isam::DbUnlockAll();
  // A handle already closed by the normal end is refused without harm.
  isam::DbCloseFileSet(callerDb);
}

bool AddCaller(const CallerRec& rec) {
  const CallerImage image = EncodeCaller(rec);
  std::int32_t recordNumber = 0;
  WithRetry([&] { isam::DbAddRec(callerDb, recordNumber, image); });
  if (!isam::DbOk()) {
    LogIfDiskFull();
    return false;
  }
  for (std::uint16_t k = 1; k <= kCallerKeyCount; ++k) {
    const KeyText key = CallerKey(rec, k);
    WithRetry([&] { isam::DbAddKey(callerDb, k, recordNumber, key.view()); });
    if (!isam::DbOk()) {
      LogIfDiskFull();
      UndoAdd(rec, recordNumber, k - 1);
      WithRetry([&] { isam::DbDeleteRec(callerDb, recordNumber); });
      return false;
    }
  }
  return true;
}

bool ModifyCaller(const CallerRec& newRec, const CallerRec& oldRec, std::int32_t recordNumber) {
  const CallerImage image = EncodeCaller(newRec);
  WithRetry([&] { isam::DbPutRec(callerDb, recordNumber, image, false); });
  if (!isam::DbOk()) {
    LogIfDiskFull();
    return false;
  }
  for (std::uint16_t k = 1; k <= kCallerKeyCount; ++k) {
    const KeyText oldKey = CallerKey(oldRec, k);
    const KeyText newKey = CallerKey(newRec, k);
    if (oldKey == newKey) continue;
    WithRetry([&] { isam::DbDeleteKey(callerDb, k, recordNumber, oldKey.view()); });
    if (!isam::DbOk()) {
      LogIfDiskFull();
      UndoMod(newRec, oldRec, recordNumber, k - 1);
      return false;
    }
    WithRetry([&] { isam::DbAddKey(callerDb, k, recordNumber, newKey.view()); });
    if (!isam::DbOk()) {
      LogIfDiskFull();
      // The old key of this index is gone too: put it back, so that the record is not missing
      // from the index when the undo has run.
      WithRetry([&] { isam::DbAddKey(callerDb, k, recordNumber, oldKey.view()); });
      if (!isam::DbOk()) console::FatalError("ERROR!  Adding keys during UndoDel operation.");
      UndoMod(newRec, oldRec, recordNumber, k - 1);
      return false;
    }
  }
  return true;
}

namespace {

// Reads the record behind a key; a damaged text length is cut to its field and the record is
// still usable.
bool ReadCaller(std::int32_t recordNumber, CallerRec& rec) {
  CallerImage image{};
  WithRetry([&] { isam::DbGetRec(callerDb, recordNumber, image, false); });
  if (!isam::DbOk()) return false;
  DecodeCaller(image, rec);
  return true;
}

}  // namespace

bool FindCaller(CallerRec& rec, std::uint16_t keyNumber, std::int32_t& recordNumber,
                const KeyText& key) {
  WithRetry([&] { isam::DbClearKey(callerDb, keyNumber); });
  if (!isam::DbOk()) return false;
  KeyText searched = key;
  WithRetry([&] { isam::DbSearchKey(callerDb, keyNumber, recordNumber, searched); });
  if (!isam::DbOk()) return false;
  return ReadCaller(recordNumber, rec);
}

bool NextCaller(CallerRec& rec, std::uint16_t keyNumber, std::int32_t& recordNumber, KeyText& key) {
  WithRetry([&] { isam::DbNextKey(callerDb, keyNumber, recordNumber, key); });
  if (!isam::DbOk()) return false;
  return ReadCaller(recordNumber, rec);
}

void UndoAdd(const CallerRec& rec, std::int32_t recordNumber, int count) {
  for (int k = 1; k <= count; ++k) {
    const KeyText key = CallerKey(rec, k);
    WithRetry([&] {
      isam::DbDeleteKey(callerDb, static_cast<std::uint16_t>(k), recordNumber, key.view());
    });
    if (!isam::DbOk()) console::FatalError("ERROR!  Deleting keys during UndoAdd operation.");
  }
}

void UndoDel(const CallerRec& rec, std::int32_t recordNumber, int count) {
  for (int k = 1; k <= count; ++k) {
    const KeyText key = CallerKey(rec, k);
    WithRetry(
        [&] { isam::DbAddKey(callerDb, static_cast<std::uint16_t>(k), recordNumber, key.view()); });
    if (!isam::DbOk()) console::FatalError("ERROR!  Adding keys during UndoDel operation.");
  }
}

void UndoMod(const CallerRec& newRec, const CallerRec& oldRec, std::int32_t recordNumber,
             int count) {
  UndoAdd(newRec, recordNumber, count);
  UndoDel(oldRec, recordNumber, count);
  const CallerImage image = EncodeCaller(oldRec);
  WithRetry([&] { isam::DbPutRec(callerDb, recordNumber, image, false); });
  if (!isam::DbOk()) {
    console::FatalError("ERROR!  Putting the old record back during UndoMod operation.");
  }
}

}  // namespace app
