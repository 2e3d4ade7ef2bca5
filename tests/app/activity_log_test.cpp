/*
 * Tests the activity log reader, which hands out lines from the end of the file back to its start.
 * It reads blocks cut from the end through a buffer taken from the heap budget and keeps a single
 * status shared by every log. Each test gets a fresh temporary directory, and the reader together
 * with the injected file and heap faults is reset before and after it. ReadAll drives one complete
 * backward read and checks that it finishes at the start with status 0.
 */
#include "app/activity_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/heap_budget.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name into the array in place.
    char pattern[] = "/tmp/kestrel_log_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    LogReaderStart();
    platform::ClearFileFaultsForTests();
  }
  void TearDown() override {
    platform::ClearFileFaultsForTests();
    platform::TheHeap().ClearFailuresForTests();
    LogReaderStart();
    fs::remove_all(dir_);
  }

  std::string Write(const std::string& bytes, const std::string& name = "ACTIVITY.001") {
    std::string path = (fs::path(dir_) / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Every line the reader hands out, from the first LogReadLine to the start of the file.
  std::vector<std::string> ReadAll(const std::string& bytes, std::uint16_t bufferSize = 128) {
    ActivityLog log;
    LogAssign(log, Write(bytes));
    LogOpen(log, bufferSize);
    EXPECT_EQ(LogStatus(), 0);
    std::vector<std::string> lines;
    LogLine line;
    // LogAtStart turns true once the file's first line has been handed out. The cap stops a reader
    // that never gets there from looping forever.
    while (!LogAtStart(log)) {
      LogReadLine(log, line);
      lines.push_back(line.str());
      if (lines.size() > 100000) break;  // a reader that never reaches the start
    }
    // One more read after reaching the start must give an empty line.
    LogReadLine(log, line);
    EXPECT_TRUE(line.empty()) << "a read at the start gives an empty line";
    LogClose(log);
    EXPECT_EQ(LogStatus(), 0);
    return lines;
  }

  std::string dir_;
};

using Lines = std::vector<std::string>;

TEST_F(ActivityLogTest, EdgeCases) {
  // The letters cycle A to Z, so a shortened line shows which end of it was kept.
  const std::string longLine = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
  }();
  // Ctrl-Z as the last byte of the second block from the end (the blocks are cut from the
  // end of the file): the last block is exactly the 128 bytes of `tail`.
  const std::string tail = "\r\n" + std::string(124, 'b') + "\r\n";
  // Each case gives the file's bytes and every line in reading order. A final CR LF gives an empty
  // line first. After a bare LF the character before each LF is lost ("AB\n" gives "A"). Trailing
  // Ctrl-Z bytes are dropped, including one that ends a block, but one inside a line stays. A
  // 300-character line keeps its last 254 characters, substr(300 - 254 = 46), while a line of
  // exactly 254 comes back whole.
  struct Case {
    const char* what;
    std::string bytes;
    Lines want;
  } cases[] = {
      {"CR LF", "A\r\nBB\r\nCCC\r\n", {"", "CCC", "BB", "A"}},
      {"last line without line end", "A\r\nBB", {"BB", "A"}},
      {"bare LF loses the last character", "AB\nCD\nEF\n", {"", "E", "C", "A"}},
      {"Ctrl-Z at the end", "A\r\nB\r\n\x1A\x1A\x1A", {"", "B", "A"}},
      {"Ctrl-Z inside a line stays", "A\r\nx\x1Ay\r\n", {"", "x\x1Ay", "A"}},
      {"Ctrl-Z ending an inner block",
       "first\r\nxy\x1A" + tail,
       {"", std::string(124, 'b'), "xy", "first"}},
      {"empty file", "", {}},
      {"only a line end", "\r\n", {""}},
      {"a line of 300 characters",
       "first\r\n" + longLine + "\r\n",
       {"", longLine.substr(300 - 254), "first"}},
      {"a line of 254 characters",
       "first\r\n" + longLine.substr(0, 254) + "\r\n",
       {"", longLine.substr(0, 254), "first"}},
      {"code page 437 bytes", "\x80\xFF\r\n\x8E\x99\r\n", {"", "\x8E\x99", "\x80\xFF"}},
  };
  // Every case uses ReadAll's default buffer of 128 bytes.
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.want) << c.what;
}

