#pragma once
// Calls that reach a finished day after it was kept: a call across midnight that ended after
// the day moved on, a node whose runs never came, an emulator clock behind this machine's.
// They are added to the day's kept file under the write lock that guards the database, whole
// (the old file or the new one, never part), in listing order, merged as the database merges
// a repeat caller. A call is in a day already when the day holds a record of the call's node
// stored at or after the call's time: one node's calls never overlap.
#include <cstdint>
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "app/kept_days.h"
#include "platform/dates.h"

namespace app {

// The node's newest record in `callers` (date 0 when it has none).
CallerRec NewestCallOfNode(const std::vector<CallerRec>& callers, std::uint16_t node);

// Merges calls (of any order) into a day's callers: the tallies go to the caller's record on
// the call's node, or the call becomes a record of its own; the callers stay in listing order.
void MergeCallsIntoDay(std::vector<CallerRec>& callers, const std::vector<CallerRec>& calls);

// The calls of `calls` the day does not hold yet (see above), in their order.
std::vector<CallerRec> CallsNotInDay(const std::vector<CallerRec>& callers,
                                     const std::vector<CallerRec>& calls);

// Keeping a day whose kept file exists already: per caller and node, the record with more
// calls wins (the stored one on a tie); records of either alone stay. Listing order.
void MergeKeptDays(KeptDay& keeping, const KeptDay& stored);

// Adds the calls of the kept day `day` to its file in `directory` (a missing file is made).
// `added` gets the calls that were not there yet. False with the reason when the file could
// not be read or written: nothing was added.
bool AddCallsToKeptDay(std::string_view directory, std::string_view databaseName,
                       platform::Date day, const std::vector<CallerRec>& calls,
                       platform::Date today, int keep, std::vector<CallerRec>& added,
                       std::string& problem);

// The run's add, under the write lock it holds, with `keep` from KEPTDAYS.CFG: says each call
// added or found there already (`show`), and logs a failure. False when the calls could not
// be recorded.
bool RecordLateCalls(platform::Date day, const std::vector<CallerRec>& calls, int keep, bool show);

}  // namespace app
