/*
 * Turns one part of a parsed layout into bytes. RenderLayoutPart makes a Renderer over one scene
 * and walks the part's node tree. Text is copied as written. A field's value comes from Value and
 * is then padded or cut in Field. An {IF} picks a branch through Flag. A {CENTRE} is rendered into
 * a scratch string and padded by screen columns. Colour codes take no columns in ScreenColumns and
 * CutToColumns, so widths match what the caller sees. The Renderer dereferences the scene's
 * settings and totals, so both must be set.
 */
#include "app/layout_render.h"

#include "app/display_file.h"
#include "platform/dates.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

// The `at + 3 < text.size()` test keeps every read in range; only '@', two hex digits and '@'
// match.
bool ColourCodeAt(std::string_view text, std::size_t at) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  return at + 3 < text.size() && text[at] == '@' && hex(text[at + 1]) && hex(text[at + 2]) &&
         text[at + 3] == '@';
}

// Measures by bytes. A text already `width` long or longer is returned unchanged; any align other
// than '>' or '^' pads on the right.
std::string Aligned(std::string text, std::size_t width, char align) {
  if (text.size() >= width) return text;
  if (align == '>') return platform::PadLeft(text, width);
  if (align == '^') return platform::CentreText(text, width);
  text.append(width - text.size(), ' ');
  return text;
}

// The board's name with its control bytes as blanks (its colour codes stay).
std::string BoardText(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) c = ' ';
  }
  return out;
}

// Holds references into the scene it was built from, so it must not outlive that scene; one is
// built for each part rendered.
class Renderer {
 public:
  Renderer(const LayoutScene& scene) : scene_(scene), s_(*scene.settings), t_(*scene.totals) {}

  void Nodes(const std::vector<LayoutNode>& nodes, std::string& out) const {
    for (const LayoutNode& node : nodes) {
      switch (node.kind) {
        case LayoutNode::Kind::kText:
          out += node.text;
          break;
        case LayoutNode::Kind::kField:
          out += Field(node);
          break;
        case LayoutNode::Kind::kIf:
          // With {IFNOT}, negate flips the test. For example, {IFNOT SPEED} with the speed shown
          // gives true != true, which is false, so the else branch is written.
          Nodes(Flag(node.flag) != node.negate ? node.inner : node.otherwise, out);
          break;
        case LayoutNode::Kind::kCentre: {
          std::string inner;
          Nodes(node.inner, inner);
          const std::size_t columns = ScreenColumns(inner);
          const auto width = static_cast<std::size_t>(node.width);
          if (columns < width) {
            // Odd space goes after. For example, 20 columns centred in 79 gives 29 blanks before
            // and 30 after. A wider inner text is written whole, not cut.
            const std::size_t before = (width - columns) / 2;
            out += std::string(before, ' ') + inner + std::string(width - columns - before, ' ');
          } else {
            out += inner;
          }
          break;
        }
      }
    }
  }

 private:
  // The caller's flags are false outside [caller], where the scene has no caller. kFirst is true
  // only when the scene's row is 1.
  bool Flag(LayoutFlag flag) const {
    switch (flag) {
      case LayoutFlag::kSpeed:
        return s_.showSpeed;
      case LayoutFlag::kNodeOnly:
        return s_.nodeOnly;
      case LayoutFlag::kNoDrop:
        return s_.noDropMark;
      case LayoutFlag::kNoCalls:
        return t_.calls == 0;
      case LayoutFlag::kKept:
        return s_.keptDay;
      case LayoutFlag::kLast:
        return s_.lastCallers;
      case LayoutFlag::kNewUser:
        return scene_.caller != nullptr && scene_.caller->newUser;
      case LayoutFlag::kDropped:
        return scene_.caller != nullptr && scene_.caller->droppedCarrier;
      case LayoutFlag::kFirst:
        return scene_.row == 1;
      case LayoutFlag::kShort:
        return s_.shortPeriod;
    }
    return false;
  }

