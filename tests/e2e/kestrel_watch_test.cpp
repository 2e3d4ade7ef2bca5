// kestrel-watch end to end: a real watcher process following a BBS tree of three nodes, calls
// appended to the logs as the BBS appends them, and the display files and the database that
// must come of them, with inotify and with polling; a stop in the middle of a run; the
// configuration errors and the --check-config view through the program itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/call_texts.h"
#include "isam/integrity_check.h"
#include "isam/isam.h"
#include "tests/e2e/bbs_tree.h"
#include "tests/e2e/database_dump.h"
#include "tools/watch/run_planner.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr seconds kCallDeadline{5};

std::string WatchBinary() {
  return (fs::path(KESTREL_BINARY).parent_path() / "kestrel-watch").string();
}

// One call of a caller as the BBS logs it: the log-on line and the end line.
std::string Call(const std::string& at, const std::string& name,
                 const std::string& date = DayText()) {
  return at + " " + name + " [20] - Anytown, ST at 2400 bps on " + date + "\r\n" + at + " " + name +
         " logged off.  Time Logged: 5 with 10 left\r\n";
}

// A time zone (TZ) in which the local clock reads `secondOfDay` seconds after midnight when it is
// made: a watcher started in it meets midnight when the test wants.
struct TestZone {
  std::string tz;
  long east = 0;  // seconds east of UTC

  std::string Today(int daysBack = 0) const {  // MM/DD/YY there
    const std::time_t there = std::time(nullptr) + east - daysBack * 24 * 3600;
    std::tm local{};
    gmtime_r(&there, &local);
    char text[16];
    std::strftime(text, sizeof text, "%m/%d/%y", &local);
    return text;
  }
};
TestZone ZoneWhereTheClockReads(long secondOfDay) {
  constexpr long kDay = 24 * 3600;
  const long now = static_cast<long>(std::time(nullptr) % kDay);
  const long east = ((secondOfDay - now) % kDay + kDay) % kDay;
  char tz[32];
  // A POSIX zone "NAME-hh:mm:ss" lies hh:mm:ss east of UTC.
  std::snprintf(tz, sizeof tz, "KWT-%02ld:%02ld:%02ld", east / 3600, east / 60 % 60, east % 60);
  return {tz, east};
}

bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A kestrel-watch process on the tree, its log (standard output and error) in a file.
class Watcher {
 public:
  // `tz`, when given, is the watcher's time zone (and so its runs').
  Watcher(const BbsTree& tree, const fs::path& config, const std::string& logName = "watch.log",
          const std::string& tz = {})
      : logPath_(tree.Root() / logName) {
    const std::string program = WatchBinary();
    const std::string configText = config.string();
    const std::string logText = logPath_.string();
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(logText.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd < 0) _exit(127);
      dup2(fd, 1);
      dup2(fd, 2);
      // The drives come from the configuration alone.
      unsetenv("KESTREL_DRIVE_C");
      unsetenv("WCNODEID");
      if (!tz.empty()) setenv("TZ", tz.c_str(), 1);
      execl(program.c_str(), program.c_str(), "--config", configText.c_str(), nullptr);
      _exit(127);
    }
  }
  ~Watcher() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Log() const { return BbsTree::ReadFile(logPath_); }
  // Waits for the n-th appearance of `text` in the log (counting from the file's start).
  bool WaitForLog(const std::string& text, int n = 1, seconds limit = seconds(60)) const {
    return WaitUntil(
        [&] {
          const std::string log = Log();
          int seen = 0;
          for (std::size_t at = log.find(text); at != std::string::npos;
               at = log.find(text, at + 1)) {
            ++seen;
          }
          return seen >= n;
        },
        limit);
  }
  // Waits for `text` in the log after the first appearance of `marker`.
  bool WaitForLogAfter(const std::string& marker, const std::string& text, seconds limit) const {
    return WaitUntil(
        [&] {
          const std::string log = Log();
          const std::size_t at = log.find(marker);
          return at != std::string::npos && log.find(text, at) != std::string::npos;
        },
        limit);
  }
  void Signal(int sig) const { kill(pid_, sig); }
  // True once the process has ended (its exit status is then kept for Stop).
  bool Ended() {
    if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  // Sends SIGTERM and returns the exit code (-1 when it did not end within a minute).
  int Stop() {
    if (!Ended()) kill(pid_, SIGTERM);
    const bool ended = WaitUntil([&] { return Ended(); }, seconds(60));
    pid_ = -1;
    if (!ended) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

 private:
  fs::path logPath_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

class KestrelWatch : public ::testing::Test {
 protected:
  // Nodes 1 to 3 configured, each with its hello screen; `more` is added to the file's head.
  fs::path WriteConfig(const std::string& more) {
    const fs::path config = tree.Root() / "watch.toml";
    BbsTree::WriteFile(config, "kestrel = \"" + std::string(KESTREL_BINARY) + "\"\nworkdir = \"" +
                                   tree.WorkDir().string() + "\"\n" + more + "[drives]\nC = \"" +
                                   tree.Root().string() + "\"\n" +
                                   "[[node]]\nnumber = 1\noutputs = \"/H1 /S-\"\n"
                                   "[[node]]\nnumber = 2\noutputs = \"/H2 /S-\"\n"
                                   "[[node]]\nnumber = 3\noutputs = \"/H3 /S-\"\n");
    return config;
  }
  void Append(int node, const std::string& text) {
    std::ofstream(tree.Master() / ("ACTIVITY.00" + std::to_string(node)),
                  std::ios::binary | std::ios::app)
        << text;
  }
  std::string Hello(int node) const {
    return BbsTree::ReadFile(tree.Master() / "DISP" / ("HELLO" + std::to_string(node) + ".BBS"));
  }
  // True when every name shows in the node's hello screen within the deadline.
  bool Shows(int node, const std::vector<std::string>& names,
             Clock::duration limit = kCallDeadline) {
    return WaitUntil(
        [&] {
          const std::string file = Hello(node);
          for (const std::string& name : names) {
            if (file.find(name) == std::string::npos) return false;
          }
          return true;
        },
        limit);
  }
  // The database's records, checked sound by the engine.
  int SoundDatabaseRecords() {
    isam::Engine engine;
    engine.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0);
    EXPECT_TRUE(engine.DbOk());
    isam::FileSet db;
    engine.DbOpenFileSet(db, (tree.Master() / "KESTREL" / "KESTREL").string(), false, false, false,
                         false);
    EXPECT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    if (!engine.DbOk()) return -1;
    isam::IntegrityReport report = isam::CheckFileSet(engine, db);
    EXPECT_TRUE(report.Sound()) << report.code << " " << report.problem;
    const int records = static_cast<int>(engine.DbUsedRecs(db));
    engine.DbCloseFileSet(db);
    engine.DbExitEngine();
    return records;
  }

  BbsTree tree;
};

class KestrelWatchModes : public KestrelWatch, public ::testing::WithParamInterface<int> {};

// poll_seconds 0 follows with inotify, 1 polls every second.
TEST_P(KestrelWatchModes, EveryCallReachesTheDisplayFilesAndTheDatabase) {
  const int poll = GetParam();
  const fs::path config = WriteConfig("poll_seconds = " + std::to_string(poll) + "\n");
  for (int node = 4; node <= 10; ++node)
    fs::remove(tree.Master() /
               ("ACTIVITY.0" + std::string(node < 10 ? "0" : "") + std::to_string(node)));
  Append(1, Call("06:00", "ANNE EARLY"));  // before the watcher: taken by its start rebuild
  auto watcher = std::make_unique<Watcher>(tree, config);
  ASSERT_TRUE(watcher->WaitForLog("the day is rebuilt")) << watcher->Log();
  EXPECT_NE(watcher->Log().find(poll == 0 ? "(inotify" : "(polling every 1 s"), std::string::npos)
      << watcher->Log();
  EXPECT_TRUE(Shows(1, {"ANNE EARLY"}, seconds(0)));

  // One call.
  Append(1, Call("07:00", "ALICE"));
  EXPECT_TRUE(Shows(1, {"ALICE"})) << watcher->Log();

  // Two at once on different nodes.
  Append(2, Call("07:10", "BOBBY BROWNING"));
  Append(3, Call("07:11", "CAROL"));
  EXPECT_TRUE(Shows(2, {"BOBBY BROWNING"})) << watcher->Log();
  EXPECT_TRUE(Shows(3, {"CAROL"})) << watcher->Log();

  // Two on one node before its run: the day is rebuilt; nothing is lost.
  Append(1, Call("07:20", "DAVE"));
  Append(1, Call("07:21", "ERIN"));
  EXPECT_TRUE(Shows(1, {"ALICE", "BOBBY BROWNING", "CAROL", "DAVE", "ERIN"})) << watcher->Log();

  // A log replaced by a shorter one: the day is rebuilt from the logs as they are now.
  tree.WriteActivityLog(2, Call("07:30", "FRANK"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string file = Hello(2);
        return file.find("FRANK") != std::string::npos && file.find("ERIN") != std::string::npos &&
               file.find("BOBBY") == std::string::npos;
      },
      kCallDeadline))
      << watcher->Log();

  // Stopped, a call meanwhile, restarted: the start rebuild takes it.
  EXPECT_EQ(watcher->Stop(), 0);
  const std::string firstLog = watcher->Log();
  Append(3, Call("07:40", "GRACE"));
  watcher = std::make_unique<Watcher>(tree, config, "watch2.log");
  EXPECT_TRUE(Shows(3, {"GRACE", "FRANK", "ERIN"})) << watcher->Log();
  ASSERT_TRUE(watcher->WaitForLog("the day is rebuilt")) << watcher->Log();
  EXPECT_EQ(watcher->Stop(), 0);

  for (const std::string& log : {firstLog, watcher->Log()}) {
    EXPECT_EQ(log.find("exit 1"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;
  }
  EXPECT_NE(firstLog.find("node 1 /L /H1 /S-: exit 0 after "), std::string::npos) << firstLog;
  // ANNE EARLY, ALICE, DAVE, ERIN (node 1), FRANK (node 2), CAROL, GRACE (node 3).
  EXPECT_EQ(SoundDatabaseRecords(), 7);
}

INSTANTIATE_TEST_SUITE_P(Follow, KestrelWatchModes, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Inotify") : std::string("Polling");
                         });

TEST_F(KestrelWatch, SigtermDuringARunWaitsForItAndLeavesASoundDatabase) {
  for (int node = 4; node <= 10; ++node) {
    fs::remove(tree.Master() /
               ("ACTIVITY.0" + std::string(node < 10 ? "0" : "") + std::to_string(node)));
  }
  Watcher watcher(tree, WriteConfig(""));
  ASSERT_TRUE(watcher.WaitForLog("the day is rebuilt")) << watcher.Log();

  // Another station holds the shared database's write lock: the run for the next call waits
  // for it, retrying once a second.
  isam::Engine other;
  other.SetDbStationNumber(9);
  other.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
  isam::FileSet otherDb;
  // The rebuild's refresh runs may still hold the gate or the lock for a moment: the station
  // waits for them as a node would.
  for (int attempt = 0; attempt < 200; ++attempt) {
    other.DbOpenFileSet(otherDb, (tree.Master() / "KESTREL" / "KESTREL").string(), false, false,
                        false, true);
    if (other.DbErrorClass() != 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(other.DbOk()) << other.DbErrorCode();
  for (int attempt = 0; attempt < 200; ++attempt) {
    other.DbLockAll();
    if (other.DbErrorClass() != 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(other.DbOk()) << other.DbErrorCode();
  Append(1, Call("08:00", "HOLLY"));
  ASSERT_TRUE(watcher.WaitForLog("node 1 /L /H1 /S-: Database lock retry")) << watcher.Log();

  // SIGTERM while the run waits: the watcher waits with it and starts nothing new.
  watcher.Signal(SIGTERM);
  ASSERT_TRUE(watcher.WaitForLog("stopping on SIGTERM")) << watcher.Log();
  Append(2, Call("08:01", "IVAN"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(watcher.Ended()) << watcher.Log();
  other.DbUnlockAll();
  other.DbCloseFileSet(otherDb);
  other.DbExitEngine();

  EXPECT_EQ(watcher.Stop(), 0);
  const std::string text = watcher.Log();
  const std::size_t stop = text.find("stopping on SIGTERM");
  EXPECT_NE(text.find("node 1 /L /H1 /S-: exit 0 after ", stop), std::string::npos) << text;
  EXPECT_EQ(text.find(": started", stop), std::string::npos) << text;
  EXPECT_NE(text.find("stopped", stop), std::string::npos) << text;
  EXPECT_TRUE(Shows(1, {"HOLLY"}, seconds(0)));
  EXPECT_EQ(SoundDatabaseRecords(), 1);
}

TEST_F(KestrelWatch, AFailedRunIsReportedWithItsErrorLogEntryAndRetriedLater) {
  for (int node = 2; node <= 10; ++node) {
    fs::remove(tree.Master() /
               ("ACTIVITY.0" + std::string(node < 10 ? "0" : "") + std::to_string(node)));
  }
  fs::remove_all(tree.Master() / "KESTREL");  // the database directory is gone
  Watcher watcher(tree, WriteConfig(""));
  ASSERT_TRUE(watcher.WaitForLog("the rebuild failed; trying again in 10 s")) << watcher.Log();
  EXPECT_EQ(watcher.Stop(), 0);
  const std::string log = watcher.Log();
  const std::size_t exit = log.find("node 1 /R1,2,3 /H1 /S-: exit 1 after ");
  ASSERT_NE(exit, std::string::npos) << log;
  const std::size_t entry = log.find("node 1 /R1,2,3 /H1 /S-: KESTREL.ERR: ERROR!", exit);
  EXPECT_NE(entry, std::string::npos) << log;
  EXPECT_NE(log.find("Node :  1", entry), std::string::npos) << log;
  EXPECT_NE(log.find("(rebuild, step 1 of 1)"), std::string::npos) << log;
}

TEST_F(KestrelWatch, CheckConfigShowsWhatIsWatched) {
  const fs::path config = WriteConfig("poll_seconds = 4\n");
  RunResult r =
      tree.Run(RunSpec({"--config", config.string(), "--check-config"}, {}, {}, WatchBinary()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("C:\\WC30\\ -> " + (tree.Root() / "WC30").string()), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("polling every 4 s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find((tree.Master() / "ACTIVITY.003").string()), std::string::npos) << r.out;
  // The tree holds logs for nodes 4 to 10 too: the rebuild adds them.
  EXPECT_NE(r.out.find("also added when the day is rebuilt: ACTIVITY.004"), std::string::npos)
      << r.out;
}

TEST_F(KestrelWatch, CommandLineAndBadFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string file;  // written to watch.toml when not empty
    int exit;
    std::string err;  // expected on standard error
  };
  const std::string config = (tree.Root() / "watch.toml").string();
  const Case cases[] = {
      {{}, "", 2, "--config FILE is needed"},
      {{"--frobnicate"}, "", 2, "--frobnicate is not an option"},
      {{"--config", config},
       "workdir = \"/\"\n[[node]]\nnumber = 1\noutputs = \"/A\"\n",
       2,
       config + ":5: node[1].outputs: \"/A\" is a scan switch"},
      {{"--config", config}, "workdir = \"/\"\npoll_seconds = [\n", 2, config + ":"},
      {{"--config", config + ".missing"}, "", 2, config + ".missing: cannot be read"},
      {{"--help"}, "", 0, ""},
      {{"--version"}, "", 0, ""},
  };
  for (const Case& c : cases) {
    if (!c.file.empty())
      BbsTree::WriteFile(config, "kestrel = \"" + std::string(KESTREL_BINARY) + "\"\n" + c.file);
    RunResult r = tree.Run(RunSpec(c.args, {}, {}, WatchBinary()));
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// Just after midnight every node's display file is written once, so that none shows yesterday's
// callers until the next call, and the [daily] run comes at its time. The watcher runs in a time
// zone where midnight is half a minute away.
TEST_F(KestrelWatch, ANewDayClearsTheDisplayFilesAndTheDailyRunComesAtItsTime) {
  const TestZone zone = ZoneWhereTheClockReads(24 * 3600 - 30);
  const fs::path web = tree.Root() / "www";
  fs::create_directories(web);
  const fs::path config = WriteConfig(
      "[daily]\nat = \"00:00\"\nnode = 1\noutputs = \"/B1\"\n"
      "[web]\ndir = \"" +
      web.string() + "\"\n");
  auto webLists = [&](const std::string& file, const std::string& name) {
    return BbsTree::ReadFile(web / file).find(name) != std::string::npos;
  };
  for (int node = 4; node <= 10; ++node) {
    fs::remove(tree.Master() /
               ("ACTIVITY.0" + std::string(node < 10 ? "0" : "") + std::to_string(node)));
  }
  const std::string oldDay = zone.Today();
  Append(1, Call("23:58", "ALICE", oldDay));
  Append(2, Call("23:59", "BOBBY BROWNING", oldDay));
  const fs::path bulletin = tree.Master() / "BULL" / "BULL1.BBS";
  fs::remove(bulletin);
  const Clock::time_point started = Clock::now();
  Watcher watcher(tree, config, "watch.log", zone.tz);
  ASSERT_TRUE(watcher.WaitForLog("the day is rebuilt")) << watcher.Log();
  // Still the old day (the test is void when the rebuild took until midnight).
  ASSERT_LT(Clock::now() - started, seconds(28)) << "the rebuild was too slow to test the new day";
  EXPECT_TRUE(Shows(1, {"ALICE", "BOBBY BROWNING"}, seconds(0))) << watcher.Log();
  EXPECT_FALSE(fs::exists(bulletin));
  EXPECT_TRUE(WaitUntil([&] { return webLists("today.json", "BOBBY BROWNING"); }, kCallDeadline))
      << watcher.Log();

  // Midnight: each node's outputs once (the rebuild ran them too, before midnight), the daily
  // run and the web page.
  const std::string newDay = "a new day: every node's display file once";
  ASSERT_TRUE(watcher.WaitForLog(newDay, 1, seconds(60))) << watcher.Log();
  for (int node = 1; node <= 3; ++node) {
    const std::string run =
        "node " + std::to_string(node) + " /H" + std::to_string(node) + " /S-: exit 0 after ";
    EXPECT_TRUE(watcher.WaitForLogAfter(newDay, run, seconds(30))) << watcher.Log();
    EXPECT_EQ(Hello(node).find("ALICE"), std::string::npos) << node;
    EXPECT_EQ(Hello(node).find("BOBBY"), std::string::npos) << node;
  }
  EXPECT_TRUE(watcher.WaitForLog("node 1 /B1: exit 0 after ", 1, seconds(30))) << watcher.Log();
  // The journal says what the run that started the day kept, whichever run that was.
  const std::string kept = "kept " + oldDay + ": 2 callers in K" + oldDay.substr(6, 2) +
                           oldDay.substr(0, 2) + oldDay.substr(3, 2) + ".DAT";
  EXPECT_TRUE(watcher.WaitForLog(kept, 1, seconds(30))) << watcher.Log();
  // The web page moves the day that ended to yesterday's.
  EXPECT_TRUE(WaitUntil(
      [&] { return !webLists("today.json", "ALICE") && webLists("yesterday.json", "ALICE"); },
      seconds(30)))
      << watcher.Log();
  EXPECT_TRUE(fs::exists(bulletin));
  EXPECT_EQ(BbsTree::ReadFile(bulletin).find("ALICE"), std::string::npos);

  // The first call of the new day shows as usual.
  Append(3, Call("00:01", "CAROL", zone.Today()));
  EXPECT_TRUE(Shows(3, {"CAROL"})) << watcher.Log();
  EXPECT_EQ(Hello(3).find("ALICE"), std::string::npos);
  EXPECT_EQ(watcher.Stop(), 0);
  EXPECT_EQ(watcher.Log().find("exit 1"), std::string::npos) << watcher.Log();
}

// With [web], the web directory follows the calls; a kestrel-web that fails is said once and
// keeps no call from the display files.
TEST_F(KestrelWatch, TheWebDirectoryFollowsTheCalls) {
  struct Case {
    std::string program;  // empty: kestrel-web beside the watcher
    bool written;
  };
  const Case cases[] = {{"", true}, {"/bin/false", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path web = tree.Root() / ("www" + std::to_string(c.written));
    fs::create_directories(web);
    const fs::path config =
        WriteConfig("[web]\ndir = \"" + web.string() + "\"\nargs = \"--title Kestrel_BBS\"\n" +
                    (c.program.empty() ? "" : "program = \"" + c.program + "\"\n"));
    Watcher watcher(tree, config, "watch-web" + std::to_string(c.written) + ".log");
    ASSERT_TRUE(watcher.WaitForLog("the day is rebuilt")) << watcher.Log();
    const std::string name = c.written ? "WENDY WEBB" : "FELIX FAIL";
    const std::string second = c.written ? "WALTER WEBB" : "FIONA FAIL";
    Append(1, Call("08:00", name));
    EXPECT_TRUE(Shows(2, {name})) << watcher.Log();
    const fs::path index = web / "index.html";
    auto lists = [&](const std::string& who) {
      return WaitUntil([&] { return BbsTree::ReadFile(index).find(who) != std::string::npos; },
                       kCallDeadline);
    };
    if (c.written) {
      EXPECT_TRUE(lists(name)) << watcher.Log();
      EXPECT_NE(BbsTree::ReadFile(index).find("Kestrel_BBS"), std::string::npos);
      EXPECT_TRUE(fs::exists(web / "today.json"));
    }
    Append(3, Call("08:05", second));
    EXPECT_TRUE(Shows(1, {name, second})) << watcher.Log();
    if (c.written) {
      EXPECT_TRUE(lists(second)) << watcher.Log();
    }
    // The second call's web run (due with node 1's refresh) has had its time.
    std::this_thread::sleep_for(seconds(3));
    EXPECT_EQ(watcher.Stop(), 0);
    const std::string log = watcher.Log();
    const std::string failed = "the web page could not be written";
    const std::size_t first = log.find(failed);
    if (c.written) {
      EXPECT_EQ(first, std::string::npos) << log;
      EXPECT_NE(log.find("web page --database "), std::string::npos) << log;
    } else {
      EXPECT_NE(first, std::string::npos) << log;
      EXPECT_EQ(log.find(failed, first + 1), std::string::npos) << "said once: " << log;
      EXPECT_FALSE(fs::exists(index));
    }
  }
}

// The BBS of the fault tests: nodes 1 to 3 with a call each before the watcher starts.
class KestrelWatchFaults : public KestrelWatch {
 protected:
  void SetUp() override {
    for (int node = 4; node <= 10; ++node) {
      fs::remove(tree.Master() /
                 ("ACTIVITY.0" + std::string(node < 10 ? "0" : "") + std::to_string(node)));
    }
    Append(1, Call("06:00", "ANNE"));
    Append(2, Call("06:10", "BERT"));
    Append(3, Call("06:20", "CLEO"));
  }
  // kestrel-watch's configuration with a stand-in for kestrel that sleeps instead of running
  // while the file `hang` exists.
  fs::path WriteHangingConfig(const std::string& more) {
    const fs::path standIn = tree.Root() / "kestrel-stand-in";
    BbsTree::WriteFile(standIn, "#!/bin/sh\n[ -e '" + Hang().string() +
                                    "' ] && exec sleep 600\nexec '" + KESTREL_BINARY +
                                    "' \"$@\"\n");
    fs::permissions(standIn, fs::perms::owner_all);
    fs::path config = WriteConfig(more);
    std::string text = BbsTree::ReadFile(config);
    text.replace(text.find(KESTREL_BINARY), std::string(KESTREL_BINARY).size(), standIn.string());
    BbsTree::WriteFile(config, text);
    return config;
  }
  fs::path Hang() const { return tree.Root() / "hang"; }
  // Another node holding the shared database's write lock.
  struct LockHolder {
    explicit LockHolder(const fs::path& base) {
      engine.SetDbStationNumber(9);
      engine.DbInitEngine(isam::kNetKindDosShare, isam::kBufferSpecMinimum, 0);
      engine.DbOpenFileSet(db, base.string(), false, false, false, true);
      EXPECT_TRUE(engine.DbOk()) << engine.DbErrorCode();
      engine.DbLockAll();
      EXPECT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    }
    ~LockHolder() {
      engine.DbUnlockAll();
      engine.DbCloseFileSet(db);
      engine.DbExitEngine();
    }
    isam::Engine engine;
    isam::FileSet db;
  };
  fs::path DatabaseBase() const { return tree.Master() / "KESTREL" / "KESTREL"; }
};

// What a BBS meets in a year, each alone: after it every call of every log that can be read is
// in the database, the watcher goes on, and its journal says what happened.
struct FaultCase {
  const char* name;
  int shows;                             // a node whose display file lists DORA's call
  std::function<void(BbsTree&)> before;  // before the watcher starts
  std::function<void(BbsTree&)> during;  // once the day is rebuilt
  std::vector<std::string> journal;
  std::map<std::string, int> callers;  // afterwards, with DORA's call on node 1
};

const std::map<std::string, int> kWholeDay = {
    {"ANNE@1", 1}, {"DORA@1", 1}, {"BERT@2", 1}, {"CLEO@3", 1}};
const std::map<std::string, int> kNoNode3 = {{"ANNE@1", 1}, {"DORA@1", 1}, {"BERT@2", 1}};

const FaultCase kFaults[] = {
    {"ActivityZeroOnANetwork",
     2,
     [](BbsTree& t) { t.WriteActivityLog(0, Call("06:30", "ZERO")); },
     [](BbsTree&) {},
     {"the day is rebuilt"},
     {{"ANNE@1", 1}, {"DORA@1", 1}, {"BERT@2", 1}, {"CLEO@3", 1}, {"ZERO@0", 1}}},
    {"FirstNodesDisplayFileUnwritable",
     2,
     [](BbsTree& t) { fs::create_directory(t.Master() / "DISP" / "HELLO1.BBS"); },
     [](BbsTree&) {},
     {"Day rebuilt from 3 activity logs.",
      "node 1: the day is rebuilt but its display file could not be written", "the day is rebuilt",
      "the refresh of node 1 failed; trying again in 10 s"},
     kWholeDay},
    {"ConfiguredNodeWithoutALog",
     2,
     [](BbsTree& t) { fs::remove(t.Master() / "ACTIVITY.003"); },
     [](BbsTree&) {},
     {"ACTIVITY.003 skipped: not found in the Master Path.", "the day is rebuilt"},
     kNoNode3},
    {"FifoInPlaceOfALog",
     2,
     [](BbsTree& t) {
       fs::remove(t.Master() / "ACTIVITY.003");
       ASSERT_EQ(mkfifo((t.Master() / "ACTIVITY.003").c_str(), 0644), 0);
     },
     [](BbsTree&) {},
     {"ACTIVITY.003 skipped: it cannot be opened.", "the day is rebuilt"},
     kNoNode3},
    // Kestrel opens a node's log on every run: node 2's display file waits for its log.
    {"LogRemovedWhileRunning",
     3,
     [](BbsTree&) {},
     [](BbsTree& t) { fs::remove(t.Master() / "ACTIVITY.002"); },
     {"node 2: the activity log was trimmed or replaced", "ACTIVITY.002 skipped",
      "rebuilding the day (the log of node 2 changed)"},
     kWholeDay},
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class KestrelWatchFault : public KestrelWatchFaults,
                          public ::testing::WithParamInterface<FaultCase> {};

TEST_P(KestrelWatchFault, NoCallOfALogThatCanBeReadIsLost) {
  const FaultCase& c = GetParam();
  c.before(tree);
  Watcher watcher(tree, WriteConfig(""));
  ASSERT_TRUE(watcher.WaitForLog("the day is rebuilt")) << watcher.Log();
  c.during(tree);
  Append(1, Call("07:00", "DORA"));
  // Another node's display file lists the call within seconds.
  EXPECT_TRUE(Shows(c.shows, {"ANNE", "DORA"}, seconds(10))) << watcher.Log();
  for (const std::string& line : c.journal) {
    EXPECT_TRUE(watcher.WaitForLog(line, 1, seconds(15))) << line << "\n" << watcher.Log();
  }
  EXPECT_FALSE(watcher.Ended()) << watcher.Log();
  EXPECT_EQ(watcher.Stop(), 0) << watcher.Log();
  EXPECT_EQ(DumpedCallers(tree), c.callers) << watcher.Log();
}

INSTANTIATE_TEST_SUITE_P(Faults, KestrelWatchFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KestrelWatchFaults, SigtermDuringARebuildLetsItFinish) {
  Watcher first(tree, WriteConfig(""));
  ASSERT_TRUE(first.WaitForLog("the day is rebuilt")) << first.Log();
  ASSERT_EQ(first.Stop(), 0);
  // Calls while no watcher ran; the next one's rebuild waits for another node's lock.
  Append(1, Call("07:00", "DORA"));
  Append(3, Call("07:05", "EMIL"));
  auto holder = std::make_unique<LockHolder>(DatabaseBase());
  Watcher watcher(tree, WriteConfig(""), "watch2.log");
  ASSERT_TRUE(watcher.WaitForLog("/R1,2,3 /H1 /S-: Database lock retry")) << watcher.Log();
  watcher.Signal(SIGTERM);
  ASSERT_TRUE(watcher.WaitForLog("stopping on SIGTERM; waiting for the running Kestrel"))
      << watcher.Log();
  holder.reset();
  EXPECT_EQ(watcher.Stop(), 0);
  const std::string log = watcher.Log();
  EXPECT_NE(log.find("Day rebuilt from 3 activity logs.", log.find("stopping on SIGTERM")),
            std::string::npos)
      << log;
  EXPECT_EQ(DumpedCallers(tree),
            (std::map<std::string, int>{
                {"ANNE@1", 1}, {"DORA@1", 1}, {"BERT@2", 1}, {"CLEO@3", 1}, {"EMIL@3", 1}}));
}

TEST_F(KestrelWatchFaults, SighupReloadsWhenNoRunIsGoingAndKeepsTheOldOnABadFile) {
  const fs::path config = WriteConfig("");
  const std::string good = BbsTree::ReadFile(config);
  // The database is there (node 1 recorded its call), and another node holds its lock.
  ASSERT_EQ(tree.Run(RunSpec({"/L", "/S-"}, {{"WCNODEID", "1"}})).exitCode, 0);
  auto holder = std::make_unique<LockHolder>(DatabaseBase());
  Watcher watcher(tree, config);
  ASSERT_TRUE(watcher.WaitForLog("Database lock retry")) << watcher.Log();
  // During the rebuild: the reload waits for it.
  watcher.Signal(SIGHUP);
  ASSERT_TRUE(
      watcher.WaitForLog("SIGHUP: reloading the configuration once the running Kestrel has ended"))
      << watcher.Log();
  holder.reset();
  ASSERT_TRUE(watcher.WaitForLogAfter("the day is rebuilt", "configuration reloaded", seconds(15)))
      << watcher.Log();

  // While idle, a new node's table: the day is rebuilt with it.
  BbsTree::WriteFile(config, good + "[[node]]\nnumber = 4\noutputs = \"/H4 /S-\"\n");
  Append(4, Call("06:40", "FINN"));
  watcher.Signal(SIGHUP);
  ASSERT_TRUE(watcher.WaitForLog("configuration reloaded: nodes or paths changed"))
      << watcher.Log();
  ASSERT_TRUE(watcher.WaitForLog("rebuilding the day (the configuration changed)"))
      << watcher.Log();
  EXPECT_TRUE(Shows(4, {"ANNE", "FINN"}, seconds(10))) << watcher.Log();

  // A bad file is reported and the one in force kept.
  BbsTree::WriteFile(config, good + "poll_seconds = [\n");
  watcher.Signal(SIGHUP);
  ASSERT_TRUE(watcher.WaitForLog(
      "the configuration was not reloaded, the one in force is kept: " + config.string() + ":"))
      << watcher.Log();
  Append(4, Call("07:00", "GWEN"));
  EXPECT_TRUE(Shows(4, {"GWEN"})) << watcher.Log();
  EXPECT_FALSE(watcher.Ended());
  EXPECT_EQ(watcher.Stop(), 0);
  EXPECT_EQ(DumpedCallers(tree),
            (std::map<std::string, int>{
                {"ANNE@1", 1}, {"BERT@2", 1}, {"CLEO@3", 1}, {"FINN@4", 1}, {"GWEN@4", 1}}));
}

TEST_F(KestrelWatchFaults, ARunThatNeverEndsIsKilledAtItsDeadlineAndTheDayRebuilt) {
  const fs::path config = WriteHangingConfig("deadline_seconds = 2\n");
  Watcher watcher(tree, config);
  ASSERT_TRUE(watcher.WaitForLog("the day is rebuilt")) << watcher.Log();
  for (const char* refreshed : {"node 2 /H2 /S-: exit 0", "node 3 /H3 /S-: exit 0"}) {
    ASSERT_TRUE(watcher.WaitForLog(refreshed)) << watcher.Log();
  }
  BbsTree::WriteFile(Hang(), "");
  Append(2, Call("07:00", "DORA"));
  ASSERT_TRUE(
      watcher.WaitForLog("node 2 /L /H2 /S-: still going after its deadline of 2 s (call): killed"))
      << watcher.Log();
  fs::remove(Hang());
  ASSERT_TRUE(watcher.WaitForLog("rebuilding the day (the run for a call on node 2 was killed)"))
      << watcher.Log();
  ASSERT_TRUE(watcher.WaitForLog("the day is rebuilt", 2)) << watcher.Log();
  EXPECT_TRUE(Shows(1, {"DORA"}, seconds(10))) << watcher.Log();

  // SIGTERM while a run hangs ends the watcher within one deadline.
  ASSERT_TRUE(watcher.WaitForLog("node 3 /H3 /S-: exit 0", 2, seconds(20))) << watcher.Log();
  BbsTree::WriteFile(Hang(), "");
  Append(3, Call("07:10", "EMIL"));
  ASSERT_TRUE(watcher.WaitForLog("node 3 /L /H3 /S-: started")) << watcher.Log();
  const Clock::time_point stop = Clock::now();
  EXPECT_EQ(watcher.Stop(), 0) << watcher.Log();
  EXPECT_LT(Clock::now() - stop, seconds(5)) << watcher.Log();
  EXPECT_EQ(DumpedCallers(tree), (std::map<std::string, int>{
                                     {"ANNE@1", 1}, {"BERT@2", 1}, {"DORA@2", 1}, {"CLEO@3", 1}}));
}

// A FIFO where a file should be is refused with a message, never waited on.
TEST_F(KestrelWatchFaults, AFifoInPlaceOfAFileIsRefusedNotWaitedOn) {
  struct Case {
    fs::path (*where)(const BbsTree&);
    std::string said;
  };
  const Case cases[] = {
      {[](const BbsTree& t) { return t.WorkDir() / "KESTREL.CFG"; }, "KESTREL.CFG -> "},
      {[](const BbsTree& t) { return t.Master() / "MAKEWILD.DAT"; }, "MAKEWILD.DAT -> "},
  };
  for (const Case& c : cases) {
    const fs::path fifo = c.where(tree);
    const std::string kept = BbsTree::ReadFile(fifo);
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Watcher watcher(tree, WriteConfig(""), fifo.filename().string() + ".log");
    EXPECT_TRUE(WaitUntil([&] { return watcher.Ended(); }, seconds(10))) << watcher.Log();
    EXPECT_EQ(watcher.Stop(), 1);
    EXPECT_NE(watcher.Log().find(c.said), std::string::npos) << watcher.Log();
    EXPECT_NE(watcher.Log().find(": not a regular file"), std::string::npos) << watcher.Log();
    fs::remove(fifo);
    BbsTree::WriteFile(fifo, kept);
  }

  // KESTREL.ERR: a run that fails writes there; the watcher reads it without waiting (a run
  // that waits on it meets its deadline).
  ASSERT_EQ(mkfifo((tree.Master() / "KESTREL.ERR").c_str(), 0644), 0);
  fs::remove_all(tree.Master() / "KESTREL");
  Watcher watcher(tree, WriteConfig("deadline_seconds = 2\n"), "err.log");
  ASSERT_TRUE(watcher.WaitForLog("the rebuild failed; trying again in 10 s")) << watcher.Log();
  EXPECT_FALSE(watcher.Ended());
  EXPECT_EQ(watcher.Stop(), 0);
}

// A node's emulator that did not change its date at midnight writes 24:xx on yesterday's date,
// another's clock is minutes behind: each is said once on the journal and in KESTREL.ERR, and
// a call that the clock behind dated on the day before is said to be added to that day. The watcher
// runs in a time zone where it is five minutes past midnight.
TEST_F(KestrelWatchFaults, ANodesClockThatDisagreesIsReported) {
  const TestZone zone = ZoneWhereTheClockReads(5 * 60 + 10);
  const std::string yesterday = zone.Today(1);
  tree.WriteActivityLog(1, Call("00:01", "ANNE", zone.Today()));
  tree.WriteActivityLog(2, Call("00:02", "BERT", zone.Today()));
  tree.WriteActivityLog(3, Call("00:03", "CLEO", zone.Today()));
  Watcher watcher(tree, WriteConfig(""), "watch.log", zone.tz);
  ASSERT_TRUE(watcher.WaitForLog("the day is rebuilt")) << watcher.Log();
  // One call at a time: two calls before a run would be taken by a rebuild instead.
  Append(1, Call("24:05", "NIGHT OWL", yesterday));
  ASSERT_TRUE(watcher.WaitForLog("node 1 /L /H1 /S-: exit ")) << watcher.Log();
  Append(1, Call("24:06", "NIGHT OWL", yesterday));
  ASSERT_TRUE(watcher.WaitForLog("node 1 /L /H1 /S-: exit ", 2)) << watcher.Log();
  ASSERT_TRUE(watcher.WaitForLog(
      "node 1's emulator did not change its date at midnight: restart it after midnight"))
      << watcher.Log();
  Append(2, Call("23:58", "LATE LARRY", yesterday));
  ASSERT_TRUE(watcher.WaitForLog("node 2's clock is ")) << watcher.Log();
  // A call begun before midnight by a clock behind is yesterday's: added to the kept day.
  ASSERT_TRUE(watcher.WaitForLog("node 2: LATE LARRY's call began on " + yesterday.substr(0, 5) +
                                 " and was added to that day's callers"))
      << watcher.Log();
  EXPECT_EQ(watcher.Stop(), 0);
  const std::string log = watcher.Log();
  EXPECT_NE(log.find("minutes behind this machine's"), std::string::npos) << log;
  // Once per node and day.
  EXPECT_EQ(log.find("did not change its date"), log.rfind("did not change its date")) << log;
  const std::string errors = BbsTree::ReadFile(tree.Master() / "KESTREL.ERR");
  EXPECT_NE(errors.find("Non-Fatal Error.  Node 1's emulator did not change its date at "
                        "midnight: restart it after midnight.\r\nDate : "),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("Non-Fatal Error.  Node 2's clock is "), std::string::npos) << errors;
  // Read as today's calls at 00:05 and 00:06 (this needs Kestrel's reading of 24:xx lines).
  EXPECT_EQ(DumpedCallers(tree, "C:\\WC30\\KESTREL\\KESTREL", zone.tz),
            (std::map<std::string, int>{
                {"ANNE@1", 1}, {"NIGHT OWL@1", 2}, {"BERT@2", 1}, {"CLEO@3", 1}}));
}

// Where Kestrel says a call went decides what the watcher reports and runs next: a call added
// to a kept day is said as such, reruns the daily run that shows that day and refreshes no
// other node (their files show today); a call Kestrel did not record is reported with its own
// reason. A stand-in for kestrel says these words for /L runs; every other run is Kestrel's.
TEST_F(KestrelWatchFaults, WhereKestrelSaysACallWentIsReported) {
  const TestZone zone = ZoneWhereTheClockReads(12 * 3600);
  const fs::path say = tree.Root() / "say";
  const fs::path standIn = tree.Root() / "kestrel-stand-in";
  BbsTree::WriteFile(standIn, "#!/bin/sh\ncase \"$1\" in\n/L) cat '" + say.string() +
                                  "'; exit 0;;\n/Y) echo 'a kept day shown'; exit 0;;\nesac\n"
                                  "exec '" +
                                  KESTREL_BINARY + "' \"$@\"\n");
  fs::permissions(standIn, fs::perms::owner_all);
  fs::path config = WriteConfig("[daily]\nat = \"03:00\"\nnode = 2\noutputs = \"/Y /B1\"\n");
  std::string text = BbsTree::ReadFile(config);
  text.replace(text.find(KESTREL_BINARY), std::string(KESTREL_BINARY).size(), standIn.string());
  BbsTree::WriteFile(config, text);
  Watcher watcher(tree, config, "watch.log", zone.tz);
  ASSERT_TRUE(watcher.WaitForLog("the day is rebuilt")) << watcher.Log();
  // Let the rebuild's refreshes pass before the call.
  std::this_thread::sleep_for(seconds(3));

  const std::string yesterday = zone.Today(1);
  BbsTree::WriteFile(
      say, app::KeptDayAddLine("NIGHT OWL", platform::DateFromText("mm/dd/yy", yesterday)) + "\n");
  Append(1, Call("12:00", "NIGHT OWL", zone.Today()));
  const std::string added = "node 1: NIGHT OWL's call began on " + yesterday.substr(0, 5) +
                            " and was added to that day's callers";
  ASSERT_TRUE(watcher.WaitForLog(added)) << watcher.Log();
  ASSERT_TRUE(watcher.WaitForLogAfter(added, "node 2 /Y /B1: started (daily)", seconds(30)))
      << watcher.Log();
  std::this_thread::sleep_for(watch::RunPlanner::kRefreshDelay + seconds(2));
  std::string log = watcher.Log();
  EXPECT_EQ(log.find("(refresh)", log.find(added)), std::string::npos) << log;
  EXPECT_EQ(log.find("was not recorded"), std::string::npos) << log;

  // Already in the kept day: recorded, nothing to say.
  BbsTree::WriteFile(
      say,
      app::KeptDayAlreadyLine("NIGHT OWL", platform::DateFromText("mm/dd/yy", yesterday)) + "\n");
  Append(1, Call("12:01", "NIGHT OWL", zone.Today()));
  ASSERT_TRUE(watcher.WaitForLog("node 1 /L /H1 /S-: exit 0", 2)) << watcher.Log();

  const std::string reason = "NIGHT OWL's call of 12/01/26 23:59 is of a day no longer kept";
  BbsTree::WriteFile(say, std::string(app::kNotRecordedStart) + reason + ".\n");
  Append(1, Call("12:02", "NIGHT OWL", zone.Today()));
  ASSERT_TRUE(watcher.WaitForLog("node 1: the call that ended was not recorded: " + reason))
      << watcher.Log();
  EXPECT_EQ(watcher.Stop(), 0);
  log = watcher.Log();
  EXPECT_EQ(log.find("was not recorded"), log.rfind("was not recorded")) << log;
  EXPECT_EQ(log.find("not dated today"), std::string::npos) << log;
  const std::string errors = BbsTree::ReadFile(tree.Master() / "KESTREL.ERR");
  EXPECT_NE(errors.find("Non-Fatal Error.  Node 1: the call that ended was not recorded: " +
                        reason + ".\r\n"),
            std::string::npos)
      << errors;
}

// --check-config looks at what the runs need: each problem that would make a run fail is one
// line and exit 1; warnings alone leave exit 0.
TEST(KestrelWatchCheck, SaysWhatTheRunsWouldMiss) {
  struct Case {
    const char* what;
    std::function<void(BbsTree&)> change;
    std::string more;  // configuration keys before [drives]
    std::vector<std::string> args;
    int exit;
    std::string said;
  };
  const Case cases[] = {
      {"sound", [](BbsTree&) {}, "", {}, 0, "permissions:  as user root (uid 0)"},
      {"no database directory",
       [](BbsTree& t) { fs::remove_all(t.Master() / "KESTREL"); },
       "",
       {},
       1,
       "problem: the callers database's directory (MAKEWILD.DAT) C:\\WC30\\KESTREL\\ -> "},
      {"no display directory",
       [](BbsTree& t) { fs::remove_all(t.Master() / "DISP"); },
       "",
       {},
       1,
       "problem: the display path (KESTREL.CFG) C:\\WC30\\DISP\\ -> "},
      {"no bulletin directory for the daily run",
       [](BbsTree& t) { fs::remove_all(t.Master() / "BULL"); },
       "[daily]\nat = \"23:59\"\nnode = 1\noutputs = \"/B1\"\n",
       {},
       1,
       "problem: the bulletin path (KESTREL.CFG) C:\\WC30\\BULL\\ -> "},
      {"an unmapped drive letter",
       [](BbsTree& t) { t.WriteConfig("C:\\WC30\\\r\nD:\\DISP\\\r\nC:\\WC30\\BULL\\\r\n"); },
       "",
       {},
       1,
       "problem: the display path (KESTREL.CFG) D:\\DISP\\ is on drive D:, which [drives] does not "
       "map"},
      {"no KESTREL.CFG",
       [](BbsTree& t) { fs::remove(t.WorkDir() / "KESTREL.CFG"); },
       "",
       {},
       0,
       "warning: no KESTREL.CFG in "},
      {"a configured node without a log",
       [](BbsTree& t) { fs::remove(t.Master() / "ACTIVITY.003"); },
       "",
       {},
       0,
       "warning: node 3: "},
      {"NetWare",
       [](BbsTree& t) { t.WriteMakewild("Kestrel Test BBS", "C:\\WC30\\KESTREL\\", 1); },
       "",
       {},
       1,
       "problem: MAKEWILD.DAT gives network kind 1"},
      {"another user", [](BbsTree&) {}, "", {"--user", "nobody"}, 1, "problem: workdir "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree;
    c.change(tree);
    const fs::path config = tree.Root() / "watch.toml";
    BbsTree::WriteFile(config, "kestrel = \"" + std::string(KESTREL_BINARY) + "\"\nworkdir = \"" +
                                   tree.WorkDir().string() + "\"\n" + c.more + "[drives]\nC = \"" +
                                   tree.Root().string() + "\"\n" +
                                   "[[node]]\nnumber = 1\noutputs = \"/H1 /S-\"\n"
                                   "[[node]]\nnumber = 3\noutputs = \"/H3 /S-\"\n");
    std::vector<std::string> args = {"--config", config.string(), "--check-config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = tree.Run(RunSpec(args, {}, {}, WatchBinary()));
    EXPECT_EQ(r.exitCode, c.exit) << r.out << r.err;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out << r.err;
    // A problem is never hidden among warnings: exit 1 exactly when a line says "problem:".
    EXPECT_EQ(r.out.find("problem:") != std::string::npos, c.exit == 1) << r.out;
  }
}

}  // namespace
}  // namespace e2e
