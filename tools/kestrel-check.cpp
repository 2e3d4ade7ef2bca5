// kestrel-check: checks the callers database of a Kestrel installation and says whether it is
// sound.
//
//   kestrel-check [--network N] [--station S] <database name>
//   kestrel-check --dump [--format json|csv] [--network N] [--station S] <database name>
//   kestrel-check --repair [--network N] [--station S] <database name>
//   kestrel-check --probe-share DIR [--hold | --file NAME]
//
// The name is the database's directory and base name without extension, in DOS form
// (C:\WC30\KESTREL\KESTREL, drive letters mapped through KESTREL_DRIVE_X) or as a Linux path.
// The files are opened read-only. Without --network the engine runs with no network kind and
// takes no locks at all; the engine then refuses a database whose dialog file holds the station
// area of nodes sharing it on a network. With --network 2 the check runs as station S (default
// 250, above any node's number) of the shared database: each reading step holds a read lock
// for its moment, so that a node that wants to write then waits and retries. A node writing
// between two steps can make the check report a fault that a second run does not find.
//
// --dump writes the day's callers to standard output instead, in listing order (the order of
// the display file), as JSON or CSV. With --network 2 it holds the lock on the files for the
// whole walk, so the list is one consistent reading; nodes wait for it as for each other.
//
// --repair rebuilds a damaged database, or one a run left in use, in place from its records, with
// the repair kestrel itself makes (the indexes and free chains built again, the records that
// cannot stay appended to <database>.BAD), then checks it again. A sound database is left as it
// is. With --network 2 it takes the write lock as a node does and refuses while a node holds it;
// without a network kind it refuses while any other program has the files open.
//
// --probe-share tells whether a directory shared between two machines can hold a database the
// nodes of both share: run it with --hold on one machine and without on the other, at once
// (with --file and the probe file's name the holder printed when the directory may hold
// another). Exit codes 0 safe, 1 unsafe, 2 no verdict.
//
// With --network 2 a database on a file system that keeps byte-range locks on this machine
// (sshfs, NFS with nolock ...) is refused unless KESTREL_NODES_ON_ONE_MACHINE=1 says that every
// node runs here.
//
// A lock another station holds is "busy, try again" at every step, never damage. The copy a
// rebuild keeps of the old files (<name>.BAK) found while no station holds the write lock is an
// interrupted rebuild (broken until the next run restores it); found while one holds it, the
// rebuild is at work (busy); without --network no lock tells the two apart. A record's negative
// tally is a finding: the verdict stays sound and --repair sets it to 0.
//
// Exit codes: 0 sound (or dumped, or repaired with every record kept), 1 broken (the first broken
// rule is printed), or repaired with records left out, 2 usage or open errors, a database or
// directory that is not there, busy, or a repair that could not be made.
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/caller_db_layout.h"
#include "app/caller_db_repair.h"
#include "app/caller_rec.h"
#include "app/site_config.h"
#include "app/version.h"
#include "isam/data_header.h"
#include "isam/file_set_shape.h"
#include "isam/integrity_check.h"
#include "isam/isam.h"
#include "platform/crash_points.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"
#include "platform/file_problem.h"
#include "platform/share_kind.h"
#include "platform/share_probe.h"
#include "platform/station_claim.h"
#include "platform/text_helpers.h"
#include "tools/dump/caller_export.h"
#include "tools/dump/caller_walk.h"
#include "tools/dump/database_place.h"
#include "tools/dump/kept_export.h"

