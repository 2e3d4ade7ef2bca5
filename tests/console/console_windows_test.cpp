// The console windows on the virtual screen: the start display, the activity panes and the
// error window with its countdown.
#include <gtest/gtest.h>

#include <string>

#include "console/activity.h"
#include "platform/screen_kit.h"
#include "tests/console/console_test_support.h"

namespace console {
namespace {

using console_test::At;
using console_test::RowText;
using console_test::Snapshot;
using console_test::TakeSnapshot;

// Banner passed to ShowStartDisplay for every test of the fixture; StartDisplayCells centres it on
// row 2 by its length, so its 49 characters decide where it lands.
constexpr const char* kBanner = "Kestrel? \x07 Version 3.50 \x07 Compile date (08/01/91)";
constexpr const char* kCredit = "the credit line";

// Every test starts with the console open and the start display drawn, with time frozen on the
// watching clock and tones recorded; TearDown clears each hook it set.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::KitStart();
    // Installed before the console opens, so everything the tests drive runs on the frozen clock
    // and sends its tones into tones_.
    platform::SetClockForTests(&clock_);
    platform::SetToneSinkForTests(&tones_);
    // Keys left over from an earlier test could otherwise end a countdown early.
    platform::ClearKeysForTests();
    // Silent mode outlives a test, and SilentCountdownStillWaitsEachSecond turns it on, so each
    // test resets it.
    SetSilentMode(false);
    // An ASSERT inside SetUp keeps the test body from running when the console fails to open.
    ASSERT_TRUE(OpenConsole());
    ShowStartDisplay(kBanner, kCredit);
  }
  void TearDown() override {
    // Closed before the hooks are cleared, so anything CloseConsole does still runs against the
    // test clock and sink.
    CloseConsole();
    platform::ClearKeysForTests();
    platform::SetToneSinkForTests(nullptr);
    platform::SetClockForTests(nullptr);
  }
  console_test::WatchingClock clock_;
  console_test::ToneRecord tones_;
};

// One expected screen cell: a 1-based column and row, with the character byte and the attribute
// byte.
struct CellCase {
  int col, row;
  std::uint8_t ch;
  platform::Attr attr;
};

TEST_F(ConsoleTest, StartDisplayCells) {
  const CellCase cases[] = {
      // Backdrop frame, its span lines on rows 3 and 23, its text area.
      {1, 1, 0xD5, 0x1A},
      {2, 1, 0xCD, 0x1A},
      {80, 1, 0xB8, 0x1A},
      {1, 25, 0xD4, 0x1A},
      {80, 25, 0xBE, 0x1A},
      {1, 2, 0xB3, 0x1A},
      {80, 24, 0xB3, 0x1A},
      {1, 3, 0xC3, 0x1A},
      {2, 3, 0xC4, 0x1A},
      {79, 3, 0xC4, 0x1A},
      {80, 3, 0xB4, 0x1A},
      {1, 23, 0xC3, 0x1A},
      {40, 23, 0xC4, 0x1A},
      {80, 23, 0xB4, 0x1A},
      {2, 4, ' ', 0x1F},
      {8, 12, ' ', 0x1F},
      {75, 11, ' ', 0x1F},
      {10, 17, ' ', 0x1F},
      // Activity window: frame, span lines on rows 12 and 14, text area.
      {9, 10, 0xD5, 0x21},
      {72, 10, 0xB8, 0x21},
      {9, 16, 0xD4, 0x21},
      {72, 16, 0xBE, 0x21},
      {9, 11, 0xB3, 0x21},
      {72, 15, 0xB3, 0x21},
      {10, 16, 0xCD, 0x21},
      {9, 12, 0xC3, 0x21},
      {10, 12, 0xC4, 0x21},
      {72, 12, 0xB4, 0x21},
      {9, 14, 0xC3, 0x21},
      {71, 14, 0xC4, 0x21},
      {72, 14, 0xB4, 0x21},
      {10, 11, ' ', 0x2F},
      {71, 15, ' ', 0x2F},
      {40, 13, ' ', 0x2F},
  };
  // SCOPED_TRACE tags every failure with the cell's column and row, so the failing table entry can
  // be found.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
    platform::Cell cell = platform::ScreenCell(c.col, c.row);
    EXPECT_EQ(cell.ch, c.ch);
    EXPECT_EQ(cell.attr, c.attr);
  }
  // The shadow keeps the characters beneath and darkens them.
  for (int row = 11; row <= 16; ++row) {
    // The right-hand shadow is two columns wide and runs from row 11, one below the top frame,
    // down to the bottom frame on row 16.
    for (int col : {73, 74})
      EXPECT_EQ(platform::ScreenCell(col, row).attr, 0x08) << col << "," << row;
  }
  // The bottom shadow on row 17 covers columns 11 to 74: the window's span of 9 to 72, moved two
  // columns right.
  for (int col = 11; col <= 74; ++col) EXPECT_EQ(platform::ScreenCell(col, 17).attr, 0x08) << col;
  // Cells just outside the shadow, beside the top corner and in column 75, keep the backdrop
  // attribute, which pins down the shadow's exact extent.
  EXPECT_EQ(platform::ScreenCell(73, 10).attr, 0x1F);
  EXPECT_EQ(platform::ScreenCell(75, 12).attr, 0x1F);

  // Title centred on the top frame line; banner on row 2 and credit on row 24, centred.
  const std::string title = " Activity Window ";
  // ScreenRowText is indexed from 0, so index 8 is column 9, the left frame. The window is 64
  // columns wide, so the 17-character title starts at index 8+(64-17)/2 = 31, which is column 32.
  EXPECT_EQ(platform::ScreenRowText(10).substr(8 + (64 - title.size()) / 2, title.size()), title);
  // Adding one turns the index into a column, so this reads the title's first character; it keeps
  // the window frame's attribute.
  EXPECT_EQ(platform::ScreenCell(8 + static_cast<int>((64 - title.size()) / 2) + 1, 10).attr, 0x21);
  const std::string banner = kBanner;
  // The text area spans 78 columns starting at index 1. For the 49-character banner: 1+(78-49)/2 =
  // 15, which is column 16.
  std::size_t bannerCol = 1 + (78 - banner.size()) / 2;
  EXPECT_EQ(platform::ScreenRowText(2).substr(bannerCol, banner.size()), banner);
  // The banner's first character carries the text-area attribute, not the frame attribute.
  EXPECT_EQ(platform::ScreenCell(static_cast<int>(bannerCol) + 1, 2).attr, 0x1F);
  // The credit is centred the same way, on row 24.
  const std::string credit = kCredit;
  EXPECT_EQ(platform::ScreenRowText(24).substr(1 + (78 - credit.size()) / 2, credit.size()),
            credit);
}

