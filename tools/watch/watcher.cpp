/*
 * Runs the watcher as a single-threaded poll loop in Watcher::Run. It waits on a signalfd, on
 * inotify (or polls at a set interval), and on the output of the Kestrel runs it has started. Log
 * changes are turned into calls by LogFollower and passed to a RunPlanner, which decides which
 * runs to start, kill or rebuild. Each run in progress is an Active whose output lines FinishRuns
 * classifies. A SIGHUP reload happens only when no run is active, and Follow recreates the planner
 * from the setup in force.
 */
#include "tools/watch/watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/call_texts.h"
#include "app/day_rebuild.h"
#include "console/error_paths.h"
#include "platform/dates.h"
#include "platform/dos_file.h"
#include "platform/environment.h"
#include "platform/file_problem.h"
#include "tools/watch/clock_check.h"
#include "tools/watch/kept_day_line.h"
#include "tools/watch/kestrel_run.h"
#include "tools/watch/local_time.h"
#include "tools/watch/log_follower.h"
#include "tools/watch/run_planner.h"
#include "tools/watch/watch_log.h"

namespace watch {
namespace {

using Steady = std::chrono::steady_clock;

// Used only when poll_seconds is not set and the master directory is on a network file system,
// where inotify may miss changes made on other machines.
constexpr int kNetworkPollSeconds = 2;
// Just after midnight, so that Kestrel's clock already shows the new date.
constexpr int kNewDaySecond = 2;
// A killed run that still has not ended after this long (a process stuck in the kernel on a
// stalled share) no longer keeps a stopping watcher.
constexpr std::chrono::seconds kKillGrace{10};

// "node 3 /H2" for node 3 with args {"/H2"}, or "web page ..." for the web slot.
std::string Describe(int node, const std::vector<std::string>& args) {
  std::string text = node == kWebSlot ? std::string("web page") : "node " + std::to_string(node);
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

// Case-insensitive, so "activity.3" and "ACTIVITY.3" both count as a node's log.
bool IsActivityName(const char* name) {
  return strncasecmp(name, "ACTIVITY.", 9) == 0;
}

// kestrel-web's command line: the callers database of MAKEWILD.DAT, the master path's logs,
// the network kind (a read lock where the nodes share the database), then the sysop's switches
// (a later --database or --station wins) and the directory.
std::vector<std::string> WebArgs(const WebConfig& web, const BbsSite& site) {
  // With site.databaseDos "C:\DB\", the run gets "--database C:\DB\KESTREL --logs <master>
  // --network <kind>", then the sysop's switches, then the directory last.
  std::vector<std::string> args = {"--database", site.databaseDos + "KESTREL",
                                   "--logs",     site.masterDos,
                                   "--network",  std::to_string(site.networkKind)};
  args.insert(args.end(), web.args.begin(), web.args.end());
  args.push_back(web.dir);
  return args;
}

// "Adding CALLER M to the callers of 12/14/26.": the caller and the kept day. Today's
// "Adding CALLER M to database." starts alike; the middle tells them apart.
std::optional<std::pair<std::string, platform::Date>> KeptDayAdd(const std::string& line) {
  if (line.rfind(app::kKeptDayAddStart, 0) != 0) return std::nullopt;
  // rfind takes the last occurrence of the middle text. It must come after the start text, so a
  // line that is only the start is rejected.
  const std::size_t middle = line.rfind(app::kKeptDayAddMiddle);
  if (middle == std::string::npos || middle < app::kKeptDayAddStart.size()) return std::nullopt;
  std::string date = line.substr(middle + app::kKeptDayAddMiddle.size());
  if (!date.empty() && date.back() == '.') date.pop_back();
  const platform::Date day = platform::DateFromText("mm/dd/yy", date);
  if (day == platform::kBadDate) return std::nullopt;
  return std::make_pair(
      line.substr(app::kKeptDayAddStart.size(), middle - app::kKeptDayAddStart.size()), day);
}

// The nodes and paths that make up the day: a change of any of them rebuilds it.
bool SameDay(const WatchSetup& a, const WatchSetup& b) {
  // Daily jobs, web, poll_seconds and deadline_seconds are left out, so changing only those does
  // not force a rebuild.
  return a.config.nodes == b.config.nodes && a.config.drives == b.config.drives &&
         a.config.workdir == b.config.workdir && a.config.kestrel == b.config.kestrel &&
         a.site == b.site;
}

class Watcher {
 public:
  // memoryPath_ is declared before clockCheck_, so it is set before clockCheck_ is built from it.
  Watcher(std::string file, ProgramSearch search, WatchSetup setup)
      : file_(std::move(file)),
        search_(std::move(search)),
        setup_(std::move(setup)),
        memoryPath_(OnceADayPath()),
        clockCheck_(memoryPath_) {}

  int Run();

 private:
  struct Active {
    PlannedRun plan;
    std::unique_ptr<KestrelRun> run;
    bool killed = false;
    Steady::time_point killedAt{};
    // Lets a rebuild that exits non-zero still count as kDatabaseDone.
    bool databaseDone = false;  // a rebuild said its database work is durable
    bool recorded = false;      // a scan said it added, changed or already had a call
    // A scan that added its call to a kept day: the caller's name and the day.
    std::optional<std::pair<std::string, platform::Date>> keptDayAdd;
    std::string notRecorded;  // Kestrel's reason for not recording the call, when it gave one
    // A refresh's transcript, shown only when it fails: with ten nodes every call brings nine.
    std::vector<std::string> held;
  };

  bool SetUp();
  bool Follow();
  std::unique_ptr<RunPlanner> NewPlanner() const;
  void Reload();
  void CheckLogs();
  void CheckNodeClock(int node, const std::string& endLine);
  // A warning about a node: on the watcher's output and in the BBS's KESTREL.ERR.
  void Warn(int node, const std::string& text);
  void StartRuns();
  void ReadSignals();
  void ReadInotify();
  void FinishRuns();
  void KillOverdue();
  int TimeoutMs() const;
  void CheckClock();
  void ScheduleClock();
  bool StuckRunsOnly() const;

  const WatchConfig& Config() const { return setup_.config; }
  const BbsSite& Site() const { return setup_.site; }

  std::string file_;
  ProgramSearch search_;
  WatchSetup setup_;
  // pollSeconds 0 means inotify on the master directory, and anything above 0 means polling at
  // that interval.
  FollowMode mode_;
  std::map<int, LogFollower> followers_;
  std::unique_ptr<RunPlanner> planner_;
  std::vector<Active> active_;
  int signalFd_ = -1;
  int inotifyFd_ = -1;
  int watchDescriptor_ = -1;
  bool stopping_ = false;
  bool reloadWanted_ = false;
  std::string memoryPath_;  // what was said today; empty: in memory only
  ClockCheck clockCheck_;
  Steady::time_point nextPoll_{};
  WallClock::time_point nextNewDay_{};
  // Indexed like Config().dailies and refilled by ScheduleClock.
  std::vector<WallClock::time_point> nextDailies_;  // one a daily job
};

bool Watcher::SetUp() {
  // A journal or terminal that goes away must not end the watcher; the runs inherit this.
  signal(SIGPIPE, SIG_IGN);
  // The signals are blocked before the signalfd is made, so they queue on the descriptor instead
  // of acting at once. SIGCHLD is included so a run's end wakes poll.
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&mask, sig);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signalFd_ = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0) {
    LogLine(std::string("cannot receive signals: ") + std::strerror(errno));
    return false;
  }
  inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd_ < 0) {
    LogLine(std::string("cannot use inotify: ") + std::strerror(errno));
    return false;
  }
  return Follow();
}

