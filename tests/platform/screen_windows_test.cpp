/*
 * Draws on the screen kit's 80 by 25 screen and its stack of framed windows, then reads cells back
 * through ScreenCell and ScreenRowText. The tests cover frames, titles, span lines, shadows,
 * restoring on hide, resizing, clipping, cursor writes and scrolling. The fixture calls KitStart
 * before and after each test and releases every window that Open recorded, so each test begins on
 * a fresh screen. Most tests paint a pattern first, so that any restored or kept cell can be told
 * from a cleared one. The last tests cover plain output without windows, the test key queue and a
 * replaceable tone sink.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen_kit.h"

namespace {

using platform::Attr;
using platform::Cell;
using platform::ScreenCell;
using platform::Window;

// Reads cells row by row, so the cell at col, row sits at index (row - 1) * 80 + col - 1.
// Difference and the shadow test rely on this layout.
std::vector<Cell> Snapshot() {
  std::vector<Cell> cells;
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    for (int col = 1; col <= platform::kScreenCols; ++col) cells.push_back(ScreenCell(col, row));
  }
  return cells;
}

// The first cell that differs, or "" when the screens are the same.
std::string Difference(const std::vector<Cell>& a, const std::vector<Cell>& b) {
  // When the lengths differ, only the common part is compared.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].ch != b[i].ch || a[i].attr != b[i].attr) {
      // Turns the flat index back into a position assuming 80 columns; for example, index 85 gives
      // col 6 row 2.
      return "col " + std::to_string(i % 80 + 1) + " row " + std::to_string(i / 80 + 1);
    }
  }
  return "";
}

// A screen where every cell differs from its neighbours, so that a restored or kept cell
// shows where it came from.
void PatternScreen() {
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    std::string text;
    for (int col = 1; col <= platform::kScreenCols; ++col) {
      // The letter is (col * 7 + row * 3) mod 26 past 'A', so col 1 row 1 gives 'K'. A step right
      // adds 7 and a step down adds 3, so neighbouring cells never match.
      text += static_cast<char>('A' + (col * 7 + row * 3) % 26);
    }
    // The attribute is 0x10 + row mod 6, so row 12 gets 0x10 and row 17 gets 0x15, the values
    // checked outside the frame later.
    platform::WriteAt(text, row, 1, static_cast<Attr>(0x10 + row % 6));
  }
}

class ScreenWindows : public ::testing::Test {
 protected:
  void SetUp() override { platform::KitStart(); }
  void TearDown() override {
    // Releases windows before the second KitStart, so no window outlives its test.
    for (Window* w : opened_) platform::WindowRelease(w);
    platform::KitStart();
  }
  Window* Open(int x1, int y1, int x2, int y2, Attr text, Attr frame,
               platform::WindowOptions options = {}) {
    // A refused area gives nullptr, and that is never recorded for release.
    Window* w = platform::WindowOpen(x1, y1, x2, y2, text, frame, options);
    if (w != nullptr) opened_.push_back(w);
    return w;
  }
  // The console's activity window: text area 10..71 x 11..15, spans on rows 12 and 14.
  Window* Activity() {
    // The frame sits one cell outside the text area, on columns 9 and 72 and rows 10 and 16.
    Window* w = Open(10, 11, 71, 15, 0x2F, 0x21);
    platform::WindowTitle(w, " Activity Window ", 0x21);
    // Span rows count from 1 at the text area's top row, so 2 and 4 land on screen rows 12 and 14;
    // on the backdrop, 2 and 22 land on rows 3 and 23.
    platform::WindowSpanLine(w, 0xC3, 0xC4, 0xB4, 2);
    platform::WindowSpanLine(w, 0xC3, 0xC4, 0xB4, 4);
    platform::WindowShadow(w);
    platform::WindowHiddenCursor(w);
    return w;
  }
  Window* Error() {
    // Opened with its third option set, which the resize test relies on; a window opened with the
    // defaults refuses to resize.
    Window* w = Open(18, 6, 62, 6, 0x4F, 0x4E, {true, true, true});
    platform::WindowTitle(w, " Error Message! ", 0x4E);
    platform::WindowShadow(w);
    return w;
  }
  std::vector<Window*> opened_;
};

TEST_F(ScreenWindows, FrameCellsAndAttributes) {
  PatternScreen();
  // No shadow is asked for here, so only the frame and its interior may change.
  Window* w = Open(10, 11, 71, 15, 0x2F, 0x21);
  ASSERT_NE(w, nullptr);
  platform::WindowShow(w);
  for (int row = 10; row <= 16; ++row) {
    for (int col = 9; col <= 72; ++col) {
      std::uint8_t ch = ' ';
      Attr attr = 0x2F;
      const bool top = row == 10, bottom = row == 16, left = col == 9, right = col == 72;
      if (top || bottom || left || right) {
        attr = 0x21;
        // Corners, sides and the top and bottom edges each have their own code, all drawn in the
        // frame attribute 0x21; the interior is blank in the text attribute 0x2F.
        ch = left    ? (top      ? 0xD5
                        : bottom ? 0xD4
                                 : 0xB3)
             : right ? (top      ? 0xB8
                        : bottom ? 0xBE
                                 : 0xB3)
                     : 0xCD;
      }
      EXPECT_EQ(ScreenCell(col, row).ch, ch) << col << "," << row;
      EXPECT_EQ(ScreenCell(col, row).attr, attr) << col << "," << row;
    }
  }
  // Nothing outside the frame changed (no shadow asked for).
  EXPECT_EQ(ScreenCell(73, 12).attr, 0x10 + 12 % 6);
  EXPECT_EQ(ScreenCell(20, 17).attr, 0x10 + 17 % 6);
}

TEST_F(ScreenWindows, TitlesAreCentredOnTheTopFrameRow) {
  struct Case {
    int x1, x2;
    const char* title;
    int firstCol;  // where the title starts; 0 = text area start when cut
  };
  const Case cases[] = {
      {10, 71, " Activity Window ", 32},  // 62 wide: (62 - 17) div 2 = 22
      {18, 62, " Error Message! ", 32},   // 45 wide: (45 - 16) div 2 = 14
      {17, 63, " Error Message! ", 32},   // 47 wide after widening
      {10, 13, "ab", 11},
      {10, 13, "abcdef", 10},  // longer than the window: cut at its width
  };
  for (const Case& c : cases) {
    platform::KitStart();
    Window* w = Open(c.x1, 6, c.x2, 6, 0x4F, 0x4E);
    platform::WindowTitle(w, c.title, 0x4A);
    platform::WindowShow(w);
    const std::string title = c.title;
    const std::string row = platform::ScreenRowText(5);
    // The shown length is capped at the text width; for example, "abcdef" in the 4-wide window
    // shows "abcd" from column 10.
    const std::size_t shown = std::min<std::size_t>(title.size(), c.x2 - c.x1 + 1);
    EXPECT_EQ(row.substr(c.firstCol - 1, shown), title.substr(0, shown)) << c.title;
    EXPECT_EQ(ScreenCell(c.firstCol, 5).attr, 0x4A) << c.title;
    // The cell just before the title keeps the frame attribute, so only the title's own cells take
    // 0x4A.
    EXPECT_EQ(ScreenCell(c.firstCol - 1, 5).attr, 0x4E) << c.title;
    // A long title is cut before the top-right corner, so the corner at x2 + 1 remains.
    EXPECT_EQ(ScreenCell(c.x2 + 1, 5).ch, 0xB8) << c.title;  // the corner stays
    platform::WindowHide(w);
  }
}

TEST_F(ScreenWindows, SpanLinesCrossTheWholeFrame) {
  Window* w = Activity();
  platform::WindowShow(w);
  for (int row : {12, 14}) {
    EXPECT_EQ(ScreenCell(9, row).ch, 0xC3);
    EXPECT_EQ(ScreenCell(72, row).ch, 0xB4);
    for (int col = 10; col <= 71; ++col) ASSERT_EQ(ScreenCell(col, row).ch, 0xC4) << col;
    for (int col = 9; col <= 72; ++col) ASSERT_EQ(ScreenCell(col, row).attr, 0x21) << col;
  }
  EXPECT_EQ(ScreenCell(9, 13).ch, 0xB3);
  EXPECT_EQ(ScreenCell(40, 13).ch, ' ');
  // A span line added while shown appears at once; the backdrop's sit on rows 3 and 23.
  Window* backdrop = Open(2, 2, 79, 24, 0x1F, 0x1A);
  platform::WindowSpanLine(backdrop, 0xC3, 0xC4, 0xB4, 2);
  platform::WindowSpanLine(backdrop, 0xC3, 0xC4, 0xB4, 22);
  platform::WindowHide(w);
  platform::WindowShow(backdrop);
  // Row 3 runs from frame column 1 across 78 text columns to frame column 80, so the span line
  // crosses the whole frame.
  EXPECT_EQ(platform::ScreenRowText(3), "\xC3" + std::string(78, '\xC4') + "\xB4");
  EXPECT_EQ(platform::ScreenRowText(23), "\xC3" + std::string(78, '\xC4') + "\xB4");
  // The span line's ends take the frame attribute 0x1A.
  EXPECT_EQ(ScreenCell(1, 3).attr, 0x1A);
}

TEST_F(ScreenWindows, ShadowDarkensExactlyItsCellsAndKeepsTheirCharacters) {
  PatternScreen();
  const auto before = Snapshot();
  platform::WindowShow(Activity());
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    for (int col = 1; col <= platform::kScreenCols; ++col) {
      const bool inFrame = col >= 9 && col <= 72 && row >= 10 && row <= 16;
      // The shadow is the frame moved one row down and two columns right, less what the frame
      // itself covers: columns 73 and 74 on rows 11 to 16, and row 17 from column 11 to 74.
      const bool shadow = (col >= 73 && col <= 74 && row >= 11 && row <= 16) ||
                          (row == 17 && col >= 11 && col <= 74);
      if (inFrame) continue;
      const Cell was = before[(row - 1) * 80 + col - 1];
      EXPECT_EQ(ScreenCell(col, row).ch, was.ch) << col << "," << row;
      EXPECT_EQ(ScreenCell(col, row).attr, shadow ? 0x08 : was.attr) << col << "," << row;
    }
  }
}

TEST_F(ScreenWindows, HideGivesBackTheScreenBeneathInAnyOrder) {
  PatternScreen();
  const auto start = Snapshot();
  Window* backdrop = Open(2, 2, 79, 24, 0x1F, 0x1A);
  platform::WindowShow(backdrop);
  // WriteAt takes the text, row, column and attribute, so "banner" goes to row 2 from column 38
  // inside the backdrop. It must be restored whenever windows above are hidden.
  platform::WriteAt("banner", 2, 38, 0x1F);
  Window* activity = Activity();
  platform::WindowShow(activity);
  platform::WindowWriteCentred(activity, "scanning", 1, 0x2F);
  const auto withActivity = Snapshot();
  Window* error = Error();
  platform::WindowShow(error);
  // Showing a window makes it current, and the text attribute becomes its text attribute.
  EXPECT_EQ(platform::TextAttr(), 0x4F);
  platform::WriteAt(" Automatically continues in 9 seconds ", 7, 22, 0x4E);
  platform::WindowHide(error);
  // Hiding the top window gives back the screen exactly as it was before it was shown.
  EXPECT_EQ(Difference(withActivity, Snapshot()), "");
  EXPECT_EQ(platform::TextAttr(), 0x2F);  // the activity window is current again

  // Hiding a window that another covers keeps the one on top as it is.
  platform::WindowShow(error);
  platform::WindowWriteCentred(error, "message", 1, 0x4F);
  const Cell onTop = ScreenCell(40, 6);
  // The activity window lies beneath the error window, yet hiding it puts back the backdrop under
  // it and leaves the error window's cells untouched.
  platform::WindowHide(activity);
  EXPECT_EQ(ScreenCell(40, 6).ch, onTop.ch);
  EXPECT_EQ(ScreenCell(40, 12).ch, ' ');  // backdrop beneath the activity window
  EXPECT_EQ(ScreenCell(40, 12).attr, 0x1F);
  EXPECT_TRUE(platform::WindowShown(error));
  EXPECT_FALSE(platform::WindowShown(activity));
  // Releasing the stack hides every window and restores the patterned screen from before the
  // backdrop, with the text attribute back at 0x07.
  platform::ReleaseWindowStack();
  EXPECT_EQ(Difference(start, Snapshot()), "");
  EXPECT_FALSE(platform::WindowShown(backdrop));
  EXPECT_EQ(platform::TextAttr(), 0x07);
}

TEST_F(ScreenWindows, ResizeOnlyWhileHiddenAndOnTheScreen) {
  PatternScreen();
  const auto start = Snapshot();
  Window* error = Error();
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // WindowArea reports the text area, not the frame.
  platform::WindowArea(error, x1, y1, x2, y2);
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{18, 6, 62, 6}));
  // Allowed while hidden; the frame moves out to columns 16 and 64.
  EXPECT_TRUE(platform::WindowResize(error, 17, 6, 63, 6));
  // Each of these is refused: a left edge of 1 puts the frame at column 0, 80 puts it at column
  // 81, and 30 to 20 runs backwards.
  EXPECT_FALSE(platform::WindowResize(error, 1, 6, 63, 6));  // frame off the screen
  EXPECT_FALSE(platform::WindowResize(error, 17, 6, 80, 6));
  EXPECT_FALSE(platform::WindowResize(error, 30, 6, 20, 6));
  platform::WindowShow(error);
  EXPECT_FALSE(platform::WindowResize(error, 18, 6, 62, 6));  // shown: refused
  EXPECT_EQ(ScreenCell(16, 5).ch, 0xD5);
  EXPECT_EQ(ScreenCell(64, 7).ch, 0xBE);
  // With the frame's right column at 64, the shadow covers columns 65 and 66 and row 8 below the
  // frame's row 7.
  EXPECT_EQ(ScreenCell(65, 6).attr, 0x08);
  EXPECT_EQ(ScreenCell(66, 8).attr, 0x08);
  platform::WindowHide(error);
  // Hiding restores the screen even after the resize, because the saved cells cover the widened
  // frame and shadow.
  EXPECT_EQ(Difference(start, Snapshot()), "");
  EXPECT_TRUE(platform::WindowResize(error, 18, 6, 62, 6));
  platform::WindowShow(error);
  EXPECT_EQ(ScreenCell(17, 5).ch, 0xD5);
  EXPECT_NE(ScreenCell(16, 5).ch, 0xD5);
  // A window not opened resizable keeps its size.
  Window* fixed = Open(10, 11, 71, 15, 0x2F, 0x21);
  EXPECT_FALSE(platform::WindowResize(fixed, 11, 11, 70, 15));
}

TEST_F(ScreenWindows, OpenRefusesAreasOffTheScreen) {
  EXPECT_EQ(Open(1, 2, 79, 24, 0x1F, 0x1A), nullptr);  // frame would be column 0
  EXPECT_EQ(Open(2, 2, 79, 25, 0x1F, 0x1A), nullptr);
  EXPECT_EQ(Open(5, 5, 4, 5, 0x1F, 0x1A), nullptr);
  EXPECT_NE(Open(1, 1, 80, 25, 0x07, 0x07, {false, true, false}), nullptr);
}

TEST_F(ScreenWindows, WritesAreCutAtTheWindowWidth) {
  Window* error = Error();  // text area 18..62 on row 6
  platform::WindowShow(error);
  const std::string longText(50, 'M');
  // The 50 characters are cut to the 45-column width, so the frame at column 63 keeps its
  // character and attribute.
  platform::WindowWriteCentred(error, longText, 1, 0x4F);
  for (int col = 18; col <= 62; ++col) ASSERT_EQ(ScreenCell(col, 6).ch, 'M') << col;
  EXPECT_EQ(ScreenCell(63, 6).ch, 0xB3);
  EXPECT_EQ(ScreenCell(63, 6).attr, 0x4E);

  platform::ClearWindow();
  // (45 - 3) div 2 = 21 blanks on the left, and the remaining 21 on the right.
  platform::WriteCentred("abc", 1, 0x4F);  // 45 wide: 21 blanks before
  EXPECT_EQ(platform::ScreenRowText(6).substr(17, 45),
            std::string(21, ' ') + "abc" + std::string(21, ' '));
  // The window has one row, so row 2 writes nothing and the bottom frame on screen row 7 is
  // unchanged.
  platform::WriteCentred("abc", 2, 0x4F);  // no row 2: nothing written
  EXPECT_EQ(ScreenCell(40, 7).ch, 0xCD);

  platform::ClearWindow();
  platform::GotoXY(40, 1);
  platform::ConsoleWrite("123456789\a");  // the bell rings, it is not drawn
  // GotoXY is relative to the window, so column 40 is screen column 57. Only 6 of the 9 digits fit
  // before the frame at column 63.
  EXPECT_EQ(platform::ScreenRowText(6).substr(56, 7), "123456\xB3");
}

TEST_F(ScreenWindows, ConsoleWriteFollowsTheCursorAndScrolls) {
  Window* w = Open(11, 11, 15, 12, 0x2F, 0x21);
  platform::WindowShow(w);
  platform::ConsoleWrite("ab");
  platform::ConsoleWriteLine("c");
  platform::ConsoleWrite("de");
  EXPECT_EQ(platform::ScreenRowText(11).substr(10, 5), "abc  ");
  EXPECT_EQ(platform::ScreenRowText(12).substr(10, 5), "de   ");
  EXPECT_EQ(ScreenCell(11, 11).attr, 0x2F);
  platform::ConsoleWriteLine();
  // The 5 by 2 window holds "abc" and "de"; the line break on its last row moves "de" up and "fg"
  // starts on the bottom row.
  platform::ConsoleWrite("fg");  // a new line on the last row scrolls the window up
  EXPECT_EQ(platform::ScreenRowText(11).substr(10, 5), "de   ");
  EXPECT_EQ(platform::ScreenRowText(12).substr(10, 5), "fg   ");
  EXPECT_EQ(ScreenCell(16, 11).ch, 0xB3);
  platform::SetTextAttr(0x1E);
  // ClearWindow fills the text area with the current attribute 0x1E, while the frame keeps 0x21.
  platform::ClearWindow();
  EXPECT_EQ(ScreenCell(11, 11).attr, 0x1E);
  EXPECT_EQ(ScreenCell(15, 12).attr, 0x1E);
  EXPECT_EQ(ScreenCell(16, 12).attr, 0x21);
}

TEST_F(ScreenWindows, WindowShownWithoutClearingKeepsWhatLiesBeneath) {
  PatternScreen();
  const Cell inside = ScreenCell(12, 12);
  Window* w = Open(11, 11, 15, 12, 0x2F, 0x21, {true, false, false});
  platform::WindowShow(w);
  EXPECT_EQ(ScreenCell(12, 12).ch, inside.ch);
  EXPECT_EQ(ScreenCell(10, 10).ch, 0xD5);
}

TEST_F(ScreenWindows, WithoutWindowsOutputIsOrdinaryTextAndTranscriptIsUtf8) {
  ::testing::internal::CaptureStdout();
  platform::ConsoleWriteLine("Usage: KESTREL");
  platform::ConsoleWrite("\a\n");
  platform::TranscriptLine("Kestrel? \x07 Version \xC4\x81");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The transcript turns byte 0x07 into U+2022 and bytes 0xC4 0x81 into U+2500 U+00FC, while
  // ConsoleWrite passes the bell and newline through unchanged.
  EXPECT_EQ(out, "Usage: KESTREL\n\a\nKestrel? \u2022 Version \u2500\u00FC\n");
  // With no window open, output goes to standard output and the screen rows stay blank.
  EXPECT_EQ(platform::ScreenRowText(1), std::string(80, ' '));
  EXPECT_FALSE(platform::KitDrawsToTerminal());
}

TEST(Keyboard, PushedKeysArePendingUntilTaken) {
  // Empties the queue first, so keys left by another test cannot be read here.
  platform::ClearKeysForTests();
  platform::PushKeyForTests('x');
  platform::PushKeyForTests(27);
  EXPECT_TRUE(platform::KeyPressed());
  EXPECT_TRUE(platform::KeyPressed());  // testing takes nothing
  EXPECT_EQ(platform::ReadKey(), 'x');
  EXPECT_EQ(platform::ReadKey(), 27);
  platform::PushKeyForTests('y');
  platform::ClearKeysForTests();
  // After clearing, ReadKey returns -1 rather than waiting.
  EXPECT_EQ(platform::ReadKey(), -1);
}

TEST(Sound, ATestSinkRecordsTonesAndSilence) {
  struct Recorder : platform::ToneSink {
    std::vector<int> heard;
    void Emit(platform::ToneEvent e) override { heard.push_back(e.hertz); }
  } recorder;
  // Installing a sink returns the one before it; putting that back at the end returns the
  // recorder, which shows it was in place for every tone.
  platform::ToneSink* previous = platform::SetToneSinkForTests(&recorder);
  platform::Tone(100);
  platform::Silence();
  platform::Tone(250);
  platform::Tone(0);
  EXPECT_EQ(platform::SetToneSinkForTests(previous), &recorder);
  // Silence and Tone(0) both reach the sink as 0 hertz.
  EXPECT_EQ(recorder.heard, (std::vector<int>{100, 0, 250, 0}));
}

}  // namespace
