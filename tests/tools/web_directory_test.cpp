// The web directory: what index.html and the JSON files hold (callers escaped, the node's
// exclusions, cities left out on request, statistics), the day after midnight before any run,
// and files that a reader polling during a burst of refreshes only ever sees whole.
#include "tools/web/web_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "app/caller_db_layout.h"
#include "app/kept_days.h"
#include "isam/isam.h"
#include "platform/clock.h"
#include "platform/dates.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tags of an HTML page balance (void elements aside), and nothing runs: no script, no
// event handler, nothing fetched from elsewhere. Returns what is wrong, empty when nothing.
std::string PageProblem(const std::string& html) {
  static const std::vector<std::string> kVoid = {"meta", "br", "hr", "img", "input", "link"};
  std::vector<std::string> open;
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 2, "<!") == 0) continue;
    const std::size_t end = html.find('>', at);
    if (end == std::string::npos) return "a tag without its end";
    std::string tag = html.substr(at + 1, end - at - 1);
    const bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.erase(0, 1);
    const std::string attrs = tag;
    tag = tag.substr(0, tag.find_first_of(" \n/"));
    if (tag == "script" || attrs.find(" on") != std::string::npos ||
        attrs.find("src=") != std::string::npos || attrs.find("href=") != std::string::npos) {
      return "<" + attrs + "> runs or fetches something";
    }
    if (std::find(kVoid.begin(), kVoid.end(), tag) != kVoid.end()) continue;
    if (!attrs.empty() && attrs.back() == '/') continue;  // <rect .../> in SVG
    if (!closing) {
      open.push_back(tag);
    } else if (open.empty() || open.back() != tag) {
      return "</" + tag + "> closes <" + (open.empty() ? "" : open.back()) + ">";
    } else {
      open.pop_back();
    }
  }
  return open.empty() ? "" : "<" + open.back() + "> is not closed";
}

// The text between the start of the element with this id and the next section.
std::string Section(const std::string& html, const std::string& id) {
  const std::size_t start = html.find("<section id=\"" + id + "\"");
  return start == std::string::npos ? ""
                                    : html.substr(start, html.find("</section>", start) - start);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

platform::LocalDateTime RealDayAt(int days, int hour, int minute) {
  std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 3600;
  std::tm local{};
  localtime_r(&when, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, hour, minute, 0, 0};
}

app::CallerRec Caller(const std::string& name, int node, int hour, const std::string& level,
                      const std::string& city, platform::Date day) {
  app::CallerRec rec;
  app::ClearCaller(rec, static_cast<std::uint16_t>(node));
  rec.name = name;
  rec.city = city;
  rec.speed = "2400";
  rec.level = level;
  rec.date = day;
  rec.time = hour * 3600 + 5 * 60;
  rec.calls = 2;
  rec.minutes = 20;
  return rec;
}

class WebDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "kestrel-web-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    fs::create_directories(dir_ / "www");
    platform::SetClockForTests(&clock_);
    today_ = platform::Today();
    options_.database = (dir_ / "KESTREL").string();
    options_.outDir = (dir_ / "www").string();
    options_.title = "THE <SAMPLE> BOARD";
    options_.filter.excludedLevel = "SYSOP";
    MakeDatabase({Caller("<script>x</script>", 1, 9, "20", "A & B \"quoted\"", today_),
                  Caller("MARY JONES", 2, 7, "20", "Lakeside, MI", today_),
                  Caller("THE SYSOP", 1, 8, "SYSOP", "Home", today_)});
    app::KeptDay kept{today_ - 1, {Caller("BOB BROWN", 3, 22, "20", "Old Town", today_ - 1)}};
    std::string problem;
    ASSERT_TRUE(app::StoreKeptDay(dir_.string() + "/", "KESTREL", kept, today_, 7, problem))
        << problem;
  }
  void TearDown() override {
    platform::SetClockForTests(nullptr);
    fs::remove_all(dir_);
  }

  void MakeDatabase(const std::vector<app::CallerRec>& callers) {
    isam::Engine engine;
    engine.SetDbStationNumber(1);
    engine.DbInitEngine(isam::kNetKindNone, isam::kBufferSpecMinimum, 0);
    engine.DbCreateFileSet(options_.database, app::kCallerRecordLength, app::kCallerKeyCount,
                           app::CallerKeyDescs());
    isam::FileSet db;
    engine.DbOpenFileSet(db, options_.database, false, false, false, false);
    ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    for (const app::CallerRec& rec : callers) {
      std::int32_t number = 0;
      engine.DbAddRec(db, number, app::EncodeCaller(rec));
      for (std::uint16_t k = 1; k <= app::kCallerKeyCount; ++k) {
        engine.DbAddKey(db, k, number, app::CallerKey(rec, k).view());
      }
      ASSERT_TRUE(engine.DbOk()) << engine.DbErrorCode();
    }
    engine.DbCloseFileSet(db);
    engine.DbExitEngine();
  }

  std::string File(const std::string& name) const { return ReadText(dir_ / "www" / name); }

  void Write() {
    std::string problem;
    ASSERT_TRUE(web::WriteWebDirectory(options_, problem)) << problem;
  }

  fs::path dir_;
  platform::ManualClock clock_{RealDayAt(0, 12, 0)};
  platform::Date today_ = 0;
  web::WebOptions options_;
};

