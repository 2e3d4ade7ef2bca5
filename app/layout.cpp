// The layout reader: a layout file's bytes to its parts, or the first mistake with its line and
// column. The file comes from an editor (an ANSI editor, or a text editor): every byte is
// checked, and nothing but text, colours and the BBS's own codes reaches the display file.
#include "app/layout.h"

#include <map>

#include "platform/cp437_glyphs.h"
#include "platform/dos_file.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

// clang-format off
const std::vector<LayoutCodeInfo> kCodes = {
    {"NAME", LayoutCode::kName, true, false, "the caller's name, in capitals"},
    {"CITY", LayoutCode::kCity, true, false, "where the caller calls from"},
    {"TIME", LayoutCode::kTime, true, false, "the time of the latest call, hh:mm"},
    {"SPEED", LayoutCode::kSpeed, true, false, "the connection's speed (\"2400\", \"LOCAL\")"},
    {"NODE", LayoutCode::kNode, true, true, "the node the caller called (in [node]: the node)"},
    {"CALLS", LayoutCode::kCalls, true, true, "the caller's calls that day"},
    {"MINUTES", LayoutCode::kMinutes, true, true, "the caller's minutes that day"},
    {"DOWNLOADS", LayoutCode::kDownloads, true, true, "the caller's downloads"},
    {"UPLOADS", LayoutCode::kUploads, true, true, "the caller's uploads"},
    {"MESSAGES", LayoutCode::kMessages, true, true, "the caller's messages"},
    {"NEW", LayoutCode::kNewMark, true, false, "\"N\" for a new user, else nothing"},
    {"DROP", LayoutCode::kDropMark, true, false, "\"C\" for a dropped carrier (none with /D-)"},
    {"CALLDATE", LayoutCode::kCallDate, true, false, "the day of the caller's latest call, mm/dd/yy"},
    {"ROW", LayoutCode::kRow, true, true, "the caller's place in the list, from 1"},
    {"LEVEL", LayoutCode::kLevel, true, false, "the caller's security level"},
    {"TCALLS", LayoutCode::kTotalCalls, false, true, "the listed callers' calls"},
    {"TMINUTES", LayoutCode::kTotalMinutes, false, true, "their minutes"},
    {"THOURS", LayoutCode::kTotalHours, false, true, "their minutes, whole hours"},
    {"TMINS", LayoutCode::kTotalRestMinutes, false, true, "the minutes beyond the whole hours"},
    {"TDOWNLOADS", LayoutCode::kTotalDownloads, false, true, "their downloads"},
    {"TUPLOADS", LayoutCode::kTotalUploads, false, true, "their uploads"},
    {"TMESSAGES", LayoutCode::kTotalMessages, false, true, "their messages"},
    {"TNEW", LayoutCode::kTotalNewUsers, false, true, "the new users among them"},
    {"TDROPS", LayoutCode::kTotalDrops, false, true, "their carrier drops"},
    {"LISTED", LayoutCode::kListed, false, true, "how many callers are listed"},
    {"DATE", LayoutCode::kDate, false, false, "the day shown, mm/dd/yy"},
    {"BBS", LayoutCode::kBoard, false, false, "the board's name"},
    {"TITLE", LayoutCode::kTitle, false, false, "\"<board> presents Kestrel!\", cut to the box"},
    {"CREDIT", LayoutCode::kCredit, false, false, "Kestrel's credit line"},
    {"NONE", LayoutCode::kNoCallers, false, false, "the message of a list without calls"},
    {"THISNODE", LayoutCode::kThisNode, false, true, "the node this run serves"},
    {"DAYS", LayoutCode::kDays, false, true, "the days a statistics bulletin sums"},
    {"TOPBY", LayoutCode::kTopBy, false, false, "what the top callers are ranked by (\"calls\")"},
    {"FIGURES", LayoutCode::kFigures, false, false, "a summary's figures: from the logs, or at each caller's latest call"},
    {"HOUR", LayoutCode::kHour, false, false, "in [hour]: the hour, 00 to 23"},
    {"COUNT", LayoutCode::kCount, false, true, "in [hour] and [node]: the calls"},
    {"BAR", LayoutCode::kBar, false, false, "in [hour] and [node]: a bar of the calls, the most as wide as the width (40 without)"},
    {"PAUSE", LayoutCode::kPause, false, false, "the BBS's page pause, @PAUSE@"},
    {"CLS", LayoutCode::kClearScreen, false, false, "the BBS's clear screen, @CLS@"},
};
// clang-format on

