#include <ansilove.h>

#include "tools/preview/renderers.h"

namespace preview {
namespace {

// Owns a drawing context from its start to its end, whatever happens between.
class AnsiloveContext {
 public:
  AnsiloveContext() { started_ = ansilove_init(&ctx_, &options_) == 0; }
  ~AnsiloveContext() {
    if (!started_) return;
    // The input is ours, not a file the library mapped; it must not release it.
    ctx_.buffer = nullptr;
    ctx_.length = 0;
    ctx_.maplen = 0;
    ansilove_clean(&ctx_);
  }
  AnsiloveContext(const AnsiloveContext&) = delete;
  AnsiloveContext& operator=(const AnsiloveContext&) = delete;

  bool started() const { return started_; }
  ansilove_ctx& ctx() { return ctx_; }
  ansilove_options& options() { return options_; }

 private:
  ansilove_ctx ctx_{};
  ansilove_options options_{};
  bool started_ = false;
};

}  // namespace

bool RenderPng(const std::vector<Row>& rows, std::string& png, std::string& error) {
  std::size_t textRows = 0;
  for (const Row& row : rows) textRows += row.kind == RowKind::kText ? 1 : 0;
  if (textRows > kMaxPictureRows) {
    error = "it shows " + std::to_string(textRows) + " lines; a picture holds at most " +
            std::to_string(kMaxPictureRows);
    return false;
  }
  std::string ansi = RenderAnsi(rows);
  AnsiloveContext drawing;
  if (!drawing.started()) {
    error = "the picture library cannot start";
    return false;
  }
  ansilove_options& options = drawing.options();
  options.columns = kScreenColumns;
  options.font = ANSILOVE_FONT_CP437;  // the 8 x 16 VGA font
  options.bits = 8;                    // 8 pixels a column, not the 9 of the VGA's text mode
  options.icecolors = false;           // blink is drawn steady on its background 0 to 7
  ansilove_ctx& ctx = drawing.ctx();
  ctx.buffer = reinterpret_cast<std::uint8_t*>(ansi.data());
  ctx.length = ansi.size();
  if (ansilove_ansi(&ctx, &options) != 0) {
    error = std::string("the picture library failed: ") + ansilove_error(&ctx);
    return false;
  }
  if (ctx.png.buffer == nullptr || ctx.png.length <= 0) {
    error = "the picture library drew nothing";
    return false;
  }
  png.assign(reinterpret_cast<const char*>(ctx.png.buffer),
             static_cast<std::size_t>(ctx.png.length));
  return true;
}

}  // namespace preview
