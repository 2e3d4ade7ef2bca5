/*
 * Keeps one 1-based grid of cells, the current text attribute and the normal-cursor flag in a
 * single function-local static, and gives bounds-checked access to it. A read off the grid gives a
 * blank Cell and a write off the grid is ignored. The kit functions only change cells; the
 * platform-level ClearScreen and WriteAt change cells and then call Present to show them.
 */
#include "platform/virtual_screen.h"

namespace platform {
namespace {

struct ScreenState {
  Cell cells[kScreenRows][kScreenCols];
  Attr textAttr = 0x07;
  bool normalCursor = true;
};

// Built on first use, so the state exists whenever any caller first reaches it, whatever the
// static initialisation order across files.
ScreenState& State() {
  static ScreenState state;
  return state;
}

}  // namespace

namespace kit {

bool OnScreen(int col, int row) {
  return col >= 1 && col <= kScreenCols && row >= 1 && row <= kScreenRows;
}

Cell GetCell(int col, int row) {
  if (!OnScreen(col, row)) return Cell{};
  return State().cells[row - 1][col - 1];
}

void PutCell(int col, int row, std::uint8_t ch, Attr attr) {
  if (!OnScreen(col, row)) return;
  State().cells[row - 1][col - 1] = Cell{ch, attr};
}

void SetCellAttr(int col, int row, Attr attr) {
  if (!OnScreen(col, row)) return;
  State().cells[row - 1][col - 1].attr = attr;
}

void FillRect(const Rect& r, std::uint8_t ch, Attr attr) {
  for (int row = r.y1; row <= r.y2; ++row) {
    for (int col = r.x1; col <= r.x2; ++col) PutCell(col, row, ch, attr);
  }
}

void PutText(std::string_view text, int row, int col, int lastCol, Attr attr) {
  for (char c : text) {
    // Stops at lastCol or the right edge, whichever comes first. Columns left of 1 are not
    // shifted; PutCell simply drops them one by one.
    if (col > lastCol || col > kScreenCols) break;
    PutCell(col++, row, static_cast<std::uint8_t>(c), attr);
  }
}

void ClearCells(Attr attr) {
  // A default Rect spans the whole screen, 1..kScreenCols by 1..kScreenRows.
  FillRect(Rect{}, ' ', attr);
}

std::vector<Cell> CaptureRect(const Rect& r) {
  std::vector<Cell> out;
  for (int row = r.y1; row <= r.y2; ++row) {
    // Off-screen positions come back as GetCell's blank Cell, so the vector holds Width() times
    // Height() entries.
    for (int col = r.x1; col <= r.x2; ++col) out.push_back(GetCell(col, row));
  }
  return out;
}

bool NormalCursorOn() {
  return State().normalCursor;
}
void SetNormalCursorOn(bool on) {
  State().normalCursor = on;
}

}  // namespace kit

Cell ScreenCell(int col, int row) {
  return kit::GetCell(col, row);
}

std::string ScreenRowText(int row) {
  std::string out;
  for (int col = 1; col <= kScreenCols; ++col) out += static_cast<char>(ScreenCell(col, row).ch);
  return out;
}

void ClearScreen(Attr attr) {
  kit::ClearCells(attr);
  Present();
}

void WriteAt(std::string_view text, int row, int col, Attr attr) {
  kit::PutText(text, row, col, kScreenCols, attr);
  Present();
}

Attr TextAttr() {
  return State().textAttr;
}
void SetTextAttr(Attr attr) {
  State().textAttr = attr;
}
// The mono attribute is ignored and the colour one is always returned, matching KitColourDisplay's
// constant true.
Attr PickAttr(Attr colour, Attr /*mono*/) {
  return colour;
}
bool KitColourDisplay() {
  return true;
}

}  // namespace platform
