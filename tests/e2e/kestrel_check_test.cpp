// kestrel-check end to end: a callers database made through the engine in a BBS tree, checked
// sound, then damaged byte by byte or left half-changed and checked broken, and the names and
// command lines it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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
 protected:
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
  EXPECT_EQ(run.out, kSound);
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
  Node node;
  node.Open(Base().string());
  node.Add(Caller(kCallers));
  RunResult run = Check({kDosName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("(code 10010)"), std::string::npos) << run.err;
  node.Close();
  run = Check({kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
}  // namespace e2e
