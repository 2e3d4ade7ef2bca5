#include "app/display_file.h"

#include <utility>

#include "app/version.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

// Box characters of code page 437.
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

// Black background, one foreground colour each.
constexpr std::string_view kRed = "@0C@";      // box, calling from, first-caller message
constexpr std::string_view kCyan = "@0B@";     // title, names, minutes, totals labels
constexpr std::string_view kWhite = "@0F@";    // headings, tallies, summary
constexpr std::string_view kYellow = "@0E@";   // totals tab, calls
constexpr std::string_view kMagenta = "@0D@";  // time or speed
constexpr std::string_view kGreen = "@0A@";    // node, marks, totals values, credit

constexpr std::size_t kBoxInside = 77;
constexpr std::size_t kScreenWidth = 79;
constexpr std::size_t kTextColumn = 20;  // name and city columns

constexpr std::string_view kFirstCaller = "Congratulations!  You are the first caller today!";
constexpr std::string_view kNotice = " - today's callers for Wildcat BBS";

std::string Text(std::string_view a) {
  return std::string(a);
}

std::string BoxTop() {
  return Text(kRed) + kTopLeft + std::string(kBoxInside, kHorizontal) + kTopRight;
}
std::string BoxBottom() {
  return Text(kRed) + kBottomLeft + std::string(kBoxInside, kHorizontal) + kBottomRight;
}

std::string Heading(bool nodeOnly, bool showSpeed) {
  std::string heading = nodeOnly ? " " : "L";
  heading += showSpeed
                 ? " Caller              Calling From         Baud  Calls Time Dls Uls Msgs    "
                 : " Caller              Calling From       Called  Calls Time Dls Uls Msgs    ";
  return heading;
}

// A caller typed these texts; the BBS would act on a host code ("@CLS@", colour codes) or a
// control character in them when it shows the file, so each becomes a blank.
std::string CallerText(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127 || c == '@') c = ' ';
  }
  return clean;
}

// The text and the blanks up to the column's width; one blank at least.
std::string Column(const std::string& text) {
  std::size_t width = text.size() < kTextColumn ? kTextColumn - text.size() : 1;
  return text + platform::PadLeft(" ", width);
}

// The number right-justified in its column. A number too wide for the column would push the
// columns after it (and the totals box's border) out of place: it shows as the column's
// widest value with a "+" instead ("999+" in four columns; "-99+" for a negative one).
std::string Number(long value, std::size_t width) {
  std::string text = platform::IntToText(value);
  if (text.size() <= width) return platform::PadLeft(text, width);
  if (width < 2) return std::string(width, value < 0 ? '-' : '+');
  // Built in place: GCC 12 at -O3 warns falsely of an overlap in "-" + std::string(...).
  std::string widest(width, '9');
  if (value < 0) widest.front() = '-';
  widest.back() = '+';
  return widest;
}

std::int16_t Add(std::int16_t total, long value) {
  return AddTally(total, value);
}

// A colour code of the BBS ("@0C@") takes no column on the caller's screen.
bool ColourCodeAt(std::string_view text, std::size_t at) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  return at + 3 < text.size() && text[at] == '@' && hex(text[at + 1]) && hex(text[at + 2]) &&
         text[at + 3] == '@';
}

// The board's name as the title shows it. The name comes from the host's configuration file,
// which a damaged or foreign file may fill with anything: a control byte would move the cursor
// or clear the caller's screen, so it shows as a blank; and the name is cut where the title
// would pass the box's width (colour codes take no column).
std::string TitleText(std::string_view boardName) {
  constexpr std::string_view kPresents = " presents Kestrel!";
  const std::size_t room = kBoxInside - kPresents.size();
  std::string name;
  std::size_t columns = 0;
  for (std::size_t at = 0; at < boardName.size();) {
    if (ColourCodeAt(boardName, at)) {
      name += boardName.substr(at, 4);
      at += 4;
      continue;
    }
    if (columns == room) {
      ++at;  // cut; the colour codes after the cut are kept
      continue;
    }
    const auto code = static_cast<unsigned char>(boardName[at]);
    name += code < 32 || code == 127 ? ' ' : boardName[at];
    ++columns;
    ++at;
  }
  return name + std::string(kPresents);
}

}  // namespace

std::string BulletinCreditLine() {
  return "Kestrel " + Text(kVersionText) + Text(kNotice);
}

BulletinComposer::BulletinComposer(BulletinSettings settings) : settings_(std::move(settings)) {}

void BulletinComposer::Line(std::string_view text) {
  bytes_ += text;
  bytes_ += "\r\n";
}

void BulletinComposer::TitleLines() {
  const std::string title = TitleText(settings_.boardName);
  Line("@CLS@" + BoxTop());
  Line(Text(kRed) + kVertical + Text(kCyan) + platform::CentreText(title, kBoxInside) + Text(kRed) +
       kVertical);
}

