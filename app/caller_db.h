#pragma once
// The program's layer over the ISAM engine: starting and stopping it, the day's callers
// database (started afresh each day, opened, closed), and the caller operations that keep the
// data file and its three indexes consistent. Every engine call is repeated while another node
// holds a lock (RetryOnLockConflict); every change of several steps undoes its earlier steps
// when a later one fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/caller_rec.h"
#include "isam/isam.h"

namespace app {

bool StartEngine();  // false: the engine could not start (network kind refused)
bool StopEngine();   // false: the engine did not stop cleanly

// Directory + base name of the run's database ("C:\WC30\KESTREL\KESTREL").
std::string CallerDbName();
// The handle of the open callers database.
isam::FileSet& CallerDb();

// How a run starts its day in the database: keep what the day holds, or start it afresh
// (the fresh /A, which also empties a database already holding the day's callers).
enum class DbStart { KeepDay, Afresh };
// Opens the callers database, creating its files when they do not exist yet, and starts the
// run's day in it under the write lock (LockRunDay). Afresh empties it even when it is the
// day's and keeps the write lock for the scan that rebuilds it. Sets the run's database open
// flag; failures end the run (another node holding the database for longer than the wait
// budget: "Database busy").
void OpenCallerDb(DbStart start = DbStart::KeepDay);
// Creates the database's files unless its data file exists; `created` tells whether this run
// made them (a node that loses the race to another finds them made).
bool CreateCallerDb(bool& created);
bool OpenCallerDbFiles();
// Empties the open database in place; the write lock must be held.
bool EmptyCallerDb();

// The write lock for the run's day. Held: locked, and the database holds the run's day (one
// still holding an earlier day has just been emptied). Busy: LockWithRetry gave up. NextDay:
// another node has already started a later day in the database; nothing is locked, and the
// run records and lists nothing (noted once in KESTREL.ERR).
enum class DayLock { Held, Busy, NextDay };
DayLock LockRunDay();
// LockRunDay for a step that cannot go on without the lock: a database busy for the whole wait
// ends the run with `busyMessage`. False for NextDay (the step does nothing).
bool HoldRunDay(std::string_view busyMessage);
// A rebuild (a fresh /A, /R) that cannot be finished: the copy of the old files taken before
// the database was emptied is written back now, so that nobody reads a day half rebuilt.
void AbandonRebuild(std::string code);
// DbUnlockAll for the run: the engine writes back, dates the data file on the run's day and
// tells the other nodes; the next LockRunDay looks at the day again.
void UnlockCallerDb();
// The normal end: unlock and close the database when it is open; failures end the run.
void CloseCallerDb();
// The fatal path: unlock and close the database when it is open, results not examined.
void ReleaseCallerDb();

// After an engine call: true when it failed on a lock conflict and should be made again (after
// a pause of a few milliseconds; the retry line shows about once a second). Gives up when the
// conflicts in a row have lasted longer than the wait budget (about 50 s).
bool RetryOnLockConflict();
// The write lock on every open file set, retried while another node holds it, with a fresh
// budget of about 50 s for each call. False when the budget ran out (the database is busy).
// A failure that waiting cannot mend ends the run: a database left in use or damaged is
// repaired and the lock taken again; anything else (a full disk, said first) is
// "ERROR!  Locking database : " and the engine's code.
bool LockWithRetry();

// A walk of the database met damage (a page it cannot read, fewer records than in use): the
// database is repaired under the write lock, as at the open, and opened again. Ends the run
// when it cannot be repaired or opened again, naming `code` (what the walk met) or the open's.
void RepairDamagedCallerDb(std::string code);

// The messages of a run that could not have the lock within the budget.
inline constexpr std::string_view kBusyNotRecorded = "ERROR!  Database busy.  Call not recorded.";
inline constexpr std::string_view kBusyNotWritten = "ERROR!  Database busy.  Bulletin not written.";

// Adds the record and its three keys; on failure nothing of it stays.
bool AddCaller(const CallerRec& rec);
// Rewrites record `recordNumber` (holding `oldRec`) as `newRec` and moves the keys that
// changed; on failure the old record and all its keys are put back.
bool ModifyCaller(const CallerRec& newRec, const CallerRec& oldRec, std::int32_t recordNumber);
// The record whose key k is `key` (the first at or after it).
bool FindCaller(CallerRec& rec, std::uint16_t keyNumber, std::int32_t& recordNumber,
                const KeyText& key);
// The next record in the order of index k; false at its end or on any failure.
bool NextCaller(CallerRec& rec, std::uint16_t keyNumber, std::int32_t& recordNumber, KeyText& key);
// Undo steps; a failure ends the run.
void UndoAdd(const CallerRec& rec, std::int32_t recordNumber, int count);
void UndoDel(const CallerRec& rec, std::int32_t recordNumber, int count);
void UndoMod(const CallerRec& newRec, const CallerRec& oldRec, std::int32_t recordNumber,
             int count);

}  // namespace app
