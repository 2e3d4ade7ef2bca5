#include "tests/e2e/io_error_sweep.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/kept_days.h"
#include "platform/dates.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using Env = std::map<std::string, std::optional<std::string>>;
using Callers = std::map<std::string, int>;  // "NAME@node" -> calls

std::string Call(const std::string& at, const std::string& name) {
  return at + " " + name + " [20] - Anytown, ST at 2400 bps on " + DayText() + "\r\n" + at + " " +
         name + " logged off.  Time Logged: 5 with 10 left\r\n";
}

std::string Text(const Callers& callers) {
  std::string text;
  for (const auto& [name, calls] : callers) text += " " + name + "=" + std::to_string(calls);
  return text.empty() ? " (none)" : text;
}

// What the runs keep: today's callers and the day before's kept file.
struct DayState {
  Callers today;
  Callers kept;
  bool operator==(const DayState&) const = default;
};

class IoSweep {
 public:
  explicit IoSweep(const IoSweepCase& c) : c_(c) {
    tree_.WriteMakewild("Kestrel Test BBS", "C:\\WC30\\KESTREL\\", c.netKind);
  }

  IoSweepResult Run() {
    IoSweepResult result;
    // The day so far: a call on each of nodes 1 to 3, recorded by completed runs.
    Log(1, Call("06:10", "JOHN SMITH"));
    Log(2, Call("07:42", "MARY JONES"));
    Log(3, Call("08:10", "BOB BROWN"));
    for (int node = 1; node <= 3; ++node) Expect(RunOn(node, {"/L"}), 0, "earlier run", result);
    if (!result.failures.empty()) return result;
    args_ = Disturbed();
    Snapshot();
    const DayState before = State(result, "before");

    const fs::path countFile = tree_.Root() / "calls";
    Expect(RunOn(1, args_, {{"KESTREL_CALL_COUNT_FILE", countFile.string()}}), 0, "counting run",
           result);
    if (!result.failures.empty()) return result;
    result.calls = std::stoi(BbsTree::ReadFile(countFile));
    fs::remove(countFile);
    const DayState complete = State(result, "undisturbed");

    const int places = c_.places > 0 ? std::min(c_.places, result.calls) : result.calls;
    for (int i = 0; i < places; ++i) {
      // Spread over the run, the first and the last call included.
      const int n =
          places == 1
              ? 1
              : 1 + static_cast<int>(static_cast<long>(i) * (result.calls - 1) / (places - 1));
      ++result.tried;
      const std::string at = " (" + c_.err + " at call " + std::to_string(n) + " of " +
                             std::to_string(result.calls) + ")";
      Restore();
      const RunResult failed = RunOn(1, args_,
                                     {{"KESTREL_FAIL_AT", std::to_string(n)},
                                      {"KESTREL_FAIL_ERRNO", c_.err},
                                      {"KESTREL_LOCK_WAIT_MS", "2000"}});
      if (failed.exitCode != 0) {
        ++result.failedRuns;
        if (failed.exitCode != 1 && failed.exitCode != 2) {
          result.failures.push_back("exit " + std::to_string(failed.exitCode) + at + "\n" +
                                    failed.out + failed.err);
        } else if (failed.err.find("kestrel: ") == std::string::npos) {
          result.failures.push_back("failed without a message" + at + "\n" + failed.out);
        }
      } else {
        const DayState now = State(result, at);
        // /R skips a log it cannot read, and that log's node keeps the callers it had.
        const bool skipped = c_.scenario == "rebuild" &&
                             failed.out.find(" skipped: ") != std::string::npos && now == before;
        if (skipped) {
          ++result.failedRuns;
        } else if (c_.scenario == "allplus" ? !Between(before, now, complete) : now != complete) {
          result.failures.push_back("exit 0 but the day is" + Text(now.today) + " / kept" +
                                    Text(now.kept) + ", not" + Text(complete.today) + " / kept" +
                                    Text(complete.kept) + at);
        }
      }
      // The same run again does its work (/A+ merges every call of the log each time, so it is
      // not made again: what it left must lie between the day before and the whole merge).
      if (c_.scenario == "allplus") {
        // The files it left may need the next node's repair first.
        Log(2, node2Log_ + Call("10:00", "ZED QUINN"));
        Expect(RunOn(2, {"/L"}), 0, "the next node's run" + at, result);
        Log(2, node2Log_);
        DayState low = before, high = complete;
        low.today["ZED QUINN@2"] += 1;
        high.today["ZED QUINN@2"] += 1;
        const DayState now = State(result, at);
        if (!Between(low, now, high)) {
          result.failures.push_back("after /A+ and the next node's run the day is" +
                                    Text(now.today) + at);
        }
        if (result.failures.size() > 10) break;
        continue;
      } else {
        Expect(RunOn(1, args_), 0, "the run again" + at, result);
        const DayState again = State(result, at);
        if (again != complete) {
          result.failures.push_back("after the run again the day is" + Text(again.today) +
                                    " / kept" + Text(again.kept) + ", not" + Text(complete.today) +
                                    " / kept" + Text(complete.kept) + at +
                                    "\nthe disturbed run: exit " + std::to_string(failed.exitCode) +
                                    "\n" + failed.out + failed.err);
        }
      }
      // Another node records a call of its own; nothing recorded is lost.
      const DayState beforeNext = State(result, at);
      Log(2, node2Log_ + Call("10:00", "ZED QUINN"));
      Expect(RunOn(2, {"/L"}), 0, "the next node's run" + at, result);
      DayState expected = beforeNext;
      expected.today["ZED QUINN@2"] += 1;
      const DayState next = State(result, at);
      if (next != expected) {
        result.failures.push_back("after the next node's run the day is" + Text(next.today) +
                                  ", not" + Text(expected.today) + at);
      }
      Log(2, node2Log_);
      if (result.failures.size() > 10) break;
    }
    return result;
  }

