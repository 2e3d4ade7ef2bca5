#pragma once
// Layouts: the text files that shape a display file. A layout has up to four parts, each
// begun by its own line:
//   [header]  written once before the callers
//   [caller]  written for each caller listed (required, but in a summary's layout)
//   [footer]  written once after the callers
//   [empty]   the whole file of a day that left no callers at all (optional)
//   [hour], [node]  a summary's row for each hour and for each node (/W only)
// Lines before the first part describe the layout and are not written. Each line of a part is
// written with CR LF. Codes in braces stand for a value: "{NAME}", "{CALLS:>4}" (a width of 1
// to 80 columns, "<" left, ">" right, "^" centred; "+" after the width lets a longer value
// through instead of cutting it; a number too wide shows as "99+"). "{IF SPEED}...{ELSE}...
// {END}" (or "{IFNOT ...}") writes one branch; "{CENTRE 79}...{END}" centres what it holds on
// its line. A line that holds only {IF}, {ELSE} and {END} codes is not written at all. "{{"
// is a brace. Colours are the display language's "@XY@" codes; the colour (SGR) sequences an
// ANSI editor writes become such codes, and any other control byte or sequence is a mistake.
// A Ctrl-Z ends the text (an ANSI editor's record after it is not read).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// What a code stands for. The caller's codes belong in [caller] only.
enum class LayoutCode : std::uint8_t {
  // the caller
  kName,
  kCity,
  kTime,
  kSpeed,
  kNode,
  kCalls,
  kMinutes,
  kDownloads,
  kUploads,
  kMessages,
  kNewMark,
  kDropMark,
  kCallDate,
  kRow,
  kLevel,
  // the listed callers' totals (in [caller]: up to and with this caller)
  kTotalCalls,
  kTotalMinutes,
  kTotalHours,
  kTotalRestMinutes,
  kTotalDownloads,
  kTotalUploads,
  kTotalMessages,
  kTotalNewUsers,
  kTotalDrops,
  kListed,
  // the day and the site
  kDate,
  kBoard,
  kTitle,
  kCredit,
  kNoCallers,
  kPause,
  kClearScreen,
  kThisNode,
  kDays,
  kTopBy,
  kFigures,
  // the rows of a summary ([hour] and [node] only)
  kHour,
  kCount,
  kBar,
};

// What {IF} can ask.
enum class LayoutFlag : std::uint8_t {
  kSpeed,     // /T-: the speed instead of the time
  kNodeOnly,  // only this node's callers
  kNoDrop,    // /D-: no carrier-drop marks
  kNoCalls,   // the listed callers made no call
  kKept,      // a kept day's file
  kLast,      // the last callers across days
  kNewUser,   // the caller is new ([caller] only)
  kDropped,   // the caller dropped carrier ([caller] only)
  kFirst,     // the first row of its part ([caller], [hour], [node])
  kShort,     // a summary of fewer days than asked (the kept days do not reach)
};

struct LayoutCodeInfo {
  std::string_view name;
  LayoutCode code;
  bool callerOnly;
  bool number;
  std::string_view meaning;  // for the usage texts and the README
};
// Every code, in the order the documentation lists them.
const std::vector<LayoutCodeInfo>& LayoutCodes();

struct LayoutNode {
  enum class Kind : std::uint8_t { kText, kField, kIf, kCentre };
  Kind kind = Kind::kText;
  std::string text;  // kText: the bytes as written
  LayoutCode code = LayoutCode::kName;
  LayoutFlag flag = LayoutFlag::kSpeed;
  bool negate = false;            // {IFNOT}
  int width = 0;                  // 0: as long as the value
  char align = 0;                 // '<', '>', '^'; 0: the code's own (numbers right, texts left)
  bool grow = false;              // a longer value is not cut
  std::vector<LayoutNode> inner;  // kIf: the branch when true; kCentre: what is centred
  std::vector<LayoutNode> otherwise;  // kIf: the branch when false
};

// [hour] and [node] are a summary's rows: one for each hour of the day, one for each node.
enum class LayoutPart : std::uint8_t { kHeader, kCaller, kFooter, kEmpty, kHour, kNode };
inline constexpr int kLayoutParts = 6;

struct Layout {
  std::string name;  // the file's name, or "(built-in)"
  std::vector<LayoutNode> parts[kLayoutParts];
  bool hasEmpty = false;  // an [empty] part was given
};

// Where a layout is wrong and how.
struct LayoutMistake {
  std::string file;
  int line = 0;
  int column = 0;
  std::string what;
  // "KESTREL.LAY line 3, column 7: an unknown code {NAEM}"
  std::string Text() const;
};

// The largest layout read: a bulletin screen or two, with room for ANSI art.
inline constexpr std::size_t kLayoutMaxBytes = 64 * 1024;

// Reads a layout from its bytes. False with the first mistake.
bool ParseLayout(std::string_view bytes, std::string_view fileName, Layout& layout,
                 LayoutMistake& mistake);

// Reads the layout file at `path` (a Linux path), at most kLayoutMaxBytes. False with the
// mistake, or with the reason the file could not be read (line 0).
bool ReadLayoutFile(const std::string& path, std::string_view shownName, Layout& layout,
                    LayoutMistake& mistake);

// The built-in layout: the display file of today's callers as it always was.
std::string_view DefaultLayoutText();
std::shared_ptr<const Layout> DefaultLayout();

}  // namespace app
