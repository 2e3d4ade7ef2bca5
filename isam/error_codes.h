#pragma once
// Every code the engine reports in DbErrorCode, and the class each belongs to. The caller
// tests DbOk and asks the class whether to retry (class 2).
#include <cstdint>

namespace isam {

inline constexpr std::int16_t kDbErrNone = 0;

// File layer.
inline constexpr std::int16_t kDbErrPathNotFound = 9900;    // creating: directory missing
inline constexpr std::int16_t kDbErrTooManyFiles = 9901;    // creating or opening
inline constexpr std::int16_t kDbErrFileNotFound = 9903;    // opening or deleting
inline constexpr std::int16_t kDbErrInvalidHandle = 9904;   // close, seek, read, write, flush
inline constexpr std::int16_t kDbErrInvalidAccess = 9908;   // opening
inline constexpr std::int16_t kDbErrShortRead = 10070;      // end of file
inline constexpr std::int16_t kDbErrShortWrite = 10075;     // disk full
inline constexpr std::int16_t kDbErrDriveNotReady = 10110;  // class 2
inline constexpr std::int16_t kDbErrDos = 10140;            // any other DOS error
inline constexpr std::int16_t kDbErrFlushNoDuplicate = 10150;

// Engine start and buffers.
inline constexpr std::int16_t kDbErrTooFewBuffers = 10000;

// SaveMode rollbacks (class 3).
inline constexpr std::int16_t kDbErrAddRecRolledBack = 10001;
inline constexpr std::int16_t kDbErrDeleteRecRolledBack = 10002;
inline constexpr std::int16_t kDbErrAddKeyRolledBack = 10003;
inline constexpr std::int16_t kDbErrDeleteKeyRolledBack = 10004;
inline constexpr std::int16_t kDbErrRolledBackReserved = 10009;
// A change group rolled back by a failure inside it: its remaining operations and its end
// report this.
inline constexpr std::int16_t kDbErrChangeGroupRolledBack = kDbErrRolledBackReserved;

// File sets.
inline constexpr std::int16_t kDbErrInUseOrNoIndex = 10010;
inline constexpr std::int16_t kDbErrRecordTooShort = 10020;
inline constexpr std::int16_t kDbErrNoMemoryParts = 10030;
inline constexpr std::int16_t kDbErrTooManyKeys = 10050;
inline constexpr std::int16_t kDbErrBadKeyLength = 10055;
inline constexpr std::int16_t kDbErrHeaderTooManyKeys = 10060;
inline constexpr std::int16_t kDbErrNotInOpenList = 10080;
inline constexpr std::int16_t kDbErrNoMemoryCreate = 10090;
inline constexpr std::int16_t kDbErrNoMemoryOpen = 10100;
inline constexpr std::int16_t kDbErrPageSizeKeyLength = 10120;
inline constexpr std::int16_t kDbErrPageSizeNotRows = 10121;
// An index page read from disk holds more than 62 entries or a key longer than the index's
// key length (or names a page number below 1): the index file is damaged.
inline constexpr std::int16_t kDbErrPageDamaged = 10122;
// A free chain's head names no record or page that was ever handed out (a damaged header or
// chain link); taking it would hand out the header slot or a unit in use.
inline constexpr std::int16_t kDbErrChainDamaged = 10123;
inline constexpr std::int16_t kDbErrKeyTooLong = 10125;
inline constexpr std::int16_t kDbErrPutRecZero = 10130;
inline constexpr std::int16_t kDbErrDeleteRecZero = 10135;
inline constexpr std::int16_t kDbErrCloseFailed = 10160;
inline constexpr std::int16_t kDbErrBadKeyNumber = 10164;
inline constexpr std::int16_t kDbErrReplayFailed = 10180;
// The caller's buffer does not have the record length of the file set.
inline constexpr std::int16_t kDbErrBufferSize = 10190;

// Keys (class 1).
inline constexpr std::int16_t kDbErrNoKeyAtOrAfter = 10210;
inline constexpr std::int16_t kDbErrKeyNotFound = 10220;
inline constexpr std::int16_t kDbErrKeyPresent = 10230;
inline constexpr std::int16_t kDbErrNoNextKey = 10250;
inline constexpr std::int16_t kDbErrCursorLost = 10255;

// Network sharing and locks.
inline constexpr std::int16_t kDbErrNetKind = 10310;
inline constexpr std::int16_t kDbErrNetExit = 10315;
inline constexpr std::int16_t kDbErrReleaseLocks = 10322;
inline constexpr std::int16_t kDbErrWriteLock = 10330;  // class 2
inline constexpr std::int16_t kDbErrUnlock = 10340;
inline constexpr std::int16_t kDbErrReadUnlock = 10341;
inline constexpr std::int16_t kDbErrGateUnlock = 10342;
inline constexpr std::int16_t kDbErrGateBusy = 10355;  // class 2
inline constexpr std::int16_t kDbErrNoMemoryLockState = 10356;
// Another process of this station has the file set open (its claim, held from open to close).
inline constexpr std::int16_t kDbErrStationClaimed = 10357;  // class 2
// The files read after the write lock are not those the last writer left: a shared folder's
// client served an older copy of some of them.
inline constexpr std::int16_t kDbErrFilesOutOfStep = 10365;
inline constexpr std::int16_t kDbErrLockConflict = 10397;  // class 2
inline constexpr std::int16_t kDbErrNoWriteLock = 10398;
inline constexpr std::int16_t kDbErrReadLock = 10399;  // class 2
inline constexpr std::int16_t kDbErrRollbackReadOnly = 10430;
// Emptying a file set opened read-only.
inline constexpr std::int16_t kDbErrEmptyReadOnly = 10431;
inline constexpr std::int16_t kDbErrNoStationArea = 10440;
inline constexpr std::int16_t kDbErrNotOpen = 10445;
inline constexpr std::int16_t kDbErrStarted = 10450;
inline constexpr std::int16_t kDbErrNotStarted = 10455;

// Reserved: no operation of this system reports them, but they keep their classes.
inline constexpr std::int16_t kDbErrReserved10305 = 10305;
inline constexpr std::int16_t kDbErrReserved10332 = 10332;
inline constexpr std::int16_t kDbErrReserved10335 = 10335;
inline constexpr std::int16_t kDbErrReserved10410 = 10410;

// The class of a code: 0 none, 1 expected outcome, 2 retry later, 3 rolled back, 4 serious.
constexpr std::uint16_t ErrorClassOf(std::int16_t code) {
  if (code == 0) return 0;
  if (code == 9900 || code == 9903 || (code >= 10200 && code <= 10299) || code == 10410) return 1;
  switch (code) {
    case 10110:
    case 10305:
    case 10330:
    case 10332:
    case 10335:
    case 10355:
    case 10357:
    case 10397:
    case 10399:
      return 2;
    default:
      break;
  }
  if (code >= 10001 && code <= 10009) return 3;
  return 4;
}

}  // namespace isam
