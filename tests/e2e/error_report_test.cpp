// What a sysop is told when a run fails: the lines on standard error that name the Linux files
// behind an error, the refusal of a database name the engine would cut, and the console's
// countdown, which stays on a terminal of full size only.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ErrorReport, AnUnsetDriveLetterShowsTheMissingPathAndWhy) {
  if (fs::exists("/WC30")) GTEST_SKIP() << "/WC30 exists on this machine";
  BbsTree tree;
  RunResult run = tree.Run(RunSpec({"/A"}, {{"KESTREL_DRIVE_C", std::nullopt}}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_LT(run.ended - run.started, std::chrono::seconds(3));
  // The transcript keeps its text and names the likely cause under it; standard error has the
  // error it could not log, and why.
  EXPECT_EQ(run.out,
            "\a\nERROR!  Writing to the error log.  Program halted!\n"
            "KESTREL_DRIVE_C is not set, so C: is the root directory /\n");
  EXPECT_EQ(run.err,
            "kestrel: ERROR!  MAKEWILD.DAT not found in the Master Path.   Program halted!\n"
            "kestrel: C:\\WC30\\MAKEWILD.DAT -> /WC30/MAKEWILD.DAT: no such directory /WC30\n"
            "kestrel: KESTREL_DRIVE_C is not set, so C: is the root directory /\n"
            "kestrel: the error log could not be written:\n"
            "kestrel: C:\\WC30\\KESTREL.ERR -> /WC30/KESTREL.ERR: no such directory /WC30\n"
            "kestrel: KESTREL_DRIVE_C is not set, so C: is the root directory /\n");
}

TEST(ErrorReport, AShortMakewildSaysHowShort) {
  BbsTree tree;
  tree.WriteMakewild("BBS", "C:\\WC30\\KESTREL\\", 2, 100);
  RunResult run = tree.Run({"/A"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err,
            "kestrel: ERROR!  Opening MAKEWILD.DAT.  Program halted!\n"
            "kestrel: C:\\WC30\\MAKEWILD.DAT -> " +
                (tree.Master() / "MAKEWILD.DAT").string() +
                ": 100 bytes, shorter than the 5379 of the BBS's configuration\n");
}

TEST(ErrorReport, AnEngineErrorIsNamedWithItsFile) {
  BbsTree tree;
  tree.WriteMakewild("BBS", "C:\\WC30\\NODB\\");  // a directory that is not there
  RunResult run = tree.Run({"/A"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.err, " KESTREL files. 9900\n")) << run.err;
  EXPECT_TRUE(Has(run.err, "kestrel: engine error 9900 (directory not found)\n")) << run.err;
  EXPECT_TRUE(Has(run.err, "C:\\WC30\\NODB\\KESTREL.") &&
              Has(run.err, (tree.Master() / "NODB").string()))
      << run.err;
}

struct NameCase {
  std::size_t directoryLength;  // of the database directory as MAKEWILD.DAT names it
  std::vector<std::string> args;
  bool refused;
};

TEST(DatabaseName, ANameTheEngineWouldCutIsRefusedBeforeAnyFileIsMade) {
  // "C:\WC30\" and a directory name and "\": with KESTREL.DAT, 53 characters make 64.
  const NameCase cases[] = {
      {53, {"/A"}, false},
      {54, {"/A"}, true},
      {53, {"/A", "/N-"}, true},  // KESTREL3: one character more
      {67, {"/S-"}, true},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.directoryLength) + " " + c.args.back());
    BbsTree tree;
    const std::string name(c.directoryLength - 9, 'D');
    fs::create_directories(tree.Master() / name);
    tree.WriteMakewild("BBS", "C:\\WC30\\" + name + "\\");
    RunResult run = tree.Run(RunSpec(c.args, {{"WCNODEID", "3"}}));
    if (!c.refused) {
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_TRUE(fs::exists(tree.Master() / name / "KESTREL.DAT"));
      continue;
    }
    const std::string message = "ERROR!  Database path too long.  Program Halted!";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "\a\n" + message + "\n\n");
    EXPECT_TRUE(
        ErrorLogMatches(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"), {message}, 3, run));
    EXPECT_TRUE(Has(run.err, "kestrel: " + message + "\n")) << run.err;
    EXPECT_TRUE(Has(run.err, "may have at most 64")) << run.err;
    EXPECT_TRUE(fs::is_empty(tree.Master() / name));
  }
}

TEST(TerminalRun, TheCountdownStaysOnAFullSizeTerminalAndTheErrorFollowsTheConsole) {
  BbsTree tree;
  fs::remove(tree.Master() / "ACTIVITY.001");
  const std::string message = "ERROR! ACTIVITY.001 not found in the Master Path.  Program Halted!";
  RunResult run = tree.RunOnTerminal(
      RunSpec({"/A", "/S-"}, {}, "Automatically continues in 9 seconds"), 80, 25);
  EXPECT_EQ(run.exitCode, 1);
  const std::size_t countdown = run.out.find("Automatically continues in 9 seconds");
  const std::size_t stderrLine = run.out.find("kestrel: " + message);
  ASSERT_NE(countdown, std::string::npos) << run.out;
  ASSERT_NE(stderrLine, std::string::npos) << run.out;
  EXPECT_LT(countdown, stderrLine);
  // Nothing was drawn after the line (the terminal's colours and cursor are put back, no more).
  EXPECT_FALSE(std::regex_search(run.out.substr(stderrLine), std::regex("\x1b\\[[0-9]+;[0-9]+H")))
      << run.out.substr(stderrLine);
}

TEST(TerminalRun, ASmallTerminalGetsThePlainTranscript) {
  BbsTree tree;
  RunResult run = tree.RunOnTerminal(RunSpec({"/A", "/S-"}), 60, 20);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("\x1b["), std::string::npos) << run.out;
  EXPECT_TRUE(Has(run.out, TranscriptBanner())) << run.out;
  EXPECT_TRUE(Has(run.out, "Thank you for using Kestrel!")) << run.out;
}

}  // namespace
}  // namespace e2e
