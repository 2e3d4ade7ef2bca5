// Shows the screen kit on a terminal: the console's windows, every code page 437 glyph, an
// error countdown and the farewell line. Run it in a terminal of at least 80 x 25.
#include <string>

#include "platform/clock.h"
#include "platform/screen_kit.h"
#include "platform/text_helpers.h"

int main() {
  using namespace platform;
  // The kit is started before any window is opened or anything is written.
  KitStart();
  ClearScreen(0x07);
  Window* backdrop = WindowOpen(2, 2, 79, 24, 0x1F, 0x1A, {});
  Window* activity = WindowOpen(10, 11, 71, 15, 0x2F, 0x21, {});
  Window* error = WindowOpen(18, 6, 62, 6, 0x4F, 0x4E, {true, true, true});
  // If any of the three windows could not be opened, the demo exits with 1 before drawing
  // anything.
  if (!backdrop || !activity || !error) return 1;
  WindowSpanLine(backdrop, 0xC3, 0xC4, 0xB4, 2);
  WindowSpanLine(backdrop, 0xC3, 0xC4, 0xB4, 22);
  WindowTitle(activity, " Activity Window ", 0x21);
  WindowSpanLine(activity, 0xC3, 0xC4, 0xB4, 2);
  WindowSpanLine(activity, 0xC3, 0xC4, 0xB4, 4);
  WindowShadow(activity);
  WindowHiddenCursor(activity);
  WindowExplode(activity, 10);
  WindowTitle(error, " Error Message! ", 0x4E);
  WindowShadow(error);
  WindowHiddenCursor(error);
  WindowExplode(error, 10);

  WindowShow(backdrop);
  WriteCentred("Kestrel? \x07 Version 3.50 \x07 Compile date (08/01/91)", 1, 0x1F);
  WriteCentred("screen kit demo", 23, 0x1F);
  // Every glyph, 64 to a row, on rows 4..7 of the screen.
  for (int r = 0; r < 4; ++r) {
    std::string codes;
    // r * 64 + i runs from 0 to 255 over the four rows, so every code is written once.
    for (int i = 0; i < 64; ++i) codes += static_cast<char>(r * 64 + i);
    // The attribute steps down one per row: 0x1E, 0x1D, 0x1C, then 0x1B.
    WriteAt(codes, 4 + r, 9, static_cast<Attr>(0x1E - r));
  }
  // Sixteen swatches, one per foreground colour c, all on background 1 (c | 0x10), placed 3
  // columns apart from column 9.
  for (int c = 0; c < 16; ++c) WriteAt("\xDB\xDB", 20, 9 + c * 3, static_cast<Attr>(c | 0x10));
  WindowShow(activity);
  WindowWriteCentred(activity, CentreText("Opening activity log", 58), 1, 0x2F);
  WindowWriteCentred(activity, CentreText("JOHN DOE \x81\x82", 58), 3, 0x2F);
  Pause(500);
  const std::string message = "ERROR!  Opening ACTIVITY.003.  Program Halted!";
  WindowShow(error);
  WindowWriteCentred(error, message, 1, 0x4F);
  // The countdown shows 3, 2 and 1, each for 400 ms.
  for (int n = 3; n > 0; --n) {
    WriteAt(" Automatically continues in " + IntToText(n) + " seconds ", 7, 22, 0x4E);
    Pause(400);
  }
  // The windows are hidden in the reverse of the order they were shown.
  WindowHide(error);
  Pause(300);
  WindowHide(activity);
  WindowHide(backdrop);
  // The window stack is released only after every window is hidden. The cursor is then restored
  // for the farewell line.
  ReleaseWindowStack();
  NormalCursor();
  WriteAt(CentreText("Thank you for using Kestrel!", 80), 12, 1, 14);
  GotoXY(1, 13);
  return 0;
}
