// The web directory: what index.html and the JSON files hold (callers escaped, the node's
// exclusions, cities left out on request, statistics), the day after midnight before any run,
// and files that a reader polling during a burst of refreshes only ever sees whole.
#include "tools/web/web_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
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
#include "tools/web/web_page.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tags of an HTML page balance (void elements aside), and nothing runs but the page's own
// script at its end: no other script, no event handler, nothing fetched from elsewhere, links
// only to the directory's own pages. Returns what is wrong, empty when nothing.
std::string PageProblem(const std::string& html) {
  static const std::vector<std::string> kVoid = {"meta", "br", "hr", "img", "input", "link"};
  std::vector<std::string> open;
  int scripts = 0;
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 2, "<!") == 0) continue;
    const std::size_t end = html.find('>', at);
    if (end == std::string::npos) return "a tag without its end";
    std::string tag = html.substr(at + 1, end - at - 1);
    const bool closing = !tag.empty() && tag[0] == '/';
    if (closing) tag.erase(0, 1);
    const std::string attrs = tag;
    tag = tag.substr(0, tag.find_first_of(" \n/"));
    if (tag == "script" && !closing) {
      // Its own script: no attributes, then the text up to </script> and the end of the body.
      if (attrs != "script" || ++scripts > 1) return "<" + attrs + "> is not the page's script";
      const std::size_t close = html.find("</script>", end);
      if (close == std::string::npos || html.compare(close, 27, "</script>\n</body>\n</html>\n"))
        return "the script is not the end of the page";
      at = close + 8;
      continue;
    }
    const std::size_t href = attrs.find("href=\"");
    if (href != std::string::npos) {
      const std::string target = attrs.substr(href + 6, attrs.find('"', href + 6) - href - 6);
      if (target != "index.html" && !(target.starts_with("day-") && target.ends_with(".html") &&
                                      target.find_first_of("/:") == std::string::npos)) {
        return "<" + attrs + "> links elsewhere";
      }
    }
    if (attrs.find(" on") != std::string::npos || attrs.find("src=") != std::string::npos) {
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

// The page's script puts text in with textContent only: nothing that parses HTML or runs text.
std::string ScriptProblem(const std::string& html) {
  const std::size_t start = html.find("<script>");
  if (start == std::string::npos) return "";
  const std::string script = html.substr(start, html.find("</script>", start) - start);
  for (const char* unsafe : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                             "eval(", "Function(", "setAttribute(\"on"}) {
    if (script.find(unsafe) != std::string::npos) return std::string("the script uses ") + unsafe;
  }
  if (script.find("textContent") == std::string::npos) return "the script sets no textContent";
  if (script.find("location.protocol === \"file:\"") == std::string::npos)
    return "the script does not stop on file://";
  return "";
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
  EXPECT_EQ(ScriptProblem(html), "");
  EXPECT_EQ(Count(html, "<script>"), 1);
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

// A page per kept day, linked newest first; written again only when its kept file changed, and
// removed with its kept day.
TEST_F(WebDirectoryTest, EachKeptDayHasAPageRemovedWithIt) {
  std::string problem;
  app::KeptDay older{today_ - 3,
                     {Caller("<img src=x onerror=alert(1)>", 2, 20, "20", "X", today_ - 3)}};
  ASSERT_TRUE(app::StoreKeptDay(dir_.string() + "/", "KESTREL", older, today_, 7, problem))
      << problem;
  Write();
  const std::string yesterdayPage = web::DayPageName(today_ - 1);
  const std::string olderPage = web::DayPageName(today_ - 3);
  const std::string html = File("index.html");
  EXPECT_LT(html.find("href=\"" + yesterdayPage + "\""), html.find("href=\"" + olderPage + "\""));
  const std::string olderHtml = File(olderPage);
  EXPECT_EQ(PageProblem(olderHtml), "");
  EXPECT_EQ(olderHtml.find("<img"), std::string::npos);
  EXPECT_NE(olderHtml.find("&lt;img src=x onerror="), std::string::npos);
  EXPECT_NE(File(yesterdayPage).find("BOB BROWN"), std::string::npos);

  // Unchanged kept files: the pages are not written again.
  const auto before = fs::last_write_time(dir_ / "www" / olderPage);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Write();
  EXPECT_EQ(fs::last_write_time(dir_ / "www" / olderPage), before);
  // A late call added to the kept day changes its file: its page follows.
  app::KeptDay more{today_ - 3,
                    {Caller("<img src=x onerror=alert(1)>", 2, 20, "20", "X", today_ - 3),
                     Caller("LATE CALLER", 1, 23, "20", "Y", today_ - 3)}};
  ASSERT_TRUE(app::StoreKeptDay(dir_.string() + "/", "KESTREL", more, today_, 7, problem));
  Write();
  EXPECT_NE(File(olderPage).find("LATE CALLER"), std::string::npos);
  // Other options make other pages: the sysop's level left out.
  options_.filter.excludedLevel = "20";
  Write();
  EXPECT_EQ(File(olderPage).find("LATE CALLER"), std::string::npos);

  // Keeping one day only removes the older kept file; its page goes with it, other files stay.
  std::ofstream(dir_ / "www" / "day-notes.html") << "mine";
  app::KeptDay yesterday{today_ - 1, {Caller("BOB BROWN", 3, 22, "20", "Old Town", today_ - 1)}};
  ASSERT_TRUE(app::StoreKeptDay(dir_.string() + "/", "KESTREL", yesterday, today_, 1, problem));
  Write();
  EXPECT_FALSE(fs::exists(dir_ / "www" / olderPage));
  EXPECT_TRUE(fs::exists(dir_ / "www" / yesterdayPage));
  EXPECT_TRUE(fs::exists(dir_ / "www" / "day-notes.html"));
  EXPECT_EQ(File("index.html").find(olderPage), std::string::npos);
}

// stats.json keeps `updated` and adds the time in ISO 8601 with the zone's offset; the page
// shows it with the offset for readers without scripts.
TEST_F(WebDirectoryTest, TheTimeOfTheUpdateCarriesItsOffset) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* offset;
  };
  for (const Case& c :
       {Case{"UTC0", "+00:00"}, Case{"EST5", "-05:00"}, Case{"IST-5:30", "+05:30"}}) {
    setenv("TZ", c.tz, 1);
    tzset();
    clock_.Set({2026, 12, 13, 19, 30, 5, 0});
    today_ = platform::Today();
    Write();
    const auto stats = nlohmann::json::parse(File("stats.json"));
    EXPECT_EQ(stats["updated"], "12/13/26 19:30") << c.tz;
    EXPECT_EQ(stats["updated_at"], std::string("2026-12-13T19:30:05") + c.offset) << c.tz;
    EXPECT_NE(File("index.html").find(std::string("12/13/26 19:30 (UTC") + c.offset + ")"),
              std::string::npos)
        << c.tz;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// The title: --title, else the BBS's name from MAKEWILD.DAT in the master path, else a
// plain one (no file, or one cut short).
TEST_F(WebDirectoryTest, TheTitleIsTheBbsName) {
  options_.title.clear();
  options_.logs = dir_.string() + "/";
  const auto makewild = [&](std::size_t size, const std::string& name) {
    std::string record(size, '\0');
    record[64] = static_cast<char>(name.size());
    record.replace(65, name.size(), name);
    std::ofstream(dir_ / "MAKEWILD.DAT", std::ios::binary) << record;
  };
  Write();
  EXPECT_NE(File("index.html").find(std::string("<h1>") + web::kUntitled), std::string::npos);
  makewild(5379, "THE NIGHT <OWL>  ");
  Write();
  EXPECT_NE(File("index.html").find("<title>THE NIGHT &lt;OWL&gt; - callers</title>"),
            std::string::npos);
  EXPECT_NE(File(web::DayPageName(today_ - 1)).find("<h1>THE NIGHT &lt;OWL&gt;</h1>"),
            std::string::npos);
  makewild(200, "CUT SHORT");
  Write();
  EXPECT_EQ(File("index.html").find("CUT SHORT"), std::string::npos);
  options_.title = "GIVEN";
  Write();
  EXPECT_NE(File("index.html").find("<h1>GIVEN</h1>"), std::string::npos);
}

// Every node with a log or a record has a bar (0 included); a day without calls says so.
TEST_F(WebDirectoryTest, TheChartsShowEveryNodeAndAnEmptyDay) {
  std::ofstream(dir_ / "ACTIVITY.004", std::ios::binary) << "";
  options_.logs = dir_.string() + "/";
  clock_.Set(RealDayAt(2, 12, 0));  // neither the database nor a kept day holds it
  Write();
  auto stats = nlohmann::json::parse(File("stats.json"));
  EXPECT_EQ(stats["today"]["calls_per_node"], (nlohmann::json{{"4", 0}}));
  std::string today = Section(File("index.html"), "today");
  EXPECT_EQ(Count(today, ">no calls</text>"), 2);
  EXPECT_NE(today.find("<title>Node 4: 0 call(s)</title>"), std::string::npos);

  clock_.Set(RealDayAt(0, 12, 0));
  Write();
  stats = nlohmann::json::parse(File("stats.json"));
  // Node 1's sysop is left out, node 1 keeps its other caller; node 4 has a log only.
  EXPECT_EQ(stats["today"]["calls_per_node"], (nlohmann::json{{"1", 2}, {"2", 2}, {"4", 0}}));
  today = Section(File("index.html"), "today");
  EXPECT_EQ(Count(today, "no calls"), 0);
  options_.filter.onlyNode = 2;
  Write();
  stats = nlohmann::json::parse(File("stats.json"));
  EXPECT_EQ(stats["today"]["calls_per_node"], (nlohmann::json{{"2", 2}}));
}

// The node's display file leaves out what the node's own switches leave out: with --exclude
// the page says that the screen ignores it. The pause rows are not shown.
TEST_F(WebDirectoryTest, TheScreenSaysWhichExclusionsItIgnores) {
  std::ofstream(dir_ / "HELLO1.BBS", std::ios::binary) << "THE SYSOP  HOME 09:30\r\n@PAUSE@\r\n";
  options_.display = (dir_ / "HELLO1.BBS").string();
  Write();
  std::string today = Section(File("index.html"), "today");
  EXPECT_NE(today.find("THE SYSOP"), std::string::npos) << today;
  EXPECT_NE(today.find("ignores --exclude SYSOP"), std::string::npos);
  EXPECT_EQ(today.find("[pause]"), std::string::npos);
  // Without a display file the screen is composed from the shown callers, and needs no note.
  options_.display.clear();
  Write();
  today = Section(File("index.html"), "today");
  EXPECT_EQ(today.find("THE SYSOP"), std::string::npos);
  EXPECT_EQ(today.find("ignores"), std::string::npos);
  EXPECT_EQ(today.find("[pause]"), std::string::npos);
}

}  // namespace

namespace {

// The last callers across today and the kept days, newest first, after the node's exclusions:
// the bulletins' own choice of callers.
TEST_F(WebDirectoryTest, TheLastCallersReachBackIntoTheKeptDaysNewestFirst) {
  Write();
  const std::string last = Section(File("index.html"), "last");
  EXPECT_EQ(Count(last, "<th scope=\"row\">"), 3) << last;
  EXPECT_LT(last.find("&lt;script&gt;x"), last.find("MARY JONES"));
  EXPECT_LT(last.find("MARY JONES"), last.find("BOB BROWN"));
  EXPECT_EQ(last.find("THE SYSOP"), std::string::npos);
  EXPECT_NE(last.find(platform::DateToText("mm/dd/yy", today_ - 1)), std::string::npos);
}

}  // namespace
