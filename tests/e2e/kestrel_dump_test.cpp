// kestrel-check --dump end to end: a callers database made through the engine in a BBS tree is
// dumped as JSON (read back with nlohmann-json) and as CSV (read back with Python's csv module);
// both equal the records in listing order. A node holding the lock, a damaged record and
// command lines it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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

const std::string kDosName = "C:\\WC30\\KESTREL\\KESTREL";

std::string CheckBinary() {
  return (fs::path(KESTREL_BINARY).parent_path() / "kestrel-check").string();
}

app::CallerRec Caller(std::string_view name, std::uint16_t node, int hour, int minute) {
  app::CallerRec rec;
  app::ClearCaller(rec, node);
  rec.name = name;
  rec.city = "Springfield, IL";
  rec.speed = "2400";
  rec.level = "20";
  rec.date = platform::DateFromDMY(12, 12, 2026);
  rec.time = hour * 3600 + minute * 60;
  rec.calls = static_cast<std::int16_t>(node);
  rec.minutes = static_cast<std::int16_t>(10 + minute);
  rec.downloads = 2;
  rec.uploads = 1;
  rec.messages = 3;
  return rec;
}

// The day's callers in the order they are added, which is not their listing order; texts with
// the characters a CSV or JSON writer must take care of, and code page 437 letters.
std::vector<app::CallerRec> DayOfCallers() {
  std::vector<app::CallerRec> callers = {
      Caller("JOHN SMITH", 1, 11, 2),
      Caller("MARY JONES", 2, 7, 15),
      Caller("PAT \"KIT\" O'BRIEN", 1, 12, 47),
      Caller("JOS\x90 N\xA4"
             "EZ",
             3, 8, 45),
      Caller("SYSOP", 1, 9, 30),
  };
  callers[0].city = "Dublin, OH";
  callers[0].droppedCarrier = true;
  callers[1].newUser = true;
  callers[2].city = "Line\rbreak";  // a control byte from a damaged log still round-trips
  callers[3].city =
      "Montr\x82"
      "al, QC";
  callers[4].speed = "LOCAL";
  callers[4].level = "SYSOP";
  callers[4].time = platform::kBadTime;  // lists first: -1 orders before any time
  return callers;
}

// The records as the dump must list them: by date, then time of day.
std::vector<app::CallerRec> ListingOrder(std::vector<app::CallerRec> callers) {
  std::stable_sort(callers.begin(), callers.end(), [](const auto& a, const auto& b) {
    return a.date != b.date ? a.date < b.date : a.time < b.time;
  });
  return callers;
}

std::string Utf8(std::string_view cp437) {
  // The few code page 437 letters these records use.
  std::string out;
  for (char c : cp437) {
    switch (static_cast<unsigned char>(c)) {
      case 0x82:
        out += "é";
        break;
      case 0x90:
        out += "É";
        break;
      case 0xA4:
        out += "ñ";
        break;
      case '\r':
        out += "♪";
        break;  // the glyph of code 13
      default:
        out += c;
    }
  }
  return out;
}

// One record as the dump's text fields show it (JSON values as text; CSV fields as they are).
std::vector<std::string> Fields(const app::CallerRec& rec) {
  auto time = [](platform::Time t) {
    if (t < 0) return std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", t / 3600, t / 60 % 60);
    return std::string(text);
  };
  return {Utf8(rec.name.view()),
          Utf8(rec.city.view()),
          Utf8(rec.level.view()),
          Utf8(rec.speed.view()),
          std::to_string(rec.node),
          "2026-12-12",
          time(rec.time),
          std::to_string(rec.calls),
          std::to_string(rec.minutes),
          std::to_string(rec.downloads),
          std::to_string(rec.uploads),
          std::to_string(rec.messages),
          rec.newUser ? "true" : "false",
          rec.droppedCarrier ? "true" : "false"};
}

const std::vector<std::string> kColumns = {
    "name",  "city",    "level",     "speed",   "node",     "date",     "time",
    "calls", "minutes", "downloads", "uploads", "messages", "new_user", "dropped_carrier"};

// A station of its own, as a node of the BBS.
struct Station {
  explicit Station(std::uint8_t netKind = isam::kNetKindNone, std::uint16_t number = 1) {
    engine.SetDbStationNumber(number);
    engine.DbInitEngine(netKind, isam::kBufferSpecMinimum, 0);
  }
  ~Station() { engine.DbExitEngine(); }
  isam::Engine engine;
  isam::FileSet db;
};

class KestrelDump : public ::testing::Test {
 protected:
  fs::path Base() const { return tree.Master() / "KESTREL" / "KESTREL"; }

  void MakeDatabase(const std::vector<app::CallerRec>& callers) {
    Station node;
    ASSERT_TRUE(node.engine.DbOk());
    node.engine.DbCreateFileSet(Base().string(), app::kCallerRecordLength, app::kCallerKeyCount,
                                app::CallerKeyDescs());
    ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
    node.engine.DbOpenFileSet(node.db, Base().string(), false, false, false, false);
    ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
    for (const app::CallerRec& rec : callers) {
      std::int32_t number = 0;
      node.engine.DbAddRec(node.db, number, app::EncodeCaller(rec));
      ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
      for (std::uint16_t k = 1; k <= app::kCallerKeyCount; ++k) {
        node.engine.DbAddKey(node.db, k, number, app::CallerKey(rec, k).view());
        ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
      }
    }
    node.engine.DbCloseFileSet(node.db);
    ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
  }

