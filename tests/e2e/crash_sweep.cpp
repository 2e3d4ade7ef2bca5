#include "tests/e2e/crash_sweep.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>

#include "app/caller_rec.h"
#include "app/kept_days.h"
#include "isam/integrity_check.h"
#include "isam/isam.h"
#include "platform/dates.h"
#include "tests/e2e/bbs_tree.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Call(const std::string& at, const std::string& name) {
  return at + " " + name + " [20] - Anytown, ST at 2400 bps on " + DayText() + "\r\n" + at + " " +
         name + " logged off.  Time Logged: 5 with 10 left\r\n";
}

// Every caller of the database by name with its number of calls, read through an engine of
// its own (station 9 on a shared database); `problem` tells what is wrong with the files.
struct Contents {
  std::map<std::string, int> calls;
  std::string problem;
};

Contents ReadDatabase(const fs::path& base, std::uint8_t netKind) {
  Contents out;
  isam::Engine engine;
  engine.SetDbStationNumber(9);
  engine.DbInitEngine(netKind, isam::kBufferSpecMinimum, 0);
  isam::FileSet db;
  engine.DbOpenFileSet(db, base.string(), false, false, false, netKind != 0);
  if (!engine.DbOk()) {
    out.problem = "open failed: " + std::to_string(engine.DbErrorCode());
    engine.DbExitEngine();
    return out;
  }
  isam::IntegrityReport check = isam::CheckFileSet(engine, db);
  if (!check.Sound()) out.problem = "integrity: " + check.problem + std::to_string(check.code);
  const std::int32_t used = engine.DbUsedRecs(db);
  for (std::uint16_t k = 1; k <= 3 && out.problem.empty(); ++k) {
    std::set<std::int32_t> seen;
    engine.DbClearKey(db, k);
    std::int32_t r = 0;
    isam::KeyText key;
    for (;;) {
      engine.DbNextKey(db, k, r, key);
      if (!engine.DbOk()) break;
      app::CallerImage image{};
      engine.DbGetRec(db, r, image, false);
      app::CallerRec rec;
      if (!engine.DbOk() || !app::DecodeCaller(image, rec) || app::CallerKey(rec, k) != key ||
          (image[0] | image[1] | image[2] | image[3]) != 0 || !seen.insert(r).second) {
        out.problem = "index " + std::to_string(k) + " entry for record " + std::to_string(r);
        break;
      }
      if (k == 2) out.calls[std::string(rec.name.view())] += rec.calls;
    }
    if (out.problem.empty() && static_cast<std::int32_t>(seen.size()) != used) {
      out.problem = "index " + std::to_string(k) + " holds " + std::to_string(seen.size()) +
                    " records of " + std::to_string(used);
    }
  }
  engine.DbCloseFileSet(db);
  engine.DbExitEngine();
  return out;
}

class Sweep {
 public:
  explicit Sweep(const SweepCase& c) : c_(c) {
    tree_.WriteMakewild("Kestrel Test BBS", "C:\\WC30\\KESTREL\\", c.netKind);
    base_ = tree_.Master() / "KESTREL" / "KESTREL";
  }

