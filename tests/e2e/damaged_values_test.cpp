// Values read from files other programs write, damaged: a log line's negative minutes, a
// record's negative tally, control bytes and an overlong name in MAKEWILD.DAT, a data file
// deleted beside its index. Each case damages one input and says what the runs must make of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/caller_rec.h"
#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

Call At(const std::string& at, const std::string& name, int minutes) {
  return {at, name, "20", "Springfield, IL", "9600", {}, minutes};
}

// A display file's lines, CR LF cut off.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

// The columns a display line takes on the caller's screen: "@CLS@" and "@0x@" colour codes
// take none.
std::size_t Columns(std::string line) {
  for (const std::string code : {"@CLS@"}) {
    for (std::size_t at; (at = line.find(code)) != std::string::npos;) line.erase(at, code.size());
  }
  for (std::size_t at = 0; (at = line.find('@', at)) != std::string::npos;) {
    if (at + 3 < line.size() && line[at + 1] == '0' && line[at + 3] == '@') {
      line.erase(at, 4);
    } else {
      ++at;
    }
  }
  return line.size();
}

// A BBS tree of its own for each case.
class Site {
 public:
  Site() { tree.WriteMakewild("THE SAMPLE BOARD"); }

  fs::path Base() const { return tree.Master() / "KESTREL" / "KESTREL"; }
  std::string DisplayFile() const { return BbsTree::ReadFile(tree.WorkDir() / "KESTREL.BBS"); }
  std::string ErrorLog() const { return BbsTree::ReadFile(tree.Master() / "KESTREL.ERR"); }

  RunResult RunOn(int node, std::vector<std::string> args) {
    RunResult run = tree.Run(RunSpec(std::move(args), {{"WCNODEID", std::to_string(node)}}));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return run;
  }

  // "NAME node calls minutes" of each record, through kestrel-check's export.
  std::vector<std::string> Records() {
    const std::string check = (fs::path(KESTREL_BINARY).parent_path() / "kestrel-check").string();
    RunResult run = tree.Run(RunSpec({"--dump", "--network", "2", Base().string()}, {}, {}, check));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> records;
    if (run.exitCode != 0) return records;
    for (const nlohmann::json& r : nlohmann::json::parse(run.out)) {
      records.push_back(r.at("name").get<std::string>() + " " + r.at("node").dump() + " " +
                        r.at("calls").dump() + " " + r.at("minutes").dump());
    }
    return records;
  }

