// Words for the engine's error codes, for messages a sysop reads.
#include <string>

#include "isam/error_codes.h"
#include "isam/isam.h"

namespace isam {
namespace {

// One table row: a code and the words shown after its number. The words are string literals, so
// the pointers stay valid for the whole run.
struct CodeWords {
  std::int16_t code;
  const char* words;
};

// Not every code in error_codes.h has a row: the rolled-back codes, the reserved ones and several
// key codes (10210, 10250, 10255 among them) get the number alone. DbErrorWords scans the rows in
// order, so row order changes nothing unless a code is listed twice, when the first row wins.
constexpr CodeWords kWords[] = {
    {kDbErrNone, "no error"},
    {kDbErrPathNotFound, "directory not found"},
    {kDbErrTooManyFiles, "too many open files"},
    {kDbErrFileNotFound, "file not found"},
    {kDbErrInvalidHandle, "file not open"},
    {kDbErrInvalidAccess, "access refused"},
    {kDbErrShortRead, "file shorter than its contents say"},
    {kDbErrShortWrite, "disk full"},
    {kDbErrDriveNotReady, "drive not ready"},
    {kDbErrDos, "file error (refused, in use by another program, or damaged medium)"},
    {kDbErrFlushNoDuplicate, "cannot flush the file"},
    {kDbErrTooFewBuffers, "not enough memory for page buffers"},
    {kDbErrInUseOrNoIndex, "data file left in use, or its index could not be opened"},
    {kDbErrRecordTooShort, "record length too short"},
    {kDbErrTooManyKeys, "too many keys"},
    {kDbErrBadKeyLength, "bad key length"},
    {kDbErrHeaderTooManyKeys, "damaged header: too many keys"},
    {kDbErrNotInOpenList, "file set not open"},
    {kDbErrPageDamaged, "damaged index page"},
    {kDbErrChainDamaged, "damaged free chain"},
    {kDbErrKeyTooLong, "key too long"},
    {kDbErrCloseFailed, "close failed"},
    {kDbErrBadKeyNumber, "bad key number"},
    {kDbErrReplayFailed, "journal replay failed"},
    {kDbErrBufferSize, "record buffer of the wrong size"},
    {kDbErrKeyNotFound, "key not found"},
    {kDbErrKeyPresent, "key already present"},
    {kDbErrNetKind, "network kind not supported"},
    {kDbErrWriteLock, "write lock refused: another node holds the database"},
    {kDbErrGateBusy, "another node is busy with the database"},
    {kDbErrStationClaimed, "another run of this node has the database open"},
    {kDbErrFilesOutOfStep, "the shared folder served files from different moments"},
    {kDbErrLockConflict, "lock conflict with another node"},
    {kDbErrReadLock, "read lock refused: another node holds the database"},
    {kDbErrNoStationArea, "dialog file missing or not a station area"},
    {kDbErrNotOpen, "file set not open"},
    {kDbErrNotStarted, "engine not started"},
};

}  // namespace

// The text always starts with the number, so even a code without words gives a usable message. For
// example, 10220 gives "engine error 10220 (key not found)", while 10001 gives "engine error
// 10001".
std::string DbErrorWords(std::int16_t code) {
  std::string text = "engine error " + std::to_string(code);
  for (const CodeWords& entry : kWords) {
    if (entry.code == code) return text + " (" + entry.words + ")";
  }
  // An unknown or negative code ends here, with no words.
  return text;
}

}  // namespace isam
