#include "tools/watch/watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tools/watch/kestrel_run.h"
#include "tools/watch/local_time.h"
#include "tools/watch/log_follower.h"
#include "tools/watch/run_planner.h"
#include "tools/watch/watch_log.h"

namespace watch {
namespace {

using Steady = std::chrono::steady_clock;

constexpr int kNetworkPollSeconds = 2;
// Just after midnight, so that Kestrel's clock already shows the new date.
constexpr int kNewDaySecond = 2;

std::string Describe(int node, const std::vector<std::string>& args) {
  std::string text = "node " + std::to_string(node);
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

bool IsActivityName(const char* name) {
  return strncasecmp(name, "ACTIVITY.", 9) == 0;
}

class Watcher {
 public:
  Watcher(const WatchConfig& config, const BbsSite& site)
      : config_(config), site_(site), mode_(ChooseFollowMode(config, site)) {}

  int Run();

 private:
  struct Active {
    PlannedRun plan;
    std::unique_ptr<KestrelRun> run;
  };

  bool SetUp();
  void CheckLogs();
  void StartRuns();
  void ReadSignals();
  void ReadInotify();
  void FinishRuns();
  int TimeoutMs() const;
  void CheckClock();

  const WatchConfig& config_;
  const BbsSite& site_;
  FollowMode mode_;
  std::map<int, LogFollower> followers_;
  std::unique_ptr<RunPlanner> planner_;
  std::vector<Active> active_;
  int signalFd_ = -1;
  int inotifyFd_ = -1;
  bool stopping_ = false;
  Steady::time_point nextPoll_{};
  WallClock::time_point nextNewDay_{}, nextDaily_{};
};

bool Watcher::SetUp() {
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&mask, sig);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signalFd_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0) {
    LogLine(std::string("cannot receive signals: ") + std::strerror(errno));
    return false;
  }
  if (mode_.pollSeconds == 0) {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::uint32_t events = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO |
                                 IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
                                 IN_MOVE_SELF;
    if (inotifyFd_ < 0 || inotify_add_watch(inotifyFd_, site_.masterLinux.c_str(), events) < 0) {
      LogLine("cannot follow " + site_.masterLinux + " with inotify: " + std::strerror(errno));
      return false;
    }
  }

  std::vector<PlannerNode> nodes;
  for (const NodeConfig& node : config_.nodes) {
    nodes.push_back({node.number, node.outputs, node.nodeOnly});
    LogFollower follower(ActivityLogPath(site_, node.number));
    follower.Baseline();
    followers_.emplace(node.number, std::move(follower));
  }
  std::optional<PlannerDaily> daily;
  if (config_.daily) daily = PlannerDaily{config_.daily->node, config_.daily->outputs};
  const BbsSite* site = &site_;
  planner_ = std::make_unique<RunPlanner>(std::move(nodes), daily, site_.networkKind == 0,
                                          [site] { return ActivityLogsPresent(*site); });
  planner_->RebuildWanted("the watcher started");

