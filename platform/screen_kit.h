#pragma once
// The screen kit: one virtual 80 x 25 text screen of (character, attribute) cells with
// framed windows, the keyboard and tones (the text helpers are in platform/text_helpers.h).
// Rows and columns count from 1. An attribute holds the background colour in its high nibble.
//
// When standard output is a terminal a presenter draws the virtual screen (code page 437 as
// UTF-8, ANSI colours, changed cells only). Otherwise nothing is drawn and the console writes
// a transcript instead (TranscriptLine).
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using Attr = std::uint8_t;
constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  Attr attr = 0x07;
};

// ---- start-up and display state --------------------------------------------------------
void KitStart();                          // runs first; clears the virtual screen
void KitReReadDisplay(bool useShadowScreen);
bool KitColourDisplay();                  // always true here
bool KitDrawsToTerminal();                // standard output is a terminal
Attr TextAttr();
void SetTextAttr(Attr attr);
Attr PickAttr(Attr colour, Attr mono);    // the first on a colour display

// ---- the virtual screen (tests read it) ------------------------------------------------
Cell ScreenCell(int col, int row);
std::string ScreenRowText(int row);       // the 80 characters of a row, code page 437 bytes
void ClearScreen(Attr attr);              // the whole screen
void WriteAt(std::string_view text, int row, int col, Attr attr);  // straight on the screen
void Present();                           // redraws changed cells when drawing to a terminal

// ---- current window, cursor and standard output ----------------------------------------
void ClearWindow();                       // current window blanked in the text attribute
void GotoXY(int col, int row);            // current-window coordinates
void WriteCentred(std::string_view text, int row, Attr attr);  // on a row of the current window
void NormalCursor();
// Text the program writes to standard output: into the current window at its cursor while
// windows are shown, else to the terminal as ordinary text (with colour only on a terminal).
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text = {});
// One transcript line (code page 437 text, written as UTF-8 and flushed) when standard
// output is not a terminal; nothing otherwise.
void TranscriptLine(std::string_view text);

// ---- windows ---------------------------------------------------------------------------
struct WindowOptions {
  bool framed = true;
  bool clearWhenShown = true;
  bool resizable = false;
};
class Window;  // opaque
// Text area x1,y1 .. x2,y2 (screen columns and rows); the frame lies one cell outside it.
// nullptr on failure.
Window* WindowOpen(int x1, int y1, int x2, int y2, Attr textColour, Attr frameColour,
                   WindowOptions options);
void WindowFrameColour(Window* w, Attr colour, Attr mono);
void WindowTextColour(Window* w, Attr colour, Attr mono);
void WindowTitle(Window* w, std::string_view title, Attr attr);
// A line across the whole frame width at `rowOffset` rows below the frame's top row.
void WindowSpanLine(Window* w, std::uint8_t left, std::uint8_t fill, std::uint8_t right,
                    int rowOffset);
void WindowShadow(Window* w);
void WindowHiddenCursor(Window* w);
void WindowExplode(Window* w, int stepDelayMs);
void WindowShow(Window* w);               // drawn and made current
void WindowHide(Window* w);               // screen beneath returns; previous window current
void WindowRelease(Window* w);            // frees it (hides it first when shown)
void ReleaseWindowStack();                // hides and forgets every shown window
void WindowArea(const Window* w, int& x1, int& y1, int& x2, int& y2);
bool WindowResize(Window* w, int x1, int y1, int x2, int y2);  // only while hidden
void WindowWriteCentred(Window* w, std::string_view text, int windowRow, Attr attr);
bool WindowShown(const Window* w);

// ---- keyboard and sound ----------------------------------------------------------------
bool KeyPressed();                        // test without taking
int ReadKey();                            // take a key (-1 when none)
void Tone(int hertz);                     // lasts until Silence
void Silence();
void Pause(int ms);

// Tests: keys arriving at the keyboard, and a record of tones ("750Hz", "off").
void PushKeyForTests(int key);
void ClearKeysForTests();
struct ToneEvent {
  int hertz;  // 0 = silence
};
class ToneSink {
 public:
  virtual ~ToneSink() = default;
  virtual void Emit(ToneEvent e) = 0;
};
ToneSink* SetToneSinkForTests(ToneSink* sink);  // nullptr: the speaker (or nowhere)

}  // namespace platform
