// The error log and the paths that end a run, watched in-process through the exit hook.
#include "console/error_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/activity.h"
#include "platform/dos_file.h"
#include "platform/screen_kit.h"
#include "tests/console/console_test_support.h"

namespace console {
namespace {

// Thrown by the exit hook so that a path which ends the run unwinds back into the test instead of
// ending the process.
struct ExitCalled {
  int code;
};

class ErrorPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory, which serves as the master path for the error log;
    // TearDown removes it.
    std::string templ = (std::filesystem::temp_directory_path() / "kestrel-err-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    platform::KitStart();
    platform::SetClockForTests(&clock_);
    platform::SetToneSinkForTests(&tones_);
    platform::ClearKeysForTests();
    SetSilentMode(false);
    SetExitHookForTests([](int code) { throw ExitCalled{code}; });
    // With node 3, log stamps end in "Node :  3", the number right-aligned in two columns.
    SetErrorLogPlace(MasterPath(), 3);
    // Three release steps, run in order by the ending paths. The second returns whether the engine
    // stopped, which engineStops_ controls.
    RegisterReleaseSteps({[this] { Step("closeDatabase"); },
                          [this] {
                            Step("stopEngine");
                            return engineStops_;
                          },
                          [this] { Step("restoreSaved"); }});
  }
  void TearDown() override {
    // Steps and hooks are emptied so nothing capturing this fixture outlives it.
    RegisterReleaseSteps({});
    SetExitHookForTests(nullptr);
    SetErrorLogPlace("", 0);
    // Some tests leave the console up, such as a fatal error with no log; it is taken down here.
    ReleaseConsoleWindows();
    platform::ClearKeysForTests();
    platform::SetToneSinkForTests(nullptr);
    platform::SetClockForTests(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // The trailing slash matters: the log name is appended directly, giving dir_/KESTREL.ERR.
  std::string MasterPath() const { return dir_.string() + "/"; }
  std::string Log() const {
    std::ifstream in(dir_ / "KESTREL.ERR", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Step(const std::string& name) {
    // What each release step finds: whether the console is still on the screen.
    bool consoleUp = platform::ScreenCell(9, 10).ch == 0xD5;
    steps_.push_back(name + (consoleUp ? " (console up)" : ""));
  }
  // Runs a path that must end the program; returns standard output and the exit code.
  template <typename Path>
  std::string Ends(Path path, int& code) {
    ::testing::internal::CaptureStdout();
    // -1 is left if the path returns without calling the exit hook.
    code = -1;
    try {
      path();
    } catch (const ExitCalled& e) {
      code = e.code;
    }
    // Reached on both outcomes, since only ExitCalled is caught; any other exception propagates
    // with stdout still being captured.
    return ::testing::internal::GetCapturedStdout();
  }
  void StartConsole() {
    ASSERT_TRUE(OpenConsole());
    ShowStartDisplay("banner", "credit");
  }

  std::filesystem::path dir_;
  console_test::WatchingClock clock_;
  console_test::ToneRecord tones_;
  std::vector<std::string> steps_;
  bool engineStops_ = true;
};

// The separator line of 79 hyphens that opens each log entry.
const std::string kHyphens(79, '-');

TEST_F(ErrorPathTest, LogErrorCreatesThenAppendsThreeLineEntries) {
  LogError("Non-Fatal Error.  Unable to open COLOR display file.");
  // Lines end in CR LF. The date is mm/dd/yy, the time is hh:mm without seconds, and the node is
  // right-aligned in two columns.
  EXPECT_EQ(Log(), kHyphens +
                       "\r\nNon-Fatal Error.  Unable to open COLOR display file.\r\n"
                       "Date : 08/01/91  Time : 09:05  Node :  3\r\n");
  SetErrorLogPlace(MasterPath(), 10);
  // The new time shows that each entry is stamped when it is written.
  clock_.Set({2026, 12, 12, 23, 59, 59, 0});
  LogError("second");
  SetErrorLogPlace(MasterPath(), 123);
  // Node 123 overflows the two columns and is written whole; the 300-character message is cut to
  // 255.
  LogError(std::string(300, 'x'));
  EXPECT_EQ(Log(), kHyphens +
                       "\r\nNon-Fatal Error.  Unable to open COLOR display file.\r\n"
                       "Date : 08/01/91  Time : 09:05  Node :  3\r\n" +
                       kHyphens + "\r\nsecond\r\nDate : 12/12/26  Time : 23:59  Node : 10\r\n" +
                       kHyphens + "\r\n" + std::string(255, 'x') +
                       "\r\nDate : 12/12/26  Time : 23:59  Node : 123\r\n");
  EXPECT_TRUE(steps_.empty());  // a logged error changes nothing else
  EXPECT_TRUE(tones_.hertz.empty());
}

TEST_F(ErrorPathTest, LogErrorThatCannotOpenTheLogEndsTheRun) {
  // A subdirectory that does not exist makes the log impossible to open.
  SetErrorLogPlace(MasterPath() + "missing/", 3);
  int code = 0;
  ::testing::internal::CaptureStderr();
  std::string out = Ends([] { LogError("anything"); }, code);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // The bell and the halt line go to standard output, the exit code is 1, and no release step
  // runs.
  EXPECT_EQ(out, "\a\nERROR!  Writing to the error log.  Program halted!\n");
  EXPECT_TRUE(steps_.empty());
  // The error itself still reaches standard error, and where the log should have been.
  EXPECT_EQ(err, "kestrel: anything\nkestrel: the error log could not be written:\nkestrel: " +
                     MasterPath() + "missing/KESTREL.ERR: no such directory " + MasterPath() +
                     "missing\n");
}

TEST_F(ErrorPathTest, EntriesOfTwoNodesWritingAtOnceBothArriveWhole) {
  // Many entries per node raise the chance that appends would interleave if they were not kept
  // apart.
  constexpr int kEntries = 2000;
  int start[2];  // both nodes wait until it closes, then write at the same time
  ASSERT_EQ(pipe(start), 0);
  pid_t nodes[2];
  for (int node = 0; node < 2; ++node) {
    nodes[node] = fork();
    ASSERT_GE(nodes[node], 0);
    if (nodes[node] == 0) {
      close(start[1]);
      char c;
      // read returns 0 only once every write end is closed, which is when the parent closes its
      // copy; any other result means the start went wrong.
      if (read(start[0], &c, 1) != 0) _exit(2);
      // Each child writes as its own node, 1 or 2, so its entries can be told apart by the stamp.
      SetErrorLogPlace(MasterPath(), node + 1);
      for (int i = 0; i < kEntries; ++i) LogError("entry " + std::to_string(i));
      // _exit skips the test framework's teardown and the exit handlers the child inherited.
      _exit(0);
    }
  }
  // Closing both ends releases the two children together.
  close(start[0]);
  close(start[1]);
  for (pid_t pid : nodes) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Entry after entry, each of its three lines, every one of both nodes.
  std::istringstream log(Log());
  std::string hyphens, message, stamp;
  int count[2] = {0, 0};
  while (std::getline(log, hyphens)) {
    // getline stops at LF, which leaves the CR of each CR LF line.
    ASSERT_EQ(hyphens, kHyphens + "\r");
    ASSERT_TRUE(std::getline(log, message) && std::getline(log, stamp));
    ASSERT_EQ(message.rfind("entry ", 0), 0u) << message;
    ASSERT_EQ(stamp.substr(0, 38), "Date : 08/01/91  Time : 09:05  Node : ") << stamp;
    // stamp.substr(38) is the two-column node number followed by the CR.
    ++count[stamp.substr(38) == " 1\r" ? 0 : 1];
  }
  EXPECT_EQ(count[0], kEntries);
  EXPECT_EQ(count[1], kEntries);
}

TEST_F(ErrorPathTest, AnEntryWaitsForTheNodeThatHoldsTheLogAndFollowsItsEntry) {
  // Another node is appending: it holds the log's lock byte while it writes its entry.
  const std::string other =
      kHyphens + "\r\nother node\r\nDate : 08/01/91  Time : 09:05  Node :  7\r\n";
  // Opens the log as the other node would, creating it if needed.
  int fd = open((dir_ / "KESTREL.ERR").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  // A one-byte write lock at kAppendLockOffset, the byte this test expects LogError to wait on.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(platform::kAppendLockOffset);
  lock.l_len = 1;
  // F_OFD_SETLK ties the lock to this open file description rather than to the process, so the
  // forked child does not own it and has to wait.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  pid_t node = fork();
  ASSERT_GE(node, 0);
  if (node == 0) {
    close(fd);  // the lock belongs to the other node's open file, not to this process
    LogError("this node");
    _exit(0);
  }
  // Gives the child time to reach the lock and block while the log is still empty.
  usleep(200'000);
  // The other node's entry is written while the child waits; a child that did not wait would have
  // put its entry first.
  ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
  close(fd);  // the lock goes with it
  int status = 0;
  waitpid(node, &status, 0);
  EXPECT_EQ(Log(),
            other + kHyphens + "\r\nthis node\r\nDate : 08/01/91  Time : 09:05  Node :  3\r\n");
}

TEST_F(ErrorPathTest, FatalErrorWithoutATerminalEndsAtOnceReleasingInOrder) {
  StartConsole();
  bool slept = false;
  // Any wait would mean a countdown ran.
  clock_.onSleep = [&] { slept = true; };
  int code = 0;
  ::testing::internal::CaptureStderr();
  // A detail line, printed to standard error after the message.
  SetErrorDetail({"C:\\WC30\\ACTIVITY.003 -> /srv/bbs/WC30/ACTIVITY.003: no such file"});
  std::string out =
      Ends([] { FatalError("ERROR!  Opening ACTIVITY.003.  Program Halted!"); }, code);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(slept);                // no countdown
  EXPECT_TRUE(tones_.hertz.empty());  // and no error noise
  EXPECT_NE(Log().find("ERROR!  Opening ACTIVITY.003.  Program Halted!\r\n"), std::string::npos);
  // closeDatabase runs while the activity window is still drawn, and the later steps find it gone.
  EXPECT_EQ(steps_,
            (std::vector<std::string>{"closeDatabase (console up)", "stopEngine", "restoreSaved"}));
  // The transcript carries the message; nothing about the engine, which stopped cleanly.
  EXPECT_EQ(out, "ERROR!  Opening ACTIVITY.003.  Program Halted!\n");
  EXPECT_EQ(err,
            "kestrel: ERROR!  Opening ACTIVITY.003.  Program Halted!\n"
            "kestrel: C:\\WC30\\ACTIVITY.003 -> /srv/bbs/WC30/ACTIVITY.003: no such file\n");
}

TEST_F(ErrorPathTest, FatalErrorReportsAnEngineThatWouldNotStopAndStillExits1) {
  StartConsole();
  // The stop step now reports failure.
  engineStops_ = false;
  SetSilentMode(true);
  int code = 0;
  std::string out = Ends([] { FatalError("boom"); }, code);
  EXPECT_EQ(code, 1);
  // The message comes first, then the bell and the network line. Steps still go on through to
  // restoreSaved.
  EXPECT_EQ(out, "boom\n\a\nFATAL:  Unable to exit network successfully.\n\n");
  EXPECT_EQ(steps_.back(), "restoreSaved");
  EXPECT_TRUE(tones_.hertz.empty());  // silent, except for the bell
}

TEST_F(ErrorPathTest, FatalErrorWithoutALogEndsAtOnceAndLeavesTheConsole) {
  StartConsole();
  // With no log to write, the fatal path goes no further.
  SetErrorLogPlace(MasterPath() + "missing/", 3);
  int code = 0;
  std::string out = Ends([] { FatalError("boom"); }, code);
  EXPECT_EQ(code, 1);
  // The lines go into the activity window; the bell and the transcript reach standard output.
  EXPECT_EQ(out, "\aERROR!  Writing to the error log.  Program halted!\n");
  EXPECT_TRUE(steps_.empty());        // no database closed, no engine stopped
  EXPECT_TRUE(tones_.hertz.empty());  // no countdown
  // The activity window's top-left frame cell is unchanged, so the console was left up.
  EXPECT_EQ(platform::ScreenCell(9, 10).ch, 0xD5);
}

TEST_F(ErrorPathTest, AFatalErrorInsideTheFatalPathEndsTheProgram) {
  StartConsole();
  // The first release step raises a second fatal error from inside the fatal path.
  RegisterReleaseSteps({[] { FatalError("again"); },
                        [this] {
                          Step("stopEngine");
                          return true;
                        },
                        [this] { Step("restoreSaved"); }});
  int code = 0;
  Ends([] { FatalError("first"); }, code);
  EXPECT_EQ(code, 1);
  // Neither later step runs, because the nested FatalError ends the run before them.
  EXPECT_TRUE(steps_.empty());
  // Only the first error was logged.
  EXPECT_EQ(Log().find("again"), std::string::npos);
}

TEST_F(ErrorPathTest, EarlyHaltWritesTheMessageAndLeavesTheEngineAlone) {
  SetSilentMode(true);  // the bell rings anyway
  int code = 0;
  std::string out = Ends([] { EarlyHalt("ERROR!  Initializing Network.  Program Halted!"); }, code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "\a\nERROR!  Initializing Network.  Program Halted!\n\n");
  // Only the restore step runs; the database and engine steps are skipped.
  EXPECT_EQ(steps_, (std::vector<std::string>{"restoreSaved"}));
  EXPECT_EQ(Log(), kHyphens +
                       "\r\nERROR!  Initializing Network.  Program Halted!\r\n"
                       "Date : 08/01/91  Time : 09:05  Node :  3\r\n");
}

}  // namespace
}  // namespace console
