#pragma once
// The two scans of the calls in the node's activity log.
#include <string_view>
#include <vector>

#include "app/caller_rec.h"
#include "platform/dates.h"

namespace app {

// Both scans read the log before they record anything: a read that fails is never taken for
// the log's start (LogStatus tells). Both keep the write lock they took: the run goes on to
// walk the day for its display file (or, in a rebuild, to the next log) in the same hold.

// The last-caller scan (/L); a read that fails ends the run with nothing recorded.
void ScanLastCaller();

// The all-callers scan (/A, /A+ and each log of /R) in its two steps. The calls of the log the
// run's reader is open on (its closing line end consumed), today's and yesterday's, read
// before the database is opened (a fresh /A empties it):
struct LogCalls {
  std::vector<CallerRec> calls;  // newest first
  platform::Date yesterday = 0;
  int keptDays = 0;
};
LogCalls ReadAllCalls();
// Records them, the database open: today's in the database, yesterday's past the node's newest
// call in its kept file in that file.
void RecordAllCalls(const LogCalls& read);

// Adds the call's record to today's database, or merges it into the caller's record for its
// node. `callIsNewer`: the call came after the stored ones (the last-caller scan). `show`:
// the line that says so is shown. A failure ends the run (`readError` when the stored record
// cannot be read).
void RecordCall(const CallerRec& call, std::string_view readError, bool callIsNewer,
                bool show = true);

}  // namespace app