  const WallClock::time_point now = WallClock::now();
  nextNewDay_ = NextLocalTime(now, 0, 0, kNewDaySecond);
  if (config_.daily) nextDaily_ = NextLocalTime(now, config_.daily->hour, config_.daily->minute, 0);
  nextPoll_ = Steady::now();
  return true;
}

void Watcher::CheckLogs() {
  for (auto& [node, follower] : followers_) {
    // A log that is not there yet may appear with another letter case.
    if (access(follower.Path().c_str(), F_OK) != 0) follower.SetPath(ActivityLogPath(site_, node));
    const LogChange change = follower.Check();
    if (change.inDoubt) {
      LogLine("node " + std::to_string(node) + ": the activity log was trimmed or replaced");
      planner_->RebuildWanted("the log of node " + std::to_string(node) + " changed");
    }
    if (change.callsEnded > 0) {
      LogLine("node " + std::to_string(node) + ": " +
              (change.callsEnded == 1 ? std::string("a call ended")
                                      : std::to_string(change.callsEnded) + " calls ended"));
      planner_->CallsEnded(node, change.callsEnded);
    }
  }
}

void Watcher::StartRuns() {
  if (stopping_) return;
  std::vector<PlannedRun> plans = planner_->Start(Steady::now());
  for (const std::string& note : planner_->TakeNotes()) LogLine(note);
  for (PlannedRun& plan : plans) {
    RunSetup setup;
    setup.program = config_.kestrel;
    setup.workdir = config_.workdir;
    setup.node = plan.node;
    setup.args = plan.args;
    // Errors before KESTREL.CFG is read go to the working directory's error log.
    setup.errorLogs = {ErrorLogPath(site_.masterDos), config_.workdir + "/KESTREL.ERR"};
    auto run = std::make_unique<KestrelRun>();
    std::string message;
    LogLine(Describe(plan.node, plan.args) + ": started (" + plan.purpose + ")");
    if (!run->Start(setup, message)) {
      LogLine(Describe(plan.node, plan.args) + ": " + message);
      planner_->Finished(plan, false, Steady::now());
      continue;
    }
    active_.push_back({std::move(plan), std::move(run)});
  }
  for (const std::string& note : planner_->TakeNotes()) LogLine(note);
}

void Watcher::ReadSignals() {
  signalfd_siginfo info;
  while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if ((info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) && !stopping_) {
      stopping_ = true;
      LogLine(std::string("stopping on ") + (info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT") +
              (active_.empty() ? "" : "; waiting for the running Kestrel"));
    }
  }
  for (Active& a : active_) a.run->Reap();
}

void Watcher::ReadInotify() {
  alignas(inotify_event) char buffer[8192];
  bool relevant = false;
  for (;;) {
    const ssize_t got = read(inotifyFd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // An overflow or a change of the directory itself: look at every log.
      if ((event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 || event->len == 0 ||
          IsActivityName(event->name)) {
        relevant = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (relevant) CheckLogs();
}

void Watcher::FinishRuns() {
  for (auto it = active_.begin(); it != active_.end();) {
    const std::string who = Describe(it->plan.node, it->plan.args);
    it->run->ReadOutput([&](const std::string& line) { LogLine(who + ": " + line); });
    it->run->Reap();
    if (!it->run->Done()) {
      ++it;
      continue;
    }
    char figures[64];
    std::snprintf(figures, sizeof figures, "exit %d after %.2f s", it->run->ExitCode(),
                  it->run->Seconds());
    const bool ok = it->run->ExitCode() == 0;
    LogLine(who + ": " + figures);
    if (!ok) {
      for (const std::string& line : it->run->ErrorLogLines()) LogLine(who + ": KESTREL.ERR: " + line);
    }
    planner_->Finished(it->plan, ok, Steady::now());
    it = active_.erase(it);
  }
  for (const std::string& note : planner_->TakeNotes()) LogLine(note);
}

void Watcher::CheckClock() {
  const WallClock::time_point now = WallClock::now();
  if (now >= nextNewDay_) {
    LogLine("a new day: every node's display file once");
    planner_->NewDay();
    nextNewDay_ = NextLocalTime(now, 0, 0, kNewDaySecond);
  }
  if (config_.daily && now >= nextDaily_) {
    planner_->DailyDue();
    nextDaily_ = NextLocalTime(now, config_.daily->hour, config_.daily->minute, 0);
  }
}

int Watcher::TimeoutMs() const {
  using std::chrono::milliseconds;
  const Steady::time_point now = Steady::now();
  const WallClock::time_point wallNow = WallClock::now();
  // Wall-clock deadlines are looked at again at least once a minute, so that a clock that is
  // set (or a suspend) delays the new day's run by a minute at most.
  milliseconds wait = std::chrono::minutes(1);
  auto closer = [&](milliseconds candidate) {
    if (candidate < wait) wait = candidate;
  };
  closer(std::chrono::duration_cast<milliseconds>(nextNewDay_ - wallNow));
  if (config_.daily) closer(std::chrono::duration_cast<milliseconds>(nextDaily_ - wallNow));
  if (mode_.pollSeconds > 0) closer(std::chrono::duration_cast<milliseconds>(nextPoll_ - now));
  if (std::optional<Steady::time_point> retry = planner_->NextRetry()) {
    closer(std::chrono::duration_cast<milliseconds>(*retry - now));
  }
  if (wait.count() < 0) wait = milliseconds(0);
  return static_cast<int>(wait.count()) + 1;
}

int Watcher::Run() {
  if (!SetUp()) return 1;
  LogLine("watching " + std::to_string(config_.nodes.size()) + " node(s) in " + site_.masterLinux +
          " (" + mode_.why + ")");
  for (;;) {
    StartRuns();
    if (stopping_ && active_.empty()) {
      LogLine("stopped");
      return 0;
    }
    std::vector<pollfd> fds{{signalFd_, POLLIN, 0}};
    if (inotifyFd_ >= 0) fds.push_back({inotifyFd_, POLLIN, 0});
    for (const Active& a : active_) {
      if (a.run->OutputFd() >= 0) fds.push_back({a.run->OutputFd(), POLLIN, 0});
    }
    const int ready = poll(fds.data(), fds.size(), TimeoutMs());
    if (ready < 0 && errno != EINTR) {
      LogLine(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    ReadSignals();
    if (inotifyFd_ >= 0) ReadInotify();
    if (mode_.pollSeconds > 0 && Steady::now() >= nextPoll_) {
      CheckLogs();
      nextPoll_ = Steady::now() + std::chrono::seconds(mode_.pollSeconds);
    }
    FinishRuns();
    CheckClock();
  }
}

}  // namespace

FollowMode ChooseFollowMode(const WatchConfig& config, const BbsSite& site) {
  if (config.pollSeconds) {
    if (*config.pollSeconds == 0) return {0, "inotify, as poll_seconds = 0 asks"};
    return {*config.pollSeconds,
            "polling every " + std::to_string(*config.pollSeconds) + " s, as poll_seconds asks"};
  }
  std::optional<FileSystemKind> fs = FileSystemOf(site.masterLinux);
  if (fs && fs->network) {
    return {kNetworkPollSeconds, "polling every " + std::to_string(kNetworkPollSeconds) +
                                     " s: the logs are on a network file system (" + fs->name +
                                     ")"};
  }
  // "ext4", or "local (0x...)" for a kind without a name here.
  std::string kind = fs ? fs->name : std::string();
  if (kind.rfind("local ", 0) == 0) kind = kind.substr(7, kind.size() - 8);
  return {0, "inotify: the logs are on a local file system" +
                 (kind.empty() ? std::string() : " (" + kind + ")")};
}

int RunWatcher(const WatchConfig& config, const BbsSite& site) {
  Watcher watcher(config, site);
  return watcher.Run();
}

}  // namespace watch
