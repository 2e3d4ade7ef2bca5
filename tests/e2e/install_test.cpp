// The install rules: DESTDIR honoured, the programs, their man pages, the watcher's example
// configuration and systemd unit in place, and the installed programs run from there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/e2e/bbs_tree.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Install, DestdirGetsProgramsManPagesConfigurationAndUnit) {
  BbsTree tree;
  const fs::path dest = tree.Root() / "dest";
  const fs::path build = fs::path(KESTREL_BINARY).parent_path();
  ASSERT_EQ(Shell("DESTDIR='" + dest.string() + "' cmake --install '" + build.string() +
                  "' >/dev/null"),
            0);
  // The tree was configured for /usr/local; DESTDIR puts it all below dest.
  const fs::path prefix = dest / "usr" / "local";
  for (const char* program : {"kestrel", "kestrel-check", "kestrel-watch", "kestrel-preview"}) {
    SCOPED_TRACE(program);
    EXPECT_TRUE(fs::exists(prefix / "bin" / program));
    const fs::path page = prefix / "share" / "man" / "man1" / (std::string(program) + ".1");
    ASSERT_TRUE(fs::exists(page));
    EXPECT_EQ(BbsTree::ReadFile(page).find('@'), std::string::npos) << "unfilled placeholder";
    // man renders it without a warning.
    const std::string warnings = (tree.Root() / "man-warnings").string();
    EXPECT_EQ(Shell("MANWIDTH=80 man --warnings -l '" + page.string() + "' >/dev/null 2>'" +
                    warnings + "'"),
              0);
    EXPECT_EQ(BbsTree::ReadFile(warnings), "");
  }
  EXPECT_TRUE(fs::exists(prefix / "share" / "doc" / "kestrel" / "kestrel-watch.toml"));
  const std::string unit =
      BbsTree::ReadFile(prefix / "lib" / "systemd" / "system" / "kestrel-watch.service");
  for (const char* line : {"Type=simple", "Restart=on-failure", "User=", "Group=", "UMask=",
                           "KillMode=mixed",
                           "ExecStart=/usr/local/bin/kestrel-watch --config "
                           "/usr/local/etc/kestrel-watch.toml"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
  }

  // The installed programs run, and the watcher finds the installed kestrel beside itself.
  const std::string bin = (prefix / "bin").string();
  EXPECT_EQ(tree.Run(RunSpec({"--version"}, {}, {}, bin + "/kestrel-watch")).exitCode, 0);
  EXPECT_EQ(tree.Run(RunSpec({"--help"}, {}, {}, bin + "/kestrel-check")).exitCode, 0);
  EXPECT_EQ(tree.Run(RunSpec({"--help"}, {}, {}, bin + "/kestrel-preview")).exitCode, 0);
  RunResult usage = tree.Run(RunSpec({}, {}, {}, bin + "/kestrel"));
  EXPECT_EQ(usage.exitCode, 1);
  EXPECT_NE(usage.out.find("Usage: KESTREL [options]"), std::string::npos) << usage.out;
  const fs::path config = tree.Root() / "watch.toml";
  BbsTree::WriteFile(config, "workdir = \"" + tree.WorkDir().string() + "\"\n[drives]\nC = \"" +
                                 tree.Root().string() + "\"\n[[node]]\nnumber = 1\n");
  RunResult check = tree.Run(
      RunSpec({"--config", config.string(), "--check-config"}, {{"PATH", "/usr/bin:/bin"}}, {},
              bin + "/kestrel-watch"));
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_NE(check.out.find("kestrel:      " + bin + "/kestrel"), std::string::npos) << check.out;
}

// What names installed paths is made for the prefix at configure time: the example
// configuration names the installed kestrel (kestrel-watch --check-config refuses a path that
// is not there), the man page shows it, the unit reads the configuration from sysconfdir.
TEST(Install, ExampleManPageAndUnitNameThePrefixTheyAreMadeFor) {
  BbsTree tree;
  const fs::path build = tree.Root() / "configured";
  ASSERT_EQ(Shell("cmake -S '" KESTREL_SOURCE_DIR "' -B '" + build.string() +
                  "' -G Ninja -DKESTREL_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null"),
            0);
  const struct {
    const char* file;
    const char* names;
  } cases[] = {
      {"kestrel-watch.toml", "kestrel = \"/usr/bin/kestrel\""},
      {"kestrel-watch.toml", "--config /etc/kestrel-watch.toml --check-config"},
      {"man/kestrel-watch.1", "kestrel = \"/usr/bin/kestrel\""},
      {"man/kestrel-watch.1", "/etc/kestrel\\-watch.toml"},
      {"kestrel-watch.service", "ExecStart=/usr/bin/kestrel-watch --config /etc/kestrel-watch.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = BbsTree::ReadFile(build / c.file);
    EXPECT_NE(text.find(c.names), std::string::npos) << c.names;
    EXPECT_EQ(text.find("/usr/local"), std::string::npos);
    EXPECT_EQ(text.find('@'), std::string::npos) << "unfilled placeholder";
  }
}

}  // namespace
}  // namespace e2e
