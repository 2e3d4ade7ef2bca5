// The rules for opening files in directories others may write: links judged by their owner,
// new files made exclusively, nothing but regular files, and no open that waits.
#include "platform/safe_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dos_file.h"
#include "platform/file_problem.h"
#include "tests/platform/foreign_link.h"
#include "tests/platform/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using platform_test::kOtherUser;
using platform_test::PlantLinkAs;
using platform_test::TempTree;

// Views the text's characters as unsigned bytes without copying, so the span is good only while
// the text's storage lives; here that is always a string literal.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One way the run writes a file; returns the DOS error of opening it.
struct Writer {
  const char* what;
  // Opens or writes the named file in this one way and returns the DOS code of the open, kDosOk
  // when it succeeds.
  std::function<int(const std::string&)> write;
};

// The link test and the FIFO and device test both loop over these four writers, so a writer added
// here is checked against trusted links, foreign links, FIFOs and devices alike.
const Writer kWriters[] = {
    {"Create",
     [](const std::string& name) {
       DosFile f;
       return f.Create(name);
     }},
    {"OpenAppend",
     [](const std::string& name) {
       DosFile f;
       return f.OpenAppend(name);
     }},
    {"Open for writing",
     [](const std::string& name) {
       DosFile f;
       return f.Open(name, false);
     }},
    {"AppendToDosFile",
     [](const std::string& name) {
       // Only the open's result is compared; the write error it fills in is not checked.
       int writeError = 0;
       return AppendToDosFile(name, Bytes("entry"), writeError);
     }},
};

// The fixture gives a root directory that everybody may add names to. Inside it are "theirs",
// owned by kOtherUser, and VICTIM.DAT, whose contents show whether any write went through a link.
// It skips unless run as root, because PlantLinkAs must change user.
class SafeOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    // Everybody may add names, as in many BBS directories; "theirs" belongs to the other user.
    fs::permissions(tree_.Root(), fs::perms::all);
    tree_.MakeDir("theirs");
    // The chown gives the "its own directory" case a link whose owner also owns the directory it
    // sits in.
    ASSERT_EQ(chown(tree_.Path("theirs").c_str(), kOtherUser, kOtherUser), 0);
    tree_.WriteFile("VICTIM.DAT", "victim");
  }
  // Runs after each test so that file faults set in one test do not carry into the next.
  void TearDown() override { ClearFileFaultsForTests(); }

  TempTree tree_;
};

TEST_F(SafeOpen, EveryWayOfWritingFollowsOnlyTrustedLinks) {
  struct Case {
    const char* what;
    std::function<void(const std::string& link)> plant;
    bool followed;
  };
  const std::string victim = tree_.Path("VICTIM.DAT");
  // When followed is true the write must succeed through the link. Otherwise it must return
  // kDosAccessDenied, leave VICTIM.DAT as it was, create no NEW.DAT and leave the link in place.
  const Case cases[] = {
      {"this user's link", [&](const std::string& link) { fs::create_symlink(victim, link); },
       true},
      {"another user's link in a directory it does not own",
       [&](const std::string& link) { ASSERT_TRUE(PlantLinkAs(kOtherUser, victim, link)); }, false},
      {"another user's link in its own directory",
       [&](const std::string&) {
         // This case ignores the name it is given and plants at theirs/NAME.DAT. That is the same
         // path the loop picks for any case whose text contains "its own".
         ASSERT_TRUE(PlantLinkAs(kOtherUser, victim, tree_.Path("theirs/NAME.DAT")));
       },
       true},
      {"this user's link to another user's link",
       [&](const std::string& link) {
         // The relative target resolves inside the root, so this user's link leads to the other
         // user's link and on to the victim. Because a foreign link sits in the chain, the write
         // is refused.
         ASSERT_TRUE(PlantLinkAs(kOtherUser, victim, tree_.Path("MIDDLE.LNK")));
         fs::create_symlink("MIDDLE.LNK", link);
       },
       false},
      {"another user's link to a missing file",
       [&](const std::string& link) {
         // A dangling link owned by another user must not make a write create NEW.DAT where the
         // link points.
         ASSERT_TRUE(PlantLinkAs(kOtherUser, tree_.Path("NEW.DAT"), link));
       },
       false},
  };
  for (const Writer& w : kWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.what) + ", " + c.what);
      // Restores the victim on every pass, so a write that one case lets through cannot spoil the
      // unchanged-contents check of a later case.
      tree_.WriteFile("VICTIM.DAT", "victim");
      // The path is chosen by matching the case's text, so rewording that case would move its link
      // out of "theirs".
      const bool inTheirs = std::string(c.what).find("its own") != std::string::npos;
      const std::string name = tree_.Path(inTheirs ? "theirs/NAME.DAT" : "NAME.DAT");
      c.plant(name);
      const int rc = w.write(name);
      if (c.followed) {
        EXPECT_EQ(rc, kDosOk);
      } else {
        EXPECT_EQ(rc, kDosAccessDenied);
        EXPECT_EQ(tree_.ReadFile("VICTIM.DAT"), "victim");
        EXPECT_FALSE(fs::exists(tree_.Path("NEW.DAT")));
        EXPECT_TRUE(fs::is_symlink(name));  // left alone
        // The description of the last system error must name the symbolic link and its owner,
        // shown as "nobody (65534)" for kOtherUser.
        const std::vector<std::string> words = DescribeFileProblem(name, LastSystemError());
        ASSERT_FALSE(words.empty());
        EXPECT_NE(words[0].find("symbolic link"), std::string::npos) << words[0];
        EXPECT_NE(words[0].find("nobody (65534)"), std::string::npos) << words[0];
      }
      // Removes every name any case may have made, so each case starts from the same tree.
      fs::remove(name);
      fs::remove(tree_.Path("MIDDLE.LNK"));
      fs::remove(tree_.Path("NEW.DAT"));
    }
  }
  // Reading through any link changes nothing and stays allowed (drive mappings, shared logs).
  ASSERT_TRUE(PlantLinkAs(kOtherUser, victim, tree_.Path("READ.DAT")));
  // Opening for reading through the other user's link is allowed and succeeds.
  DosFile f;
  EXPECT_EQ(f.Open(tree_.Path("READ.DAT"), true), kDosOk);
}

