// kestrel_compare: the engine against SQLite and LMDB on the callers workload (insert N
// records with their keys in random order, N random lookups by key 1 reading the record, a
// walk of index 3 reading every record, delete N/2), with the same cache bytes and matched
// durability. Every round runs every store on the same records; the table shows, per cell,
// the median over the rounds of that round's ratio of operations per second.
//
// Environment: KESTREL_BENCH_1M=1 adds N = 1,000,000; KESTREL_BENCH_ROUNDS sets the rounds
// (default 5 at 10k, 3 at 100k, 1 at 1M); KESTREL_BENCH_SAVE_ONLY=1 runs the SaveMode row
// alone; KESTREL_BENCH_SAVE_N sets N for the SaveMode row (default
// 1000: every change there waits for the disk); KESTREL_BENCH_DIR the directory for the
// files (default: a new one under TMPDIR); KESTREL_BENCH_ONLY=K8,KP,... runs only those
// stores and prints their timings (for profiling; K8R and KPR are K8 and KP reading with read
// calls instead of mappings).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/compare/kestrel_store.h"
#include "bench/compare/lmdb_store.h"
#include "bench/compare/sqlite_store.h"
#include "bench/compare/workload.h"

namespace {

using namespace compare;

constexpr int kPhases = 4;
const char* const kPhaseNames[kPhases] = {"insert", "lookup", "walk", "delete"};

// Operations per second of each phase.
using Rates = std::array<double, kPhases>;

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Rates RunWorkload(Store& store, std::uint64_t n, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<Caller> callers;
  callers.reserve(n);
  for (std::uint64_t i : order) callers.push_back(MakeCaller(i, n));
  std::vector<std::uint64_t> sought(n);
  for (auto& s : sought) s = rng() % n;
  std::vector<std::uint64_t> doomed(order.begin(), order.begin() + static_cast<long>(n / 2));
  std::shuffle(doomed.begin(), doomed.end(), rng);

  Rates rates{};
  const double d = static_cast<double>(n);
  rates[0] = d / Seconds([&] {
               for (const Caller& c : callers) store.Insert(c);
             });
  Record record{};
  std::uint64_t found = 0;
  rates[1] = d / Seconds([&] {
               for (std::uint64_t i : sought)
                 found += store.Lookup(MakeCaller(i, n).Key1(), record) ? 1 : 0;
             });
  std::uint64_t walked = 0;
  rates[2] = d / Seconds([&] { walked = store.Walk(); });
  rates[3] = static_cast<double>(doomed.size()) / Seconds([&] {
               for (std::uint64_t i : doomed) store.Delete(MakeCaller(i, n).Key1());
             });
  if (found != n || walked != n) {
    std::fprintf(stderr, "a store lost records: found %llu, walked %llu of %llu\n",
                 static_cast<unsigned long long>(found), static_cast<unsigned long long>(walked),
                 static_cast<unsigned long long>(n));
    std::exit(1);
  }
  return rates;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

std::string Label(std::uint64_t n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

struct Config {
  std::string name;
  std::function<std::unique_ptr<Store>(const std::string& base, std::uint64_t n)> open;
};

// Every config's rates per round for one N.
using Results = std::map<std::string, std::vector<Rates>>;

Results Measure(const std::vector<Config>& configs, std::uint64_t n, int rounds,
                const std::string& dir) {
  Results results;
  for (int round = 0; round < rounds; ++round) {
    for (const Config& c : configs) {
      auto store = c.open(dir + "/" + c.name, n);
      results[c.name].push_back(RunWorkload(*store, n, 1000u + static_cast<unsigned>(round)));
      std::fprintf(stderr, ".");
    }
  }
  std::fprintf(stderr, " N = %s done\n", Label(n).c_str());
  return results;
}

// The median over the rounds of a's rate divided by b's, per phase.
Rates MedianRatio(const Results& r, const std::string& a, const std::string& b) {
  Rates out{};
  for (int p = 0; p < kPhases; ++p) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < r.at(a).size(); ++i)
      ratios.push_back(r.at(a)[i][p] / r.at(b)[i][p]);
    out[p] = Median(ratios);
  }
  return out;
}

Rates MedianMicros(const Results& r, const std::string& a) {
  Rates out{};
  for (int p = 0; p < kPhases; ++p) {
    std::vector<double> v;
    for (const Rates& x : r.at(a)) v.push_back(1e6 / x[p]);
    out[p] = Median(v);
  }
  return out;
}

std::string Cells(const std::vector<Rates>& perN, int phase, const char* format) {
  std::string s;
  for (const Rates& r : perN) {
    char cell[32];
    std::snprintf(cell, sizeof cell, format, r[phase]);
    s += (s.empty() ? "" : " / ") + std::string(cell);
  }
  return s;
}

void PrintRow(const std::string& what, const std::vector<std::uint64_t>& ns,
              const std::vector<Rates>& perN, const char* format) {
  std::string nText;
  for (std::uint64_t n : ns) nText += (nText.empty() ? "" : " / ") + Label(n);
  std::printf("| %s | %s |", what.c_str(), nText.c_str());
  for (int p = 0; p < kPhases; ++p) std::printf(" %s |", Cells(perN, p, format).c_str());
  std::printf("\n");
}

}  // namespace