namespace {

constexpr int kExitSound = 0;
constexpr int kExitBroken = 1;
constexpr int kExitUsage = 2;
// --repair: repaired, but records were left out (they are in <database>.BAD).
constexpr int kExitLeftOut = 1;
// --repair: the repair could not be made.
constexpr int kExitNotRepaired = 2;

constexpr std::uint16_t kDefaultStation = 250;

// What the command does with the database; each mode opens it the same way.
enum class Mode { kCheck, kDump, kRepair, kProbe };

struct Options {
  Mode mode = Mode::kCheck;
  dump::Format format = dump::Format::kJson;
  bool formatGiven = false;
  std::uint8_t netKind = isam::kNetKindNone;
  std::uint16_t station = kDefaultStation;
  std::string name;
  platform::Date keptDay = 0;  // --day: a kept day instead of the database's
  bool keptDays = false;       // --days: the list of the kept days
  bool hold = false;           // --probe-share: the holding side
  std::string probeFile;       // --probe-share: the tester's probe file (--file)
};

void PrintUsage(std::FILE* out) {
  std::fputs(
      "Usage: kestrel-check [--network N] [--station S] <database name>\n"
      "       kestrel-check --dump [--format json|csv] [--network N] [--station S] <name>\n"
      "       kestrel-check --dump --day YYYY-MM-DD [--format json|csv] <name>\n"
      "       kestrel-check --days [--format json|csv] <name>\n"
      "       kestrel-check --repair [--network N] [--station S] <name>\n"
      "       kestrel-check --probe-share DIR [--hold | --file NAME]\n"
      "  Checks the callers database (its .DAT, .IX and .DIA files), e.g.\n"
      "  kestrel-check C:\\WC30\\KESTREL\\KESTREL  or  kestrel-check "
      "/srv/bbs/WC30/KESTREL/KESTREL\n"
      "  --network N  network kind of the nodes sharing it: 0 none (default; no locks taken),\n"
      "               2 DOS file sharing (a read lock is held while the files are checked)\n"
      "  --station S  station number for --network 2 (default 250; not a running node's)\n"
      "  --dump       writes the day's callers in listing order to standard output instead\n"
      "  --format F   json (default: an array of objects) or csv (with a header row)\n"
      "  --day YYYY-MM-DD  with --dump: the callers kept for that day instead\n"
      "  --days       lists the kept days with their numbers of callers and calls\n"
      "  --repair     rebuilds a damaged database, or one left in use, from its records;\n"
      "               records that cannot stay are appended to <name>.BAD\n"
      "  --probe-share DIR  whether nodes on two machines can share a database in DIR:\n"
      "               run it with --hold on one machine and without on the other, at once\n"
      "  --file NAME  the probe file the holder printed (the tester's; needed when several)\n"
      "  --help, --version\n"
      "Exit codes: 0 sound, dumped or repaired, 1 broken or repaired with records left out,\n"
      "            2 usage, open error, not there, busy (try again) or not repaired.\n",
      out);
}

// False with a message on standard error when the command line is not usable.
bool ParseOptions(int argc, char** argv, Options& options, bool& help, bool& version) {
  help = false;
  version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      help = true;
      return true;
    }
    if (arg == "--version") {
      version = true;
      return true;
    }
    if (arg == "--dump" || arg == "--repair") {
      const Mode mode = arg == "--dump" ? Mode::kDump : Mode::kRepair;
      if (options.mode != Mode::kCheck && options.mode != mode) {
        std::fprintf(stderr, "kestrel-check: --dump and --repair cannot go together\n");
        return false;
      }
      options.mode = mode;
      continue;
    }
    if (arg == "--probe-share") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kestrel-check: --probe-share needs a directory\n");
        return false;
      }
      if (options.mode != Mode::kCheck || !options.name.empty()) {
        std::fprintf(stderr, "kestrel-check: --probe-share goes alone\n");
        return false;
      }
      options.mode = Mode::kProbe;
      options.name = argv[++i];
      continue;
    }
    if (arg == "--hold") {
      options.hold = true;
      continue;
    }
    if (arg == "--file") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "kestrel-check: --file needs the probe file's name\n");
        return false;
      }
      options.probeFile = argv[++i];
      continue;
    }
    if (arg == "--format") {
      const std::string_view format = i + 1 < argc ? argv[++i] : "";
      if (format != "json" && format != "csv") {
        std::fprintf(stderr, "kestrel-check: --format needs json or csv\n");
        return false;
      }
      options.format = format == "csv" ? dump::Format::kCsv : dump::Format::kJson;
      options.formatGiven = true;
      continue;
    }
    if (arg == "--day") {
      const std::string day = i + 1 < argc ? argv[++i] : "";
      if (!dump::ParseIsoDay(day, options.keptDay)) {
        std::fprintf(stderr, "kestrel-check: --day needs a date as YYYY-MM-DD\n");
        return false;
      }
      continue;
    }
    if (arg == "--days") {
      options.keptDays = true;
      continue;
    }
    if (arg == "--network" || arg == "--station") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kestrel-check: %s needs a number\n", argv[i]);
        return false;
      }
      const bool network = arg == "--network";
      const std::optional<unsigned> value =
          platform::DigitsToNumber(argv[++i], network ? 255 : 65535);
      if (!value) {
        std::fprintf(stderr, "kestrel-check: %s %s is not a valid number\n", argv[i - 1], argv[i]);
        return false;
      }
      if (network) {
        options.netKind = static_cast<std::uint8_t>(*value);
      } else {
        options.station = static_cast<std::uint16_t>(*value);
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kestrel-check: unknown option %s\n", argv[i]);
      return false;
    }
    if (!options.name.empty()) {
      std::fprintf(stderr, "kestrel-check: only one database name may be given\n");
      return false;
    }
    options.name = arg;
  }
  if (options.name.empty()) {
    std::fprintf(stderr, "kestrel-check: no database name given\n");
    return false;
  }
  if (options.keptDay != 0 && options.mode != Mode::kDump) {
    std::fprintf(stderr, "kestrel-check: --day goes with --dump\n");
    return false;
  }
  if (options.keptDays && options.mode != Mode::kCheck) {
    std::fprintf(stderr, "kestrel-check: --days goes alone (with --format)\n");
    return false;
  }
  if (options.hold && options.mode != Mode::kProbe) {
    std::fprintf(stderr, "kestrel-check: --hold goes with --probe-share\n");
    return false;
  }
  if (!options.probeFile.empty() && (options.mode != Mode::kProbe || options.hold)) {
    std::fprintf(stderr, "kestrel-check: --file goes with --probe-share, on the tester's side\n");
    return false;
  }
  if (options.formatGiven && options.mode != Mode::kDump && !options.keptDays) {
    std::fprintf(stderr, "kestrel-check: --format goes with --dump\n");
    return false;
  }
  return true;
}

