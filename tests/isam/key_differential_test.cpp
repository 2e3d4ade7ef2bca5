// The key operations against a model: with the minimum pool, with many buffers, with buffers
// in expanded memory (addresses that go stale after four other mappings), in SaveMode, and
// reading the files through mappings while they grow.
#include "tests/isam/key_differential.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/heap_budget.h"
#include "tests/isam/expanded_memory.h"
#include "tests/platform/temp_tree.h"

namespace {

struct Pool {
  const char* name;
  int buffers;     // ordinary buffers; 8 = the minimum pool
  int emsBuffers;  // buffers in expanded memory (the minimum pool then adds no ordinary ones)
  bool saveMode;
  std::uint32_t seed;
  int phases, operations;
  bool mappedReads = false;  // file sets read through mappings
};

void PrintTo(const Pool& pool, std::ostream* out) {
  *out << pool.name;
}

class KeyDifferentialTest : public ::testing::TestWithParam<Pool> {};

TEST_P(KeyDifferentialTest, RandomOperationsMatchTheModel) {
  const Pool& pool = GetParam();
  platform_test::TempTree tree;
  std::unique_ptr<isam_test::ExpandedMemory> ems;  // outlives the engine
  if (pool.emsBuffers > 0) {
    ems = std::make_unique<isam_test::ExpandedMemory>();
    ASSERT_TRUE(ems->Started());
  }
  isam::Engine engine;
  if (ems) ems->Attach(engine);
  std::int32_t spec = isam::kBufferSpecMinimum;
  if (pool.buffers > 8) {
    // Leave free all but what the wanted number of buffers and their slots take.
    std::int64_t leave = static_cast<std::int64_t>(platform::TheHeap().MemAvail()) -
                         static_cast<std::int64_t>(pool.buffers) * (2440 + 32);
    spec = static_cast<std::int32_t>(leave);
  }
  std::int32_t counts =
      engine.DbInitEngine(isam::kNetKindNone, spec, static_cast<std::uint16_t>(pool.emsBuffers));
  ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
  ASSERT_EQ(counts & 0xFFFF, pool.buffers);
  ASSERT_EQ(counts >> 16, pool.emsBuffers);
  engine.DbSetMappedReads(pool.mappedReads);
  isam_test::DifferentialConfig config;
  config.seed = pool.seed;
  config.phases = pool.phases;
  config.operationsPerPhase = isam_test::ScaledOperations(pool.operations);
  config.saveMode = pool.saveMode;
  isam_test::RunKeyDifferential(engine, tree.Root(), config);
  engine.DbExitEngine();
}

INSTANTIATE_TEST_SUITE_P(Pools, KeyDifferentialTest,
                         ::testing::Values(Pool{"Minimum", 8, 0, false, 7, 7, 40000},
                                           Pool{"Large", 300, 0, false, 11, 7, 25000},
                                           Pool{"Expanded", 0, 8, false, 17, 7, 5000},
                                           Pool{"SaveMode", 8, 0, true, 13, 2, 60},
                                           Pool{"MappedReads", 8, 0, false, 19, 4, 20000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
