#pragma once
// The start of a new day in the database, by the first run that finds it holding an earlier
// day (under the write lock, before anything of the new day is recorded):
//   1. the finished day is read whole (the caller repairs a database that cannot be read
//      whole first, and reads again);
//   2. every node's log is read back past that node's newest call of the finished day (a
//      node's own database reads its own log alone): calls that ended while no run of their
//      node came are found there;
//   3. the finished day is kept with its late calls (a keep that fails is logged with its
//      reason, and the day starts all the same: a day must never block);
//   4. the database is emptied, and the new day's calls the look-back found are recorded.
// What the run's own scan reads itself is left to it: the node's newest call for /L, the
// node's calls of the new day for /A and /A+.
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "platform/dates.h"

namespace app {

struct FinishedDay {
  platform::Date day = 0;
  std::vector<CallerRec> callers;  // listing order
  bool read = false;               // all of the day was read
  std::string problem;             // why it was not
};

// Steps 2 to 4; the write lock is held and the database holds `finished.day`. False when the
// database could not be emptied (the run ends with its error).
bool StartNewDay(FinishedDay& finished);

}  // namespace app
