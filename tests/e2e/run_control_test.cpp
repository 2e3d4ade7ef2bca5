// The whole program from the outside: the usage screen, the switch errors, a run through every
// stage, and the halts of the start-up with the error-log entries they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

// Builds the exact usage text a run must print. A non-empty error adds one line and a blank line
// between the two header lines and "Usage:". For example, UsageScreen("Invalid switch!") holds
// "Command line error - Invalid switch!" followed by an empty line; UsageScreen("") has no error
// line.
std::string UsageScreen(const std::string& error) {
  std::string text =
      "Kestrel 3.50  Linux edition, sharing its files with the BBS nodes\n"
      "Kestrel bulletin/hello screen generator for Wildcat BBS systems\n"
      "\n";
  if (!error.empty()) text += "Command line error - " + error + "\n\n";
  text +=
      "Usage: KESTREL [options]\n"
      "\n"
      "where options are:\n"
      "  /L   - Scans the ACTIVITY LOG for the last caller.\n"
      "  /A   - Perform a scan of the ACTIVITY LOG for all callers today.\n"
      "  /A+  - Scan another ACTIVITY LOG and add callers to the existing database.\n"
      "  /H#  - Creates a HELLOXX.BBS file using the # specified.\n"
      "  /B#  - Creates a BULLXXXX.BBS file using the # specified.\n"
      "  /E#  - Output file will exclude all callers at the specified level #.\n"
      "  /N-  - The database and output file will include only callers to this Node.\n"
      "  /D-  - Output file will exclude the Drop Carrier symbol.\n"
      "  /S-  - Turns off the noises that indicate an error occurred.\n"
      "  /T-  - Replaces the Last Called time with the callers baud rate.\n"
      "  /R   - Rebuilds today's database from every node's log (/R1,2,5: some).\n"
      "  /Y#  - Output file of a kept day: /Y yesterday, /Y2 the day before.\n"
      "  /Fx  - Output file in the layout file x of this directory, ie: /FLAST10.LAY.\n"
      "  /P#  - The last # callers of today and the kept days (/P#+ oldest first).\n"
      "  /Ux# - Lists the top callers over # days (all kept ones when left out) by\n"
      "         C calls, T time, D downloads, U uploads or M messages, ie: /UC30.\n"
      "  /W#  - A summary of # days (/W a week, /W31 a month), bars by hour and node.\n"
      "  KESTREL.HID beside KESTREL.CFG hides callers: lines \"level x\" and \"name x\".\n"
      "\n"
      "environment:\n"
      "  WCNODEID=#          - This node's number, 0 to 10 (unset: node 1).\n"
      "  KESTREL_DRIVE_C=dir - The Linux directory of drive C: (any letter A to Z);\n"
      "                        a letter without it stands for the root directory /.\n"
      "\n";
  return text;
}

// Start-up halts print this shape on standard output: a bell, a newline, the message, then a blank
// line. Fatal errors after the console is up use the transcript form instead (banner, then
// message).
std::string HaltOutput(const std::string& message) {
  return "\a\n" + message + "\n\n";
}

TEST(UsageScreen, NoSwitchesShowsItWithoutAnErrorLine) {
  BbsTree tree;
  RunResult run = tree.Run(std::vector<std::string>{});
  // Without switches the usage is shown with exit code 1, and no error-log entry is written,
  // unlike a halt.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, UsageScreen(""));
  EXPECT_FALSE(std::filesystem::exists(tree.Master() / "KESTREL.ERR"));
}

// Help is shown before any file is read, so it works outside a BBS tree and with a bad
// WCNODEID; -h stays the hello switch without its number.
TEST(UsageScreen, HelpComesBeforeAnyFileIsRead) {
  BbsTree tree;
  // With KESTREL.CFG and MAKEWILD.DAT gone and WCNODEID set to "abc", any file read or node check
  // would halt. Help still prints with exit 0, so it comes first, even after a valid switch as in
  // {"/L", "--help"}.
  std::filesystem::remove(tree.WorkDir() / "KESTREL.CFG");
  std::filesystem::remove(tree.Master() / "MAKEWILD.DAT");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"/?"}, {"-?"}, {"/L", "--help"}}) {
    SCOPED_TRACE(args.back());
    RunResult run = tree.Run(RunSpec(args, {{"WCNODEID", "abc"}}));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, UsageScreen(""));
    EXPECT_EQ(run.err, "");
  }
  // The same tree without MAKEWILD.DAT makes "-h" halt on the missing file rather than show help.
  // In a full tree, "-h" gives the "No spaces after the switch" error instead, so this halt comes
  // before switch checking.
  RunResult hello = tree.Run({"-h"});
  EXPECT_EQ(hello.exitCode, 1);
  EXPECT_EQ(hello.out, HaltOutput("ERROR!  MAKEWILD.DAT not found in the Master Path.   "
                                  "Program halted!"));
}

