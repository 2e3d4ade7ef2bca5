// Following an activity log: call ends counted as complete CR LF lines with "Time Logged"
// arrive (in pieces too), and a log trimmed, replaced or removed is reported in doubt.
#include "tools/watch/log_follower.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace watch {
namespace {

namespace fs = std::filesystem;

// Both lines end in CR LF. Only the log-off line holds "Time Logged", which marks a call's end.
const std::string kLogOn = "08:00 JOHN SMITH [20] - Springfield, IL at 2400 bps on 08/01/91\r\n";
const std::string kLogOff = "08:09 JOHN SMITH logged off.  Time Logged: 9 with 10 left\r\n";

class LogFollowerTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Each test gets a fresh directory from mkdtemp. The log is not created here, so a test can
    // begin with the log absent.
    std::string templ = (fs::temp_directory_path() / "kestrel-follow-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    path_ = (dir_ / "ACTIVITY.001").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Append(const std::string& bytes) {
    // Binary mode writes CR LF unchanged. The temporary stream is closed at the end of the
    // statement, so the bytes are in the file before Check reads.
    std::ofstream(path_, std::ios::binary | std::ios::app) << bytes;
  }
  void Replace(const std::string& bytes) {
    // The bytes are written to a side file and renamed over the log, so the path names a new file
    // even when it ends up longer.
    const std::string other = path_ + ".new";
    std::ofstream(other, std::ios::binary) << bytes;
    fs::rename(other, path_);
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(LogFollowerTest, CountsCompleteCallEndsOnly) {
  Append(kLogOn + kLogOff);  // before the baseline: not counted
  LogFollower follower(path_);
  // Baseline takes the log's current end as the start, so the call already written is not counted.
  follower.Baseline();
  struct Step {
    std::string append;
    int ended;
  };
  // kLogOff arrives in three pieces, split at byte 30 and one byte before the end, and counts only
  // once its final LF completes the CR LF. A bare LF ends nothing, so the unfinished line counts
  // only when CR LF follows. The 5000+3000-byte line counts once, with "Time Logged" in its
  // middle.
  const Step steps[] = {
      {kLogOn, 0},
      {kLogOff.substr(0, 30), 0},                    // half a line
      {kLogOff.substr(30, kLogOff.size() - 31), 0},  // all but the LF
      {"\n", 1},                                     // now complete
      {"08:10 Time Logged but no line end", 0},
      {"\n", 0},  // LF alone ends no line
      {"\r\n", 1},
      {kLogOn + kLogOff + kLogOn + kLogOff, 2},
      {std::string(5000, 'x') + "Time Logged" + std::string(3000, 'y') + "\r\n", 1},
      {std::string(5000, 'x') + "\r\n", 0},
  };
  for (const Step& step : steps) {
    Append(step.append);
    const LogChange change = follower.Check();
    EXPECT_EQ(change.callsEnded, step.ended) << step.append.substr(0, 40);
    EXPECT_EQ(change.endLines.size(), static_cast<std::size_t>(step.ended));
    EXPECT_FALSE(change.inDoubt);
    // The end line goes to the clock check whole, without its CR LF.
    if (step.append == "\n" && step.ended == 1) {
      // substr(0, size - 2) drops the trailing CR LF.
      EXPECT_EQ(change.endLines, std::vector<std::string>{kLogOff.substr(0, kLogOff.size() - 2)});
    }
  }
  // A Check with nothing appended reports no ends, so an end is never counted twice.
  EXPECT_EQ(follower.Check().callsEnded, 0) << "nothing new";
}

TEST_F(LogFollowerTest, TrimmedReplacedOrRemovedLogIsInDoubt) {
  struct Case {
    const char* what;
    void (*change)(LogFollowerTest&);
  };
  // Each change comes after the baseline: shrunk in place, replaced shorter or longer, removed, or
  // truncated and rewritten longer than before. In the last case the size alone would not show the
  // change.
  const Case cases[] = {
      {"trimmed in place", [](LogFollowerTest& t) { fs::resize_file(t.path_, 10); }},
      {"replaced by a shorter one", [](LogFollowerTest& t) { t.Replace(kLogOn + kLogOff); }},
      {"replaced by a longer one",
       [](LogFollowerTest& t) {
         t.Replace(kLogOn + kLogOff + kLogOn + kLogOff + kLogOn + kLogOff);
       }},
      {"removed", [](LogFollowerTest& t) { fs::remove(t.path_); }},
      {"rewritten in place, longer",
       [](LogFollowerTest& t) {
         std::ofstream(t.path_, std::ios::binary | std::ios::trunc)
             << "08:00 X [1] - Y at 300 bps on 08/01/91\r\n" + std::string(300, 'z') + "\r\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing first gives each case the same two-call log, whatever the previous case left.
    fs::remove(path_);
    Append(kLogOn + kLogOff + kLogOn + kLogOff);
    LogFollower follower(path_);
    follower.Baseline();
    c.change(*this);
    EXPECT_TRUE(follower.Check().inDoubt);
    // The log as it is now becomes the new start.
    EXPECT_FALSE(follower.Check().inDoubt);
    Append(kLogOn + kLogOff);
    EXPECT_EQ(follower.Check().callsEnded, 1);
  }
}

TEST_F(LogFollowerTest, AFifoAtTheLogsNameIsNoLogAndNeverWaitedOn) {
  Append(kLogOn + kLogOff);
  LogFollower follower(path_);
  follower.Baseline();
  fs::remove(path_);
  // With no writer, opening the FIFO for reading in blocking mode would hang the test. Check must
  // report doubt once, then report neither calls nor doubt.
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  EXPECT_TRUE(follower.Check().inDoubt);
  const LogChange change = follower.Check();
  EXPECT_EQ(change.callsEnded, 0);
  EXPECT_FALSE(change.inDoubt);
}

TEST_F(LogFollowerTest, ALogThatAppearsCountsItsCalls) {
  // The log is missing at the baseline, so its start is empty and the whole file counts once it
  // appears: one call.
  LogFollower follower(path_);
  follower.Baseline();
  EXPECT_EQ(follower.Check().callsEnded, 0);
  Append(kLogOn + kLogOff);
  const LogChange change = follower.Check();
  EXPECT_EQ(change.callsEnded, 1);
  EXPECT_FALSE(change.inDoubt);
}

}  // namespace
}  // namespace watch
