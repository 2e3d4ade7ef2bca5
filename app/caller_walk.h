#pragma once
// The one walk of every caller in the database: through one index, under the lock the caller
// holds, and complete only when the index names each record in use exactly once. Anything else
// (a record named twice, more or fewer entries than records in use, a deleted record, a text
// longer than its field) is damage: the run repairs it, and nothing is built on such a walk.
#include <cstdint>
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "isam/isam.h"

namespace app {

enum class WalkEnd {
  kComplete,
  kDamaged,  // the files are damaged: a repair mends them
  kRefused,  // the engine refused a call for another reason (an I/O error, a lock held too long)
};

struct CallerWalk {
  std::vector<CallerRec> callers;
  WalkEnd end = WalkEnd::kComplete;
  std::int16_t code = 0;  // the engine's code when a call failed, else 0
  std::string problem;    // what the walk met, for the error log

  bool Complete() const { return end == WalkEnd::kComplete; }
  bool Damaged() const { return end == WalkEnd::kDamaged; }
  // The code or the problem, as the error log names the cause.
  std::string Cause() const;
};

CallerWalk WalkEveryCaller(isam::FileSet db, std::uint16_t keyNumber);

}  // namespace app
