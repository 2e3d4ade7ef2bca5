#include "tools/watch/run_planner.h"

#include <algorithm>
#include <charconv>

namespace watch {
namespace {

std::vector<std::string> Join(std::string scan, const std::vector<std::string>& outputs) {
  std::vector<std::string> args;
  if (!scan.empty()) args.push_back(std::move(scan));
  args.insert(args.end(), outputs.begin(), outputs.end());
  return args;
}

std::string NodeText(int node) {
  if (node == kWebSlot) return "the web page";
  return "node " + std::to_string(node);
}

}  // namespace

RunPlanner::RunPlanner(std::vector<PlannerNode> nodes, std::vector<PlannerDaily> dailies,
                       bool serial, std::function<std::vector<int>()> logsPresent,
                       std::chrono::seconds deadline, bool webPage)
    : dailies_(std::move(dailies)),
      serial_(serial),
      logsPresent_(std::move(logsPresent)),
      deadline_(deadline) {
  dailyStates_.resize(dailies_.size());
  for (PlannerNode& node : nodes) {
    order_.push_back(node.number);
    NodeState& state = nodes_[node.number];
    state.configured = true;
    state.setup = std::move(node);
    // Without a network each display file lists its own node's callers: nothing to refresh.
    // A node with a database of its own sees no other node's calls either.
    if (!serial_ && !state.setup.nodeOnly) {
      refreshActions_.push_back(
          {RefreshAction::Kind::kDisplayFile, state.setup.number, Join("", state.setup.outputs)});
    }
  }
  // The page reads the database of every node, so it follows every call, serial or not.
  if (webPage) refreshActions_.push_back({RefreshAction::Kind::kWebPage, kWebSlot, {}});
}

std::chrono::seconds RunPlanner::RetryDelay(int attempt) {
  return kFirstRetry * (1 << std::clamp(attempt - 1, 0, kMaxRetries - 1));
}

void RunPlanner::CallsEnded(int node, int count) {
  if (count <= 0) return;
  NodeState& state = nodes_[node];
  state.pendingCalls += count;
  if (state.running && state.current.kind == RunKind::kLastCaller) {
    // The running /L may take this newer call instead of the one it was started for.
    state.callEndedDuringScan = true;
  }
  if (rebuildGivenUp_) {
    RebuildWanted("a call ended on node " + std::to_string(node) +
                  " after the rebuild was given up");
  }
}

void RunPlanner::CallAddedToKeptDay(int node, int daysBack) {
  NodeState& state = nodes_[node];
  if (state.running && state.current.kind == RunKind::kLastCaller && daysBack > 0) {
    state.keptDayBack = daysBack;
  }
}

int RunPlanner::DaysBackShown(const std::vector<std::string>& outputs) {
  int back = 0;
  for (const std::string& word : outputs) {
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-') || (word[1] != 'Y' && word[1] != 'y'))
      continue;
    back = 1;
    if (word.size() > 2) {
      int number = 0;
      auto [end, err] = std::from_chars(word.data() + 2, word.data() + word.size(), number);
      if (err == std::errc() && end == word.data() + word.size() && number > 0) back = number;
    }
  }
  return back;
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

void RunPlanner::DailyDue(std::size_t job) {
  if (job >= dailyStates_.size()) return;
  dailyStates_[job].pending = true;
  dailyStates_[job].retry = Retry{};
}

void RunPlanner::Stop() {
  if (stopping_) return;
  stopping_ = true;
  if (rebuildActive_ && !rebuildSteps_.empty()) {
    notes_.push_back("the rebuild's remaining steps are left for the next start");
  }
}

bool RunPlanner::HasLog(int node, const std::vector<int>& present) {
  const bool has = std::find(present.begin(), present.end(), node) != present.end();
  if (has) {
    noLogNoted_.erase(node);
  } else if (noLogNoted_.insert(node).second) {
    notes_.push_back(NodeText(node) +
                     " has no activity log yet: its display file is left until it has one");
  }
  return has;
}

void RunPlanner::Begin(PlannedRun run, TimePoint now, std::vector<PlannedRun>& started) {
  NodeState& state = nodes_[run.node];
  state.running = true;
  state.current = run;
  state.startedAt = now;
  state.killed = false;
  state.callEndedDuringScan = false;
  state.keptDayBack = 0;
  // A run that writes the node's display file lists every call recorded before it started.
  if (run.kind != RunKind::kDaily) refresh_[run.node].pending = false;
  ++running_;
  started.push_back(std::move(run));
}

void RunPlanner::BuildRebuildSteps() {
  rebuildSteps_.clear();
  rebuildWrote_.clear();
  const std::vector<int> present = logsPresent_ ? logsPresent_() : std::vector<int>{};
  std::vector<const PlannerNode*> shared, own;
  for (int number : order_) {
    const PlannerNode& node = nodes_[number].setup;
    (node.nodeOnly ? own : shared).push_back(&node);
  }
  // The shared database: one run reads every log but those of nodes with a database of
  // their own, under one hold of the lock; nodes without a log keep what they had.
  const PlannerNode* runner = nullptr;
  for (const PlannerNode* node : shared) {
    if (runner == nullptr) runner = node;
  }
  if (runner != nullptr) {
    std::set<int> logs;
    for (const PlannerNode* node : shared) logs.insert(node->number);
    for (int number : present) {
      if (nodes_.count(number) == 0 || !nodes_[number].configured) logs.insert(number);
    }
    std::string list;
    bool anyLog = false;
    for (int number : logs) {
      list += (list.empty() ? "" : ",") + std::to_string(number);
      anyLog = anyLog || std::find(present.begin(), present.end(), number) != present.end();
    }
    // A step that would read no log at all fails (a fresh BBS before its first call).
    if (anyLog) {
      rebuildSteps_.push_back(
          {RunKind::kRebuild, runner->number, Join("/R" + list, runner->outputs), ""});
    } else {
      notes_.push_back("the rebuild of the shared database is left out: none of its logs (" + list +
                       ") is there yet");
    }
  }
  for (const PlannerNode* node : own) {
    if (std::find(present.begin(), present.end(), node->number) == present.end()) {
      notes_.push_back("the rebuild of node " + std::to_string(node->number) +
                       "'s own database is left out: its log is not there yet");
      continue;
    }
    rebuildSteps_.push_back({RunKind::kRebuild, node->number, Join("/R", node->outputs), ""});
  }
  rebuildStepCount_ = static_cast<int>(rebuildSteps_.size());
  int step = 0;
  for (PlannedRun& run : rebuildSteps_) {
    run.purpose =
        "rebuild, step " + std::to_string(++step) + " of " + std::to_string(rebuildStepCount_);
  }
}

void RunPlanner::RefreshAfter(int recordedOn, TimePoint now) {
  for (const RefreshAction& action : refreshActions_) {
    if (action.node == recordedOn) continue;
    Refresh& refresh = refresh_[action.node];
    // A burst of calls is one refresh: the first call sets the time, later ones join it.
    if (!refresh.pending) refresh.due = std::max(now + kRefreshDelay, refresh.retry.notBefore);
    refresh.pending = true;
  }
}

void RunPlanner::RefreshWebPage(TimePoint now) {
  for (const RefreshAction& action : refreshActions_) {
    if (action.kind != RefreshAction::Kind::kWebPage) continue;
    Refresh& refresh = refresh_[action.node];
    if (!refresh.pending) refresh.due = now + kRefreshDelay;
    refresh.pending = true;
  }
}

void RunPlanner::RefreshKeptDay(int daysBack, TimePoint now) {
  RefreshWebPage(now);
  for (std::size_t job = 0; job < dailies_.size(); ++job) {
    if (DaysBackShown(dailies_[job].outputs) == daysBack && !dailyStates_[job].pending) {
      dailyStates_[job].pending = true;
      notes_.push_back("the daily run again: it shows the day the call was added to");
    }
  }
}

void RunPlanner::StartRefreshes(TimePoint now, std::vector<PlannedRun>& started) {
  std::vector<int> present;
  bool looked = false;
  for (const RefreshAction& action : refreshActions_) {
    if (!MayStartMore()) return;
    Refresh& refresh = refresh_[action.node];
    NodeState& state = nodes_[action.node];
    if (!refresh.pending || now < refresh.due || state.running) continue;
    if (action.kind == RefreshAction::Kind::kWebPage) {
      // The page shows a node's display file: it waits for the burst's refreshes to end, so
      // that it never reads a file its refresh is about to replace.
      // Asked again when one ends, and each second meanwhile.
      if (DisplayRefreshesGoing()) {
        refresh.due = now + std::chrono::seconds(1);
        continue;
      }
      Begin({RunKind::kWebPage, action.node, action.args, "web page"}, now, started);
      continue;
    }
    if (!looked) {
      present = logsPresent_ ? logsPresent_() : std::vector<int>{};
      looked = true;
    }
    // Kestrel opens the node's log on every run.
    if (!HasLog(action.node, present)) {
      refresh.pending = false;
      continue;
    }
    Begin({RunKind::kRefresh, action.node, action.args, "refresh"}, now, started);
  }
}

bool RunPlanner::DisplayRefreshesGoing() const {
  for (const RefreshAction& action : refreshActions_) {
    if (action.kind != RefreshAction::Kind::kDisplayFile) continue;
    const auto state = nodes_.find(action.node);
    if (state != nodes_.end() && state->second.running &&
        (state->second.current.kind == RunKind::kRefresh ||
         state->second.current.kind == RunKind::kLastCaller)) {
      return true;
    }
    // One that waits for its retry after a failure does not hold the page back.
    const auto refresh = refresh_.find(action.node);
    if (refresh != refresh_.end() && refresh->second.pending &&
        refresh->second.retry.failures == 0) {
      return true;
    }
  }
  return false;
}

std::vector<PlannedRun> RunPlanner::Start(TimePoint now) {
  std::vector<PlannedRun> started;
  if (stopping_) return started;
  if (!rebuildActive_) {
    for (int number : order_) {
      if (nodes_[number].pendingCalls > 1) {
        RebuildWanted(std::to_string(nodes_[number].pendingCalls) + " calls ended on node " +
                      std::to_string(number) + " before its run");
      }
    }
  }
  // While a failed rebuild waits for its retry, calls are recorded as usual: the rebuild
  // reads every log again anyway, and a rebuild that keeps failing must not stop the day.
  const bool retryWaits = rebuildWanted_ && !rebuildActive_ && now < rebuildRetry_.notBefore;
  if (rebuildWanted_ && !rebuildActive_ && !retryWaits) {
    // Every other run is held back until the day is rebuilt; a run that hangs holds it back
    // until its deadline.
    if (running_ > 0) return started;
    rebuildWanted_ = false;
    rebuildActive_ = true;
    BuildRebuildSteps();
    for (auto& [number, state] : nodes_) state.pendingCalls = 0;
    notes_.push_back("rebuilding the day (" + rebuildReason_ + ")");
    rebuildReason_.clear();
    if (rebuildSteps_.empty()) {
      rebuildActive_ = false;
      notes_.push_back("nothing to rebuild: no activity log is there yet");
    }
  }
  if (rebuildActive_) {
    if (running_ == 0 && !rebuildSteps_.empty()) Begin(rebuildSteps_.front(), now, started);
    return started;
  }

  for (int number : order_) {
    if (!MayStartMore()) return started;
    NodeState& state = nodes_[number];
    if (state.running) continue;
    if (state.pendingCalls == 1) {
      state.pendingCalls = 0;
      Begin({RunKind::kLastCaller, number, Join("/L", state.setup.outputs), "call"}, now, started);
    } else if (state.displayPending && now >= state.displayRetry.notBefore) {
      state.displayPending = false;
      std::vector<int> present = logsPresent_ ? logsPresent_() : std::vector<int>{};
      if (!HasLog(number, present)) continue;
      Begin({RunKind::kDisplay, number, Join("", state.setup.outputs), "new day"}, now, started);
    }
  }
  StartRefreshes(now, started);
  for (std::size_t job = 0; job < dailies_.size(); ++job) {
    DailyState& state = dailyStates_[job];
    const PlannerDaily& daily = dailies_[job];
    if (state.pending && MayStartMore() && now >= state.retry.notBefore &&
        !nodes_[daily.node].running) {
      state.pending = false;
      state.running = true;
      Begin({RunKind::kDaily, daily.node, daily.outputs, "daily"}, now, started);
    }
  }
  return started;
}

std::vector<PlannedRun> RunPlanner::Overdue(TimePoint now) {
  std::vector<PlannedRun> overdue;
  for (auto& [number, state] : nodes_) {
    if (state.running && !state.killed && now >= state.startedAt + deadline_) {
      state.killed = true;
      overdue.push_back(state.current);
    }
  }
  return overdue;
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

void RunPlanner::Finished(const PlannedRun& run, RunOutcome outcome, TimePoint now) {
  NodeState& state = nodes_[run.node];
  state.running = false;
  --running_;
  // A web page waiting for this run's display file may start now.
  if (run.kind == RunKind::kRefresh || run.kind == RunKind::kLastCaller) {
    const auto web = refresh_.find(kWebSlot);
    if (web != refresh_.end() && web->second.pending)
      web->second.due = std::min(web->second.due, now);
  }
  const bool ok = outcome == RunOutcome::kOk;
  if (outcome == RunOutcome::kKilled) {
    notes_.push_back(NodeText(run.node) + ": the run passed its deadline of " +
                     std::to_string(deadline_.count()) + " s and was killed");
  }
  switch (run.kind) {
    case RunKind::kLastCaller:
      if (!ok) {
        RebuildWanted("the run for a call on node " + std::to_string(run.node) +
                      (outcome == RunOutcome::kKilled ? " was killed" : " failed"));
      } else {
        if (state.keptDayBack > 0) {
          RefreshKeptDay(state.keptDayBack, now);
        } else {
          RefreshAfter(run.node, now);
        }
        if (state.callEndedDuringScan) {
          RebuildWanted("another call ended on node " + std::to_string(run.node) +
                        " while its run went on");
        }
      }
      break;
    case RunKind::kRebuild:
      if (ok || outcome == RunOutcome::kDatabaseDone) {
        if (ok) rebuildWrote_.insert(run.node);
        if (outcome == RunOutcome::kDatabaseDone) {
          notes_.push_back(NodeText(run.node) +
                           ": the day is rebuilt but its display file could not be written");
        }
        if (!rebuildSteps_.empty()) rebuildSteps_.pop_front();
        if (rebuildSteps_.empty()) {
          rebuildActive_ = false;
          rebuildRetry_ = Retry{};
          notes_.push_back("the day is rebuilt");
          // Every display file that no step wrote lists the rebuilt day next.
          for (const RefreshAction& action : refreshActions_) {
            if (rebuildWrote_.count(action.node) == 0) {
              Refresh& refresh = refresh_[action.node];
              refresh.pending = true;
              refresh.due = std::max(now, refresh.retry.notBefore);
            }
          }
        }
        break;
      }
      rebuildActive_ = false;
      rebuildSteps_.clear();
      // Each step is whole or nothing: trying again starts from the day as it was.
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
        // The new day has started: the page drops yesterday's callers from today's list.
        RefreshWebPage(now);
      } else if (Failed(state.displayRetry, now,
                        "the new day's run for node " + std::to_string(run.node))) {
        state.displayPending = true;
      }
      break;
    case RunKind::kRefresh: {
      Refresh& refresh = refresh_[run.node];
      if (ok) {
        refresh.retry = Retry{};
      } else if (Failed(refresh.retry, now, "the refresh of node " + std::to_string(run.node))) {
        refresh.pending = true;
        refresh.due = refresh.retry.notBefore;
      }
      break;
    }
    case RunKind::kWebPage:
      // Never retried on its own: the next call writes it again. Said once while it fails.
      if (ok && webFailing_) {
        webFailing_ = false;
        notes_.push_back("the web page is written again");
      } else if (!ok && !webFailing_) {
        webFailing_ = true;
        notes_.push_back(
            "the web page could not be written; it is tried again after the next call "
            "(further failures are not logged until it is written)");
      }
      break;
    case RunKind::kDaily:
      for (std::size_t job = 0; job < dailies_.size(); ++job) {
        DailyState& state = dailyStates_[job];
        if (!state.running || dailies_[job].node != run.node) continue;
        state.running = false;
        if (ok) {
          state.retry = Retry{};
        } else if (Failed(state.retry, now, "the daily run")) {
          state.pending = true;
        }
        break;
      }
      break;
  }
  // A killed run may have stopped in the middle of a change; the next run repairs that, and
  // the rebuild brings back every call the run was to record.
  if (outcome == RunOutcome::kKilled && run.kind != RunKind::kLastCaller &&
      run.kind != RunKind::kRebuild && run.kind != RunKind::kWebPage) {
    RebuildWanted("a run was killed at its deadline");
  }
}

std::optional<RunPlanner::TimePoint> RunPlanner::NextWake() const {
  std::optional<TimePoint> next;
  auto consider = [&](bool waiting, TimePoint when) {
    if (waiting && (!next || when < *next)) next = when;
  };
  consider(rebuildWanted_ && !rebuildActive_, rebuildRetry_.notBefore);
  for (const DailyState& state : dailyStates_) consider(state.pending, state.retry.notBefore);
  for (const auto& [number, state] : nodes_) {
    consider(state.displayPending, state.displayRetry.notBefore);
    consider(state.running && !state.killed, state.startedAt + deadline_);
  }
  for (const auto& [number, refresh] : refresh_) consider(refresh.pending, refresh.due);
  return next;
}

bool RunPlanner::Quiet() const {
  if (rebuildWanted_ || rebuildActive_) return false;
  for (const DailyState& state : dailyStates_) {
    if (state.pending) return false;
  }
  for (const auto& [number, state] : nodes_) {
    if (state.pendingCalls > 0 || state.displayPending) return false;
  }
  for (const auto& [number, refresh] : refresh_) {
    if (refresh.pending) return false;
  }
  return true;
}

std::vector<std::string> RunPlanner::TakeNotes() {
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

}  // namespace watch
