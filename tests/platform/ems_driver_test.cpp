/*
 * Checks the emulated expanded-memory driver. A fixture installs it with 20 pages and a given
 * version byte, fetches the address of its page frame, and removes it after each test. Tests
 * allocate handles of logical pages, map them into the frame's physical pages, and read or write
 * the frame directly to see which logical page each physical slot shows. Refused calls are checked
 * by status code, and an injected failure must leave the mapping as it was.
 */
#include "platform/ems_driver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::EmsFunction;

class EmsDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 20 becomes both the free and total page count, as the next test reads back; 0x32 is the byte
    // EmsVersion must return.
    ASSERT_TRUE(platform::InstallEmsDriverForTests(20, 0x32));
    ASSERT_EQ(platform::EmsPageFrame(frame_), platform::kEmsOk);
  }
  void TearDown() override { platform::RemoveEmsDriverForTests(); }

  // Physical pages lie back to back in the frame, so page n starts n page sizes past frame_.
  std::uint8_t* Physical(int page) { return frame_ + page * platform::kEmsPageSize; }
  // Fills one physical page with `value` (the page must show something).
  void Fill(int page, std::uint8_t value) {
    std::memset(Physical(page), value, platform::kEmsPageSize);
  }
  // True when the whole physical page holds `value`.
  bool Holds(int page, std::uint8_t value) {
    for (std::size_t i = 0; i < platform::kEmsPageSize; ++i) {
      if (Physical(page)[i] != value) return false;
    }
    return true;
  }

  std::uint8_t* frame_ = nullptr;
};

TEST(EmsDriverAbsent, EveryFunctionSaysNoDriver) {
  // The driver is removed first so that no install from an earlier test can answer.
  platform::RemoveEmsDriverForTests();
  EXPECT_FALSE(platform::EmsDriverPresent());
  std::uint8_t* frame = nullptr;
  std::uint16_t a = 0, b = 0;
  std::uint8_t version = 0;
  EXPECT_EQ(platform::EmsPageFrame(frame), platform::kEmsNoDriver);
  EXPECT_EQ(platform::EmsFreePages(a, b), platform::kEmsNoDriver);
  EXPECT_EQ(platform::EmsAllocatePages(1, a), platform::kEmsNoDriver);
  EXPECT_EQ(platform::EmsMapPage(1, 0, 0), platform::kEmsNoDriver);
  EXPECT_EQ(platform::EmsReleasePages(1), platform::kEmsNoDriver);
  EXPECT_EQ(platform::EmsVersion(version), platform::kEmsNoDriver);
  EXPECT_EQ(platform::EmsSaveMap(1), platform::kEmsNoDriver);
  EXPECT_EQ(platform::EmsRestoreMap(1), platform::kEmsNoDriver);
}

TEST_F(EmsDriverTest, CountsPagesAndRefusesWhatItCannotGive) {
  std::uint8_t version = 0;
  ASSERT_EQ(platform::EmsVersion(version), platform::kEmsOk);
  EXPECT_EQ(version, 0x32);

  std::uint16_t freePages = 0, total = 0, h1 = 0, h2 = 0, h3 = 0;
  ASSERT_EQ(platform::EmsFreePages(freePages, total), platform::kEmsOk);
  EXPECT_EQ(freePages, 20);
  EXPECT_EQ(total, 20);

  EXPECT_EQ(platform::EmsAllocatePages(0, h1), platform::kEmsZeroPagesAsked);
  // From 20 pages, 21 exceeds the total; 15 succeeds leaving 5, so 6 exceeds the free pages though
  // not the total, and 5 takes the rest.
  EXPECT_EQ(platform::EmsAllocatePages(21, h1), platform::kEmsNotEnoughTotalPages);
  ASSERT_EQ(platform::EmsAllocatePages(15, h1), platform::kEmsOk);
  EXPECT_EQ(platform::EmsAllocatePages(6, h2), platform::kEmsNotEnoughFreePages);
  ASSERT_EQ(platform::EmsAllocatePages(5, h2), platform::kEmsOk);
  EXPECT_NE(h1, h2);
  ASSERT_EQ(platform::EmsFreePages(freePages, total), platform::kEmsOk);
  EXPECT_EQ(freePages, 0);

  ASSERT_EQ(platform::EmsReleasePages(h1), platform::kEmsOk);
  // Releasing h1 returns its 15 pages, and a second release of the same handle is refused.
  EXPECT_EQ(platform::EmsReleasePages(h1), platform::kEmsInvalidHandle);
  ASSERT_EQ(platform::EmsFreePages(freePages, total), platform::kEmsOk);
  EXPECT_EQ(freePages, 15);
  ASSERT_EQ(platform::EmsAllocatePages(15, h3), platform::kEmsOk);
}

