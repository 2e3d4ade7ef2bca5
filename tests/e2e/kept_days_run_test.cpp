// Kept days end to end: the first run of a new day keeps the day before (whatever its mode, a
// display-only /Y included), and /Y and /Y# write a kept day's display file, compared byte for
// byte with the expected files in tests/fixtures/display/ (the kept day's date filled in).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/kept_days.h"
#include "platform/dates.h"
#include "tests/e2e/bbs_tree.h"
#include "tests/fixtures/display_files.h"
#include "tools/dump/kept_export.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The two-caller day of the display fixtures: John's three calls on node 1, Mary's one on
// node 2, dated `day` (MM/DD/YY).
std::string JohnsLog(const std::string& day) {
  return "06:10 JOHN SMITH [20] - Springfield, IL at 2400 bps on " + day +
         "\r\n06:10 message left for ALL\r\n06:10 JOHN SMITH logged off.  Time Logged: 10 with 10 "
         "left\r\n"
         "08:00 JOHN SMITH [20] - Springfield, IL at 9600 bps on " +
         day +
         "\r\n08:00 UPLOADED in area 1\r\n08:00 * Comment to Sysop\r\n08:00 DROPPING CARRIER  "
         "Time Logged: 20 with 10 left\r\n"
         "09:05 JOHN SMITH [NORMAL] - Springfield, IL at 9600 bps on " +
         day +
         "\r\n09:05 * New user registered\r\n09:05 message left for ALL\r\n09:05 * Comment to "
         "Sysop\r\n09:05 JOHN SMITH logged off.  Time Logged: 17 with 10 left\r\n";
}
std::string MarysLog(const std::string& day) {
  return "07:42 MARY JONES [20] - Lakeside, MI at 2400 bps on " + day +
         "\r\n07:42 downloaded from area 1\r\n07:42 downloaded from area 1\r\n07:42 message left "
         "for ALL\r\n07:42 MARY JONES logged off.  Time Logged: 12 with 10 left\r\n";
}

class KeptDaysRun : public ::testing::Test {
 protected:
  KeptDaysRun() { tree.WriteMakewild("THE SAMPLE BOARD"); }

