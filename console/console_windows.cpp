// The three console windows and the error noises.
#include <algorithm>
#include <string>

#include "console/activity.h"
#include "console/error_paths.h"
#include "platform/clock.h"
#include "platform/dates.h"
#include "platform/screen_kit.h"
#include "platform/text_helpers.h"

namespace console {
namespace {

using platform::Attr;
using platform::PickAttr;

// Colours as (colour, monochrome) pairs.
constexpr Attr kBackdropText = 0x1F, kBackdropTextMono = 0x07;
constexpr Attr kBackdropFrame = 0x1A, kBackdropFrameMono = 0x0F;
constexpr Attr kActivityText = 0x2F, kActivityTextMono = 0x0F;
constexpr Attr kActivityFrame = 0x21, kActivityFrameMono = 0x07;
constexpr Attr kErrorText = 0x4F, kErrorTextMono = 0x70;
constexpr Attr kErrorFrame = 0x4E, kErrorFrameMono = 0x70;
constexpr Attr kFarewell = 0x0E, kFarewellMono = 0xFF;

// Bytes passed to WindowSpanLine as the left end, the fill and the right end of each divider line
// drawn across a window.
constexpr std::uint8_t kSpanLeft = 0xC3, kSpanFill = 0xC4, kSpanRight = 0xB4;
// Passed to WindowExplode when the activity and error windows are opened.
constexpr int kExplodeMs = 10;
// ShowActivity centres any text shorter than this and pads it to exactly this width; longer text
// is written as given.
constexpr std::size_t kPaneWidth = 58;
// More keys than anyone types ahead (the PC keyboard buffer held 15).
constexpr int kTypeAheadMax = 256;
constexpr int kErrorWideningMax = 16;  // keeps the widened frame on the screen

// Each pointer stays null until OpenConsole opens its window and returns to null in ReleaseWindow,
// and every drawing function checks for null, so a run whose windows failed or were released still
// reaches the transcript.
struct Windows {
  platform::Window* backdrop = nullptr;
  platform::Window* activity = nullptr;
  platform::Window* error = nullptr;
};
Windows windows;
// Only silences the tones; the countdown still waits a second per step.
bool silentMode = false;

void SpanLine(platform::Window* w, int rowOffset) {
  platform::WindowSpanLine(w, kSpanLeft, kSpanFill, kSpanRight, rowOffset);
}

// Row offsets inside the activity window: the three panes sit at 1, 3 and 5, around the divider
// lines OpenConsole draws at offsets 2 and 4.
int PaneRow(int line) {
  switch (line) {
    case kStatusLine:
      return 1;
    case kRetryLine:
      return 5;
    default:
      return 3;  // the CallerLine, also for any other number
  }
}

// The null check and the reset make a second release of the same window do nothing, so
// CloseConsole and the fatal path can both come through here.
void ReleaseWindow(platform::Window*& w) {
  if (w == nullptr) return;
  platform::WindowHide(w);
  platform::WindowRelease(w);
  w = nullptr;
}

}  // namespace

void SetSilentMode(bool silent) {
  silentMode = silent;
}
bool SilentMode() {
  return silentMode;
}

// Returns false at the first window that cannot be opened; windows opened before it stay in
// `windows`, where ReleaseConsoleWindows can still find them.
bool OpenConsole() {
  platform::WindowOptions plain;
  windows.backdrop = platform::WindowOpen(2, 2, 79, 24, kBackdropText, kBackdropFrame, plain);
  if (windows.backdrop == nullptr) return false;
  platform::WindowFrameColour(windows.backdrop, kBackdropFrame, kBackdropFrameMono);
  platform::WindowTextColour(windows.backdrop, kBackdropText, kBackdropTextMono);
  SpanLine(windows.backdrop, 2);   // screen row 3
  SpanLine(windows.backdrop, 22);  // screen row 23
  platform::WindowHiddenCursor(windows.backdrop);

  windows.activity = platform::WindowOpen(10, 11, 71, 15, kActivityText, kActivityFrame, plain);
  if (windows.activity == nullptr) return false;
  platform::WindowFrameColour(windows.activity, kActivityFrame, kActivityFrameMono);
  platform::WindowTextColour(windows.activity, kActivityText, kActivityTextMono);
  platform::WindowTitle(windows.activity, " Activity Window ",
                        PickAttr(kActivityFrame, kActivityFrameMono));
  SpanLine(windows.activity, 2);  // screen row 12
  SpanLine(windows.activity, 4);  // screen row 14
  platform::WindowShadow(windows.activity);
  platform::WindowHiddenCursor(windows.activity);
  platform::WindowExplode(windows.activity, kExplodeMs);

  platform::WindowOptions resizable;
  resizable.resizable = true;
  // Opened resizable because ErrorCountdown widens it sideways for long messages and narrows it
  // again afterwards.
  windows.error = platform::WindowOpen(18, 6, 62, 6, kErrorText, kErrorFrame, resizable);
  if (windows.error == nullptr) return false;
  platform::WindowFrameColour(windows.error, kErrorFrame, kErrorFrameMono);
  platform::WindowTextColour(windows.error, kErrorText, kErrorTextMono);
  platform::WindowTitle(windows.error, " Error Message! ", PickAttr(kErrorFrame, kErrorFrameMono));
  platform::WindowShadow(windows.error);
  platform::WindowHiddenCursor(windows.error);
  platform::WindowExplode(windows.error, kExplodeMs);
  return true;
}

// The screen is cleared first so the backdrop is drawn on an empty screen; only the banner, not
// the credit, goes to the transcript.
void ShowStartDisplay(std::string_view banner, std::string_view credit) {
  platform::ClearScreen(platform::TextAttr());
  if (windows.backdrop != nullptr) {
    platform::WindowShow(windows.backdrop);
    Attr text = PickAttr(kBackdropText, kBackdropTextMono);
    platform::WindowWriteCentred(windows.backdrop, banner, 1, text);
    platform::WindowWriteCentred(windows.backdrop, credit, 23, text);
  }
  if (windows.activity != nullptr) platform::WindowShow(windows.activity);
  platform::Present();
  platform::TranscriptLine(banner);
}

// The transcript gets the text as given, without the centring and padding used on screen.
void ShowActivity(std::string_view text, int line) {
  if (windows.activity != nullptr) {
    // Centred in 58 columns and padded out, so the pane's earlier text is wiped.
    std::string padded(text);
    if (text.size() < kPaneWidth) {
      padded = platform::CentreText(text, kPaneWidth);
      padded.resize(kPaneWidth, ' ');
    }
    platform::WindowWriteCentred(windows.activity, padded, PaneRow(line),
                                 PickAttr(kActivityText, kActivityTextMono));
    platform::Present();
  }
  platform::TranscriptLine(text);
}

// Polls every 10 ms until the clock's value changes, so the wait ends at the next tick and the
// first call may return in well under a second.
void WaitNextSecond() {
  platform::Time start = platform::CurrentTime();
  while (platform::CurrentTime() == start) platform::TheClock().Sleep(10);
}

void ErrorTick() {
  WaitNextSecond();
  if (!silentMode) {
    platform::Tone(250);
    platform::Pause(20);
    platform::Silence();
  }
}

void ErrorCountdown(std::string_view message) {
  int widening = 0;
  // Worked example: a 60-character message widens by (60 - 42) / 2 = 9 on each side, turning
  // columns 18..62 into 9..71. An 80-character message gives 19, which is capped at 16, so the
  // window spans 2..78.
  if (message.size() > 42) {
    widening = std::min(static_cast<int>((message.size() - 42) / 2), kErrorWideningMax);
  }
  if (!silentMode) {
    platform::Tone(100);
    platform::Pause(300);
    platform::Silence();
  }
  platform::Window* w = windows.error;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (w != nullptr) {
    platform::WindowArea(w, x1, y1, x2, y2);
    platform::WindowResize(w, x1 - widening, y1, x2 + widening, y2);
    platform::WindowShow(w);
    platform::WindowWriteCentred(w, message, 1, PickAttr(kErrorText, kErrorTextMono));
    platform::Present();
  }
  // Only the keys typed ahead are discarded: a stream that never ends (input from /dev/zero or
  // `yes`) would keep this loop going for ever, so it stops after a keyboard buffer's worth.
  for (int taken = 0; taken < kTypeAheadMax && platform::KeyPressed(); ++taken) platform::ReadKey();
  platform::TranscriptLine(message);

  // The key that ends the countdown is left pending.
  int n = 9;
  do {
    if (silentMode) {
      WaitNextSecond();
    } else {
      ErrorTick();
    }
    if (w != nullptr) {
      platform::WriteAt(" Automatically continues in " + platform::IntToText(n) + " seconds ", 7,
                        22, PickAttr(kErrorFrame, kErrorFrameMono));
      platform::Present();
    }
    --n;
  } while (!platform::KeyPressed() && n != 0);

  // Undoes the widening on each side, so the next error starts again from the width OpenConsole
  // gave the window.
  if (w != nullptr) {
    platform::WindowHide(w);
    platform::WindowArea(w, x1, y1, x2, y2);
    platform::WindowResize(w, x1 + widening, y1, x2 - widening, y2);
    platform::Present();
  }
}

// Used by error_paths to decide whether a console line would land inside a window.
bool ConsoleWindowsUp() {
  return (windows.backdrop != nullptr && platform::WindowShown(windows.backdrop)) ||
         (windows.activity != nullptr && platform::WindowShown(windows.activity));
}

// Each window is hidden before it is released. The kit's window stack is released after the three
// windows, and one Present shows the result.
void ReleaseConsoleWindows() {
  ReleaseWindow(windows.activity);
  ReleaseWindow(windows.backdrop);
  // The error window is hidden by now; it is released too so that nothing is left behind.
  ReleaseWindow(windows.error);
  platform::ReleaseWindowStack();
  platform::Present();
}

// Cursor and saved text attribute are restored only after the windows are gone.
void CloseConsole() {
  ReleaseConsoleWindows();
  platform::NormalCursor();
  console::RestoreSavedState();
}

// Example: a 40-character text on an 80-column screen starts at column 1 + (80 - 40) / 2 = 21.
// Text as wide as the screen or wider starts at column 1.
void ShowFarewell(std::string_view text) {
  platform::ClearScreen(platform::TextAttr());
  int column = 1;
  if (text.size() < platform::kScreenCols) {
    column += static_cast<int>((platform::kScreenCols - text.size()) / 2);
  }
  platform::WriteAt(text, 12, column, PickAttr(kFarewell, kFarewellMono));
  platform::GotoXY(1, 13);
  platform::Present();
  platform::TranscriptLine(text);
}

}  // namespace console
