#include "platform/dos_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "tests/platform/temp_tree.h"

namespace {

using platform::CurrentDrive;
using platform::ToLinuxPath;
using platform_test::TempTree;

void ClearDriveVariables() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    unsetenv((std::string("KESTREL_DRIVE_") + letter).c_str());
  }
}

// Works inside a small BBS tree with drive Q: mapped to its root; puts the current directory
// back afterwards.
class DosNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    ClearDriveVariables();
    setenv("KESTREL_DRIVE_Q", tree_.Root().c_str(), 1);
    tree_.MakeDir("WC30/DISP");
    tree_.WriteFile("WC30/ACTIVITY.001", "");
    tree_.WriteFile("WC30/DISP/Hello1.bbs", "");
    tree_.MakeDir("mixed");
    tree_.WriteFile("mixed/Log.txt", "");
    tree_.WriteFile("mixed/LOG.TXT", "");
  }
  void TearDown() override {
    ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
    ClearDriveVariables();
  }

  TempTree tree_;
  std::string savedCwd_;
};

TEST_F(DosNameTest, TranslatesNames) {
  const std::string r = tree_.Root();
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Q:\\WC30\\ACTIVITY.001", r + "/WC30/ACTIVITY.001"},
      {"q:/wc30/activity.001", r + "/WC30/ACTIVITY.001"},          // case and separators
      {"Q:\\wc30/Disp\\HELLO1.BBS", r + "/WC30/DISP/Hello1.bbs"},  // mixed separators
      {"Q:\\\\WC30\\\\ACTIVITY.001", r + "/WC30/ACTIVITY.001"},    // doubled separators
      {"Q:\\WC30\\NewFile.Txt", r + "/WC30/NewFile.Txt"},          // new file keeps its name
      {"Q:\\nodir\\Sub\\FILE", r + "/nodir/Sub/FILE"},             // nothing to match below
      {"Q:\\wc30\\activity.001\\x", r + "/WC30/ACTIVITY.001/x"},   // a file on the way
      {"Q:\\WC30\\.\\..\\wc30\\activity.001", r + "/WC30/ACTIVITY.001"},
      {"Q:\\..\\..\\WC30", r + "/WC30"},  // ".." stops at the drive's root
      {"Q:\\WC30\\", r + "/WC30/"},
      {"Q:", r},
      {"Q:\\mixed\\Log.txt", r + "/mixed/Log.txt"},  // the exact spelling wins
      {"Q:\\mixed\\LOG.TXT", r + "/mixed/LOG.TXT"},
      {"Q:\\mixed\\log.txt", r + "/mixed/LOG.TXT"},  // of two others, the smaller spelling
      {r + "/wc30\\DISP/hello1.BBS", r + "/WC30/DISP/Hello1.bbs"},  // Linux absolute path
      {"Z:\\tmp", "/tmp"},                                          // unmapped drive: /
      {"", std::nullopt},
      {"Q:\\WC30\\A:B", std::nullopt},
      {std::string("Q:\\WC30\\A\0B", 11), std::nullopt},
      {"Q:\\" + std::string(PATH_MAX, 'X'), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLinuxPath(c.name), c.expected) << "name: " << c.name;
  }
}

// For a caller that opens at once: the directories are found in any letter case, the last
// component is kept as written (the open tells whether it is there).
TEST_F(DosNameTest, TheLastComponentCanBeKeptAsWritten) {
  const std::string r = tree_.Root();
  const std::pair<std::string, std::string> cases[] = {
      {"q:\\wc30\\disp\\hello1.bbs", r + "/WC30/DISP/hello1.bbs"},
      {"Q:\\WC30\\ACTIVITY.001", r + "/WC30/ACTIVITY.001"},
      {"q:\\wc30\\disp\\", r + "/WC30/DISP/"},  // a directory's name is found
      {"q:\\mixed\\..\\wc30\\x", r + "/WC30/x"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(platform::ToLinuxPathLastAsWritten(name), expected) << "name: " << name;
  }
}

// Names found are remembered for a moment; a name not found never is: another node may create
// the file at any time, in any letter case, and the next resolution must see it.
TEST_F(DosNameTest, AFileCreatedAfterAMissIsFoundAtOnce) {
  const std::string r = tree_.Root();
  struct Step {
    const char* create;  // made before the resolution, when set
    const char* remove;  // removed before it, when set
    std::string expected;
  };
  const Step steps[] = {
      {nullptr, nullptr, r + "/WC30/KESTREL/KESTREL.DIA"},  // nothing there: as written
      {"WC30/kestrel", nullptr, r + "/WC30/kestrel/KESTREL.DIA"},
      {"WC30/kestrel/Kestrel.dia", nullptr, r + "/WC30/kestrel/Kestrel.dia"},
      {nullptr, "WC30/kestrel/Kestrel.dia", r + "/WC30/kestrel/KESTREL.DIA"},
      {"WC30/kestrel/kestrel.DIA", nullptr, r + "/WC30/kestrel/kestrel.DIA"},
  };
  for (const Step& s : steps) {
    if (s.create != nullptr) {
      if (std::string(s.create).find('.') == std::string::npos) {
        tree_.MakeDir(s.create);
      } else {
        tree_.WriteFile(s.create, "");
      }
    }
    if (s.remove != nullptr) {
      ASSERT_EQ(unlink(tree_.Path(s.remove).c_str()), 0);
    }
    EXPECT_EQ(ToLinuxPath("Q:\\WC30\\KESTREL\\KESTREL.DIA"), s.expected)
        << "after " << (s.create ? s.create : "") << (s.remove ? s.remove : "");
  }
}

TEST_F(DosNameTest, RootAndRelativeNamesFollowTheCurrentDirectory) {
  ASSERT_EQ(chdir(tree_.Path("WC30").c_str()), 0);
  EXPECT_EQ(CurrentDrive(), 'Q');
  EXPECT_EQ(ToLinuxPath("\\wc30\\disp"), tree_.Root() + "/WC30/DISP");
  EXPECT_EQ(ToLinuxPath("disp\\hello1.bbs"), "DISP/Hello1.bbs");
  EXPECT_EQ(ToLinuxPath("activity.001"), "ACTIVITY.001");
  EXPECT_EQ(ToLinuxPath("..\\MIXED\\Log.txt"), "../mixed/Log.txt");
  EXPECT_EQ(ToLinuxPath("."), ".");
}

TEST_F(DosNameTest, CurrentDriveIsTheLongestMappedPrefix) {
  const std::string r = tree_.Root();
  setenv("KESTREL_DRIVE_R", (r + "/WC30").c_str(), 1);
  setenv("KESTREL_DRIVE_S", (r + "/WC3").c_str(), 1);  // a prefix of the text only
  struct Case {
    std::string dir;
    char drive;
  };
  const Case cases[] = {
      {r, 'Q'}, {r + "/WC30", 'R'}, {r + "/WC30/DISP", 'R'}, {r + "/mixed", 'Q'}, {"/", 'C'}};
  for (const Case& c : cases) {
    ASSERT_EQ(chdir(c.dir.c_str()), 0);
    EXPECT_EQ(CurrentDrive(), c.drive) << "in " << c.dir;
  }
  ClearDriveVariables();
  ASSERT_EQ(chdir(r.c_str()), 0);
  EXPECT_EQ(CurrentDrive(), 'C');
  EXPECT_EQ(ToLinuxPath("\\tmp"), "/tmp");  // drive C unmapped: its root is /
}

}  // namespace