  SweepResult Run() {
    SweepResult result;
    // The day so far: a call on each of nodes 1 to 3, recorded by completed runs.
    Log(1, Call("06:10", "JOHN SMITH"));
    Log(2, Call("07:42", "MARY JONES"));
    Log(3, Call("08:10", "BOB BROWN"));
    for (int node = 1; node <= 3; ++node) Expect(RunOn(node, {"/L"}), 0, "earlier run", result);
    // The run to kill.
    std::vector<std::string> killedArgs = {"/L"};
    if (c_.scenario == "add") {
      Log(1, Call("06:10", "JOHN SMITH") + Call("09:00", "ANN LEE"));
    } else if (c_.scenario == "modify") {
      Log(1, Call("06:10", "JOHN SMITH") + Call("09:05", "JOHN SMITH"));
    } else if (c_.scenario == "newday") {
      // The day before ends: the killed run is the first of the new day, which keeps the
      // three calls in a file of their own and empties the database before recording.
      Log(1, Call("06:10", "JOHN SMITH") + Call("09:00", "ANN LEE"));
      DateDatabaseBack();
    } else if (c_.scenario == "all" || c_.scenario == "rebuild") {
      // A fresh /A rebuilds the day from node 1's log alone: the other nodes' calls go. /R
      // reads every node's log under one hold of the lock.
      killedArgs = {c_.scenario == "all" ? "/A" : "/R"};
      Log(1, Call("06:10", "JOHN SMITH") + Call("09:00", "ANN LEE"));
    } else {
      killedArgs = {"/A+"};
      Log(1, Call("06:10", "JOHN SMITH") + Call("09:00", "ANN LEE") + Call("09:30", "JOHN SMITH"));
    }
    Snapshot();
    // The undisturbed run says how many changes it makes.
    const fs::path countFile = tree_.Root() / "changes";
    Expect(RunOn(1, killedArgs, {{"KESTREL_CHANGE_COUNT_FILE", countFile.string()}}), 0,
           "counting run", result);
    result.changes = std::stoi(BbsTree::ReadFile(countFile));
    const std::map<std::string, int> complete = ReadDatabase(base_, c_.netKind).calls;

    const int last = c_.lastChange > 0 ? std::min(c_.lastChange, result.changes) : result.changes;
    for (int n = 1; n <= last; n += c_.stride) {
      ++result.crashes;
      const std::string at = " (crash at change " + std::to_string(n) + ")";
      Restore();
      if (c_.diskFull) {
        // A key ends the error window's countdown.
        RunResult full =
            RunOn(1, killedArgs, {{"KESTREL_DISK_FULL_AT", std::to_string(n)}}, "ERROR!  ");
        if (full.exitCode == 1) {
          ++result.failedRuns;
          // The database's drive, or the display file's when the disk fills while it is
          // written (the old display file stays).
          if (full.out.find("Disk full") == std::string::npos) {
            result.failures.push_back("no word of the full disk" + at + "\n" + full.out);
          }
        } else {
          Expect(full, 0, "run on a full disk" + at, result);
        }
      } else {
        RunResult killed = RunOn(1, killedArgs,
                                 {{"KESTREL_CRASH_AT", std::to_string(n)},
                                  {"KESTREL_CRASH_MODE", c_.powerLoss ? "powerloss" : "exit"}});
        Expect(killed, 137, "killed run" + at, result);
      }
      // The next node records its own call, repairing first what the killed run left in use.
      const std::string data = BbsTree::ReadFile(base_.string() + ".DAT");
      const bool leftInUse = data.size() > 20 && data[20] != 0;
      Log(2, Call("07:42", "MARY JONES") + Call("10:00", "ZED QUINN"));
      Expect(RunOn(2, {"/L"}), 0, "next run" + at, result);
      const std::string errors = BbsTree::ReadFile(tree_.Master() / "KESTREL.ERR");
      const bool repaired =
          errors.find("Repaired KESTREL files after an interrupted run.") != std::string::npos ||
          errors.find("Restored KESTREL files after an interrupted /A.") != std::string::npos;
      if (leftInUse && !repaired) result.failures.push_back("no repair logged" + at);
      if (repaired) ++result.repairs;
      Contents after = ReadDatabase(base_, c_.netKind);
      if (!after.problem.empty()) result.failures.push_back(after.problem + at);
      if (fs::exists(base_.string() + ".BAK")) {
        result.failures.push_back("the copy of the old files is still there" + at);
      }
      std::map<std::string, int> expected = {
          {"JOHN SMITH", 1}, {"MARY JONES", 1}, {"BOB BROWN", 1}, {"ZED QUINN", 1}};
      if (c_.scenario == "newday") {
        CheckNewDay(after, at, result);
        if (result.failures.size() > 10) break;
        continue;
      }
      if (c_.scenario == "all" || c_.scenario == "rebuild") {
        // The old database as it was, or the whole rebuilt one; the next node's call in both.
        std::map<std::string, int> rebuilt = complete;
        rebuilt["ZED QUINN"] += 1;
        if (after.calls != expected && after.calls != rebuilt) {
          std::string got;
          for (const auto& [name, calls] : after.calls) {
            got += " " + name + "=" + std::to_string(calls);
          }
          result.failures.push_back("neither the old nor the rebuilt database:" + got + at);
        }
        if (result.failures.size() > 10) break;
        continue;
      }
      // The killed run's change: whole, or not at all.
      for (const auto& [name, calls] : complete) {
        auto it = after.calls.find(name);
        const int before = expected.count(name) ? expected[name] : 0;
        const int got = it == after.calls.end() ? 0 : it->second;
        // /A+ merges several calls, each of them whole or not at all.
        const bool allowed = c_.scenario == "allplus" ? got >= before && got <= calls
                                                      : got == before || got == calls;
        if (!allowed) {
          result.failures.push_back(name + " has " + std::to_string(got) + " calls, neither " +
                                    std::to_string(before) + " nor " + std::to_string(calls) + at);
        }
        expected.erase(name);
      }
      for (const auto& [name, calls] : expected) {
        if (after.calls[name] != calls) result.failures.push_back(name + " lost" + at);
      }
      // The killed node's next /L records what the killed one did not, and nothing twice.
      // (/A+ merges every call of the log each time it runs, so it is not run again.)
      if (c_.scenario != "allplus") {
        Expect(RunOn(1, killedArgs), 0, "rerun" + at, result);
        Contents rerun = ReadDatabase(base_, c_.netKind);
        for (const auto& [name, calls] : complete) {
          if (rerun.calls[name] != calls) {
            result.failures.push_back("after the rerun " + name + " has " +
                                      std::to_string(rerun.calls[name]) + " calls, not " +
                                      std::to_string(calls) + at);
          }
        }
      }
      if (result.failures.size() > 10) break;
    }
    return result;
  }

