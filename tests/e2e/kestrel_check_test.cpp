// kestrel-check end to end: a callers database made through the engine in a BBS tree, checked
// sound, then damaged byte by byte or left half-changed and checked broken, repaired with
// --repair, and the names and command lines it must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/caller_db_layout.h"
#include "app/caller_rec.h"
#include "isam/isam.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kCallers = 100;  // enough for every index to split
const std::string kDosName = "C:\\WC30\\KESTREL\\KESTREL";

std::string CheckBinary() {
  return (fs::path(KESTREL_BINARY).parent_path() / "kestrel-check").string();
}

// Caller i: a name of letters only (digits pack to nothing), a node, a time of the day.
app::CallerRec Caller(int i) {
  app::CallerRec rec;
  app::ClearCaller(rec, static_cast<std::uint16_t>(1 + i % 10));
  std::string suffix{static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
  rec.name = "CALLER " + suffix;
  rec.city = "Springfield, IL";
  rec.speed = "9600";
  rec.level = "NORMAL";
  rec.date = platform::DateFromDMY(1, 8, 1991);
  rec.time = 3600 + i * 60;
  rec.calls = 1;
  return rec;
}

// Opens, changes and closes through an engine of its own, as a node of the BBS would.
class Node {
 public:
  explicit Node(std::uint8_t netKind = isam::kNetKindNone, std::uint16_t station = 1) {
    engine.SetDbStationNumber(station);
    engine.DbInitEngine(netKind, isam::kBufferSpecMinimum, 0);
    EXPECT_TRUE(engine.DbOk()) << engine.DbErrorCode();
  }
  ~Node() { engine.DbExitEngine(); }
  void Open(const std::string& name, bool network = false) {
    engine.DbOpenFileSet(db, name, false, false, false, network);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
  }
  void Add(const app::CallerRec& rec) {
    const app::CallerImage image = app::EncodeCaller(rec);
    std::int32_t number = 0;
    engine.DbAddRec(db, number, image);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    for (std::uint16_t k = 1; k <= app::kCallerKeyCount; ++k) {
      engine.DbAddKey(db, k, number, app::CallerKey(rec, k).view());
      ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    }
  }
  void Close() {
    engine.DbCloseFileSet(db);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
  }

  isam::Engine engine;
  isam::FileSet db;
};

class KestrelCheck : public ::testing::Test {
 public:  // the damage of each repair case is done through it
  fs::path Base() const { return tree.Master() / "KESTREL" / "KESTREL"; }
  fs::path File(const char* extension) const { return Base().string() + extension; }

  // The day's callers database as the application makes it.
  void MakeDatabase() {
    Node node;
    node.engine.DbCreateFileSet(Base().string(), app::kCallerRecordLength, app::kCallerKeyCount,
                                app::CallerKeyDescs());
    ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
    node.Open(Base().string());
    for (int i = 0; i < kCallers; ++i) node.Add(Caller(i));
    node.Close();
  }

  void Patch(const fs::path& file, std::int64_t offset, const std::string& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f) << file;
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f) << file;
  }

  RunResult Check(std::vector<std::string> args) const {
    return tree.Run(RunSpec(std::move(args), {}, {}, CheckBinary()));
  }

  // The names of the callers in the database, read through index 2 (one entry a record), as a
  // station of the nodes sharing it when `network`.
  std::multiset<std::string> Names(bool network = false) {
    std::multiset<std::string> names;
    Node node(network ? isam::kNetKindDosShare : isam::kNetKindNone, 1);
    node.engine.DbOpenFileSet(node.db, Base().string(), true, false, false, network);
    EXPECT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
    if (!node.engine.DbOk()) return names;
    std::int32_t record = 0;
    isam::KeyText key;
    for (;;) {
      node.engine.DbNextKey(node.db, 2, record, key);
      if (!node.engine.DbOk()) break;
      app::CallerImage image{};
      node.engine.DbGetRec(node.db, record, image, false);
      app::CallerRec rec;
      EXPECT_TRUE(app::DecodeCaller(image, rec)) << record;
      names.insert(std::string(rec.name.view()));
    }
    node.engine.DbCloseFileSet(node.db);
    return names;
  }
  static std::multiset<std::string> NamesExcept(const std::set<int>& lost) {
    std::multiset<std::string> names;
    for (int i = 0; i < kCallers; ++i) {
      if (!lost.count(i)) names.insert(std::string(Caller(i).name.view()));
    }
    return names;
  }

  // The data file's modification time, which says which day the database holds.
  void SetDataFileTime() {
    struct timeval times[2] = {{kStamp, 0}, {kStamp, 0}};
    ASSERT_EQ(utimes(File(".DAT").c_str(), times), 0);
  }
  std::int64_t DataFileTime() const {
    struct stat st {};
    EXPECT_EQ(stat(File(".DAT").c_str(), &st), 0);
    return st.st_mtim.tv_sec;
  }
  static constexpr std::int64_t kStamp = 681000000;  // a day in 1991

  BbsTree tree;
};

