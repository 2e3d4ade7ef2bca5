#pragma once
// The cells of the virtual screen and the state every part of the screen kit shares: the
// text attribute and whether the normal cursor is on. Rows and columns count from 1.
#include <vector>

#include "platform/screen_kit.h"

namespace platform::kit {

struct Rect {
  int x1 = 1, y1 = 1, x2 = kScreenCols, y2 = kScreenRows;
  bool Contains(int col, int row) const { return col >= x1 && col <= x2 && row >= y1 && row <= y2; }
  int Width() const { return x2 - x1 + 1; }
  int Height() const { return y2 - y1 + 1; }
};

bool OnScreen(int col, int row);
Cell GetCell(int col, int row);                              // blank off the screen
void PutCell(int col, int row, std::uint8_t ch, Attr attr);  // ignored off the screen
void SetCellAttr(int col, int row, Attr attr);
void FillRect(const Rect& r, std::uint8_t ch, Attr attr);
// Text on one row from `col`, cut at column `lastCol` (and the screen edge).
void PutText(std::string_view text, int row, int col, int lastCol, Attr attr);
void ClearCells(Attr attr);

// The cells of a rectangle (clipped to the screen), row by row.
std::vector<Cell> CaptureRect(const Rect& r);

bool NormalCursorOn();
void SetNormalCursorOn(bool on);

}  // namespace platform::kit
