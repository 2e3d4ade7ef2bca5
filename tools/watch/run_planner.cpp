#include "tools/watch/run_planner.h"

#include <algorithm>
#include <set>

namespace watch {
namespace {

std::vector<std::string> Join(std::string scan, const std::vector<std::string>& outputs) {
  std::vector<std::string> args;
  if (!scan.empty()) args.push_back(std::move(scan));
  args.insert(args.end(), outputs.begin(), outputs.end());
  return args;
}

}  // namespace

RunPlanner::RunPlanner(std::vector<PlannerNode> nodes, std::optional<PlannerDaily> daily,
                       bool serial, std::function<std::vector<int>()> logsPresent)
    : daily_(std::move(daily)), serial_(serial), logsPresent_(std::move(logsPresent)) {
  for (PlannerNode& node : nodes) {
    order_.push_back(node.number);
    NodeState& state = nodes_[node.number];
    state.configured = true;
    state.setup = std::move(node);
  }
}

std::chrono::seconds RunPlanner::RetryDelay(int attempt) {
  return kFirstRetry * (1 << std::clamp(attempt - 1, 0, kMaxRetries - 1));
}

void RunPlanner::CallsEnded(int node, int count) {
  if (count <= 0) return;
  NodeState& state = nodes_[node];
  state.pendingCalls += count;
  if (state.running && state.runningKind == RunKind::kLastCaller) {
    // The running /L may take this newer call instead of the one it was started for.
    state.callEndedDuringScan = true;
  }
  if (rebuildGivenUp_) {
    RebuildWanted("a call ended on node " + std::to_string(node) +
                  " after the rebuild was given up");
  }
}

void RunPlanner::RebuildWanted(const std::string& reason) {
  if (!rebuildWanted_) rebuildReason_ = reason;
  rebuildWanted_ = true;
  if (rebuildGivenUp_) {
    rebuildGivenUp_ = false;
    rebuildRetry_ = Retry{};
  }
}

void RunPlanner::NewDay() {
  for (int number : order_) {
    NodeState& state = nodes_[number];
    state.displayPending = true;
    state.displayRetry = Retry{};
  }
}

void RunPlanner::DailyDue() {
  if (!daily_) return;
  dailyPending_ = true;
  dailyRetry_ = Retry{};
}

void RunPlanner::Begin(PlannedRun run, std::vector<PlannedRun>& started) {
  NodeState& state = nodes_[run.node];
  state.running = true;
  state.runningKind = run.kind;
  state.callEndedDuringScan = false;
  ++running_;
  started.push_back(std::move(run));
}

void RunPlanner::BuildRebuildSteps() {
  rebuildSteps_.clear();
  const std::vector<int> present = logsPresent_ ? logsPresent_() : std::vector<int>{};
  auto hasLog = [&](int number) {
    return std::find(present.begin(), present.end(), number) != present.end();
  };
  std::vector<const PlannerNode*> shared, own;
  for (int number : order_) {
    const PlannerNode& node = nodes_[number].setup;
    (node.nodeOnly ? own : shared).push_back(&node);
  }
  // The shared database: a fresh scan of one log, every other log added. A node without a
  // log yet has nothing to add (Kestrel would stop on the missing file).
  std::vector<std::pair<int, std::vector<std::string>>> scans;
  auto sharedScan = [&](const PlannerNode* node) {
    if (hasLog(node->number)) scans.emplace_back(node->number, node->outputs);
  };
  if (!shared.empty()) {
    std::size_t first = 0;
    while (first < shared.size() && !hasLog(shared[first]->number)) ++first;
    if (first < shared.size()) sharedScan(shared[first]);
    for (int number : present) {
      if (nodes_.count(number) == 0 || !nodes_[number].configured) scans.emplace_back(number, std::vector<std::string>{});
    }
    for (std::size_t i = 0; i < shared.size(); ++i) {
      if (i != first) sharedScan(shared[i]);
    }
  }
  for (std::size_t i = 0; i < scans.size(); ++i) {
    rebuildSteps_.push_back({RunKind::kRebuild, scans[i].first, Join(i == 0 ? "/A" : "/A+", scans[i].second), ""});
  }
  // Display files written before the last log was added lack the callers added after it.
  const int lastScanned = scans.empty() ? -1 : scans.back().first;
  for (const PlannerNode* node : shared) {
    if (node->number != lastScanned) {
      rebuildSteps_.push_back({RunKind::kRebuild, node->number, Join("", node->outputs), ""});
    }
  }
  for (const PlannerNode* node : own) {
    rebuildSteps_.push_back({RunKind::kRebuild, node->number,
                             Join(hasLog(node->number) ? "/A" : "", node->outputs), ""});
  }
  rebuildStepCount_ = static_cast<int>(rebuildSteps_.size());
  int step = 0;
  for (PlannedRun& run : rebuildSteps_) {
    run.purpose = "rebuild " + std::to_string(++step) + "/" + std::to_string(rebuildStepCount_);
  }
}

std::vector<PlannedRun> RunPlanner::Start(TimePoint now) {
  std::vector<PlannedRun> started;
  if (!rebuildActive_) {
    for (int number : order_) {
      if (nodes_[number].pendingCalls > 1) {
        RebuildWanted(std::to_string(nodes_[number].pendingCalls) + " calls ended on node " +
                      std::to_string(number) + " before its run");
      }
    }
  }
  if (rebuildWanted_ && !rebuildActive_) {
    // Every other run is held back until the day is rebuilt (also while a retry waits).
    if (running_ > 0 || now < rebuildRetry_.notBefore) return started;
    rebuildWanted_ = false;
    rebuildActive_ = true;
    BuildRebuildSteps();
    for (auto& [number, state] : nodes_) state.pendingCalls = 0;
    notes_.push_back("rebuilding the day (" + rebuildReason_ + ")");
    rebuildReason_.clear();
  }
  if (rebuildActive_) {
    if (running_ == 0 && !rebuildSteps_.empty()) Begin(rebuildSteps_.front(), started);
    return started;
  }

  for (int number : order_) {
    if (!MayStartMore()) return started;
    NodeState& state = nodes_[number];
    if (state.running) continue;
    if (state.pendingCalls == 1) {
      state.pendingCalls = 0;
      Begin({RunKind::kLastCaller, number, Join("/L", state.setup.outputs), "call"}, started);
    } else if (state.displayPending && now >= state.displayRetry.notBefore) {
      state.displayPending = false;
      Begin({RunKind::kDisplay, number, Join("", state.setup.outputs), "new day"}, started);
    }
  }
  if (dailyPending_ && daily_ && MayStartMore() && now >= dailyRetry_.notBefore &&
      !nodes_[daily_->node].running) {
    dailyPending_ = false;
    Begin({RunKind::kDaily, daily_->node, daily_->outputs, "daily"}, started);
  }
  return started;
}

bool RunPlanner::Failed(Retry& retry, TimePoint now, const std::string& what) {
  ++retry.failures;
  if (retry.failures > kMaxRetries) {
    notes_.push_back(what + " failed " + std::to_string(retry.failures) +
                     " times; given up until something new happens");
    retry = Retry{};
    return false;
  }
  const std::chrono::seconds delay = RetryDelay(retry.failures);
  retry.notBefore = now + delay;
  notes_.push_back(what + " failed; trying again in " + std::to_string(delay.count()) + " s");
  return true;
}

void RunPlanner::Finished(const PlannedRun& run, bool ok, TimePoint now) {
  NodeState& state = nodes_[run.node];
  state.running = false;
  --running_;
  switch (run.kind) {
    case RunKind::kLastCaller:
      if (!ok) {
        RebuildWanted("the run for a call on node " + std::to_string(run.node) + " failed");
      } else if (state.callEndedDuringScan) {
        RebuildWanted("another call ended on node " + std::to_string(run.node) +
                      " while its run went on");
      }
      break;
    case RunKind::kRebuild:
      if (ok) {
        if (!rebuildSteps_.empty()) rebuildSteps_.pop_front();
        if (rebuildSteps_.empty()) {
          rebuildActive_ = false;
          rebuildRetry_ = Retry{};
          notes_.push_back("the day is rebuilt");
        }
        break;
      }
      rebuildActive_ = false;
      rebuildSteps_.clear();
      if (Failed(rebuildRetry_, now, "the rebuild")) {
        RebuildWanted("trying the failed rebuild again");
      } else {
        rebuildGivenUp_ = true;
      }
      break;
    case RunKind::kDisplay:
      // A new midnight while the run went on has asked for it again already.
      if (ok) {
        state.displayRetry = Retry{};
      } else if (Failed(state.displayRetry, now,
                        "the new day's run for node " + std::to_string(run.node))) {
        state.displayPending = true;
      }
      break;
    case RunKind::kDaily:
      if (ok) {
        dailyRetry_ = Retry{};
      } else if (Failed(dailyRetry_, now, "the daily run")) {
        dailyPending_ = true;
      }
      break;
  }
}

std::optional<RunPlanner::TimePoint> RunPlanner::NextRetry() const {
  std::optional<TimePoint> next;
  auto consider = [&](bool waiting, TimePoint when) {
    if (waiting && (!next || when < *next)) next = when;
  };
  consider(rebuildWanted_ && !rebuildActive_, rebuildRetry_.notBefore);
  consider(dailyPending_, dailyRetry_.notBefore);
  for (const auto& [number, state] : nodes_) consider(state.displayPending, state.displayRetry.notBefore);
  return next;
}

std::vector<std::string> RunPlanner::TakeNotes() {
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

}  // namespace watch
