// Fuzz target for the layout reader: any bytes given as a layout are either refused with a
// place and a reason, or written with sample callers under every switch that shapes the file
// into bytes that hold no control byte but the line ends, and no escape sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/caller_rec.h"
#include "app/display_file.h"
#include "app/layout.h"

namespace {

app::CallerRec Sample(int i) {
  app::CallerRec r;
  r.name = i == 0 ? "@CLS@\x1b[2J" : "JOHN SMITH";
  r.city = "Springfield, IL";
  r.speed = "9600";
  r.node = static_cast<std::uint16_t>(i + 1);
  r.date = 143022;
  r.time = 3600 * (i + 6);
  r.calls = static_cast<std::int16_t>(i == 1 ? 32767 : 1);
  r.minutes = static_cast<std::int16_t>(i == 1 ? -5 : 30);
  r.newUser = i == 0;
  r.droppedCarrier = i == 1;
  r.level = "20";
  return r;
}

void CheckBytes(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto code = static_cast<unsigned char>(bytes[at]);
    if (code == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') {
      ++at;
      continue;
    }
    if (code < 32 || code == 127) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto layout = std::make_shared<app::Layout>();
  app::LayoutMistake mistake;
  if (!app::ParseLayout(bytes, "FUZZ.LAY", *layout, mistake)) {
    if (mistake.line < 1 || mistake.column < 1 || mistake.what.empty()) std::abort();
    return 0;
  }
  for (int flags = 0; flags < 32; ++flags) {
    app::BulletinSettings s;
    s.boardName = "BOARD\x07@0E@";
    s.today = 143022;
    s.showSpeed = flags & 1;
    s.noDropMark = flags & 2;
    s.nodeOnly = flags & 4;
    s.keptDay = flags & 8;
    s.lastCallers = flags & 16;
    s.layout = layout;
    app::BulletinComposer composer(s);
    composer.Begin();
    for (int i = 0; i < 3; ++i) composer.AddCaller(Sample(i));
    composer.AddRow(app::LayoutPart::kHour, 7, 3, 9);
    composer.AddRow(app::LayoutPart::kNode, 2, 0, 0);
    composer.Finish();
    CheckBytes(composer.Bytes());
    composer.NoCallers("none");
    CheckBytes(composer.Bytes());
  }
  return 0;
}
