#include "app/display_file.h"

#include <utility>

#include "app/layout_render.h"
#include "app/version.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

constexpr std::size_t kBoxInside = 77;

constexpr std::string_view kFirstCaller = "Congratulations!  You are the first caller today!";
constexpr std::string_view kNotice = " - today's callers for Wildcat BBS";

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
  return "Kestrel " + std::string(kVersionText) + std::string(kNotice);
}

std::string KeptDayCreditLine(std::string_view dayText) {
  return "Kestrel " + std::string(kVersionText) + " - the callers of " + std::string(dayText) +
         " for Wildcat BBS";
}

std::string LastCallersCreditLine() {
  return "Kestrel " + std::string(kVersionText) + " - the last callers for Wildcat BBS";
}

std::string BulletinTitle(std::string_view boardName) {
  return TitleText(boardName);
}

BulletinComposer::BulletinComposer(BulletinSettings settings) : settings_(std::move(settings)) {}

const Layout& BulletinComposer::TheLayout() const {
  if (settings_.layout) return *settings_.layout;
  static const std::shared_ptr<const Layout> builtIn = DefaultLayout();
  return *builtIn;
}

void BulletinComposer::AddRow(LayoutPart part, int label, long count, long most) {
  LayoutScene scene{&settings_, &totals_, listed_, nullptr, {}};
  scene.row = ++rowOfPart_[static_cast<int>(part)];
  scene.label = label;
  scene.count = count;
  scene.most = most;
  RenderLayoutPart(TheLayout(), part, scene, rows_);
}

void BulletinComposer::Begin() {
  totals_ = {};
  listed_ = 0;
  for (int& row : rowOfPart_) row = 0;
  rows_.clear();
  bytes_.clear();
}

void BulletinComposer::NoCallers(std::string_view message) {
  Begin();
  const Layout& layout = TheLayout();
  LayoutScene scene{&settings_, &totals_, 0, nullptr, message};
  if (layout.hasEmpty) {
    RenderLayoutPart(layout, LayoutPart::kEmpty, scene, bytes_);
    return;
  }
  RenderLayoutPart(layout, LayoutPart::kHeader, scene, bytes_);
  RenderLayoutPart(layout, LayoutPart::kFooter, scene, bytes_);
}

bool BulletinComposer::AddCaller(const CallerRec& rec) {
  if (!settings_.excludedLevel.empty() &&
      platform::UpperCase(rec.level.view()) == platform::UpperCase(settings_.excludedLevel)) {
    return false;
  }
  if (settings_.nodeOnly && rec.node != settings_.node) return false;

  // A negative tally (stored by a station following older rules) counts as 0.
  totals_.calls = Add(totals_.calls, CountedTally(rec.calls));
  totals_.minutes = Add(totals_.minutes, CountedTally(rec.minutes));
  totals_.downloads = Add(totals_.downloads, CountedTally(rec.downloads));
  totals_.uploads = Add(totals_.uploads, CountedTally(rec.uploads));
  totals_.messages = Add(totals_.messages, CountedTally(rec.messages));
  if (rec.newUser) totals_.newUsers = Add(totals_.newUsers, 1);
  if (rec.droppedCarrier) totals_.carrierDrops = Add(totals_.carrierDrops, 1);
  ++listed_;
  LayoutScene scene{&settings_, &totals_, listed_, &rec, {}};
  scene.row = ++rowOfPart_[static_cast<int>(LayoutPart::kCaller)];
  RenderLayoutPart(TheLayout(), LayoutPart::kCaller, scene, rows_);
  return true;
}

void BulletinComposer::Finish() {
  const Layout& layout = TheLayout();
  const std::string_view none =
      noCallersMessage_.empty() ? std::string_view(kFirstCaller) : noCallersMessage_;
  LayoutScene scene{&settings_, &totals_, listed_, nullptr, none};
  bytes_.clear();
  RenderLayoutPart(layout, LayoutPart::kHeader, scene, bytes_);
  bytes_ += rows_;
  RenderLayoutPart(layout, LayoutPart::kFooter, scene, bytes_);
}

}  // namespace app