struct FlagName {
  // The word written after IF or IFNOT, compared after upper-casing.
  std::string_view name;
  LayoutFlag flag;
  // True when the question is about one caller, which FlagOf allows only inside [caller].
  bool callerOnly;
};
constexpr FlagName kFlags[] = {
    {"SPEED", LayoutFlag::kSpeed, false},    {"NODEONLY", LayoutFlag::kNodeOnly, false},
    {"NODROP", LayoutFlag::kNoDrop, false},  {"NOCALLS", LayoutFlag::kNoCalls, false},
    {"KEPT", LayoutFlag::kKept, false},      {"LAST", LayoutFlag::kLast, false},
    {"NEWUSER", LayoutFlag::kNewUser, true}, {"DROPPED", LayoutFlag::kDropped, true},
    {"FIRST", LayoutFlag::kFirst, false},    {"SHORT", LayoutFlag::kShort, false},
};

// The screen width, and the upper bound that Width puts on any width.
constexpr int kMostColumns = 80;
constexpr char kEscape = '\x1B';
constexpr char kDosEnd = '\x1A';

// The colours of ANSI (black, red, green, yellow, blue, magenta, cyan, white) as the PC's.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A layout saved by a text editor of today is UTF-8: its box characters become code page 437.
// A file that is not valid UTF-8 is taken as code page 437 already (an ANSI editor's).
// False with the place of a character that code page 437 lacks.
bool FromUtf8(std::string_view bytes, std::string& out, int& badLine, int& badColumn) {
  // Built once: each code page 437 byte from 128 to 255 is mapped back from the code point of its
  // UTF-8 glyph. Only two- and three-byte glyphs are decoded here.
  static const std::map<char32_t, char> kReverse = [] {
    std::map<char32_t, char> reverse;
    for (int code = 128; code < 256; ++code) {
      std::string glyph;
      platform::AppendCp437Glyph(glyph, static_cast<std::uint8_t>(code));
      char32_t u = 0;
      const auto b = [&](std::size_t i) { return static_cast<unsigned char>(glyph[i]); };
      if (glyph.size() == 2) u = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
      if (glyph.size() == 3) u = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      reverse.emplace(u, static_cast<char>(code));
    }
    return reverse;
  }();
  bool wide = false;
  std::string converted;
  int line = 1;
  int column = 1;
  // `column` counts characters rather than bytes, so a multi-byte character advances it by one,
  // matching what the author sees in the editor.
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      converted += bytes[at++];
      if (lead == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
      continue;
    }
    // Lead bytes 0x80 to 0xC1 cannot start a valid sequence and get length 0.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // Returning true without touching `out` makes the caller use the original bytes as code page
    // 437. This happens even after valid sequences earlier in the file.
    if (length == 0 || lead > 0xF4 || at + length > bytes.size()) return true;
    char32_t u = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      if ((next & 0xC0) != 0x80) return true;
      u = (u << 6) | (next & 0x3F);
    }
    // Only the first character that code page 437 lacks is recorded, but scanning goes on so that
    // a later invalid byte can still classify the file as code page 437.
    wide = true;
    const auto found = kReverse.find(u);
    if (found == kReverse.end()) {
      if (badLine == 0) {
        badLine = line;
        badColumn = column;
      }
    } else {
      converted += found->second;
    }
    at += length;
    ++column;
  }
  // A file of plain ASCII leaves `out` untouched, which Read takes as nothing having been
  // converted.
  if (wide) out = std::move(converted);
  return badLine == 0 || !wide;
}

// One pass over a layout: each line is either a part heading, description text before the first
// heading, or content. Content goes into the current part, or into the innermost open {IF} or
// {CENTRE} block. Colour state persists from one escape sequence to the next, as on a terminal.
// The first Fail stops the read.
class Reader {
 public:
  Reader(std::string_view fileName, Layout& layout, LayoutMistake& mistake)
      : layout_(layout), mistake_(mistake) {
    mistake_.file = std::string(fileName);
  }

