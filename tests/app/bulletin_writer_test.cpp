// The bulletin writer over a real callers database, in-process with the clock set to the
// sample day.
#include "app/bulletin_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/caller_db.h"
#include "app/caller_rec.h"
#include "app/run_state.h"
#include "platform/dos_file.h"
#include "tests/app/caller_db_fixture.h"
#include "tests/fixtures/display_files.h"

namespace app_test {
namespace {

using app::CallerRec;

CallerRec Rec(const std::string& name, const std::string& city, int node, int hour, int minute,
              int calls, int minutes, int downloads, int uploads, int messages) {
  CallerRec r;
  app::ClearCaller(r, static_cast<std::uint16_t>(node));
  r.name = name;
  r.city = city;
  r.speed = "2400";
  r.level = "20";
  r.date = platform::DateFromDMY(1, 8, 1991);
  r.time = hour * 3600 + minute * 60;
  r.calls = static_cast<std::int16_t>(calls);
  r.minutes = static_cast<std::int16_t>(minutes);
  r.downloads = static_cast<std::int16_t>(downloads);
  r.uploads = static_cast<std::int16_t>(uploads);
  r.messages = static_cast<std::int16_t>(messages);
  return r;
}

class BulletinWriterTest : public CallerDbFixture {
 protected:
  BulletinWriterTest() : CallerDbFixture(platform::LocalDateTime{1991, 8, 1, 10, 0, 0, 0}) {}
};

TEST_F(BulletinWriterTest, TwoCallerDayFromTheDatabaseByteForByte) {
  app::OpenCallerDb();
  ASSERT_EQ(app::LockRunDay(), app::DayLock::Held);
  // Added in the opposite order of their times: the listing follows index 3.
  CallerRec john = Rec("John Smith", "Springfield, IL", 1, 9, 5, 3, 47, 0, 1, 4);
  john.newUser = true;
  john.droppedCarrier = true;
  ASSERT_TRUE(app::AddCaller(john));
  ASSERT_TRUE(app::AddCaller(Rec("Mary Jones", "Lakeside, MI", 2, 7, 42, 1, 12, 2, 0, 1)));
  app::WriteBulletin();
  std::string want = fixtures::ExpectedDisplayFile("two_callers.txt", "08/01/91");
  std::string got = ReadFile("KESTREL.BBS");
  EXPECT_EQ(got, want) << fixtures::Readable(got);
}

TEST_F(BulletinWriterTest, AnUnwritableFileIsLoggedAndTheRunGoesOn) {
  app::OpenCallerDb();
  app::TheRun().options.outputFileName = (dir_ / "MISSING" / "KESTREL.BBS").string();
  EXPECT_FALSE(app::WriteBulletin());
  EXPECT_NE(ReadFile("KESTREL.ERR").find("Non-Fatal Error.  Unable to open COLOR display file."),
            std::string::npos);
  app::CloseCallerDb();
}

// A listing that does not meet every record in use is not written: the old screen stays.
TEST_F(BulletinWriterTest, AWalkThatEndsEarlyLeavesTheOldFile) {
  struct Case {
    const char* what;
    platform::FileOp op;  // the index read that fails
    int after;            // reads that succeed first
  };
  app::OpenCallerDb();
  ASSERT_EQ(app::LockRunDay(), app::DayLock::Held);
  ASSERT_TRUE(app::AddCaller(Rec("John Smith", "Springfield, IL", 1, 9, 5, 3, 47, 0, 1, 4)));
  ASSERT_TRUE(app::AddCaller(Rec("Mary Jones", "Lakeside, MI", 2, 7, 42, 1, 12, 2, 0, 1)));
  app::CloseCallerDb();
  app::TheRun().databaseOpen = false;
  for (const Case& c : {Case{"first page", platform::FileOp::Read, 0},
                        Case{"a record", platform::FileOp::Read, 1}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_ / "KESTREL.ERR");
    std::ofstream(dir_ / "KESTREL.BBS", std::ios::binary) << "old screen\r\n";
    // Nothing cached: the walk reads the index and the records from the files.
    app::OpenCallerDb();
    platform::InjectFileFaultForTests(c.op, platform::kDosGeneralFailure, 1000, c.after);
    EXPECT_FALSE(app::WriteBulletin());
    platform::ClearFileFaultsForTests();
    EXPECT_EQ(ReadFile("KESTREL.BBS"), "old screen\r\n");
    EXPECT_NE(ReadFile("KESTREL.ERR").find("Bulletin not written."), std::string::npos);
    app::CloseCallerDb();
    app::TheRun().databaseOpen = false;
  }
}

}  // namespace
}  // namespace app_test