// Follows the logs of the setup in force, and plans its runs afresh.
bool Watcher::Follow() {
  mode_ = ChooseFollowMode(Config(), Site());
  // The old watch is removed first. With polling, no new watch is added and watchDescriptor_ stays
  // -1.
  if (watchDescriptor_ >= 0) inotify_rm_watch(inotifyFd_, watchDescriptor_);
  watchDescriptor_ = -1;
  if (mode_.pollSeconds == 0) {
    const std::uint32_t events = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO |
                                 IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
                                 IN_MOVE_SELF;
    watchDescriptor_ = inotify_add_watch(inotifyFd_, Site().masterLinux.c_str(), events);
    if (watchDescriptor_ < 0) {
      LogLine("cannot follow " + Site().masterLinux + " with inotify: " + std::strerror(errno));
      return false;
    }
  }
  std::map<int, LogFollower> followers;
  for (const NodeConfig& node : Config().nodes) {
    const std::string path = ActivityLogPath(Site(), node.number);
    auto kept = followers_.find(node.number);
    // A follower whose path is unchanged is moved over and keeps its place in the log. New or
    // moved logs get a fresh follower, baselined before use.
    if (kept != followers_.end() && kept->second.Path() == path) {
      followers.emplace(node.number, std::move(kept->second));
      continue;
    }
    LogFollower follower(path);
    follower.Baseline();
    followers.emplace(node.number, std::move(follower));
  }
  followers_ = std::move(followers);
  // A fresh planner forgets pending work, which is why Reload records what was waiting beforehand.
  // nextPoll_ set to now makes the first poll check happen at once.
  planner_ = NewPlanner();
  ScheduleClock();
  nextPoll_ = Steady::now();
  return true;
}