int main() {
  std::vector<std::uint64_t> sizes = {10000, 100000};
  if (EnvNumber("KESTREL_BENCH_1M", 0) != 0) sizes.push_back(1000000);
  const std::uint64_t saveN = EnvNumber("KESTREL_BENCH_SAVE_N", 1000);
  const char* dirEnv = std::getenv("KESTREL_BENCH_DIR");
  const std::string dir =
      dirEnv != nullptr && *dirEnv != '\0' ? dirEnv : bench::BenchDir().string();
  const std::int64_t eightBytes = PoolBytes(8);

  const std::vector<Config> configs = {
      {"K8",
       [](const std::string& base, std::uint64_t) {
         return OpenKestrel(base, {8, false, true});
       }},
      {"KP",
       [](const std::string& base, std::uint64_t n) {
         return OpenKestrel(base, {BuffersForWholeIndex(n), false, true});
       }},
      {"S8",
       [=](const std::string& base, std::uint64_t) {
         return OpenSqlite(base + ".db", {eightBytes, false});
       }},
      {"SP",
       [](const std::string& base, std::uint64_t n) {
         return OpenSqlite(base + ".db", {PoolBytes(BuffersForWholeIndex(n)), false});
       }},
      {"L", [](const std::string& base, std::uint64_t) { return OpenLmdb(base + ".lmdb"); }},
  };
  const std::vector<Config> durable = {
      {"KS",
       [](const std::string& base, std::uint64_t) {
         return OpenKestrel(base, {8, true});
       }},
      {"SF",
       [=](const std::string& base, std::uint64_t) {
         return OpenSqlite(base + ".db", {eightBytes, true});
       }},
  };

  if (EnvNumber("KESTREL_BENCH_SAVE_ONLY", 0) != 0) {
    // The SaveMode row alone (it takes long at large N: every change waits for the disk).
    const Results saved =
        Measure(durable, saveN, static_cast<int>(EnvNumber("KESTREL_BENCH_ROUNDS", 3)), dir);
    std::printf("| Kestrel ÷ other, ops/s | N | insert | lookup | walk | delete |\n");
    std::printf("|---|---|---|---|---|---|\n");
    PrintRow("SaveMode ÷ SQLite synchronous=FULL, journal TRUNCATE", {saveN},
             {MedianRatio(saved, "KS", "SF")}, "%.2f");
    PrintRow("Kestrel, SaveMode, 8 buffers, µs", {saveN}, {MedianMicros(saved, "KS")}, "%.1f");
    PrintRow("SQLite, synchronous=FULL, µs", {saveN}, {MedianMicros(saved, "SF")}, "%.1f");
    return 0;
  }

  if (const char* only = std::getenv("KESTREL_BENCH_ONLY"); only != nullptr && *only != '\0') {
    const std::string wanted = std::string(",") + only + ",";
    // Also the engine reading with a system call per page and per record, as a program that
    // shares its files with other stations does.
    std::vector<Config> all = configs;
    all.push_back({"K8R", [](const std::string& base, std::uint64_t) {
                     return OpenKestrel(base, {8, false, false});
                   }});
    all.push_back({"KPR", [](const std::string& base, std::uint64_t n) {
                     return OpenKestrel(base, {BuffersForWholeIndex(n), false, false});
                   }});
    std::vector<Config> chosen;
    for (const Config& c : all) {
      if (wanted.find("," + c.name + ",") != std::string::npos) chosen.push_back(c);
    }
    for (std::uint64_t n : sizes) {
      const Results r =
          Measure(chosen, n, static_cast<int>(EnvNumber("KESTREL_BENCH_ROUNDS", 1)), dir);
      for (const Config& c : chosen)
        PrintRow(c.name + " µs per operation", {n}, {MedianMicros(r, c.name)}, "%.2f");
    }
    return 0;
  }

  std::vector<Results> results;
  for (std::uint64_t n : sizes) {
    const int rounds = static_cast<int>(EnvNumber("KESTREL_BENCH_ROUNDS", n <= 10000    ? 5
                                                                          : n <= 100000 ? 3
                                                                                        : 1));
    results.push_back(Measure(configs, n, rounds, dir));
  }
  const Results saved =
      Measure(durable, saveN, static_cast<int>(EnvNumber("KESTREL_BENCH_ROUNDS", 3)), dir);

  auto perN = [&](const std::string& a, const std::string& b) {
    std::vector<Rates> v;
    for (const Results& r : results) v.push_back(MedianRatio(r, a, b));
    return v;
  };
  std::printf("| Kestrel ÷ other, ops/s | N | insert | lookup | walk | delete |\n");
  std::printf("|---|---|---|---|---|---|\n");
  PrintRow("8 buffers ÷ SQLite (same cache bytes, synchronous off)", sizes, perN("K8", "S8"),
           "%.2f");
  PrintRow("pool holding the whole index ÷ SQLite (same bytes)", sizes, perN("KP", "SP"), "%.2f");
  PrintRow("8 buffers ÷ LMDB (no sync, one transaction per operation)", sizes, perN("K8", "L"),
           "%.2f");
  PrintRow("SaveMode ÷ SQLite synchronous=FULL, journal TRUNCATE", {saveN},
           {MedianRatio(saved, "KS", "SF")}, "%.2f");
  PrintRow("pool holding the whole index ÷ 8 buffers", sizes, perN("KP", "K8"), "%.2f");

  std::printf("\n| µs per operation (median) | N | insert | lookup | walk | delete |\n");
  std::printf("|---|---|---|---|---|---|\n");
  const std::vector<std::pair<std::string, std::string>> names = {
      {"K8", "Kestrel, 8 buffers"},
      {"KP", "Kestrel, pool holding the whole index"},
      {"S8", "SQLite, cache of 8 buffers' bytes"},
      {"SP", "SQLite, cache of the pool's bytes"},
      {"L", "LMDB"}};
  for (const auto& [key, what] : names) {
    std::vector<Rates> v;
    for (const Results& r : results) v.push_back(MedianMicros(r, key));
    PrintRow(what, sizes, v, "%.2f");
  }
  PrintRow("Kestrel, SaveMode, 8 buffers", {saveN}, {MedianMicros(saved, "KS")}, "%.1f");
  PrintRow("SQLite, synchronous=FULL", {saveN}, {MedianMicros(saved, "SF")}, "%.1f");
  return 0;
}
