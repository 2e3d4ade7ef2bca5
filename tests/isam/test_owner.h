#pragma once
// A file set made by hand for cache and page tests: an index file of one zero row and part
// descriptors for the given key lengths, owned by a started engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/index_format.h"
#include "tests/platform/temp_tree.h"

namespace isam_test {

inline std::unique_ptr<isam::FileSetImpl> MakeTestOwner(isam::EngineState& engine,
                                                        const std::string& indexPath,
                                                        const std::vector<int>& keyLengths) {
  auto f = std::make_unique<isam::FileSetImpl>();
  f->engine = &engine;
  f->keyCount = static_cast<std::uint8_t>(keyLengths.size());
  f->parts.resize(keyLengths.size() + 1);
  f->rowSize = 0;
  for (std::size_t k = 1; k <= keyLengths.size(); ++k) {
    isam::PartDescriptor& p = f->parts[k];
    p.keyLength = static_cast<std::uint8_t>(keyLengths[k - 1]);
    p.unitSize = isam::PageSizeFor(p.keyLength);
    p.base = f->rowSize;
    f->rowSize += p.unitSize;
  }
  f->index.AssignName(indexPath);
  EXPECT_EQ(isam::FsCreate(f->index), 0);
  EXPECT_EQ(isam::FsZeroAt(f->index, 0, f->rowSize), 0);
  return f;
}

// Fills a widened page with `count` entries whose keys are `keyLength` long.
inline void FillPage(isam::WidePage page, int count, int keyLength, int seed) {
  page.SetCount(count);
  page.SetLeftChild(seed * 1000 + 1);
  for (int i = 1; i <= count; ++i) {
    page.SetRecord(i, seed * 100 + i);
    page.SetChild(i, seed * 1000 + i + 1);
    std::string key(static_cast<std::size_t>(keyLength), static_cast<char>('A' + (i + seed) % 26));
    key[0] = static_cast<char>(i);
    page.SetKey(i, key);
  }
}

}  // namespace isam_test
