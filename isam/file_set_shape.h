#pragma once
// The shape of an open file set as its headers give it: record length, records in use, and
// each index's key length, duplicates rule and entry count. For companion tools that check a
// file set beside the integrity check; the application itself knows its shapes.
#include <array>
#include <cstdint>

#include "isam/isam.h"

namespace isam {

struct FileSetShape {
  std::int32_t recordLength = 0;
  std::int32_t usedRecords = 0;
  std::uint16_t keyCount = 0;
  KeyDescs keys{};                                  // index k at k - 1
  std::array<std::int32_t, kMaxKeys> keyEntries{};  // entries index k holds, at k - 1
};

// Runs as a reading operation of the engine; false (with the engine's status set) when the
// file set cannot be read.
bool DescribeFileSet(Engine& engine, FileSet fileSet, FileSetShape& shape);

}  // namespace isam