TEST_F(ConsoleTest, ShowActivityWritesEachPaneCentredIn58Columns) {
  struct PaneCase {
    int line;
    int row;
  };
  const PaneCase cases[] = {{1, 11}, {2, 13}, {3, 15}, {0, 13}, {4, 13}, {-1, 13}};
  const std::string text = "Scanning ACTIVITY.003";  // 21 characters
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Writing an over-wide line first leaves X's around the pane, so the next write shows exactly
    // which columns it clears.
    ShowActivity(std::string(70, 'X'), c.line);  // wider than the pane
    ShowActivity(text, c.line);
    // 18 spaces, (58-21)/2, go in front of the 21 characters, and the result is padded to 58. The
    // pane is columns 12 to 69, which starts at index 11.
    std::string expected = std::string((58 - 21) / 2, ' ') + text;
    expected.resize(58, ' ');
    EXPECT_EQ(platform::ScreenRowText(c.row).substr(11, 58), expected);
    for (int col = 12; col <= 69; ++col) EXPECT_EQ(platform::ScreenCell(col, c.row).attr, 0x2F);
    // Only the 58 columns are wiped: what the wide text put beside them stays.
    EXPECT_EQ(platform::ScreenCell(10, c.row).ch, 'X');
    EXPECT_EQ(platform::ScreenCell(71, c.row).ch, 'X');
    // Even the 70-character line stops short of the frame columns 9 and 72.
    EXPECT_EQ(platform::ScreenCell(9, c.row).ch, 0xB3);
    EXPECT_EQ(platform::ScreenCell(72, c.row).ch, 0xB3);
  }
}

TEST_F(ConsoleTest, ShowActivityCentresLongTextInTheWindowAndCutsIt) {
  // 60 characters overflow the 58-column pane but fit the 62 columns from 10 to 71, so they are
  // centred with (62-60)/2 = 1 space on each side.
  ShowActivity(std::string(60, 'L'), 1);
  EXPECT_EQ(platform::ScreenRowText(11).substr(9, 62), " " + std::string(60, 'L') + " ");
  std::string wide;
  // 70 characters cycling through the alphabet, so a cut at the wrong offset would show different
  // letters.
  for (int i = 0; i < 70; ++i) wide += static_cast<char>('a' + i % 26);
  ShowActivity(wide, 3);
  // Longer than the window: nothing in front, cut at its right edge.
  EXPECT_EQ(platform::ScreenRowText(15).substr(9, 62), wide.substr(0, 62));
  EXPECT_EQ(platform::ScreenCell(9, 15).ch, 0xB3);
  EXPECT_EQ(platform::ScreenCell(72, 15).ch, 0xB3);
}

