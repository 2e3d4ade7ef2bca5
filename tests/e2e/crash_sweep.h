#pragma once
// The crash sweep: a run of build/kestrel is ended at each of its file changes in turn (as by
// kill -9, or by a power loss that drops what was not flushed), and after each crash the next
// runs on other nodes must find a database that is sound and holds every call recorded
// before, the killed run's call whole or not at all.
//
// Used by the small fixture that `make test` runs and by the full sweep of `make soak`.
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

struct SweepCase {
  std::string name;
  std::uint8_t netKind = 2;  // 2 shared by three nodes; 0 a single node
  // The killed run: "add" (/L with a new caller), "modify" (/L with a caller's second call),
  // "allplus" (/A+ merging two new calls), "all" (a fresh /A rebuilding the day from node 1's
  // log: afterwards the database is the old one or the whole rebuilt one), "rebuild" (/R:
  // every node's log under one hold of the lock, the same whole-or-nothing), "newday" (/L as the
  // first run of a new day: the day before is kept in its own file, then the database emptied).
  std::string scenario = "add";
  bool powerLoss = false;
  int stride = 1;  // every stride-th change is a crash point (1: every one)
  // Instead of a crash: the disk is full from that change on, for that run only. The run
  // must then end with exit 1 and say so, or finish its work with exit 0.
  bool diskFull = false;
  int lastChange = 0;  // the last change tried as a crash point (0: every change of the run)
};

struct SweepResult {
  int changes = 0;     // file changes of the undisturbed run
  int crashes = 0;     // crash points tried
  int failedRuns = 0;  // disk full: runs that ended with exit 1
  int repairs = 0;     // next runs that repaired the database first
  std::vector<std::string> failures;
};

// Test names show the case by its name.
inline void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs one case in a fresh BBS tree.
SweepResult RunSweep(const SweepCase& c);

// Real kills: in each round node 1's /L is started and killed (SIGKILL) after a random delay,
// then node 2 records a call of its own; afterwards every call node 2 recorded must be there
// and the database sound.
SweepResult RunKillRounds(std::uint8_t netKind, int rounds, unsigned seed);

}  // namespace e2e
