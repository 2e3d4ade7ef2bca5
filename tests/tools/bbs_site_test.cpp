// What the watcher learns of the BBS's file system: which activity logs the master directory
// holds, and whether the logs lie where other machines write unseen by inotify.
#include "tools/watch/bbs_site.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace watch {
namespace {

namespace fs = std::filesystem;

// Each magic number goes through FileSystemFromMagic, and both the network flag and the printed
// name are checked. A magic the table does not know is called local, with its value in hex in the
// name, so it is not polled.
TEST(BbsSite, NetworkFileSystemsArePolled) {
  struct Case {
    std::int64_t magic;
    bool network;
    const char* name;
  };
  const Case cases[] = {
      {0x6969, true, "nfs"},
      {0xFF534D42, true, "cifs"},
      {0xFE534D42, true, "smb2"},
      {0x517B, true, "smb"},
      {0x01021997, true, "9p"},
      {0x65735546, true, "fuse"},
      {0xEF53, false, "ext4"},
      {0x01021994, false, "tmpfs"},
      {0x12345678, false, "local (0x12345678)"},
  };
  for (const Case& c : cases) {
    const FileSystemKind kind = FileSystemFromMagic(c.magic);
    EXPECT_EQ(kind.network, c.network) << c.name;
    EXPECT_EQ(kind.name, c.name);
  }
  // FileSystemOf gives a result for the temp directory. It gives an empty optional for a directory
  // that does not exist.
  std::optional<FileSystemKind> here = FileSystemOf(fs::temp_directory_path().string());
  ASSERT_TRUE(here);
  EXPECT_FALSE(FileSystemOf("/nonexistent/directory"));
}

TEST(BbsSite, LogsPresentAreFoundWithoutRegardToCase) {
  std::string templ = (fs::temp_directory_path() / "kestrel-site-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence templ.data() on a mutable string. A null return
  // stops the test before any file is written.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  // Only regular files named ACTIVITY. plus exactly three digits count, in any letter case. Two or
  // four digits, other names and the directory below are skipped, and the numbers come back in
  // ascending order: 1, 4, 10.
  for (const char* name : {"ACTIVITY.001", "activity.004", "Activity.010", "ACTIVITY.011",
                           "ACTIVITY.01", "ACTIVITY.0010", "MAKEWILD.DAT"}) {
    std::ofstream(dir / name) << "x";
  }
  fs::create_directory(dir / "ACTIVITY.002");  // not a log
  BbsSite site;
  site.masterLinux = dir.string();
  EXPECT_EQ(ActivityLogsPresent(site), (std::vector<int>{1, 4, 10}));
  // ActivityFileName pads the number to three digits in upper case, the form the scan accepts.
  EXPECT_EQ(ActivityFileName(3), "ACTIVITY.003");
  EXPECT_EQ(ActivityFileName(10), "ACTIVITY.010");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace watch