void BulletinComposer::Begin() {
  totals_ = {};
  bytes_.clear();
  TitleLines();
  Line(Text(kRed) + kVertical + std::string(kBoxInside, ' ') + Text(kRed) + kVertical);
  Line(Text(kRed) + kVertical + std::string(43, ' ') + Text(kWhite) +
       (settings_.showSpeed ? "       " : "Last   ") + Text(kYellow) + kTopLeft + "Todays Totals" +
       std::string(8, kHorizontal) + kTopRight + "    " + Text(kRed) + kVertical);
  Line(Text(kRed) + kVertical + " " + Text(kWhite) +
       Heading(settings_.nodeOnly, settings_.showSpeed) + Text(kRed) + kVertical);
  Line(BoxBottom());
}

void BulletinComposer::NoCallers(std::string_view message) {
  totals_ = {};
  bytes_.clear();
  TitleLines();
  Line(BoxBottom());
  Line("");
  Line(Text(kRed) + platform::CentreText(message, kScreenWidth));
  Line("");
  Line(Text(kGreen) + platform::CentreText(BulletinCreditLine(), kScreenWidth) + Text(kWhite));
  Line("");
  Line("@PAUSE@");
}

bool BulletinComposer::AddCaller(const CallerRec& rec) {
  if (!settings_.excludedLevel.empty() &&
      platform::UpperCase(rec.level.view()) == platform::UpperCase(settings_.excludedLevel)) {
    return false;
  }
  if (settings_.nodeOnly && rec.node != settings_.node) return false;

  std::string row;
  if (settings_.nodeOnly) {
    row = "    ";
  } else {
    row = Text(kGreen) + "  " + platform::IntToText(rec.node) + " ";
  }
  row += Text(kCyan) + Column(CallerText(platform::UpperCase(rec.name.view())));
  row += Text(kRed) + Column(CallerText(rec.city.view()));
  row += Text(kMagenta);
  if (settings_.showSpeed) {
    row += platform::PadLeft(CallerText(rec.speed.view()), 5);
  } else {
    row += platform::TimeToText("hh:mm", rec.time);
  }
  // A negative tally (stored by a station following older rules) counts, and shows, as 0.
  const std::int16_t calls = CountedTally(rec.calls);
  const std::int16_t minutes = CountedTally(rec.minutes);
  const std::int16_t downloads = CountedTally(rec.downloads);
  const std::int16_t uploads = CountedTally(rec.uploads);
  const std::int16_t messages = CountedTally(rec.messages);
  row += Text(kYellow) + Number(calls, 6);
  row += Text(kCyan) + Number(minutes, 5);
  row += Text(kWhite) + Number(downloads, 5) + Number(uploads, 4) + Number(messages, 4);
  row += Text(kGreen) + "  ";
  if (rec.newUser) row += "N";
  if (rec.droppedCarrier && !settings_.noDropMark) row += "C";
  Line(row);

  totals_.calls = Add(totals_.calls, calls);
  totals_.minutes = Add(totals_.minutes, minutes);
  totals_.downloads = Add(totals_.downloads, downloads);
  totals_.uploads = Add(totals_.uploads, uploads);
  totals_.messages = Add(totals_.messages, messages);
  if (rec.newUser) totals_.newUsers = Add(totals_.newUsers, 1);
  if (rec.droppedCarrier) totals_.carrierDrops = Add(totals_.carrierDrops, 1);
  return true;
}

void BulletinComposer::Finish() {
  if (totals_.calls == 0) {
    Line("");
    const std::string_view none =
        noCallersMessage_.empty() ? std::string_view(kFirstCaller) : noCallersMessage_;
    Line(Text(kRed) + platform::CentreText(none, kScreenWidth));
  }
  Line("");
  std::string summary = "Activity for " + platform::DateToText("mm/dd/yy", settings_.today) +
                        " includes " + platform::IntToText(totals_.calls) + " call(s) for " +
                        platform::IntToText(totals_.minutes / 60) + " hour(s) and " +
                        platform::IntToText(totals_.minutes % 60) + " minute(s).";
  Line(Text(kWhite) + platform::CentreText(summary, kScreenWidth));
  Line(BoxTop());

  auto item = [](std::string_view label, std::int16_t value) {
    return Text(kCyan) + Text(label) + Text(kGreen) + Number(value, 3);
  };
  std::string totals = Text(kRed) + kVertical + " ";
  if (settings_.noDropMark) {
    totals += item("       Downloads:", totals_.downloads) + item("    Uploads:", totals_.uploads) +
              item("    Messages:", totals_.messages) + item("    New Users:", totals_.newUsers) +
              std::string(8, ' ');
  } else {
    totals += item("Downloads:", totals_.downloads) + item("  Uploads:", totals_.uploads) +
              item("  Messages:", totals_.messages) + item("  New Users:", totals_.newUsers) +
              item("  Drop Carriers:", totals_.carrierDrops) + "  ";
  }
  Line(totals + Text(kRed) + kVertical);

  Line(BoxBottom());
  Line(Text(kGreen) + platform::CentreText(BulletinCreditLine(), kScreenWidth) + Text(kWhite));
  Line("");
  Line("@PAUSE@");
}

}  // namespace app