  std::string Field(const LayoutNode& node) const {
    if (node.code == LayoutCode::kBar) {
      // Code page 437's full block; the most calls fill the width.
      const long width = node.width > 0 ? node.width : 40;
      // Rounds up, so any nonzero count draws at least one block. For example, count 7 with most
      // 20 at the default width of 40 gives (280 + 19) / 20 = 14 blocks. A part whose most is 0
      // draws none.
      const long length =
          scene_.most > 0 ? (scene_.count * width + scene_.most - 1) / scene_.most : 0;
      std::string bar(static_cast<std::size_t>(length), '\xDB');
      // Only a bar with a given width is padded out to that width, so those rows line up.
      if (node.width > 0) bar.append(static_cast<std::size_t>(width - length), ' ');
      return bar;
    }
    long number = 0;
    std::string text;
    const bool isNumber = Value(node.code, number, text);
    const auto width = static_cast<std::size_t>(node.width);
    if (isNumber) {
      if (width == 0) return platform::IntToText(number);
      // The "+" grow mark is not consulted for numbers: a number too wide always takes the capped
      // form. For '<' or '^', the leading blanks are stripped and the number aligned again. For
      // example, 42 in {CALLS:<5} becomes "   42", then "42", then "42   ".
      std::string shown = NumberInColumns(number, width);
      if (node.align == 0 || node.align == '>') return shown;
      while (!shown.empty() && shown.front() == ' ') shown.erase(0, 1);
      return Aligned(shown, width, node.align);
    }
    if (width == 0) return text;
    // Width is judged in screen columns, so colour codes neither count toward the cut nor get cut.
    if (!node.grow && ScreenColumns(text) > width) text = CutToColumns(text, width);
    return Aligned(text, width, node.align == 0 ? '<' : node.align);
  }

