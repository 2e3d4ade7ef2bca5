#pragma once
// Decides which Kestrel runs the watcher starts, and when: one /L run per call that ends, a
// rebuild of the day whenever a call may have been missed, the other nodes' display files
// refreshed after each call, display-only runs after midnight and the daily run, and the
// deadline after which a run is killed. It starts nothing itself; the watcher reports what it
// sees and what each run gave, and asks which runs may start now and which must be ended.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace watch {

enum class RunKind {
  kLastCaller,  // /L for a call that ended
  kRebuild,     // a step of the day's rebuild (/R)
  kDisplay,     // the new day's display file
  kRefresh,     // one of the refresh actions after calls were recorded
  kDaily,       // a [[daily]] job
  kWebPage,     // kestrel-web writing the BBS's web directory (not a Kestrel run)
};

// How a run ended, as the watcher tells it from the exit code and the run's words.
enum class RunOutcome {
  kOk,
  kFailed,
  // A rebuild step whose database work is done and durable, but whose display file could not
  // be written (Kestrel exits 1 and says so): the day is rebuilt, the file is tried again.
  kDatabaseDone,
  // Killed at its deadline.
  kKilled,
};

struct PlannedRun {
  RunKind kind = RunKind::kLastCaller;
  int node = 0;                   // the run's WCNODEID
  std::vector<std::string> args;  // the scan switch, if any, then the outputs
  std::string purpose;            // for the watcher's log
};

struct PlannerNode {
  int number = 0;
  std::vector<std::string> outputs;
  bool nodeOnly = false;  // /N-: a database of its own, rebuilt alone
};

struct PlannerDaily {
  int node = 1;
  std::vector<std::string> outputs;
};

// What is brought up to date after calls are recorded. Each action is one display-only run;
// a new kind of output (another page written from the day's callers) is one more kind here.
struct RefreshAction {
  enum class Kind { kDisplayFile, kWebPage };
  Kind kind = Kind::kDisplayFile;
  int node = 0;  // kWebSlot for the web page, which belongs to no node
  std::vector<std::string> args;
};

// The web page's place among the nodes: its run overlaps no other web run, and no node's.
inline constexpr int kWebSlot = -1;

class RunPlanner {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A failing run is tried again after these waits, then given up until something new
  // happens: never a loop of rebuilds.
  static constexpr std::chrono::seconds kFirstRetry{10};
  static constexpr int kMaxRetries = 5;
  // A run may wait about 50 s at each of its lock steps and repair once.
  static constexpr std::chrono::seconds kDefaultDeadline{300};
  static constexpr std::chrono::seconds kMinDeadline{240};
  // Refreshes wait this long for more calls, so that a burst costs one run per node.
  static constexpr std::chrono::seconds kRefreshDelay{2};

  // `serial`: the host runs no network, so Kestrel takes no locks, no two runs may overlap,
  // and each node's display file lists that node's callers only (nothing to refresh); node 0
  // can run only then. `logsPresent` lists the node numbers of the activity logs in the
  // master path.
  // `webPage`: the web directory is written after calls are recorded, after a rebuild and
  // once a new day has started; the watcher knows its command line.
  RunPlanner(std::vector<PlannerNode> nodes, std::vector<PlannerDaily> dailies, bool serial,
             std::function<std::vector<int>()> logsPresent,
             std::chrono::seconds deadline = kDefaultDeadline, bool webPage = false);

  void CallsEnded(int node, int count);
  // The running /L of `node` added its call to a kept day, `daysBack` days before this
  // machine's today (1 for yesterday). Told before Finished: the display files show today,
  // which did not change, so no other node's is refreshed; the web page is written again, and
  // the daily run is run again when it shows that day.
  void CallAddedToKeptDay(int node, int daysBack);
  void RebuildWanted(const std::string& reason);
  void NewDay();                   // each node's display file once, without yesterday's callers
  void DailyDue(std::size_t job);  // one of the daily jobs, in the configuration's order
  // No run starts any more; the ones going are waited for (each within its deadline).
  void Stop();

