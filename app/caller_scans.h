#pragma once
// The two scans of the calls in the node's activity log.
#include <string_view>

#include "app/caller_rec.h"

namespace app {

// Both keep the write lock they took: the run goes on to walk the day for its display file (or,
// in a rebuild, to the next log) in the same hold.
void ScanAllCallers();  // /A, /A+ and each log of /R
void ScanLastCaller();  // /L

// Adds the call's record to today's database, or merges it into the caller's record for its
// node. `callIsNewer`: the call came after the stored ones (the last-caller scan). `show`:
// the line that says so is shown. A failure ends the run (`readError` when the stored record
// cannot be read).
void RecordCall(const CallerRec& call, std::string_view readError, bool callIsNewer,
                bool show = true);

}  // namespace app