  // The record's minutes in the data file set to `minutes` (record 1: the day's first caller).
  void PatchMinutes(int record, std::int16_t minutes) {
    std::fstream f(Base().string() + ".DAT", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    f.seekp(record * 83 + static_cast<int>(app::caller_offset::kMinutes));
    const char bytes[2] = {static_cast<char>(minutes & 0xFF),
                           static_cast<char>((minutes >> 8) & 0xFF)};
    f.write(bytes, 2);
    ASSERT_TRUE(f);
  }

  // The summary line of the display file: "Activity for ... includes ...".
  std::string Summary() const {
    for (const std::string& line : Lines(DisplayFile())) {
      if (line.find("Activity for") != std::string::npos) return line.substr(line.find("Activity"));
    }
    return "";
  }

  BbsTree tree;
};

struct Case {
  const char* what;
  std::function<void(Site&)> run;
};

const std::vector<Case> kCases = {
    {"negative minutes in a log line",
     [](Site& t) {
       t.tree.WriteActivityLog(1, Log({At("09:00", "JOHN SMITH", -5)}));
       t.RunOn(1, {"/L"});
       EXPECT_EQ(t.Records(), std::vector<std::string>{"JOHN SMITH 1 1 0"});
       t.tree.WriteActivityLog(1,
                               Log({At("09:00", "JOHN SMITH", -5), At("10:00", "JOHN SMITH", 7)}));
       t.RunOn(1, {"/L"});
       EXPECT_EQ(t.Records(), std::vector<std::string>{"JOHN SMITH 1 2 7"});
       EXPECT_NE(t.Summary().find("2 call(s) for 0 hour(s) and 7 minute(s)"), std::string::npos)
           << t.Summary();
     }},
    {"a negative tally in a record",
     [](Site& t) {
       t.tree.WriteActivityLog(1, Log({At("09:00", "JOHN SMITH", 20)}));
       t.tree.WriteActivityLog(2, Log({At("09:30", "MARY JONES", 30)}));
       t.RunOn(1, {"/L"});
       t.RunOn(2, {"/L"});
       t.PatchMinutes(1, -9211);
       // The display counts it as 0 in the caller's row and in the day's sum.
       t.RunOn(1, {"/S-"});
       EXPECT_NE(t.Summary().find("2 call(s) for 0 hour(s) and 30 minute(s)"), std::string::npos)
           << t.Summary();
       EXPECT_EQ(t.DisplayFile().find("-99+"), std::string::npos);
       // A later call adds to 0, not to the damaged tally.
       t.tree.WriteActivityLog(1,
                               Log({At("09:00", "JOHN SMITH", 20), At("11:00", "JOHN SMITH", 4)}));
       t.RunOn(1, {"/L"});
       EXPECT_EQ(t.Records(), (std::vector<std::string>{"MARY JONES 2 1 30", "JOHN SMITH 1 2 4"}));
     }},
    {"control bytes in the BBS name",
     [](Site& t) {
       const char name[] = "THE\x1b[2J\x0c SAMPLE\x07\x08 BOARD\x7f";
       t.tree.WriteMakewild(std::string(name, sizeof name - 1));
       t.RunOn(1, {"/S-"});
       const std::vector<std::string> lines = Lines(t.DisplayFile());
       ASSERT_GT(lines.size(), 2u);
       EXPECT_NE(lines[1].find("THE [2J  SAMPLE   BOARD  presents Kestrel!"), std::string::npos)
           << lines[1];
       for (const std::string& line : lines) {
         for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 32) << line;
       }
     }},
    {"200 bytes in the BBS name",
     [](Site& t) {
       // The name's length byte says 200: more than its field holds.
       t.tree.WriteMakewild(std::string(98, 'X'));
       std::string makewild = BbsTree::ReadFile(t.tree.Master() / "MAKEWILD.DAT");
       makewild[64] = static_cast<char>(200);
       BbsTree::WriteFile(t.tree.Master() / "MAKEWILD.DAT", makewild);
       t.RunOn(1, {"/S-"});
       const std::vector<std::string> lines = Lines(t.DisplayFile());
       ASSERT_GT(lines.size(), 2u);
       EXPECT_LE(Columns(lines[1]), 80u) << lines[1];
       EXPECT_NE(lines[1].find("presents Kestrel!"), std::string::npos) << lines[1];
       for (const std::string& line : lines) EXPECT_LE(Columns(line), 80u) << line;
     }},
    {"a data file deleted beside its index",
     [](Site& t) {
       t.tree.WriteActivityLog(1, Log({At("09:00", "JOHN SMITH", 20)}));
       t.RunOn(1, {"/L"});
       ASSERT_TRUE(fs::remove(t.Base().string() + ".DAT"));
       t.tree.WriteActivityLog(2, Log({At("09:30", "MARY JONES", 30)}));
       t.RunOn(2, {"/L"});
       EXPECT_NE(t.ErrorLog().find("DAT was missing beside its index"), std::string::npos)
           << t.ErrorLog();
       EXPECT_NE(t.ErrorLog().find("/R rebuilds the day"), std::string::npos) << t.ErrorLog();
       // The rebuild it names brings the lost caller back.
       t.RunOn(1, {"/R"});
       EXPECT_EQ(t.Records(), (std::vector<std::string>{"JOHN SMITH 1 1 20", "MARY JONES 2 1 30"}));
     }},
};

TEST(DamagedValues, EachIsCheckedWhereItIsRead) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Site site;
    c.run(site);
  }
}

}  // namespace
}  // namespace e2e
