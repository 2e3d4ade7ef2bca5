#pragma once
// SQLite as a store of the comparison: one table of the records' fields with an index on
// each key, every operation its own transaction (autocommit).
#include <cstdint>
#include <memory>
#include <string>

#include "bench/compare/workload.h"

namespace compare {

struct SqliteOptions {
  std::int64_t cacheBytes = 0;
  // synchronous=FULL with the rollback journal truncated at commit; otherwise
  // synchronous=OFF with the journal kept in memory.
  bool fullSync = false;
};

std::unique_ptr<Store> OpenSqlite(const std::string& path, const SqliteOptions& options);

}  // namespace compare