const std::string kSound =
    "sound: 100 records; index 1: 100 keys, index 2: 100 keys, index 3: 100 keys\n";

TEST_F(KestrelCheck, ASoundDatabaseIsSoundByDosNameAndByPath) {
  MakeDatabase();
  for (const std::string& name : {kDosName, Base().string()}) {
    RunResult run = Check({name});
    EXPECT_EQ(run.exitCode, 0) << name << "\n" << run.err;
    EXPECT_EQ(run.out, kSound) << name;
  }
  // Read-only: the files are left as they were.
  EXPECT_FALSE(fs::exists(File(".DIA")));
}

TEST_F(KestrelCheck, ADatabaseNodesShareOnTheNetworkIsCheckedAsAStation) {
  MakeDatabase();
  Node node(isam::kNetKindDosShare, 1);
  node.Open(Base().string(), true);
  RunResult run = Check({"--network", "2", kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kSound) + "open now by node 1 (read-write)\n");
  // Without the network kind the engine refuses the station area; the sysop is told what to do.
  run = Check({kDosName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("(code 10440)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--network 2"), std::string::npos) << run.err;
  node.Close();
}

// Damage that the check must find, each on a fresh database.
struct Damage {
  const char* what;
  const char* expected;  // a part of the report
};

TEST_F(KestrelCheck, DamageIsReportedAsBroken) {
  const std::vector<Damage> damages = {
      {"key byte of an entry in index 1", "broken: index 1: "},
      {"entry count of a page of index 2", "(code 10122)"},
      {"name of record 7",
       "broken: index 1: the entry for record 7 does not hold that record's key"},
      {"link field of record 7", "broken: index 1: the entry for record 7 names a deleted record"},
      {"record deleted without its keys",
       "broken: index 1 holds 100 keys but the data file holds 99"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    fs::remove(File(".DAT"));
    fs::remove(File(".IX"));
    MakeDatabase();
    const std::string what = d.what;
    if (what == "key byte of an entry in index 1") {
      // Record 50's key, found where the page holds it; its first byte made the smallest.
      const std::string index = BbsTree::ReadFile(File(".IX"));
      const std::string key(app::CallerKey(Caller(49), 1).view());
      const std::size_t at = index.find(key);
      ASSERT_NE(at, std::string::npos);
      Patch(File(".IX"), static_cast<std::int64_t>(at), std::string(1, '\0'));
    } else if (what == "entry count of a page of index 2") {
      // Page 1 of index 2: row 1 (5164 bytes a row) after index 1's page of 2238 bytes.
      Patch(File(".IX"), 5164 + 2238, "\xff\xff");
    } else if (what == "name of record 7") {
      Patch(File(".DAT"), 7 * 83 + app::caller_offset::kName + 1, "X");
    } else if (what == "link field of record 7") {
      Patch(File(".DAT"), 7 * 83 + app::caller_offset::kEngineLink, "\xff\xff\xff\xff");
    } else {
      Node node;
      node.Open(Base().string());
      node.engine.DbDeleteRec(node.db, 7);
      ASSERT_TRUE(node.engine.DbOk());
      node.Close();
    }
    RunResult run = Check({kDosName});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(d.expected), std::string::npos) << run.out << run.err;
  }
}

// Command lines and databases the check cannot work on: exit code 2 and the reason.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  const char* expected;  // a part of standard error
};

