// Whole runs against the callers database: the database stage of each run mode, the scans of
// today's calls and the display file they lead to, compared byte for byte with the expected
// files in tests/fixtures/display/ (today's date filled in).
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"
#include "tests/fixtures/display_files.h"

namespace e2e {
namespace {

const std::string kToday = DayText(0);
const std::string kYesterday = DayText(1);

const std::string kDownload = "downloaded from area 1";
const std::string kUpload = "UPLOADED in area 1";
const std::string kMessage = "message left for ALL";
const std::string kComment = "* Comment to Sysop";
const std::string kNewUser = "* New user registered";

// John's three calls on node 1 and Mary's one on node 2 make the two-caller day.
const std::vector<Call> kJohnsDay = {
    {"06:10", "JOHN SMITH", "20", "Springfield, IL", "2400", {kMessage}, 10},
    {"08:00", "JOHN SMITH", "20", "Springfield, IL", "9600", {kUpload, kComment}, 20, true},
    {"09:05",
     "JOHN SMITH",
     "NORMAL",
     "Springfield, IL",
     "9600",
     {kNewUser, kMessage, kComment},
     17},
};
const std::vector<Call> kMarysDay = {
    {"07:42", "MARY JONES", "20", "Lakeside, MI", "2400", {kDownload, kDownload, kMessage}, 12},
};

class DatabaseRun : public ::testing::Test {
 protected:
  DatabaseRun() { tree.WriteMakewild("THE SAMPLE BOARD"); }

  RunResult RunOn(int node, std::vector<std::string> args) {
    RunResult run = tree.Run(RunSpec(std::move(args), {{"WCNODEID", std::to_string(node)}}));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    return run;
  }
  std::string DisplayFile() const { return BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS"); }
  void ExpectDisplayFile(const std::string& fixture) const {
    std::string got = DisplayFile();
    EXPECT_EQ(got, fixtures::ExpectedDisplayFile(fixture, kToday)) << fixture << ":\n"
                                                                   << fixtures::Readable(got);
  }
  // The caller rows of the display file.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    std::string bytes = DisplayFile();
    std::size_t start = 0;
    for (int line = 1;; ++line) {
      std::size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) break;
      std::string text = bytes.substr(start, end - start);
      start = end + 2;
      if (line <= 6) continue;
      if (text.empty()) break;
      rows.push_back(text);
    }
    return rows;
  }
  void TwoCallerDay() {
    tree.WriteActivityLog(1, Log(kJohnsDay));
    tree.WriteActivityLog(2, Log(kMarysDay));
    RunOn(1, {"/A"});
    RunOn(2, {"/A+"});
  }

