// Layouts, the last callers and the hide file end to end: a sysop's layout shapes the display
// file; one with a mistake is refused (the built-in layout used, exit 0, one KESTREL.ERR entry
// a day for each node); /P lists the last callers across the day change; KESTREL.HID hides.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bulletin_writer.h"
#include "app/kept_days.h"
#include "app/layout_choice.h"
#include "platform/dates.h"
#include "tests/e2e/bbs_tree.h"
#include "tests/fixtures/display_files.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Call(const std::string& time, const std::string& name, const std::string& day,
                 const std::string& level = "20") {
  return time + " " + name + " [" + level + "] - Springfield, IL at 2400 bps on " + day + "\r\n" +
         time + " " + name + " logged off.  Time Logged: 10 with 10 left\r\n";
}

class LayoutRun : public ::testing::Test {
 protected:
  LayoutRun() { tree.WriteMakewild("THE SAMPLE BOARD"); }

  RunResult RunOn(int node, std::vector<std::string> args, int exitCode = 0) {
    args.push_back("/S-");
    RunResult run = tree.Run(RunSpec(std::move(args), {{"WCNODEID", std::to_string(node)}}));
    EXPECT_EQ(run.exitCode, exitCode) << run.out << run.err;
    return run;
  }
  std::string DisplayFile() const { return BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS"); }
  std::string ErrorLog() const {
    const fs::path log = tree.Master() / "KESTREL.ERR";
    return fs::exists(log) ? BbsTree::ReadFile(log) : "";
  }
  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
      ++count;
    }
    return count;
  }
  fs::path DbDir() const { return tree.Master() / "KESTREL"; }

  BbsTree tree;
};

TEST_F(LayoutRun, ASysopsLayoutShapesTheFile) {
  BbsTree::WriteFile(tree.WorkDir() / "NAMES.LAY",
                     "Names only.\r\n[header]\r\n{BBS}\r\n[caller]\r\n{NAME} {CALLS}\r\n");
  tree.WriteActivityLog(
      1, Call("08:00", "ANN LEE", DayText(0)) + Call("09:00", "BOB RAY", DayText(0)));
  RunOn(1, {"/A", "/FNAMES.LAY"});
  EXPECT_EQ(DisplayFile(), "THE SAMPLE BOARD\r\nANN LEE 1\r\nBOB RAY 1\r\n");
  EXPECT_EQ(ErrorLog(), "");
}

// A mistake made on purpose: the run writes the built-in layout, ends with 0, and the error log
// has one entry a day for each node, however often the watcher runs it.
TEST_F(LayoutRun, ARefusedLayoutFallsBackOnceLoggedADayForEachNode) {
  BbsTree::WriteFile(tree.WorkDir() / "BAD.LAY", "[caller]\r\n{NAME} {CALS}\r\n");
  RunResult first = RunOn(1, {"/FBAD.LAY"});
  EXPECT_EQ(DisplayFile(), fixtures::ExpectedDisplayFile("empty.txt", DayText(0)))
      << fixtures::Readable(DisplayFile());
  const std::string message = app::LayoutRefusedMessage("BAD.LAY");
  EXPECT_TRUE(ErrorLogMatches(ErrorLog(), {message}, 1, first)) << ErrorLog();
  EXPECT_NE(first.err.find("BAD.LAY line 2, column 8: an unknown code {CALS}"), std::string::npos)
      << first.err;
  RunResult again = RunOn(1, {"/FBAD.LAY"});
  EXPECT_EQ(Count(ErrorLog(), message), 1);
  EXPECT_NE(again.err.find("BAD.LAY line 2, column 8"), std::string::npos) << again.err;
  RunOn(2, {"/FBAD.LAY"});
  EXPECT_EQ(Count(ErrorLog(), message), 2);
  // A layout that is not there at all is refused the same way.
  RunResult missing = RunOn(1, {"/FNONE.LAY"});
  EXPECT_EQ(Count(ErrorLog(), app::LayoutRefusedMessage("NONE.LAY")), 1);
  EXPECT_NE(missing.err.find("NONE.LAY: the file cannot be read"), std::string::npos)
      << missing.err;
}

// The last callers across the day change: yesterday's kept callers follow today's; a kept day
// deleted leaves today's alone.
TEST_F(LayoutRun, TheLastCallersReachIntoTheKeptDays) {
  BbsTree::WriteFile(tree.WorkDir() / "LAST.LAY",
                     "[caller]\r\n{ROW}. {NAME} {CALLDATE} {TIME}\r\n");
  tree.WriteActivityLog(
      1, Call("07:00", "EARLY BIRD", DayText(0)) + Call("22:30", "NIGHT OWL", DayText(0)));
  RunOn(1, {"/A"});
  const fs::path data = DbDir() / "KESTREL.DAT";
  fs::last_write_time(data, fs::last_write_time(data) - std::chrono::hours(24));
  // The guard's side file, which names the later day, as yesterday's runs would not.
  fs::remove(DbDir() / "KESTREL.GEN");
  // Those callers are yesterday's kept day now (their records still dated as the log says:
  // the kept day, not the record's date, places them); today brings one caller, later in
  // the log than the kept ones (earlier lines count as read already).
  tree.WriteActivityLog(1, Call("23:10", "TODAYS CALLER", DayText(0)));
  RunOn(1, {"/A", "/P3", "/FLAST.LAY"});
  EXPECT_TRUE(fs::exists(DbDir() / app::KeptDayFileName("KESTREL", platform::Today() - 1)));
  EXPECT_EQ(DisplayFile(), "1. TODAYS CALLER " + DayText(0) + " 23:10\r\n2. NIGHT OWL " +
                               DayText(0) + " 22:30\r\n3. EARLY BIRD " + DayText(0) + " 07:00\r\n");
  RunOn(1, {"/P2+", "/FLAST.LAY"});
  EXPECT_EQ(DisplayFile(), "1. NIGHT OWL " + DayText(0) + " 22:30\r\n2. TODAYS CALLER " +
                               DayText(0) + " 23:10\r\n");
  fs::remove(DbDir() / app::KeptDayFileName("KESTREL", platform::Today() - 1));
  RunOn(1, {"/P3", "/FLAST.LAY"});
  EXPECT_EQ(DisplayFile(), "1. TODAYS CALLER " + DayText(0) + " 23:10\r\n");
}

