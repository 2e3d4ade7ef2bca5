// The day of a database that a crash left in use, decided while two nodes start together. One
// node is held at a point of its repair while another node runs from start to end; whatever
// the order, both calls of the new day stay and yesterday's callers go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

Call Today(std::string at, std::string name) {
  return {std::move(at), std::move(name), "20", "Lakeside, MI", "2400", {}, 5};
}

class DayRace : public ::testing::TestWithParam<const char*> {
 protected:
  DayRace() { tree.WriteMakewild("THE SAMPLE BOARD"); }

  fs::path DataFile() const { return tree.Master() / "KESTREL" / "KESTREL.DAT"; }

  // Yesterday's database with one caller, left in use by a run that died in a change.
  void YesterdaysDatabaseLeftInUse() {
    tree.WriteActivityLog(3, Log({Today("08:00", "YESTERDAYS CALLER")}));
    ASSERT_EQ(tree.Run(RunSpec({"/L"}, {{"WCNODEID", "3"}})).exitCode, 0);
    {
      std::fstream data(DataFile(), std::ios::in | std::ios::out | std::ios::binary);
      data.seekp(20);
      data.put('\x01');
    }
    fs::last_write_time(DataFile(), fs::file_time_type::clock::now() - std::chrono::hours(25));
    // The guard's side file names the day the files were written on: gone, as if yesterday's
    // runs had left them.
    fs::remove(fs::path(DataFile()).replace_extension(".GEN"));
  }

  std::vector<std::string> Names() {
    const fs::path check = fs::path(KESTREL_BINARY).parent_path() / "kestrel-check";
    const fs::path base = tree.Master() / "KESTREL" / "KESTREL";
    RunResult run =
        tree.Run(RunSpec({"--dump", "--network", "2", base.string()}, {}, {}, check.string()));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> names;
    for (const nlohmann::json& r : nlohmann::json::parse(run.out)) {
      names.push_back(r.at("name").get<std::string>() + " " + r.at("node").dump());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  BbsTree tree;
};

TEST_P(DayRace, TheOtherNodesCallStays) {
  YesterdaysDatabaseLeftInUse();
  tree.WriteActivityLog(1, Log({Today("10:00", "FIRST NODE")}));
  tree.WriteActivityLog(2, Log({Today("10:01", "SECOND NODE")}));
  const fs::path pause = tree.Root() / "paused";
  auto held = std::async(std::launch::async, [&] {
    return tree.Run(RunSpec({"/L"}, {{"WCNODEID", "1"},
                                     {"KESTREL_PAUSE_AT", GetParam()},
                                     {"KESTREL_PAUSE_FILE", pause.string()}}));
  });
  for (int i = 0; i < 3000 && !fs::exists(pause); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(pause)) << "node 1 never reached " << GetParam();
  RunResult other = tree.Run(RunSpec({"/L"}, {{"WCNODEID", "2"}}));
  fs::remove(pause);
  RunResult first = held.get();
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_EQ(other.exitCode, 0) << other.out << other.err;
  EXPECT_EQ(Names(), (std::vector<std::string>{"FIRST NODE 1", "SECOND NODE 2"}));
}

// Before the repair takes the lock (it must not read the day before it), and after it has
// let go (it must not date the file after it).
INSTANTIATE_TEST_SUITE_P(RepairPoints, DayRace,
                         ::testing::Values("repair.before-lock", "repair.after-release"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "BeforeTheLock"
                                                              : "AfterTheRelease");
                         });

}  // namespace
}  // namespace e2e