 private:
  // Sets the logs and the database up for the disturbed run; returns its switches.
  std::vector<std::string> Disturbed() {
    const std::string johnAndAnn = Call("06:10", "JOHN SMITH") + Call("09:00", "ANN LEE");
    if (c_.scenario == "known") {
      Log(1, Call("06:10", "JOHN SMITH") + Call("09:05", "JOHN SMITH"));
      return {"/L"};
    }
    if (c_.scenario == "new") {
      Log(1, johnAndAnn);
      return {"/L"};
    }
    // The first run of a new day: the logs hold the new day's calls only (the day before's are
    // in the database, dated on that day; the test cannot date them on it in the logs).
    if (c_.scenario == "newday") {
      NewDayLogs(Call("09:00", "ANN LEE"));
      return {"/L"};
    }
    if (c_.scenario == "all" || c_.scenario == "rebuild") {
      Log(1, johnAndAnn);
      return {c_.scenario == "all" ? "/A" : "/R"};
    }
    if (c_.scenario == "allplus") {
      Log(1, johnAndAnn + Call("09:30", "JOHN SMITH"));
      return {"/A+"};
    }
    if (c_.scenario == "yesterday") {
      NewDayLogs("");
      return {"/Y"};
    }
    return {};  // display only
  }

  void Log(int node, const std::string& text) { tree_.WriteActivityLog(node, text); }

  void NewDayLogs(const std::string& nodeOne) {
    Log(1, nodeOne);
    node2Log_.clear();
    Log(2, node2Log_);
    Log(3, "");
    DateDatabaseBack();
  }

  RunResult RunOn(int node, std::vector<std::string> args, Env env = {}) {
    env["WCNODEID"] = std::to_string(node);
    args.push_back("/S-");
    return tree_.Run(RunSpec(std::move(args), std::move(env)));
  }

