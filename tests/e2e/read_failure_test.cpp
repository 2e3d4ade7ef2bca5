// Reads of the files the BBS writes (the activity logs, KESTREL.CFG, MAKEWILD.DAT) that fail:
// a passing failure of a shared folder is tried again and the run goes on; any other ends the
// run with the failed open's message, the file, the offset and the reason on standard error,
// exit 1 and nothing recorded. In /R a log that fails part-way is skipped whole and its node
// keeps what the day held. The faults are the file layer's call faults (KESTREL_FAIL_*).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"
#include "tests/e2e/database_dump.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Call(const std::string& at, const std::string& name) {
  return at + " " + name + " [20] - Anytown, ST at 2400 bps on " + DayText() + "\r\n" + at + " " +
         name + " Read message 12\r\n" + at + " " + name + " Downloaded FILE.ZIP\r\n" + at + " " +
         name + " logged off.  Time Logged: 5 with 10 left\r\n";
}

using Env = std::map<std::string, std::optional<std::string>>;

RunResult RunOn(const BbsTree& tree, int node, std::vector<std::string> args, Env env = {}) {
  env["WCNODEID"] = std::to_string(node);
  args.push_back("/S-");
  return tree.Run(RunSpec(std::move(args), std::move(env)));
}

// The calls of one kind on files whose path holds `part` that an undisturbed run makes.
int CallsOfRun(const BbsTree& tree, int node, const std::vector<std::string>& args,
               const std::string& kind, const std::string& part) {
  const fs::path count = tree.Root() / "calls";
  const RunResult run = RunOn(tree, node, args,
                              {{"KESTREL_FAIL_CALL", kind},
                               {"KESTREL_FAIL_PATH", part},
                               {"KESTREL_CALL_COUNT_FILE", count.string()}});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const int calls = std::stoi(BbsTree::ReadFile(count));
  fs::remove(count);
  return calls;
}

// Back to the day of JOHN SMITH's call alone, as SetUp leaves it.
void DayOfJohnSmith(const BbsTree& tree) {
  for (const auto& entry : fs::directory_iterator(tree.Master() / "KESTREL")) {
    fs::remove_all(entry.path());
  }
  ASSERT_EQ(RunOn(tree, 1, {"/L"}).exitCode, 0);
}

Env FailingRead(const std::string& part, int at, const std::string& err = "EIO", int count = 1) {
  return {{"KESTREL_FAIL_CALL", "read"},
          {"KESTREL_FAIL_PATH", part},
          {"KESTREL_FAIL_AT", std::to_string(at)},
          {"KESTREL_FAIL_ERRNO", err},
          {"KESTREL_FAIL_COUNT", std::to_string(count)}};
}

// Node 2's log of a dozen calls: several blocks of the reader, so that a read fails before
// the newest call is whole, inside it, and while the calls before it are read.
class LogReadFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.WriteActivityLog(1, Call("06:10", "JOHN SMITH"));
    ASSERT_EQ(RunOn(tree_, 1, {"/L"}).exitCode, 0);
    for (int i = 0; i < 12; ++i) {
      log2_ += Call("07:" + std::to_string(10 + i), "CALLER " + std::string(1, char('A' + i)));
    }
    tree_.WriteActivityLog(2, log2_);
    before_ = DumpedCallers(tree_);
  }

  // A run that met the failure: exit 1, the open's message, the file, where and why; nothing
  // recorded.
  void ExpectHalted(const RunResult& run, const std::string& what) {
    EXPECT_EQ(run.exitCode, 1) << what << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("ERROR!  Opening ACTIVITY.002.  Program Halted!"), std::string::npos)
        << what << "\n"
        << run.out;
    EXPECT_NE(run.err.find("ACTIVITY.002"), std::string::npos) << what << "\n" << run.err;
    EXPECT_NE(run.err.find("input/output error (reading at offset "), std::string::npos)
        << what << "\n"
        << run.err;
    EXPECT_EQ(run.out.find("Writing"), std::string::npos) << what << "\n" << run.out;
    EXPECT_EQ(DumpedCallers(tree_), before_) << what;
  }

  BbsTree tree_;
  std::string log2_;
  std::map<std::string, int> before_;
};

TEST_F(LogReadFailure, EachReadOfTheLogThatFailsEndsTheRunWithNothingRecorded) {
  const std::vector<std::vector<std::string>> runs = {{"/L"}, {"/A+"}, {"/A"}, {}};
  for (const auto& args : runs) {
    const int reads = CallsOfRun(tree_, 2, args, "read", "ACTIVITY.002");
    tree_.WriteActivityLog(2, log2_);
    // The counting run recorded what it read: back to the day before it.
    DayOfJohnSmith(tree_);
    ASSERT_EQ(DumpedCallers(tree_), before_);
    const std::string name = args.empty() ? "display only" : args.front();
    ASSERT_GE(reads, args == std::vector<std::string>{"/A"} ? 3 : 1) << name;
    for (int at = 1; at <= reads; ++at) {
      ExpectHalted(RunOn(tree_, 2, args, FailingRead("ACTIVITY.002", at)),
                   name + ", read " + std::to_string(at) + " of " + std::to_string(reads));
    }
  }
}