// What an open failure most likely means, for the sysop.
const char* OpenFailureText(std::int16_t code, std::uint8_t netKind) {
  if (code == isam::kDbErrNoStationArea && netKind == isam::kNetKindNone) {
    // Without a network kind a dialog file that holds the nodes' station area is refused.
    return "its dialog file is there: nodes share it on a network (check it with --network 2), "
           "or a change was left unfinished";
  }
  switch (code) {
    case isam::kDbErrFileNotFound:
      return "its data file is not there";
    case isam::kDbErrPathNotFound:
      return "its directory is not there";
    case isam::kDbErrInUseOrNoIndex:
      return "a node is writing to it, a run was interrupted while it was open, or its index "
             "file is missing";
    case isam::kDbErrNoStationArea:
      return "its dialog file is not there or holds an unfinished change; let a node open it "
             "first";
    case isam::kDbErrStationClaimed:
      return "busy, try again: another program has its files open as this station (a node "
             "running?)";
    case isam::kDbErrGateBusy:
    case isam::kDbErrLockConflict:
    case isam::kDbErrReadLock:
      return "busy, try again: another station holds it locked";
    case isam::kDbErrNetKind:
      return "the network kind or station number cannot be used";
    case isam::kDbErrInvalidAccess:
      return "access refused";
    default:
      return "the engine could not open it";
  }
}

// The callers database's shape: record length and the three indexes.
std::string ShapeProblem(const isam::FileSetShape& shape) {
  if (shape.recordLength != app::kCallerRecordLength) {
    return "its records are " + std::to_string(shape.recordLength) + " bytes long, not " +
           std::to_string(app::kCallerRecordLength);
  }
  if (shape.keyCount != app::kCallerKeyCount) {
    return "it has " + std::to_string(shape.keyCount) + " indexes, not " +
           std::to_string(app::kCallerKeyCount);
  }
  const isam::KeyDescs expected = app::CallerKeyDescs();
  for (std::size_t i = 0; i < app::kCallerKeyCount; ++i) {
    if (shape.keys[i].length != expected[i].length ||
        (shape.keys[i].duplicates != 0) != (expected[i].duplicates != 0)) {
      return "index " + std::to_string(i + 1) + " has keys of " +
             std::to_string(shape.keys[i].length) + " bytes" +
             (shape.keys[i].duplicates != 0 ? " with" : " without") + " duplicates, not " +
             std::to_string(expected[i].length) + " bytes" +
             (expected[i].duplicates != 0 ? " with" : " without") + " duplicates";
    }
  }
  return {};
}