TEST_F(SafeOpen, ANewFileIsNeverMadeThroughATakenName) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> plant;
    int expected;
  };
  // Every case except the free name leaves something at TEMP.TMP. CreateNew must then report
  // kDosFileExists without following it, even when it is this user's dangling link or another
  // user's link.
  const Case cases[] = {
      {"a free name", [](const std::string&) {}, kDosOk},
      {"an existing file", [](const std::string& name) { std::ofstream(name) << "x"; },
       kDosFileExists},
      {"this user's link to a missing file",
       [&](const std::string& name) { fs::create_symlink(tree_.Path("NEW.DAT"), name); },
       kDosFileExists},
      {"another user's link to a file",
       [&](const std::string& name) {
         ASSERT_TRUE(PlantLinkAs(kOtherUser, tree_.Path("VICTIM.DAT"), name));
       },
       kDosFileExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = tree_.Path("TEMP.TMP");
    c.plant(name);
    DosFile f;
    EXPECT_EQ(f.CreateNew(name), c.expected);
    EXPECT_EQ(tree_.ReadFile("VICTIM.DAT"), "victim");
    EXPECT_FALSE(fs::exists(tree_.Path("NEW.DAT")));
    f.Close();
    fs::remove(name);
  }
  DosFile f;
  // A missing directory gives kDosPathNotFound; no directory is created.
  EXPECT_EQ(f.CreateNew(tree_.Path("NODIR/TEMP.TMP")), kDosPathNotFound);
}

// The dialog file is made only where its name is free, but through the links every write
// follows: a link the sysop made to where the file is to be kept is where it is made.
TEST_F(SafeOpen, ANewFileThroughTrustedLinksIsMadeWhereAFreeLinkLeads) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> plant;
    int expected;
    bool madeThrough;  // NEW.DAT made at the link's end
  };
  const Case cases[] = {
      {"a free name", [](const std::string&) {}, kDosOk, false},
      {"this user's link to a missing file",
       [&](const std::string& name) { fs::create_symlink(tree_.Path("NEW.DAT"), name); }, kDosOk,
       true},
      {"this user's link to a file", [&](const std::string& name) {
         fs::create_symlink(tree_.Path("VICTIM.DAT"), name);
       },
       kDosFileExists, false},
      {"another user's link to a missing file",
       [&](const std::string& name) {
         ASSERT_TRUE(PlantLinkAs(kOtherUser, tree_.Path("NEW.DAT"), name));
       },
       kDosAccessDenied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = tree_.Path("KESTREL.DIA");
    c.plant(name);
    DosFile f;
    // With true as the second argument, this user's link to a missing file is followed and the
    // file is made at its end. This user's link to an existing file counts as a taken name, and
    // another user's link is refused as access denied.
    EXPECT_EQ(f.CreateNew(name, true), c.expected);
    EXPECT_EQ(tree_.ReadFile("VICTIM.DAT"), "victim");
    EXPECT_EQ(fs::exists(tree_.Path("NEW.DAT")), c.madeThrough);
    f.Close();
    fs::remove(name);
    fs::remove(tree_.Path("NEW.DAT"));
  }
}

