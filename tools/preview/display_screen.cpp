#include "tools/preview/display_screen.h"

#include <cstdio>
#include <optional>

namespace preview {
namespace {

constexpr char kCtrlZ = '\x1A';
constexpr std::size_t kSauceSize = 128;

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

bool AllowedControl(unsigned char c) {
  return c == '\t' || c == '\r' || c == '\n' || c == static_cast<unsigned char>(kCtrlZ);
}

// Builds the rows as a terminal would fill its screen.
class ScreenBuilder {
 public:
  void Put(std::uint8_t code) {
    if (!open_) Open();
    Row& row = rows_.back();
    if (row.cells.size() <= static_cast<std::size_t>(col_)) row.cells.resize(col_ + 1);
    row.cells[col_] = Cell{code, attr_};
    if (++col_ == kScreenColumns) NewLine();
  }
  void Tab() {
    do {
      Put(' ');
    } while (col_ % 8 != 0);
  }
  void CarriageReturn() { col_ = 0; }
  void NewLine() {
    // A line end right after a code that made a row of its own (pause, page break) adds no
    // empty row; any other line end ends the current row, empty or not.
    if (!open_ && afterMarker_) {
      afterMarker_ = false;
      col_ = 0;
      return;
    }
    if (!open_) Open();
    open_ = false;
    col_ = 0;
  }
  void SetAttr(std::uint8_t attr) { attr_ = attr; }
  void Pause() { Marker(RowKind::kPause); }
  void ClearScreen() {
    // Clearing a screen that shows nothing yet changes nothing.
    if (rows_.empty() && !open_) return;
    Marker(RowKind::kPageBreak);
  }
  std::vector<Row> Take() { return std::move(rows_); }

 private:
  void Open() {
    rows_.emplace_back();
    open_ = true;
    afterMarker_ = false;
  }
  void Marker(RowKind kind) {
    rows_.push_back(Row{kind, {}});
    open_ = false;
    afterMarker_ = true;
    col_ = 0;
  }

  std::vector<Row> rows_;
  bool open_ = false;         // rows_.back() is the row the cursor is on (never empty then)
  bool afterMarker_ = false;  // nothing was written since the last pause or page break
  int col_ = 0;
  std::uint8_t attr_ = kDefaultAttr;
};

}  // namespace

std::string DisplayFileProblem(std::string_view bytes) {
  if (bytes.size() > kMaxDisplayFileSize) {
    return "it is larger than " + std::to_string(kMaxDisplayFileSize / 1024) +
           " KiB, too large for a display file";
  }
  // Art editors end a file with Ctrl-Z and a SAUCE description record, which holds binary
  // fields; anything else after a Ctrl-Z must be text too, or a binary file whose first bytes
  // happen to end in one (a PNG does) would pass.
  std::string_view text = bytes;
  const std::size_t end = bytes.find(kCtrlZ);
  if (end != std::string_view::npos && bytes.size() - end >= kSauceSize + 1 &&
      bytes.substr(bytes.size() - kSauceSize).starts_with("SAUCE")) {
    text = bytes.substr(0, end);
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && !AllowedControl(c)) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", c);
      return "it holds the control byte 0x" + std::string(hex) + " at offset " + std::to_string(i) +
             "; it is not a display file";
    }
  }
  return {};
}

std::vector<Row> ParseDisplayFile(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, bytes.find(kCtrlZ));
  ScreenBuilder screen;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest[0] == '@') {
      if (rest.starts_with("@CLS@")) {
        screen.ClearScreen();
        i += 5;
        continue;
      }
      if (rest.starts_with("@PAUSE@")) {
        screen.Pause();
        i += 7;
        continue;
      }
      if (rest.size() >= 4 && rest[3] == '@') {
        const std::optional<int> background = HexDigit(rest[1]);
        const std::optional<int> foreground = HexDigit(rest[2]);
        if (background && foreground) {
          screen.SetAttr(static_cast<std::uint8_t>(*background << 4 | *foreground));
          i += 4;
          continue;
        }
      }
    }
    switch (rest[0]) {
      case '\r':
        screen.CarriageReturn();
        break;
      case '\n':
        screen.NewLine();
        break;
      case '\t':
        screen.Tab();
        break;
      default:
        screen.Put(static_cast<std::uint8_t>(rest[0]));
    }
    ++i;
  }
  return screen.Take();
}

}  // namespace preview
