// Replacing the display file: the old file stays whole until the new one is complete.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/display_file.h"
#include "platform/crash_points.h"
#include "platform/dos_file.h"
#include "platform/file_problem.h"
#include "tests/platform/foreign_link.h"

namespace {

namespace fs = std::filesystem;

class DisplayFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "kestrel-display-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    platform::ClearFileFaultsForTests();
    platform::DisarmCrashPoints();
    platform::ClearDiskFullSeenForTests();
    fs::remove_all(dir_);
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names in the directory apart from the ones given.
  std::vector<std::string> Others(const std::vector<std::string>& known) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end()) names.push_back(name);
    }
    return names;
  }

  fs::path dir_;
};

const std::string kBytes = "@CLS@\xDA\xC4\xBF\r\n\r\n@PAUSE@\r\n";
const std::string kOld = "old screen\r\n";

TEST_F(DisplayFileWrite, TheFileHoldsExactlyTheNewBytesAndNoTemporaryFileStays) {
  struct Case {
    const char* what;
    std::string old;  // empty: no old file
  };
  for (const Case& c : {Case{"new file", ""}, Case{"longer old file", std::string(5000, 'x')},
                        Case{"shorter old file", "x"}}) {
    SCOPED_TRACE(c.what);
    if (!c.old.empty()) Put(PathOf("BULL7.BBS"), c.old);
    const app::DisplayFileResult r = app::ReplaceDisplayFile(PathOf("BULL7.BBS"), kBytes);
    EXPECT_EQ(r.outcome, app::DisplayFileOutcome::Replaced);
    EXPECT_FALSE(r.inPlace);
    EXPECT_EQ(Contents(PathOf("BULL7.BBS")), kBytes);
    EXPECT_EQ(Others({"BULL7.BBS"}), std::vector<std::string>{});
    fs::remove(PathOf("BULL7.BBS"));
  }
}

TEST_F(DisplayFileWrite, MissingDirectoryFailsAndCreatesNothing) {
  const app::DisplayFileResult r = app::ReplaceDisplayFile(PathOf("NODIR/KESTREL.BBS"), kBytes);
  EXPECT_EQ(r.outcome, app::DisplayFileOutcome::NotOpened);
  EXPECT_EQ(r.dosError, platform::kDosPathNotFound);
  EXPECT_FALSE(fs::exists(PathOf("NODIR")));
}

TEST_F(DisplayFileWrite, AReaderHoldingTheOldFileReadsItWhole) {
  Put(PathOf("KESTREL.BBS"), kOld);
  std::ifstream reader(PathOf("KESTREL.BBS"), std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  EXPECT_EQ(app::ReplaceDisplayFile(PathOf("KESTREL.BBS"), kBytes).outcome,
            app::DisplayFileOutcome::Replaced);
  const std::string seen{std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()};
  EXPECT_EQ(seen, kOld);
  EXPECT_EQ(Contents(PathOf("KESTREL.BBS")), kBytes);
}

TEST_F(DisplayFileWrite, AFailureAtAnyStepKeepsTheOldFileAndRemovesTheTemporaryOne) {
  struct Case {
    const char* what;
    platform::FileOp op;
    int dosError;
    app::DisplayFileOutcome outcome;
  };
  const Case cases[] = {
      {"create", platform::FileOp::Create, platform::kDosGeneralFailure,
       app::DisplayFileOutcome::NotOpened},
      {"write", platform::FileOp::Write, platform::kDosGeneralFailure,
       app::DisplayFileOutcome::NotWritten},
      {"seek", platform::FileOp::Seek, platform::kDosGeneralFailure,
       app::DisplayFileOutcome::NotWritten},
      {"flush", platform::FileOp::Flush, platform::kDosGeneralFailure,
       app::DisplayFileOutcome::NotWritten},
      {"close", platform::FileOp::Close, platform::kDosGeneralFailure,
       app::DisplayFileOutcome::NotWritten},
      {"rename", platform::FileOp::Rename, platform::kDosGeneralFailure,
       app::DisplayFileOutcome::NotWritten},
  };
  Put(PathOf("HELLO1.BBS"), kOld);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::InjectFileFaultForTests(c.op, c.dosError);
    const app::DisplayFileResult r = app::ReplaceDisplayFile(PathOf("HELLO1.BBS"), kBytes);
    platform::ClearFileFaultsForTests();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.dosError, c.dosError);
    EXPECT_EQ(Contents(PathOf("HELLO1.BBS")), kOld);
    EXPECT_EQ(Others({"HELLO1.BBS"}), std::vector<std::string>{});
  }
}