// Runs the countdown and returns the screen as the last wait saw it with the error window up;
// with `pressKey` a key arrives once the countdown shows.
Snapshot CountdownSeen(console_test::WatchingClock& clock, const std::string& message,
                       bool pressKey) {
  // Stays all zero if no wait ever saw the error title on row 5.
  Snapshot seen{};
  bool pressed = false;
  // Runs on every wait inside ErrorCountdown. Overwriting seen each time keeps the screen from the
  // last wait at which the window was still up.
  clock.onSleep = [&] {
    if (platform::ScreenRowText(5).find(" Error Message! ") != std::string::npos)
      seen = TakeSnapshot();
    // The key is pushed at most once, and only after row 7 shows the countdown, so it arrives
    // during the countdown rather than as a pending key that gets discarded.
    if (pressKey && !pressed &&
        platform::ScreenRowText(7).find("continues in") != std::string::npos) {
      platform::PushKeyForTests('x');
      pressed = true;
    }
  };
  ErrorCountdown(message);
  // The lambda captures locals by reference, so clearing it keeps later waits from touching this
  // finished frame.
  clock.onSleep = nullptr;
  return seen;
}

TEST_F(ConsoleTest, ErrorWindowWidensForLongMessages) {
  struct WidthCase {
    std::size_t length;
    int leftFrame, rightFrame;
  };
  // The 80-character message comes first, so the later ones also show the width put back.
  const WidthCase cases[] = {{80, 1, 79}, {42, 17, 63}, {43, 17, 63}, {44, 16, 64}, {75, 1, 79}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message += static_cast<char>('A' + i % 26);
    // The screen before the window opens, compared cell by cell after the window closes.
    Snapshot before = TakeSnapshot();
    Snapshot seen = CountdownSeen(clock_, message, true);

    // The inner width never drops below 45, which holds 42 and 43 characters. At 44 characters the
    // frame widens by one column on each side, to 16..64, and 75 and 80 characters both reach the
    // widest frame, 1..79.
    EXPECT_EQ(At(seen, c.leftFrame, 5).ch, 0xD5);
    EXPECT_EQ(At(seen, c.leftFrame, 5).attr, 0x4E);
    EXPECT_EQ(At(seen, c.rightFrame, 5).ch, 0xB8);
    EXPECT_EQ(At(seen, c.leftFrame, 6).ch, 0xB3);
    EXPECT_EQ(At(seen, c.rightFrame, 6).ch, 0xB3);
    EXPECT_EQ(At(seen, c.leftFrame, 7).ch, 0xD4);
    EXPECT_EQ(At(seen, c.rightFrame, 7).ch, 0xBE);
    // The inner columns: for 44 characters, 64-16-1 = 47.
    int width = c.rightFrame - c.leftFrame - 1;
    // An 80-character message is cut to the 77 columns inside the widest frame.
    std::string shown = message.substr(0, static_cast<std::size_t>(width));
    // The centring the window applies: 44 characters in 47 columns gives (47-44)/2 = 1, so the
    // text starts at column 16+1+1 = 18.
    int textCol = c.leftFrame + 1 + (width - static_cast<int>(shown.size())) / 2;
    EXPECT_EQ(RowText(seen, 6, textCol, static_cast<int>(shown.size())), shown);
    EXPECT_EQ(At(seen, textCol, 6).attr, 0x4F);
    // The whole inner row takes the text attribute, including the padding to the left of the text.
    EXPECT_EQ(At(seen, c.leftFrame + 1, 6).attr, 0x4F);
    EXPECT_NE(RowText(seen, 5, c.leftFrame, width + 2).find(" Error Message! "), std::string::npos);

    // Hidden again: the screen beneath is back, and the key that ended it is still pending.
    EXPECT_TRUE(platform::KeyPressed());
    // Cleared so the next case starts with no key pending.
    platform::ClearKeysForTests();
    Snapshot after = TakeSnapshot();
    for (std::size_t i = 0; i < after.size(); ++i) {
      ASSERT_TRUE(console_test::SameCell(after[i], before[i]))
          << "cell " << i % 80 + 1 << "," << i / 80 + 1;
    }
  }
}

