// The node from WCNODEID, the paths of KESTREL.CFG and the host record of MAKEWILD.DAT.
#include "app/site_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/run_state.h"
#include "console/error_paths.h"
#include "platform/dos_file.h"

namespace app {
namespace {

// Each row feeds one WCNODEID value to SelectNode. An unset or empty value selects node 1. Leading
// zeros are dropped from the text and trailing blanks are allowed, but a leading blank, a sign, a
// tab or a path character is refused. The accepted numbers here run from 0 to 10, and the activity
// name pads the number to three digits, so "010  " gives 10 and ACTIVITY.010.
TEST(SelectNode, Values) {
  struct Case {
    std::optional<std::string> value;
    bool accepted;
    long number;
    const char* text;
    const char* activity;
  };
  const Case cases[] = {
      {std::nullopt, true, 1, "1", "ACTIVITY.001"},
      {"", true, 1, "1", "ACTIVITY.001"},
      {"1", true, 1, "1", "ACTIVITY.001"},
      {"3", true, 3, "3", "ACTIVITY.003"},
      {"03", true, 3, "3", "ACTIVITY.003"},
      {"3 ", true, 3, "3", "ACTIVITY.003"},
      {"0", true, 0, "0", "ACTIVITY.000"},
      {"000", true, 0, "0", "ACTIVITY.000"},
      {"10", true, 10, "10", "ACTIVITY.010"},
      {"010  ", true, 10, "10", "ACTIVITY.010"},
      {"11", false, 11, "", ""},
      {"65536", false, 65536, "", ""},
      {"123456789012", false, 0, "", ""},
      {"a", false, 0, "", ""},
      {" 3", false, 0, "", ""},
      {"3x", false, 0, "", ""},
      {"-1", false, 0, "", ""},
      {"+3", false, 0, "", ""},
      {"3\t", false, 0, "", ""},
      {"..\\3", false, 0, "", ""},
      {"3/", false, 0, "", ""},
      {"   ", false, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    NodeSelection node = SelectNode(c.value);
    EXPECT_EQ(node.accepted, c.accepted);
    // The number is checked on refusals too. A value read in full but out of range, such as 11 or
    // 65536, still reports it, while the 12-digit value and anything with a stray character report
    // 0.
    EXPECT_EQ(node.number, c.number);
    if (c.accepted) {
      EXPECT_EQ(node.text, c.text);
      EXPECT_EQ(node.activityFileName, c.activity);
    }
  }
}

// Each case shows a rule of the first three lines. Blanks, tabs and control bytes such as 0x01 and
// 0x1f are trimmed at both ends, and CR LF, LF and lone CR all end a line. Ctrl-Z ends the text. A
// missing line becomes a lone backslash. For example, 10 blanks and an 80-character line are cut
// to 67 before trimming, which leaves 57 characters and room for the backslash.
TEST(ConfigLines, PathsFromTheFirstThreeLines) {
  // line80 is longer than the 67-character limit. line66 is one short of it, so its added
  // backslash brings it to exactly 67.
  const std::string line80 = "C:\\" + std::string(77, 'A');
  const std::string line66 = "C:\\" + std::string(63, 'B');
  struct Case {
    const char* name;
    std::string text;
    SitePaths paths;
  };
  const Case cases[] = {
      {"plain",
       "C:\\WC30\\\r\nC:\\WC30\\DISP\\\r\nC:\\WC30\\BULL\\\r\n",
       {"C:\\WC30\\", "C:\\WC30\\DISP\\", "C:\\WC30\\BULL\\"}},
      {"blanks and tabs around",
       "   D:\\BBS   \r\n\tE:\\D \t\r\n \x01"
       "F:\\B\x1f\r\n",
       {"D:\\BBS\\", "E:\\D\\", "F:\\B\\"}},
      {"one line only", "D:\\BBS", {"D:\\BBS\\", "\\", "\\"}},
      {"empty file", "", {"\\", "\\", "\\"}},
      {"LF and lone CR endings", "A:\\1\nB:\\2\rC:\\3", {"A:\\1\\", "B:\\2\\", "C:\\3\\"}},
      {"fourth line ignored", "a\r\nb\r\nc\r\nd\r\n", {"a\\", "b\\", "c\\"}},
      {"Ctrl-Z ends the text",
       "A:\\\r\n\x1a"
       "B:\\\r\n",
       {"A:\\", "\\", "\\"}},
      {"80 characters keep 67, no backslash fits",
       line80 + "\r\nX\\\r\n",
       {line80.substr(0, 67), "X\\", "\\"}},
      {"66 characters get their backslash", line66 + "\r\n", {line66 + "\\", "\\", "\\"}},
      {"blanks count towards the 67",
       std::string(10, ' ') + line80,
       {line80.substr(0, 57) + "\\", "\\", "\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigLines lines;
    // Fed in small pieces, as reads may deliver it.
    for (std::size_t i = 0; i < c.text.size(); i += 5)
      lines.Feed(std::string_view(c.text).substr(i, 5));
    // Each path ends in exactly one backslash: a line that already ends in one gets no second.
    SitePaths paths = lines.Paths();
    EXPECT_EQ(paths.master, c.paths.master);
    EXPECT_EQ(paths.display, c.paths.display);
    EXPECT_EQ(paths.bulletin, c.paths.bulletin);
  }
}

TEST(DefaultSitePaths, OnTheCurrentDrive) {
  SitePaths d = DefaultSitePaths('D');
  EXPECT_EQ(d.master, "D:\\WC30\\");
  EXPECT_EQ(d.display, "D:\\WC30\\DISP\\");
  EXPECT_EQ(d.bulletin, "D:\\WC30\\BULL\\");
}

// The record is filled with 0xEE except where set. Byte 64 is the name's length and the name
// follows at 65. Byte 163 is the directory's length and the directory follows at 164.
TEST(HostConfigRecord, FieldsAndLengthBytesCutToTheirFields) {
  std::vector<std::uint8_t> bytes(HostConfigRecord::kSize + 10, 0xEE);
  bytes[64] = 8;
  std::copy_n("Test BBS", 8, bytes.begin() + 65);
  bytes[163] = 9;
  std::copy_n("F:\\DATA\\X", 9, bytes.begin() + 164);
  bytes[380] = 0;
  HostConfigRecord host;
  ASSERT_TRUE(DecodeHostConfig(bytes, host));
  EXPECT_EQ(host.BbsName(), "Test BBS");
  EXPECT_EQ(host.DatabaseDirectory(), "F:\\DATA\\X");
  EXPECT_EQ(host.NetworkKind(), 0);
  EXPECT_EQ(host.bytes[5378], 0xEE);  // carried unread

  // Lengths past their fields are cut. 255 leaves the name at its 98-byte field, which ends just
  // before byte 163, and 200 leaves the directory at 67.
  bytes[64] = 255;
  bytes[163] = 200;
  ASSERT_TRUE(DecodeHostConfig(bytes, host));
  EXPECT_EQ(host.BbsName().size(), 98u);  // bytes 65 to 162
  EXPECT_EQ(host.DatabaseDirectory().size(), 67u);

  bytes.resize(HostConfigRecord::kSize - 1);
  EXPECT_FALSE(DecodeHostConfig(bytes, host));
}

TEST(StartBanner, Text) {
  EXPECT_EQ(StartBanner(), "Kestrel? \x07 Version 3.50 \x07 Compile date (08/01/91)");
}

// The halts that need a file the platform refuses to open are run in-process.
struct ExitCalled {
  // The code handed to the exit hook, carried by the throw back to Halts.
  int code;
};

// Each test runs with a fresh temporary directory as the current one. The exit hook is turned into
// a throw, so a halt unwinds into the test instead of ending the process.
class ConfigHaltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "kestrel-cfg-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    console::SetExitHookForTests([](int code) { throw ExitCalled{code}; });
    console::RegisterReleaseSteps({});
    ResetRun();
  }
  void TearDown() override {
    platform::ClearFileFaultsForTests();
    console::SetExitHookForTests(nullptr);
    std::filesystem::current_path(oldDir_);
    std::filesystem::remove_all(dir_);
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs a step that must halt; returns its standard output.
  template <typename Step>
  std::string Halts(Step step) {
    ::testing::internal::CaptureStdout();
    // Stays -1 if the step returns without halting, which fails the check for code 1.
    int code = -1;
    try {
      step();
    } catch (const ExitCalled& e) {
      code = e.code;
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    return out;
  }
  std::filesystem::path dir_, oldDir_;
};

// With an empty log place, the error log lands in the current directory. Its lines end in CR LF
// while the screen copy uses LF, and the node number 4 is written padded.
TEST_F(ConfigHaltTest, ConfigThatCannotBeOpenedHaltsAndLogsInTheCurrentDirectory) {
  std::ofstream(dir_ / "KESTREL.CFG") << (dir_ / "WC30").string() << "\r\n";
  console::SetErrorLogPlace("", 4);
  platform::InjectFileFaultForTests(platform::FileOp::Open, platform::kDosAccessDenied);
  std::string out = Halts([] { ReadSiteConfig(); });
  EXPECT_EQ(out, "\a\nERROR!  Opening KESTREL.CFG.  Program halted!\n\n");
  std::string log = Read(dir_ / "KESTREL.ERR");
  EXPECT_NE(log.find("\r\nERROR!  Opening KESTREL.CFG.  Program halted!\r\nDate : "),
            std::string::npos);
  EXPECT_NE(log.find("  Node :  4\r\n"), std::string::npos);
}

TEST_F(ConfigHaltTest, MakewildThatCannotBeOpenedHalts) {
  std::filesystem::create_directory(dir_ / "WC30");
  // Zero-filled, so the later read succeeds and reports network kind 0.
  std::ofstream(dir_ / "WC30" / "MAKEWILD.DAT") << std::string(5379, '\0');
  std::ofstream(dir_ / "KESTREL.CFG") << (dir_ / "WC30").string() << "\r\n";
  ReadSiteConfig();
  EXPECT_EQ(TheRun().site.masterPath, (dir_ / "WC30").string() + "\\");

  // The fault covers a single open: nothing clears it before the next ReadHostConfig, yet that
  // call reads the file. Once the site config is read, the halt's log goes to the master path.
  platform::InjectFileFaultForTests(platform::FileOp::Open, platform::kDosAccessDenied);
  std::string out = Halts([] { ReadHostConfig(); });
  EXPECT_EQ(out, "\a\nERROR!  Opening MAKEWILD.DAT.  Program halted!\n\n");
  EXPECT_NE(Read(dir_ / "WC30" / "KESTREL.ERR").find("ERROR!  Opening MAKEWILD.DAT."),
            std::string::npos);

  // Without the fault the same file is read.
  ReadHostConfig();
  EXPECT_EQ(TheRun().host.NetworkKind(), 0);
}

}  // namespace
}  // namespace app
