#pragma once
// Follows one activity log as the BBS appends to it and counts the calls that end: a call
// ends when a complete line (ending in CR LF) that contains "Time Logged" arrives.
#include <sys/types.h>

#include <string>
#include <vector>

namespace watch {

struct LogChange {
  int callsEnded = 0;
  // The log was trimmed, replaced or removed: calls may have been missed or rewritten.
  bool inDoubt = false;
  // The end lines of the calls that ended (the latest few), CR LF taken off.
  std::vector<std::string> endLines;
};

class LogFollower {
 public:
  explicit LogFollower(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  void SetPath(std::string path) { path_ = std::move(path); }

  // Takes the log as it is now as seen: later checks count only what is appended.
  void Baseline();
  // Reads what was appended since the last look.
  LogChange Check();

 private:
  bool Open(dev_t& dev, ino_t& ino, off_t& size) const;
  // Reads [offset_, size) and counts the call ends; false when the file went away.
  int ReadAppended(off_t size);
  bool TailUnchanged() const;
  void Forget();

  std::string path_;
  bool known_ = false;  // a file was seen at the last look
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t offset_ = 0;  // bytes looked at
  // The last bytes before offset_: when they change, the log was rewritten in place.
  std::string tail_;
  // The line being written: its last bytes only (enough to find the marker across reads).
  std::string partial_;
  bool partialHasMarker_ = false;
  std::vector<std::string> endLines_;  // since the last Check
};

}  // namespace watch
