// What accepted switches leave in RunOptions, and which error stops parsing.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

// Paths the tests expect to see in output file names: display files go under displayPath, and
// bulletins under bulletinPath.
SiteConfig Site(std::uint16_t node, std::string nodeText) {
  SiteConfig site;
  site.nodeNumber = node;
  site.nodeText = nodeText;
  site.masterPath = "C:\\WC30\\";
  site.displayPath = "C:\\WC30\\DISP\\";
  site.bulletinPath = "D:\\BULL\\";
  return site;
}

// Writes the database directory into the raw host record as a length byte followed by its
// characters at kDatabaseDirOffset, and sets the network kind byte. Accepted uses network kind 2
// by default.
HostConfigRecord Host(std::uint8_t networkKind, std::string databaseDir = "F:\\DATA\\") {
  HostConfigRecord host;
  host.bytes[HostConfigRecord::kDatabaseDirOffset] = static_cast<std::uint8_t>(databaseDir.size());
  std::copy(databaseDir.begin(), databaseDir.end(),
            host.bytes.begin() + HostConfigRecord::kDatabaseDirOffset + 1);
  host.bytes[HostConfigRecord::kNetworkKindOffset] = networkKind;
  return host;
}

// Parses the switches and expects them to be accepted, printing the error text if not, then
// returns whatever options the parse left.
RunOptions Accepted(std::vector<std::string> args, const SiteConfig& site = Site(1, ""),
                    const HostConfigRecord& host = Host(2)) {
  RunOptions options;
  SwitchCheck check = ParseSwitches(args, site, host, options);
  EXPECT_TRUE(check.accepted) << check.error;
  return options;
}

// /D- alone leaves every other field at its default: the name KESTREL, the host's directory and
// the output KESTREL.BBS.
TEST(ParseSwitches, DefaultsComeFromTheSiteAndHost) {
  RunOptions options = Accepted({"/D-"});
  EXPECT_EQ(options.databaseName, "KESTREL");
  EXPECT_EQ(options.databaseDirectory, "F:\\DATA\\");
  EXPECT_EQ(options.outputFileName, "KESTREL.BBS");
  EXPECT_FALSE(options.nodeOnly);  // the host runs a network
  EXPECT_TRUE(options.excludedLevel.empty());
  EXPECT_FALSE(options.lastCallerScan || options.allCallersScan || options.addToExisting);

  // Network kind 0: only this node's callers unless told otherwise.
  EXPECT_TRUE(Accepted({"/D-"}, Site(1, ""), Host(0)).nodeOnly);
}

// Accepted false with an empty error asks for the usage screen; a refused switch, as in the other
// tests, comes with a message.
TEST(ParseSwitches, NoArgumentsAsksForTheUsageScreenWithoutError) {
  RunOptions options;
  SwitchCheck check = ParseSwitches({}, Site(1, ""), Host(2), options);
  EXPECT_FALSE(check.accepted);
  EXPECT_EQ(check.error, "");
}

TEST(ParseSwitches, ScanKinds) {
  RunOptions last = Accepted({"/l"});
  EXPECT_TRUE(last.lastCallerScan);
  EXPECT_FALSE(last.allCallersScan);

  RunOptions all = Accepted({"-A"});
  EXPECT_TRUE(all.allCallersScan);
  EXPECT_FALSE(all.addToExisting);

  RunOptions add = Accepted({"/a+"});
  EXPECT_TRUE(add.allCallersScan && add.addToExisting);
  // A later /A does not take the add flag back.
  EXPECT_TRUE(Accepted({"/A+", "/A"}).addToExisting);
}

