// The tools pointed at a database that is not where they look: a missing directory, a drive
// letter no variable maps, a directory with no database yet (a fresh install), an index whose
// data file was deleted. Nothing that is not there may pass for an empty day.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/activity_lines.h"
#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Tool(const char* name) {
  return (fs::path(KESTREL_BINARY).parent_path() / name).string();
}

struct Place {
  const char* what;
  std::string database;  // the name the tools are given
  // Exit codes: kestrel-web, kestrel-check, --days, --dump --day.
  int web, check, days, day;
  std::vector<std::string> said;  // parts of kestrel-web's and kestrel-check's standard error
};

TEST(MissingDatabase, NothingThatIsNotThereIsTakenForAnEmptyDay) {
  BbsTree tree;
  tree.WriteMakewild("THE SAMPLE BOARD");
  fs::create_directories(tree.Master() / "FRESH");
  // A day recorded, then its data file deleted.
  fs::create_directories(tree.Master() / "KESTREL");
  tree.WriteActivityLog(1, Log({{"09:00", "JOHN SMITH", "20", "Springfield, IL", "9600", {}, 5}}));
  ASSERT_EQ(tree.Run(RunSpec({"/L"}, {{"WCNODEID", "1"}})).exitCode, 0);
  fs::remove(tree.Master() / "KESTREL" / "KESTREL.DAT");

  const std::vector<Place> places = {
      {"a missing directory",
       "C:\\WC30\\NOSUCH\\KESTREL",
       1,
       2,
       2,
       2,
       {"its directory is not there", "no such directory", "NOSUCH"}},
      {"a drive letter no variable maps",
       "Q:\\WC30\\KESTREL\\KESTREL",
       1,
       2,
       2,
       2,
       {"its directory is not there", "KESTREL_DRIVE_Q"}},
      {"a directory with no database yet", "C:\\WC30\\FRESH\\KESTREL", 0, 2, 0, 2, {}},
      {"an index without its data file",
       "C:\\WC30\\KESTREL\\KESTREL",
       1,
       2,
       0,
       2,
       {"beside its index"}},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.what);
    const fs::path out = tree.Root() / "www";
    fs::remove_all(out);
    fs::create_directories(out);
    RunResult web =
        tree.Run(RunSpec({"--database", p.database, out.string()}, {}, {}, Tool("kestrel-web")));
    EXPECT_EQ(web.exitCode, p.web) << web.err;
    EXPECT_EQ(fs::exists(out / "index.html"), p.web == 0);
    RunResult check = tree.Run(RunSpec({p.database}, {}, {}, Tool("kestrel-check")));
    EXPECT_EQ(check.exitCode, p.check) << check.out << check.err;
    for (const std::string& part : p.said) {
      EXPECT_NE(web.err.find(part), std::string::npos) << web.err;
      EXPECT_NE(check.err.find(part), std::string::npos) << check.err;
    }
    RunResult days = tree.Run(RunSpec({"--days", p.database}, {}, {}, Tool("kestrel-check")));
    EXPECT_EQ(days.exitCode, p.days) << days.out << days.err;
    if (p.days == 0) {
      EXPECT_EQ(days.out, "[]\n");
    } else {
      EXPECT_EQ(days.out, "");
      EXPECT_NE(days.err.find("its directory is not there"), std::string::npos) << days.err;
    }
    RunResult day = tree.Run(
        RunSpec({"--dump", "--day", "2026-12-12", p.database}, {}, {}, Tool("kestrel-check")));
    EXPECT_EQ(day.exitCode, p.day) << day.out << day.err;
    EXPECT_EQ(day.out, "");
  }
  // A fresh install's check says why it has no verdict.
  RunResult fresh = tree.Run(RunSpec({"C:\\WC30\\FRESH\\KESTREL"}, {}, {}, Tool("kestrel-check")));
  EXPECT_NE(fresh.err.find("no database yet"), std::string::npos) << fresh.err;
}

}  // namespace
}  // namespace e2e