 private:
  void Log(int node, const std::string& text) { tree_.WriteActivityLog(node, text); }

  RunResult RunOn(int node, std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> env = {},
                  std::string keyAfter = {}) {
    env["WCNODEID"] = std::to_string(node);
    args.push_back("/S-");
    return tree_.Run(RunSpec(std::move(args), std::move(env), std::move(keyAfter)));
  }

  void Expect(const RunResult& run, int code, const std::string& what, SweepResult& result) {
    if (run.exitCode != code) {
      result.failures.push_back(what + ": exit " + std::to_string(run.exitCode) + ", not " +
                                std::to_string(code) + "\n" + run.out);
    }
  }

  // The database's day moved back one day, as the day before's last change left it.
  void DateDatabaseBack() {
    const fs::path data = base_.string() + ".DAT";
    fs::last_write_time(data, fs::last_write_time(data) - std::chrono::hours(24));
    // The guard's side file, which names the later day, as yesterday's runs would not.
    fs::remove(fs::path(data).replace_extension(".GEN"));
    dayBack_ = true;
  }

  // After a crash of the new day's first run and the next node's run: the day before kept
  // whole (the three calls), the database holding the new day only (emptied once: the next
  // node's call, and the killed run's whole or not at all), and the killed node's rerun
  // recording its call once.
  void CheckNewDay(const Contents& after, const std::string& at, SweepResult& result) {
    const std::map<std::string, int> before = {
        {"JOHN SMITH", 1}, {"MARY JONES", 1}, {"BOB BROWN", 1}};
    app::KeptDay kept;
    std::string problem;
    const platform::Date yesterday = platform::Today() - 1;
    const app::KeptDayRead read = app::ReadKeptDay((tree_.Master() / "KESTREL").string(), "KESTREL",
                                                   yesterday, kept, problem);
    if (read != app::KeptDayRead::kRead) {
      result.failures.push_back("the day before is not kept: " + problem + at);
    } else {
      std::map<std::string, int> keptCalls;
      for (const app::CallerRec& rec : kept.callers) keptCalls[rec.name.str()] += rec.calls;
      if (keptCalls != before) result.failures.push_back("the kept day is not the day before" + at);
    }
    for (const auto& entry : fs::directory_iterator(tree_.Master() / "KESTREL")) {
      const std::string name = entry.path().filename().string();
      if (name.find(".new-") != std::string::npos) continue;  // a temporary file of the crash
      platform::Date day = 0;
      if (app::KeptDayOfFileName("KESTREL", name, day) && day != yesterday) {
        result.failures.push_back("a kept day too many: " + name + at);
      }
    }
    auto calls = after.calls;
    const int ann = calls.count("ANN LEE") ? calls["ANN LEE"] : 0;
    calls.erase("ANN LEE");
    if (calls != std::map<std::string, int>{{"ZED QUINN", 1}} || ann > 1) {
      std::string got;
      for (const auto& [name, n] : after.calls) got += " " + name + "=" + std::to_string(n);
      result.failures.push_back("the new day holds" + got + at);
    }
    Expect(RunOn(1, {"/L"}), 0, "rerun" + at, result);
    Contents rerun = ReadDatabase(base_, c_.netKind);
    if (rerun.calls != std::map<std::string, int>{{"ANN LEE", 1}, {"ZED QUINN", 1}}) {
      result.failures.push_back("after the rerun the new day is not ANN LEE and ZED QUINN" + at);
    }
  }