std::unique_ptr<RunPlanner> Watcher::NewPlanner() const {
  std::vector<PlannerNode> nodes;
  for (const NodeConfig& node : Config().nodes)
    nodes.push_back({node.number, node.outputs, node.nodeOnly});
  std::vector<PlannerDaily> daily;
  for (const DailyConfig& job : Config().dailies) daily.push_back({job.node, job.outputs});
  // The lambda keeps the address of setup_.site, which stays the same when setup_ is reassigned.
  // So it always sees the site in force.
  const BbsSite* site = &setup_.site;
  return std::make_unique<RunPlanner>(
      std::move(nodes), daily, Site().networkKind == 0,
      [site] { return ActivityLogsPresent(*site); }, std::chrono::seconds(Config().deadlineSeconds),
      Config().web.has_value());
}

void Watcher::Reload() {
  reloadWanted_ = false;
  WatchSetup fresh;
  std::string message;
  // Passing the current config lets LoadWatchSetup put back its drives and working directory if
  // the new setup cannot be used.
  if (LoadWatchSetup(file_, search_, &setup_.config, fresh, message) != SetupResult::kLoaded) {
    LogLine("the configuration was not reloaded, the one in force is kept: " + message);
    return;
  }
  const bool sameDay = SameDay(fresh, setup_);
  // These are read before Follow replaces the planner, which would lose them.
  const bool waiting = !planner_->Quiet();
  std::vector<bool> dailyWaiting;
  for (std::size_t job = 0; job < Config().dailies.size(); ++job) {
    dailyWaiting.push_back(planner_->DailyWaiting(job));
  }
  const WatchSetup old = setup_;
  setup_ = std::move(fresh);
  // If the new setup cannot be followed, the old one is restored and entered, and followed again.
  // If even that fails the watcher stops. A rebuild is asked for either way, because the planner
  // was replaced.
  if (!Follow()) {
    std::string ignored;
    setup_ = old;
    EnterSetup(setup_.config, ignored);
    LogLine("the configuration was not reloaded, the one in force is kept");
    if (!Follow()) stopping_ = true;
    planner_->RebuildWanted("the configuration could not be reloaded");
    return;
  }
  LogLine(std::string("configuration reloaded") + (sameDay ? "" : ": nodes or paths changed") +
          "; watching " + std::to_string(Config().nodes.size()) + " node(s) in " +
          Site().masterLinux + " (" + mode_.why + ")");
  if (!sameDay) {
    planner_->RebuildWanted("the configuration changed");
  } else if (waiting) {
    planner_->RebuildWanted("runs were waiting when the configuration was reloaded");
  }
  // The jobs that were waiting run (the configuration's jobs in the same places).
  for (std::size_t job = 0; job < dailyWaiting.size(); ++job) {
    // Jobs are matched by their position in the list, not by their contents.
    if (dailyWaiting[job]) planner_->DailyDue(job);
  }
}

