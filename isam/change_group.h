#pragma once
// A change group: the record and key operations between DbBeginChange and DbEndChange on one
// file set in SaveMode on a single station form one atomic unit with one journal. Each page
// and each header is recorded once per group, with its content from before the group; the
// changed pages and headers stay in memory until the end, which flushes the journal, writes
// and flushes everything the group changed, and cuts the journal once. A genuine failure
// inside the group replays the journal: every part goes back to its state before the group.
#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "isam/index_format.h"

namespace isam {

struct FileSetImpl;

struct ChangeGroup {
  // DbBeginChange calls not yet matched by DbEndChange (0: no group).
  int depth = 0;
  // The code of the failure that rolled the group back (0: none); the rest of the group is
  // refused until its end.
  int failure = 0;
  // Per part (0 the data file, k index k): the header as it was before the group, taken
  // before the group's first change of that part.
  std::vector<bool> imageTaken;
  std::vector<std::array<std::uint8_t, kIndexHeaderSize>> images;
  // Per part: whether a header record holding that image is in the journal.
  std::vector<bool> headerRecorded;
  // Per part: the units (pages of index k; records of the data file) whose before-image the
  // journal holds or that this group handed out. Neither is recorded again: a later record
  // would restore the group's own content over the one from before the group.
  std::vector<std::unordered_set<std::int32_t>> units;
  bool dataChanged = false;   // a record or the data header was written: fsync at the end
  bool indexChanged = false;  // an index page or header changed: flushed at the end

  bool Open() const { return depth > 0; }
};

// Whether f's operations join a group now: one is open, and f is in SaveMode on a single
// station (shared SaveMode keeps one unit per operation and skips the flushes as before).
[[nodiscard]] bool Grouped(const FileSetImpl& f);

// The part's header image from before the group (taken now at the group's first use).
const std::array<std::uint8_t, kIndexHeaderSize>& GroupImage(FileSetImpl& f, int part);
// True the first time the part's header is recorded in this group (the caller records it).
[[nodiscard]] bool GroupAddHeader(FileSetImpl& f, int part);
// True the first time the unit is named in this group.
[[nodiscard]] bool GroupAddUnit(FileSetImpl& f, int part, std::int32_t unit);
[[nodiscard]] bool GroupHasUnit(const FileSetImpl& f, int part, std::int32_t unit);

// Rolls the whole group back after a failure: the journal replayed and cut, every header
// the group touched put back to its image from before the group, the cached pages of f
// dropped; the rest of the group is refused with `code`. Returns `code`, or the replay's
// failure.
[[nodiscard]] int RollBackGroup(FileSetImpl& f, int code);
// Ends the group: the journal flushed, every page, header and record the group changed
// written and flushed, the journal cut (rolled back on failure). Returns 0 or the code.
[[nodiscard]] int CommitGroup(FileSetImpl& f);
// Ends whatever group is open on f, committing it (close and release of the write lock).
[[nodiscard]] int EndAnyGroup(FileSetImpl& f);

}  // namespace isam