  // Colour codes after the cut are still kept, so later colour changes take effect. For example,
  // "AB@0C@CD" cut to 3 gives "AB@0C@C".
  static std::string CutToColumns(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
      if (ColourCodeAt(text, at)) {
        out += text.substr(at, 4);
        at += 4;
        continue;
      }
      if (columns < width) out += text[at];
      ++columns;
      ++at;
    }
    return out;
  }

  // The code's value: true for a number (in `number`), false for a text.
  bool Value(LayoutCode code, long& number, std::string& text) const {
    const CallerRec* rec = scene_.caller;
    static const CallerRec kNobody{};
    // Outside [caller], caller codes read from a default record. {NODE} then falls back to the
    // scene's label, which is the node of a [node] row.
    const CallerRec& r = rec != nullptr ? *rec : kNobody;
    switch (code) {
      case LayoutCode::kName:
        // Names are upper-cased first. CallerText then blanks '@' and control bytes, so a typed
        // code cannot reach the BBS.
        text = CallerText(platform::UpperCase(r.name.view()));
        return false;
      case LayoutCode::kCity:
        text = CallerText(r.city.view());
        return false;
      case LayoutCode::kTime:
        text = platform::TimeToText("hh:mm", r.time);
        return false;
      case LayoutCode::kSpeed:
        text = CallerText(r.speed.view());
        return false;
      case LayoutCode::kLevel:
        text = CallerText(r.level.view());
        return false;
      case LayoutCode::kNewMark:
        text = r.newUser ? "N" : "";
        return false;
      case LayoutCode::kDropMark:
        // The drop mark shows "C" only when the caller dropped carrier and /D- is not set.
        text = r.droppedCarrier && !s_.noDropMark ? "C" : "";
        return false;
      case LayoutCode::kCallDate:
        text = platform::DateToText("mm/dd/yy", r.date);
        return false;
      case LayoutCode::kNode:
        number = rec != nullptr ? r.node : scene_.label;
        return true;
      case LayoutCode::kHour:
        // Hours are two digits wide; 9 becomes "09".
        text = (scene_.label < 10 ? "0" : "") + platform::IntToText(scene_.label);
        return false;
      case LayoutCode::kCount:
        number = scene_.count;
        return true;
      // Bars are drawn in Field before Value is asked, so this case only gives an empty text.
      case LayoutCode::kBar:
        return false;
      case LayoutCode::kFigures:
        text = s_.figuresFromLogs ? "each call as the logs show it"
                                  : "calls counted at each caller's latest call";
        return false;
      // A negative tally (stored by a station following older rules) shows as 0.
      case LayoutCode::kCalls:
        number = CountedTally(r.calls);
        return true;
      case LayoutCode::kMinutes:
        number = CountedTally(r.minutes);
        return true;
      case LayoutCode::kDownloads:
        number = CountedTally(r.downloads);
        return true;
      case LayoutCode::kUploads:
        number = CountedTally(r.uploads);
        return true;
      case LayoutCode::kMessages:
        number = CountedTally(r.messages);
        return true;
      case LayoutCode::kRow:
        // Outside a numbered part, row is 0, and {ROW} gives the count listed so far.
        number = scene_.row > 0 ? scene_.row : scene_.listed;
        return true;
      case LayoutCode::kListed:
        number = scene_.listed;
        return true;
      case LayoutCode::kTotalCalls:
        number = t_.calls;
        return true;
      case LayoutCode::kTotalMinutes:
        number = t_.minutes;
        return true;
      case LayoutCode::kTotalHours:
        // The total minutes split into hours and the rest; for example, 135 minutes gives 2 and
        // 15.
        number = t_.minutes / 60;
        return true;
      case LayoutCode::kTotalRestMinutes:
        number = t_.minutes % 60;
        return true;
      case LayoutCode::kTotalDownloads:
        number = t_.downloads;
        return true;
      case LayoutCode::kTotalUploads:
        number = t_.uploads;
        return true;
      case LayoutCode::kTotalMessages:
        number = t_.messages;
        return true;
      case LayoutCode::kTotalNewUsers:
        number = t_.newUsers;
        return true;
      case LayoutCode::kTotalDrops:
        number = t_.carrierDrops;
        return true;
      case LayoutCode::kThisNode:
        number = s_.node;
        return true;
      case LayoutCode::kDate:
        text = platform::DateToText("mm/dd/yy", s_.today);
        return false;
      case LayoutCode::kBoard:
        text = BoardText(s_.boardName);
        return false;
      case LayoutCode::kTitle:
        text = BulletinTitle(s_.boardName);
        return false;
      case LayoutCode::kCredit:
        // A kept day's credit wins over the last callers' credit; the plain bulletin's credit is
        // the fallback.
        text = s_.keptDay       ? KeptDayCreditLine(platform::DateToText("mm/dd/yy", s_.today))
               : s_.lastCallers ? LastCallersCreditLine()
                                : BulletinCreditLine();
        return false;
      case LayoutCode::kNoCallers:
        text = std::string(scene_.noCallers);
        return false;
      case LayoutCode::kDays:
        number = s_.days;
        return true;
      case LayoutCode::kTopBy:
        text = s_.topBy;
        return false;
      case LayoutCode::kPause:
        text = "@PAUSE@";
        return false;
      case LayoutCode::kClearScreen:
        text = "@CLS@";
        return false;
    }
    return false;
  }

  const LayoutScene& scene_;
  const BulletinSettings& s_;
  const BulletinTotals& t_;
};

}  // namespace

std::string CallerText(std::string_view text) {
  // Replaces byte for byte, so the length in bytes never changes.
  std::string clean(text);
  for (char& c : clean) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127 || c == '@') c = ' ';
  }
  return clean;
}

std::string NumberInColumns(long value, std::size_t width) {
  std::string text = platform::IntToText(value);
  // For example, 5 in three columns gives "  5". Below two columns there is no room for a digit,
  // so 100000 in one column shows as "+".
  if (text.size() <= width) return platform::PadLeft(text, width);
  if (width < 2) return std::string(width, value < 0 ? '-' : '+');
  // Built in place: GCC 12 at -O3 warns falsely of an overlap in "-" + std::string(...).
  std::string widest(width, '9');
  if (value < 0) widest.front() = '-';
  widest.back() = '+';
  return widest;
}

// Each byte that does not begin a colour code counts one column; for example, "@0C@Hi" takes 2.
std::size_t ScreenColumns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (ColourCodeAt(text, at)) {
      at += 4;
    } else {
      ++columns;
      ++at;
    }
  }
  return columns;
}

void RenderLayoutPart(const Layout& layout, LayoutPart part, const LayoutScene& scene,
                      std::string& out) {
  // A part the layout does not have is an empty node list, so nothing is appended.
  Renderer(scene).Nodes(layout.parts[static_cast<int>(part)], out);
}

}  // namespace app
