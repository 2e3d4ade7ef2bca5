// The activity log reader reads from the end of the log backwards, so the cost of the newest
// lines (all a run needs of today's calls) does not depend on how long the log has grown: the
// same tail of a 1 MiB, a 10 MiB and a 100 MiB log should cost the same.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "app/activity_log.h"
#include "bench/bench_files.h"

namespace {

// A log of `mebibytes` MiB of calls, made once per size.
const std::string& LogOfSize(int mebibytes) {
  static std::map<int, std::string> made;
  auto it = made.find(mebibytes);
  if (it != made.end()) return it->second;
  const std::string name = (bench::BenchDir() / ("ACTIVITY." + std::to_string(mebibytes))).string();
  std::string call;
  call += "09:05 JOHN SMITH [NORMAL] - Springfield, IL at 9600 bps on 08/01/91\r\n";
  call += "09:05 downloaded from area 1\r\n";
  call += "09:06 message left for ALL\r\n";
  call += "09:20 JOHN SMITH logged off.  Time Logged: 15 with 10 left\r\n";
  std::string block;
  while (block.size() < (1u << 20)) block += call;
  block.resize(1u << 20);
  // Whole calls only at the end, so every benchmark reads the same tail.
  std::ofstream out(name, std::ios::binary);
  for (int i = 1; i < mebibytes; ++i)
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  for (int i = 0; i < 20000; ++i) out << call;
  return made.emplace(mebibytes, name).first->second;
}

// Reads the newest `lines` lines: argument 0 is the log's size in MiB, 1 the block buffer's
// size (128 bytes is what a run uses), 2 the number of lines.
void BM_LogTail(benchmark::State& state) {
  const std::string& name = LogOfSize(static_cast<int>(state.range(0)));
  const auto bufferSize = static_cast<std::uint16_t>(state.range(1));
  const auto lines = static_cast<int>(state.range(2));
  app::LogReaderStart();
  app::LogLine line;
  for (auto _ : state) {
    app::ActivityLog log;
    app::LogAssign(log, name);
    app::LogOpen(log, bufferSize);
    for (int i = 0; i < lines; ++i) {
      app::LogReadLine(log, line);
      benchmark::DoNotOptimize(line);
    }
    app::LogClose(log);
  }
  if (app::LogStatus() != 0) state.SkipWithError("the log could not be read");
  state.SetItemsProcessed(state.iterations() * lines);
  state.SetLabel(std::to_string(state.range(0)) + " MiB log");
}
BENCHMARK(BM_LogTail)
    ->ArgNames({"MiB", "buffer", "lines"})
    ->ArgsProduct({{1, 10, 100}, {app::kLogMinBuffer, 4096}, {400}});

}  // namespace