  bool Read(std::string_view bytes) {
    // The size is checked first, before any byte is scanned.
    if (bytes.size() > kLayoutMaxBytes) {
      return Fail(1, 1,
                  "the file is larger than " + platform::IntToText(kLayoutMaxBytes) +
                      " bytes; is it a layout?");
    }
    // Anything after the DOS end-of-file byte, such as an editor's trailing record, is ignored.
    if (const std::size_t end = bytes.find(kDosEnd); end != std::string_view::npos) {
      bytes = bytes.substr(0, end);
    }
    int badLine = 0;
    int badColumn = 0;
    if (!FromUtf8(bytes, converted_, badLine, badColumn)) {
      return Fail(badLine, badColumn, "a character that code page 437 does not have");
    }
    // converted_ is non-empty only when FromUtf8 converted something. Otherwise the original bytes
    // are read.
    if (!converted_.empty()) bytes = converted_;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      // A final '\n' leaves `start` at the end, so no empty last line is read. Text without a
      // final newline still forms a last line.
      const bool last = end == std::string_view::npos;
      if (last) end = bytes.size();
      std::string_view line = bytes.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++lineNumber;
      if (!ReadLine(line, lineNumber)) return false;
      start = end + 1;
    }
    // Blocks still open at the end of the file are reported at the place where they were opened.
    if (!CloseOpenBlocks(lineNumber + 1)) return false;
    // [hour] or [node] also satisfy this check.
    if (!sawCaller_) return Fail(lineNumber + 1, 1, "no [caller] part");
    return true;
  }

 private:
  // A block still being built. `line` and `column` are where it opened, used when it is never
  // closed.
  struct Open {
    LayoutNode node;
    bool inElse = false;
    int line = 0;
    int column = 0;
  };

  bool Fail(int line, int column, std::string what) {
    mistake_.line = line;
    mistake_.column = column;
    mistake_.what = std::move(what);
    return false;
  }

  // Without an open block, content goes to the current part. Inside an {IF}, it goes to the branch
  // chosen by whether {ELSE} has been seen.
  std::vector<LayoutNode>& Target() {
    if (open_.empty()) return layout_.parts[static_cast<int>(part_)];
    Open& top = open_.back();
    return top.inElse ? top.node.otherwise : top.node.inner;
  }

  // Adjacent text is joined into one node, so a line of plain characters becomes a single text
  // node rather than one node per byte.
  void AddText(std::string_view text) {
    std::vector<LayoutNode>& target = Target();
    if (!target.empty() && target.back().kind == LayoutNode::Kind::kText) {
      target.back().text += text;
      return;
    }
    LayoutNode node;
    node.text = std::string(text);
    target.push_back(std::move(node));
  }

  // Returns true whenever the line is a part heading, even when that heading fails. ReadLine tells
  // the two cases apart by the mistake text. Matching ignores letter case and trailing spaces, but
  // not leading ones.
  bool PartLine(std::string_view line, int lineNumber) {
    std::string trimmed = platform::UpperCase(line);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    static constexpr std::pair<std::string_view, LayoutPart> kParts[] = {
        {"[HEADER]", LayoutPart::kHeader}, {"[CALLER]", LayoutPart::kCaller},
        {"[FOOTER]", LayoutPart::kFooter}, {"[EMPTY]", LayoutPart::kEmpty},
        {"[HOUR]", LayoutPart::kHour},     {"[NODE]", LayoutPart::kNode}};
    for (const auto& [name, part] : kParts) {
      if (trimmed != name) continue;
      // A heading ends the previous part, so a block left open there is reported at the place it
      // opened.
      if (!CloseOpenBlocks(lineNumber)) return true;
      const int index = static_cast<int>(part);
      if (seen_[index]) {
        Fail(lineNumber, 1, "a second " + std::string(line) + " part");
        return true;
      }
      seen_[index] = true;
      // A summary's layout lists rows of hours and nodes instead of callers.
      if (part == LayoutPart::kCaller || part == LayoutPart::kHour || part == LayoutPart::kNode) {
        sawCaller_ = true;
      }
      if (part == LayoutPart::kEmpty) layout_.hasEmpty = true;
      part_ = part;
      // From the first heading on, lines are content. Before it, they are only checked.
      inPart_ = true;
      return true;
    }
    return false;
  }

  // Any block still open is a mistake. Only the innermost one is reported.
  bool CloseOpenBlocks(int lineNumber) {
    (void)lineNumber;
    if (open_.empty()) return true;
    const Open& open = open_.back();
    return Fail(open.line, open.column,
                open.node.kind == LayoutNode::Kind::kIf ? "an {IF} without its {END}"
                                                        : "a {CENTRE} without its {END}");
  }

  bool ReadLine(std::string_view line, int lineNumber) {
    // PartLine returns true both when a heading is read and when it fails, so a changed mistake
    // text marks the failure.
    const std::string before = mistake_.what;
    if (PartLine(line, lineNumber)) return mistake_.what == before;
    // The layout's description: not written, but checked like the rest, so that a binary file
    // is refused wherever it starts.
    bool text = false;
    // `text` records anything that prints. `control` records {IF}, {ELSE} or an {END} that closes
    // an {IF}. Together they decide whether the line ends with a line break.
    bool control = false;
    for (std::size_t at = 0; at < line.size();) {
      const int column = static_cast<int>(at) + 1;
      const char c = line[at];
      const auto code = static_cast<unsigned char>(c);
      if (c == '\0') return Fail(lineNumber, column, "a NUL byte: a binary file, not a layout");
      if (c == kEscape) {
        std::string colour;
        std::size_t used = 0;
        if (!AnsiColour(line.substr(at), colour, used, lineNumber, column)) return false;
        if (inPart_) AddText(colour);
        text = true;
        at += used;
        continue;
      }
      if (code < 32 || code == 127) {
        return Fail(lineNumber, column,
                    "a control byte (" + platform::IntToText(code) + ") that the BBS would act on");
      }
      // A doubled brace is a literal '{'. A lone '}' needs no escape and is taken as plain text.
      if (c == '{' && at + 1 < line.size() && line[at + 1] == '{') {
        if (inPart_) AddText("{");
        text = true;
        at += 2;
        continue;
      }
      if (c == '{') {
        const std::size_t close = line.find('}', at);
        if (close == std::string_view::npos) {
          return Fail(lineNumber, column, "an unclosed code: no } after {");
        }
        const std::string_view inside = line.substr(at + 1, close - at - 1);
        bool isControl = false;
        // Outside the parts, only the closing brace is checked, so a description may hold any
        // braces.
        if (inPart_ && !Code(inside, lineNumber, column, isControl)) return false;
        (isControl ? control : text) = true;
        at = close + 1;
        continue;
      }
      if (inPart_) AddText(line.substr(at, 1));
      text = true;
      ++at;
    }
    if (!inPart_) return true;
    // A {CENTRE} must close on the line where it opens, because it centres a single line.
    for (const Open& open : open_) {
      if (open.node.kind == LayoutNode::Kind::kCentre) {
        return Fail(open.line, open.column, "a {CENTRE} not closed on its line");
      }
    }
    // A line of {IF}, {ELSE} and {END} alone leaves no line in the file.
    if (text || !control) AddText("\r\n");
    return true;
  }

  // An escape sequence: only a colour (ESC [ ... m) is taken, as the display language's code.
  bool AnsiColour(std::string_view rest, std::string& colour, std::size_t& used, int lineNumber,
                  int column) {
    // `rest` starts at the escape byte, so index 1 must be '['.
    std::size_t at = 1;
    if (at >= rest.size() || rest[at] != '[') {
      return Fail(lineNumber, column, "an escape byte that starts no colour sequence");
    }
    ++at;
    std::vector<int> params;
    // -1 marks an empty parameter, which counts as 0, as in ESC[m or ESC[;1m.
    int value = -1;
    while (at < rest.size() && ((rest[at] >= '0' && rest[at] <= '9') || rest[at] == ';')) {
      if (rest[at] == ';') {
        params.push_back(value < 0 ? 0 : value);
        value = -1;
      } else {
        value = (value < 0 ? 0 : value) * 10 + (rest[at] - '0');
        if (value > 999) return Fail(lineNumber, column, "a colour sequence with a huge number");
      }
      ++at;
    }
    params.push_back(value < 0 ? 0 : value);
    if (at >= rest.size() || rest[at] != 'm') {
      std::string shown = "ESC";
      // At most 15 bytes of the sequence are echoed in the message.
      for (std::size_t i = 1; i <= at && i < rest.size() && i < 16; ++i) shown += rest[i];
      return Fail(lineNumber, column,
                  "an escape sequence other than a colour (" + shown +
                      "): a cursor move or screen change the BBS's file cannot hold");
    }
    used = at + 1;
    // Parameters apply in order onto the running state, so ESC[0;1m resets and then sets bold.
    for (int p : params) {
      if (p == 0) {
        fg_ = 7;
        bg_ = 0;
        bold_ = false;
        blink_ = false;
      } else if (p == 1) {
        bold_ = true;
      } else if (p == 5) {
        blink_ = true;
      } else if (p == 22) {
        bold_ = false;
      } else if (p == 25) {
        blink_ = false;
      } else if (p >= 30 && p <= 37) {
        fg_ = kAnsiToPc[p - 30];
      } else if (p == 39) {
        fg_ = 7;
      } else if (p >= 40 && p <= 47) {
        bg_ = kAnsiToPc[p - 40];
      } else if (p == 49) {
        bg_ = 0;
      } else if (p >= 90 && p <= 97) {
        // Bright foregrounds 90 to 97 set the high colour bit.
        fg_ = kAnsiToPc[p - 90] | 8;
      } else if (p >= 100 && p <= 107) {
        // Bright backgrounds have only the high background bit to use, which here is the blink
        // bit.
        bg_ = kAnsiToPc[p - 100];
        blink_ = true;
      }
      // Other attributes (underline, reverse) have no code of the BBS: they are let go.
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const int fg = fg_ | (bold_ ? 8 : 0);
    const int bg = bg_ | (blink_ ? 8 : 0);
    // Example: ESC[1;33m after a reset gives foreground 6 | 8 = 14 and background 0, so the code
    // is "@0E@".
    colour = std::string("@") + kHex[bg & 15] + kHex[fg & 15] + "@";
    return true;
  }

  // Accepts an optional leading '<', '>' or '^', an optional trailing '+', and 1 to 4 digits in
  // between. For example, "<20+" gives align '<', grow, and width 20.
  bool Width(std::string_view format, LayoutNode& node, int lineNumber, int column) {
    if (!format.empty() && (format[0] == '<' || format[0] == '>' || format[0] == '^')) {
      node.align = format[0];
      format.remove_prefix(1);
    }
    if (!format.empty() && format.back() == '+') {
      node.grow = true;
      format.remove_suffix(1);
    }
    long width = 0;
    if (format.empty() || format.size() > 4 || !platform::TextToInt(format, width)) {
      return Fail(lineNumber, column, "a width that is not a number of columns");
    }
    if (width < 1 || width > kMostColumns) {
      return Fail(lineNumber, column,
                  "a width of " + platform::IntToText(width) + ": a line has 1 to 80 columns");
    }
    node.width = static_cast<int>(width);
    return true;
  }

  bool FlagOf(std::string_view name, LayoutNode& node, int lineNumber, int column) {
    const std::string upper = platform::UpperCase(name);
    for (const FlagName& flag : kFlags) {
      if (flag.name != upper) continue;
      // The question is known here, so the mistake names the part rather than reporting it as
      // unknown.
      if (flag.callerOnly && part_ != LayoutPart::kCaller) {
        return Fail(lineNumber, column, "{IF " + upper + "} asks about a caller: only in [caller]");
      }
      node.flag = flag.flag;
      return true;
    }
    return Fail(lineNumber, column, "an unknown question {IF " + std::string(name) + "}");
  }

  // One code's inside (between the braces).
  bool Code(std::string_view inside, int lineNumber, int column, bool& isControl) {
    const std::string upper = platform::UpperCase(inside);
    if (upper == "ELSE" || upper == "END") {
      isControl = true;
      if (open_.empty()) return Fail(lineNumber, column, "{" + upper + "} without {IF}");
      Open& top = open_.back();
      if (upper == "ELSE") {
        if (top.node.kind != LayoutNode::Kind::kIf || top.inElse) {
          return Fail(lineNumber, column, "an {ELSE} without its {IF}");
        }
        top.inElse = true;
        return true;
      }
      // Closing a {CENTRE} counts as printed text, while closing an {IF} counts as control.
      LayoutNode done = std::move(top.node);
      isControl = done.kind == LayoutNode::Kind::kIf;
      open_.pop_back();
      // After the pop, Target() is the enclosing block or part, which is where the finished block
      // belongs.
      Target().push_back(std::move(done));
      return true;
    }
    if (upper.starts_with("IF ") || upper.starts_with("IFNOT ")) {
      isControl = true;
      Open open;
      open.node.kind = LayoutNode::Kind::kIf;
      open.node.negate = upper.starts_with("IFNOT ");
      open.line = lineNumber;
      open.column = column;
      // The flag is taken from the original text, skipping "IF " (3 characters) or "IFNOT " (6),
      // then any spaces.
      std::string_view flag = inside.substr(open.node.negate ? 6 : 3);
      while (!flag.empty() && flag.front() == ' ') flag.remove_prefix(1);
      if (!FlagOf(flag, open.node, lineNumber, column)) return false;
      // The nesting depth is capped at 16 open blocks.
      if (open_.size() >= 16) return Fail(lineNumber, column, "{IF} inside 16 others");
      open_.push_back(std::move(open));
      return true;
    }
    if (upper.starts_with("CENTRE ") || upper.starts_with("CENTER ")) {
      Open open;
      open.node.kind = LayoutNode::Kind::kCentre;
      open.line = lineNumber;
      open.column = column;
      // "CENTRE " and "CENTER " are both 7 characters, so the width starts at the same place.
      if (!Width(inside.substr(7), open.node, lineNumber, column)) return false;
      if (open.node.align != 0 || open.node.grow) {
        return Fail(lineNumber, column, "{CENTRE} takes a width alone");
      }
      for (const Open& o : open_) {
        if (o.node.kind == LayoutNode::Kind::kCentre) {
          return Fail(lineNumber, column, "a {CENTRE} inside another");
        }
      }
      open_.push_back(std::move(open));
      return true;
    }
    // A field may carry a width after a colon, such as {NAME:<20}. Without a colon, the whole text
    // is the name.
    const std::size_t colon = upper.find(':');
    const std::string name = upper.substr(0, colon);
    for (const LayoutCodeInfo& info : kCodes) {
      if (info.name != name) continue;
      const bool rowCode = info.code == LayoutCode::kHour || info.code == LayoutCode::kCount ||
                           info.code == LayoutCode::kBar;
      const bool inRows = part_ == LayoutPart::kHour || part_ == LayoutPart::kNode;
      // {NODE} is a caller's value that [node] rows may also use.
      if (info.callerOnly && part_ != LayoutPart::kCaller &&
          !(info.code == LayoutCode::kNode && part_ == LayoutPart::kNode)) {
        return Fail(lineNumber, column,
                    "{" + name + "} is a caller's value: it belongs in [caller]");
      }
      if (rowCode && !inRows) {
        return Fail(lineNumber, column, "{" + name + "} belongs in [hour] or [node]");
      }
      if (info.code == LayoutCode::kHour && part_ != LayoutPart::kHour) {
        return Fail(lineNumber, column, "{HOUR} belongs in [hour]");
      }
      LayoutNode node;
      node.kind = LayoutNode::Kind::kField;
      node.code = info.code;
      if (colon != std::string::npos &&
          !Width(std::string_view(inside).substr(colon + 1), node, lineNumber, column)) {
        return false;
      }
      Target().push_back(std::move(node));
      return true;
    }
    return Fail(lineNumber, column, "an unknown code {" + std::string(inside) + "}");
  }

  Layout& layout_;
  LayoutMistake& mistake_;
  // part_ means nothing until inPart_ becomes true at the first heading.
  LayoutPart part_ = LayoutPart::kHeader;
  bool inPart_ = false;
  // One entry per part, so that a second heading of the same part can be refused.
  bool seen_[kLayoutParts] = {};
  bool sawCaller_ = false;
  std::vector<Open> open_;
  std::string converted_;
  // The running colour, starting at the PC default of light grey on black, carried across escape
  // sequences and lines.
  int fg_ = 7;
  int bg_ = 0;
  bool bold_ = false;
  bool blink_ = false;
};

}  // namespace