TEST_F(EmsDriverTest, PhysicalPagesAliasTheLogicalPagesMappedIntoThem) {
  std::uint16_t h = 0;
  ASSERT_EQ(platform::EmsAllocatePages(3, h), platform::kEmsOk);
  ASSERT_EQ(platform::EmsMapPage(h, 0, 0), platform::kEmsOk);
  ASSERT_EQ(platform::EmsMapPage(h, 1, 1), platform::kEmsOk);
  Fill(0, 0xA0);
  Fill(1, 0xA1);

  // The same logical page in two physical pages: one memory, two addresses.
  ASSERT_EQ(platform::EmsMapPage(h, 0, 2), platform::kEmsOk);
  EXPECT_TRUE(Holds(2, 0xA0));
  Physical(2)[100] = 0x55;
  EXPECT_EQ(Physical(0)[100], 0x55);

  // Another page mapped over physical page 0 replaces what the old address shows.
  ASSERT_EQ(platform::EmsMapPage(h, 1, 0), platform::kEmsOk);
  EXPECT_TRUE(Holds(0, 0xA1));
  // Logical 2 is filled through physical 3; physical 3 then gets logical 0 and shows the 0x55
  // written earlier, and logical 2 mapped into physical 1 shows its 0xA2 fill, so contents survive
  // being unmapped.
  ASSERT_EQ(platform::EmsMapPage(h, 2, 3), platform::kEmsOk);
  Fill(3, 0xA2);
  ASSERT_EQ(platform::EmsMapPage(h, 0, 3), platform::kEmsOk);
  EXPECT_EQ(Physical(3)[100], 0x55);
  ASSERT_EQ(platform::EmsMapPage(h, 2, 1), platform::kEmsOk);
  EXPECT_TRUE(Holds(1, 0xA2));
}

TEST_F(EmsDriverTest, MapRefusesBadArguments) {
  std::uint16_t h = 0;
  ASSERT_EQ(platform::EmsAllocatePages(2, h), platform::kEmsOk);
  struct Case {
    std::uint16_t handle;
    std::uint16_t page;
    int physical;
    int status;
  };
  // Handle 0 and h + 1 must be refused as invalid; logical page 2 is one past the two allocated;
  // physical pages run 0 to 3, so 4 and -1 are out of range.
  const Case cases[] = {
      {0, 0, 0, platform::kEmsInvalidHandle},
      {static_cast<std::uint16_t>(h + 1), 0, 0, platform::kEmsInvalidHandle},
      {h, 2, 0, platform::kEmsLogicalPageOutOfRange},
      {h, 0, 4, platform::kEmsPhysicalPageOutOfRange},
      {h, 0, -1, platform::kEmsPhysicalPageOutOfRange},
      {h, 1, 3, platform::kEmsOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::EmsMapPage(c.handle, c.page, c.physical), c.status)
        << c.handle << "/" << c.page << "/" << c.physical;
  }
}

