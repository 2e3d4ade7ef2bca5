#pragma once
// The activity log reader: hands out the lines of a text file backwards, newest first, through
// one small block buffer that is refilled from further and further towards the start of the
// file. Lines are code page 437 bytes and are expected to end in CR LF.
//
// The module keeps one sticky status word, LogStatus: the error of its first failure. While it
// is not 0 every operation that reads or changes the file does nothing, reads give empty lines
// and LogAtStart answers true, so a scan stops. A stopped scan has not reached the start of the
// log: whoever reads looks at LogStatus before using what was read (a failed read is never the
// log's end).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_file.h"
#include "platform/fixed_text.h"

namespace app {

using LogLine = platform::FixedText<255>;

constexpr std::uint16_t kLogMinBuffer = 128;
constexpr std::uint16_t kLogNoMemory = 203;  // status when the heap cannot hold the buffer

class ActivityLog {
 public:
  ActivityLog() = default;
  ~ActivityLog();  // gives the buffer back to the heap budget
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

 private:
  friend void LogAssign(ActivityLog&, std::string_view);
  friend void LogOpen(ActivityLog&, std::uint16_t);
  friend bool LogAtStart(const ActivityLog&);
  friend void LogClose(ActivityLog&);
  friend char LogPrevChar(ActivityLog&);
  void FreeBuffer();

  std::string name_;
  platform::DosFile file_;
  std::int64_t position_ = 0;  // everything from here to the end has been loaded
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint16_t bufferSize_ = 0;
  std::uint16_t count_ = 0;      // bytes of the last block, trailing Ctrl-Z dropped
  std::uint16_t remaining_ = 0;  // buffer[0 .. remaining-1] not yet handed out
};

// Start-up of the module: the status becomes 0.
void LogReaderStart();
std::uint16_t LogStatus();
// Where the first failure happened: the offset of the read (or positioning) that failed, or -1
// when it was not a read (the open, the buffer).
std::int64_t LogFailureOffset();
// The system's error number of that failure (0 when none was noted).
int LogFailureSystemError();
// Puts back a status saved before other logs were read with the module (LogStatus before
// them): the run's own log goes on as it was.
void LogReaderResume(std::uint16_t savedStatus);

void LogAssign(ActivityLog& log, std::string_view fileName);
// Opens the file read-write and positions the reader at its end, with a buffer of at least
// 128 bytes taken from the heap budget.
void LogOpen(ActivityLog& log, std::uint16_t bufferSize);
// True when nothing is left to read (also after a failure, or before LogOpen).
bool LogAtStart(const ActivityLog& log);
// The line before the previous one; empty at the start or after a failure. A line longer
// than 254 characters gives its last 254.
void LogReadLine(ActivityLog& log, LogLine& line);
void LogClose(ActivityLog& log);
// The character before the current position; a line feed before the first byte of the file.
char LogPrevChar(ActivityLog& log);

}  // namespace app
