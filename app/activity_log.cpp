#include "app/activity_log.h"

#include <algorithm>
#include <array>
#include <span>

#include "platform/file_problem.h"
#include "platform/heap_budget.h"

namespace app {
namespace {

constexpr char kLineFeed = '\n';
constexpr std::uint8_t kCtrlZ = 26;
constexpr std::size_t kWorkSlots = 255;

std::uint16_t status = 0;
std::int64_t failureOffset = -1;
int failureErrno = 0;

// Keeps the first failure only, and where it happened (`offset`: -1 when not at a read).
void Note(int error, std::int64_t offset = -1) {
  if (status == 0 && error != 0) {
    status = static_cast<std::uint16_t>(error);
    failureOffset = offset;
    failureErrno = platform::LastSystemError();
  }
}

}  // namespace

ActivityLog::~ActivityLog() {
  FreeBuffer();
}

void ActivityLog::FreeBuffer() {
  if (buffer_) {
    buffer_.reset();
    platform::TheHeap().Give(bufferSize_);
  }
  bufferSize_ = count_ = remaining_ = 0;
}

void LogReaderStart() {
  status = 0;
  failureOffset = -1;
  failureErrno = 0;
}

void LogReaderResume(std::uint16_t savedStatus) {
  status = savedStatus;
}

std::uint16_t LogStatus() {
  return status;
}

std::int64_t LogFailureOffset() {
  return failureOffset;
}

int LogFailureSystemError() {
  return failureErrno;
}

void LogAssign(ActivityLog& log, std::string_view fileName) {
  log.name_ = std::string(fileName);
}

void LogOpen(ActivityLog& log, std::uint16_t bufferSize) {
  if (status != 0) return;
  // The log is the BBS's: it is only read, so a log this user may not write is read all the same.
  Note(log.file_.OpenOthersFile(log.name_));
  if (status != 0) return;
  const std::int64_t size = log.file_.SizeAtOpen();
  log.position_ = size;
  Note(log.file_.Seek(size));
  if (status != 0) return;

  log.FreeBuffer();
  std::uint16_t want = std::max(bufferSize, kLogMinBuffer);
  platform::HeapBudget& heap = platform::TheHeap();
  if (heap.MaxAvail() < want || !heap.Take(want)) {
    Note(kLogNoMemory);
    return;
  }
  log.buffer_ = std::make_unique<std::uint8_t[]>(want);
  log.bufferSize_ = want;
  log.count_ = log.remaining_ = 0;
}

bool LogAtStart(const ActivityLog& log) {
  if (status != 0 || !log.buffer_) return true;
  return log.position_ <= 0 && log.remaining_ == 0;
}

char LogPrevChar(ActivityLog& log) {
  if (status != 0 || !log.buffer_) return kLineFeed;
  if (log.remaining_ == 0) {
    if (log.position_ <= 0) return kLineFeed;  // the virtual line end before the first line
    std::int64_t n = log.bufferSize_;
    log.position_ -= n;
    if (log.position_ < 0) {
      n += log.position_;
      log.position_ = 0;
    }
    Note(log.file_.Seek(log.position_), log.position_);
    if (status != 0) return kLineFeed;
    std::size_t got = 0;
    const int read = log.file_.Read(std::span(log.buffer_.get(), static_cast<std::size_t>(n)), got);
    Note(read, log.position_ + static_cast<std::int64_t>(got));
    if (status != 0) return kLineFeed;
    // Every block, not only the last one of the file, loses its trailing Ctrl-Z characters.
    std::size_t count = std::min(got, static_cast<std::size_t>(n));
    while (count > 0 && log.buffer_[count - 1] == kCtrlZ) --count;
    log.count_ = log.remaining_ = static_cast<std::uint16_t>(count);
    if (log.remaining_ == 0) return kLineFeed;
  }
  return static_cast<char>(log.buffer_[--log.remaining_]);
}

void LogReadLine(ActivityLog& log, LogLine& line) {
  line.Clear();
  if (status != 0 || LogAtStart(log)) return;
  // Characters arrive last first and fill the work area from its far end; a line too long for
  // it keeps its end.
  std::array<char, kWorkSlots> work;
  std::size_t stored = 0;
  for (;;) {
    char c = LogPrevChar(log);
    if (status != 0) return;
    if (stored < kWorkSlots) {
      ++stored;
      work[kWorkSlots - stored] = c;
    }
    if (c == kLineFeed) break;
  }
  // The first stored slot holds the line feed (or, for an overlong line, one character that is
  // given up with it).
  line.Assign(std::string_view(work.data() + (kWorkSlots - stored) + 1, stored - 1));
  LogPrevChar(log);  // the carriage return before the line feed of the previous line
}

void LogClose(ActivityLog& log) {
  if (status != 0) return;
  Note(log.file_.Close());
  if (status == 0) log.FreeBuffer();
}

}  // namespace app
