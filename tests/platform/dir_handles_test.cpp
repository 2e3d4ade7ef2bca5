#include "platform/dir_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "tests/platform/temp_tree.h"

namespace {

using platform_test::TempTree;

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A directory deleted and made again under its name while its handle is kept (other nodes
// create the database directory; tests make trees again): every call finds the new directory,
// never the deleted one.
TEST(DirHandles, ADirectoryMadeAgainUnderItsNameIsTheOneUsed) {
  TempTree tree;
  const std::string dir = tree.Path("db");
  struct Case {
    const char* what;
    std::function<bool()> call;  // after the directory was made again holding A.DAT
  };
  const Case cases[] = {
      {"stat", [&] {
         struct stat st {};
         return platform::StatAt(dir + "/A.DAT", st, true) == 0;
       }},
      {"open", [&] {
         const int fd = platform::OpenAt(dir + "/A.DAT", O_RDONLY);
         if (fd >= 0) close(fd);
         return fd >= 0;
       }},
      {"create", [&] {
         const int fd = platform::OpenAt(dir + "/NEW.DAT", O_RDWR | O_CREAT | O_EXCL, 0644);
         if (fd >= 0) close(fd);
         return fd >= 0 && IsFile(dir + "/NEW.DAT");
       }},
      {"rename", [&] {
         return platform::RenameAt(dir + "/A.DAT", dir + "/B.DAT") == 0 &&
                IsFile(dir + "/B.DAT");
       }},
      {"unlink", [&] { return platform::UnlinkAt(dir + "/A.DAT") == 0 && !IsFile(dir + "/A.DAT"); }},
      {"list", [&] {
         std::set<std::string> names;
         return platform::ForEachDirectoryEntry(
                    dir, [&](std::string_view name, unsigned char) { names.emplace(name); }) &&
                names == std::set<std::string>{"A.DAT"};
       }},
      {"flush", [&] { return platform::FlushDirectory(dir) == 0; }},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(dir);
    tree.WriteFile("db/OLD.DAT", "");
    struct stat st {};
    ASSERT_EQ(platform::StatAt(dir + "/OLD.DAT", st, true), 0);  // the handle is kept now
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    tree.WriteFile("db/A.DAT", "");
    EXPECT_TRUE(c.call()) << c.what;
    std::filesystem::remove_all(dir);
  }
}

// The look beside files held open stays in the directory they were opened in: a copy lying
// in a directory made again under the same name belongs to other files.
TEST(DirHandles, TheKeptDirectoryAloneIsLookedAtBesideFilesHeldOpen) {
  TempTree tree;
  const std::string dir = tree.Path("db");
  std::filesystem::create_directories(dir);
  tree.WriteFile("db/A.DAT", "");
  const int held = platform::OpenAt(dir + "/A.DAT", O_RDONLY);
  ASSERT_GE(held, 0);
  struct stat st {};
  EXPECT_NE(platform::StatAtKeptDirectory(dir + "/A.BAK", st, true), 0);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  tree.WriteFile("db/A.BAK", "");
  EXPECT_NE(platform::StatAtKeptDirectory(dir + "/A.BAK", st, true), 0);
  EXPECT_EQ(platform::StatAt(dir + "/A.BAK", st, true), 0);
  close(held);
}

// A name missing from a directory that is still there stays missing, with the errors of the
// plain calls.
TEST(DirHandles, FailuresAreThoseOfThePlainCalls) {
  TempTree tree;
  tree.MakeDir("db");
  tree.WriteFile("file", "");
  struct stat st {};
  ASSERT_EQ(platform::StatAt(tree.Path("db/."), st, true), 0);
  const std::pair<std::string, int> cases[] = {
      {tree.Path("db/MISSING"), ENOENT},
      {tree.Path("nodir/MISSING"), ENOENT},
      {tree.Path("file/MISSING"), ENOTDIR},
  };
  for (const auto& [path, err] : cases) {
    errno = 0;
    EXPECT_EQ(platform::StatAt(path, st, false), -1) << path;
    EXPECT_EQ(errno, err) << path;
    errno = 0;
    EXPECT_EQ(platform::OpenAt(path, O_RDONLY), -1) << path;
    EXPECT_EQ(errno, err) << path;
  }
  errno = 0;
  EXPECT_FALSE(platform::ForEachDirectoryEntry(tree.Path("nodir"),
                                               [](std::string_view, unsigned char) {}));
  EXPECT_EQ(errno, ENOENT);
}

// Relative names go through the current directory, whatever it was when a handle was kept.
TEST(DirHandles, RelativeNamesFollowTheCurrentDirectory) {
  TempTree a;
  TempTree b;
  a.WriteFile("ONLY.A", "");
  b.WriteFile("ONLY.B", "");
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  struct stat st {};
  ASSERT_EQ(chdir(a.Root().c_str()), 0);
  EXPECT_EQ(platform::StatAt("ONLY.A", st, true), 0);
  ASSERT_EQ(chdir(b.Root().c_str()), 0);
  EXPECT_NE(platform::StatAt("ONLY.A", st, true), 0);
  EXPECT_EQ(platform::StatAt("ONLY.B", st, true), 0);
  ASSERT_EQ(chdir(saved), 0);
}

// A listing longer than one read of the directory gives every name once, and neither "." nor
// "..".
TEST(DirHandles, AListingGivesEveryNameOnce) {
  TempTree tree;
  std::set<std::string> made;
  for (int i = 0; i < 1500; ++i) {
    const std::string name = std::string(40, 'N') + std::to_string(i);
    tree.WriteFile(name, "");
    made.insert(name);
  }
  tree.MakeDir("SUB");
  made.insert("SUB");
  std::multiset<std::string> seen;
  bool sawDirectoryType = false;
  ASSERT_TRUE(platform::ForEachDirectoryEntry(tree.Root(),
                                              [&](std::string_view name, unsigned char type) {
                                                seen.emplace(name);
                                                if (name == "SUB") sawDirectoryType = type == DT_DIR || type == DT_UNKNOWN;
                                              }));
  EXPECT_EQ(seen.size(), made.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), made);
  EXPECT_TRUE(sawDirectoryType);
}

}  // namespace