// One bad command line and the text expected after "Command line error - " on the usage screen.
struct SwitchErrorCase {
  std::vector<std::string> args;
  std::string error;
};

TEST(UsageScreen, EachSwitchErrorNamesItsFault) {
  // A bare word such as "x" or "L" is "Invalid switch!", while an unknown or malformed slash
  // switch is echoed in brackets. Letters are matched without regard to case ("-a++", "-l"). A
  // second scan or screen switch is reported as a conflict before its own form is checked, so
  // {"/B4", "/Hx"} names the conflict, not "/Hx".
  const SwitchErrorCase cases[] = {
      {{"x"}, "Invalid switch!"},
      {{"/A", "L"}, "Invalid switch!"},
      {{"/Q"}, "Invalid parameter [/Q]"},
      {{"/"}, "Invalid parameter [/]"},
      {{"/LL"}, "Invalid parameter [/LL]"},
      {{"/L+"}, "Invalid parameter [/L+]"},
      {{"/A-"}, "Invalid parameter [/A-]"},
      {{"-a++"}, "Invalid parameter [-a++]"},
      {{"/L", "/A"}, "Only one scan type may be performed at a time!"},
      {{"/A", "-l"}, "Only one scan type may be performed at a time!"},
      {{"/L", "/A-"}, "Only one scan type may be performed at a time!"},
      {{"/H"}, "No spaces after the switch, ie: /H10."},
      {{"-h"}, "No spaces after the switch, ie: /H10."},
      {{"/H0"}, "HELLO screen numbers must fall in the range 1..10!"},
      {{"/H11"}, "HELLO screen numbers must fall in the range 1..10!"},
      {{"/H99999"}, "HELLO screen numbers must fall in the range 1..10!"},
      {{"/Hx"}, "Invalid parameter [/Hx]"},
      {{"/H3x"}, "Invalid parameter [/H3x]"},
      {{"/B"}, "No spaces after the switch, ie: /B10."},
      {{"/B0"}, "BULLETIN numbers must fall in the range 1..1000!"},
      {{"/B1001"}, "BULLETIN numbers must fall in the range 1..1000!"},
      {{"/Bten"}, "Invalid parameter [/Bten]"},
      {{"/H3", "/B4"}, "Only one screen type can be created at a time!"},
      {{"/B4", "/Hx"}, "Only one screen type can be created at a time!"},
      {{"/E"}, "No spaces after the switch, ie: /EWC1000."},
      {{"/N"}, "Invalid parameter [/N]"},
      {{"/N+"}, "Invalid parameter [/N+]"},
      {{"/N--"}, "Invalid parameter [/N--]"},
      {{"/D"}, "Invalid parameter [/D]"},
      {{"/S+"}, "Invalid parameter [/S+]"},
      {{"/Tx"}, "Invalid parameter [/Tx]"},
      {{"/A", "/S-", "/Z"}, "Invalid parameter [/Z]"},
  };
  BbsTree tree;
  for (const auto& c : cases) {
    std::string shown;
    // Joins the arguments with trailing blanks only for the failure trace, e.g. "/A /S- /Z ".
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    RunResult run = tree.Run(c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, UsageScreen(c.error));
  }
  EXPECT_FALSE(std::filesystem::exists(tree.Master() / "KESTREL.ERR"));
}

TEST(Run, ValidSwitchesRunThroughEveryStageToTheFarewell) {
  BbsTree tree;
  // Each set mixes case, "-" or "/" prefixes and optional switches; all share one tree and must
  // each reach the farewell.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/A"},
                                               {"-a+", "/H5", "/N-"},
                                               {"/L", "/B1000", "/Ewc1000"},
                                               {"/D-", "/S-", "/T-"}}) {
    RunResult run = tree.Run(args);
    EXPECT_EQ(run.exitCode, 0) << args[0] << "\n" << run.out << run.err;
    // The banner first, the farewell last; the stages report in between.
    EXPECT_EQ(run.out.rfind(TranscriptBanner() + "\n", 0), 0u) << run.out;
    const std::string farewell = "\nThank you for using Kestrel!\n";
    // Guards the substr below, which would throw if the output were shorter than the farewell.
    ASSERT_GE(run.out.size(), farewell.size());
    EXPECT_EQ(run.out.substr(run.out.size() - farewell.size()), farewell) << run.out;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(tree.Master() / "KESTREL.ERR"));
}

