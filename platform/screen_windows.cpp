/*
 * Keeps the framed windows of the virtual screen. A registry owns every opened Window, and a stack
 * lists the shown ones with the current one last. Showing a window saves the cells it may cover
 * and the current text attribute, then draws its cleared area, frame, title, span lines and
 * shadow. Hiding puts the saved cells back wherever the window covered them and restores the
 * attribute. Since each window saves only what lay beneath it when it was shown, hiding a window
 * that is not on top first lifts every window above it, keeping their faces and cursors, and lays
 * them back afterwards.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/window_stack.h"

namespace platform {

// The frame of every window (code page 437): double lines across, single lines down.
constexpr std::uint8_t kFrameTopLeft = 0xD5, kFrameTopRight = 0xB8, kFrameBottomLeft = 0xD4,
                       kFrameBottomRight = 0xBE, kFrameAcross = 0xCD, kFrameDown = 0xB3;
// Shadow cells keep their characters; only their attribute changes to this value.
constexpr Attr kShadowAttr = 0x08;

// Holds how one window looks, which may be set before or after it is shown, and, while it is
// shown, what lay beneath it and its own cursor.
class Window {
 public:
  kit::Rect area;
  Attr textAttr = 0x07;
  Attr frameAttr = 0x07;
  WindowOptions options;
  std::string title;
  Attr titleAttr = 0x07;
  struct Span {
    std::uint8_t left, fill, right;
    int rowOffset;
  };
  std::vector<Span> spans;
  bool shadow = false;
  bool hiddenCursor = false;
  bool explode = false;
  int explodeDelayMs = 0;

  bool shown = false;
  // PutBackCovered indexes this row by row over Bounds(), so it must be captured in that order and
  // over that same rectangle.
  std::vector<Cell> beneath;  // the cells of Bounds() before it was shown
  Attr attrBefore = 0x07;     // the text attribute before it was shown
  kit::Cursor cursor;

  // The frame's rectangle (the text area itself when unframed).
  kit::Rect Outline() const {
    if (!options.framed) return area;
    return kit::Rect{area.x1 - 1, area.y1 - 1, area.x2 + 1, area.y2 + 1};
  }
  // Everything the window may cover: outline plus the shadow's two columns and one row.
  kit::Rect Bounds() const {
    kit::Rect r = Outline();
    // For example, a framed area of columns 10..20 and rows 5..8 has outline 9..21 × 4..9 and
    // bounds 9..23 × 4..10.
    r.x2 += 2;
    r.y2 += 1;
    return r;
  }
  bool InShadow(int col, int row) const {
    if (!shadow) return false;
    const kit::Rect o = Outline();
    // The shadow is two columns right of the outline, starting one row below its top, plus the row
    // just under it, shifted two columns right. For outline 9..21 × 4..9 that is columns 22..23 on
    // rows 5..9, and row 10 at columns 11..23.
    if (col > o.x2 && col <= o.x2 + 2 && row > o.y1 && row <= o.y2) return true;
    return row == o.y2 + 1 && col >= o.x1 + 2 && col <= o.x2 + 2;
  }
  bool Covers(int col, int row) const { return Outline().Contains(col, row) || InShadow(col, row); }
};

namespace {

// all owns the windows. stack holds plain pointers into all, so a window must leave stack
// (WindowRelease hides it first) before it is freed.
struct WindowRegistry {
  std::vector<std::unique_ptr<Window>> all;  // every open window; freed at release
  std::vector<Window*> stack;                // shown windows, the current one last
  kit::Cursor screenCursor;                  // when no window is shown
};

WindowRegistry& Registry() {
  static WindowRegistry registry;
  return registry;
}

// Every public call checks its pointer here, so nullptr or a pointer that is no longer registered
// makes the call do nothing.
bool Known(const Window* w) {
  if (w == nullptr) return false;
  for (const auto& p : Registry().all) {
    if (p.get() == w) return true;
  }
  return false;
}

// The frame must fit as well: a framed area starting at column 1 is refused because its frame
// would fall in column 0.
bool FitsOnScreen(const kit::Rect& area, bool framed) {
  if (area.x1 > area.x2 || area.y1 > area.y2) return false;
  const int m = framed ? 1 : 0;
  return area.x1 - m >= 1 && area.x2 + m <= kScreenCols && area.y1 - m >= 1 &&
         area.y2 + m <= kScreenRows;
}

void DrawFrameLines(const kit::Rect& o, Attr attr) {
  for (int col = o.x1 + 1; col < o.x2; ++col) {
    kit::PutCell(col, o.y1, kFrameAcross, attr);
    kit::PutCell(col, o.y2, kFrameAcross, attr);
  }
  for (int row = o.y1 + 1; row < o.y2; ++row) {
    kit::PutCell(o.x1, row, kFrameDown, attr);
    kit::PutCell(o.x2, row, kFrameDown, attr);
  }
  // The corners are drawn after the lines.
  kit::PutCell(o.x1, o.y1, kFrameTopLeft, attr);
  kit::PutCell(o.x2, o.y1, kFrameTopRight, attr);
  kit::PutCell(o.x1, o.y2, kFrameBottomLeft, attr);
  kit::PutCell(o.x2, o.y2, kFrameBottomRight, attr);
}

// Frame lines, title and span lines of a shown window.
void DrawFrame(const Window& w) {
  if (!w.options.framed) return;
  const kit::Rect o = w.Outline();
  DrawFrameLines(o, w.frameAttr);
  if (!w.title.empty()) {
    const int width = w.area.Width();
    const int len = static_cast<int>(w.title.size());
    // A 6-character title in a width of 20 starts at x1 + 7. A title as wide as the area or wider
    // starts at x1, with x2 passed to PutText as the last column.
    const int start = w.area.x1 + (len < width ? (width - len) / 2 : 0);
    kit::PutText(w.title, o.y1, start, w.area.x2, w.titleAttr);
  }
  for (const Window::Span& s : w.spans) {
    const int row = o.y1 + s.rowOffset;
    // An offset of 0 redraws the top frame row. An offset that falls outside the outline is
    // skipped.
    if (row < o.y1 || row > o.y2) continue;
    kit::PutCell(o.x1, row, s.left, w.frameAttr);
    for (int col = o.x1 + 1; col < o.x2; ++col) kit::PutCell(col, row, s.fill, w.frameAttr);
    kit::PutCell(o.x2, row, s.right, w.frameAttr);
  }
}

void DrawShadow(const Window& w) {
  const kit::Rect b = w.Bounds();
  for (int row = b.y1; row <= b.y2; ++row) {
    for (int col = b.x1; col <= b.x2; ++col) {
      if (w.InShadow(col, row)) kit::SetCellAttr(col, row, kShadowAttr);
    }
  }
}

void DrawWhole(const Window& w) {
  if (w.options.clearWhenShown) kit::FillRect(w.area, ' ', w.textAttr);
  DrawFrame(w);
  // The shadow is drawn last, changing only the attribute of cells already on screen beside and
  // below the outline.
  DrawShadow(w);
}

// Puts saved cells of the window's bounds back where the window covers them.
void PutBackCovered(const Window& w, const std::vector<Cell>& saved) {
  // Only cells the window covers are put back. The corner cells of Bounds() outside both the
  // outline and the shadow keep whatever is on the screen now.
  const kit::Rect b = w.Bounds();
  std::size_t i = 0;
  for (int row = b.y1; row <= b.y2; ++row) {
    for (int col = b.x1; col <= b.x2; ++col, ++i) {
      if (i < saved.size() && w.Covers(col, row)) {
        kit::PutCell(col, row, saved[i].ch, saved[i].attr);
      }
    }
  }
}

// Explode frames: the outline grown from (or shrunk to) its centre, `step` of `steps`.
kit::Rect ExplodeStep(const kit::Rect& full, int step, int steps) {
  // For full columns 9..21, step 1 of 3: cx = 15, x1 = 15 − 6·1/3 = 13, x2 = 15 + 6·1/3 = 17.
  const int cx = (full.x1 + full.x2) / 2, cy = (full.y1 + full.y2) / 2;
  kit::Rect r;
  r.x1 = cx - (cx - full.x1) * step / steps;
  r.x2 = cx + (full.x2 - cx) * step / steps;
  r.y1 = cy - (cy - full.y1) * step / steps;
  r.y2 = cy + (full.y2 - cy) * step / steps;
  return r;
}

int ExplodeSteps(const Window& w) {
  const kit::Rect o = w.Outline();
  // A quarter of the outline's larger side, clamped to 1..12: an outline 40 wide takes 10 steps.
  return std::clamp(std::max(o.Width(), o.Height()) / 4, 1, 12);
}

void Explode(const Window& w, bool growing) {
  // Nothing is animated without a terminal, so transcripts and tests see no in-between frames.
  if (!w.explode || !KitDrawsToTerminal()) return;
  const int steps = ExplodeSteps(w);
  // Frames 1 to steps − 1 are drawn here. Each frame first restores the cells beneath, so a
  // shrinking box leaves no trail. The full window itself is drawn by DrawWhole, or removed by
  // Undraw.
  for (int i = 1; i < steps; ++i) {
    const int step = growing ? i : steps - i;
    PutBackCovered(w, w.beneath);
    const kit::Rect box = ExplodeStep(w.Outline(), step, steps);
    kit::FillRect(box, ' ', w.textAttr);
    if (w.options.framed) DrawFrameLines(box, w.frameAttr);
    Present();
    if (w.explodeDelayMs > 0) TheClock().Sleep(w.explodeDelayMs);
  }
  PutBackCovered(w, w.beneath);
}

void Draw(Window& w) {
  // beneath is captured before anything is drawn, because Explode restores from it on every frame.
  w.beneath = kit::CaptureRect(w.Bounds());
  w.attrBefore = TextAttr();
  Explode(w, true);
  DrawWhole(w);
  w.shown = true;
  w.cursor = kit::Cursor{};
  Registry().stack.push_back(&w);
  SetTextAttr(w.textAttr);
}

// Lifted windows are undrawn with explode false, so only the window actually being hidden
// animates.
void Undraw(Window& w, bool explode) {
  if (explode) Explode(w, false);
  PutBackCovered(w, w.beneath);
  w.shown = false;
  w.beneath.clear();
  auto& stack = Registry().stack;
  stack.erase(std::remove(stack.begin(), stack.end(), &w), stack.end());
  SetTextAttr(w.attrBefore);
}

}  // namespace

namespace kit {

Rect CurrentArea() {
  const auto& stack = Registry().stack;
  return stack.empty() ? Rect{} : stack.back()->area;
}

// Returns a reference into the top window, or into the registry when none is shown. The reference
// may dangle after the stack changes.
Cursor& CurrentCursor() {
  auto& r = Registry();
  return r.stack.empty() ? r.screenCursor : r.stack.back()->cursor;
}

bool WindowsShown() {
  return !Registry().stack.empty();
}

bool CurrentHidesCursor() {
  const auto& stack = Registry().stack;
  return !stack.empty() && stack.back()->hiddenCursor;
}

// Drops the shown state without putting any cells back; KitStart clears the cells right after
// calling this. The windows stay registered and can be shown again.
void ForgetShownWindows() {
  auto& r = Registry();
  for (Window* w : r.stack) {
    w->shown = false;
    w->beneath.clear();
  }
  r.stack.clear();
  r.screenCursor = Cursor{};
}

}  // namespace kit

Window* WindowOpen(int x1, int y1, int x2, int y2, Attr textColour, Attr frameColour,
                   WindowOptions options) {
  const kit::Rect area{x1, y1, x2, y2};
  if (!FitsOnScreen(area, options.framed)) return nullptr;
  auto w = std::make_unique<Window>();
  w->area = area;
  w->textAttr = textColour;
  w->frameAttr = frameColour;
  // The title starts in the frame colour. Colours given here are used as they are, without going
  // through PickAttr.
  w->titleAttr = frameColour;
  w->options = options;
  Registry().all.push_back(std::move(w));
  return Registry().all.back().get();
}

void WindowFrameColour(Window* w, Attr colour, Attr mono) {
  if (!Known(w)) return;
  w->frameAttr = PickAttr(colour, mono);
  if (w->shown) {
    DrawFrame(*w);
    Present();
  }
}

void WindowTextColour(Window* w, Attr colour, Attr mono) {
  if (!Known(w)) return;
  w->textAttr = PickAttr(colour, mono);
  // The text attribute becomes current only for the top window; a covered window's colour takes
  // effect when it is next on top.
  if (w->shown && Registry().stack.back() == w) SetTextAttr(w->textAttr);
}

void WindowTitle(Window* w, std::string_view title, Attr attr) {
  if (!Known(w)) return;
  w->title = std::string(title);
  w->titleAttr = attr;
  if (w->shown) {
    DrawFrame(*w);
    Present();
  }
}

void WindowSpanLine(Window* w, std::uint8_t left, std::uint8_t fill, std::uint8_t right,
                    int rowOffset) {
  if (!Known(w)) return;
  w->spans.push_back(Window::Span{left, fill, right, rowOffset});
  if (w->shown) {
    DrawFrame(*w);
    Present();
  }
}

void WindowShadow(Window* w) {
  if (Known(w)) w->shadow = true;
}

void WindowHiddenCursor(Window* w) {
  if (Known(w)) w->hiddenCursor = true;
}

void WindowExplode(Window* w, int stepDelayMs) {
  if (!Known(w)) return;
  w->explode = true;
  w->explodeDelayMs = std::max(0, stepDelayMs);
}

void WindowShow(Window* w) {
  if (!Known(w) || w->shown) return;
  Draw(*w);
  Present();
}

void WindowHide(Window* w) {
  if (!Known(w) || !w->shown) return;
  auto& stack = Registry().stack;
  // Windows shown after this one are lifted off with what they show, and put back after.
  struct Lifted {
    Window* w;
    std::vector<Cell> face;
    kit::Cursor cursor;
  };
  std::vector<Lifted> lifted;
  // For example, with a stack A, B, C, hiding A undraws C and then B without animation, undraws A
  // with it, and then lays B and then C back on.
  while (stack.back() != w) {
    Window* top = stack.back();
    lifted.push_back(Lifted{top, kit::CaptureRect(top->Bounds()), top->cursor});
    Undraw(*top, false);
  }
  Undraw(*w, true);
  for (auto it = lifted.rbegin(); it != lifted.rend(); ++it) {
    Window& top = *it->w;
    // beneath is captured again from the screen as it is now, without the hidden window, before
    // the face is put back. A later hide then uncovers the right cells.
    top.beneath = kit::CaptureRect(top.Bounds());
    top.attrBefore = TextAttr();
    PutBackCovered(top, it->face);
    top.shown = true;
    top.cursor = it->cursor;
    stack.push_back(&top);
    SetTextAttr(top.textAttr);
  }
  Present();
}

void WindowRelease(Window* w) {
  if (!Known(w)) return;
  // WindowHide does nothing when the window is not shown. Either way the window leaves the stack
  // before its unique_ptr is erased.
  WindowHide(w);
  auto& all = Registry().all;
  all.erase(std::remove_if(all.begin(), all.end(), [w](const auto& p) { return p.get() == w; }),
            all.end());
}

void ReleaseWindowStack() {
  while (!Registry().stack.empty()) WindowHide(Registry().stack.back());
}

void WindowArea(const Window* w, int& x1, int& y1, int& x2, int& y2) {
  if (!Known(w)) {
    x1 = y1 = x2 = y2 = 0;
    return;
  }
  x1 = w->area.x1;
  y1 = w->area.y1;
  x2 = w->area.x2;
  y2 = w->area.y2;
}

bool WindowResize(Window* w, int x1, int y1, int x2, int y2) {
  // Only a hidden window may be resized, because the bounds of a shown one are tied to the beneath
  // cells saved for it.
  if (!Known(w) || w->shown || !w->options.resizable) return false;
  const kit::Rect area{x1, y1, x2, y2};
  if (!FitsOnScreen(area, w->options.framed)) return false;
  w->area = area;
  return true;
}

void WindowWriteCentred(Window* w, std::string_view text, int windowRow, Attr attr) {
  // windowRow counts from 1 within the text area; rows outside it are ignored.
  if (!Known(w) || !w->shown || windowRow < 1 || windowRow > w->area.Height()) return;
  const int width = w->area.Width();
  const int len = static_cast<int>(text.size());
  const int start = w->area.x1 + (len < width ? (width - len) / 2 : 0);
  kit::PutText(text, w->area.y1 + windowRow - 1, start, w->area.x2, attr);
  Present();
}

bool WindowShown(const Window* w) {
  return Known(w) && w->shown;
}

}  // namespace platform