  BbsTree tree;
};

TEST_F(DatabaseRun, TwoCallerDayIsListedInTimeOrder) {
  TwoCallerDay();
  ExpectDisplayFile("two_callers.txt");
}

TEST_F(DatabaseRun, SwitchesShapeTheDisplayFile) {
  TwoCallerDay();
  struct Case {
    std::vector<std::string> args;
    std::string fixture;
  };
  for (const Case& c : {Case{{"/T-"}, "speed.txt"}, Case{{"/D-"}, "no_drop.txt"},
                        Case{{"/Enormal"}, "excluded.txt"}}) {
    // Display-only runs: the database stays as it is.
    RunOn(1, c.args);
    ExpectDisplayFile(c.fixture);
  }
}

TEST_F(DatabaseRun, EmptyDatabaseCongratulatesTheFirstCaller) {
  RunResult run = RunOn(1, {"/S-"});
  EXPECT_NE(run.out.find("Created Callers Data Base Files & Indexes...\n"
                         "Opened Callers Data Base Files & Indexes...\n"),
            std::string::npos)
      << run.out;
  ExpectDisplayFile("empty.txt");
  run = RunOn(1, {"/S-"});
  EXPECT_EQ(run.out.find("Created Callers"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Opened Callers Data Base Files & Indexes...\n"), std::string::npos);
}

TEST_F(DatabaseRun, NodeOnlyModeUsesTheNodesOwnDatabase) {
  TwoCallerDay();
  RunOn(1, {"/A", "/N-"});
  EXPECT_TRUE(std::filesystem::exists(tree.Master() / "KESTREL" / "KESTREL1.DAT"));
  ExpectDisplayFile("node_only.txt");
}

TEST_F(DatabaseRun, NodeTenLocalCallWithoutTimeAndLongMinutes) {
  tree.WriteActivityLog(10, Log({{"xx:yy", "BOB BROWN", "SYSOP", "HOME", "LOCAL", {}, 135}}));
  RunOn(10, {"/L"});
  ExpectDisplayFile("node10.txt");
}

TEST_F(DatabaseRun, CallerCodesInACityNeverReachTheFile) {
  tree.WriteActivityLog(1, Log({{"09:05", "EVE", "20", "@CLS@@PAUSE@", "2400", {}, 5}}));
  RunOn(1, {"/L"});
  std::string file = DisplayFile();
  EXPECT_EQ(file.find("@CLS@", 1), std::string::npos) << fixtures::Readable(file);
  EXPECT_EQ(file.find("@PAUSE@"), file.size() - 9) << fixtures::Readable(file);
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        "@0A@  1 @0B@EVE                 @0C@ CLS  PAUSE         @0D@09:05@0E@     "
                        "1@0B@    5@0F@    0   0   0@0A@  "}));
}

// The scans' cases: what is recorded, seen through the display file's rows.
TEST_F(DatabaseRun, CallsOfOneCallerMergeIntoOneRecord) {
  tree.WriteActivityLog(1, Log(kJohnsDay));
  RunOn(1, {"/A", "/T-"});
  // The newest call's speed; the rest as in the two-caller file.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"@0A@  1 @0B@JOHN SMITH          @0C@Springfield, IL "
                                              "    @0D@ 9600@0E@     3@0B@   47@0F@    0   1   "
                                              "4@0A@  NC"}));
}

TEST_F(DatabaseRun, ACallAcrossMidnightEndsTheScan) {
  tree.WriteActivityLog(
      1, Log({{"21:00", "MARY JONES", "20", "Lakeside, MI", "2400", {}, 12},
              {"23:50", "JOHN SMITH", "20", "Springfield, IL", "9600", {}, 30, false, kYesterday},
              {"00:40", "BOB BROWN", "20", "Anytown, ST", "1200", {}, 7}}));
  RunOn(1, {"/A"});
  EXPECT_EQ(Rows(), (std::vector<std::string>{"@0A@  1 @0B@BOB BROWN           @0C@Anytown, ST "
                                              "        @0D@00:40@0E@     1@0B@    7@0F@    0   "
                                              "0   0@0A@  "}));
}

TEST_F(DatabaseRun, YesterdaysNewestCallRecordsNothing) {
  tree.WriteActivityLog(
      1, Log({{"21:00", "MARY JONES", "20", "Lakeside, MI", "2400", {}, 12, false, kYesterday}}));
  for (const char* scan : {"/A", "/L"}) {
    RunOn(1, {scan});
    EXPECT_TRUE(Rows().empty()) << scan;
  }
}

TEST_F(DatabaseRun, LastCallerTwiceChangesNothing) {
  tree.WriteActivityLog(1, Log(kMarysDay));
  RunResult first = RunOn(1, {"/L"});
  EXPECT_NE(first.out.find("Adding MARY JONES to database.\n"), std::string::npos) << first.out;
  std::string before = DisplayFile();
  std::string data = BbsTree::ReadFile(tree.Master() / "KESTREL" / "KESTREL.DAT");
  RunResult second = RunOn(1, {"/L"});
  EXPECT_NE(second.out.find("MARY JONES is already in the database.\n"), std::string::npos)
      << second.out;
  EXPECT_EQ(DisplayFile(), before);
  EXPECT_EQ(BbsTree::ReadFile(tree.Master() / "KESTREL" / "KESTREL.DAT"), data);
}

