#pragma once
// Reads the day's callers from an open callers database in listing order (index 3: date, then
// time of day), as the bulletin lists them.
#include <cstdint>
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "isam/isam.h"

namespace dump {

// Walks index 3 from its start and reads each record it names; the caller holds the lock for
// the whole walk. Every record in use has exactly one entry there, so a walk that names more or
// fewer than the data file's count of records in use is a damaged index. False with a reason on
// damage or any engine failure (`code` holds the engine's code, 0 for damage the engine did not
// see); `callers` then holds nothing.
bool ReadCallersInListingOrder(isam::Engine& engine, isam::FileSet db,
                               std::vector<app::CallerRec>& callers, std::string& problem,
                               std::int16_t& code);

}  // namespace dump