  // The runs that may start now; each is running until Finished is called for it.
  std::vector<PlannedRun> Start(TimePoint now);
  void Finished(const PlannedRun& run, RunOutcome outcome, TimePoint now);
  void Finished(const PlannedRun& run, bool ok, TimePoint now) {
    Finished(run, ok ? RunOutcome::kOk : RunOutcome::kFailed, now);
  }
  // Runs past their deadline, each once: the watcher kills them and reports kKilled.
  std::vector<PlannedRun> Overdue(TimePoint now);

  int Running() const { return running_; }
  // Nothing waits: no call, rebuild, refresh, new day's or daily run to come.
  bool Quiet() const;
  bool DailyWaiting(std::size_t job) const {
    return job < dailyStates_.size() && dailyStates_[job].pending;
  }
  // The last web run failed and was said so: a failing one again is not logged in full.
  bool WebPageFailing() const { return webFailing_; }
  // When the planner next wants to be asked (a retry, a refresh, a deadline), if ever.
  std::optional<TimePoint> NextWake() const;
  // Messages for the watcher's log since the last call.
  std::vector<std::string> TakeNotes();
  // The refresh actions after a call on `node` (every other node's display file, and the web
  // page when there is one).
  const std::vector<RefreshAction>& RefreshActions() const { return refreshActions_; }

  static std::chrono::seconds RetryDelay(int attempt);  // attempt 1 .. kMaxRetries
  // How many days back from today a run with these outputs shows: /Y or /Y1 yesterday, /Y#
  // that many days back, 0 (today) without /Y.
  static int DaysBackShown(const std::vector<std::string>& outputs);

 private:
  struct Retry {
    int failures = 0;
    TimePoint notBefore{};
  };
  struct NodeState {
    bool configured = false;
    PlannerNode setup;
    int pendingCalls = 0;
    bool running = false;
    PlannedRun current;
    TimePoint startedAt{};
    bool killed = false;
    bool callEndedDuringScan = false;
    int keptDayBack = 0;  // the running /L added its call to the kept day this far back
    bool displayPending = false;
    Retry displayRetry;
  };
  struct Refresh {
    bool pending = false;
    TimePoint due{};
    Retry retry;
  };

  bool MayStartMore() const { return !serial_ || running_ == 0; }
  bool HasLog(int node, const std::vector<int>& present);
  void Begin(PlannedRun run, TimePoint now, std::vector<PlannedRun>& started);
  void BuildRebuildSteps();
  void RefreshAfter(int recordedOn, TimePoint now);
  void RefreshWebPage(TimePoint now);
  void RefreshKeptDay(int daysBack, TimePoint now);
  void StartRefreshes(TimePoint now, std::vector<PlannedRun>& started);
  // A display file's refresh (or a node's own run writing it) is going or about to start.
  bool DisplayRefreshesGoing() const;
  // Counts a failure; false when the retries are used up (the caller gives up).
  bool Failed(Retry& retry, TimePoint now, const std::string& what);

  std::map<int, NodeState> nodes_;
  std::vector<int> order_;  // configured nodes in the file's order
  std::vector<PlannerDaily> dailies_;
  bool serial_;
  std::function<std::vector<int>()> logsPresent_;
  std::chrono::seconds deadline_;
  int running_ = 0;
  bool stopping_ = false;

  bool rebuildWanted_ = false;
  bool rebuildActive_ = false;
  bool rebuildGivenUp_ = false;
  std::string rebuildReason_;
  std::deque<PlannedRun> rebuildSteps_;
  int rebuildStepCount_ = 0;
  Retry rebuildRetry_;
  std::set<int> rebuildWrote_;  // nodes whose display file a finished step wrote

  std::vector<RefreshAction> refreshActions_;
  std::map<int, Refresh> refresh_;  // by the action's node
  std::set<int> noLogNoted_;        // nodes said once to have no log yet
  bool webFailing_ = false;         // said once; said again when it is written

  struct DailyState {
    bool pending = false;
    bool running = false;  // a job's run is known by its node: one run a node at a time
    Retry retry;
  };
  std::vector<DailyState> dailyStates_;  // one a daily job

  std::vector<std::string> notes_;
};

}  // namespace watch
