// The table of cached pages against a plain map over random adds and removals: with many
// pages in a small table, probes wrap round its end and removals move entries back.
#include "isam/page_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

namespace {

using isam::FileSetImpl;
using isam::PageTable;

TEST(PageTable, AgreesWithAPlainMapThroughAddsAndRemovals) {
  // Owners are only compared, never followed: two distinct addresses do.
  const FileSetImpl* owners[2] = {reinterpret_cast<const FileSetImpl*>(0x1000),
                                  reinterpret_cast<const FileSetImpl*>(0x2000)};
  using Key = std::tuple<int, std::uint16_t, std::int32_t>;
  std::map<Key, int> model;
  PageTable table;
  table.Reset(24);  // 64 entries, up to 24 pages in use
  std::mt19937 rng(11);
  for (int step = 0; step < 20000; ++step) {
    const int o = static_cast<int>(rng() % 2);
    const auto k = static_cast<std::uint16_t>(1 + rng() % 3);
    const auto p = static_cast<std::int32_t>(1 + rng() % 20);
    const Key key{o, k, p};
    const bool present = model.count(key) != 0;
    ASSERT_EQ(table.Find(owners[o], k, p), present ? model[key] : -1) << step;
    if (present && rng() % 2 == 0) {
      table.Erase(owners[o], k, p, model[key] + 1);  // another slot's: nothing happens
      ASSERT_EQ(table.Find(owners[o], k, p), model[key]);
      table.Erase(owners[o], k, p, model[key]);
      model.erase(key);
    } else if (!present && model.size() < 24) {
      table.Insert(owners[o], k, p, step);
      model[key] = step;
    }
    ASSERT_EQ(table.Size(), model.size());
  }
  for (const auto& [key, slot] : model) {
    EXPECT_EQ(table.Find(owners[std::get<0>(key)], std::get<1>(key), std::get<2>(key)), slot);
  }
  // Erasing what is not there changes nothing.
  table.Erase(owners[0], 9, 99, 1);
  EXPECT_EQ(table.Size(), model.size());
}

TEST(PageTable, GrowsWhenUsedBeyondItsSize) {
  const auto* owner = reinterpret_cast<const FileSetImpl*>(0x1000);
  PageTable table;
  table.Reset(4);
  for (int p = 1; p <= 100; ++p) table.Insert(owner, 1, p, p + 7);
  for (int p = 1; p <= 100; ++p) EXPECT_EQ(table.Find(owner, 1, p), p + 7) << p;
  EXPECT_EQ(table.Find(owner, 2, 1), -1);
}

}  // namespace
