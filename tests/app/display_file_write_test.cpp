#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/display_file.h"
#include "platform/dos_file.h"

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
    platform::ClearFileFaults();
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

  fs::path dir_;
};

const std::string kBytes = "@CLS@\xDA\xC4\xBF\r\n\r\n@PAUSE@\r\n";

TEST_F(DisplayFileWrite, NewFileHoldsExactlyTheBytes) {
  platform::DosFile file;
  ASSERT_EQ(app::CreateDisplayFile(PathOf("HELLO1.BBS"), file), platform::kDosOk);
  EXPECT_EQ(app::WriteDisplayFile(file, kBytes), platform::kDosOk);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Contents(PathOf("HELLO1.BBS")), kBytes);
}

TEST_F(DisplayFileWrite, LongerOldFileIsEmptiedFirst) {
  Put(PathOf("BULL7.BBS"), std::string(5000, 'x'));
  platform::DosFile file;
  ASSERT_EQ(app::CreateDisplayFile(PathOf("BULL7.BBS"), file), platform::kDosOk);
  EXPECT_EQ(app::WriteDisplayFile(file, kBytes), platform::kDosOk);
  EXPECT_EQ(Contents(PathOf("BULL7.BBS")), kBytes);
}

TEST_F(DisplayFileWrite, MissingDirectoryFailsAndCreatesNothing) {
  platform::DosFile file;
  EXPECT_EQ(app::CreateDisplayFile(PathOf("NODIR/KESTREL.BBS"), file), platform::kDosPathNotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(fs::exists(PathOf("NODIR")));
}

TEST_F(DisplayFileWrite, FileHeldOpenByAnotherProgramIsNotTruncated) {
  Put(PathOf("KESTREL.BBS"), "old screen\r\n");
  platform::DosFile reader;
  ASSERT_EQ(reader.Open(PathOf("KESTREL.BBS"), true), platform::kDosOk);
  platform::DosFile file;
  EXPECT_EQ(app::CreateDisplayFile(PathOf("KESTREL.BBS"), file), platform::kDosSharingViolation);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Contents(PathOf("KESTREL.BBS")), "old screen\r\n");
}

TEST_F(DisplayFileWrite, WriteFailureIsReturnedAndTheFileClosed) {
  platform::DosFile file;
  ASSERT_EQ(app::CreateDisplayFile(PathOf("KESTREL.BBS"), file), platform::kDosOk);
  platform::InjectFileFault(platform::FileOp::Write, platform::kDosAccessDenied);
  EXPECT_EQ(app::WriteDisplayFile(file, kBytes), platform::kDosAccessDenied);
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
