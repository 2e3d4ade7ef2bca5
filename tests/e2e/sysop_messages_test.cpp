// The usual first-hour mistakes, made on purpose through the built programs: each says on
// standard error what is wrong and where, while Kestrel's screen and KESTREL.ERR keep its own
// texts. Node 0 runs on a networked BBS beside the other nodes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Resolves a companion program by name in the directory of the built Kestrel binary, so each case
// runs the copy built alongside it rather than one found on the path.
std::string Program(const std::string& name) {
  return (fs::path(KESTREL_BINARY).parent_path() / name).string();
}

// One deliberate mistake: arrange writes whatever files the case needs into the fresh tree and
// returns the run to make. Each errNames entry is only searched for as a substring of standard
// error, while out, when non-empty, must equal standard output exactly.
struct MessageCase {
  const char* situation;
  std::function<RunSpec(BbsTree&)> arrange;
  int exitCode;
  std::vector<std::string> errNames;  // each must appear on standard error
  std::string out;                    // when set, standard output exactly
};

// Kestrel's own screen text for a bad node number. Every WCNODEID case expects it verbatim on
// standard output, so the stderr explanation is added beside the screen text and never replaces
// it.
const std::string kNodeLimit = "\a\nERROR!  Kestrel has a limit of 10 nodes.  Program Halted!\n\n";
// Shared tail for the cases that remove KESTREL_DRIVE_C. Each companion prefixes it with its own
// name, as in "kestrel-check: " + kUnsetC.
const std::string kUnsetC = "KESTREL_DRIVE_C is not set, so C: is the root directory /";

// Builds a run that leaves the program to RunSpec's default, unlike the companion cases, which
// pass Program(...) as the fourth argument.
RunSpec Kestrel(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env) {
  return RunSpec(std::move(args), std::move(env));
}