  RunResult RunOn(int node, std::vector<std::string> args, int exitCode = 0) {
    args.push_back("/S-");
    RunResult run = tree.Run(RunSpec(std::move(args), {{"WCNODEID", std::to_string(node)}}));
    EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
    return run;
  }
  // The day recorded by /A on node 1 and /A+ on node 2, then left to the day before: the
  // database's day is moved back as midnight would.
  void YesterdaysTwoCallers(const std::string& base = "KESTREL", const std::string& only = "") {
    tree.WriteActivityLog(1, JohnsLog(DayText(0)));
    tree.WriteActivityLog(2, MarysLog(DayText(0)));
    std::vector<std::string> first = {"/A"};
    if (!only.empty()) first.push_back(only);
    RunOn(1, first);
    if (only.empty()) RunOn(2, {"/A+"});
    const fs::path data = DbDir() / (base + ".DAT");
    fs::last_write_time(data, fs::last_write_time(data) - std::chrono::hours(24));
    // The guard's side file, which names the later day, as yesterday's runs would not.
    fs::remove(fs::path(data).replace_extension(".GEN"));
  }
  fs::path DbDir() const { return tree.Master() / "KESTREL"; }
  std::string DisplayFile() const { return BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS"); }
  void ExpectDisplayFile(const std::string& fixture, int daysBack) const {
    const std::string got = DisplayFile();
    // A kept day's file names its day in the heading of the totals and the credit line.
    EXPECT_EQ(got, daysBack > 0 ? fixtures::ExpectedKeptDayFile(fixture, DayText(daysBack))
                                : fixtures::ExpectedDisplayFile(fixture, DayText(daysBack)))
        << fixture << ":\n"
        << fixtures::Readable(got);
  }
  std::string KeptName(const std::string& base, int daysBack) const {
    return app::KeptDayFileName(base, platform::Today() - daysBack);
  }

  BbsTree tree;
};

TEST_F(KeptDaysRun, YesterdaysBulletinBeforeAnyOtherRunOfTheDay) {
  YesterdaysTwoCallers();
  ASSERT_FALSE(fs::exists(DbDir() / KeptName("KESTREL", 1)));
  // The first run after midnight is /Y: it starts the day (keeping the day before), then
  // shows the kept day as today's screen would have shown it.
  RunResult run = RunOn(1, {"/Y"});
  EXPECT_NE(run.out.find("Created Callers Data Base Files & Indexes..."), std::string::npos);
  EXPECT_TRUE(fs::exists(DbDir() / KeptName("KESTREL", 1)));
  ExpectDisplayFile("two_callers.txt", 1);
  // The same screen again from the kept file; today's database is empty.
  RunOn(2, {"/Y1"});
  ExpectDisplayFile("two_callers.txt", 1);
  RunOn(1, {});
  ExpectDisplayFile("empty.txt", 0);
}

TEST_F(KeptDaysRun, SwitchesShapeAKeptDaysBulletin) {
  YesterdaysTwoCallers();
  struct Case {
    std::vector<std::string> args;
    std::string fixture;
    int daysBack;
  };
  for (const Case& c : {Case{{"/Y", "/Enormal"}, "excluded.txt", 1},
                        Case{{"/D-", "/Y"}, "no_drop.txt", 1}, Case{{"/Y", "/T-"}, "speed.txt", 1},
                        // No kept file for that day: a short screen, not an error.
                        Case{{"/Y2"}, "no_callers.txt", 2}}) {
    RunOn(1, c.args);
    ExpectDisplayFile(c.fixture, c.daysBack);
  }
  EXPECT_FALSE(fs::exists(tree.Master() / "KESTREL.ERR"));
}

TEST_F(KeptDaysRun, ANodesOwnDatabaseKeepsAndShowsItsOwnDay) {
  YesterdaysTwoCallers("KESTREL1", "/N-");
  RunOn(1, {"/Y", "/N-"});
  EXPECT_TRUE(fs::exists(DbDir() / KeptName("KESTREL1", 1)));
  EXPECT_FALSE(fs::exists(DbDir() / KeptName("KESTREL", 1)));
  // Node 1's own day, as node-only mode lists it.
  const std::string got = DisplayFile();
  EXPECT_NE(got.find("JOHN SMITH"), std::string::npos) << fixtures::Readable(got);
  EXPECT_EQ(got.find("MARY JONES"), std::string::npos) << fixtures::Readable(got);
  EXPECT_NE(got.find("Activity for " + DayText(1) + " includes 3 call(s)"), std::string::npos);
}

TEST_F(KeptDaysRun, ADamagedKeptDayIsReportedAndTheOldScreenStays) {
  YesterdaysTwoCallers();
  RunOn(1, {"/Y"});
  const std::string before = DisplayFile();
  BbsTree::WriteFile(DbDir() / KeptName("KESTREL", 1), "KESTDAY\x1A cut short");
  RunResult run = RunOn(1, {"/Y"}, 1);
  EXPECT_EQ(DisplayFile(), before);
  const std::string errors = BbsTree::ReadFile(tree.Master() / "KESTREL.ERR");
  EXPECT_NE(errors.find("The callers kept for " + DayText(1) + " cannot be read"),
            std::string::npos)
      << errors;
  EXPECT_NE(run.err.find(KeptName("KESTREL", 1)), std::string::npos) << run.err;
}

TEST_F(KeptDaysRun, KeptDaysAreExportedAndListed) {
  YesterdaysTwoCallers();
  RunOn(1, {"/Y"});
  const std::string check = (fs::path(KESTREL_BINARY).parent_path() / "kestrel-check").string();
  const std::string db = "C:\\WC30\\KESTREL\\KESTREL";
  const std::string yesterday = dump::IsoDayText(platform::Today() - 1);
  const auto runCheck = [&](std::vector<std::string> args) {
    args.push_back(db);
    return tree.Run(RunSpec(std::move(args), {}, {}, check));
  };

  RunResult json = runCheck({"--dump", "--day", yesterday});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto callers = nlohmann::json::parse(json.out);
  ASSERT_EQ(callers.size(), 2u);
  // Listing order: Mary's call at 07:42 before John's last at 09:05.
  EXPECT_EQ(callers[0]["name"], "MARY JONES");
  EXPECT_EQ(callers[0]["city"], "Lakeside, MI");
  EXPECT_EQ(callers[1]["name"], "JOHN SMITH");
  EXPECT_EQ(callers[1]["calls"], 3);

  RunResult csv = runCheck({"--dump", "--format", "csv", "--day", yesterday});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
            "name,city,level,speed,node,date,time,calls,minutes,downloads,uploads,messages,"
            "new_user,dropped_carrier");
  EXPECT_NE(csv.out.find("\r\nMARY JONES,\"Lakeside, MI\",20,2400,2,"), std::string::npos)
      << csv.out;