// rebuildNodes is a bit mask of nodes 0 to 10. Bare /R sets all eleven bits (0x7FF), /R1,2,10 sets
// bits 1, 2 and 10 (0x406), and a repeated node sets its bit once. Node 11, empty items, spaces
// and leading zeros are refused with the whole switch quoted, and /R cannot be run with another
// scan.
TEST(ParseSwitches, TheRebuildSwitchNamesItsLogs) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t nodes;  // 0: refused
    const char* error;
  };
  const Case cases[] = {
      {{"/R"}, 0x7FF, ""},
      {{"-r1,2,10"}, 0x406, ""},
      {{"/R0"}, 0x001, ""},
      {{"/R3,3"}, 0x008, ""},
      {{"/R11"}, 0, "Invalid parameter [/R11]"},
      {{"/R1,"}, 0, "Invalid parameter [/R1,]"},
      {{"/R,1"}, 0, "Invalid parameter [/R,1]"},
      {{"/R1 2"}, 0, "Invalid parameter [/R1 2]"},
      {{"/R001"}, 0, "Invalid parameter [/R001]"},
      {{"/L", "/R"}, 0, "Only one scan type may be performed at a time!"},
      {{"/R", "/A+"}, 0, "Only one scan type may be performed at a time!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunOptions options;
    SwitchCheck check = ParseSwitches(c.args, Site(1, ""), Host(2), options);
    EXPECT_EQ(check.accepted, c.nodes != 0);
    EXPECT_EQ(check.error, c.error);
    if (c.nodes == 0) continue;
    EXPECT_TRUE(options.rebuildDay);
    EXPECT_EQ(options.rebuildNodes, c.nodes);
    // The database and its busy message treat it as a scan of all callers.
    EXPECT_TRUE(options.allCallersScan);
    EXPECT_FALSE(options.addToExisting);
  }
}

// /H builds HELLOn.BBS under the display path and /B builds BULLn.BBS under the bulletin path,
// dropping leading zeros (/H05 gives HELLO5). The last such switch wins, and with neither one the
// output stays KESTREL.BBS.
TEST(ParseSwitches, DisplayFileNames) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
  };
  const Case cases[] = {
      {{"/H1"}, "C:\\WC30\\DISP\\HELLO1.BBS"},     {{"-h10"}, "C:\\WC30\\DISP\\HELLO10.BBS"},
      {{"/H05"}, "C:\\WC30\\DISP\\HELLO5.BBS"},    {{"/H3", "/H5"}, "C:\\WC30\\DISP\\HELLO5.BBS"},
      {{"/B1000"}, "D:\\BULL\\BULL1000.BBS"},      {{"/b1"}, "D:\\BULL\\BULL1.BBS"},
      {{"/B007", "/B12"}, "D:\\BULL\\BULL12.BBS"}, {{"/A"}, "KESTREL.BBS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(Accepted(c.args).outputFileName, c.name);
  }
}

// The level is cut to 10 characters before it is upper-cased, so 13 letters give ABCDEFGHIJ. The
// last /E wins.
TEST(ParseSwitches, ExcludedLevelIsCutThenUpperCased) {
  EXPECT_EQ(Accepted({"/Ewc1000"}).excludedLevel, "WC1000");
  EXPECT_EQ(Accepted({"/Eabcdefghijklm"}).excludedLevel, "ABCDEFGHIJ");
  EXPECT_EQ(Accepted({"/Efirst", "-Esecond"}).excludedLevel, "SECOND");
}