TEST_F(LayoutRun, TheHideFileHidesLevelsAndNamesAndABadOneWritesNothing) {
  BbsTree::WriteFile(tree.WorkDir() / "KESTREL.HID",
                     "; invisible logins\r\nname The Sysop\r\nlevel TEST\r\n");
  tree.WriteActivityLog(1, Call("08:00", "THE SYSOP", DayText(0), "255") +
                               Call("08:30", "TEST USER", DayText(0), "TEST") +
                               Call("09:00", "ANN LEE", DayText(0)));
  RunOn(1, {"/A"});
  std::string got = DisplayFile();
  EXPECT_EQ(got.find("THE SYSOP"), std::string::npos) << fixtures::Readable(got);
  EXPECT_EQ(got.find("TEST USER"), std::string::npos);
  EXPECT_NE(got.find("ANN LEE"), std::string::npos);
  EXPECT_NE(got.find("includes 1 call(s)"), std::string::npos);

  BbsTree::WriteFile(tree.WorkDir() / "KESTREL.HID", "nmae The Sysop\r\n");
  RunResult bad = RunOn(1, {}, 1);
  EXPECT_EQ(DisplayFile(), got);
  EXPECT_TRUE(ErrorLogMatches(ErrorLog(), {std::string(app::kHideFileError)}, 1, bad))
      << ErrorLog();
  EXPECT_NE(bad.err.find("KESTREL.HID line 1"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The statistics bulletins of a run: the top callers over today and yesterday's kept day, and
// the week's summary with its bars, counted call by call from the log.
TEST_F(LayoutRun, TopCallersAndTheWeeksSummary) {
  tree.WriteActivityLog(1, Call("07:00", "ANN LEE", DayText(0)) +
                               Call("08:00", "BOB RAY", DayText(0)) +
                               Call("09:00", "ANN LEE", DayText(0)));
  RunOn(1, {"/A", "/UC"});
  std::string got = DisplayFile();
  EXPECT_NE(got.find("The top callers by calls, 1 day(s) to " + DayText(0)), std::string::npos)
      << fixtures::Readable(got);
  const std::size_t ann = got.find("  1 @0B@ANN LEE");
  const std::size_t bob = got.find("  2 @0B@BOB RAY");
  EXPECT_NE(ann, std::string::npos) << fixtures::Readable(got);
  EXPECT_LT(ann, bob);

  RunOn(1, {"/W"});
  got = DisplayFile();
  EXPECT_NE(got.find("The 7 day(s) to " + DayText(0)), std::string::npos)
      << fixtures::Readable(got);
  EXPECT_NE(got.find("Calls by hour (each call as the logs show it):"), std::string::npos)
      << fixtures::Readable(got);
  EXPECT_NE(got.find("@0B@ 07:00 @0E@" + std::string(60, '\xDB') + " @0F@1\r\n"),
            std::string::npos);
  EXPECT_NE(got.find("@0B@ 06:00 @0E@" + std::string(60, ' ') + " @0F@0\r\n"), std::string::npos);
  EXPECT_EQ(got.find("Only the days kept are summed"), std::string::npos);
  RunOn(1, {"/W31"});
  EXPECT_NE(DisplayFile().find("Only the days kept are summed"), std::string::npos);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// kestrel-preview checks a layout and shows it with sample callers, as a picture too.
TEST_F(LayoutRun, ThePreviewChecksAndShowsALayout) {
  const std::string preview = (fs::path(KESTREL_BINARY).parent_path() / "kestrel-preview").string();
  const fs::path good = fs::path(KESTREL_SOURCE_DIR) / "dist" / "layouts" / "last10.lay";
  const fs::path png = tree.WorkDir() / "last10.png";
  RunResult run = tree.Run(
      RunSpec({"--layout", good.string(), "--last", "--png", png.string()}, {}, {}, preview));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(BbsTree::ReadFile(png).substr(1, 3), "PNG");
  run = tree.Run(RunSpec({"--layout", good.string()}, {}, {}, preview));
  EXPECT_NE(run.out.find("The callers of"), std::string::npos) << run.out;

  BbsTree::WriteFile(tree.WorkDir() / "BAD.LAY", "[header]\r\n\x1b[2J{DATE}\r\n[caller]\r\n");
  run = tree.Run(RunSpec({"--layout", (tree.WorkDir() / "BAD.LAY").string()}, {}, {}, preview));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("BAD.LAY line 2, column 1: an escape sequence other than a colour "
                         "(ESC[2J)"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace e2e