void Watcher::CheckLogs() {
  for (auto& [node, follower] : followers_) {
    // A log that is not there yet may appear with another letter case.
    if (access(follower.Path().c_str(), F_OK) != 0) follower.SetPath(ActivityLogPath(Site(), node));
    const LogChange change = follower.Check();
    if (change.inDoubt) {
      LogLine("node " + std::to_string(node) + ": the activity log was trimmed or replaced");
      planner_->RebuildWanted("the log of node " + std::to_string(node) + " changed");
    }
    for (const std::string& line : change.endLines) CheckNodeClock(node, line);
    if (change.callsEnded > 0) {
      LogLine("node " + std::to_string(node) + ": " +
              (change.callsEnded == 1 ? std::string("a call ended")
                                      : std::to_string(change.callsEnded) + " calls ended"));
      planner_->CallsEnded(node, change.callsEnded);
    }
  }
}

void Watcher::CheckNodeClock(int node, const std::string& endLine) {
  // The day and the minute of the day are local. 21:05 gives 21 * 60 + 5 = 1265.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const platform::Date day =
      platform::DateFromDMY(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
  for (const std::string& said :
       clockCheck_.CallEnded(node, endLine, day, local.tm_hour * 60 + local.tm_min)) {
    Warn(node, said);
  }
  // TakeProblem reports trouble with the file kept under memoryPath_. The warnings above were
  // still given.
  const std::string problem = clockCheck_.TakeProblem();
  if (!problem.empty()) {
    LogLine("what was said today cannot be remembered across a restart: " + problem);
  }
}

void Watcher::Warn(int node, const std::string& text) {
  LogLine(text);
  const std::string name = Site().masterDos + "KESTREL.ERR";
  // Never opened when it is not a regular file (a FIFO would hold the watcher).
  const std::string path = ErrorLogPath(Site().masterDos);
  struct stat st;
  // A path that does not exist passes this check, so the append may create the file.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    LogLine(path + " is not a regular file: the warning is not added to it");
    return;
  }
  std::string sentence = text;
  // Only the first byte is upper-cased. "node 2: ..." becomes "Node 2: ..." inside the "Non-Fatal
  // Error.  ... ." entry.
  if (!sentence.empty())
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  const std::string entry = console::ErrorLogEntry("Non-Fatal Error.  " + sentence + ".", node);
  int writeError = 0;
  if (platform::AppendToDosFile(
          name, std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()),
          writeError) != platform::kDosOk) {
    LogLine(path +
            ": the warning could not be added: " + std::strerror(platform::LastSystemError()));
  }
}

void Watcher::StartRuns() {
  // A reload waits for the runs going; none start meanwhile.
  if (stopping_ || reloadWanted_) return;
  std::vector<PlannedRun> plans = planner_->Start(Steady::now());
  // Notes are taken twice: once for those from Start, and again after the loop for those from runs
  // that failed to start and went back through Finished.
  for (const std::string& note : planner_->TakeNotes()) LogLine(note);
  for (PlannedRun& plan : plans) {
    RunSetup setup;
    setup.program = Config().kestrel;
    setup.workdir = Config().workdir;
    setup.node = plan.node;
    setup.args = plan.args;
    // Errors before KESTREL.CFG is read go to the working directory's error log.
    setup.errorLogs = {ErrorLogPath(Site().masterDos), Config().workdir + "/KESTREL.ERR"};
    if (plan.kind == RunKind::kWebPage && Config().web) {
      setup.program = Config().web->program;
      // A web run gets kestrel-web and arguments built from the current site. plan.args is
      // overwritten too, so Describe and Finished see the real command line. It has no error logs
      // to read.
      setup.args = plan.args = WebArgs(*Config().web, Site());
      setup.errorLogs.clear();
    }
    auto run = std::make_unique<KestrelRun>();
    std::string message;
    // The "started" line is skipped for a web page while it keeps failing, matching the quiet
    // handling in FinishRuns.
    if (plan.kind != RunKind::kWebPage || !planner_->WebPageFailing()) {
      LogLine(Describe(plan.node, plan.args) + ": started (" + plan.purpose + ")");
    }
    if (!run->Start(setup, message)) {
      LogLine(Describe(plan.node, plan.args) + ": " + message);
      planner_->Finished(plan, false, Steady::now());
      continue;
    }
    Active started;
    started.plan = std::move(plan);
    started.run = std::move(run);
    active_.push_back(std::move(started));
  }
  for (const std::string& note : planner_->TakeNotes()) LogLine(note);
}