TEST_F(EmsDriverTest, SaveAndRestoreBringBackTheMapping) {
  std::uint16_t h = 0, other = 0;
  ASSERT_EQ(platform::EmsAllocatePages(4, h), platform::kEmsOk);
  ASSERT_EQ(platform::EmsAllocatePages(1, other), platform::kEmsOk);
  for (int p = 0; p < 4; ++p) {
    ASSERT_EQ(platform::EmsMapPage(h, p, p), platform::kEmsOk);
    Fill(p, static_cast<std::uint8_t>(0xB0 + p));
  }
  // Saving under other pins it: saving twice, or releasing other while its map is saved, is
  // refused.
  ASSERT_EQ(platform::EmsSaveMap(other), platform::kEmsOk);
  EXPECT_EQ(platform::EmsSaveMap(other), platform::kEmsContextAlreadySaved);
  EXPECT_EQ(platform::EmsReleasePages(other), platform::kEmsContextStillSaved);

  for (int p = 0; p < 4; ++p) ASSERT_EQ(platform::EmsMapPage(h, 3 - p, p), platform::kEmsOk);
  EXPECT_TRUE(Holds(0, 0xB3));

  // Restoring undoes the reversed mapping, so page p shows its fill 0xB0 + p again; the saved
  // context is used up, so a second restore is refused and the release then succeeds.
  ASSERT_EQ(platform::EmsRestoreMap(other), platform::kEmsOk);
  for (int p = 0; p < 4; ++p) EXPECT_TRUE(Holds(p, static_cast<std::uint8_t>(0xB0 + p))) << p;
  EXPECT_EQ(platform::EmsRestoreMap(other), platform::kEmsNoSavedContext);
  EXPECT_EQ(platform::EmsReleasePages(other), platform::kEmsOk);
}

TEST_F(EmsDriverTest, InjectedFailureChangesNothing) {
  std::uint16_t h = 0;
  ASSERT_EQ(platform::EmsAllocatePages(2, h), platform::kEmsOk);
  ASSERT_EQ(platform::EmsMapPage(h, 0, 0), platform::kEmsOk);
  Fill(0, 0xC0);
  ASSERT_EQ(platform::EmsMapPage(h, 1, 1), platform::kEmsOk);
  Fill(1, 0xC1);

  // One map call passes and the next fails; the failed call leaves physical 0 showing 0xC0, and
  // the retry succeeds.
  platform::EmsInjectFailureForTests(EmsFunction::kMap, 1, 1);
  EXPECT_EQ(platform::EmsMapPage(h, 0, 2), platform::kEmsOk);
  EXPECT_EQ(platform::EmsMapPage(h, 1, 0), platform::kEmsInternalError);
  EXPECT_TRUE(Holds(0, 0xC0));
  EXPECT_EQ(platform::EmsMapPage(h, 1, 0), platform::kEmsOk);
  EXPECT_TRUE(Holds(0, 0xC1));

  // With no counts given, the next release fails and h's pages stay mapped in the frame.
  platform::EmsInjectFailureForTests(EmsFunction::kRelease);
  EXPECT_EQ(platform::EmsReleasePages(h), platform::kEmsInternalError);
  EXPECT_TRUE(Holds(0, 0xC1));
}

using EmsDriverDeathTest = EmsDriverTest;

TEST_F(EmsDriverDeathTest, PhysicalPageShowingNothingCannotBeTouched) {
  // Nothing is mapped at first.
  EXPECT_DEATH({ static_cast<volatile std::uint8_t*>(Physical(2))[0] = 1; }, "");
  // A released handle's pages disappear from the frame.
  std::uint16_t h = 0;
  ASSERT_EQ(platform::EmsAllocatePages(1, h), platform::kEmsOk);
  ASSERT_EQ(platform::EmsMapPage(h, 0, 1), platform::kEmsOk);
  // Writing before the release shows the page is reachable while mapped, so the later death comes
  // from the release.
  Physical(1)[0] = 1;
  ASSERT_EQ(platform::EmsReleasePages(h), platform::kEmsOk);
  EXPECT_DEATH({ static_cast<volatile std::uint8_t*>(Physical(1))[0] = 1; }, "");
}

}  // namespace
