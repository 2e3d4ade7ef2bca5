// Crash points of the file layer: where a process ended at the Nth change leaves its files,
// after a plain exit (what reached the OS stays) and after a power loss (what was not flushed
// goes), and the full disk a test can switch on.
#include "platform/crash_points.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "tests/platform/temp_tree.h"

namespace {

using namespace platform;
using platform_test::TempTree;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void WriteAt(DosFile& f, std::int64_t offset, std::string_view text) {
  std::size_t put = 0;
  f.Seek(offset);
  f.Write(Bytes(text), put);
}

// Eight changes over two files: write, flush, overwrite, grow, cut, another file's write,
// flush, overwrite.
void EightChanges(const TempTree& tree) {
  DosFile a, b;
  a.Create(tree.Path("a"));
  b.Open(tree.Path("b"), false);
  WriteAt(a, 0, "0123456789");  // 1
  a.Flush();                    // 2
  WriteAt(a, 2, "AB");          // 3
  WriteAt(a, 10, "XYZ");        // 4
  a.Truncate(5);                // 5
  WriteAt(b, 0, "Q");           // 6
  a.Flush();                    // 7
  WriteAt(a, 1, "Z");           // 8
}

// Runs the eight changes in a child armed to crash at the Nth; returns its exit status.
int RunChild(const TempTree& tree, std::int64_t nth, CrashMode mode) {
  pid_t pid = fork();
  if (pid == 0) {
    DisarmCrashPoints();
    ArmCrash(nth, mode);
    EightChanges(tree);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CrashCase {
  std::int64_t nth;
  CrashMode mode;
  std::string a, b;  // the files afterwards
};

TEST(CrashPoints, TheProcessEndsAtTheNthChangeLeavingWhatACrashLeaves) {
  const std::vector<CrashCase> cases = {
      {1, CrashMode::Exit, "", "bbbb"},
      {3, CrashMode::Exit, "0123456789", "bbbb"},
      {6, CrashMode::Exit, "01AB4", "bbbb"},
      {8, CrashMode::Exit, "01AB4", "Qbbb"},
      {1, CrashMode::PowerLoss, "", "bbbb"},
      // The first write was never flushed: the power loss takes it away.
      {2, CrashMode::PowerLoss, "", "bbbb"},
      {3, CrashMode::PowerLoss, "0123456789", "bbbb"},
      // Overwrite, growth and cut since the flush are all undone.
      {6, CrashMode::PowerLoss, "0123456789", "bbbb"},
      {7, CrashMode::PowerLoss, "0123456789", "bbbb"},
      // The second flush kept a's changes; b was never flushed.
      {8, CrashMode::PowerLoss, "01AB4", "bbbb"},
      {9, CrashMode::PowerLoss, "0ZAB4", "Qbbb"},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE("crash at " + std::to_string(c.nth) +
                 (c.mode == CrashMode::Exit ? " (exit)" : " (power loss)"));
    TempTree tree;
    tree.WriteFile("b", "bbbb");
    EXPECT_EQ(RunChild(tree, c.nth, c.mode), c.nth <= 8 ? 137 : 0);
    EXPECT_EQ(tree.ReadFile("a"), c.a);
    EXPECT_EQ(tree.ReadFile("b"), c.b);
  }
}

TEST(CrashPoints, EveryWriteCutAndFlushIsCounted) {
  TempTree tree;
  tree.WriteFile("b", "bbbb");
  const std::int64_t before = FileChangeCount();
  EightChanges(tree);
  EXPECT_EQ(FileChangeCount() - before, 8);
}

TEST(CrashPoints, AFullDiskWritesNothingAndIsRemembered) {
  TempTree tree;
  DosFile f;
  ASSERT_EQ(f.Create(tree.Path("f")), kDosOk);
  ClearDiskFullSeenForTests();
  ArmDiskFull(2);
  std::size_t put = 0;
  EXPECT_EQ(f.Write(Bytes("one"), put), kDosOk);
  EXPECT_EQ(put, 3u);
  EXPECT_FALSE(DiskFullSeen());
  EXPECT_EQ(f.Write(Bytes("two"), put), kDosOk);  // as under DOS: a short count, no error
  EXPECT_EQ(put, 0u);
  EXPECT_TRUE(DiskFullSeen());
  EXPECT_EQ(f.Write(Bytes("three"), put), kDosOk);
  EXPECT_EQ(put, 0u);
  // Space freed: writes go out again.
  DisarmCrashPoints();
  EXPECT_EQ(f.Write(Bytes("four"), put), kDosOk);
  EXPECT_EQ(put, 4u);
  EXPECT_EQ(tree.ReadFile("f"), "onefour");
  ClearDiskFullSeenForTests();
}

}  // namespace