TEST_F(DatabaseRun, LastCallerAfterAnEarlierCallToday) {
  std::vector<Call> calls = {kJohnsDay[0]};
  tree.WriteActivityLog(1, Log(calls));
  RunOn(1, {"/L"});
  calls.push_back(kJohnsDay[1]);
  tree.WriteActivityLog(1, Log(calls));
  RunResult run = RunOn(1, {"/L"});
  EXPECT_NE(run.out.find("Modifying JOHN SMITH's record in the database.\n"), std::string::npos)
      << run.out;
  // Two calls, the newer call's time; with /T- the newer call's speed.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"@0A@  1 @0B@JOHN SMITH          @0C@Springfield, IL "
                                              "    @0D@08:00@0E@     2@0B@   30@0F@    0   1   "
                                              "2@0A@  C"}));
  RunOn(1, {"/T-"});
  EXPECT_NE(Rows().at(0).find("@0D@ 9600@0E@"), std::string::npos) << Rows().at(0);
}

TEST_F(DatabaseRun, ATrimmedLogEndsTheScanAtItsFirstLine) {
  // The log starts inside a call whose log-on line was cut away.
  std::string trimmed =
      "06:30 JOHN SMITH downloaded from area 1\r\n"
      "06:31 JOHN SMITH logged off.  Time Logged: 9 with 10 left\r\n";
  tree.WriteActivityLog(1, trimmed + Log(kMarysDay));
  RunOn(1, {"/A"});
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_NE(Rows()[0].find("MARY JONES"), std::string::npos);
}

TEST_F(DatabaseRun, TheSameCallerOnTwoNodesHasTwoRecords) {
  tree.WriteActivityLog(1, Log({kJohnsDay[0]}));
  tree.WriteActivityLog(2, Log({kJohnsDay[1]}));
  RunOn(1, {"/L"});
  RunOn(2, {"/L"});
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 8), "@0A@  1 ");
  EXPECT_EQ(rows[1].substr(0, 8), "@0A@  2 ");
}

TEST_F(DatabaseRun, FreshAllCallersScanStartsTheDayAgainAndThePlusFormAdds) {
  TwoCallerDay();
  RunOn(2, {"/A"});
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_NE(Rows()[0].find("MARY JONES"), std::string::npos);
  RunOn(1, {"/A+"});
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(DatabaseRun, YesterdaysDatabaseIsReplacedAtTheFirstRunOfTheDay) {
  TwoCallerDay();
  std::filesystem::path data = tree.Master() / "KESTREL" / "KESTREL.DAT";
  std::filesystem::last_write_time(data,
                                   std::filesystem::last_write_time(data) - std::chrono::hours(24));
  // The guard's side file, which names the later day, as yesterday's runs would not.
  std::filesystem::remove(std::filesystem::path(data).replace_extension(".GEN"));
  RunResult run = RunOn(1, {"/S-"});  // display only
  EXPECT_NE(run.out.find("Created Callers Data Base Files & Indexes...\n"), std::string::npos);
  ExpectDisplayFile("empty.txt");
}

TEST_F(DatabaseRun, FreshAllCallersScanWhileAnotherNodeHasTheDatabaseOpenDoublesNothing) {
  TwoCallerDay();
  // Another node (station 9 in this process) has the database open, as a BBS node between
  // two runs would not, but a node in the middle of its own run does.
  isam::Engine node;
  node.SetDbStationNumber(9);
  node.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
  ASSERT_TRUE(node.DbOk());
  isam::FileSet db;
  node.DbOpenFileSet(db, (tree.Master() / "KESTREL" / "KESTREL").string(), false, false, false,
                     true);
  ASSERT_TRUE(node.DbOk()) << node.DbErrorCode();

  RunResult run = RunOn(1, {"/A"});
  EXPECT_NE(run.out.find("Created Callers Data Base Files & Indexes...\n"), std::string::npos);
  // John's three calls once, and Mary's record gone with the rest of the day.
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("JOHN SMITH"), std::string::npos);
  EXPECT_NE(rows[0].find("@0E@     3@0B@   47"), std::string::npos) << rows[0];
  EXPECT_EQ(node.DbUsedRecs(db), 1);
  // /A+ keeps what is there.
  RunOn(2, {"/A+"});
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(node.DbUsedRecs(db), 2);
  node.DbCloseFileSet(db);
  node.DbExitEngine();
}