void Watcher::ReadSignals() {
  signalfd_siginfo info;
  // Drains the non-blocking descriptor. SIGCHLD needs no branch, because reaping below covers it
  // for every active run.
  while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    // A second SIGTERM or SIGINT while stopping does nothing. A SIGHUP while stopping is ignored
    // too.
    if ((info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) && !stopping_) {
      stopping_ = true;
      planner_->Stop();
      std::string waiting;
      if (!active_.empty()) {
        waiting = "; waiting for the running Kestrel (at most " +
                  std::to_string(Config().deadlineSeconds) + " s)";
      }
      LogLine(std::string("stopping on ") + (info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT") +
              waiting);
    } else if (info.ssi_signo == SIGHUP && !stopping_) {
      reloadWanted_ = true;
      LogLine(std::string("SIGHUP: reloading the configuration") +
              (active_.empty() ? "" : " once the running Kestrel has ended"));
    }
  }
  for (Active& a : active_) a.run->Reap();
}

void Watcher::ReadInotify() {
  // Aligned for inotify_event. The buffer is read until empty and walked one event at a time, each
  // being a header plus len bytes of name.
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
    // Every line is classified before being logged or held. A kept-day add is tested first because
    // its opening matches the plain "Adding " line.
    it->run->ReadOutput([&](const std::string& line) {
      if (line.rfind(app::kDayRebuiltText, 0) == 0) it->databaseDone = true;
      if (std::optional<std::pair<std::string, platform::Date>> kept = KeptDayAdd(line)) {
        it->recorded = true;
        it->keptDayAdd = std::move(kept);
      } else if (line.rfind("Adding ", 0) == 0 || line.rfind("Modifying ", 0) == 0 ||
                 line.find(" is already in the database.") != std::string::npos ||
                 line.find(app::kKeptDayAlreadyMiddle) != std::string::npos) {
        it->recorded = true;
      } else if (line.rfind(app::kNotRecordedStart, 0) == 0) {
        it->notRecorded = line.substr(app::kNotRecordedStart.size());
      }
      // What a new day kept is said whatever run started the day.
      if (std::optional<std::string> kept = KeptDayJournalLine(line)) {
        LogLine("node " + std::to_string(it->plan.node) + ": " + *kept);
      }
      if (it->plan.kind == RunKind::kRefresh || it->plan.kind == RunKind::kWebPage) {
        it->held.push_back(line);
      } else {
        LogLine(who + ": " + line);
      }
    });
    it->run->Reap();
    // A run still going stays in active_ and its output will be read again on the next pass.
    if (!it->run->Done()) {
      ++it;
      continue;
    }
    char figures[64];
    std::snprintf(figures, sizeof figures, "exit %d after %.2f s", it->run->ExitCode(),
                  it->run->Seconds());
    RunOutcome outcome = RunOutcome::kOk;
    if (it->run->ExitCode() != 0) {
      // Exit 0 is kOk whatever was said. Otherwise a killed run is kKilled, a rebuild that
      // reported its database work done is kDatabaseDone, and anything else is kFailed.
      outcome = it->killed                                               ? RunOutcome::kKilled
                : it->plan.kind == RunKind::kRebuild && it->databaseDone ? RunOutcome::kDatabaseDone
                                                                         : RunOutcome::kFailed;
    }
    // A web page that keeps failing is said once, not after every call.
    const bool quiet = it->plan.kind == RunKind::kWebPage && outcome != RunOutcome::kOk &&
                       planner_->WebPageFailing();
    if (outcome != RunOutcome::kOk && !quiet) {
      for (const std::string& line : it->held) LogLine(who + ": " + line);
    }
    if (!quiet) LogLine(who + ": " + figures);
    const std::string node = "node " + std::to_string(it->plan.node);
    if (outcome == RunOutcome::kOk && it->plan.kind == RunKind::kLastCaller && it->keptDayAdd) {
      const auto& [name, day] = *it->keptDayAdd;
      LogLine(node + ": " + name + "'s call began on " + platform::DateToText("mm/dd", day) +
              " and was added to that day's callers");
      // The day's distance from today in days is passed on; a call kept on yesterday gives 1.
      planner_->CallAddedToKeptDay(it->plan.node, platform::Today() - day);
    } else if (outcome == RunOutcome::kOk && it->plan.kind == RunKind::kLastCaller &&
               !it->recorded) {
      // Kestrel says why it passed a call over; a Kestrel that says nothing records only calls
      // dated today by this machine's clock.
      std::string why = it->notRecorded;
      while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
      Warn(it->plan.node,
           node + ": the call that ended was not recorded: " +
               (why.empty() ? std::string("it is not dated today by this machine's clock") : why));
    }
    if (outcome != RunOutcome::kOk) {
      for (const std::string& line : it->run->ErrorLogLines())
        LogLine(who + ": KESTREL.ERR: " + line);
    }
    planner_->Finished(it->plan, outcome, Steady::now());
    // erase returns the next element, so the loop goes on without skipping.
    it = active_.erase(it);
  }
  for (const std::string& note : planner_->TakeNotes()) LogLine(note);
}