TEST(SysopMessages, StandardErrorNamesWhatToFix) {
  const MessageCase cases[] = {
      {"kestrel: WCNODEID letters",
       [](BbsTree&) { return Kestrel({"/L"}, {{"WCNODEID", "abc"}}); },
       1,
       {"kestrel: WCNODEID is \"abc\": not a node number", "0 to 10"},
       kNodeLimit},
      {"kestrel: WCNODEID negative",
       [](BbsTree&) { return Kestrel({"/L"}, {{"WCNODEID", "-1"}}); },
       1,
       {"WCNODEID is \"-1\": not a node number"},
       kNodeLimit},
      {"kestrel: WCNODEID digit then letter",
       [](BbsTree&) { return Kestrel({"/L"}, {{"WCNODEID", "3x"}}); },
       1,
       {"WCNODEID is \"3x\": not a node number"},
       kNodeLimit},
      {"kestrel: WCNODEID above 10",
       [](BbsTree&) { return Kestrel({"/L"}, {{"WCNODEID", "11"}}); },
       1,
       {"WCNODEID is \"11\": Kestrel serves nodes 0 to 10"},
       kNodeLimit},
      {"kestrel: WCNODEID with a control character",
       [](BbsTree&) { return Kestrel({"/L"}, {{"WCNODEID", "1\x1b[2J"}}); },
       1,
       {"WCNODEID is \"1\\x1B[2J\""},
       kNodeLimit},
      {"kestrel: KESTREL.CFG on an unmapped drive",
       [](BbsTree& t) {
         // The master path points at D: while KESTREL_DRIVE_D is not given, so the message must
         // show the translation D:\WC30\MAKEWILD.DAT -> /WC30/MAKEWILD.DAT. Here out is empty, so
         // standard output goes unchecked.
         t.WriteConfig("D:\\WC30\\\r\n");
         return Kestrel({"/L"}, {});
       },
       1,
       {"D:\\WC30\\MAKEWILD.DAT -> /WC30/MAKEWILD.DAT",
        "KESTREL_DRIVE_D is not set, so D: is the root directory /"},
       ""},
      {"kestrel-preview: a display file on an unmapped drive",
       [](BbsTree&) {
         // std::nullopt takes KESTREL_DRIVE_C out of the environment, so C: falls back to /. The
         // file then cannot be read, and the exit code is 2.
         return RunSpec({"C:\\WC30\\DISP\\HELLO1.BBS"}, {{"KESTREL_DRIVE_C", std::nullopt}}, {},
                        Program("kestrel-preview"));
       },
       2,
       {"kestrel-preview: cannot read C:\\WC30\\DISP\\HELLO1.BBS", "kestrel-preview: " + kUnsetC},
       ""},
      {"kestrel-check: a database on an unmapped drive",
       [](BbsTree&) {
         return RunSpec({"C:\\WC30\\KESTREL\\KESTREL"}, {{"KESTREL_DRIVE_C", std::nullopt}}, {},
                        Program("kestrel-check"));
       },
       2,
       {"its directory is not there", "/WC30/KESTREL/KESTREL.DAT",
        "kestrel-check: " + kUnsetC},
       ""},
      {"kestrel-check: the database directory missing",
       [](BbsTree&) {
         // The drive mapping is left as the tree sets it, and NODB is never created, so the error
         // is about the missing directory and not the drive.
         return RunSpec({"C:\\WC30\\NODB\\KESTREL"}, {}, {}, Program("kestrel-check"));
       },
       2,
       {"kestrel-check: cannot open C:\\WC30\\NODB\\KESTREL: its directory is not there",
        "/WC30/NODB/KESTREL.DAT: no such directory "},
       ""},
      {"kestrel-check: the data file missing",
       [](BbsTree&) {
         return RunSpec({"C:\\WC30\\KESTREL\\NOSUCH"}, {}, {}, Program("kestrel-check"));
       },
       2,
       {"its data file is not there", "/WC30/KESTREL/NOSUCH.DAT: no such file"},
       ""},
      {"kestrel-watch: KESTREL.CFG on a drive [drives] does not give",
       [](BbsTree& t) {
         // The [drives] table maps only C, and KESTREL_DRIVE_D is removed too. --check-config must
         // therefore report D: as unmapped and exit with 1.
         t.WriteConfig("D:\\WC30\\\r\n");
         const fs::path config = t.Root() / "watch.toml";
         BbsTree::WriteFile(config, "workdir = \"" + t.WorkDir().string() + "\"\n[drives]\nC = \"" +
                                        t.Root().string() + "\"\n[[node]]\nnumber = 1\n");
         return RunSpec({"--config", config.string(), "--check-config"},
                        {{"KESTREL_DRIVE_D", std::nullopt}}, {}, Program("kestrel-watch"));
       },
       1,
       {"master path D:\\WC30\\ -> /WC30/",
        "KESTREL_DRIVE_D is not set, so D: is the root directory /"},
       ""},
      {"kestrel-watch: a top-level key after a table",
       [](BbsTree& t) {
         const fs::path config = t.Root() / "watch.toml";
         // In TOML, poll_seconds written after [drives] belongs to that table, so the expected
         // message names it drives.poll_seconds and explains where top-level keys go.
         BbsTree::WriteFile(config, "workdir = \"" + t.WorkDir().string() + "\"\n[drives]\nC = \"" +
                                        t.Root().string() + "\"\npoll_seconds = 2\n"
                                        "[[node]]\nnumber = 1\n");
         return RunSpec({"--config", config.string(), "--check-config"}, {}, {},
                        Program("kestrel-watch"));
       },
       2,
       {"drives.poll_seconds", "top-level keys go before the first [table]"},
       ""},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.situation);
    // A fresh tree per case keeps one case's KESTREL.CFG or watch.toml from reaching the next.
    BbsTree tree;
    RunResult run = tree.Run(c.arrange(tree));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    for (const std::string& name : c.errNames) {
      EXPECT_NE(run.err.find(name), std::string::npos) << name << "\n" << run.err;
    }
    if (!c.out.empty()) {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

TEST(SysopMessages, EveryCompanionTellsItsVersion) {
  BbsTree tree;
  for (const char* program : {"kestrel-check", "kestrel-preview", "kestrel-watch"}) {
    SCOPED_TRACE(program);
    RunResult run = tree.Run(RunSpec({"--version"}, {}, {}, Program(program)));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // rfind with position 0 only matches at the start, so this requires standard output to begin
    // with the program's name followed by " 3.50".
    EXPECT_EQ(run.out.rfind(std::string(program) + " 3.50", 0), 0u) << run.out;
  }
}

// Node 0 records its callers into the database the other nodes share on the network, and
// they go on recording beside it.
TEST(NodeZero, RecordsOnANetworkBesideTheOtherNodes) {
  // Each call is two CRLF lines, a connect line and a logoff line. It is dated with DayText() so
  // the runs take it as a call made today.
  BbsTree tree;  // network kind 2
  const std::string today = DayText();
  auto call = [&today](const std::string& at, const std::string& name) {
    return at + " " + name + " [20] - Anytown, ST at 2400 bps on " + today + "\r\n" + at + " " +
           name + " logged off.  Time Logged: 5 with 10 left\r\n";
  };
  tree.WriteActivityLog(1, call("08:00", "NODE ONE"));
  tree.WriteActivityLog(0, call("08:30", "NODE ZERO"));
  const struct {
    const char* node;
    std::vector<std::string> args;
  } runs[] = {{"1", {"/L", "/S-"}}, {"0", {"/L", "/S-"}}, {"1", {"/S-"}}, {"0", {"/S-"}}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string("node ") + r.node);
    RunResult run = tree.Run(RunSpec(r.args, {{"WCNODEID", r.node}}));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string display = BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS");
    EXPECT_NE(display.find("NODE ONE"), std::string::npos);
    // A single argument marks a display-only run; by then node 0 has recorded, so its caller must
    // show beside node 1's. On the recording runs only NODE ONE is certain, since the first run
    // precedes node 0's.
    if (r.args.size() == 1) {
      EXPECT_NE(display.find("NODE ZERO"), std::string::npos);
    }
  }
  // None of the four runs may have written KESTREL.ERR in the master directory.
  EXPECT_FALSE(fs::exists(tree.Master() / "KESTREL.ERR"));
}

}  // namespace
}  // namespace e2e