  // The database directory and the error log as they were before the killed run.
  void Snapshot() {
    saved_.clear();
    for (const auto& entry : fs::directory_iterator(tree_.Master() / "KESTREL")) {
      saved_[entry.path()] = BbsTree::ReadFile(entry.path());
    }
  }
  void Restore() {
    for (const auto& entry : fs::directory_iterator(tree_.Master() / "KESTREL")) {
      if (!saved_.count(entry.path())) fs::remove(entry.path());
    }
    for (const auto& [path, bytes] : saved_) {
      // Rewritten in place: the same file, as the nodes keep it.
      BbsTree::WriteFile(path, bytes);
      fs::resize_file(path, bytes.size());
    }
    if (dayBack_) DateDatabaseBack();
    fs::remove(tree_.Master() / "KESTREL.ERR");
  }

  SweepCase c_;
  BbsTree tree_;
  fs::path base_;
  std::map<fs::path, std::string> saved_;
  bool dayBack_ = false;
};

// Starts build/kestrel in the tree's work directory without waiting for it.
pid_t Start(const BbsTree& tree, int node, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("KESTREL_", 0) != 0 && v.rfind("WCNODEID=", 0) != 0) env.push_back(v);
  }
  env.push_back("KESTREL_DRIVE_C=" + tree.Root().string());
  env.push_back("WCNODEID=" + std::to_string(node));
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string cwd = tree.WorkDir().string();
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  posix_spawn(&pid, av[0], &actions, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

SweepResult RunKillRounds(std::uint8_t netKind, int rounds, unsigned seed) {
  SweepResult result;
  BbsTree tree;
  tree.WriteMakewild("Kestrel Test BBS", "C:\\WC30\\KESTREL\\", netKind);
  const fs::path base = tree.Master() / "KESTREL" / "KESTREL";
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayUs(0, 60000);
  std::string log1, log2;
  std::set<std::string> recorded;
  for (int round = 1; round <= rounds; ++round) {
    char at[16];
    std::snprintf(at, sizeof at, "%02d:%02d", (1 + round / 60) % 24, round % 60);
    const std::string killedName = "KILLED " + std::to_string(round);
    log1 += Call(at, killedName);
    tree.WriteActivityLog(1, log1);
    pid_t pid = Start(tree, 1, {"/L", "/S-"});
    usleep(static_cast<useconds_t>(delayUs(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ++result.crashes;
    const std::string ownName = "NODE TWO " + std::to_string(round);
    log2 += Call(at, ownName);
    tree.WriteActivityLog(2, log2);
    RunResult next = tree.Run(RunSpec({"/L", "/S-"}, {{"WCNODEID", "2"}}));
    if (next.exitCode != 0) {
      result.failures.push_back("round " + std::to_string(round) + ": next run exit " +
                                std::to_string(next.exitCode) + "\n" + next.out);
      continue;
    }
    recorded.insert(ownName);
    Contents now = ReadDatabase(base, netKind);
    if (!now.problem.empty()) {
      result.failures.push_back("round " + std::to_string(round) + ": " + now.problem);
    }
    for (const std::string& name : recorded) {
      if (now.calls[name] != 1) {
        result.failures.push_back("round " + std::to_string(round) + ": " + name + " lost");
      }
    }
    if (result.failures.size() > 10) break;
  }
  return result;
}

SweepResult RunSweep(const SweepCase& c) {
  return Sweep(c).Run();
}

}  // namespace e2e
