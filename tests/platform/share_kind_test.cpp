/*
 * Tests two things. The first is the parsing of mount table lines in the kernel's mountinfo format
 * into a MountEntry. The second is the check that refuses a database directory whose mount keeps
 * byte-range locks on one machine. The fixture writes a fake table into a scratch tree and points
 * the platform code at it with SetMountTableForTests. It clears that setting and the
 * nodes-on-one-machine variable before and after each test, so nothing carries over between tests.
 * Each case rewrites the table before CheckShareForNodes reads it.
 */
#include "platform/share_kind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/platform/temp_tree.h"

namespace {

using platform::CheckShareForNodes;
using platform::ParseMountInfoLine;
using platform::ShareCheck;
using platform_test::TempTree;
using Result = ShareCheck::Result;

// The expected options are the mount's own options and the super options joined by a comma:
// "rw,relatime" and "rw,discard" give "rw,relatime,rw,discard". The "\040" escape in the second
// line must come back as a space.
TEST(MountInfoLineTest, ReadsTheFieldsItNeeds) {
  struct Case {
    const char* line;
    std::optional<platform::MountEntry> expected;
  };
  // The lines that fail are an empty one, one with no " - " separator, one with nothing after the
  // separator, and one whose mount point is not absolute.
  const Case cases[] = {
      {"28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard",
       platform::MountEntry{"/", "ext4", "/dev/vda", "rw,relatime,rw,discard", "254:0", "28"}},
      // optional fields before the separator; a space in the mount point
      {"61 28 0:52 / /mnt/bbs\\040share rw,nosuid shared:1 master:2 - fuse.sshfs "
       "sysop@host:/srv rw,user_id=0",
       platform::MountEntry{"/mnt/bbs share", "fuse.sshfs", "sysop@host:/srv",
                            "rw,nosuid,rw,user_id=0", "0:52", "61"}},
      {"70 28 0:60 / /srv/nfs rw - nfs4 server:/bbs",
       platform::MountEntry{"/srv/nfs", "nfs4", "server:/bbs", "rw", "0:60", "70"}},
      {"", std::nullopt},
      {"28 1 254:0 / / rw,relatime ext4 /dev/vda rw", std::nullopt},  // no separator
      {"28 1 254:0 / / rw -", std::nullopt},                          // nothing after it
      {"28 1 254:0 / relative rw - ext4 /dev/vda rw", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<platform::MountEntry> got = ParseMountInfoLine(c.line);
    // ASSERT stops the case here, so a case expecting nothing is never dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->mountPoint, c.expected->mountPoint);
    EXPECT_EQ(got->fileSystem, c.expected->fileSystem);
    EXPECT_EQ(got->source, c.expected->source);
    EXPECT_EQ(got->options, c.expected->options);
    EXPECT_EQ(got->device, c.expected->device);
    EXPECT_EQ(got->id, c.expected->id);
  }
}

// A fake mount table over a scratch tree: "share" is mounted with the file system and options
// each case gives, "share/inner" is a GlusterFS mount inside it.
class ShareCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the variable so that a value in the shell running the tests cannot turn an expected
    // kRefused into kOneMachine.
    unsetenv(std::string(platform::kNodesOnOneMachineVariable).c_str());
    tree_.MakeDir("share/WC30/KESTREL");
    tree_.MakeDir("share/inner/KESTREL");
    tree_.MakeDir("local");
    // The link leads from the local directory into the share, so a path through it must be judged
    // by the share's mount.
    ASSERT_EQ(symlink(tree_.Path("share/WC30").c_str(), tree_.Path("local/link").c_str()), 0);
    // Until WriteTable runs, this file does not exist.
    platform::SetMountTableForTests(tree_.Path("mountinfo"));
  }
  void TearDown() override {
    // An empty path goes back to the real table, which the open-descriptor test relies on once it
    // clears the setting.
    platform::SetMountTableForTests("");
    unsetenv(std::string(platform::kNodesOnOneMachineVariable).c_str());
  }

