// The display-file reader: the rows, colours, pauses and page breaks a caller's 80-column
// screen shows, and the bytes that make a file no display file.
#include "tools/preview/display_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace preview {
namespace {

// A row written compactly: text cells all in one attribute, or a marker.
Row Text(std::string_view text, std::uint8_t attr = kDefaultAttr) {
  Row row;
  // Each byte becomes one cell with the same attribute. The cast keeps code page bytes above 0x7F
  // from turning negative.
  for (char c : text) row.cells.push_back(Cell{static_cast<std::uint8_t>(c), attr});
  return row;
}
Row Pause() {
  // Marker rows carry no cells; only their kind counts.
  return Row{RowKind::kPause, {}};
}
Row PageBreak() {
  return Row{RowKind::kPageBreak, {}};
}

struct ParseCase {
  const char* what;
  std::string bytes;
  std::vector<Row> rows;
};

TEST(DisplayScreen, RowsAsTheCallerSeesThem) {
  // One full 80-column row, used to check the wrap at column 81 and that a line end right after a
  // full row still adds an empty row.
  const std::string full(80, 'x');
  const std::vector<ParseCase> cases = {
      {"colour code sets the attribute byte as written", "@1E@ab\r\n", {Text("ab", 0x1E)}},
      {"lower-case hex digits are colour codes too", "@0c@a", {Text("a", 0x0C)}},
      {"background 8 to F: the blink bit of the attribute", "@CF@a", {Text("a", 0xCF)}},
      {"colour carries over the line end", "@0A@a\r\nb", {Text("a", 0x0A), Text("b", 0x0A)}},
      {"unknown code stays visible", "@XY@@0G@@CLEAR@", {Text("@XY@@0G@@CLEAR@")}},
      {"cut-off code at the end stays visible", "a@0", {Text("a@0")}},
      {"lone @ stays visible", "a@b", {Text("a@b")}},
      {"@CLS@ before anything shown is no page break", "@CLS@a\r\nb", {Text("a"), Text("b")}},
      {"@CLS@ after a line is a page break", "a\r\n@CLS@b", {Text("a"), PageBreak(), Text("b")}},
      {"@CLS@ within a line ends it", "a@CLS@b", {Text("a"), PageBreak(), Text("b")}},
      {"@PAUSE@ on its own line is one row", "a\r\n\r\n@PAUSE@", {Text("a"), Text(""), Pause()}},
      {"line end after @PAUSE@ adds no row", "@PAUSE@\r\nb\r\n", {Pause(), Text("b")}},
      {"empty lines are rows", "\r\n\r\na", {Text(""), Text(""), Text("a")}},
      {"no row after the last line end", "a\r\n", {Text("a")}},
      {"bare LF ends a line as CR LF does", "a\nb", {Text("a"), Text("b")}},
      {"CR alone returns to column 1", "abc\rX", {Text("Xbc")}},
      {"81st column wraps to the next row", full + "y", {Text(full), Text("y")}},
      {"80 columns and a line end leave an empty row",
       full + "\r\ny",
       {Text(full), Text(""), Text("y")}},
      {"tab to the next multiple of 8", "ab\tc", {Text("ab      c")}},
      {"Ctrl-Z ends the text",
       "ab\x1A"
       "cd",
       {Text("ab")}},
      {"code page 437 bytes kept", "\xDA\xC4\xBF", {Text("\xDA\xC4\xBF")}},
      {"empty file shows nothing", "", {}},
  };
  for (const ParseCase& c : cases) {
    // Each case is parsed from its own bytes and must equal the expected rows exactly, row count
    // included.
    EXPECT_EQ(ParseDisplayFile(c.bytes), c.rows) << c.what;
  }
}

TEST(DisplayScreen, NotADisplayFile) {
  struct ProblemCase {
    const char* what;
    std::string bytes;
    const char* problem;  // a part of the reason; empty for a display file
  };
  // Ctrl-Z, then the 7-byte SAUCE00 id and 121 NUL bytes, filling the 128-byte SAUCE record. NULs
  // after Ctrl-Z are accepted only with this record, as the PNG-like case shows.
  std::string sauce = std::string("art\x1A", 4) + "SAUCE00" + std::string(121, '\0');
  const std::vector<ProblemCase> cases = {
      {"text with CR LF, tab and Ctrl-Z", "@0A@a\tb\r\n\x1A", ""},
      {"a SAUCE record after Ctrl-Z", sauce, ""},
      {"NUL byte", std::string("ab\0c", 4), "control byte 0x00 at offset 2"},
      {"escape byte", "a\x1B[0m", "control byte 0x1B at offset 1"},
      {"binary after Ctrl-Z without a SAUCE record", std::string("\x89PNG\r\n\x1A\n\0\0", 10),
       "control byte 0x00 at offset 8"},
      {"one byte over the size cap", std::string(kMaxDisplayFileSize + 1, 'a'), "too large"},
  };
  for (const ProblemCase& c : cases) {
    const std::string problem = DisplayFileProblem(c.bytes);
    // An empty expected problem means the bytes must be a display file, so the reason must be
    // empty.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      // Otherwise the expected text only needs to appear inside the reason. Offsets count from 0:
      // in "ab\0c" the NUL is at 2, and in the PNG-like bytes the first NUL is at 8.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
  }
  // A file of exactly kMaxDisplayFileSize bytes is accepted; only a larger one is too large.
  EXPECT_EQ(DisplayFileProblem(std::string(kMaxDisplayFileSize, 'a')), "");
}

}  // namespace
}  // namespace preview
