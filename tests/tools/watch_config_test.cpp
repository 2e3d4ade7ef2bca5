// The watcher's configuration file: a sound file read in full, and a table of bad files,
// each refused with the line and the key at fault.
#include "tools/watch/watch_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace watch {
namespace {

namespace fs = std::filesystem;

// A directory with an executable "kestrel" in it, standing for the program.
class WatchConfigTest : public ::testing::Test {
 protected:
  // Makes a fresh directory for each test, so no test sees another's files. It holds an empty file
  // named "kestrel" that the tests use as the program, either named by the `kestrel` key or found
  // by a search.
  void SetUp() override {
    // mkdtemp needs a template ending in six X's and replaces them in place; `data()` gives a
    // writable buffer, so `templ` holds the real name afterwards.
    std::string templ = (fs::temp_directory_path() / "kestrel-watch-cfg-XXXXXX").string();
    // A fatal failure here ends SetUp, and gtest then skips the test body.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    program_ = (dir_ / "kestrel").string();
    FILE* f = std::fopen(program_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // owner_all replaces the mode fopen gave the file with read, write and execute for the owner,
    // so the file is an executable program.
    fs::permissions(program_, fs::perms::owner_all);
  }
  // Removes everything the tests wrote too, including the kestrel-web file that
  // DailyKeptDayAndWebSection adds.
  void TearDown() override { fs::remove_all(dir_); }

  // A sound file with `root` among its first keys (from line 3) and `tail` after its node
  // table (from line 6 when `root` is empty).
  std::string File(const std::string& root, const std::string& tail = "") const {
    return "kestrel = \"" + program_ + "\"\nworkdir = \"" + dir_.string() + "\"\n" + root +
           "[[node]]\nnumber = 1\noutputs = \"/H1\"\n" + tail;
  }

  // Passed to the parser as `workdir`, so every sound file names a directory that exists.
  fs::path dir_;
  std::string program_;
};

// The search is empty because `kestrel` is given. The three node numbers 1, 10 and 0 are all
// accepted, while the bad cases refuse 11 and -1.
TEST_F(WatchConfigTest, ReadsEveryKey) {
  const std::string text = "kestrel = \"" + program_ + "\"\nworkdir = \"" + dir_.string() +
                           "\"\npoll_seconds = 3\n[drives]\nC = \"/srv/bbs\"\nd = \"/srv/d\"\n"
                           "[[node]]\nnumber = 1\noutputs = \"/H1 /ESYSOP\"\n"
                           "[[node]]\nnumber = 10\noutputs = \"-n- /b7\"\n"
                           "[[node]]\nnumber = 0\n"
                           "[daily]\nat = \"06:30\"\nnode = 2\noutputs = \"/B1\"\n";
  WatchConfig config;
  ConfigError error;
  // FormatConfigError is only reached when the assertion fails, and it shows where the parse
  // stopped.
  ASSERT_TRUE(ParseWatchConfig(text, {}, config, error)) << FormatConfigError("f", error);
  EXPECT_EQ(config.kestrel, program_);
  EXPECT_EQ(config.workdir, dir_.string());
  EXPECT_EQ(config.pollSeconds, 3);
  // The drive letter "d" comes back as 'D', so letters are stored in upper case.
  EXPECT_EQ(config.drives, (std::map<char, std::string>{{'C', "/srv/bbs"}, {'D', "/srv/d"}}));
  ASSERT_EQ(config.nodes.size(), 3u);
  // Outputs are one string split at spaces into separate switches.
  EXPECT_EQ(config.nodes[0].outputs, (std::vector<std::string>{"/H1", "/ESYSOP"}));
  EXPECT_FALSE(config.nodes[0].nodeOnly);
  EXPECT_EQ(config.nodes[1].number, 10);
  // A node whose outputs start with "-n-" is marked nodeOnly.
  EXPECT_TRUE(config.nodes[1].nodeOnly);
  EXPECT_EQ(config.nodes[2].number, 0);
  ASSERT_EQ(config.dailies.size(), 1u);
  EXPECT_EQ(config.dailies[0].hour, 6);
  EXPECT_EQ(config.dailies[0].minute, 30);
  // The daily job names node 2 although no [[node]] declares that number.
  EXPECT_EQ(config.dailies[0].node, 2);
}

TEST_F(WatchConfigTest, FindsTheProgramBesideTheWatcherThenOnPath) {
  // There is no `kestrel` key, so the program must come from the search.
  const std::string text = "workdir = \"" + dir_.string() + "\"\n[[node]]\nnumber = 1\n";
  WatchConfig config;
  ConfigError error;
  // The first element of the search is the watcher's own directory, and it holds "kestrel".
  ASSERT_TRUE(ParseWatchConfig(text, {dir_.string(), "/nonexistent"}, config, error));
  EXPECT_EQ(config.kestrel, program_);
  // Here the watcher's directory lacks the program, so the second element is read as a
  // colon-separated PATH. Its relative entry is passed over and the absolute directory after it is
  // searched. `config` is reused across calls, and the new parse sets `kestrel` again.
  ASSERT_TRUE(ParseWatchConfig(text, {"/nonexistent", "relative:" + dir_.string()}, config, error));
  EXPECT_EQ(config.kestrel, program_);
  // A relative PATH entry (the current directory) is never searched.
  EXPECT_FALSE(ParseWatchConfig(text, {"", "."}, config, error));
  // With no key and nothing found, the error names `kestrel`.
  EXPECT_EQ(error.key, "kestrel");
}

// Several [[daily]] jobs, each with its own time, node and outputs: a kept day's bulletin,
// the top callers and the last callers through a layout.
TEST_F(WatchConfigTest, SeveralDailyJobs) {
  // With an empty `root`, the four [[daily]] tables follow the one [[node]], and only the second
  // of them names a node.
  const std::string text = File("",
                                "[[daily]]\nat = \"00:05\"\noutputs = \"/Y /B1\"\n"
                                "[[daily]]\nat = \"06:00\"\nnode = 1\noutputs = \"/UC30 /B2\"\n"
                                "[[daily]]\nat = \"23:55\"\noutputs = \"/P15+ /FLAST10.LAY /B3\"\n"
                                "[[daily]]\nat = \"23:58\"\noutputs = \"/W31 /B4\"\n");
  WatchConfig config;
  ConfigError error;
  ASSERT_TRUE(ParseWatchConfig(text, {}, config, error)) << FormatConfigError("f", error);
  ASSERT_EQ(config.dailies.size(), 4u);
  EXPECT_EQ(config.dailies[3].outputs, (std::vector<std::string>{"/W31", "/B4"}));
  EXPECT_EQ(config.dailies[0].outputs, (std::vector<std::string>{"/Y", "/B1"}));
  EXPECT_EQ(config.dailies[1].hour, 6);
  EXPECT_EQ(config.dailies[1].outputs, (std::vector<std::string>{"/UC30", "/B2"}));
  EXPECT_EQ(config.dailies[2].minute, 55);
  EXPECT_EQ(config.dailies[2].outputs, (std::vector<std::string>{"/P15+", "/FLAST10.LAY", "/B3"}));
  // A node's runs may list the last callers in a layout of their own too.
  ASSERT_TRUE(ParseWatchConfig(
      File("", "[[node]]\nnumber = 2\noutputs = \"/P10 /FLAST10.LAY /H2\"\n"), {}, config, error))
      << FormatConfigError("f", error);
}

TEST_F(WatchConfigTest, BadFilesNameTheLineAndKey) {
  struct Case {
    std::string text;
    int line;
    std::string key;
  };
  const std::string head = "kestrel = \"" + program_ + "\"\nworkdir = \"" + dir_.string() + "\"\n";
  const Case cases[] = {
      {File("", "[daily\n"), 6, ""},  // syntax
      {File("colour = 3\n"), 3, "colour"},
      {File("poll_seconds = -1\n"), 3, "poll_seconds"},
      {File("poll_seconds = \"2\"\n"), 3, "poll_seconds"},
      {File("", "[drives]\nCC = \"/srv\"\n"), 7, "drives.CC"},
      {File("", "[drives]\nC = \"srv\"\n"), 7, "drives.C"},
      {File("", "[[node]]\nnumber = 1\n"), 7, "node[2].number"},
      {File("", "[[node]]\nnumber = 11\n"), 7, "node[2].number"},
      {File("", "[[node]]\nnumber = -1\n"), 7, "node[2].number"},
      {File("", "[[node]]\noutputs = \"/H2\"\n"), 6, "node[2].number"},
      {File("", "[[node]]\nnumber = 2\noutputs = \"/L /H2\"\n"), 8, "node[2].outputs"},
      {File("", "[[node]]\nnumber = 2\noutputs = \"/H11\"\n"), 8, "node[2].outputs"},
      {File("", "[[node]]\nnumber = 2\noutputs = \"/H2 /B3\"\n"), 8, "node[2].outputs"},
      {File("", "[[node]]\nnumber = 2\noutputs = \"/N\"\n"), 8, "node[2].outputs"},
      {File("", "[[node]]\nnumber = 2\noutputs = \"; rm -rf /\"\n"), 8, "node[2].outputs"},
      {File("", "[[node]]\nnumber = 2\nnode = 3\n"), 8, "node[2].node"},
      {File("", "[daily]\nat = \"24:00\"\noutputs = \"/B1\"\n"), 7, "daily.at"},
      {File("", "[daily]\nat = \"6:30\"\noutputs = \"/B1\"\n"), 7, "daily.at"},
      {File("", "[daily]\nat = \"06:30\"\n"), 6, "daily.outputs"},
      // A kept day's bulletin is for the daily run: a node's runs scan with /L.
      {File("", "[[node]]\nnumber = 2\noutputs = \"/Y /B1\"\n"), 8, "node[2].outputs"},
      {File("", "[daily]\nat = \"00:05\"\noutputs = \"/Y0 /B1\"\n"), 8, "daily.outputs"},
      {File("", "[daily]\nat = \"00:05\"\noutputs = \"/Yx\"\n"), 8, "daily.outputs"},
      // The switches of the lists and layouts: each checked, one list at most.
      {File("", "[[daily]]\nat = \"00:05\"\noutputs = \"/B1\"\n[[daily]]\nat = \"00:10\"\n"), 9,
       "daily[2].outputs"},
      {File("", "[[daily]]\nat = \"00:05\"\noutputs = \"/UX /B1\"\n"), 8, "daily[1].outputs"},
      {File("", "[[daily]]\nat = \"00:05\"\noutputs = \"/Y /P10 /B1\"\n"), 8, "daily[1].outputs"},
      {File("", "[[daily]]\nat = \"00:05\"\noutputs = \"/P0 /B1\"\n"), 8, "daily[1].outputs"},
      {File("", "[[daily]]\nat = \"00:05\"\noutputs = \"/W /UC /B1\"\n"), 8, "daily[1].outputs"},
      {File("", "[[daily]]\nat = \"00:05\"\noutputs = \"/W0 /B1\"\n"), 8, "daily[1].outputs"},
      {File("", "[[node]]\nnumber = 2\noutputs = \"/F../x.lay /H2\"\n"), 8, "node[2].outputs"},
      {File("", "[[node]]\nnumber = 2\noutputs = \"/F /H2\"\n"), 8, "node[2].outputs"},
      {File("daily = 3\n"), 3, "daily"},
      {File("", "[web]\nargs = \"--node 1\"\n"), 6, "web.dir"},
      {File("", "[web]\ndir = \"www\"\n"), 7, "web.dir"},
      {File("", "[web]\ndir = \"/nonexistent\"\n"), 7, "web.dir"},
      {File("", "[web]\ndir = \"/tmp\"\nport = 80\n"), 8, "web.port"},
      {File("", "[web]\ndir = \"/tmp\"\nprogram = \"/bin/nonexistent\"\n"), 8, "web.program"},
      {File("", "[web]\ndir = \"/tmp\"\nargs = \"/srv/elsewhere\"\n"), 8, "web.args"},
      {File("", "[web]\ndir = \"/tmp\"\nargs = \"--node\"\n"), 8, "web.args"},
      {head, 1, "node"},
      {"workdir = \"" + dir_.string() +
           "\"\nkestrel = \"/bin/nonexistent\"\n[[node]]\nnumber = 1\n",
       2, "kestrel"},
      {"kestrel = \"" + program_ + "\"\nworkdir = \"/nonexistent\"\n[[node]]\nnumber = 1\n", 2,
       "workdir"},
      {"kestrel = \"" + program_ + "\"\n[[node]]\nnumber = 1\n", 1, "workdir"},
  };
  // Each case gets a fresh config and error, so nothing carries over from a previous case.
  for (const Case& c : cases) {
    WatchConfig config;
    ConfigError error;
    EXPECT_FALSE(ParseWatchConfig(c.text, {}, config, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << "\n" << FormatConfigError("f", error);
    EXPECT_EQ(error.key, c.key) << c.text << "\n" << FormatConfigError("f", error);
    // Every refusal must carry a message, not only a line and a key.
    EXPECT_FALSE(error.message.empty());
  }
}

// [daily] may write a kept day's bulletin; [web] finds kestrel-web as kestrel is found and
// keeps the sysop's switches in order.
TEST_F(WatchConfigTest, DailyKeptDayAndWebSection) {
  // A second executable placed beside "kestrel", so the searches below can find it the same way.
  const std::string web = (dir_ / "kestrel-web").string();
  FILE* f = std::fopen(web.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  fs::permissions(web, fs::perms::owner_all);
  struct Case {
    std::string tail;
    ProgramSearch search;
    std::vector<std::string> daily;  // the daily run's outputs
    std::string program;             // kestrel-web found; empty without [web]
    std::vector<std::string> args;
  };
  // Args given as a string are split at spaces. Given as a TOML array, each element is kept whole,
  // spaces included.
  const Case cases[] = {
      {"[daily]\nat = \"00:05\"\noutputs = \"/Y /B1\"\n", {}, {"/Y", "/B1"}, "", {}},
      {"[daily]\nat = \"00:05\"\noutputs = \"/y3 /H2\"\n", {}, {"/y3", "/H2"}, "", {}},
      {"[web]\ndir = \"" + dir_.string() + "\"\n", {dir_.string(), ""}, {}, web, {}},
      {"[web]\ndir = \"" + dir_.string() + "\"\n", {"/nonexistent", dir_.string()}, {}, web, {}},
      {"[web]\ndir = \"" + dir_.string() + "\"\nprogram = \"" + web +
           "\"\nargs = \"--node 1 --no-cities --title Night_Owl\"\n",
       {},
       {},
       web,
       {"--node", "1", "--no-cities", "--title", "Night_Owl"}},
      {"[web]\ndir = \"" + dir_.string() + "\"\nargs = [\"--title\", \"The Night Owl\"]\n",
       {dir_.string(), ""},
       {},
       web,
       {"--title", "The Night Owl"}},
  };
  for (const Case& c : cases) {
    WatchConfig config;
    ConfigError error;
    ASSERT_TRUE(ParseWatchConfig(File("", c.tail), c.search, config, error))
        << c.tail << FormatConfigError("f", error);
    if (!c.daily.empty()) {
      ASSERT_EQ(config.dailies.size(), 1u);
      EXPECT_EQ(config.dailies[0].outputs, c.daily);
    }
    // An empty `program` marks the cases that have no [web] section; there, `web` must test false.
    if (c.program.empty()) {
      EXPECT_FALSE(config.web);
      continue;
    }
    ASSERT_TRUE(config.web) << c.tail;
    EXPECT_EQ(config.web->dir, dir_.string());
    EXPECT_EQ(config.web->program, c.program);
    EXPECT_EQ(config.web->args, c.args);
  }
  // No kestrel-web anywhere: the section says what is missing.
  WatchConfig config;
  ConfigError error;
  // Kestrel is named by File, but kestrel-web is in neither the empty watcher directory nor the
  // PATH, so the error names web.program.
  EXPECT_FALSE(ParseWatchConfig(File("", "[web]\ndir = \"" + dir_.string() + "\"\n"),
                                {"", "/nonexistent"}, config, error));
  EXPECT_EQ(error.key, "web.program");
  // A node's /Y says where it may go.
  EXPECT_FALSE(
      ParseWatchConfig(File("", "[[node]]\nnumber = 2\noutputs = \"/Y\"\n"), {}, config, error));
  // The message for a node's /Y must mention [daily].
  EXPECT_NE(error.message.find("[daily]"), std::string::npos) << error.message;
}

// In TOML a key below a table header belongs to the table; a top-level key put there is
// refused with where it goes.
TEST_F(WatchConfigTest, TopLevelKeyBelowATableSaysWhereItGoes) {
  // Each pair gives a file and the key expected in its error. The key is qualified by the table
  // above it, as in drives.poll_seconds.
  const std::pair<std::string, std::string> cases[] = {
      {File("", "[drives]\nC = \"/srv/bbs\"\npoll_seconds = 2\n"), "drives.poll_seconds"},
      {File("", "[daily]\nat = \"06:00\"\noutputs = \"/B1\"\nworkdir = \"/srv\"\n"),
       "daily.workdir"},
      {File("", "[[node]]\nnumber = 2\nkestrel = \"/usr/bin/kestrel\"\n"), "node[2].kestrel"},
  };
  for (const auto& [text, key] : cases) {
    WatchConfig config;
    ConfigError error;
    EXPECT_FALSE(ParseWatchConfig(text, {}, config, error)) << text;
    EXPECT_EQ(error.key, key);
    // The hint must name where top-level keys belong.
    EXPECT_NE(error.message.find("top-level keys go before the first [table]"), std::string::npos)
        << error.message;
  }
  // Other keys get no such hint.
  WatchConfig config;
  ConfigError error;
  // "CC" is not a top-level key name, so its message must not carry the top-level hint.
  EXPECT_FALSE(ParseWatchConfig(File("", "[drives]\nCC = \"/srv\"\n"), {}, config, error));
  EXPECT_EQ(error.message.find("top-level"), std::string::npos) << error.message;
}

TEST_F(WatchConfigTest, MessageNamesFileLineAndKey) {
  // Braces build ConfigError from line, key and message in that order, and the message joins the
  // file, line, key and text with colons.
  EXPECT_EQ(FormatConfigError("/etc/kw.toml", {4, "node[1].outputs", "bad"}),
            "/etc/kw.toml:4: node[1].outputs: bad");
  // A line of 0 and an empty key are both left out, which leaves only the file and the text.
  EXPECT_EQ(FormatConfigError("/etc/kw.toml", {0, "", "cannot be read"}),
            "/etc/kw.toml: cannot be read");
  WatchConfig config;
  ConfigError error;
  EXPECT_FALSE(LoadWatchConfig((dir_ / "missing.toml").string(), {}, config, error));
  EXPECT_EQ(error.line, 0);
}

}  // namespace
}  // namespace watch
