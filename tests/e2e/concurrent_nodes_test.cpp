// Several nodes recording their last callers at the same moment, over and over, into one
// shared database (DOS file sharing): nothing may be lost and the file set must stay sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "isam/integrity_check.h"
#include "isam/isam.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

// The calls column of each caller row of a display file.
std::vector<int> CallsColumn(const std::string& file) {
  std::vector<int> calls;
  std::size_t start = 0;
  for (int line = 1;; ++line) {
    std::size_t end = file.find("\r\n", start);
    if (end == std::string::npos) break;
    std::string text = file.substr(start, end - start);
    start = end + 2;
    if (line <= 6) continue;
    if (text.empty()) break;
    std::size_t at = text.find("@0E@");
    calls.push_back(std::stoi(text.substr(at + 4, 6)));
  }
  return calls;
}

TEST(ConcurrentNodes, LastCallerRunsAtTheSameMomentLoseNothing) {
  constexpr int kNodes = 4;
  constexpr int kRounds = 6;
  BbsTree tree;
  const std::string today = DayText();
  // The day's database exists before the nodes start racing.
  ASSERT_EQ(tree.Run({"/S-"}).exitCode, 0);

  std::vector<std::string> logs(kNodes + 1);
  for (int round = 1; round <= kRounds; ++round) {
    for (int node = 1; node <= kNodes; ++node) {
      // Odd rounds bring a new caller, even rounds the node's regular caller again.
      std::string name = round % 2 == 1
                             ? "CALLER " + std::to_string(node) + "-" + std::to_string(round)
                             : "REGULAR " + std::to_string(node);
      char at[8];
      std::snprintf(at, sizeof at, "%02d:%02d", 6 + round, 10 + node);
      logs[node] += std::string(at) + " " + name + " [20] - Anytown, ST at 2400 bps on " + today +
                    "\r\n" + at + " " + name + " logged off.  Time Logged: 5 with 10 left\r\n";
      tree.WriteActivityLog(node, logs[node]);
    }
    std::vector<std::future<RunResult>> runs;
    for (int node = 1; node <= kNodes; ++node) {
      runs.push_back(std::async(std::launch::async, [&tree, node] {
        return tree.Run(RunSpec({"/L", "/S-"}, {{"WCNODEID", std::to_string(node)}}));
      }));
    }
    for (auto& run : runs) {
      RunResult r = run.get();
      EXPECT_EQ(r.exitCode, 0) << r.out;
    }
  }

  ASSERT_EQ(tree.Run({"/S-"}).exitCode, 0);
  std::vector<int> calls = CallsColumn(BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS"));
  int total = 0;
  for (int c : calls) total += c;
  EXPECT_EQ(total, kNodes * kRounds);
  const int recordsPerNode = (kRounds + 1) / 2 + 1;  // the new callers and one regular
  EXPECT_EQ(calls.size(), static_cast<std::size_t>(kNodes * recordsPerNode));

  isam::Engine engine;
  engine.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0);
  ASSERT_TRUE(engine.DbOk());
  isam::FileSet db;
  engine.DbOpenFileSet(db, (tree.Master() / "KESTREL" / "KESTREL").string(), false, false, false,
                       false);
  ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
  EXPECT_EQ(engine.DbUsedRecs(db), kNodes * recordsPerNode);
  isam::IntegrityReport report = isam::CheckFileSet(engine, db);
  EXPECT_TRUE(report.Sound()) << report.code << " " << report.problem;
  engine.DbCloseFileSet(db);
  engine.DbExitEngine();
}

// The day's first runs on several nodes at the same moment, round after round: some rounds
// meet no database at all, others yesterday's, full of callers. Every node's call is recorded
// (none wiped by a late reset), every run ends normally, and nothing of yesterday remains.
// KESTREL_SOAK_ROUNDS sets more rounds for a soak run.
TEST(ConcurrentNodes, TheDaysFirstRunsTogetherLoseNothing) {
  constexpr int kNodes = 5;
  const char* soak = std::getenv("KESTREL_SOAK_ROUNDS");
  const int kRounds = soak != nullptr && std::atoi(soak) > 0 ? std::atoi(soak) : 4;
  BbsTree tree;
  const std::string today = DayText();
  const std::filesystem::path dir = tree.Master() / "KESTREL";
  const std::filesystem::path data = dir / "KESTREL.DAT";
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    const bool olderDatabase = round % 2 == 0;
    if (olderDatabase) {
      // Yesterday's database: last round's callers, dated a day back.
      std::filesystem::last_write_time(
          data, std::filesystem::last_write_time(data) - std::chrono::hours(24));
      // The guard's side file, which names the later day, as yesterday's runs would not.
      std::filesystem::remove(std::filesystem::path(data).replace_extension(".GEN"));
    } else {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    for (int node = 1; node <= kNodes; ++node) {
      const std::string name = "CALLER " + std::to_string(node) + "-" + std::to_string(round);
      tree.WriteActivityLog(node, "08:00 " + name + " [20] - Anytown, ST at 2400 bps on " + today +
                                      "\r\n08:00 " + name +
                                      " logged off.  Time Logged: 5 with 10 left\r\n");
    }
    std::vector<std::future<RunResult>> runs;
    for (int node = 1; node <= kNodes; ++node) {
      runs.push_back(std::async(std::launch::async, [&tree, node] {
        return tree.Run(RunSpec({"/L", "/S-"}, {{"WCNODEID", std::to_string(node)}}));
      }));
    }
    int created = 0;
    for (auto& run : runs) {
      RunResult r = run.get();
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      if (r.out.find("Created Callers Data Base Files & Indexes...") != std::string::npos) {
        ++created;
      }
    }
    // Exactly one node started the day.
    EXPECT_EQ(created, 1);

    ASSERT_EQ(tree.Run({"/S-"}).exitCode, 0);
    std::string display = BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS");
    std::vector<int> calls = CallsColumn(display);
    EXPECT_EQ(calls, std::vector<int>(kNodes, 1));
    for (int node = 1; node <= kNodes; ++node) {
      const std::string name = "CALLER " + std::to_string(node) + "-" + std::to_string(round);
      EXPECT_NE(display.find(name), std::string::npos) << name;
    }
    isam::Engine engine;
    engine.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0);
    isam::FileSet db;
    engine.DbOpenFileSet(db, (dir / "KESTREL").string(), false, false, false, false);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    EXPECT_EQ(engine.DbUsedRecs(db), kNodes);
    isam::IntegrityReport report = isam::CheckFileSet(engine, db);
    EXPECT_TRUE(report.Sound()) << report.code << " " << report.problem;
    engine.DbCloseFileSet(db);
    engine.DbExitEngine();
    // The day's database carries today's date.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    auto stamp = std::filesystem::last_write_time(data);
    auto sys = std::chrono::file_clock::to_sys(stamp);
    std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    std::tm fileLocal{};
    localtime_r(&t, &fileLocal);
    EXPECT_EQ(fileLocal.tm_yday, local.tm_yday);
  }
}

}  // namespace
}  // namespace e2e