// A tally below 0 (a station following older rules may store one from a damaged log): the
// display and the web page count it as 0, and the repair sets it to 0. A finding, not damage.
std::string NegativeTallies(std::int32_t recordNumber, const app::CallerRec& rec) {
  std::string found;
  const std::pair<const char*, std::int16_t> tallies[] = {{"calls", rec.calls},
                                                          {"minutes", rec.minutes},
                                                          {"downloads", rec.downloads},
                                                          {"uploads", rec.uploads},
                                                          {"messages", rec.messages}};
  for (const auto& [what, value] : tallies) {
    if (value >= 0) continue;
    found += (found.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(value);
  }
  if (found.empty()) return found;
  return "record " + std::to_string(recordNumber) + " (" + rec.name.str() +
         ") holds a negative tally: " + found + "; it counts as 0 (--repair sets it to 0)";
}

// What the walk of the callers' rules found besides a broken rule.
struct CallerWalk {
  std::int16_t busyCode = 0;          // another station held the lock a step needed
  std::vector<std::string> findings;  // values the programs take as 0
};

// The rules of the callers database beyond the engine's structure: every record in use has
// exactly one entry in each index, under the key the record gives. An entry that names a record
// whose link field is set names a deleted record (the application writes its records with 0
// there; the engine chains deleted records through it). A step refused because another station
// holds the lock is no damage: it ends the walk with `walk.busyCode` set and no problem.
std::string CallerProblem(isam::Engine& engine, isam::FileSet db, const isam::FileSetShape& shape,
                          CallerWalk& walk) {
  walk = CallerWalk{};
  const auto busy = [&] {
    if (isam::ErrorClassOf(engine.DbErrorCode()) != 2) return false;
    walk.busyCode = engine.DbErrorCode();
    return true;
  };
  const auto entries = [&](std::uint16_t k) { return shape.keyEntries[k - 1u]; };
  for (std::uint16_t k = 1; k <= app::kCallerKeyCount; ++k) {
    if (entries(k) != shape.usedRecords) {
      return "index " + std::to_string(k) + " holds " + std::to_string(entries(k)) +
             " keys but the data file holds " + std::to_string(shape.usedRecords) + " records";
    }
  }
  for (std::uint16_t k = 1; k <= app::kCallerKeyCount; ++k) {
    const std::string index = "index " + std::to_string(k) + ": ";
    platform::PauseHereForTests("check.before-walk");
    engine.DbClearKey(db, k);
    if (!engine.DbOk()) {
      if (busy()) return {};
      return index + "cannot be walked (code " + std::to_string(engine.DbErrorCode()) + ")";
    }
    // The last pair received goes back into each DbNextKey: when another station's change has
    // made the cursor invalid, the engine finds its place again from it.
    std::int32_t recordNumber = 0;
    isam::KeyText key;
    for (std::int32_t walked = 0;; ++walked) {
      engine.DbNextKey(db, k, recordNumber, key);
      if (engine.DbErrorCode() == isam::kDbErrNoNextKey) break;
      if (!engine.DbOk()) {
        if (busy()) return {};
        return index + "cannot be walked (code " + std::to_string(engine.DbErrorCode()) + ")";
      }
      if (walked == entries(k)) {
        return index + "the walk does not end after the " + std::to_string(walked) +
               " keys it holds";
      }
      const std::string entry = index + "the entry for record " + std::to_string(recordNumber);
      app::CallerImage image{};
      engine.DbGetRec(db, recordNumber, image, false);
      if (!engine.DbOk()) {
        if (busy()) return {};
        return entry + " names a record that cannot be read (code " +
               std::to_string(engine.DbErrorCode()) + ")";
      }
      app::CallerRec rec;
      if (!app::DecodeCaller(image, rec)) {
        return "record " + std::to_string(recordNumber) + " holds a text longer than its field";
      }
      if (rec.engineLink != 0) return entry + " names a deleted record";
      if (!(app::CallerKey(rec, k) == key)) return entry + " does not hold that record's key";
      if (k == app::kCallerKey) {
        if (std::string found = NegativeTallies(recordNumber, rec); !found.empty()) {
          walk.findings.push_back(std::move(found));
        }
      }
    }
  }
  return {};
}

// Repeats a step while `busy` says a node held the lock it needed, and returns its last result.
// A node holds a lock for a moment, so tries over about five seconds get through unless a node
// is stuck.
template <typename Step, typename Busy>
auto RepeatWhileBusy(Step step, Busy busy) {
  constexpr int kTries = 50;
  for (int attempt = 1;; ++attempt) {
    auto result = step();
    if (!busy(result) || attempt == kTries) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Repeats an engine step while a node holds the lock it needs.
template <typename Step>
void RetryWhileLocked(isam::Engine& engine, Step step) {
  RepeatWhileBusy(
      [&] {
        step();
        return !engine.DbOk() && engine.DbErrorClass() == 2;
      },
      [](bool locked) { return locked; });
}

// What the integrity check and the callers database's own rules say.
struct Verdict {
  enum class Kind { kSound, kBroken, kBusy } kind = Kind::kSound;
  std::string problem;                // the first broken rule
  int code = 0;                       // the engine's code when a station held the lock needed
  std::vector<std::string> findings;  // of a sound database: values taken as 0
};

// What the tools say while another station holds the lock a step needs.
std::string BusyText(int code) {
  return "busy, try again: another station holds it locked (code " + std::to_string(code) + ")";
}

Verdict Judge(isam::Engine& engine, isam::FileSet db, const isam::FileSetShape& shape) {
  const isam::IntegrityReport report = isam::CheckFileSet(engine, db);
  Verdict verdict;
  verdict.problem = report.problem;
  if (report.Sound()) {
    CallerWalk walk;
    verdict.problem = CallerProblem(engine, db, shape, walk);
    if (walk.busyCode != 0) {
      verdict.kind = Verdict::Kind::kBusy;
      verdict.code = walk.busyCode;
      return verdict;
    }
    verdict.findings = std::move(walk.findings);
  } else if (isam::ErrorClassOf(static_cast<std::int16_t>(report.code)) == 2) {
    // Busy, not broken: a node held the lock that the check needed.
    verdict.kind = Verdict::Kind::kBusy;
    verdict.code = report.code;
    return verdict;
  } else if (verdict.problem.empty()) {
    verdict.problem = "the check stopped (code " + std::to_string(report.code) + ")";
  }
  verdict.kind = verdict.problem.empty() ? Verdict::Kind::kSound : Verdict::Kind::kBroken;
  return verdict;
}

// The check, repeated while another station holds the lock it needs.
Verdict JudgeRetrying(isam::Engine& engine, isam::FileSet db, const isam::FileSetShape& shape) {
  return RepeatWhileBusy([&] { return Judge(engine, db, shape); },
                         [](const Verdict& v) { return v.kind == Verdict::Kind::kBusy; });
}

void PrintSound(const isam::FileSetShape& shape, const std::vector<std::string>& findings = {}) {
  std::printf("sound: %d records; index 1: %d keys, index 2: %d keys, index 3: %d keys\n",
              shape.usedRecords, shape.keyEntries[0], shape.keyEntries[1], shape.keyEntries[2]);
  for (const std::string& found : findings) std::printf("found: %s\n", found.c_str());
}

// The integrity check and the callers database's own rules; prints the verdict.
int CheckSound(isam::Engine& engine, isam::FileSet db, const isam::FileSetShape& shape,
               const Options& options) {
  const Verdict verdict = JudgeRetrying(engine, db, shape);
  switch (verdict.kind) {
    case Verdict::Kind::kBusy:
      std::fprintf(stderr, "kestrel-check: %s is %s\n", options.name.c_str(),
                   BusyText(verdict.code).c_str());
      return kExitUsage;
    case Verdict::Kind::kBroken:
      std::printf("broken: %s\n", verdict.problem.c_str());
      return kExitBroken;
    case Verdict::Kind::kSound:
      break;
  }
  PrintSound(shape, verdict.findings);
  return kExitSound;
}

// Writes the day's callers to standard output, read under one lock held for the whole walk.
int Dump(isam::Engine& engine, isam::FileSet db, const Options& options) {
  RetryWhileLocked(engine, [&] { engine.DbLockAll(); });
  const bool locked = engine.DbOk();
  const std::int16_t lockCode = engine.DbErrorCode();
  // A rebuild's copy of the old files: the files hold part of a day, or are being rebuilt.
  const dump::RebuildCopy copy =
      dump::JudgeRebuildCopy(engine, options.name, options.netKind != isam::kNetKindNone, locked,
                             isam::ErrorClassOf(lockCode));
  if (copy.state != dump::RebuildCopy::State::kNone) {
    if (locked) engine.DbUnlockAll();
    std::fprintf(stderr, "kestrel-check: %s cannot be dumped: %s\n", options.name.c_str(),
                 copy.text.c_str());
    return copy.state == dump::RebuildCopy::State::kInterrupted ? kExitBroken : kExitUsage;
  }
  if (!locked) {
    std::fprintf(stderr, "kestrel-check: %s is %s\n", options.name.c_str(),
                 BusyText(lockCode).c_str());
    return kExitUsage;
  }
  std::vector<app::CallerRec> callers;
  std::string problem;
  std::int16_t code = 0;
  const bool read = dump::ReadCallersInListingOrder(engine, db, callers, problem, code);
  engine.DbUnlockAll();
  if (!read && isam::ErrorClassOf(code) == 2) {
    std::fprintf(stderr, "kestrel-check: %s is %s\n", options.name.c_str(), BusyText(code).c_str());
    return kExitUsage;
  }
  if (!read) {
    // Nothing is written: a part of the day's callers would pass for all of them.
    std::fprintf(stderr, "kestrel-check: %s cannot be dumped: %s\n", options.name.c_str(),
                 problem.c_str());
    return kExitBroken;
  }
  const std::string text = dump::ExportCallers(callers, options.format);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "kestrel-check: cannot write to standard output\n");
    return kExitBroken;
  }
  return kExitSound;
}

// Why the files must not be repaired now, or empty. Without a network kind no lock keeps a node
// out, so the files must not be open anywhere else (their presence marks); a dialog file means
// nodes share the database on a network, and only a repair under their locks may clear it. A
// data file whose header names another record length belongs to another file set.
std::string RepairRefusal(const Options& options) {
  const std::string& name = options.name;
  platform::DosFile data;
  const int opened = data.Open(name + ".DAT", false);
  if (opened == platform::kDosFileNotFound) return "its data file is not there";
  if (opened == platform::kDosPathNotFound) return "its directory is not there";
  if (opened != platform::kDosOk) {
    return "its data file cannot be opened for writing (DOS error " + std::to_string(opened) + ")";
  }
  std::array<std::uint8_t, isam::kDataHeaderSize> head{};
  std::size_t got = 0;
  if (data.Read(head, got) == platform::kDosOk && got == head.size()) {
    const isam::DataHeader header = isam::DecodeDataHeader(head);
    if (header.recordLength >= isam::kMinRecordLength &&
        header.recordLength != app::kCallerRecordLength) {
      return "its data file holds records of " + std::to_string(header.recordLength) +
             " bytes, not " + std::to_string(app::kCallerRecordLength) +
             ": it is not a callers database";
    }
  }
  if (options.netKind != isam::kNetKindNone) return {};
  if (platform::DosFileExists(name + ".DIA")) {
    return "its dialog file is there: nodes share it on a network (repair it with --network 2)";
  }
  const std::string busy = "another program has its files open (a node running?)";
  if (data.TakeSoleUse() == platform::kDosSharingViolation) return busy;
  if (platform::DosFileExists(name + ".IX")) {
    platform::DosFile index;
    if (index.Open(name + ".IX", false) == platform::kDosOk &&
        index.TakeSoleUse() == platform::kDosSharingViolation) {
      return busy;
    }
  }
  return {};
}

// Rebuilds the database from its records when the check finds it broken or it does not open in
// a way the repair mends; then checks it again.
int Repair(isam::Engine& engine, const Options& options) {
  const char* name = options.name.c_str();
  const bool network = options.netKind != isam::kNetKindNone;
  const auto refuse = [&](const std::string& why) {
    std::fprintf(stderr, "kestrel-check: %s is not repaired: %s; nothing was changed\n", name,
                 why.c_str());
    return kExitNotRepaired;
  };

  // What is there.
  isam::FileSet db;
  RetryWhileLocked(engine,
                   [&] { engine.DbOpenFileSet(db, options.name, true, false, false, network); });
  if (engine.DbOk()) {
    isam::FileSetShape shape;
    const bool described = isam::DescribeFileSet(engine, db, shape);
    const std::int16_t describeCode = engine.DbErrorCode();
    const std::string shapeProblem = described ? ShapeProblem(shape) : std::string();
    Verdict verdict;
    if (described && shapeProblem.empty()) verdict = JudgeRetrying(engine, db, shape);
    engine.DbCloseFileSet(db);
    if (!described) {
      return refuse("it cannot be read (code " + std::to_string(describeCode) +
                    "): " + OpenFailureText(describeCode, options.netKind));
    }
    if (!shapeProblem.empty()) return refuse("it is not a callers database: " + shapeProblem);
    if (verdict.kind == Verdict::Kind::kBusy) {
      return refuse(BusyText(verdict.code));
    }
    if (verdict.kind == Verdict::Kind::kSound && verdict.findings.empty()) {
      PrintSound(shape);
      std::printf("nothing to repair\n");
      return kExitSound;
    }
    // A sound database with negative tallies is repaired too: the repair sets them to 0.
    if (verdict.kind == Verdict::Kind::kBroken) std::printf("found: %s\n", verdict.problem.c_str());
    for (const std::string& found : verdict.findings) std::printf("found: %s\n", found.c_str());
  } else {
    const std::int16_t code = engine.DbErrorCode();
    const std::string why =
        "(code " + std::to_string(code) + "): " + OpenFailureText(code, options.netKind);
    if (code == isam::kDbErrNoStationArea && !network) {
      return refuse(
          "its dialog file is there: nodes share it on a network (repair it with "
          "--network 2)");
    }
    // On a network the repair, under the nodes' locks, also writes a dialog file that is not
    // there yet or replaces one that holds an unfinished change of the old indexes.
    const bool mended = app::RepairMends(code) || (network && code == isam::kDbErrNoStationArea);
    if (isam::ErrorClassOf(code) == 2 || !mended) return refuse("it cannot be opened " + why);
    std::printf("found: it does not open %s\n", why.c_str());
  }
  if (std::string why = RepairRefusal(options); !why.empty()) return refuse(why);

  // The repair, under the write lock when nodes share the database.
  const app::RepairReport report = RepeatWhileBusy(
      [&] { return app::RepairCallerDb(options.name, network); },
      [](const app::RepairReport& r) { return !r.Repaired() && isam::ErrorClassOf(r.code) == 2; });
  if (!report.Repaired() && isam::ErrorClassOf(report.code) == 2) {
    return refuse(BusyText(report.code));
  }
  if (report.wasInUse) {
    std::printf("found: it was left in use (a run ended in the middle of a change)\n");
  }
  if (!report.Repaired()) {
    // Once the repair has begun the data file says it is in use, so the next run of kestrel or
    // of this repair makes it again.
    std::fprintf(stderr,
                 "kestrel-check: the repair of %s stopped (code %d)%s; it stays marked in use "
                 "and is repaired again by the next run or --repair\n",
                 name, report.code, platform::DiskFullSeen() ? ": the disk is full" : "");
    return kExitNotRepaired;
  }
  for (std::int32_t record : report.clamped) {
    std::printf("clamped: record %d: its negative tallies were set to 0\n", record);
  }
  if (report.restored) {
    std::printf("restored: the old files an interrupted /A had copied to %s.BAK were put back\n",
                name);
  } else {
    std::printf(
        "repaired: %d record slots: %d records kept and indexed again, %d free, %zu left "
        "out\n",
        report.slots, report.kept, report.free, report.leftOut.size());
  }
  for (const app::RepairReport::LeftOut& l : report.leftOut) {
    std::printf("left out: record %d: %s\n", l.record, l.reason.c_str());
  }
  if (report.savedLeftOut) {
    std::printf("saved: the records left out were appended to %s.BAD\n", name);
  }

  // The check of what the repair made.
  RetryWhileLocked(engine,
                   [&] { engine.DbOpenFileSet(db, options.name, true, false, false, network); });
  isam::FileSetShape shape;
  if (!engine.DbOk() || !isam::DescribeFileSet(engine, db, shape)) {
    const std::int16_t code = engine.DbErrorCode();
    if (db) engine.DbCloseFileSet(db);
    std::fprintf(stderr, "kestrel-check: the repaired %s cannot be checked (code %d): %s\n", name,
                 code, OpenFailureText(code, options.netKind));
    return kExitNotRepaired;
  }
  const Verdict verdict = JudgeRetrying(engine, db, shape);
  engine.DbCloseFileSet(db);
  switch (verdict.kind) {
    case Verdict::Kind::kBusy:
      std::fprintf(stderr, "kestrel-check: the repaired %s cannot be checked: %s\n", name,
                   BusyText(verdict.code).c_str());
      break;
    case Verdict::Kind::kBroken:
      std::printf("broken: %s\n", verdict.problem.c_str());
      return kExitNotRepaired;
    case Verdict::Kind::kSound:
      PrintSound(shape);
      break;
  }
  return report.leftOut.empty() ? kExitSound : kExitLeftOut;
}

// The directory a DOS name or Linux path stands for.
std::string LinuxDirectory(const std::string& name) {
  return platform::ToLinuxPath(name).value_or(name);
}

// The holder's probe file, removed when Ctrl-C or SIGTERM ends the wait for a tester.
char probeFileToRemove[4096];

extern "C" void RemoveProbeFileAndEnd(int) {
  unlink(probeFileToRemove);
  _exit(kExitUsage);
}

int ProbeShare(const Options& options) {
  const std::string directory = LinuxDirectory(options.name);
  const platform::ProbeRole role =
      options.hold ? platform::ProbeRole::kHold : platform::ProbeRole::kTest;
  const std::optional<platform::MountEntry> mount = platform::MountHolding(directory);
  const std::string fileSystem = mount ? mount->fileSystem : "";
  const std::string where =
      mount ? " (" + fileSystem + " at " + mount->mountPoint + ")" : std::string();
  platform::ProbeTiming timing;
  constexpr std::int64_t kTesterWaitMs = 30000;
  if (!options.hold) {
    // Said before the wait, so that a tester without a holder is never silent.
    std::printf("probing %s%s as the tester: waiting up to %d s for the holder's probe file%s\n",
                directory.c_str(), where.c_str(), static_cast<int>(kTesterWaitMs / 1000),
                options.probeFile.empty() ? "" : (" " + options.probeFile).c_str());
    std::fflush(stdout);
  }
  std::string error;
  std::string fileName = options.probeFile;
  std::unique_ptr<platform::ProbeIo> io =
      platform::OpenProbeFile(role, directory, fileName, kTesterWaitMs, error);
  if (!io) {
    std::fprintf(stderr, "kestrel-check: %s\n", error.c_str());
    return kExitUsage;
  }
  const std::string probeFile = directory + "/" + fileName;
  if (options.hold && probeFile.size() < sizeof probeFileToRemove) {
    std::memcpy(probeFileToRemove, probeFile.c_str(), probeFile.size() + 1);
    std::signal(SIGINT, RemoveProbeFileAndEnd);
    std::signal(SIGTERM, RemoveProbeFileAndEnd);
  }
  if (options.hold) {
    std::printf(
        "probing %s%s as the holder, through %s: waiting up to %d s for the tester; run now "
        "on the other machine (with the directory as it mounts it):\n"
        "  kestrel-check --probe-share %s --file %s\n",
        directory.c_str(), where.c_str(), fileName.c_str(),
        static_cast<int>(timing.partnerWaitMs / 1000), directory.c_str(), fileName.c_str());
    timing.waiting = [&](std::int64_t waitedMs) {
      std::printf("still waiting for the tester (%d of %d s)\n", static_cast<int>(waitedMs / 1000),
                  static_cast<int>(timing.partnerWaitMs / 1000));
      std::fflush(stdout);
    };
  } else {
    std::printf("found %s: probing\n", fileName.c_str());
  }
  std::fflush(stdout);
  const platform::ProbeVerdict verdict = platform::RunShareProbe(role, *io, timing);
  io.reset();  // the holder removes the probe file
  std::printf("%s\n", platform::ProbeVerdictText(verdict, fileSystem).c_str());
  return platform::ProbeExitCode(verdict);
}

// Nodes on several machines share a database only through locks that reach the server.
bool ShareAllowsNodes(const Options& options) {
  if (options.netKind != isam::kNetKindDosShare) return true;
  const std::string directory = platform::ParentOfPath(LinuxDirectory(options.name));
  const platform::ShareCheck check = platform::CheckShareForNodes(directory);
  if (check.result == platform::ShareCheck::Result::kRefused) {
    std::fprintf(stderr, "kestrel-check: %s\n",
                 platform::ShareRefusalText(directory, check).c_str());
    return false;
  }
  if (check.result == platform::ShareCheck::Result::kOneMachine) {
    std::fprintf(stderr, "kestrel-check: %s\n", platform::OneMachineNoteText(check).c_str());
  }
  return true;
}

// The lines that say where the database's files were looked for: the name, the Linux path it
// stands for and what is missing there, and an unmapped drive letter.
void PrintWhereLooked(const Options& options) {
  for (const std::string& line : platform::DescribeFileProblem(options.name + ".DAT", 0)) {
    std::fprintf(stderr, "kestrel-check: %s\n", line.c_str());
  }
}

// A database (or the kept days beside it) whose directory is not there, or stands for no
// directory: said before anything is looked for in it, so that a missing directory never
// passes for an empty one. Exit code 2: input that cannot be read.
bool RefuseMissingDirectory(const Options& options) {
  const std::vector<std::string> lines = dump::MissingDatabaseDirectory(options.name);
  if (lines.empty()) return false;
  std::fprintf(stderr, "kestrel-check: cannot open %s: its directory is not there\n",
               options.name.c_str());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::fprintf(stderr, "kestrel-check: %s\n", lines[i].c_str());
  }
  return true;
}