// The one character after KESTREL comes from the node number, not the node text: node 10 gives 0
// and node 0 gives an underscore, so the two names differ.
TEST(ParseSwitches, NodeOnlyNamesTheNodesOwnDatabase) {
  struct Case {
    std::uint16_t node;
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      // Node 1 has its own database whatever the node text; nodes 0 and 10 never share one.
      {10, "10", "KESTREL0"}, {3, "3", "KESTREL3"}, {1, "", "KESTREL1"},
      {1, "1", "KESTREL1"},   {0, "0", "KESTREL_"}, {9, "9", "KESTREL9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    RunOptions options = Accepted({"/N-"}, Site(c.node, c.text));
    EXPECT_TRUE(options.nodeOnly);
    EXPECT_EQ(options.databaseName, c.name);
  }
}

// Each of /D-, /S- and /T- sets its own flag, and none of them turns on nodeOnly, which stays off
// because the default host runs a network.
TEST(ParseSwitches, OutputFlags) {
  RunOptions options = Accepted({"/d-", "-S-", "/T-"});
  EXPECT_TRUE(options.noDropCarrier);
  EXPECT_TRUE(options.silent);
  EXPECT_TRUE(options.showSpeed);
  EXPECT_FALSE(options.nodeOnly);
}

// Switches before the bad one are applied, so silent is set. The switches after it are not
// checked, so the conflict between the later /L and /A is never reported.
TEST(ParseSwitches, StopsAtTheFirstBadSwitch) {
  RunOptions options;
  SwitchCheck check = ParseSwitches(std::vector<std::string>{"/S-", "/X", "/L", "/A"}, Site(1, ""),
                                    Host(2), options);
  EXPECT_FALSE(check.accepted);
  EXPECT_EQ(check.error, "Invalid parameter [/X]");
  EXPECT_TRUE(options.silent);
}

// /P takes the count, with an optional + for oldest first. /W with no number gives 7 days. /U
// takes a letter and then the days.
TEST(ParseSwitches, LayoutAndLastCallers) {
  RunOptions options = Accepted({"/FLAST10.LAY", "/P10"});
  EXPECT_EQ(options.layoutFile, "LAST10.LAY");
  EXPECT_EQ(options.lastCallers, 10);
  EXPECT_FALSE(options.oldestFirst);
  EXPECT_EQ(Accepted({"/W"}).summaryDays, 7);
  EXPECT_EQ(Accepted({"/w31"}).summaryDays, 31);
  options = Accepted({"/ut30"});
  EXPECT_EQ(options.topBy, 'T');
  EXPECT_EQ(options.statsDays, 30);
  options = Accepted({"/p15+", "/L"});
  EXPECT_EQ(options.lastCallers, 15);
  EXPECT_TRUE(options.oldestFirst);
  EXPECT_TRUE(options.lastCallerScan);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // /F needs a bare file name with no directory part. /P must be 1 to 999 and /W 1 to 3660 days.
  // /U needs a known letter and a non-zero day count. /Y, /P, /U and /W exclude one another.
  for (const Case& c : std::vector<Case>{
           {{"/F"}, "No spaces after the switch, ie: /FLAST10.LAY."},
           {{"/F../etc/passwd"},
            "The layout must be a file in the Kestrel directory, ie: /FLAST10.LAY."},
           {{"/FC:\\X.LAY"},
            "The layout must be a file in the Kestrel directory, ie: /FLAST10.LAY."},
           {{"/P"}, "The last callers number from 1 to 999, ie: /P10."},
           {{"/P0"}, "The last callers number from 1 to 999, ie: /P10."},
           {{"/P1000"}, "The last callers number from 1 to 999, ie: /P10."},
           {{"/Px"}, "The last callers number from 1 to 999, ie: /P10."},
           {{"/P10", "/Y"}, "Only one list of callers (/Y, /P, /U or /W) can be chosen at a time!"},
           {{"/UC", "/P3"}, "Only one list of callers (/Y, /P, /U or /W) can be chosen at a time!"},
           {{"/W", "/UC"}, "Only one list of callers (/Y, /P, /U or /W) can be chosen at a time!"},
           {{"/W0"}, "The summary's days number from 1 to 3660, ie: /W31."},
           {{"/U"}, "The top callers by C, T, D, U or M, and the days, ie: /UC30."},
           {{"/UX"}, "The top callers by C, T, D, U or M, and the days, ie: /UC30."},
           {{"/UC0"}, "The top callers by C, T, D, U or M, and the days, ie: /UC30."},
       }) {
    RunOptions refused;
    SwitchCheck check = ParseSwitches(c.args, Site(1, ""), Host(2), refused);
    EXPECT_FALSE(check.accepted) << c.args[0];
    EXPECT_EQ(check.error, c.error);
  }
}

}  // namespace
}  // namespace app
