#pragma once
// Remembers what was said today, so that a note meant once a day (a node's clock, a warning in
// KESTREL.ERR) is not said again after a restart. The memory is a small text file written
// whole: a first line with the day, then one key a line. Only the day asked about is kept; a
// new day starts the file afresh. A file that cannot be read as ours (damaged, too large, not
// a regular file) counts as empty, never as a fault; one that cannot be written leaves the
// memory in this process only, and says so once.
#include <set>
#include <string>
#include <string_view>

#include "platform/dates.h"

namespace platform {

class OnceADay {
 public:
  // A file larger than this is not ours to read: it counts as empty.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

  // `path`: the file (a Linux path); empty keeps the memory in this process only.
  explicit OnceADay(std::string path = {});

  // True when `key` was not yet said on `day`; it is then remembered as said. A key with a
  // line break or other control character is remembered in this process only.
  bool FirstToday(std::string_view key, Date day);

  const std::string& Path() const { return path_; }
  // Why the file could not be written, once after each failure that follows a success (empty
  // otherwise): the caller reports it; the answers stay right within this process.
  std::string TakeProblem();

 private:
  void Load(Date day);
  bool Save(Date day);

  std::string path_;
  Date day_ = kBadDate;
  std::set<std::string, std::less<>> said_;  // keys said on day_
  std::string problem_;
  bool problemSaid_ = false;
};

}  // namespace platform
