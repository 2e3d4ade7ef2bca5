#pragma once
// A display file as a caller's 80-column terminal shows it: rows of (code page 437 character,
// PC attribute) cells, with the "more" prompts and the clear-screen page breaks between them.
//
// The file's language: CR LF line ends, "@XY@" sets the colour (X background, Y foreground, hex
// digits in PC colour order; a background of 8 to F is the blinking background X-8, which is
// exactly the PC attribute byte 0xXY), "@CLS@" clears the screen and "@PAUSE@" waits for a key.
// Anything else beginning with "@" is shown as it stands, as the BBS shows it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace preview {

constexpr int kScreenColumns = 80;
constexpr std::uint8_t kDefaultAttr = 0x07;  // grey on black, where a file starts
// Display files are a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxDisplayFileSize = 1024 * 1024;

struct Cell {
  std::uint8_t code = ' ';  // code page 437
  std::uint8_t attr = kDefaultAttr;

  friend bool operator==(const Cell&, const Cell&) = default;
};

enum class RowKind {
  kText,       // cells as written; trailing columns the file never wrote are not there
  kPause,      // "@PAUSE@": the caller is asked to press a key
  kPageBreak,  // "@CLS@" after something was shown: a new screen starts
};

struct Row {
  RowKind kind = RowKind::kText;
  std::vector<Cell> cells;

  friend bool operator==(const Row&, const Row&) = default;
};

// Why the bytes are not a display file (empty when they are one): too large, or holding bytes
// no text editor or BBS display file holds (NUL and the other control codes besides TAB, CR, LF
// and the end-of-file mark Ctrl-Z; after a Ctrl-Z, a SAUCE description record may follow).
std::string DisplayFileProblem(std::string_view bytes);

// The rows the bytes show. Text after a Ctrl-Z is not shown (DOS ends text files there). A line
// longer than the screen wraps at column 80 as a DOS screen does: the cursor moves to the next
// row as soon as the 80th column is written, so a line of exactly 80 characters followed by
// CR LF leaves an empty row. Tabs advance to the next multiple of 8 columns.
std::vector<Row> ParseDisplayFile(std::string_view bytes);

}  // namespace preview
