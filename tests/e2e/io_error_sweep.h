#pragma once
// The I/O-error sweep: a run of build/kestrel has each of its file calls (opens, reads, writes,
// seeks, sizes, locks, looks, cuts, flushes, renames, deletes, closes, time settings) fail in
// turn, once, with an errno (the file layer's call faults). After each, the run has either
// succeeded with its work done, or failed with an exit code other than 0 and a message; the
// same run made again then does its work on files it finds sound or repairs; another node's
// run records its own call; nothing recorded before is lost.
//
// Used by the small fixture that `make test` runs and by the whole sweep of `make soak`.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

struct IoSweepCase {
  std::string name;
  // The disturbed run: "known" (/L of a caller's second call), "new" (/L of a new caller),
  // "newday" (/L as the first run of a new day), "all" (a fresh /A), "allplus" (/A+), "rebuild"
  // (/R), "display" (a display-only run), "yesterday" (/Y as the first run of a new day).
  std::string scenario;
  std::string err = "EIO";  // KESTREL_FAIL_ERRNO
  int places = 0;           // how many call places are tried, spread over the run (0: every one)
  std::uint8_t netKind = 2;
};

struct IoSweepResult {
  int calls = 0;       // file calls of the undisturbed run
  int tried = 0;       // places tried
  int failedRuns = 0;  // disturbed runs that ended with an exit code other than 0
  std::vector<std::string> failures;
};

inline void PrintTo(const IoSweepCase& c, std::ostream* os) {
  *os << c.name;
}

IoSweepResult RunIoSweep(const IoSweepCase& c);

}  // namespace e2e
