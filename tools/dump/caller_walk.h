#pragma once
// Reads the day's callers from an open callers database in listing order (index 3: date, then
// time of day), as the bulletin lists them.
#include <cstdint>
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "isam/isam.h"

namespace dump {

// Walks index 3 from its start and reads each record it names. `expectedKeys` is the number of
// entries the index header counts; a walk that goes on beyond it is a damaged index. False with
// a reason on damage or any engine failure (`code` holds the engine's code, 0 for damage the
// engine did not see); `callers` then holds nothing.
bool ReadCallersInListingOrder(isam::Engine& engine, isam::FileSet db, std::int32_t expectedKeys,
                               std::vector<app::CallerRec>& callers, std::string& problem,
                               std::int16_t& code);

}  // namespace dump