const std::vector<LayoutCodeInfo>& LayoutCodes() {
  return kCodes;
}

// `line` 0 marks a mistake with no place, such as a file that cannot be read.
std::string LayoutMistake::Text() const {
  if (line == 0) return file + ": " + what;
  return file + " line " + platform::IntToText(line) + ", column " + platform::IntToText(column) +
         ": " + what;
}

// The layout and mistake are reset first, so nothing from an earlier parse remains, even on
// failure.
bool ParseLayout(std::string_view bytes, std::string_view fileName, Layout& layout,
                 LayoutMistake& mistake) {
  layout = Layout{};
  layout.name = std::string(fileName);
  mistake = LayoutMistake{};
  Reader reader(fileName, layout, mistake);
  return reader.Read(bytes);
}

bool ReadLayoutFile(const std::string& path, std::string_view shownName, Layout& layout,
                    LayoutMistake& mistake) {
  mistake = LayoutMistake{};
  mistake.file = std::string(shownName);
  // One byte past the limit tells a file that is too large without reading it all.
  std::string bytes;
  const int error = platform::ReadWholeFile(path, bytes, kLayoutMaxBytes + 1);
  if (error != platform::kDosOk) {
    mistake.what = "the file cannot be read (DOS error " + platform::IntToText(error) + ")";
    return false;
  }
  return ParseLayout(bytes, shownName, layout, mistake);
}

}  // namespace app