TEST_F(ActivityLogTest, LinesAcrossBlockBoundariesComeBackWhole) {
  Lines written;
  std::string bytes;
  // The line bodies are i*7%251 characters long, 0 to 250, and the prefix such as "399:" has at
  // most 4 characters, so no line goes past 254. The varied lengths make lines both fit inside
  // blocks and cross block edges.
  for (int i = 0; i < 400; ++i) {
    std::string line =
        std::to_string(i) + ":" + std::string(static_cast<std::size_t>(i * 7 % 251), 'a' + i % 26);
    written.push_back(line);
    bytes += line + "\r\n";
  }
  // The leading "" is the piece after the final CR LF; the written lines follow, newest first.
  Lines want{""};
  want.insert(want.end(), written.rbegin(), written.rend());
  // 0 and 1 test the lower bound (a request of 100 is raised to 128 below), and 65535 is the
  // largest uint16_t.
  for (std::uint16_t size : {0, 1, 128, 129, 255, 256, 1000, 65535}) {
    EXPECT_EQ(ReadAll(bytes, size), want) << "buffer " << size;
  }
}

TEST_F(ActivityLogTest, EmptyFileIsAtStartAtOnce) {
  ActivityLog log;
  LogAssign(log, Write(""));
  LogOpen(log, 128);
  EXPECT_TRUE(LogAtStart(log));
  // The line starts out non-empty, so the test sees the read clear it.
  LogLine line("junk");
  LogReadLine(log, line);
  EXPECT_TRUE(line.empty());
  EXPECT_EQ(LogStatus(), 0);
}

TEST_F(ActivityLogTest, FirstLineEndsTheFile) {
  ActivityLog log;
  LogAssign(log, Write("first\r\nsecond\r\n"));
  LogOpen(log, 128);
  LogLine line;
  LogReadLine(log, line);  // the final line end
  LogReadLine(log, line);
  EXPECT_EQ(line, "second");
  // "first" is still to come, so the reader is not yet at the start.
  EXPECT_FALSE(LogAtStart(log));
  LogReadLine(log, line);
  EXPECT_EQ(line, "first");
  EXPECT_TRUE(LogAtStart(log));
}

TEST_F(ActivityLogTest, ReadFailureEndsTheReadingAndSticks) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += "line " + std::to_string(i) + " of the log\r\n";
  ActivityLog log;
  LogAssign(log, Write(bytes));
  LogOpen(log, 128);
  // One read succeeds, then one fails. The 40 lines of about 20 bytes fill several 128-byte
  // blocks, so the failure comes in the middle of the file.
  platform::InjectFileFaultForTests(platform::FileOp::Read, platform::kDosGeneralFailure, 1, 1);
  LogLine line;
  int reads = 0;
  while (!LogAtStart(log) && reads < 1000) {
    LogReadLine(log, line);
    ++reads;
  }
  // After the failure the reader reports being at the start, so the loop ends well before 40
  // lines.
  EXPECT_LT(reads, 20) << "the failure must end the reading";
  EXPECT_EQ(LogStatus(), platform::kDosGeneralFailure);
  // The read that meets the failure gives an empty line.
  EXPECT_TRUE(line.empty());
  LogReadLine(log, line);
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(LogAtStart(log));

  // Sticky: a later open of a sound file does nothing, and so does a close.
  ActivityLog other;
  LogAssign(other, Write("A\r\n", "OTHER"));
  LogOpen(other, 128);
  EXPECT_TRUE(LogAtStart(other));
  LogClose(log);
  EXPECT_EQ(LogStatus(), platform::kDosGeneralFailure);
}

TEST_F(ActivityLogTest, MissingFileSetsTheStatus) {
  ActivityLog log;
  // Nothing is written under this name, so the open fails with file-not-found and the log counts
  // as already at its start.
  LogAssign(log, (fs::path(dir_) / "ACTIVITY.009").string());
  LogOpen(log, 128);
  EXPECT_EQ(LogStatus(), platform::kDosFileNotFound);
  EXPECT_TRUE(LogAtStart(log));
}

TEST_F(ActivityLogTest, BufferComesFromTheHeapBudget) {
  platform::HeapBudget& heap = platform::TheHeap();
  std::size_t before = heap.InUse();
  {
    ActivityLog log;
    LogAssign(log, Write("A\r\n"));
    LogOpen(log, 100);  // raised to 128
    // The buffer is charged to the heap budget at its raised size of 128 bytes and given back in
    // full by the close.
    EXPECT_EQ(heap.InUse(), before + 128);
    LogClose(log);
    EXPECT_EQ(heap.InUse(), before);
  }

  heap.InjectFailureForTests(1);
  ActivityLog log;
  LogAssign(log, Write("A\r\n"));
  // With a heap failure injected, the open reports kLogNoMemory, behaves as an empty log and
  // leaves the heap's use unchanged.
  LogOpen(log, 128);
  EXPECT_EQ(LogStatus(), kLogNoMemory);
  EXPECT_TRUE(LogAtStart(log));
  EXPECT_EQ(heap.InUse(), before);
}

}  // namespace
}  // namespace app
