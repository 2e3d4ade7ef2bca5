#pragma once
// Decides which Kestrel runs the watcher starts, and when: one /L run per call that ends, a
// rebuild of the day whenever a call may have been missed, display-only runs after midnight
// and the daily run. It starts nothing itself; the watcher reports what it sees and what
// each run gave, and asks which runs may start now.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace watch {

enum class RunKind { kLastCaller, kRebuild, kDisplay, kDaily };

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

class RunPlanner {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A failing run is tried again after these waits, then given up until something new
  // happens: never a loop of rebuilds.
  static constexpr std::chrono::seconds kFirstRetry{10};
  static constexpr int kMaxRetries = 5;

  // `serial`: the host runs no network, so Kestrel takes no locks and no two runs may
  // overlap. `logsPresent` lists the node numbers of the activity logs in the master path.
  RunPlanner(std::vector<PlannerNode> nodes, std::optional<PlannerDaily> daily, bool serial,
             std::function<std::vector<int>()> logsPresent);

  void CallsEnded(int node, int count);
  void RebuildWanted(const std::string& reason);
  void NewDay();    // each node's display file once, without yesterday's callers
  void DailyDue();  // the [daily] run

  // The runs that may start now; each is running until Finished is called for it.
  std::vector<PlannedRun> Start(TimePoint now);
  void Finished(const PlannedRun& run, bool ok, TimePoint now);

  int Running() const { return running_; }
  // When a held-back retry becomes due, if one is waiting.
  std::optional<TimePoint> NextRetry() const;
  // Messages for the watcher's log since the last call.
  std::vector<std::string> TakeNotes();

  static std::chrono::seconds RetryDelay(int attempt);  // attempt 1 .. kMaxRetries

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
    RunKind runningKind = RunKind::kLastCaller;
    bool callEndedDuringScan = false;
    bool displayPending = false;
    Retry displayRetry;
  };

  bool MayStartMore() const { return !serial_ || running_ == 0; }
  void Begin(PlannedRun run, std::vector<PlannedRun>& started);
  void BuildRebuildSteps();
  // Counts a failure; false when the retries are used up (the caller gives up).
  bool Failed(Retry& retry, TimePoint now, const std::string& what);

  std::map<int, NodeState> nodes_;
  std::vector<int> order_;  // configured nodes in the file's order
  std::optional<PlannerDaily> daily_;
  bool serial_;
  std::function<std::vector<int>()> logsPresent_;
  int running_ = 0;

  bool rebuildWanted_ = false;
  bool rebuildActive_ = false;
  bool rebuildGivenUp_ = false;
  std::string rebuildReason_;
  std::deque<PlannedRun> rebuildSteps_;
  int rebuildStepCount_ = 0;
  Retry rebuildRetry_;

  bool dailyPending_ = false;
  Retry dailyRetry_;

  std::vector<std::string> notes_;
};

}  // namespace watch
