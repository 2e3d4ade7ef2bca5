#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen_kit.h"

namespace {

using platform::Attr;
using platform::ScreenCell;

class ScreenWindows : public ::testing::Test {
 protected:
  void SetUp() override { platform::KitStart(); }
  void TearDown() override { platform::KitStart(); }

  // Every cell of the screen, to compare whole screens.
  static std::vector<platform::Cell> Snapshot() {
    std::vector<platform::Cell> cells;
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      for (int col = 1; col <= platform::kScreenCols; ++col) cells.push_back(ScreenCell(col, row));
    }
    return cells;
  }
  static bool Same(const std::vector<platform::Cell>& a, const std::vector<platform::Cell>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].ch != b[i].ch || a[i].attr != b[i].attr) {
        ADD_FAILURE() << "cell col " << i % 80 + 1 << " row " << i / 80 + 1 << " differs";
        return false;
      }
    }
    return true;
  }
};

TEST_F(ScreenWindows, ShowDrawsFrameAndHideGivesBackTheScreen) {
  platform::ClearScreen(0x1F);
  platform::WriteAt("beneath", 10, 9, 0x1A);
  const auto before = Snapshot();
  platform::Window* w = platform::WindowOpen(10, 11, 71, 15, 0x2F, 0x21, {});
  ASSERT_NE(w, nullptr);
  platform::WindowTitle(w, " Activity Window ", 0x21);
  platform::WindowShadow(w);
  platform::WindowShow(w);
  EXPECT_EQ(ScreenCell(9, 10).ch, 0xD5);
  EXPECT_EQ(ScreenCell(72, 10).ch, 0xB8);
  EXPECT_EQ(ScreenCell(9, 16).ch, 0xD4);
  EXPECT_EQ(ScreenCell(72, 16).ch, 0xBE);
  EXPECT_EQ(ScreenCell(40, 16).ch, 0xCD);
  EXPECT_EQ(ScreenCell(9, 13).ch, 0xB3);
  EXPECT_EQ(ScreenCell(9, 13).attr, 0x21);
  EXPECT_EQ(ScreenCell(40, 13).attr, 0x2F);
  EXPECT_EQ(platform::ScreenRowText(10).substr(31, 17), " Activity Window ");
  EXPECT_EQ(ScreenCell(73, 11).attr, 0x08);
  EXPECT_EQ(platform::TextAttr(), 0x2F);
  platform::WindowHide(w);
  EXPECT_TRUE(Same(before, Snapshot()));
  EXPECT_EQ(platform::TextAttr(), 0x07);
}

}  // namespace