void Watcher::KillOverdue() {
  // Runs are matched by node number, so every active run of an overdue plan's node that has not
  // been killed is killed. killedAt starts the kKillGrace wait.
  for (const PlannedRun& plan : planner_->Overdue(Steady::now())) {
    for (Active& a : active_) {
      if (a.plan.node != plan.node || a.killed) continue;
      LogLine(Describe(plan.node, plan.args) + ": still going after its deadline of " +
              std::to_string(Config().deadlineSeconds) + " s (" + plan.purpose + "): killed");
      a.run->Kill();
      a.killed = true;
      a.killedAt = Steady::now();
    }
  }
}

bool Watcher::StuckRunsOnly() const {
  if (active_.empty()) return false;
  for (const Active& a : active_) {
    // True only when every active run was killed at least kKillGrace ago. One run still inside its
    // grace period keeps the watcher waiting.
    if (!a.killed || Steady::now() < a.killedAt + kKillGrace) return false;
  }
  return true;
}

void Watcher::ScheduleClock() {
  const WallClock::time_point now = WallClock::now();
  // Each time is set from now, so a clock jumped forward fires a missed time once, not once for
  // each missed day.
  nextNewDay_ = NextLocalTime(now, 0, 0, kNewDaySecond);
  nextDailies_.clear();
  for (const DailyConfig& job : Config().dailies) {
    nextDailies_.push_back(NextLocalTime(now, job.hour, job.minute, 0));
  }
}