  RunResult Check(std::vector<std::string> args) const {
    return tree.Run(RunSpec(std::move(args), {}, {}, CheckBinary()));
  }

  BbsTree tree;
};

TEST_F(KestrelDump, JsonReadBackEqualsTheRecordsInListingOrder) {
  const std::vector<app::CallerRec> callers = DayOfCallers();
  MakeDatabase(callers);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dump", kDosName},
        std::vector<std::string>{"--dump", "--format", "json", Base().string()}}) {
    RunResult run = Check(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json dumped = nlohmann::json::parse(run.out);
    const std::vector<app::CallerRec> expected = ListingOrder(callers);
    ASSERT_EQ(dumped.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::vector<std::string> fields = Fields(expected[i]);
      ASSERT_EQ(dumped[i].size(), kColumns.size());
      for (std::size_t f = 0; f < kColumns.size(); ++f) {
        const nlohmann::json& value = dumped[i].at(kColumns[f]);
        const std::string text = value.is_null()     ? std::string()
                                 : value.is_string() ? value.get<std::string>()
                                                     : value.dump();
        EXPECT_EQ(text, fields[f]) << "caller " << i << " field " << kColumns[f];
      }
    }
    EXPECT_TRUE(dumped[0].at("time").is_null());  // the caller without a valid time
  }
}

TEST_F(KestrelDump, CsvReadBackWithPythonsCsvModuleEqualsTheRecords) {
  const std::vector<app::CallerRec> callers = DayOfCallers();
  MakeDatabase(callers);
  RunResult run = Check({"--dump", "--format", "csv", kDosName});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const fs::path csv = tree.Root() / "callers.csv";
  BbsTree::WriteFile(csv, run.out);
  // Python reads it as a spreadsheet or a script would, and hands the rows back as JSON.
  const fs::path rows = tree.Root() / "rows.json";
  const std::string command =
      "python3 -c 'import csv, json, sys; "
      "r = list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"), strict=True)); "
      "json.dump(r, open(sys.argv[2], \"w\"))' " +
      csv.string() + " " + rows.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto table = nlohmann::json::parse(BbsTree::ReadFile(rows));
  const std::vector<app::CallerRec> expected = ListingOrder(callers);
  ASSERT_EQ(table.size(), expected.size() + 1);
  EXPECT_EQ(table[0].get<std::vector<std::string>>(), kColumns);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i + 1].get<std::vector<std::string>>(), Fields(expected[i])) << "caller " << i;
  }
}

TEST_F(KestrelDump, AnEmptyDayIsAnEmptyList) {
  MakeDatabase({});
  RunResult run = Check({"--dump", kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "[]\n");
  run = Check({"--dump", "--format", "csv", kDosName});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);  // the header alone
}

TEST_F(KestrelDump, WhileANodeHoldsTheLockNothingIsDumpedAndAMomentaryLockIsWaitedFor) {
  MakeDatabase(DayOfCallers());
  Station node(isam::kNetKindDosShare, 1);
  node.engine.DbOpenFileSet(node.db, Base().string(), false, false, false, true);
  ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
  node.engine.DbLockAll();
  ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
  RunResult run = Check({"--dump", "--network", "2", kDosName});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("locked"), std::string::npos) << run.err;
  // A node that holds the lock for a moment, as nodes do, is waited for.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    node.engine.DbUnlockAll();
  });
  run = Check({"--dump", "--network", "2", kDosName});
  release.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out).size(), 5u);
  node.engine.DbCloseFileSet(node.db);
}

TEST_F(KestrelDump, DamageStopsTheDumpWithNothingWritten) {
  // The name's length byte of the last record beyond its 19 characters.
  MakeDatabase(DayOfCallers());
  const fs::path data = Base().string() + ".DAT";
  std::string bytes = BbsTree::ReadFile(data);
  bytes[bytes.size() - app::kCallerRecSize + app::caller_offset::kName] = 60;
  BbsTree::WriteFile(data, bytes);
  RunResult run = Check({"--dump", kDosName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("holds a text longer than its field"), std::string::npos) << run.err;

  // A record whose listing key is gone would be left out without a word.
  MakeDatabase(DayOfCallers());
  {
    Station node;
    node.engine.DbOpenFileSet(node.db, Base().string(), false, false, false, false);
    ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
    std::int32_t number = 0;
    app::KeyText key = app::CallerKey(DayOfCallers()[0], 3);
    node.engine.DbSearchKey(node.db, 3, number, key);
    ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
    node.engine.DbDeleteKey(node.db, 3, number, key.view());
    ASSERT_TRUE(node.engine.DbOk()) << node.engine.DbErrorCode();
    node.engine.DbCloseFileSet(node.db);
  }
  run = Check({"--dump", kDosName});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("index 3 names 4 of the 5 records in use"), std::string::npos) << run.err;
}

TEST_F(KestrelDump, CommandLinesItRefuses) {
  MakeDatabase({});
  const std::vector<std::vector<std::string>> lines = {
      {"--format", "csv", kDosName},  // a format without --dump
      {"--dump", "--format", "xml", kDosName},
      {"--dump", "--format"},
  };
  for (const auto& args : lines) {
    RunResult run = Check(args);
    EXPECT_EQ(run.exitCode, 2) << args[1];
    EXPECT_EQ(run.out, "") << args[1];
  }
}

}  // namespace
}  // namespace e2e