TEST_F(ConsoleTest, CountdownRunsFromNineToOneOnTheFrameWithItsTones) {
  std::vector<std::string> texts;
  clock_.onSleep = [&] {
    // substr(21, 38) starts at column 22 and covers the 38 characters of the countdown text.
    std::string t = platform::ScreenRowText(7).substr(21, 38);
    // Only changes are recorded, since several waits can see the same number.
    if (t.find("continues") != std::string::npos && (texts.empty() || texts.back() != t)) {
      texts.push_back(t);
      // Column 22 still carries the frame attribute, so the text sits on the bottom frame line.
      EXPECT_EQ(platform::ScreenCell(22, 7).attr, 0x4E);
    }
  };
  platform::LocalDateTime start = clock_.Now();
  ErrorCountdown("ERROR!  Opening ACTIVITY.003.  Program Halted!");
  clock_.onSleep = nullptr;
  // The last number is written just before the window goes; the waits saw 9 to 2.
  std::vector<std::string> expected;
  for (int n = 9; n >= 2; --n) {
    expected.push_back(" Automatically continues in " + std::to_string(n) + " seconds ");
  }
  EXPECT_EQ(texts, expected);
  // One 100 Hz tone and a stop open the countdown, then each of the nine seconds has one 250 Hz
  // tone and a stop.
  std::vector<int> tones{100, 0};
  for (int i = 0; i < 9; ++i) {
    tones.push_back(250);
    tones.push_back(0);
  }
  EXPECT_EQ(tones_.hertz, tones);
  platform::LocalDateTime end = clock_.Now();
  // Only minutes and seconds are compared: the clock starts at 09:05:40, so nine waits of at most
  // a second cannot reach the next hour.
  int elapsed = (end.minute * 60 + end.second) - (start.minute * 60 + start.second);
  // The lower bound allows for the first wait ending at the next whole second rather than a full
  // second later.
  EXPECT_GE(elapsed, 8);
  EXPECT_LE(elapsed, 9);
  // A countdown that runs out leaves no key pending.
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(ConsoleTest, SilentCountdownStillWaitsEachSecond) {
  SetSilentMode(true);
  platform::LocalDateTime start = clock_.Now();
  ErrorCountdown("quiet");
  platform::LocalDateTime end = clock_.Now();
  EXPECT_TRUE(tones_.hertz.empty());
  // Silent mode drops the tones but keeps the one-second waits, so at least 8 seconds still pass.
  EXPECT_GE((end.minute * 60 + end.second) - (start.minute * 60 + start.second), 8);
}

TEST_F(ConsoleTest, KeysPendingBeforeTheWindowAreDiscardedAndAKeyEndsTheCountdown) {
  // Pushed before the window opens. ErrorCountdown must discard it, or the countdown would end at
  // once.
  platform::PushKeyForTests('a');
  int ticksSeen = 0;
  clock_.onSleep = [&] {
    std::string t = platform::ScreenRowText(7);
    // ticksSeen makes sure the key is pushed only on the first wait that shows 8.
    if (t.find("continues in 8 seconds") != std::string::npos && ticksSeen++ == 0) {
      platform::PushKeyForTests('k');
    }
  };
  ErrorCountdown("a key ends it");
  clock_.onSleep = nullptr;
  // 9, 8 and then 7 were shown: three ticks after the opening noise.
  EXPECT_EQ(tones_.hertz.size(), 2u + 3u * 2u);
  ASSERT_TRUE(platform::KeyPressed());
  // The key that ended the countdown is left for the caller to read, while the 'a' pushed earlier
  // is gone.
  EXPECT_EQ(platform::ReadKey(), 'k');
  EXPECT_FALSE(platform::KeyPressed());
}

TEST_F(ConsoleTest, WaitNextSecondEndsAtTheNextWholeSecond) {
  // Set just past second 40: WaitNextSecond must stop at 41 and make no tone.
  clock_.Set({1991, 8, 1, 9, 5, 40, 99});
  WaitNextSecond();
  EXPECT_EQ(clock_.Now().second, 41);
  EXPECT_TRUE(tones_.hertz.empty());
  // ErrorTick waits one more second and sounds one 250 Hz tone followed by a stop.
  ErrorTick();
  EXPECT_EQ(clock_.Now().second, 42);
  EXPECT_EQ(tones_.hertz, (std::vector<int>{250, 0}));
}

TEST(ConsoleClose, FarewellLineOnRow12) {
  platform::KitStart();
  ASSERT_TRUE(OpenConsole());
  ShowStartDisplay("banner", "credit");
  // The farewell is drawn after CloseConsole, and every row except row 12 must be blank.
  CloseConsole();
  ShowFarewell("Thank you for using Kestrel!");
  for (int row = 1; row <= 25; ++row) {
    std::string text = platform::ScreenRowText(row);
    if (row == 12) {
      // 26 spaces on each side of the 28 characters fill the 80 columns.
      EXPECT_EQ(text, std::string(26, ' ') + "Thank you for using Kestrel!" + std::string(26, ' '));
    } else {
      EXPECT_EQ(text, std::string(80, ' ')) << row;
    }
  }
  // Column 27 holds the text's first character.
  EXPECT_EQ(platform::ScreenCell(27, 12).attr, 0x0E);
}

}  // namespace
}  // namespace console