TEST_F(DatabaseRun, NodeOnlyWithoutWcnodeidKeepsTheSharedDatabase) {
  TwoCallerDay();
  tree.WriteActivityLog(1, Log({kJohnsDay[0]}));
  RunResult run = tree.Run(RunSpec({"/A", "/N-"}, {{"WCNODEID", std::nullopt}}));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(std::filesystem::exists(tree.Master() / "KESTREL" / "KESTREL1.DAT"));
  // The shared database still holds both nodes' callers.
  RunOn(2, {"/S-"});
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(DatabaseRun, AllCallersScanGivesTheRecordOfLastCallerRuns) {
  // Ann registers on her first call and calls again twice, each time at another speed.
  const std::vector<Call> calls = {
      {"06:10", "ANN LEE", "NEW", "Reno, NV", "2400", {kNewUser}, 5},
      {"08:00", "ANN LEE", "20", "Carson, NV", "9600", {kDownload}, 7, true},
      {"09:30", "ANN LEE", "20", "Carson, NV", "14400", {}, 3},
  };
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    tree.WriteActivityLog(
        1, Log(std::vector<Call>(calls.begin(), calls.begin() + static_cast<long>(n))));
    RunOn(1, {"/L"});
  }
  const std::vector<std::string> timeRows = Rows();
  RunOn(1, {"/T-"});
  const std::vector<std::string> speedRows = Rows();
  ASSERT_EQ(timeRows.size(), 1u);
  EXPECT_NE(timeRows[0].find("@0C@Carson, NV          @0D@09:30@0E@     3"), std::string::npos)
      << timeRows[0];
  EXPECT_EQ(timeRows[0].substr(timeRows[0].size() - 4), "  NC") << timeRows[0];
  EXPECT_NE(speedRows.at(0).find("@0D@14400@0E@"), std::string::npos) << speedRows.at(0);

  RunOn(1, {"/A"});
  EXPECT_EQ(Rows(), timeRows);
  RunOn(1, {"/T-"});
  EXPECT_EQ(Rows(), speedRows);
}

TEST_F(DatabaseRun, ExcludedLevelIsComparedIgnoringCaseAndNobodyIsExcludedWithoutIt) {
  tree.WriteActivityLog(1, Log({{"06:00", "THE SYSOP", "Sysop", "HOME", "LOCAL", {}, 5},
                                {"07:00", "NO LEVEL", "", "Reno, NV", "2400", {}, 6}}));
  RunOn(1, {"/A"});
  ASSERT_EQ(Rows().size(), 2u);
  for (const char* exclude : {"/ESYSOP", "/esysop"}) {
    RunOn(1, {exclude});
    ASSERT_EQ(Rows().size(), 1u) << exclude;
    EXPECT_NE(Rows()[0].find("NO LEVEL"), std::string::npos) << exclude;
  }
}

