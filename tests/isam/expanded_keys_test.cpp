// The key differential with every page buffer in expanded memory leaves the same index pages
// as with the same number of ordinary buffers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "isam/engine_internals.h"
#include "isam/engine_state.h"
#include "platform/heap_budget.h"
#include "tests/isam/db_fixture.h"
#include "tests/isam/expanded_memory.h"
#include "tests/isam/key_differential.h"

namespace {

using namespace isam;

constexpr std::size_t kPerBuffer = 2440 + 32;  // ordinary buffer and slot, rounded up to 8

// The used bytes of one index page: count, leftmost child, and each entry's record, child and
// key up to its length.
struct UsedBytes {
  int count = 0;
  std::int32_t left = 0;
  std::vector<std::tuple<std::int32_t, std::int32_t, std::string>> entries;
  friend bool operator==(const UsedBytes&, const UsedBytes&) = default;
};

struct TreeImage {
  std::vector<std::string> headers;                         // index headers as on disk
  std::map<std::pair<int, std::int32_t>, UsedBytes> pages;  // every page of every tree
  int slots = 0;
  bool expanded = false;
};

struct PoolCase {
  const char* name;
  int buffers;
  int phases;
  int operations;  // per phase
  bool saveMode;
  std::uint32_t seed;
  int minimumPages;  // the trees have more pages than this
};

// The trees of f as on disk, from each root.
void ReadTrees(FileSetImpl& f, TreeImage& run) {
  for (int k = 1; k <= f.keyCount; ++k) {
    const PartDescriptor& part = f.parts[static_cast<std::size_t>(k)];
    std::vector<std::uint8_t> header(kIndexHeaderSize);
    ASSERT_EQ(FsReadAt(f.index, part.base, header), 0);
    run.headers.emplace_back(header.begin(), header.end());
    std::vector<std::int32_t> todo;
    if (part.root != 0) todo.push_back(part.root);
    std::set<std::int32_t> seen;
    const std::size_t entrySize = EntrySizeFor(part.keyLength);
    while (!todo.empty()) {
      std::int32_t p = todo.back();
      todo.pop_back();
      if (!seen.insert(p).second) continue;
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(part.unitSize));
      ASSERT_EQ(FsReadAt(f.index, f.PageOffset(k, p), bytes), 0);
      UsedBytes used;
      used.count = GetWord(bytes, 0);
      used.left = GetLong(bytes, 2);
      ASSERT_LE(used.count, kMaxEntries);
      if (used.left != 0) todo.push_back(used.left);
      for (int i = 0; i < used.count; ++i) {
        const std::size_t at = kPageHeaderSize + entrySize * static_cast<std::size_t>(i);
        const std::size_t length = std::min<std::size_t>(bytes[at + 8], part.keyLength);
        std::string key(bytes.begin() + static_cast<std::ptrdiff_t>(at + 9),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 9 + length));
        used.entries.emplace_back(GetLong(bytes, at), GetLong(bytes, at + 4), key);
        if (GetLong(bytes, at + 4) != 0) todo.push_back(GetLong(bytes, at + 4));
      }
      run.pages[{k, p}] = used;
    }
  }
}

// The key differential run on a fresh engine with `buffers` page buffers, all ordinary or all
// in expanded memory; then the trees it leaves on disk.
TreeImage RunWithPool(const PoolCase& c, bool expanded, const std::string& dir) {
  TreeImage image;
  std::optional<isam_test::ExpandedMemory> ems;  // outlives the engine
  if (expanded) ems.emplace();
  Engine e;
  std::int32_t result = 0;
  if (expanded) {
    ems->Attach(e);
    result =
        e.DbInitEngine(kNetKindNone, kBufferSpecMinimum, static_cast<std::uint16_t>(c.buffers));
  } else {
    // Leave free all but what the wanted number of buffers and their slots take.
    const auto leave = static_cast<std::int64_t>(platform::TheHeap().MemAvail()) -
                       static_cast<std::int64_t>(c.buffers) * static_cast<std::int64_t>(kPerBuffer);
    result = e.DbInitEngine(kNetKindNone, static_cast<std::int32_t>(leave), 0);
  }
  image.slots = isam::StateOf(e).cache.SlotCount();
  image.expanded = isam::StateOf(e).buffersInExpandedMemory;
  if (result != (expanded ? c.buffers << 16 : c.buffers)) return image;

  isam_test::DifferentialConfig config;
  config.seed = c.seed;
  config.phases = c.phases;
  // SaveMode's short run is not cut further in the sanitizer build: its trees must still split.
  config.operationsPerPhase = c.saveMode ? c.operations : isam_test::ScaledOperations(c.operations);
  config.saveMode = c.saveMode;
  config.keepFileSet = true;
  isam_test::RunKeyDifferential(e, dir, config);
  FileSet fs;
  e.DbOpenFileSet(fs, dir + "/DIFF", false, false, false, false);
  if (!e.DbOk()) return image;
  ReadTrees(*isam::StateOf(e).Find(fs), image);
  e.DbCloseFileSet(fs);
  e.DbExitEngine();
  return image;
}

void PrintTo(const PoolCase& c, std::ostream* out) {
  *out << c.name;
}

class ExpandedKeys : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ExpandedKeys, TheKeyDifferentialLeavesTheSamePagesAsWithOrdinaryBuffers) {
  const PoolCase& c = GetParam();
  platform_test::TempTree tree;
  tree.MakeDir("ORD");
  tree.MakeDir("EMS");
  TreeImage ordinary = RunWithPool(c, false, tree.Path("ORD"));
  ASSERT_EQ(ordinary.slots, c.buffers);
  ASSERT_FALSE(ordinary.expanded);
  TreeImage expanded = RunWithPool(c, true, tree.Path("EMS"));
  ASSERT_EQ(expanded.slots, c.buffers);
  ASSERT_TRUE(expanded.expanded);
  ASSERT_FALSE(HasFailure());
  // Trees larger than the pool (pages went through eviction and re-fetch); in SaveMode's short
  // run at least one split.
  ASSERT_GT(ordinary.pages.size(), static_cast<std::size_t>(c.minimumPages));
  EXPECT_EQ(ordinary.headers, expanded.headers);
  EXPECT_EQ(ordinary.pages.size(), expanded.pages.size());
  int differing = 0;
  for (const auto& [at, used] : ordinary.pages) {
    auto other = expanded.pages.find(at);
    if (other == expanded.pages.end() || !(other->second == used)) ++differing;
  }
  EXPECT_EQ(differing, 0);
}

// Three phases grow the trees and mix adds and deletes; SaveMode (every operation journalled
// and flushed) runs a short one.
INSTANTIATE_TEST_SUITE_P(Pools, ExpandedKeys,
                         ::testing::Values(PoolCase{"Eight", 8, 3, 10000, false, 21, 16},
                                           PoolCase{"Thirty", 30, 3, 10000, false, 23, 30},
                                           PoolCase{"SaveMode", 8, 2, 300, true, 29, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