TEST_F(DisplayFileWrite, AFullDiskAtEachWriteKeepsTheOldFile) {
  Put(PathOf("HELLO1.BBS"), kOld);
  // The changes one replacement makes: its writes and its flush.
  platform::ResetFileChangeCountForTests();
  ASSERT_EQ(app::ReplaceDisplayFile(PathOf("SAMPLE.BBS"), kBytes).outcome,
            app::DisplayFileOutcome::Replaced);
  const std::int64_t changes = platform::FileChangeCount();
  ASSERT_GT(changes, 0);
  for (std::int64_t n = 1; n <= changes; ++n) {
    SCOPED_TRACE(n);
    platform::ArmDiskFull(n);
    const app::DisplayFileResult r = app::ReplaceDisplayFile(PathOf("HELLO1.BBS"), kBytes);
    platform::DisarmCrashPoints();
    const bool full = platform::DiskFullSeen();
    platform::ClearDiskFullSeenForTests();
    // A flush writes nothing: from there on the new file is whole.
    if (r.outcome == app::DisplayFileOutcome::Replaced) {
      EXPECT_FALSE(full);
      EXPECT_EQ(Contents(PathOf("HELLO1.BBS")), kBytes);
      Put(PathOf("HELLO1.BBS"), kOld);
    } else {
      EXPECT_TRUE(full);
      EXPECT_EQ(Contents(PathOf("HELLO1.BBS")), kOld);
    }
    EXPECT_EQ(Others({"HELLO1.BBS", "SAMPLE.BBS"}), std::vector<std::string>{});
  }
}

TEST_F(DisplayFileWrite, ASymbolicLinkIsFollowedAndStaysALink) {
  fs::create_directory(dir_ / "disp");
  Put(PathOf("disp/REAL.BBS"), kOld);
  fs::create_symlink("disp/REAL.BBS", dir_ / "HELLO1.BBS");
  EXPECT_EQ(app::ReplaceDisplayFile(PathOf("HELLO1.BBS"), kBytes).outcome,
            app::DisplayFileOutcome::Replaced);
  EXPECT_TRUE(fs::is_symlink(dir_ / "HELLO1.BBS"));
  EXPECT_EQ(Contents(PathOf("disp/REAL.BBS")), kBytes);
  EXPECT_EQ(Others({"HELLO1.BBS", "disp"}), std::vector<std::string>{});
}

TEST_F(DisplayFileWrite, TheNewFileKeepsTheOldOnesMode) {
  Put(PathOf("HELLO1.BBS"), kOld);
  fs::permissions(PathOf("HELLO1.BBS"), fs::perms(0640));
  ASSERT_EQ(app::ReplaceDisplayFile(PathOf("HELLO1.BBS"), kBytes).outcome,
            app::DisplayFileOutcome::Replaced);
  EXPECT_EQ(fs::status(PathOf("HELLO1.BBS")).permissions(), fs::perms(0640));
}