  void Expect(const RunResult& run, int code, const std::string& what, IoSweepResult& result) {
    if (run.exitCode != code) {
      result.failures.push_back(what + ": exit " + std::to_string(run.exitCode) + ", not " +
                                std::to_string(code) + "\n" + run.out + run.err);
    }
  }

  // The day as kestrel-check --dump reads it (refusing damaged files), and the kept day before.
  DayState State(IoSweepResult& result, const std::string& at) {
    DayState state;
    const std::string check = (fs::path(KESTREL_BINARY).parent_path() / "kestrel-check").string();
    const RunResult dump = tree_.Run(
        RunSpec({"--network", std::to_string(c_.netKind), "--dump", "C:\\WC30\\KESTREL\\KESTREL"},
                {}, "", check));
    if (dump.exitCode != 0) {
      result.failures.push_back("kestrel-check --dump: exit " + std::to_string(dump.exitCode) + at +
                                "\n" + dump.out + dump.err);
      state.today["(unreadable)"] = 1;
    } else {
      for (const auto& rec : nlohmann::json::parse(dump.out)) {
        state
            .today[rec["name"].get<std::string>() + "@" + std::to_string(rec["node"].get<int>())] +=
            rec["calls"].get<int>();
      }
    }
    app::KeptDay kept;
    std::string problem;
    const app::KeptDayRead read = app::ReadKeptDay((tree_.Master() / "KESTREL").string(), "KESTREL",
                                                   platform::Today() - 1, kept, problem);
    if (read == app::KeptDayRead::kDamaged) {
      state.kept["(damaged: " + problem + ")"] = 1;
    }
    for (const app::CallerRec& rec : kept.callers) {
      state.kept[rec.name.str() + "@" + std::to_string(rec.node)] += rec.calls;
    }
    return state;
  }

  // Every caller's calls between the two days' (the merges of /A+ are each whole or absent).
  static bool Between(const DayState& low, const DayState& now, const DayState& high) {
    if (now.kept != low.kept && now.kept != high.kept) return false;
    for (const auto& [name, calls] : now.today) {
      const int lo = low.today.count(name) ? low.today.at(name) : 0;
      const int hi = high.today.count(name) ? high.today.at(name) : 0;
      if (calls < lo || calls > hi) return false;
    }
    for (const auto& [name, calls] : low.today) {
      if (!now.today.count(name)) return false;
    }
    return true;
  }

  void DateDatabaseBack() {
    const fs::path data = tree_.Master() / "KESTREL" / "KESTREL.DAT";
    fs::last_write_time(data, fs::last_write_time(data) - std::chrono::hours(24));
    // The guard's side file, which names the later day, as yesterday's runs would not.
    fs::remove(fs::path(data).replace_extension(".GEN"));
    dayBack_ = true;
  }

  // The database directory as it was before the disturbed run; the error log and the display
  // files gone.
  void Snapshot() {
    saved_.clear();
    for (const auto& entry : fs::directory_iterator(tree_.Master() / "KESTREL")) {
      saved_[entry.path()] = BbsTree::ReadFile(entry.path());
    }
  }
  void Restore() {
    for (const auto& entry : fs::directory_iterator(tree_.Master() / "KESTREL")) {
      if (!saved_.count(entry.path())) fs::remove_all(entry.path());
    }
    for (const auto& [path, bytes] : saved_) {
      BbsTree::WriteFile(path, bytes);
      fs::resize_file(path, bytes.size());
    }
    if (dayBack_) DateDatabaseBack();
    fs::remove(tree_.Master() / "KESTREL.ERR");
  }

  IoSweepCase c_;
  BbsTree tree_;
  std::vector<std::string> args_;
  std::map<fs::path, std::string> saved_;
  bool dayBack_ = false;
  std::string node2Log_ = Call("07:42", "MARY JONES");
};

}  // namespace

IoSweepResult RunIoSweep(const IoSweepCase& c) {
  return IoSweep(c).Run();
}

}  // namespace e2e
