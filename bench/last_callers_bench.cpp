// The display file of the last callers against today's whole file, on a busy day of 500
// callers: today's bulletin lists all 500 in the built-in layout; /P15 chooses the newest 15
// (no kept day read, as today holds enough) and writes them in the compact last-10 layout.
// A quiet morning (3 callers today) adds the reads of kept days from their files.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/caller_selection.h"
#include "app/display_file.h"
#include "app/kept_days.h"
#include "app/layout.h"
#include "bench/bench_files.h"

namespace {

constexpr platform::Date kToday = 143022;

std::vector<app::CallerRec> Day(platform::Date day, int callers) {
  std::vector<app::CallerRec> out;
  for (int i = 0; i < callers; ++i) {
    app::CallerRec r;
    r.name = "CALLER NUMBER " + std::to_string(i);
    r.city = "Springfield, IL";
    r.speed = "9600";
    r.node = static_cast<std::uint16_t>(1 + i % 10);
    r.date = day;
    r.time = (i * 86399) / callers;
    r.calls = 1 + i % 3;
    r.minutes = 10 + i % 50;
    r.level = "20";
    out.push_back(r);
  }
  return out;
}

std::shared_ptr<const app::Layout> Last10() {
  std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/dist/layouts/last10.lay");
  std::ostringstream s;
  s << in.rdbuf();
  auto layout = std::make_shared<app::Layout>();
  app::LayoutMistake mistake;
  if (!app::ParseLayout(s.str(), "last10.lay", *layout, mistake)) std::abort();
  return layout;
}

app::BulletinSettings Settings(std::shared_ptr<const app::Layout> layout, bool last) {
  app::BulletinSettings s;
  s.boardName = "THE SAMPLE BOARD";
  s.today = kToday;
  s.layout = std::move(layout);
  s.lastCallers = last;
  return s;
}

void BM_TodaysBulletin500(benchmark::State& state) {
  const std::vector<app::CallerRec> today = Day(kToday, 500);
  const app::CallerFilter filter;
  for (auto _ : state) {
    app::BulletinComposer composer(Settings(nullptr, false));
    composer.Begin();
    for (const app::CallerRec& rec : today) {
      if (filter.Lists(rec)) composer.AddCaller(rec);
    }
    composer.Finish();
    benchmark::DoNotOptimize(composer.Bytes().data());
  }
}
BENCHMARK(BM_TodaysBulletin500);

// Kept days on disk, for the reads a quiet morning needs.
const std::string& KeptDir() {
  static const std::string dir = [] {
    const std::string d = (bench::BenchDir() / "kept").string() + "/";
    std::filesystem::create_directories(d);
    for (int back = 1; back <= 7; ++back) {
      app::KeptDay kept{kToday - back, Day(kToday - back, 500)};
      std::ofstream(d + app::KeptDayFileName("KESTREL", kToday - back), std::ios::binary)
          << app::EncodeKeptDay(kept);
    }
    return d;
  }();
  return dir;
}

void LastCallers(benchmark::State& state, int todayCallers) {
  const std::vector<app::CallerRec> today = Day(kToday, todayCallers);
  const auto layout = Last10();
  const std::string& dir = KeptDir();
  const app::CallerFilter filter;
  for (auto _ : state) {
    const app::LastCallers last =
        app::ChooseLastCallers(today, app::KeptDaysOf(dir, "KESTREL", kToday), 15, true, filter);
    app::BulletinComposer composer(Settings(layout, true));
    composer.Begin();
    for (const app::CallerRec& rec : last.callers) composer.AddCaller(rec);
    composer.Finish();
    benchmark::DoNotOptimize(composer.Bytes().data());
  }
}

void BM_Last15Of500(benchmark::State& state) {
  LastCallers(state, 500);
}
BENCHMARK(BM_Last15Of500);

void BM_Last15QuietMorning(benchmark::State& state) {
  LastCallers(state, 3);
}
BENCHMARK(BM_Last15QuietMorning);

}  // namespace
