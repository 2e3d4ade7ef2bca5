#pragma once
// LMDB as a store of the comparison: the records by number and one database per key (key 3
// with sorted duplicates), no sync at commit, one transaction per operation (the walk is one
// read transaction).
#include <memory>
#include <string>

#include "bench/compare/workload.h"

namespace compare {

std::unique_ptr<Store> OpenLmdb(const std::string& directory);

}  // namespace compare
