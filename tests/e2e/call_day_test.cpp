// Every call lands on exactly one day, through whole runs in this process on an injected clock:
// calls across midnight, emulator clocks behind and ahead of this machine's, hours of 24 and
// more, a node whose runs never came, and a finished day that cannot be read whole when the
// new day starts. The database is read back with kestrel-check --dump, the kept days from
// their files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/kept_days.h"
#include "app/run.h"
#include "console/error_paths.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"
#include "tests/e2e/database_dump.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct RunEnded {
  int code;
};

// The finished day of every case: Monday 12/14/26; the new day is 12/15/26.
const platform::LocalDateTime kDay{2026, 12, 14, 0, 0, 0, 0};

// A moment `days` after 12/14/26 at hh:mm:ss.
platform::LocalDateTime At(int days, int hour, int minute, int second = 0) {
  platform::LocalDateTime t = kDay;
  int d = 0, m = 0, y = 0;
  platform::DateToDMY(platform::DateFromDMY(kDay.day, kDay.month, kDay.year) + days, d, m, y);
  t.year = y;
  t.month = m;
  t.day = d;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

// A call's lines with the log-on line's own time text and date ("24:05", "12/14/26").
std::string CallLines(const std::string& at, const std::string& name, const std::string& date) {
  Call c;
  c.at = at;
  c.name = name;
  c.level = "20";
  c.city = "Springfield, IL";
  c.speed = "9600";
  c.minutes = 5;
  c.date = date;
  return Lines(c);
}

// One step of a case: at `when`, these lines are added to node `node`'s log (none for a run
// that only looks), then kestrel runs on that node with `args` (not at all for kNoRun: the
// node's run never came).
struct Step {
  platform::LocalDateTime when;
  int node;
  std::string lines;
  std::vector<std::string> args;
};

const std::vector<std::string> kNoRun = {"(no run)"};

using Callers = std::map<std::string, int>;  // "NAME@node" -> calls

// A BBS tree whose finished day holds one caller.
class Board {
 public:
  Board() {
    tree.WriteMakewild("THE SAMPLE BOARD");
    // The finished day holds one caller, recorded on its day.
    Do({At(0, 10, 0), 2, CallLines("09:50", "ANN EARLY", "12/14/26"), {"/L"}});
  }

  std::string Do(const Step& step) {
    if (!step.lines.empty()) {
      logs[step.node] += step.lines;
      tree.WriteActivityLog(step.node, logs[step.node]);
    }
    if (step.args == kNoRun) return {};
    platform::ManualClock clock(step.when);
    char* oldDir = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(tree.WorkDir().c_str()), 0);
    setenv("KESTREL_DRIVE_C", tree.Root().c_str(), 1);
    setenv("WCNODEID", std::to_string(step.node).c_str(), 1);
    platform::SetClockForTests(&clock);
    console::SetExitHookForTests([](int code) { throw RunEnded{code}; });
    std::vector<std::string> args = step.args;
    args.push_back("/S-");
    ::testing::internal::CaptureStdout();
    int code = -1;
    try {
      code = app::RunKestrel(args);
    } catch (const RunEnded& e) {
      code = 100 + e.code;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    console::SetExitHookForTests(nullptr);
    platform::SetClockForTests(nullptr);
    unsetenv("KESTREL_DRIVE_C");
    unsetenv("WCNODEID");
    EXPECT_EQ(chdir(oldDir), 0);
    free(oldDir);
    EXPECT_EQ(code, 0) << out;
    return out;
  }

  fs::path DbDir() const { return tree.Master() / "KESTREL"; }

  Callers Kept(int daysAfter) const {
    app::KeptDay kept;
    std::string problem;
    const platform::Date day = platform::DateFromDMY(kDay.day, kDay.month, kDay.year) + daysAfter;
    Callers callers;
    const app::KeptDayRead read =
        app::ReadKeptDay(DbDir().string() + "/", "KESTREL", day, kept, problem);
    EXPECT_NE(read, app::KeptDayRead::kDamaged) << problem;
    for (const app::CallerRec& rec : kept.callers) {
      callers[rec.name.str() + "@" + std::to_string(rec.node)] += rec.calls;
    }
    return callers;
  }

  BbsTree tree;
  std::map<int, std::string> logs;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  Callers database;  // the database's day: the last step's
  Callers finished;  // kept 12/14/26
};

TEST(CallDay, EveryCallLandsOnExactlyOneDay) {
  const std::string m = CallLines("23:59", "CALLER M", "12/14/26");
  const Callers annOnly = {{"ANN EARLY@2", 1}};
  const Callers annAndM = {{"ANN EARLY@2", 1}, {"CALLER M@1", 1}};
  const std::vector<Case> cases = {
      {"a call across midnight, the day moved on by another node's refresh",
       {{At(1, 0, 0, 2), 2, "", {}}, {At(1, 0, 10), 1, m, {"/L"}}},
       {},
       annAndM},
      {"a call across midnight, its own run starting the day",
       {{At(1, 0, 10), 1, m, {"/L"}}},
       {},
       annAndM},
      {"a call across midnight, found by the day's start in another node's run",
       {{At(1, 0, 1), 1, m, kNoRun},
        {At(1, 0, 10), 3, CallLines("00:05", "NEW DAY", "12/15/26"), {"/L"}}},
       {{"NEW DAY@3", 1}},
       annAndM},
      {"a call across midnight, read by /A", {{At(1, 0, 10), 1, m, {"/A"}}}, {}, annAndM},
      {"a call across midnight, read by /R", {{At(1, 0, 10), 1, m, {"/R"}}}, {}, annAndM},
      {"an emulator 3 minutes behind, its date stuck",
       {{At(1, 0, 0, 6), 1, CallLines("23:57", "CALLER M", "12/14/26"), {"/L"}}},
       {},
       annAndM},
      {"an emulator 3 minutes ahead, its date stuck: the call waits for its day",
       {{At(0, 23, 57, 30), 1, CallLines("24:00", "CALLER X", "12/14/26"), {"/L"}},
        {At(1, 0, 5), 1, CallLines("24:05", "CALLER Y", "12/14/26"), {"/L"}}},
       {{"CALLER X@1", 1}, {"CALLER Y@1", 1}},
       annOnly},
      {"an emulator 3 minutes ahead, its date rolled",
       {{At(0, 23, 57, 30), 1, CallLines("00:00", "CALLER X", "12/15/26"), {"/L"}},
        {At(1, 0, 5), 1, CallLines("00:05", "CALLER Y", "12/15/26"), {"/L"}}},
       {{"CALLER X@1", 1}, {"CALLER Y@1", 1}},
       annOnly},
      {"hour 24 of the stuck date is the next day's",
       {{At(1, 0, 30), 1, CallLines("24:20", "CALLER H", "12/14/26"), {"/L"}}},
       {{"CALLER H@1", 1}},
       annOnly},
      {"hour 47",
       {{At(1, 23, 59, 30), 1, CallLines("47:59", "CALLER H", "12/14/26"), {"/L"}}},
       {{"CALLER H@1", 1}},
       annOnly},
      {"hour 48 is two days on",
       {{At(2, 0, 1), 1, CallLines("48:00", "CALLER H", "12/14/26"), {"/L"}}},
       {{"CALLER H@1", 1}},
       annOnly},
      {"hour 99",
       {{At(4, 3, 59, 30), 1, CallLines("99:59", "CALLER H", "12/14/26"), {"/L"}}},
       {{"CALLER H@1", 1}},
       annOnly},
      {"hour 100",
       {{At(4, 4, 11), 1, CallLines("100:10", "CALLER H", "12/14/26"), {"/L"}}},
       {{"CALLER H@1", 1}},
       annOnly},
      {"hour 123",
       {{At(5, 3, 1), 1, CallLines("123:00", "CALLER H", "12/14/26"), {"/L"}}},
       {{"CALLER H@1", 1}},
       annOnly},
      {"a node whose last calls of the day were never run",
       {{At(0, 22, 0), 3, CallLines("21:50", "LATE ONE", "12/14/26"), kNoRun},
        {At(0, 23, 0), 3, CallLines("22:50", "LATE TWO", "12/14/26"), kNoRun},
        {At(1, 0, 10), 1, CallLines("00:05", "NEW DAY", "12/15/26"), {"/L"}}},
       {{"NEW DAY@1", 1}},
       {{"ANN EARLY@2", 1}, {"LATE ONE@3", 1}, {"LATE TWO@3", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board run;
    for (const Step& step : c.steps) run.Do(step);
    EXPECT_EQ(DumpedCallers(run.tree), c.database);
    EXPECT_EQ(run.Kept(0), c.finished);
    // Nothing twice: the last run again.
    Step again = c.steps.back();
    again.lines.clear();
    run.Do(again);
    EXPECT_EQ(DumpedCallers(run.tree), c.database);
    EXPECT_EQ(run.Kept(0), c.finished);
    EXPECT_FALSE(fs::exists(run.tree.Master() / "KESTREL.ERR"))
        << BbsTree::ReadFile(run.tree.Master() / "KESTREL.ERR");
  }
}

// The kept day's bulletin shows the call that ended after midnight.
TEST(CallDay, TheKeptDaysBulletinShowsALateCall) {
  Board board;
  const std::string out =
      board.Do({At(1, 0, 10), 1, CallLines("23:59", "CALLER M", "12/14/26"), {"/L"}});
  EXPECT_NE(out.find("Adding CALLER M to the callers of 12/14/26."), std::string::npos) << out;
  board.Do({At(1, 0, 11), 1, "", {"/Y"}});
  const std::string bulletin = BbsTree::ReadFile(board.tree.WorkDir() / "KESTREL.BBS");
  EXPECT_NE(bulletin.find("CALLER M"), std::string::npos);
  EXPECT_NE(bulletin.find("ANN EARLY"), std::string::npos);
}

// A call of a day no longer kept is said to be not recorded, in the transcript and the error
// log, and not blamed on the clock.
TEST(CallDay, ACallOfADayNoLongerKeptIsNotRecordedAndSaysWhy) {
  Board board;
  BbsTree::WriteFile(board.DbDir() / "KEPTDAYS.CFG", "1\r\n");
  const std::string out =
      board.Do({At(3, 0, 10), 1, CallLines("23:59", "CALLER M", "12/14/26"), {"/L"}});
  EXPECT_NE(out.find("Not recorded: CALLER M's call of 12/14/26 23:59 began on a day that is no "
                     "longer kept."),
            std::string::npos)
      << out;
  EXPECT_NE(BbsTree::ReadFile(board.tree.Master() / "KESTREL.ERR").find("no longer kept"),
            std::string::npos);
}

// The finished day cannot be read whole when the new day starts: it is repaired, every
// readable caller is kept, and the day starts.
TEST(CallDay, ADamagedFinishedDayIsRepairedAndKeptBeforeTheDayStarts) {
  struct Damage {
    const char* what;
    std::size_t offset;  // of a long in the data file's header
    int by;
  };
  for (const Damage& d : {Damage{"the record count raised by one", 8, 1}}) {
    SCOPED_TRACE(d.what);
    Board run;
    run.Do({At(0, 11, 0), 3, CallLines("10:55", "BOB SECOND", "12/14/26"), {"/L"}});
    const fs::path data = run.DbDir() / "KESTREL.DAT";
    const auto stamp = fs::last_write_time(data);
    {
      std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
      unsigned char bytes[4];
      f.seekg(static_cast<std::streamoff>(d.offset));
      f.read(reinterpret_cast<char*>(bytes), 4);
      std::uint32_t v =
          bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
      v += static_cast<std::uint32_t>(d.by);
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
      f.seekp(static_cast<std::streamoff>(d.offset));
      f.write(reinterpret_cast<const char*>(bytes), 4);
    }
    fs::last_write_time(data, stamp);
    run.Do({At(1, 0, 10), 1, CallLines("00:05", "NEW DAY", "12/15/26"), {"/L"}});
    EXPECT_EQ(run.Kept(0), (Callers{{"ANN EARLY@2", 1}, {"BOB SECOND@3", 1}}));
    EXPECT_EQ(DumpedCallers(run.tree), (Callers{{"NEW DAY@1", 1}}));
    const std::string errors = BbsTree::ReadFile(run.tree.Master() / "KESTREL.ERR");
    EXPECT_EQ(errors.find("Unable to keep"), std::string::npos) << errors;
  }
}

}  // namespace
}  // namespace e2e