// The check's verdict on a rebuild's copy of the old files; -1 when there is none.
int CheckRebuildCopy(isam::Engine& engine, const Options& options) {
  const dump::RebuildCopy copy =
      dump::LookForRebuildCopy(engine, options.name, options.netKind != isam::kNetKindNone);
  switch (copy.state) {
    case dump::RebuildCopy::State::kNone:
      return -1;
    case dump::RebuildCopy::State::kInterrupted:
      std::printf("broken: %s\n", copy.text.c_str());
      return kExitBroken;
    case dump::RebuildCopy::State::kRunning:
    case dump::RebuildCopy::State::kUnknown:
      break;
  }
  std::fprintf(stderr, "kestrel-check: %s: %s\n", options.name.c_str(), copy.text.c_str());
  return kExitUsage;
}

// Who a station's claim stands for.
std::string ClaimHolder(int station) {
  if (station == 0) return "a run with no network kind (every node is station 0)";
  if (station == app::StationNumberForNode(0)) return "node 0";
  if (station >= 1 && station <= 10) return "node " + std::to_string(station);
  if (station == 249) return "kestrel-web (station 249)";
  if (station == 250) return "kestrel-check (station 250)";
  return "station " + std::to_string(station);
}

// The programs that have the database open now, by the claims they hold on its data file (one
// program of a station at a time writes). Nothing when none is held or the share cannot tell.
void PrintClaims(const Options& options, std::FILE* to) {
  platform::DosFile data;
  if (data.Open(options.name + ".DAT", true) != platform::kDosOk) return;
  std::vector<platform::HeldClaim> held;
  if (!platform::ClaimsHeld(data, held) || held.empty()) return;
  std::string text = "open now by";
  for (std::size_t i = 0; i < held.size(); ++i) {
    text += (i == 0 ? " " : ", ") + ClaimHolder(held[i].station) +
            (held[i].exclusive ? " (read-write)" : " (read-only)");
  }
  std::fprintf(to, "%s\n", text.c_str());
}