TEST_F(DatabaseRun, AllCallersScanGoesOnPastACallWithoutADate) {
  // A crash cut the middle call's log-on line short: it has no date, and no caller is made of
  // it that could be listed.
  std::string log = Lines(kMarysDay[0]);
  log += "08:00 CUT SHORT [20] - Reno, NV at 2400 bps on 12/1\r\n";
  log += "08:10 CUT SHORT logged off.  Time Logged: 10 with 10 left\r\n";
  log += Lines({"09:00", "BOB BROWN", "20", "Anytown, ST", "1200", {}, 7});
  tree.WriteActivityLog(1, log);
  RunOn(1, {"/A"});
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("MARY JONES"), std::string::npos);
  EXPECT_NE(rows[1].find("BOB BROWN"), std::string::npos);
  // /L records nothing when the newest call has no date.
  tree.WriteActivityLog(2, log.substr(0, log.find("09:00 BOB")));
  RunOn(2, {"/L"});
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(DatabaseRun, AnActivityLogThisUserMayNotWriteIsRead) {
  tree.WriteActivityLog(1, Log(kMarysDay));
  std::filesystem::path log = tree.Master() / "ACTIVITY.001";
  std::filesystem::permissions(log, std::filesystem::perms::owner_read |
                                        std::filesystem::perms::group_read |
                                        std::filesystem::perms::others_read);
  RunSpec spec({"/L"}, {{"WCNODEID", "1"}});
  if (geteuid() == 0) {
    // Root may write any file: the run goes as nobody, in a tree everybody may write but the log.
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.Root())) {
      if (entry.path() != log) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
      }
    }
    std::filesystem::permissions(tree.Root(), std::filesystem::perms::all);
    spec.binary = "/usr/bin/setpriv";
    spec.args = {"--reuid=65534", "--regid=65534", "--clear-groups", KESTREL_BINARY, "/L"};
  }
  RunResult run = tree.Run(spec);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_NE(Rows()[0].find("MARY JONES"), std::string::npos);
}

// The display file's text with the colour codes taken out: what the caller sees of a line.
std::string Shown(const std::string& line) {
  std::string shown;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line.compare(i, 2, "@0") == 0 && i + 3 < line.size() && line[i + 3] == '@') {
      i += 3;
    } else {
      shown += line[i];
    }
  }
  return shown;
}

TEST_F(DatabaseRun, TalliesAndTotalsStopAtTheirLimitAndKeepTheColumns) {
  // Ann's four calls add up to more minutes than a tally holds, and 10000 uploads; Bob's call
  // takes the minutes' total past the limit too.
  std::vector<std::string> uploads(2500, kUpload);
  std::vector<Call> calls;
  for (const char* at : {"06:00", "07:00", "08:00", "09:00"}) {
    calls.push_back({at, "ANN LEE", "20", "Reno, NV", "2400", uploads, 9999});
  }
  calls.push_back({"10:00", "BOB BROWN", "20", "Anytown, ST", "1200",
                   std::vector<std::string>(600, kDownload), 9999});
  tree.WriteActivityLog(1, Log(calls));
  RunOn(1, {"/A"});
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("@0E@     4@0B@32767@0F@    0999+   0@0A@"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("@0E@     1@0B@ 9999@0F@  600   0   0@0A@"), std::string::npos) << rows[1];
  EXPECT_EQ(Shown(rows[0]).size(), Shown(rows[1]).size());

  std::string file = DisplayFile();
  EXPECT_NE(file.find("includes 5 call(s) for 546 hour(s) and 7 minute(s)."), std::string::npos)
      << fixtures::Readable(file);
  // The totals line: its right border in column 79, as on every box line.
  std::size_t totals = file.find("Downloads:");
  ASSERT_NE(totals, std::string::npos);
  std::size_t start = file.rfind("\r\n", totals) + 2;
  std::string line = file.substr(start, file.find("\r\n", totals) - start);
  EXPECT_NE(line.find("Downloads:@0A@600@0B@  Uploads:@0A@99+@0B@"), std::string::npos) << line;
  EXPECT_EQ(Shown(line).size(), 79u) << Shown(line);
  EXPECT_EQ(Shown(line).back(), '\xB3');
}

}  // namespace
}  // namespace e2e
