#include "app/caller_db.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/caller_db_layout.h"
#include "app/caller_db_repair.h"
#include "app/caller_walk.h"
#include "app/day_start.h"
#include "app/kept_days.h"
#include "app/run_state.h"
#include "app/share_check.h"
#include "app/site_config.h"
#include "console/activity.h"
#include "console/error_paths.h"
#include "platform/crash_points.h"
#include "platform/dates.h"
#include "platform/dos_file.h"

namespace app {
namespace {

// A lock conflict is class 2; so is a drive that is not ready.
constexpr std::uint16_t kLockConflictClass = 2;
// A lock refused because the database is left in use is repaired at most this often in a row.
constexpr int kMaxRepairsPerLock = 2;

CallerDbState& Db() {
  return TheRun().db;
}

constexpr std::string_view kNextDayMessage =
    "Non-Fatal Error.  Database already holds the next day's callers.  Nothing recorded.";
constexpr std::string_view kNextDayStatus = "Database already holds the next day's callers.";

// Makes the engine call again while another node holds the lock it needs.
template <class Call>
void WithRetry(Call call) {
  do {
    call();
  } while (RetryOnLockConflict());
}

// What a run that could not have the database says: a scan loses its call, a display-only
// run its bulletin.
std::string_view BusyMessage() {
  const RunOptions& options = TheRun().options;
  return options.allCallersScan || options.lastCallerScan ? kBusyNotRecorded : kBusyNotWritten;
}

std::string CodeText() {
  return std::to_string(isam::DbErrorCode());
}

// The day the database holds, read from the open data file under the write lock. A date that
// cannot be read decides nothing: the run ends before anything is emptied or recorded.
platform::Date DataFileDay() {
  std::int32_t day = 0;
  isam::DbDataFileDay(Db().handle, day);
  if (!isam::DbOk() || day <= 0) {
    const std::string code = isam::DbOk() ? std::to_string(isam::kDbErrDos) : CodeText();
    console::FatalError("ERROR!  Opening KESTREL files. " + code);
  }
  return day;
}

// A change that failed because the disk is full says so in the error log (once a run); the
// engine itself only sees a write that fell short.
void LogIfDiskFull() {
  bool& logged = Db().diskFullLogged;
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
  if (!report.leftOut.empty()) {
    // The records the repair could not keep are named; their bytes are in the .BAD file.
    std::vector<std::string> lines;
    for (const RepairReport::LeftOut& out : report.leftOut) {
      lines.push_back("record " + std::to_string(out.record) + " left out: " + out.reason +
                      (report.savedLeftOut ? " (saved in " + CallerDbName() + ".BAD)" : ""));
    }
    console::SetErrorDetail(std::move(lines));
  }
  console::LogError(report.restored ? "Restored KESTREL files after an interrupted /A."
                                    : "Repaired KESTREL files after an interrupted run.");
  if (OpenCallerDbFiles()) return true;
  code = CodeText();
  return false;
}

}  // namespace

isam::FileSet& CallerDb() {
  return Db().handle;
}

std::string CallerDbName() {
  const RunOptions& options = TheRun().options;
  return std::string(options.databaseDirectory.view()) + std::string(options.databaseName.view());
}

bool StartEngine() {
  const RunState& run = TheRun();
  isam::SetDbStationNumber(StationNumberForNode(run.site.nodeNumber));
  isam::DbInitEngine(run.host.NetworkKind(), isam::kBufferSpecMinimum, 0);
  return isam::DbOk();
}

bool StopEngine() {
  isam::DbExitEngine();
  return isam::DbOk();
}

bool RetryOnLockConflict() {
  LockWait& wait = Db().retries.conflict;
  if (isam::DbOk() || isam::DbErrorClass() != kLockConflictClass) {
    wait.End();
    return false;
  }
  // Past the budget the failure stands and the caller's own handling applies.
  return wait.Pause();
}

bool LockWithRetry() {
  LockWait& wait = Db().retries.lock;
  // Every lock has a budget of its own: a long wait for one step leaves the next its share.
  wait.End();
  int repairs = 0;
  for (;;) {
    isam::DbLockAll();
    if (isam::DbOk()) {
      // A copy of the old files while nobody else holds the lock: a fresh /A was cut short,
      // and its old database comes back before anything is built on the half rebuilt one.
      if (!Db().ownCopy && TheRun().databaseOpen && isam::DbFileSetCopyExists(CallerDbName()) &&
          repairs++ < kMaxRepairsPerLock) {
        std::string reported = CodeText();
        isam::DbUnlockAll();  // nothing was written in this hold
        RepairDamagedCallerDb(std::move(reported));
        continue;
      }
      wait.End();
      return true;
    }
    const std::int16_t code = isam::DbErrorCode();
    // Waiting frees no disk space.
    if (platform::DiskFullSeen()) {
      LogIfDiskFull();
      console::FatalError("ERROR!  Locking database : " + std::to_string(code));
    }
    // Files out of step on a shared folder: nothing is built on them.
    if (code == isam::kDbErrFilesOutOfStep && !FilesOutOfStepAreDamage()) RefuseFilesOutOfStep();
    // Another node died in the middle of a change since this run opened the database, or the
    // lock met damage: the lock is refused until the database is repaired, which this node
    // does now.
    const bool damaged = RepairMends(code) || code == isam::kDbErrFilesOutOfStep;
    if (damaged && TheRun().databaseOpen && repairs++ < kMaxRepairsPerLock) {
      RepairDamagedCallerDb(CodeText());
      continue;
    }
    // Only another node's lock goes away by waiting.
    if (isam::ErrorClassOf(code) != kLockConflictClass) {
      console::FatalError("ERROR!  Locking database : " + std::to_string(code));
    }
    if (!wait.Pause()) return false;
  }
}

void RepairDamagedCallerDb(std::string code) {
  isam::DbCloseFileSet(Db().handle);  // not locked: nothing is written
  if (!RepairAndReopen(code)) console::FatalError("ERROR!  Opening KESTREL files. " + code);
  isam::DbSetFileSetDay(Db().handle, TheRun().day);
}

bool CreateCallerDb(bool& created) {
  isam::DbCreateFileSetIfAbsent(CallerDbName(), kCallerRecordLength, kCallerKeyCount,
                                CallerKeyDescs(), TheRun().day, created);
  return isam::DbOk();
}

bool OpenCallerDbFiles() {
  const bool network = TheRun().host.NetworkKind() != isam::kNetKindNone;
  WithRetry(
      [&] { isam::DbOpenFileSet(Db().handle, CallerDbName(), false, false, false, network); });
  return isam::DbOk();
}

bool EmptyCallerDb() {
  // A rebuild cut short must leave the old database or the rebuilt one, never part of it:
  // the old files are copied aside first, and the copy stays until the rebuild is durable.
  if (Db().rebuilding && !Db().ownCopy) {
    isam::DbSaveFileSetCopy(Db().handle);
    if (!isam::DbOk()) {
      LogIfDiskFull();
      return false;
    }
    Db().ownCopy = true;
  }
  isam::DbEmptyFileSet(Db().handle);
  if (!isam::DbOk()) return false;
  Db().dayStarted = true;
  return true;
}

DayLock LockRunDay() {
  RunState& run = TheRun();
  if (run.databaseNextDay) return DayLock::NextDay;
  // Within one hold of the lock the day was looked at already, and nothing needs looking at
  // again (a copy left by a cut-short rebuild is looked for when a hold begins); this run's
  // own writes since then carry the clock's date until the release dates the file.
  if (Db().dayChecked) return DayLock::Held;
  if (!LockWithRetry()) return DayLock::Busy;
  platform::Date fileDay = DataFileDay();
  FinishedDay finished;
  if (fileDay < run.day) {
    CallerWalk walk = WalkEveryCaller(CallerDb(), kListingKey);
    if (!walk.Complete()) {
      // A day that cannot be read whole is repaired before it is kept: the repair keeps every
      // record it can read (what it cannot goes to the .BAD file). Another node may have
      // started the day meanwhile, so the day is looked at again.
      isam::DbUnlockAll();  // nothing was written in this hold
      RepairDamagedCallerDb(walk.Cause());
      if (!LockWithRetry()) return DayLock::Busy;
      fileDay = DataFileDay();
      if (fileDay < run.day) walk = WalkEveryCaller(CallerDb(), kListingKey);
    }
    finished.read = walk.Complete();
    finished.callers = std::move(walk.callers);
    if (fileDay < run.day && !finished.read) {
      finished.problem =
          "its callers could not all be read, even after a repair (" + walk.problem + ")";
    }
  }
  if (fileDay > run.day) {
    UnlockCallerDb();
    run.databaseNextDay = true;
    console::LogError(kNextDayMessage);
    if (!Db().opening) console::ShowActivity(kNextDayStatus, console::kStatusLine);
    return DayLock::NextDay;
  }
  if (fileDay < run.day) {
    finished.day = fileDay;
    if (!StartNewDay(finished)) {
      console::FatalError("ERROR!  Creating KESTREL files. " + CodeText());
    }
  }
  Db().dayChecked = true;
  return DayLock::Held;
}

bool HoldRunDay(std::string_view busyMessage) {
  const DayLock lock = LockRunDay();
  if (lock == DayLock::Busy) console::FatalError(busyMessage);
  return lock == DayLock::Held;
}

namespace {

// The end of a fresh /A's hold: everything rebuilt is made durable, then the copy of the old
// files goes, all before the lock is released.
void DropOwnCopy() {
  if (!Db().ownCopy) return;
  isam::DbDropFileSetCopy(Db().handle);
  if (!isam::DbOk()) {
    LogIfDiskFull();
    console::FatalError("ERROR!  UnLocking database : " + CodeText());
  }
  Db().ownCopy = false;
}

}  // namespace

void AbandonRebuild(std::string code) {
  if (!Db().ownCopy) return;
  // The copy stays for the repair, which finds it and writes it back over the files.
  Db().ownCopy = false;
  Db().dayChecked = false;
  isam::DbCloseFileSet(Db().handle);
  (void)RepairAndReopen(code);  // the run ends either way; a copy left is the next run's
}

void UnlockCallerDb() {
  DropOwnCopy();
  Db().dayChecked = false;
  isam::DbUnlockAll();
}

void OpenCallerDb(DbStart start) {
  RunState& run = TheRun();
  Db().dayChecked = false;
  Db().dayStarted = false;
  Db().rebuilding = start == DbStart::Afresh;
  bool created = false;
  if (!OpenCallerDbFiles()) {
    std::string code = CodeText();
    if (isam::DbErrorCode() == isam::kDbErrFileNotFound) {
      // No data file yet: the first run of all, or of a new database directory. An index file
      // without it is what is left of a lost data file (or of a creation cut short): the records
      // went with it, and the new files replace the index.
      const bool indexLeft = platform::DosFileExists(CallerDbName() + ".IX");
      if (!CreateCallerDb(created)) {
        console::FatalError("ERROR!  Creating KESTREL files. " + CodeText());
      }
      if (created && indexLeft) {
        console::LogError("Non-Fatal Error.  " + CallerDbName() +
                          ".DAT was missing beside its index.  New KESTREL files were made; the "
                          "callers it held are lost (/R rebuilds the day from the activity "
                          "logs).");
      }
      if (!OpenCallerDbFiles()) console::FatalError("ERROR!  Opening KESTREL files. " + CodeText());
    } else if (isam::DbErrorClass() == kLockConflictClass &&
               isam::DbErrorCode() != isam::kDbErrDriveNotReady) {
      // Another node kept the database locked for the whole wait.
      console::FatalError(BusyMessage());
    } else if (!RepairMends(isam::DbErrorCode()) || !RepairAndReopen(code)) {
      // What a run that died mid-change, or damage, leaves behind is repaired; anything else
      // ends the run.
      console::FatalError("ERROR!  Opening KESTREL files. " + code);
    }
  }
  run.databaseOpen = true;
  isam::DbSetFileSetDay(Db().handle, run.day);
  // Another run of this node that starts now waits for this one's close (its claim).
  platform::PauseHereForTests("open.before-lock");

  Db().opening = true;
  const DayLock lock = LockRunDay();
  Db().opening = false;
  if (lock == DayLock::Busy) console::FatalError(BusyMessage());
  if (lock == DayLock::Held) {
    if (start == DbStart::Afresh && !Db().dayStarted && !EmptyCallerDb()) {
      console::FatalError("ERROR!  Creating KESTREL files. " + CodeText());
    }
    // The hold goes on through the scan and the display file's walk: one hold a run. The
    // fresh /A needs it so besides: no other node sees the day half rebuilt.
  }
  if (created || Db().dayStarted) {
    console::ShowActivity("Created Callers Data Base Files & Indexes...", console::kStatusLine);
  }
  console::ShowActivity("Opened Callers Data Base Files & Indexes...", console::kStatusLine);
  if (run.databaseNextDay) console::ShowActivity(kNextDayStatus, console::kStatusLine);
}

void CloseCallerDb() {
  if (!TheRun().databaseOpen) return;
  DropOwnCopy();
  Db().dayChecked = false;
  isam::DbUnlockAll();
  if (!isam::DbOk()) {
    LogIfDiskFull();
    console::FatalError("ERROR!  UnLocking database : " + CodeText());
  }
  isam::DbCloseFileSet(Db().handle);
  if (!isam::DbOk()) {
    LogIfDiskFull();
    console::FatalError("ERROR!  Closing database : " + CodeText());
  }
}

void ReleaseCallerDb() {
  if (!TheRun().databaseOpen) return;
  Db().dayChecked = false;
  isam::DbUnlockAll();
  // A handle already closed by the normal end is refused without harm.
  isam::DbCloseFileSet(Db().handle);
}

bool AddCaller(const CallerRec& rec) {
  const CallerImage image = EncodeCaller(rec);
  std::int32_t recordNumber = 0;
  WithRetry([&] { isam::DbAddRec(Db().handle, recordNumber, image); });
  if (!isam::DbOk()) {
    LogIfDiskFull();
    return false;
  }
  for (std::uint16_t k = 1; k <= kCallerKeyCount; ++k) {
    const KeyText key = CallerKey(rec, k);
    WithRetry([&] { isam::DbAddKey(Db().handle, k, recordNumber, key.view()); });
    if (!isam::DbOk()) {
      LogIfDiskFull();
      UndoAdd(rec, recordNumber, k - 1);
      WithRetry([&] { isam::DbDeleteRec(Db().handle, recordNumber); });
      return false;
    }
  }
  return true;
}

bool ModifyCaller(const CallerRec& newRec, const CallerRec& oldRec, std::int32_t recordNumber) {
  const CallerImage image = EncodeCaller(newRec);
  WithRetry([&] { isam::DbPutRec(Db().handle, recordNumber, image, false); });
  if (!isam::DbOk()) {
    LogIfDiskFull();
    return false;
  }
  for (std::uint16_t k = 1; k <= kCallerKeyCount; ++k) {
    const KeyText oldKey = CallerKey(oldRec, k);
    const KeyText newKey = CallerKey(newRec, k);
    if (oldKey == newKey) continue;
    WithRetry([&] { isam::DbDeleteKey(Db().handle, k, recordNumber, oldKey.view()); });
    if (!isam::DbOk()) {
      LogIfDiskFull();
      UndoMod(newRec, oldRec, recordNumber, k - 1);
      return false;
    }
    WithRetry([&] { isam::DbAddKey(Db().handle, k, recordNumber, newKey.view()); });
    if (!isam::DbOk()) {
      LogIfDiskFull();
      // The old key of this index is gone too: put it back, so that the record is not missing
      // from the index when the undo has run.
      WithRetry([&] { isam::DbAddKey(Db().handle, k, recordNumber, oldKey.view()); });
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
  WithRetry([&] { isam::DbGetRec(Db().handle, recordNumber, image, false); });
  if (!isam::DbOk()) return false;
  DecodeCaller(image, rec);
  return true;
}

}  // namespace

bool FindCaller(CallerRec& rec, std::uint16_t keyNumber, std::int32_t& recordNumber,
                const KeyText& key) {
  WithRetry([&] { isam::DbClearKey(Db().handle, keyNumber); });
  if (!isam::DbOk()) return false;
  KeyText searched = key;
  WithRetry([&] { isam::DbSearchKey(Db().handle, keyNumber, recordNumber, searched); });
  if (!isam::DbOk()) return false;
  return ReadCaller(recordNumber, rec);
}

bool NextCaller(CallerRec& rec, std::uint16_t keyNumber, std::int32_t& recordNumber, KeyText& key) {
  WithRetry([&] { isam::DbNextKey(Db().handle, keyNumber, recordNumber, key); });
  if (!isam::DbOk()) return false;
  return ReadCaller(recordNumber, rec);
}

namespace {

// Calls `change` for keys 1..count of `rec` (key number and text); a change that fails ends the
// run with `failure`.
template <class KeyChange>
void ChangeKeysOrHalt(const CallerRec& rec, int count, std::string_view failure, KeyChange change) {
  for (int k = 1; k <= count; ++k) {
    const KeyText key = CallerKey(rec, k);
    WithRetry([&] { change(static_cast<std::uint16_t>(k), key.view()); });
    if (!isam::DbOk()) console::FatalError(failure);
  }
}

}  // namespace

void UndoAdd(const CallerRec& rec, std::int32_t recordNumber, int count) {
  ChangeKeysOrHalt(rec, count, "ERROR!  Deleting keys during UndoAdd operation.",
                   [&](std::uint16_t k, std::string_view key) {
                     isam::DbDeleteKey(Db().handle, k, recordNumber, key);
                   });
}

void UndoDel(const CallerRec& rec, std::int32_t recordNumber, int count) {
  ChangeKeysOrHalt(rec, count, "ERROR!  Adding keys during UndoDel operation.",
                   [&](std::uint16_t k, std::string_view key) {
                     isam::DbAddKey(Db().handle, k, recordNumber, key);
                   });
}

void UndoMod(const CallerRec& newRec, const CallerRec& oldRec, std::int32_t recordNumber,
             int count) {
  UndoAdd(newRec, recordNumber, count);
  UndoDel(oldRec, recordNumber, count);
  const CallerImage image = EncodeCaller(oldRec);
  WithRetry([&] { isam::DbPutRec(Db().handle, recordNumber, image, false); });
  if (!isam::DbOk()) {
    console::FatalError("ERROR!  Putting the old record back during UndoMod operation.");
  }
}

}  // namespace app