TEST_F(KestrelCheck, ItRefusesWhatItCannotCheck) {
  MakeDatabase();
  // A database of another shape beside the callers database.
  {
    Node node;
    isam::KeyDescs keys{};
    keys[0] = {10, 0};
    node.engine.DbCreateFileSet((tree.Master() / "KESTREL" / "OTHER").string(), 50, 1, keys);
    ASSERT_TRUE(node.engine.DbOk());
  }
  const std::vector<Refusal> refusals = {
      {"no name", {}, "no database name given"},
      {"two names", {kDosName, kDosName}, "only one database name"},
      {"unknown option", {"--fast", kDosName}, "unknown option --fast"},
      {"network without number", {kDosName, "--network"}, "--network needs a number"},
      {"network not a number", {"--network", "two", kDosName}, "is not a valid number"},
      {"missing database", {"C:\\WC30\\KESTREL\\NOSUCH"}, "(code 9903)"},
      {"NetWare", {"--network", "1", kDosName}, "(code 10310)"},
      {"other shape",
       {"C:\\WC30\\KESTREL\\OTHER"},
       "is not a callers database: its records are 50 bytes long, not 83"},
      {"repair of another shape",
       {"--repair", "C:\\WC30\\KESTREL\\OTHER"},
       "is not a callers database: its records are 50 bytes long, not 83"},
      {"repair of a missing database", {"--repair", "C:\\WC30\\KESTREL\\NOSUCH"}, "(code 9903)"},
      {"dump and repair", {"--dump", "--repair", kDosName}, "cannot go together"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    RunResult run = Check(r.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(r.expected), std::string::npos) << run.err;
  }
}

TEST_F(KestrelCheck, ADatabaseInUseIsRefusedWithTheEngineCode) {
  MakeDatabase();
  // A node in the middle of its changes: the data file says it is in use.
  // It is open as station 0 (no network kind), as the check is: the check waits for it,
  // then says which program has it.
  Node node;
  node.Open(Base().string());
  node.Add(Caller(kCallers));
  RunResult run = Check({kDosName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("(code 10357)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("open now by a run with no network kind (every node is station 0) "
                         "(read-write)"),
            std::string::npos)
      << run.err;
  node.Close();
  run = Check({kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// Damage --repair mends, each on a fresh database: the callers it cannot keep, and how many of
// the records in use it leaves out (saved to KESTREL.BAD).
struct RepairCase {
  const char* what;
  std::function<void(KestrelCheck&)> damage;
  const char* found;  // a part of what it reports finding
  std::set<int> lost;
  std::size_t leftOut = 0;
};

TEST_F(KestrelCheck, RepairRebuildsADamagedDatabaseFromItsRecords) {
  using T = KestrelCheck;
  constexpr std::int64_t kRow = 5164;  // one page of each index
  const std::vector<RepairCase> cases = {
      {"in-use byte left at 1",
       [](T& t) { t.Patch(t.File(".DAT"), 20, "\x01"); },
       "found: it was left in use (a run ended in the middle of a change)",
       {},
       0},
      {"an index page overwritten with zeros",
       [](T& t) { t.Patch(t.File(".IX"), kRow, std::string(kRow, '\0')); },
       "found: ",
       {},
       0},
      {"the index file cut short",
       [](T& t) { fs::resize_file(t.File(".IX"), kRow + 100); },
       "found: ",
       {},
       0},
      {"the index file missing",
       [](T& t) { fs::remove(t.File(".IX")); },
       "found: it does not open (code 10010)",
       {},
       0},
      {"a free chain that loops",
       [](T& t) {
         // Records 3 and 5 deleted (the chain runs 5 -> 3 -> end), then 3 pointed back to 5.
         Node node;
         node.Open(t.Base().string());
         node.engine.DbDeleteRec(node.db, 3);
         node.engine.DbDeleteRec(node.db, 5);
         node.Close();
         t.Patch(t.File(".DAT"), 3 * 83, std::string("\x05\0\0\0", 4));
       },
       "found: ",
       {2, 4},
       0},
      {"a record with a broken length byte",
       [](T& t) { t.Patch(t.File(".DAT"), 4 * 83 + app::caller_offset::kCity, "\x7f"); },
       "found: record 4 holds a text longer than its field",
       {3},
       1},
      {"two records with one key 1",
       [](T& t) {
         // Record 9 becomes a copy of record 2 (its own caller is gone); one copy stays.
         const std::string data = BbsTree::ReadFile(t.File(".DAT"));
         t.Patch(t.File(".DAT"), 9 * 83, data.substr(2 * 83, 83));
       },
       "found: ",
       {8},
       1},
  };
  // Each alone, and as a station of nodes sharing the database (under the write lock).
  for (const RepairCase& c : cases) {
    for (const bool network : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (network ? ", --network 2" : ""));
      for (const char* ext : {".DAT", ".IX", ".DIA", ".BAD"}) fs::remove(File(ext));
      MakeDatabase();
      if (network) {
        // Shared: a node has opened it on the network (its dialog file holds the station area).
        Node node(isam::kNetKindDosShare, 1);
        node.Open(Base().string(), true);
        node.Close();
      }
      c.damage(*this);
      SetDataFileTime();
      const std::string damaged = BbsTree::ReadFile(File(".DAT"));
      const std::vector<std::string> how =
          network ? std::vector<std::string>{"--network", "2", kDosName}
                  : std::vector<std::string>{kDosName};
      std::vector<std::string> repair = how;
      repair.insert(repair.begin(), "--repair");

      RunResult run = Check(repair);
      EXPECT_EQ(run.exitCode, c.leftOut > 0 ? 1 : 0) << run.out << run.err;
      EXPECT_NE(run.out.find(c.found), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("repaired: "), std::string::npos) << run.out;
      const int kept = kCallers - static_cast<int>(c.lost.size());
      const std::string sound = "sound: " + std::to_string(kept) +
                                " records; index 1: " + std::to_string(kept) +
                                " keys, index 2: " + std::to_string(kept) +
                                " keys, index 3: " + std::to_string(kept) + " keys\n";
      EXPECT_TRUE(run.out.ends_with(sound)) << run.out;
      EXPECT_EQ(DataFileTime(), kStamp);
      EXPECT_EQ(Names(network), NamesExcept(c.lost));
      EXPECT_EQ(Check(how).exitCode, 0);
      if (c.leftOut > 0) {
        // Saved byte for byte and listed.
        const std::string bad = BbsTree::ReadFile(File(".BAD"));
        ASSERT_EQ(bad.size(), 83 * c.leftOut);
        EXPECT_NE(damaged.find(bad), std::string::npos);
        EXPECT_EQ(damaged.find(bad) % 83, 0u);
        EXPECT_NE(run.out.find("left out: record "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("KESTREL.BAD"), std::string::npos) << run.out;
      } else {
        EXPECT_FALSE(fs::exists(File(".BAD")));
      }
    }
  }
}

// While a node holds the write lock the repair waits a little, then refuses and changes nothing;
// once the node lets go it repairs under the lock as a node would.
TEST_F(KestrelCheck, RepairRefusesWhileANodeHoldsTheWriteLock) {
  MakeDatabase();
  Node node(isam::kNetKindDosShare, 1);
  node.Open(Base().string(), true);
  node.engine.DbLockAll();
  ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
  // A record whose name no longer matches its keys: the check finds the database broken.
  Patch(File(".DAT"), 7 * 83 + app::caller_offset::kName + 1, "X");
  SetDataFileTime();
  const std::string data = BbsTree::ReadFile(File(".DAT"));
  const std::string index = BbsTree::ReadFile(File(".IX"));
  const std::string dialog = BbsTree::ReadFile(File(".DIA"));

  RunResult run = Check({"--repair", "--network", "2", kDosName});
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
  EXPECT_EQ(BbsTree::ReadFile(File(".DAT")), data);
  EXPECT_EQ(BbsTree::ReadFile(File(".IX")), index);
  EXPECT_EQ(BbsTree::ReadFile(File(".DIA")), dialog);
  EXPECT_EQ(DataFileTime(), kStamp);

  node.engine.DbUnlockAll();
  node.Close();
  SetDataFileTime();
  run = Check({"--repair", "--network", "2", kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("found: index "), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with(kSound)) << run.out;
  EXPECT_EQ(DataFileTime(), kStamp);
  EXPECT_EQ(Check({"--network", "2", kDosName}).exitCode, 0);
}

// Without a network kind no lock keeps a node out: while another program has the files open the
// repair refuses; a sound database is left as it is.
TEST_F(KestrelCheck, RepairWithoutANetworkRefusesWhileTheFilesAreOpen) {
  MakeDatabase();
  Node node;
  node.Open(Base().string());
  node.Add(Caller(kCallers));  // in the middle of its changes: the data file says in use
  const std::string data = BbsTree::ReadFile(File(".DAT"));
  RunResult run = Check({"--repair", kDosName});
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.err.find("another program has its files open"), std::string::npos) << run.err;
  EXPECT_EQ(BbsTree::ReadFile(File(".DAT")), data);
  node.Close();

  SetDataFileTime();
  const std::string closed = BbsTree::ReadFile(File(".DAT"));
  run = Check({"--repair", kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "sound: 101 records; index 1: 101 keys, index 2: 101 keys, index 3: 101 keys\n"
            "nothing to repair\n");
  EXPECT_EQ(BbsTree::ReadFile(File(".DAT")), closed);
  EXPECT_EQ(DataFileTime(), kStamp);
}

// Another station takes the write lock while the check walks the indexes: the walk's steps are
// refused (code 10399), which says the files are busy, not damaged.
TEST_F(KestrelCheck, AWalkMetWhileAnotherStationHoldsTheLockIsBusyNotBroken) {
  MakeDatabase();
  Node node(isam::kNetKindDosShare, 1);
  node.Open(Base().string(), true);
  const fs::path pause = tree.Root() / "paused";
  auto check = std::async(std::launch::async, [&] {
    return tree.Run(
        RunSpec({"--network", "2", kDosName},
                {{"KESTREL_PAUSE_AT", "check.before-walk"}, {"KESTREL_PAUSE_FILE", pause.string()}},
                {}, CheckBinary()));
  });
  for (int i = 0; i < 3000 && !fs::exists(pause); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(pause)) << "the check never reached its walk";
  node.engine.DbLockAll();
  ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
  fs::remove(pause);
  RunResult run = check.get();
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_EQ(run.out.find("broken"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("busy, try again"), std::string::npos) << run.err;
  node.engine.DbUnlockAll();
  node.Close();
  run = Check({"--network", "2", kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, kSound);
}

// The copy a rebuild keeps of the old files (KESTREL.BAK) until the rebuilt ones are durable:
// while a station holds the write lock the rebuild is at work (busy); once no station holds it
// the rebuild was cut short and the next run restores the copy; without a network kind no lock
// tells the two apart.
TEST_F(KestrelCheck, ARebuildsCopyIsAnInterruptedRebuildOrBusy) {
  struct Verdict {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    std::string said;  // a part of standard output and error together
  };
  MakeDatabase();
  {
    Node node(isam::kNetKindDosShare, 1);
    node.Open(Base().string(), true);
    node.engine.DbLockAll();
    node.engine.DbSaveFileSetCopy(node.db);
    ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
    for (const Verdict& v : std::vector<Verdict>{
             {"check, lock held", {"--network", "2", kDosName}, 2, "a rebuild is at work: busy"},
             {"dump, lock held", {"--dump", "--network", "2", kDosName}, 2, "busy, try again"}}) {
      SCOPED_TRACE(v.what);
      RunResult run = Check(v.args);
      EXPECT_EQ(run.exitCode, v.exitCode) << run.out << run.err;
      EXPECT_NE((run.out + run.err).find(v.said), std::string::npos) << run.out << run.err;
    }
    // The station goes away without finishing the rebuild.
    node.engine.DbUnlockAll();
    node.Close();
  }
  ASSERT_TRUE(fs::exists(File(".BAK")));
  for (const Verdict& v : std::vector<Verdict>{
           {"check",
            {"--network", "2", kDosName},
            1,
            "broken: " + kDosName + ".BAK is there while no station holds the lock"},
           {"check's words",
            {"--network", "2", kDosName},
            1,
            "an interrupted rebuild: the next run restores it"},
           {"dump",
            {"--dump", "--network", "2", kDosName},
            1,
            "an interrupted rebuild: the next run restores it"}}) {
    SCOPED_TRACE(v.what);
    RunResult run = Check(v.args);
    EXPECT_EQ(run.exitCode, v.exitCode) << run.out << run.err;
    EXPECT_EQ(run.out.find('['), std::string::npos) << "nothing is dumped: " << run.out;
    EXPECT_NE((run.out + run.err).find(v.said), std::string::npos) << run.out << run.err;
  }
  // Without a network kind (a database no station shares on a network).
  fs::remove(File(".DIA"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{kDosName}, std::vector<std::string>{"--dump", kDosName}}) {
    RunResult run = Check(args);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("without --network no lock tells which"), std::string::npos) << run.err;
  }
}

// A record's negative tally (a station following older rules may store one) is a finding, not
// damage; the repair keeps the record with the tally set to 0 and sends nothing to the .BAD file.
TEST_F(KestrelCheck, ANegativeTallyIsAFindingThatTheRepairSetsToZero) {
  MakeDatabase();
  Patch(File(".DAT"), 7 * 83 + app::caller_offset::kMinutes, "\x05\xdc");  // -9211
  RunResult run = Check({kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, kSound +
                         "found: record 7 (CALLER AG) holds a negative tally: minutes -9211; it "
                         "counts as 0 (--repair sets it to 0)\n");
  SetDataFileTime();
  run = Check({"--repair", kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("clamped: record 7: its negative tallies were set to 0"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("0 left out"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(File(".BAD")));
  EXPECT_EQ(Names(), NamesExcept({}));
  EXPECT_EQ(Check({kDosName}).out, kSound);
}

}  // namespace
}  // namespace e2e