TEST_F(DisplayFileWrite, ARefusedRenameWritesTheOldFileInPlace) {
  for (int refusal :
       {platform::kDosAccessDenied, platform::kDosSharingViolation, platform::kDosNotSameDevice}) {
    SCOPED_TRACE(refusal);
    Put(PathOf("KESTREL.BBS"), std::string(5000, 'x'));
    platform::InjectFileFaultForTests(platform::FileOp::Rename, refusal);
    const app::DisplayFileResult r = app::ReplaceDisplayFile(PathOf("KESTREL.BBS"), kBytes);
    platform::ClearFileFaultsForTests();
    EXPECT_EQ(r.outcome, app::DisplayFileOutcome::Replaced);
    EXPECT_TRUE(r.inPlace);
    EXPECT_EQ(Contents(PathOf("KESTREL.BBS")), kBytes);
    EXPECT_EQ(Others({"KESTREL.BBS"}), std::vector<std::string>{});
  }
  // A directory that refuses the temporary file: the display file is written in place.
  Put(PathOf("KESTREL.BBS"), std::string(5000, 'x'));
  platform::InjectFileFaultForTests(platform::FileOp::Create, platform::kDosAccessDenied);
  const app::DisplayFileResult denied = app::ReplaceDisplayFile(PathOf("KESTREL.BBS"), kBytes);
  platform::ClearFileFaultsForTests();
  EXPECT_EQ(denied.outcome, app::DisplayFileOutcome::Replaced);
  EXPECT_TRUE(denied.inPlace);
  EXPECT_EQ(Contents(PathOf("KESTREL.BBS")), kBytes);
  // The write in place is checked as well.
  platform::InjectFileFaultForTests(platform::FileOp::Rename, platform::kDosAccessDenied);
  platform::InjectFileFaultForTests(platform::FileOp::Truncate, platform::kDosGeneralFailure);
  const app::DisplayFileResult r = app::ReplaceDisplayFile(PathOf("KESTREL.BBS"), kBytes);
  EXPECT_EQ(r.outcome, app::DisplayFileOutcome::NotWritten);
  EXPECT_EQ(Others({"KESTREL.BBS"}), std::vector<std::string>{});
}

// Temporary files are told apart by whether anyone holds them, never by their names: two
// machines sharing the folder may have the same host name and the same process numbers.
TEST_F(DisplayFileWrite, OnlyTemporaryFilesNobodyHoldsAndOlderThanTenMinutesAreRemoved) {
  const std::string heldOld = app::DisplayTempName("HELLO1.BBS");
  const std::string heldNew = app::DisplayTempName("HELLO1.BBS");
  const std::string leftOld = app::DisplayTempName("HELLO1.BBS");
  const std::string leftNew = app::DisplayTempName("HELLO1.BBS");
  const std::string otherFile = app::DisplayTempName("HELLO2.BBS");
  for (const std::string& name : {heldOld, heldNew, leftOld, leftNew, otherFile}) {
    Put(PathOf(name), "half");
  }
  // Another run, here or on a machine of the same name, is still writing these two; its clock
  // may be behind ours, so age alone says nothing.
  platform::DosFile writerA, writerB;
  ASSERT_EQ(writerA.Open(PathOf(heldOld), false), platform::kDosOk);
  ASSERT_EQ(writerB.Open(PathOf(heldNew), false), platform::kDosOk);
  for (const std::string& name : {heldOld, leftOld, otherFile}) {
    fs::last_write_time(PathOf(name), fs::file_time_type::clock::now() - std::chrono::minutes(11));
  }
  ASSERT_EQ(app::ReplaceDisplayFile(PathOf("HELLO1.BBS"), kBytes).outcome,
            app::DisplayFileOutcome::Replaced);
  EXPECT_TRUE(fs::exists(PathOf(heldOld)));
  EXPECT_TRUE(fs::exists(PathOf(heldNew)));
  EXPECT_FALSE(fs::exists(PathOf(leftOld)));
  EXPECT_TRUE(fs::exists(PathOf(leftNew)));
  EXPECT_TRUE(fs::exists(PathOf(otherFile)));  // another display file's
  // The other run's rename still finds its file.
  ASSERT_EQ(writerA.Close(), platform::kDosOk);
  EXPECT_EQ(platform::RenameDosFile(PathOf(heldOld), PathOf("HELLO1.BBS")), platform::kDosOk);
}