void Watcher::CheckClock() {
  const WallClock::time_point now = WallClock::now();
  if (now >= nextNewDay_) {
    LogLine("a new day: every node's display file once");
    planner_->NewDay();
    nextNewDay_ = NextLocalTime(now, 0, 0, kNewDaySecond);
  }
  // Both sizes are checked because nextDailies_ and the configuration are replaced at different
  // moments.
  for (std::size_t job = 0; job < nextDailies_.size() && job < Config().dailies.size(); ++job) {
    if (now < nextDailies_[job]) continue;
    planner_->DailyDue(job);
    nextDailies_[job] =
        NextLocalTime(now, Config().dailies[job].hour, Config().dailies[job].minute, 0);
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
  // Each deadline can only shorten the one-minute wait. With a poll due in 1500 ms and a daily in
  // three hours, the wait is 1500 ms.
  closer(std::chrono::duration_cast<milliseconds>(nextNewDay_ - wallNow));
  for (const WallClock::time_point next : nextDailies_) {
    closer(std::chrono::duration_cast<milliseconds>(next - wallNow));
  }
  if (mode_.pollSeconds > 0) closer(std::chrono::duration_cast<milliseconds>(nextPoll_ - now));
  if (std::optional<Steady::time_point> wake = planner_->NextWake()) {
    closer(std::chrono::duration_cast<milliseconds>(*wake - now));
  }
  for (const Active& a : active_) {
    if (a.killed) closer(std::chrono::duration_cast<milliseconds>(a.killedAt + kKillGrace - now));
  }
  if (wait.count() < 0) wait = milliseconds(0);
  // duration_cast truncates, so the extra millisecond makes poll wake just after a deadline rather
  // than just before it. A past deadline gives 1 ms.
  return static_cast<int>(wait.count()) + 1;
}

int Watcher::Run() {
  if (!SetUp()) return 1;
  LogLine("watching " + std::to_string(Config().nodes.size()) + " node(s) in " +
          Site().masterLinux + " (" + mode_.why + "); runs have a deadline of " +
          std::to_string(Config().deadlineSeconds) + " s");
  LogLine(memoryPath_.empty()
              ? std::string("what is said once a day is remembered until the watcher stops "
                            "($STATE_DIRECTORY is not set)")
              : "what is said once a day is remembered in " + memoryPath_);
  // A rebuild is asked for at start, since calls made while the watcher was away are not known to
  // it.
  planner_->RebuildWanted("the watcher started");
  for (;;) {
    // The reload comes before StartRuns, so a pending reload keeps new runs from starting until it
    // has happened.
    if (reloadWanted_ && active_.empty() && !stopping_) Reload();
    StartRuns();
    if (stopping_ && active_.empty()) {
      LogLine("stopped");
      return 0;
    }
    // Killed runs that outlive kKillGrace are left running, so a stalled share cannot keep the
    // watcher from stopping.
    if (stopping_ && StuckRunsOnly()) {
      for (const Active& a : active_) {
        LogLine(Describe(a.plan.node, a.plan.args) + ": does not end although killed; left behind");
      }
      LogLine("stopped");
      return 0;
    }
    // The signalfd always comes first. The inotify descriptor is added only in inotify mode, along
    // with each run's output that is still open.
    std::vector<pollfd> fds{{signalFd_, POLLIN, 0}};
    if (mode_.pollSeconds == 0) fds.push_back({inotifyFd_, POLLIN, 0});
    for (const Active& a : active_) {
      if (a.run->OutputFd() >= 0) fds.push_back({a.run->OutputFd(), POLLIN, 0});
    }
    const int ready = poll(fds.data(), fds.size(), TimeoutMs());
    // EINTR is not an error here. The handlers below run on every pass, whether poll returned for
    // a descriptor or timed out.
    if (ready < 0 && errno != EINTR) {
      LogLine(std::string("poll failed: ") + std::strerror(errno));
      return 1;
    }
    ReadSignals();
    if (mode_.pollSeconds == 0) ReadInotify();
    if (mode_.pollSeconds > 0 && Steady::now() >= nextPoll_) {
      CheckLogs();
      nextPoll_ = Steady::now() + std::chrono::seconds(mode_.pollSeconds);
    }
    FinishRuns();
    KillOverdue();
    CheckClock();
  }
}

}  // namespace

FollowMode ChooseFollowMode(const WatchConfig& config, const BbsSite& site) {
  // An explicit poll_seconds wins over the file-system check, and 0 chooses inotify.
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
  // "local (0x1234)" becomes "0x1234" by dropping the seven-character "local (" and the closing
  // parenthesis.
  if (kind.rfind("local ", 0) == 0) kind = kind.substr(7, kind.size() - 8);
  return {0, "inotify: the logs are on a local file system" +
                 (kind.empty() ? std::string() : " (" + kind + ")")};
}

std::string OnceADayPath() {
  // systemd's StateDirectory= sets it, several directories separated by colons: the first.
  std::optional<std::string> dirs = platform::GetEnvironment("STATE_DIRECTORY");
  if (!dirs) return {};
  // "/var/lib/a:/var/lib/b" gives "/var/lib/a/" followed by kOnceADayFile. An empty or relative
  // first entry means the memory is kept in memory only.
  const std::string dir = dirs->substr(0, dirs->find(':'));
  if (dir.empty() || dir[0] != '/') return {};
  return dir + "/" + std::string(kOnceADayFile);
}

// The setup given must already be entered and loaded. Run sets up signals and inotify and returns
// 0 when stopped, or 1 on setup or poll failure.
int RunWatcher(const std::string& configFile, const ProgramSearch& search, WatchSetup setup) {
  Watcher watcher(configFile, search, std::move(setup));
  return watcher.Run();
}

}  // namespace watch
