#pragma once
// The repair of the callers database after a run died in the middle of a change, or after
// damage: the indexes and the free chain are rebuilt from the records, under the write lock.
// `kestrel` repairs by itself when the database will not open; kestrel-check's repair calls
// the same code.
//
// Which records are kept:
//   - a slot is a record in use when it lies wholly within the data file and its first 4
//     bytes (the engine's chain link) are 0; every other slot goes on the free chain;
//   - a record whose texts do not fit their fields is left out;
//   - of records sharing key 1 (caller, date and time) or key 2 (caller and node), the newest
//     (latest date and time, then the higher record number) is kept;
//   - a record with a tally below 0 (a station following older rules may store one from a
//     damaged log) is kept, its negative tallies set to 0.
// Every record left out is saved first: its 83 bytes are appended to <database>.BAD.
// The data file keeps its modification date.
#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct RepairReport {
  struct LeftOut {
    std::int32_t record = 0;
    std::string reason;
  };
  std::int16_t code = 0;         // engine code when the repair could not be made; 0 done
  bool wasInUse = false;         // the in-use byte was set (a run died while changing it)
  std::int32_t slots = 0;        // whole record slots in the data file
  std::int32_t kept = 0;         // records in use that were kept and indexed again
  std::int32_t free = 0;         // slots that were free already
  std::vector<LeftOut> leftOut;  // records in use that were not kept, and why
  bool savedLeftOut = false;     // they are in <database>.BAD
  bool restored = false;         // an interrupted fresh /A's copy of the old files was put back
  std::vector<std::int32_t> clamped;  // kept records whose negative tallies were set to 0
  bool Repaired() const { return code == 0; }
};

// Before repairing, a whole copy of the old files that a fresh /A cut short left behind is put
// back instead (the data file keeps the date it had); a copy cut short is removed.
// Repairs the file set `name` (directory and base name, as the engine takes it). With
// `network` the file set is locked as a writer locks it; while another station holds the
// lock the repair does not start (code 10330 or 10355, class 2: try again later).
RepairReport RepairCallerDb(const std::string& name, bool network);

// True for the open failures a repair mends: the file set left in use, the index file
// missing, cut short or damaged, a header out of range, a journal that cannot be replayed.
bool RepairMends(std::int16_t openCode);

}  // namespace app