// The directory is looked through for leftovers once in every ten minutes of the clock: when
// the old display file was written in an earlier ten minutes, or is missing. A display file
// found in another letter case is written under its own spelling, and the one listing that
// found it finds the leftovers too.
TEST_F(DisplayFileWrite, LeftoversAreLookedForOnceInTenMinutesAndWithAnotherSpelling) {
  // Close to the end of a span of ten minutes, "written now" could be the last span by the
  // time the run looks: wait for the next one to begin.
  const long intoSpan = time(nullptr) % app::kStaleTempSeconds;
  if (intoSpan >= app::kStaleTempSeconds - 5) sleep(static_cast<unsigned>(6));
  struct Case {
    const char* what;
    const char* onDisk;  // the display file's spelling on disk; "" for none
    int oldAgeMinutes;   // how long ago the old display file was written
    bool leftoverGoes;
  };
  const Case cases[] = {
      {"written in this span", "HELLO1.BBS", 0, false},
      {"written in an earlier span", "HELLO1.BBS", 11, true},
      {"missing", "", 0, true},
      {"in another letter case, written in this span", "hello1.bbs", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    const std::string onDisk = *c.onDisk != '\0' ? c.onDisk : "HELLO1.BBS";
    const std::string leftover = app::DisplayTempName(onDisk);
    Put(PathOf(leftover), "half");
    fs::last_write_time(PathOf(leftover),
                        fs::file_time_type::clock::now() - std::chrono::minutes(11));
    if (*c.onDisk != '\0') {
      Put(PathOf(c.onDisk), kOld);
      fs::last_write_time(PathOf(c.onDisk),
                          fs::file_time_type::clock::now() - std::chrono::minutes(c.oldAgeMinutes));
    }
    ASSERT_EQ(app::ReplaceDisplayFile(PathOf("HELLO1.BBS"), kBytes).outcome,
              app::DisplayFileOutcome::Replaced);
    EXPECT_EQ(Contents(PathOf(onDisk)), kBytes);
    EXPECT_EQ(fs::exists(PathOf(leftover)), !c.leftoverGoes);
    std::vector<std::string> expected;
    if (!c.leftoverGoes) expected.push_back(leftover);
    EXPECT_EQ(Others({onDisk}), expected);
  }
}

TEST_F(DisplayFileWrite, TemporaryNamesCannotBeForeseen) {
  const std::string a = app::DisplayTempName("HELLO3.BBS");
  const std::string b = app::DisplayTempName("HELLO3.BBS");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with(".HELLO3.BBS.kestrel-")) << a;
  EXPECT_TRUE(a.ends_with(".tmp")) << a;
  EXPECT_EQ(a.find(std::to_string(getpid())), std::string::npos) << a;
}

// Links planted by someone who may write the display directory: at the display file's own
// name, or at names a temporary file was once given. Nothing is written through them and they
// are left as they are.
TEST_F(DisplayFileWrite, AnotherUsersLinksAreNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  fs::permissions(dir_, fs::perms::all);
  Put(PathOf("MAKEWILD.DAT"), kOld);
  // The names of the former scheme (host and process number) for this run and the next ones.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  for (int pid = getpid(); pid < getpid() + 5; ++pid) {
    const std::string name =
        ".HELLO1.BBS.kestrel-" + std::string(host) + "-" + std::to_string(pid) + ".tmp";
    ASSERT_TRUE(platform_test::PlantLinkAs(platform_test::kOtherUser, PathOf("MAKEWILD.DAT"),
                                           PathOf(name)));
  }
  const std::vector<std::string> planted = Others({"MAKEWILD.DAT"});
  ASSERT_EQ(app::ReplaceDisplayFile(PathOf("HELLO1.BBS"), kBytes).outcome,
            app::DisplayFileOutcome::Replaced);
  EXPECT_EQ(Contents(PathOf("HELLO1.BBS")), kBytes);
  EXPECT_FALSE(fs::is_symlink(PathOf("HELLO1.BBS")));
  EXPECT_EQ(Contents(PathOf("MAKEWILD.DAT")), kOld);
  for (const std::string& name : planted) EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;

  // The display file itself is another user's link.
  fs::remove(PathOf("HELLO1.BBS"));
  ASSERT_TRUE(platform_test::PlantLinkAs(platform_test::kOtherUser, PathOf("MAKEWILD.DAT"),
                                         PathOf("HELLO1.BBS")));
  const app::DisplayFileResult r = app::ReplaceDisplayFile(PathOf("HELLO1.BBS"), kBytes);
  EXPECT_EQ(r.outcome, app::DisplayFileOutcome::NotOpened);
  EXPECT_EQ(r.dosError, platform::kDosAccessDenied);
  EXPECT_TRUE(fs::is_symlink(PathOf("HELLO1.BBS")));
  EXPECT_EQ(Contents(PathOf("MAKEWILD.DAT")), kOld);
  const std::vector<std::string> words =
      platform::DescribeFileProblem(PathOf("HELLO1.BBS"), r.systemError);
  EXPECT_NE(words[0].find("symbolic link of nobody"), std::string::npos) << words[0];
}

}  // namespace