TEST_F(WebDirectoryTest, ThePageShowsTheCallersEscapedWithTheNodesExclusions) {
  Write();
  const std::string html = File("index.html");
  EXPECT_EQ(PageProblem(html), "");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("A &amp; B &quot;quoted&quot;"), std::string::npos);
  EXPECT_NE(html.find("<title>THE &lt;SAMPLE&gt; BOARD - callers</title>"), std::string::npos);
  EXPECT_NE(html.find("name=\"viewport\""), std::string::npos);
  const std::string today = Section(html, "today");
  // Two callers listed (the sysop's level is excluded), earliest first, as rows of a table.
  EXPECT_EQ(Count(today, "<th scope=\"row\">"), 2);
  EXPECT_LT(today.find("MARY JONES</th>"), today.find("&lt;script&gt;"));
  EXPECT_EQ(today.find("THE SYSOP"), std::string::npos);
  EXPECT_EQ(Count(today, "<svg"), 2);
  const std::string yesterday = Section(html, "yesterday");
  EXPECT_EQ(Count(yesterday, "<th scope=\"row\">"), 1);
  EXPECT_NE(yesterday.find("BOB BROWN"), std::string::npos);

  const auto todayJson = nlohmann::json::parse(File("today.json"));
  ASSERT_EQ(todayJson.size(), 2u);
  EXPECT_EQ(todayJson[1]["name"], "<script>x</script>");
  EXPECT_EQ(nlohmann::json::parse(File("yesterday.json"))[0]["name"], "BOB BROWN");
  const auto stats = nlohmann::json::parse(File("stats.json"));
  EXPECT_EQ(stats["today"]["callers"], 2);
  EXPECT_EQ(stats["today"]["calls"], 4);
  EXPECT_EQ(stats["today"]["calls_per_node"], (nlohmann::json{{"1", 2}, {"2", 2}}));
  // Without logs, each caller's calls count at the hour of the latest call.
  EXPECT_EQ(stats["today"]["calls_per_hour"][7], 2);
  EXPECT_EQ(stats["today"]["calls_per_hour"][9], 2);
  EXPECT_EQ(stats["today"]["per_call_figures_from_logs"], false);
  EXPECT_EQ(stats["yesterday"]["source"], "kept day");
  EXPECT_EQ(stats["yesterday"]["busiest_hour"], 22);
}

TEST_F(WebDirectoryTest, PerCallFiguresComeFromTheLogs) {
  const std::string day = platform::DateToText("mm/dd/yy", today_);
  std::ofstream(dir_ / "ACTIVITY.002", std::ios::binary)
      << "07:05 MARY JONES [20] - Lakeside, MI at 2400 bps on " << day
      << "\r\n07:05 DROPPING CARRIER  Time Logged: 10 with 10 left\r\n"
      << "11:40 MARY JONES [20] - Lakeside, MI at 2400 bps on " << day
      << "\r\n11:40 MARY JONES logged off.  Time Logged: 10 with 10 left\r\n";
  options_.logs = dir_.string() + "/";
  Write();
  const auto stats = nlohmann::json::parse(File("stats.json"));
  EXPECT_EQ(stats["today"]["per_call_figures_from_logs"], true);
  EXPECT_EQ(stats["today"]["calls_per_hour"][7], 1);
  EXPECT_EQ(stats["today"]["calls_per_hour"][11], 1);
  EXPECT_EQ(stats["today"]["dropped_carriers"], 1);
  // Calls per node stay the records'.
  EXPECT_EQ(stats["today"]["calls_per_node"]["1"], 2);
  // The log does not reach yesterday: its hours come from the kept records.
  EXPECT_EQ(stats["yesterday"]["calls_per_hour"][22], 2);
}

