// Key operations on an index of 27-byte keys (the key length of the callers database's first
// index): adding, searching and walking, with the 8 page buffers the callers database runs
// with and with 64. The difference shows what a larger pool saves once the index outgrows 8
// pages (more of the path from the root stays cached, fewer page reads and writes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "isam/isam.h"
#include "platform/heap_budget.h"

namespace {

constexpr int kKeyLength = 27;
constexpr int kKeys = 5000;
constexpr std::int32_t kRecordLength = 83;
constexpr std::size_t kPerBuffer = 2440 + 32;  // a page buffer and its slot in the heap budget

// Key i: 27 bytes, the first four a scramble of i.
std::string Key(int i) {
  return bench::ScrambledKey(i, kKeyLength, 'K');
}

// An engine with `buffers` page buffers and an empty file set of one 27-byte-key index.
class KeyBench {
 public:
  explicit KeyBench(int buffers, const std::string& base)
      : name_((bench::BenchDir() / base).string()) {
    std::int32_t spec = isam::kBufferSpecMinimum;
    if (buffers > 8) {
      spec = static_cast<std::int32_t>(platform::TheHeap().MemAvail() - buffers * kPerBuffer);
    }
    const std::int32_t counts = engine.DbInitEngine(isam::kNetKindNone, spec, 0);
    ok_ = engine.DbOk() && (counts & 0xFFFF) == buffers;
  }
  ~KeyBench() {
    if (db) engine.DbCloseFileSet(db);
    engine.DbDeleteFileSet(name_);
    engine.DbExitEngine();
  }
  bool Fresh() {
    if (db) engine.DbCloseFileSet(db);
    isam::KeyDescs keys{};
    keys[0] = {kKeyLength, 0};
    engine.DbCreateFileSet(name_, kRecordLength, 1, keys);
    if (engine.DbOk()) engine.DbOpenFileSet(db, name_, false, false, false, false);
    return ok_ && engine.DbOk();
  }
  bool Fill() {
    if (!Fresh()) return false;
    for (int i = 0; i < kKeys && engine.DbOk(); ++i) engine.DbAddKey(db, 1, i + 1, Key(i));
    return engine.DbOk();
  }

  isam::Engine engine;
  isam::FileSet db;

 private:
  std::string name_;
  bool ok_ = false;
};

// Adds 5000 keys in scrambled order to an empty index; a fresh index for each round.
void BM_DbAddKey(benchmark::State& state) {
  const int buffers = static_cast<int>(state.range(0));
  KeyBench b(buffers, "ADD" + std::to_string(buffers));
  for (auto _ : state) {
    state.PauseTiming();
    if (!b.Fresh()) return state.SkipWithError("the file set could not be made");
    state.ResumeTiming();
    for (int i = 0; i < kKeys; ++i) b.engine.DbAddKey(b.db, 1, i + 1, Key(i));
    if (!b.engine.DbOk()) return state.SkipWithError("DbAddKey failed");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Finds one of 5000 keys, in scrambled order.
void BM_DbSearchKey(benchmark::State& state) {
  const int buffers = static_cast<int>(state.range(0));
  KeyBench b(buffers, "SEARCH" + std::to_string(buffers));
  if (!b.Fill()) return state.SkipWithError("the index could not be filled");
  std::vector<isam::KeyText> keys;
  for (int i = 0; i < kKeys; ++i) keys.emplace_back(Key((i * 7919) % kKeys));
  std::size_t next = 0;
  for (auto _ : state) {
    isam::KeyText key = keys[next];
    std::int32_t record = 0;
    b.engine.DbSearchKey(b.db, 1, record, key);
    benchmark::DoNotOptimize(record);
    if (++next == keys.size()) next = 0;
  }
  if (!b.engine.DbOk()) state.SkipWithError("DbSearchKey failed");
  state.SetItemsProcessed(state.iterations());
}

// Walks all 5000 keys in key order from the start.
void BM_DbNextKey(benchmark::State& state) {
  const int buffers = static_cast<int>(state.range(0));
  KeyBench b(buffers, "NEXT" + std::to_string(buffers));
  if (!b.Fill()) return state.SkipWithError("the index could not be filled");
  for (auto _ : state) {
    b.engine.DbClearKey(b.db, 1);
    int walked = 0;
    std::int32_t record = 0;
    isam::KeyText key;  // the last pair received goes back in
    for (;;) {
      b.engine.DbNextKey(b.db, 1, record, key);
      if (!b.engine.DbOk()) break;
      ++walked;
    }
    if (walked != kKeys) return state.SkipWithError("the walk did not see every key");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_DbAddKey)->ArgName("buffers")->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbSearchKey)->ArgName("buffers")->Arg(8)->Arg(64);
BENCHMARK(BM_DbNextKey)->ArgName("buffers")->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
