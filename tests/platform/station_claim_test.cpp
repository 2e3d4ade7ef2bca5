// Station claims: one process of a station at a time for writing, any number for reading, and
// other stations unaffected; the claims held are told to whoever asks.
#include "platform/station_claim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "tests/platform/temp_tree.h"

namespace {

using namespace platform;
using platform_test::TempTree;

class StationClaimTest : public ::testing::Test {
 protected:
  void SetUp() override { tree_.WriteFile("KESTREL.DAT", std::string(64, '\0')); }
  std::string Name() const { return tree_.Path("KESTREL.DAT"); }

  TempTree tree_;
};

TEST_F(StationClaimTest, OneWriterOrManyReadersOfAStation) {
  struct Case {
    const char* what;
    bool firstReadOnly, secondReadOnly;
    int secondStation;
    int expected;
  };
  const Case cases[] = {
      {"writer, then a writer of the station", false, false, 3, kDosLockViolation},
      {"writer, then a reader of the station", false, true, 3, kDosLockViolation},
      {"reader, then a writer of the station", true, false, 3, kDosLockViolation},
      {"reader, then a reader of the station", true, true, 3, kDosOk},
      {"writer, then a writer of another station", false, false, 4, kDosOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DosFile first, second;
    ASSERT_EQ(first.Open(Name(), c.firstReadOnly), kDosOk);
    ASSERT_EQ(second.Open(Name(), c.secondReadOnly), kDosOk);
    ASSERT_EQ(TakeClaim(first, 3), kDosOk);
    EXPECT_EQ(TakeClaim(second, c.secondStation), c.expected);
  }
}

TEST_F(StationClaimTest, TheCloseGivesTheClaimBackAndTheClaimsHeldAreTold) {
  DosFile writer, reader, asker;
  ASSERT_EQ(writer.Open(Name(), false), kDosOk);
  ASSERT_EQ(reader.Open(Name(), true), kDosOk);
  ASSERT_EQ(asker.Open(Name(), true), kDosOk);
  ASSERT_EQ(TakeClaim(writer, 0), kDosOk);
  ASSERT_EQ(TakeClaim(reader, 250), kDosOk);
  std::vector<HeldClaim> held;
  ASSERT_TRUE(ClaimsHeld(asker, held));
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].station, 0);
  EXPECT_TRUE(held[0].exclusive);
  EXPECT_EQ(held[1].station, 250);
  EXPECT_FALSE(held[1].exclusive);
  // Nothing of the data's locks, the presence mark or the station area is taken for a claim.
  EXPECT_EQ(writer.Lock(0, 1), kDosOk);
  ASSERT_EQ(writer.Close(), kDosOk);
  DosFile next;
  ASSERT_EQ(next.Open(Name(), false), kDosOk);
  EXPECT_EQ(TakeClaim(next, 0), kDosOk);
}

}  // namespace