TEST_F(LogReadFailure, PassingFailuresAreTriedAgainAndLastingOnesEndTheRun) {
  struct Case {
    const char* err;
    int count;
    bool recorded;
  };
  const Case cases[] = {
      {"EINTR", 1, true},   {"ESTALE", 1, true},  {"ETIMEDOUT", 2, true},
      {"ESTALE", 5, false}, {"EACCES", 1, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.err) + " x" + std::to_string(c.count);
    const RunResult run = RunOn(tree_, 2, {"/L"}, FailingRead("ACTIVITY.002", 1, c.err, c.count));
    if (c.recorded) {
      EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.out << run.err;
      EXPECT_EQ(DumpedCallers(tree_)["CALLER L@2"], 1) << what;
      DayOfJohnSmith(tree_);
    } else {
      EXPECT_EQ(run.exitCode, 1) << what << "\n" << run.out << run.err;
      EXPECT_NE(run.out.find("ERROR!  Opening ACTIVITY.002.  Program Halted!"), std::string::npos)
          << what;
      EXPECT_EQ(DumpedCallers(tree_), before_) << what;
    }
  }
}

TEST_F(LogReadFailure, RebuildSkipsALogThatFailsPartWayAndItsNodeKeepsItsCallers) {
  // Node 2's calls recorded, then a call of node 1 no run recorded.
  ASSERT_EQ(RunOn(tree_, 2, {"/A+"}).exitCode, 0);
  std::map<std::string, int> day = DumpedCallers(tree_);
  ASSERT_EQ(day.size(), 13u);
  tree_.WriteActivityLog(1, Call("06:10", "JOHN SMITH") + Call("09:00", "ANN LEE"));
  day["ANN LEE@1"] = 1;
  const int reads = CallsOfRun(tree_, 1, {"/R"}, "read", "ACTIVITY.002");
  ASSERT_GE(reads, 3);
  ASSERT_EQ(DumpedCallers(tree_), day);
  for (int at : {2, reads / 2 + 1, reads}) {
    const std::string what = "read " + std::to_string(at) + " of " + std::to_string(reads);
    const RunResult run = RunOn(tree_, 1, {"/R"}, FailingRead("ACTIVITY.002", at));
    EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("ACTIVITY.002 skipped: it cannot be read."), std::string::npos)
        << what << "\n"
        << run.out;
    EXPECT_NE(run.err.find("(reading at offset "), std::string::npos) << what << "\n" << run.err;
    EXPECT_NE(BbsTree::ReadFile(tree_.Master() / "KESTREL.ERR")
                  .find("Non-Fatal Error.  Unable to read ACTIVITY.002.  Skipped in the rebuild."),
              std::string::npos)
        << what;
    EXPECT_EQ(DumpedCallers(tree_), day) << what;
  }
}

TEST(ConfigReadFailure, AFailedReadOfKestrelCfgOrMakewildEndsTheRun) {
  struct Case {
    const char* part;
    const char* message;
  };
  const Case cases[] = {
      {"KESTREL.CFG", "ERROR!  Opening KESTREL.CFG.  Program halted!"},
      {"MAKEWILD.DAT", "ERROR!  Opening MAKEWILD.DAT.  Program halted!"},
  };
  for (const Case& c : cases) {
    BbsTree tree;
    tree.WriteActivityLog(1, Call("06:10", "JOHN SMITH"));
    const RunResult run = RunOn(tree, 1, {"/L"}, FailingRead(c.part, 1));
    EXPECT_EQ(run.exitCode, 1) << c.part << "\n" << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << c.part << "\n" << run.out;
    EXPECT_NE(run.err.find(std::string(c.part) + ": input/output error (reading at offset 0)"),
              std::string::npos)
        << c.part << "\n"
        << run.err;
    EXPECT_FALSE(fs::exists(tree.Master() / "KESTREL" / "KESTREL.DAT")) << c.part;
    // A passing failure is tried again.
    const RunResult again = RunOn(tree, 1, {"/L"}, FailingRead(c.part, 1, "ESTALE"));
    EXPECT_EQ(again.exitCode, 0) << c.part << "\n" << again.out << again.err;
  }
}

}  // namespace
}  // namespace e2e