int Run(const Options& options) {
  if (options.mode == Mode::kProbe) return ProbeShare(options);
  if (RefuseMissingDirectory(options)) return kExitUsage;
  if (!ShareAllowsNodes(options)) return kExitUsage;
  isam::Engine& engine = isam::DefaultEngine();
  const auto code = [&] { return std::to_string(engine.DbErrorCode()); };
  engine.SetDbStationNumber(options.station);
  engine.DbInitEngine(options.netKind, isam::kBufferSpecMinimum, 0);
  if (!engine.DbOk()) {
    std::fprintf(stderr, "kestrel-check: the database engine cannot start (code %s): %s\n",
                 code().c_str(), OpenFailureText(engine.DbErrorCode(), options.netKind));
    return kExitUsage;
  }
  if (options.mode == Mode::kRepair) {
    const int result = Repair(engine, options);
    engine.DbExitEngine();
    return result;
  }
  isam::FileSet db;
  const auto open = [&] {
    engine.DbOpenFileSet(db, options.name, true, false, false,
                         options.netKind != isam::kNetKindNone);
  };
  // A station holds the lock for moments: neither a script that exports the day's callers
  // nor a check should fail because a node was writing.
  RetryWhileLocked(engine, open);
  if (!engine.DbOk()) {
    std::fprintf(stderr, "kestrel-check: cannot open %s (code %s): %s\n", options.name.c_str(),
                 code().c_str(), OpenFailureText(engine.DbErrorCode(), options.netKind));
    if (engine.DbErrorCode() == isam::kDbErrStationClaimed) PrintClaims(options, stderr);
    if (engine.DbErrorClass() == 2) {
      // Kept locked for the whole wait: a rebuild at work, when its copy is there.
      const dump::RebuildCopy copy = dump::JudgeRebuildCopy(
          engine, options.name, options.netKind != isam::kNetKindNone, false, 2);
      if (copy.state != dump::RebuildCopy::State::kNone) {
        std::fprintf(stderr, "kestrel-check: %s\n", copy.text.c_str());
      }
    }
    if (engine.DbErrorCode() == isam::kDbErrFileNotFound) {
      if (dump::IndexWithoutDataFile(options.name)) {
        std::fprintf(stderr,
                     "kestrel-check: its data file is not there beside its index: it was lost "
                     "(damage; the next run of kestrel starts the day afresh and logs it)\n");
      } else {
        std::fprintf(stderr, "kestrel-check: no database yet: the first run of kestrel makes it\n");
      }
      PrintWhereLooked(options);
    }
    engine.DbExitEngine();
    return kExitUsage;
  }

  int result = kExitSound;
  isam::FileSetShape shape;
  if (!isam::DescribeFileSet(engine, db, shape)) {
    std::fprintf(stderr, "kestrel-check: cannot read %s (code %s): %s\n", options.name.c_str(),
                 code().c_str(), OpenFailureText(engine.DbErrorCode(), options.netKind));
    result = kExitUsage;
  } else if (std::string shapeProblem = ShapeProblem(shape); !shapeProblem.empty()) {
    std::fprintf(stderr, "kestrel-check: %s is not a callers database: %s\n", options.name.c_str(),
                 shapeProblem.c_str());
    result = kExitUsage;
  } else {
    switch (options.mode) {
      case Mode::kCheck:
        result = CheckRebuildCopy(engine, options);
        if (result < 0) result = CheckSound(engine, db, shape, options);
        break;
      case Mode::kDump:
        result = Dump(engine, db, options);
        break;
      case Mode::kRepair:
      case Mode::kProbe:
        break;  // handled before the open
    }
  }
  engine.DbCloseFileSet(db);
  engine.DbExitEngine();
  if (options.mode == Mode::kCheck) PrintClaims(options, stdout);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  bool version = false;
  if (!ParseOptions(argc, argv, options, help, version)) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (version) {
    std::printf("kestrel-check %.*s\n", static_cast<int>(app::kVersionText.size()),
                app::kVersionText.data());
    return kExitSound;
  }
  if (help) {
    PrintUsage(stdout);
    return kExitSound;
  }
  // Kept days are files of their own: the database is not opened for them.
  if ((options.keptDays || options.keptDay != 0) && RefuseMissingDirectory(options)) {
    return kExitUsage;
  }
  if (options.keptDays) return dump::ListKeptDays(options.name, options.format);
  if (options.keptDay != 0) return dump::DumpKeptDay(options.name, options.keptDay, options.format);
  return Run(options);
}