// A fatal error after the console is up: the message appears in the transcript once the
// keyboard has been emptied, and a key sent then ends the countdown.
TEST(FatalErrorRun, KeyEndsTheCountdownAndTheRunExits1) {
  BbsTree tree;
  // Node 3's activity log is removed, so a /L run as node 3 halts after the console is up.
  std::filesystem::remove(tree.Master() / "ACTIVITY.003");
  const std::string message = "ERROR! ACTIVITY.003 not found in the Master Path.  Program Halted!";
  // The third RunSpec argument feeds the message text plus a newline as keyboard input:
  // typed-ahead keys are discarded, and a later key ends the countdown.
  RunResult run = tree.Run(RunSpec({"/L"}, {{"WCNODEID", "3"}}, message + "\n"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, TranscriptBanner() + "\n" + message + "\n");
  // The entry in the master path's KESTREL.ERR carries node 3 and must fall within the run's
  // times.
  EXPECT_TRUE(ErrorLogMatches(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"), {message}, 3, run));
}

// Without a terminal nobody could press a key: the run ends at once, and standard error says
// which Linux file was missing.
TEST(FatalErrorRun, WithoutATerminalTheRunEndsAtOnceAndNamesTheLinuxPath) {
  BbsTree tree;
  std::filesystem::remove(tree.Master() / "ACTIVITY.001");
  const std::string message = "ERROR! ACTIVITY.001 not found in the Master Path.  Program Halted!";
  // No input is given here, so the run has no terminal; node 1's log was removed, and node 1 is
  // the one logged below.
  RunResult run = tree.Run({"/A", "/S-"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, TranscriptBanner() + "\n" + message + "\n");
  // Proves the countdown was skipped rather than waited out.
  EXPECT_LT(run.ended - run.started, std::chrono::seconds(3));
  EXPECT_TRUE(ErrorLogMatches(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"), {message}, 1, run));
  // Standard error repeats the message and then maps the DOS name C:\WC30\ACTIVITY.001 to its
  // Linux path under the tree.
  EXPECT_EQ(run.err, "kestrel: " + message + "\nkestrel: C:\\WC30\\ACTIVITY.001 -> " +
                         (tree.Master() / "ACTIVITY.001").string() + ": no such file\n");
}

// Input that never ends (a key always pending) must not keep the run from ending: the keys
// typed ahead are discarded, the next one ends the countdown.
TEST(FatalErrorRun, EndlessInputEndsTheCountdownAndTheRunExits1) {
  BbsTree tree;
  std::filesystem::remove(tree.Master() / "ACTIVITY.002");
  const std::string message = "ERROR! ACTIVITY.002 not found in the Master Path.  Program Halted!";
  RunSpec spec({"/L", "/S-"}, {{"WCNODEID", "2"}});
  // /dev/zero never reaches end of file, so a key is always pending; the run must still exit with
  // code 1.
  spec.stdinPath = "/dev/zero";
  RunResult run = tree.Run(spec);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.out, TranscriptBanner() + "\n" + message + "\n");
}

// The halts of the start-up: the message on standard output, exit code 1 and one entry in the
// error log (the master path's, or the current directory's before KESTREL.CFG is read).
struct HaltCase {
  // Label shown in the failure trace.
  const char* name;
  // Value for WCNODEID; std::nullopt is passed as is to the run's environment.
  std::optional<std::string> wcnodeid;
  std::string message;
  // Node number the log entry must carry: the parsed number when it parses (11, 99999, "03" gives
  // 3), 0 when it does not, and 1 when the variable is unset or empty.
  int loggedNode;
  // True for node-limit halts, which are logged in the working directory; MAKEWILD.DAT halts are
  // logged in the master path.
  bool logInWorkDir;
  // Changes the fresh tree before the run.
  void (*arrange)(BbsTree&);
};

TEST(StartUpHalts, EachLeavesItsMessageAndLogEntry) {
  const std::string nodeLimit = "ERROR!  Kestrel has a limit of 10 nodes.  Program Halted!";
  const std::string missing =
      "ERROR!  MAKEWILD.DAT not found in the Master Path.   Program halted!";
  const std::string opening = "ERROR!  Opening MAKEWILD.DAT.  Program halted!";
  auto removeMakewild = [](BbsTree& t) { std::filesystem::remove(t.Master() / "MAKEWILD.DAT"); };
  // Replaces MAKEWILD.DAT with one written from other arguments; the run then fails with the
  // "Opening" halt rather than the "not found" one.
  auto shortMakewild = [](BbsTree& t) { t.WriteMakewild("BBS", "C:\\DB\\", 2, 5378); };
  auto nothing = [](BbsTree&) {};
  const HaltCase cases[] = {
      {"node 11", "11", nodeLimit, 11, true, nothing},
      {"node 99999", "99999", nodeLimit, 99999, true, nothing},
      {"letters", "abc", nodeLimit, 0, true, nothing},
      {"digit then letter", "3a", nodeLimit, 0, true, nothing},
      {"blank in front", " 3", nodeLimit, 0, true, nothing},
      {"sign", "+3", nodeLimit, 0, true, nothing},
      {"dot", "3.", nodeLimit, 0, true, nothing},
      {"backslash", "3\\", nodeLimit, 0, true, nothing},
      {"slash", "/3", nodeLimit, 0, true, nothing},
      {"missing MAKEWILD.DAT", std::nullopt, missing, 1, false, removeMakewild},
      {"MAKEWILD.DAT node 10", "10", missing, 10, false, removeMakewild},
      {"MAKEWILD.DAT node 0", "0", missing, 0, false, removeMakewild},
      {"MAKEWILD.DAT node 03", "03", missing, 3, false, removeMakewild},
      {"MAKEWILD.DAT node 3 with blanks", "3  ", missing, 3, false, removeMakewild},
      {"MAKEWILD.DAT empty node", "", missing, 1, false, removeMakewild},
      {"short MAKEWILD.DAT", "4", opening, 4, false, shortMakewild},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case so each error log holds exactly one entry.
    BbsTree tree;
    c.arrange(tree);
    RunSpec spec{{"/A"}, {{"WCNODEID", c.wcnodeid}}, {}};
    RunResult run = tree.Run(spec);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, HaltOutput(c.message));
    auto logDir = c.logInWorkDir ? tree.WorkDir() : tree.Master();
    auto otherDir = c.logInWorkDir ? tree.Master() : tree.WorkDir();
    std::string log = BbsTree::ReadFile(logDir / "KESTREL.ERR");
    EXPECT_TRUE(ErrorLogMatches(log, {c.message}, c.loggedNode, run)) << log;
    // The entry must be written to one directory only, never both.
    EXPECT_FALSE(std::filesystem::exists(otherDir / "KESTREL.ERR"));
  }
}

TEST(StartUpHalts, EntriesAreAppendedBelowEarlierOnes) {
  BbsTree tree;
  std::filesystem::remove(tree.Master() / "MAKEWILD.DAT");
  RunSpec spec{{"/L"}, {{"WCNODEID", "7"}}, {}};
  // Two identical runs against one tree; the second must append to KESTREL.ERR, not replace it.
  RunResult first = tree.Run(spec);
  RunResult second = tree.Run(spec);
  const std::string missing =
      "ERROR!  MAKEWILD.DAT not found in the Master Path.   Program halted!";
  // Its start comes from the first run and its end from the second, so the window covers both
  // entries; only the times are meaningful here.
  RunResult both{0, "", "", first.started, second.ended};
  std::string log = BbsTree::ReadFile(tree.Master() / "KESTREL.ERR");
  EXPECT_TRUE(ErrorLogMatches(log, {missing, missing}, 7, both)) << log;
}

TEST(SiteConfig, MissingConfigUsesTheCurrentDrivesDefaults) {
  BbsTree tree;
  std::filesystem::remove(tree.WorkDir() / "KESTREL.CFG");
  // Drive D: holds the tree, so D:\WC30\ is the master path.
  std::filesystem::remove(tree.Master() / "MAKEWILD.DAT");
  RunSpec spec{
      {"/A"}, {{"KESTREL_DRIVE_C", std::nullopt}, {"KESTREL_DRIVE_D", tree.Root().string()}}, {}};
  RunResult run = tree.Run(spec);
  EXPECT_EQ(run.exitCode, 1);
  const std::string missing =
      "ERROR!  MAKEWILD.DAT not found in the Master Path.   Program halted!";
  // The halt proves the D: master path was used: the log lands in tree.Master() under the default
  // node 1.
  EXPECT_TRUE(ErrorLogMatches(BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"), {missing}, 1, run));

  // The database directory on drive D: too, since drive C: is not mapped now.
  tree.WriteMakewild("Kestrel Test BBS", "D:\\WC30\\KESTREL\\");
  // The same spec now passes once MAKEWILD.DAT names a database directory on the mapped drive D.
  run = tree.Run(spec);
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

TEST(SiteConfig, PathsAreTrimmedAndFindMakewild) {
  BbsTree tree;
  // Blanks and tabs around the master path, no trailing backslash, lower case, LF endings.
  tree.WriteConfig("   \tc:\\wc30  \n\n");
  RunResult run = tree.Run({"/A"});
  EXPECT_EQ(run.exitCode, 0) << run.out;

  // A master path written as a Linux path is taken as it is.
  tree.WriteConfig(tree.Master().string() + "\r\n");
  run = tree.Run({"/A"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
}

}  // namespace
}  // namespace e2e
