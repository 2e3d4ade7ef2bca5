#include "tools/watch/log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "tools/watch/regular_file.h"

namespace watch {
namespace {

constexpr std::string_view kMarker = "Time Logged";
// A log line holds at most a few hundred bytes; a longer run of bytes without a line end
// is kept only as far as the marker search needs.
constexpr std::size_t kPartialKeep = 1024;
constexpr std::size_t kChunk = 64 * 1024;
// How much of what was read is kept to notice a log rewritten in place.
constexpr std::size_t kTailKeep = 256;
// End lines kept between two looks: enough for the clock check, bounded for a huge log.
constexpr std::size_t kEndLinesKept = 16;

}  // namespace

bool LogFollower::Open(dev_t& dev, ino_t& ino, off_t& size) const {
  // A FIFO or a device at the log's name is not a log: never opened, never waited on.
  struct stat st;
  if (stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  size = st.st_size;
  return true;
}

void LogFollower::Forget() {
  known_ = false;
  offset_ = 0;
  tail_.clear();
  partial_.clear();
  partialHasMarker_ = false;
}

void LogFollower::Baseline() {
  Forget();
  dev_t dev;
  ino_t ino;
  off_t size;
  if (!Open(dev, ino, size)) return;
  known_ = true;
  dev_ = dev;
  ino_ = ino;
  // The line in progress at the end still counts when it is finished.
  ReadAppended(size);
  endLines_.clear();
}

LogChange LogFollower::Check() {
  LogChange change;
  dev_t dev;
  ino_t ino;
  off_t size;
  if (!Open(dev, ino, size)) {
    // Gone: what it held is in the database already; a log that comes back is a new one.
    if (known_) change.inDoubt = true;
    Forget();
    return change;
  }
  if (!known_ || dev != dev_ || ino != ino_ || size < offset_ || !TailUnchanged()) {
    // Replaced, trimmed or rewritten: which calls it holds now is unknown. A log that was not there
    // before holds nothing the database has seen: its calls are counted like appended ones.
    const bool wasKnown = known_;
    Forget();
    known_ = true;
    dev_ = dev;
    ino_ = ino;
    const int ended = ReadAppended(size);
    if (wasKnown) {
      change.inDoubt = true;
    } else {
      change.callsEnded = ended;
      change.endLines = std::move(endLines_);
    }
    endLines_.clear();
    return change;
  }
  if (size > offset_) change.callsEnded = ReadAppended(size);
  change.endLines = std::move(endLines_);
  endLines_.clear();
  return change;
}

bool LogFollower::TailUnchanged() const {
  if (tail_.empty()) return true;
  const int fd = OpenRegularFile(path_);
  if (fd < 0) return false;
  std::string now(tail_.size(), '\0');
  const ssize_t got = pread(fd, now.data(), now.size(), offset_ - static_cast<off_t>(tail_.size()));
  close(fd);
  return got == static_cast<ssize_t>(tail_.size()) && now == tail_;
}

int LogFollower::ReadAppended(off_t size) {
  const int fd = OpenRegularFile(path_);
  if (fd < 0) return 0;
  int ended = 0;
  std::string buffer(kChunk, '\0');
  while (offset_ < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(size - offset_, static_cast<off_t>(kChunk)));
    const ssize_t got = pread(fd, buffer.data(), want, offset_);
    if (got <= 0) break;
    offset_ += got;
    tail_.append(buffer.data(), static_cast<std::size_t>(got));
    if (tail_.size() > kTailKeep) tail_.erase(0, tail_.size() - kTailKeep);
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c == '\n' && !partial_.empty() && partial_.back() == '\r') {
        partial_.pop_back();
        if (partialHasMarker_ || partial_.find(kMarker) != std::string::npos) {
          ++ended;
          if (endLines_.size() >= kEndLinesKept) endLines_.erase(endLines_.begin());
          endLines_.push_back(partial_);
        }
        partial_.clear();
        partialHasMarker_ = false;
        continue;
      }
      partial_ += c;
      if (partial_.size() > kPartialKeep) {
        if (partial_.find(kMarker) != std::string::npos) partialHasMarker_ = true;
        partial_.erase(0, partial_.size() - kMarker.size());
      }
    }
  }
  close(fd);
  return ended;
}

}  // namespace watch
