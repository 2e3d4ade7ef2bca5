/*
 * Lists the callers by walking the listing index from its start, reading and decoding each record
 * it names. The walk is checked against the data file's count of records in use. Any failure
 * clears the list and reports why.
 */
#include "tools/dump/caller_walk.h"

#include "app/caller_db_layout.h"

namespace dump {

using app::kListingKey;

bool ReadCallersInListingOrder(isam::Engine& engine, isam::FileSet db,
                               std::vector<app::CallerRec>& callers, std::string& problem,
                               std::int16_t& code) {
  callers.clear();
  // The code stays 0 unless engineFail stores the engine's code, so damage found by these checks
  // reports 0.
  code = 0;
  const auto fail = [&](std::string what) {
    callers.clear();
    problem = std::move(what);
    return false;
  };
  const auto engineFail = [&](const std::string& what) {
    code = engine.DbErrorCode();
    return fail(what + " (code " + std::to_string(code) + ")");
  };
  const std::int32_t records = engine.DbUsedRecs(db);
  if (!engine.DbOk()) return engineFail("the data file's records cannot be counted");
  engine.DbClearKey(db, kListingKey);
  if (!engine.DbOk()) return engineFail("index 3 cannot be walked");
  std::int32_t recordNumber = 0;
  isam::KeyText key;
  for (;;) {
    engine.DbNextKey(db, kListingKey, recordNumber, key);
    // The end of the index arrives as an error code, so it is tested before DbOk.
    if (engine.DbErrorCode() == isam::kDbErrNoNextKey) break;
    if (!engine.DbOk()) return engineFail("index 3 cannot be walked");
    // This is checked before adding, so an index that names too many records stops at count plus
    // one instead of reading on.
    if (static_cast<std::int64_t>(callers.size()) == records) {
      return fail("index 3 names more than the " + std::to_string(records) + " records in use");
    }
    app::CallerImage image{};
    engine.DbGetRec(db, recordNumber, image, false);
    if (!engine.DbOk())
      return engineFail("record " + std::to_string(recordNumber) + " cannot be read");
    app::CallerRec rec;
    if (!app::DecodeCaller(image, rec)) {
      return fail("record " + std::to_string(recordNumber) + " holds a text longer than its field");
    }
    // A nonzero engineLink is taken as a deleted record that the index still names.
    if (rec.engineLink != 0) {
      return fail("index 3 names record " + std::to_string(recordNumber) + ", which is deleted");
    }
    callers.push_back(rec);
  }
  if (static_cast<std::int64_t>(callers.size()) != records) {
    return fail("index 3 names " + std::to_string(callers.size()) + " of the " +
                std::to_string(records) + " records in use");
  }
  return true;
}

}  // namespace dump