  // The table has a root ext4 line and a garbage line that must be skipped. It has two mounts on
  // "share", where the later one, id 61, must win, and a GlusterFS mount on share/inner. The cases
  // expect shareType for "share", never the older fuse.glusterfs.
  void WriteTable(const std::string& shareType, const std::string& shareOptions) {
    tree_.WriteFile("mountinfo",
                    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                    "garbage that is no mount\n"
                    "60 28 0:50 / " +
                        tree_.Path("share") + " rw,relatime - fuse.glusterfs old:/gone rw\n" +
                        // mounted over the first: this one is on top
                        "61 28 0:51 / " + tree_.Path("share") + " rw,relatime - " + shareType +
                        " server:/bbs " + shareOptions + "\n" + "62 61 0:52 / " +
                        tree_.Path("share/inner") +
                        " rw - fuse.glusterfs localhost:/bbs rw,user_id=0\n");
  }

  // The whole tree, the fake mountinfo included, is removed when the fixture is destroyed.
  TempTree tree_;
};

// Refusal depends on the type and options together. nfs with nolock, nfs4 with local_lock=posix,
// and cifs with nobrl are refused. The same types without those options pass. "fuse.sshfsx"
// passes, so the type is matched whole, not by prefix. A path under share/inner reports
// fuse.glusterfs, so the deepest mount holding the path wins.
TEST_F(ShareCheckTest, RefusesMountsWhoseLocksStayHere) {
  struct Case {
    const char* type;
    const char* options;
    const char* path;  // in the tree
    Result expected;
    const char* fileSystem;
  };
  const Case cases[] = {
      {"fuse.sshfs", "rw,user_id=0", "share/WC30/KESTREL", Result::kRefused, "fuse.sshfs"},
      {"fuse.smbnetfs", "rw", "share/WC30/KESTREL", Result::kRefused, "fuse.smbnetfs"},
      // a directory not made yet is judged by its parent; a link by where it leads
      {"fuse.sshfs", "rw", "share/WC30/NEW/DEEPER", Result::kRefused, "fuse.sshfs"},
      {"fuse.sshfs", "rw", "local/link/KESTREL", Result::kRefused, "fuse.sshfs"},
      {"nfs4", "rw,vers=4.2,local_lock=posix", "share/WC30", Result::kRefused, "nfs4"},
      {"nfs", "rw,nolock,vers=3", "share/WC30", Result::kRefused, "nfs"},
      {"cifs", "rw,nobrl,cache=strict", "share/WC30", Result::kRefused, "cifs"},
      // what passes locks on, as far as the table tells
      {"nfs4", "rw,vers=4.2,local_lock=none", "share/WC30", Result::kShared, "nfs4"},
      {"nfs4", "rw,local_lock=flock", "share/WC30", Result::kShared, "nfs4"},
      {"cifs", "rw,cache=strict", "share/WC30", Result::kShared, "cifs"},
      {"fuse.sshfs", "rw", "share/inner/KESTREL", Result::kShared, "fuse.glusterfs"},
      {"fuse.sshfs", "rw", "local", Result::kShared, "ext4"},
      {"fuse.sshfsx", "rw", "share/WC30", Result::kShared, "fuse.sshfsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.options + " " + c.path);
    WriteTable(c.type, c.options);
    // Paths that do not exist yet, such as NEW/DEEPER, must still resolve through their nearest
    // existing parent.
    const ShareCheck check = CheckShareForNodes(tree_.Path(c.path));
    EXPECT_EQ(check.result, c.expected);
    EXPECT_EQ(check.fileSystem, c.fileSystem);
    // A reason is given exactly when the result is not kShared.
    EXPECT_EQ(check.reason.empty(), c.expected == Result::kShared);
  }
}

// Only the exact value "1" gives kOneMachine. "0", "yes", an empty value and no variable at all
// stay refused.
TEST_F(ShareCheckTest, OnlyTheExplicitSettingAllowsThemForNodesOnOneMachine) {
  WriteTable("fuse.sshfs", "rw");
  const std::string dir = tree_.Path("share/WC30/KESTREL");
  struct Case {
    const char* value;  // nullptr: unset
    Result expected;
  };
  for (const Case& c :
       {Case{nullptr, Result::kRefused}, Case{"0", Result::kRefused}, Case{"yes", Result::kRefused},
        Case{"", Result::kRefused}, Case{"1", Result::kOneMachine}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      // The last argument 1 overwrites the value left by the previous case.
      setenv(std::string(platform::kNodesOnOneMachineVariable).c_str(), c.value, 1);
    } else {
      unsetenv(std::string(platform::kNodesOnOneMachineVariable).c_str());
    }
    EXPECT_EQ(CheckShareForNodes(dir).result, c.expected);
  }
}

// The refusal must name the directory, the file system, the mount point it was found on, and the
// advice, probe option and variable a sysop can use.
TEST_F(ShareCheckTest, TheRefusalNamesTheFileSystemAndWhatToDo) {
  WriteTable("fuse.sshfs", "rw");
  const std::string dir = tree_.Path("share/WC30/KESTREL");
  const std::string text = platform::ShareRefusalText(dir, CheckShareForNodes(dir));
  for (const std::string& part :
       {dir, std::string("fuse.sshfs"), "mounted at " + tree_.Path("share"),
        std::string("sshfs keeps byte-range locks"), std::string("GlusterFS"),
        std::string("--probe-share"), std::string("KESTREL_NODES_ON_ONE_MACHINE=1")}) {
    // On failure the message prints the missing piece and the whole text.
    EXPECT_NE(text.find(part), std::string::npos) << part << " missing in: " << text;
  }
}

// A table that cannot be read refuses nothing. The result is kShared with no file system named.
TEST_F(ShareCheckTest, AnUnreadableTableRefusesNothing) {
  platform::SetMountTableForTests(tree_.Path("no-such-table"));
  const ShareCheck check = CheckShareForNodes(tree_.Path("share"));
  EXPECT_EQ(check.result, Result::kShared);
  EXPECT_TRUE(check.fileSystem.empty());
}

// The mount of an open descriptor: from the kernel's own record of it, the same mount its path
// is found on; with a table given for tests, by the file's path in that table.
TEST_F(ShareCheckTest, TheMountOfAnOpenFileIsTheMountOfItsPath) {
  tree_.WriteFile("share/inner/KESTREL/KESTREL.DIA", "x");
  const int fd = open(tree_.Path("share/inner/KESTREL/KESTREL.DIA").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The table is written after the open, so the lookup happens when MountOfOpenFile is called, not
  // when the file was opened.
  WriteTable("fuse.sshfs", "rw");
  std::optional<platform::MountEntry> given = platform::MountOfOpenFile(fd);
  ASSERT_TRUE(given.has_value());
  // With a test table given, the file under share/inner is found on the fuse.glusterfs line.
  EXPECT_EQ(given->fileSystem, "fuse.glusterfs");
  platform::SetMountTableForTests("");
  const std::optional<platform::MountEntry> real = platform::MountOfOpenFile(fd);
  const std::optional<platform::MountEntry> byPath = platform::MountHolding(tree_.Path("share"));
  ASSERT_TRUE(real.has_value());
  ASSERT_TRUE(byPath.has_value());
  // With the real table, the descriptor and the share path land on the same mount, because the
  // scratch tree has no real mounts of its own.
  EXPECT_EQ(real->mountPoint, byPath->mountPoint);
  EXPECT_EQ(real->fileSystem, byPath->fileSystem);
  // An invalid descriptor gives no entry.
  EXPECT_FALSE(platform::MountOfOpenFile(-1).has_value());
  close(fd);
}

}  // namespace