TEST_F(WebDirectoryTest, CitiesCanBeLeftOutOfEveryFile) {
  options_.noCities = true;
  Write();
  for (const char* name : {"index.html", "today.json", "yesterday.json", "stats.json"}) {
    const std::string text = File(name);
    for (const char* city : {"Lakeside", "Old Town", "A &amp; B", "A & B"}) {
      EXPECT_EQ(text.find(city), std::string::npos) << name << " shows " << city;
    }
  }
  EXPECT_EQ(PageProblem(File("index.html")), "");
}

TEST_F(WebDirectoryTest, AfterMidnightTheDatabaseStillHoldingTheDayIsYesterday) {
  clock_.Set(RealDayAt(1, 0, 5));
  Write();
  const auto stats = nlohmann::json::parse(File("stats.json"));
  EXPECT_EQ(stats["today"]["recorded"], false);
  EXPECT_EQ(stats["today"]["callers"], 0);
  EXPECT_EQ(stats["yesterday"]["source"], "database");
  EXPECT_EQ(stats["yesterday"]["callers"], 2);
  const std::string html = File("index.html");
  EXPECT_NE(Section(html, "today").find("No callers were recorded on"), std::string::npos);
  EXPECT_NE(Section(html, "yesterday").find("MARY JONES"), std::string::npos);
  EXPECT_EQ(PageProblem(html), "");
}

// A rebuild's copy of the old files beside the database: the files may hold part of a day, so
// nothing is written; without a network kind no lock tells an interrupted rebuild from one at
// work, and the reason says so.
TEST_F(WebDirectoryTest, ARebuildsCopyBesideTheDatabaseWritesNothing) {
  std::ofstream(dir_ / "KESTREL.BAK", std::ios::binary) << "KESTCOPY";
  std::string problem;
  EXPECT_FALSE(web::WriteWebDirectory(options_, problem));
  EXPECT_NE(problem.find("KESTREL.BAK is there"), std::string::npos) << problem;
  EXPECT_NE(problem.find("without --network"), std::string::npos) << problem;
  EXPECT_FALSE(fs::exists(dir_ / "www" / "index.html"));
}

// A tally below 0 (a station following older rules may store one) counts as 0 in the figures.
TEST_F(WebDirectoryTest, ANegativeTallyCountsAsZero) {
  fs::remove(dir_ / "KESTREL.DAT");
  fs::remove(dir_ / "KESTREL.IX");
  app::CallerRec damaged = Caller("BOB BROWN", 3, 10, "20", "Old Town", today_);
  damaged.minutes = -9211;
  MakeDatabase({damaged, Caller("MARY JONES", 2, 7, "20", "Lakeside, MI", today_)});
  Write();
  const auto stats = nlohmann::json::parse(File("stats.json"));
  EXPECT_EQ(stats["today"]["minutes"], 20);
  EXPECT_EQ(File("index.html").find("-9211"), std::string::npos);
}

TEST_F(WebDirectoryTest, AReaderPollingDuringABurstSeesOnlyWholeFiles) {
  Write();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string bad;
  std::thread reader([&] {
    while (!done) {
      const std::string html = File("index.html");
      const std::string stats = File("stats.json");
      if (!html.ends_with("</html>\n") || !nlohmann::json::accept(stats)) {
        bad = "a part of a file was read";
        return;
      }
      ++reads;
    }
  });
  for (int i = 0; i < 20; ++i) Write();
  done = true;
  reader.join();
  EXPECT_EQ(bad, "");
  EXPECT_GT(reads.load(), 0);
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dir_ / "www")) {
    EXPECT_EQ(entry.path().filename().string()[0] == '.', false) << entry.path();
  }
}

}  // namespace
