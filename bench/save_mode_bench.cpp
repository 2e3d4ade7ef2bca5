// The callers workload in SaveMode on a single station, with what each operation costs on
// disk: flushes of the content alone (fdatasync), full flushes (fsync) and cuts (ftruncate),
// counted by the file layer and reported per operation. One inserted caller is a record and
// its three keys; a key change rewrites the record and moves its date key; a delete takes the
// three keys and the record out (each of these one change group, as a program makes them); a
// lookup finds a caller by key 1 and reads the record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "isam/file_layer.h"
#include "isam/isam.h"

namespace {

// KESTREL_BENCH_SAVE_CALLERS sets the callers (default 200): deeper trees evict more.
const int kCallers = [] {
  const char* v = std::getenv("KESTREL_BENCH_SAVE_CALLERS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 200;
}();
constexpr std::int32_t kRecordLength = 83;

class SaveModeBench {
 public:
  SaveModeBench() : name_((bench::BenchDir() / "SAVEMODE").string()) {
    engine.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0);
  }
  ~SaveModeBench() {
    if (db) engine.DbCloseFileSet(db);
    engine.DbDeleteFileSet(name_);
    engine.DbExitEngine();
  }
  bool Fresh() {
    if (db) engine.DbCloseFileSet(db);
    engine.DbDeleteFileSet(name_);
    isam::KeyDescs keys{};
    keys[0] = {27, 0};
    keys[1] = {21, 0};
    keys[2] = {8, 1};
    engine.DbCreateFileSet(name_, kRecordLength, 3, keys);
    if (engine.DbOk()) engine.DbOpenFileSet(db, name_, false, false, true, false);
    numbers.assign(kCallers, 0);
    return engine.DbOk();
  }
  void Insert(int i) {
    std::vector<std::uint8_t> record(kRecordLength, static_cast<std::uint8_t>(i));
    engine.DbBeginChange(db);
    engine.DbAddRec(db, numbers[static_cast<std::size_t>(i)], record);
    const std::int32_t r = numbers[static_cast<std::size_t>(i)];
    engine.DbAddKey(db, 1, r, bench::ScrambledKey(i, 27, 'A'));
    engine.DbAddKey(db, 2, r, bench::ScrambledKey(i, 21, 'B'));
    engine.DbAddKey(db, 3, r, bench::ScrambledKey(i % 50, 8, 'C'));
    engine.DbEndChange(db);
  }

  isam::Engine engine;
  isam::FileSet db;
  std::vector<std::int32_t> numbers;

 private:
  std::string name_;
};

// Runs `op` for every caller in each round (after `setUp`, untimed) and reports the flushes
// and cuts per operation.
void Measure(benchmark::State& state, const std::function<void(SaveModeBench&)>& setUp,
             const std::function<void(SaveModeBench&, int)>& op) {
  SaveModeBench b;
  isam::FsCounters spent{};
  for (auto _ : state) {
    state.PauseTiming();
    if (!b.Fresh()) return state.SkipWithError("the file set could not be made");
    setUp(b);
    const isam::FsCounters was = isam::FsCallCounters();
    state.ResumeTiming();
    for (int i = 0; i < kCallers; ++i) op(b, i);
    state.PauseTiming();
    const isam::FsCounters& now = isam::FsCallCounters();
    spent.fullFlushes += now.fullFlushes - was.fullFlushes;
    spent.dataFlushes += now.dataFlushes - was.dataFlushes;
    spent.cuts += now.cuts - was.cuts;
    state.ResumeTiming();
    if (!b.engine.DbOk()) return state.SkipWithError("an operation failed");
  }
  const double ops = static_cast<double>(state.iterations()) * kCallers;
  state.SetItemsProcessed(static_cast<std::int64_t>(ops));
  state.counters["fsync/op"] = static_cast<double>(spent.fullFlushes) / ops;
  state.counters["fdatasync/op"] = static_cast<double>(spent.dataFlushes) / ops;
  state.counters["ftruncate/op"] = static_cast<double>(spent.cuts) / ops;
}

void Nothing(SaveModeBench&) {}
void AllInserted(SaveModeBench& b) {
  for (int i = 0; i < kCallers; ++i) b.Insert(i);
}

void BM_SaveModeInsert(benchmark::State& state) {
  Measure(state, Nothing, [](SaveModeBench& b, int i) { b.Insert(i); });
}
void BM_SaveModeLookup(benchmark::State& state) {
  Measure(state, AllInserted, [](SaveModeBench& b, int i) {
    std::int32_t r = 0;
    isam::KeyText key;
    key = bench::ScrambledKey(i, 27, 'A');
    b.engine.DbSearchKey(b.db, 1, r, key);
    std::vector<std::uint8_t> record(kRecordLength);
    b.engine.DbGetRec(b.db, r, record, false);
  });
}
void BM_SaveModeKeyChange(benchmark::State& state) {
  Measure(state, AllInserted, [](SaveModeBench& b, int i) {
    const std::int32_t r = b.numbers[static_cast<std::size_t>(i)];
    std::vector<std::uint8_t> record(kRecordLength, 0x5A);
    b.engine.DbBeginChange(b.db);
    b.engine.DbPutRec(b.db, r, record, false);
    b.engine.DbDeleteKey(b.db, 3, r, bench::ScrambledKey(i % 50, 8, 'C'));
    b.engine.DbAddKey(b.db, 3, r, bench::ScrambledKey(i % 50 + 1, 8, 'C'));
    b.engine.DbEndChange(b.db);
  });
}
void BM_SaveModeDelete(benchmark::State& state) {
  Measure(state, AllInserted, [](SaveModeBench& b, int i) {
    const std::int32_t r = b.numbers[static_cast<std::size_t>(i)];
    b.engine.DbBeginChange(b.db);
    b.engine.DbDeleteKey(b.db, 1, r, bench::ScrambledKey(i, 27, 'A'));
    b.engine.DbDeleteKey(b.db, 2, r, bench::ScrambledKey(i, 21, 'B'));
    b.engine.DbDeleteKey(b.db, 3, r, bench::ScrambledKey(i % 50, 8, 'C'));
    b.engine.DbDeleteRec(b.db, r);
    b.engine.DbEndChange(b.db);
  });
}

BENCHMARK(BM_SaveModeInsert)->Unit(benchmark::kMicrosecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SaveModeLookup)->Unit(benchmark::kMicrosecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SaveModeKeyChange)->Unit(benchmark::kMicrosecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SaveModeDelete)->Unit(benchmark::kMicrosecond)->Iterations(3)->UseRealTime();

}  // namespace
