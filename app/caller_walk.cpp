/*
 * Reads every record named by one index into a list, checking the index and the records against
 * each other as it goes. Each engine call is retried while it meets a lock conflict. An engine
 * failure ends the walk through Failed, which counts it as damage when a repair mends that error
 * code. Every other mismatch ends the walk as damage with a description, and an ended walk never
 * carries a partial list of callers.
 */
#include "app/caller_walk.h"

#include <unordered_set>

#include "app/caller_db.h"
#include "app/caller_db_repair.h"

namespace app {
namespace {

CallerWalk Ended(CallerWalk walk, WalkEnd end, std::string problem) {
  // Drops the callers read so far, so an ended walk lists none.
  walk.callers.clear();
  walk.end = end;
  walk.problem = std::move(problem);
  return walk;
}

// An engine call that failed: damage when a repair mends what it met.
CallerWalk Failed(CallerWalk walk, std::string what) {
  // The code is taken before any further engine call can replace it.
  walk.code = isam::DbErrorCode();
  const WalkEnd end = RepairMends(walk.code) ? WalkEnd::kDamaged : WalkEnd::kRefused;
  return Ended(std::move(walk), end, std::move(what) + " (code " + std::to_string(walk.code) + ")");
}

}  // namespace

std::string CallerWalk::Cause() const {
  // The engine's code when a nonzero one was kept; otherwise the problem text.
  return code != 0 ? std::to_string(code) : problem;
}

CallerWalk WalkEveryCaller(isam::FileSet db, std::uint16_t keyNumber) {
  CallerWalk walk;
  const std::string index = "index " + std::to_string(keyNumber);
  do {
    // Resets the key position, so the first next-key read starts at the first entry.
    isam::DbClearKey(db, keyNumber);
  } while (RetryOnLockConflict());
  if (!isam::DbOk()) return Failed(std::move(walk), index + " cannot be walked");
  std::int32_t inUse = 0;
  do {
    inUse = isam::DbUsedRecs(db);
  } while (RetryOnLockConflict());
  if (!isam::DbOk() || inUse < 0) return Failed(std::move(walk), "the records cannot be counted");
  std::unordered_set<std::int32_t> seen;
  std::int32_t recordNumber = 0;
  isam::KeyText key;
  for (;;) {
    do {
      isam::DbNextKey(db, keyNumber, recordNumber, key);
    } while (RetryOnLockConflict());
    // Running out of keys is the normal end of the walk, not a failure.
    if (isam::DbErrorCode() == isam::kDbErrNoNextKey) break;
    if (!isam::DbOk()) return Failed(std::move(walk), index + " cannot be walked");
    const std::string record = "record " + std::to_string(recordNumber);
    // A record named twice means the index repeats entries or loops.
    if (!seen.insert(recordNumber).second) {
      return Ended(std::move(walk), WalkEnd::kDamaged, index + " names " + record + " twice");
    }
    // Checked before the record is read, so a damaged index can never collect more records than
    // the count in use.
    if (static_cast<std::int64_t>(walk.callers.size()) >= inUse) {
      return Ended(std::move(walk), WalkEnd::kDamaged,
                   index + " names more than the " + std::to_string(inUse) + " records in use");
    }
    CallerImage image{};
    do {
      isam::DbGetRec(db, recordNumber, image, false);
    } while (RetryOnLockConflict());
    if (!isam::DbOk()) return Failed(std::move(walk), record + " cannot be read");
    CallerRec rec;
    if (!DecodeCaller(image, rec)) {
      return Ended(std::move(walk), WalkEnd::kDamaged,
                   record + " holds a text longer than its field");
    }
    // A nonzero link marks a record the engine has deleted.
    if (rec.engineLink != 0) {
      return Ended(std::move(walk), WalkEnd::kDamaged,
                   index + " names " + record + ", which is deleted");
    }
    walk.callers.push_back(rec);
  }
  // Fewer records than the count in use means the index misses some.
  if (static_cast<std::int64_t>(walk.callers.size()) != inUse) {
    return Ended(std::move(walk), WalkEnd::kDamaged,
                 index + " names " + std::to_string(walk.callers.size()) + " of the " +
                     std::to_string(inUse) + " records in use");
  }
  return walk;
}

}  // namespace app