// Kept apart from the fixture's root check: needs no other user.
TEST(SafeOpenKinds, AFifoOrADeviceIsRefusedAtOnceWhateverTheOpen) {
  TempTree tree;
  ASSERT_EQ(mkfifo(tree.Path("PIPE").c_str(), 0666), 0);
  // If an open did block, SIGALRM's default action ends the process after 20 seconds. The alarm(0)
  // at the end cancels this once all opens have returned.
  alarm(20);  // an open that waits for a FIFO's other end would hang the suite
  struct Case {
    const char* what;
    std::function<int(const std::string&)> open;
  };
  const Case opens[] = {
      {"read-only",
       [](const std::string& name) {
         DosFile f;
         return f.Open(name, true);
       }},
      {"whole file",
       [](const std::string& name) {
         std::string text;
         return ReadWholeFile(name, text, 100);
       }},
  };
  // The FIFO made above and the device /dev/null are each tried with both reading opens and all
  // four writers, and every one must be refused.
  for (const std::string& name : {tree.Path("PIPE"), std::string("/dev/null")}) {
    for (const Case& c : opens) {
      SCOPED_TRACE(name + ", " + c.what);
      EXPECT_EQ(c.open(name), kDosAccessDenied);
    }
    for (const Writer& w : kWriters) {
      SCOPED_TRACE(name + ", " + w.what);
      EXPECT_EQ(w.write(name), kDosAccessDenied);
    }
    // The error left by the last writer must be described by the file's kind, a FIFO or a device.
    const std::vector<std::string> words = DescribeFileProblem(name, LastSystemError());
    EXPECT_NE(words[0].find(name == "/dev/null" ? "a device, not a regular file"
                                                : "a FIFO, not a regular file"),
              std::string::npos)
        << words[0];
  }
  alarm(0);
}

// The age limit below is 10 * 60 = 600 seconds. OLD is 11 minutes old, so it goes. FRESH is too
// new. HELD is old but held open by holder. LINK is a symbolic link, and neither it nor its old
// target is removed.
TEST(SafeOpenKinds, OnlyAnAbandonedFileIsRemoved) {
  TempTree tree;
  auto age = [&tree](const std::string& name, int minutes) {
    fs::last_write_time(tree.Path(name),
                        fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
  };
  tree.WriteFile("FRESH", "x");
  tree.WriteFile("OLD", "x");
  age("OLD", 11);
  tree.WriteFile("HELD", "x");
  // Kept open until the end of the test, so that HELD is in use while RemoveAbandonedFile runs.
  DosFile holder;  // another station that has it open
  ASSERT_EQ(holder.Open(tree.Path("HELD"), true), kDosOk);
  age("HELD", 60);
  tree.WriteFile("TARGET", "x");
  age("TARGET", 60);
  fs::create_symlink(tree.Path("TARGET"), tree.Path("LINK"));
  struct Case {
    const char* name;
    bool removed;
  };
  for (const Case& c :
       {Case{"FRESH", false}, Case{"OLD", true}, Case{"HELD", false}, Case{"LINK", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoveAbandonedFile(tree.Path(c.name), 10 * 60), c.removed);
    // symlink_status looks at the name itself, not at where a link leads, so it shows whether LINK
    // itself was removed.
    EXPECT_EQ(fs::exists(fs::symlink_status(tree.Path(c.name))), !c.removed);
  }
  EXPECT_TRUE(fs::exists(tree.Path("TARGET")));
}

TEST(SafeOpenKinds, UnpredictableTagsDifferAndUseDosLetters) {
  // Two separate 12-character tags must differ and use only capital letters and digits.
  const std::string a = UnpredictableTag(12);
  const std::string b = UnpredictableTag(12);
  EXPECT_EQ(a.size(), 12u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
}

}  // namespace