  // A second kept day, damaged: listed with its problem, and the list's exit says so.
  BbsTree::WriteFile(DbDir() / KeptName("KESTREL", 3), "not a kept day");
  RunResult days = runCheck({"--days"});
  EXPECT_EQ(days.exitCode, 1) << days.err;
  const auto list = nlohmann::json::parse(days.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["date"], dump::IsoDayText(platform::Today() - 3));
  EXPECT_TRUE(list[0]["calls"].is_null());
  EXPECT_FALSE(list[0]["problem"].get<std::string>().empty());
  EXPECT_EQ(list[1]["date"], yesterday);
  EXPECT_EQ(list[1]["file"], KeptName("KESTREL", 1));
  EXPECT_EQ(list[1]["callers"], 2);
  EXPECT_EQ(list[1]["calls"], 4);

  struct Refused {
    std::vector<std::string> args;
    int exitCode;
  };
  for (const Refused& r :
       {Refused{{"--dump", "--day", dump::IsoDayText(platform::Today() - 2)}, 2},
        Refused{{"--dump", "--day", dump::IsoDayText(platform::Today() - 3)}, 1},
        Refused{{"--dump", "--day", "2026-02-30"}, 2}, Refused{{"--day", yesterday}, 2}}) {
    RunResult run = runCheck(r.args);
    EXPECT_EQ(run.exitCode, r.exitCode) << r.args.back() << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST_F(KeptDaysRun, TheWebDirectoryAfterACallAndAfterMidnight) {
  const std::string web = (fs::path(KESTREL_BINARY).parent_path() / "kestrel-web").string();
  const fs::path out = tree.Root() / "www";
  fs::create_directories(out);
  const auto runWeb = [&](std::vector<std::string> args) {
    return tree.Run(RunSpec(std::move(args), {}, {}, web));
  };
  const std::vector<std::string> args = {"--database", "C:\\WC30\\KESTREL\\KESTREL",
                                         "--network",  "2",
                                         "--logs",     "C:\\WC30\\",
                                         "--exclude",  "normal",
                                         out.string()};
  tree.WriteActivityLog(1, JohnsLog(DayText(0)));
  tree.WriteActivityLog(2, MarysLog(DayText(0)));
  RunOn(1, {"/A"});
  RunOn(2, {"/L"});
  RunResult written = runWeb(args);
  ASSERT_EQ(written.exitCode, 0) << written.err;
  // John's record has the level of his last call (NORMAL), which the node leaves out.
  auto today = nlohmann::json::parse(BbsTree::ReadFile(out / "today.json"));
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0]["name"], "MARY JONES");
  auto stats = nlohmann::json::parse(BbsTree::ReadFile(out / "stats.json"));
  EXPECT_EQ(stats["today"]["per_call_figures_from_logs"], true);
  EXPECT_EQ(stats["today"]["calls_per_hour"][7], 1);
  // John's earlier calls (level 20 in the log) stay out with his record.
  EXPECT_EQ(stats["today"]["calls_per_hour"][6], 0);
  EXPECT_EQ(stats["today"]["calls_per_hour"][8], 0);

  // After midnight, before any run: the database still holds the day, shown as yesterday.
  const fs::path data = DbDir() / "KESTREL.DAT";
  fs::last_write_time(data, fs::last_write_time(data) - std::chrono::hours(24));
  fs::remove(fs::path(data).replace_extension(".GEN"));
  ASSERT_EQ(runWeb(args).exitCode, 0);
  stats = nlohmann::json::parse(BbsTree::ReadFile(out / "stats.json"));
  EXPECT_EQ(stats["yesterday"]["source"], "database");
  EXPECT_EQ(stats["yesterday"]["callers"], 1);
  EXPECT_EQ(stats["today"]["callers"], 0);
  // The first run of the day keeps it; the page then shows it from the kept day.
  RunOn(1, {});
  ASSERT_EQ(runWeb(args).exitCode, 0);
  stats = nlohmann::json::parse(BbsTree::ReadFile(out / "stats.json"));
  EXPECT_EQ(stats["yesterday"]["source"], "kept day");
  EXPECT_EQ(stats["yesterday"]["callers"], 1);

  EXPECT_EQ(runWeb({"--network", "2", out.string()}).exitCode, 2);
  EXPECT_EQ(runWeb({"--database", "C:\\WC30\\KESTREL\\KESTREL", "--bogus", out.string()}).exitCode,
            2);
}

TEST_F(KeptDaysRun, TheSwitchTakesNoScanAndADayNumber) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c :
       {Case{{"/Y", "/L"}, "Only one scan type may be performed at a time!"},
        Case{{"/A+", "/Y3"}, "Only one scan type may be performed at a time!"},
        Case{{"/Y0"}, "Invalid parameter [/Y0]"}, Case{{"/Yx"}, "Invalid parameter [/Yx]"}}) {
    RunResult run = RunOn(1, c.args, 1);
    EXPECT_NE(run.out.find("Command line error - " + c.error), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace e2e
