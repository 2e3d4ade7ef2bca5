// Fuzz target for kestrel-preview's reader: any bytes given as a display file are either refused
// with a reason or read into rows no wider than the screen and drawn in every form without a
// crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/preview/display_screen.h"
#include "tools/preview/renderers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!preview::DisplayFileProblem(bytes).empty()) return 0;
  const std::vector<preview::Row> rows = preview::ParseDisplayFile(bytes);
  for (const preview::Row& row : rows) {
    if (row.cells.size() > static_cast<std::size_t>(preview::kScreenColumns)) std::abort();
    if (row.kind != preview::RowKind::kText && !row.cells.empty()) std::abort();
  }
  (void)preview::RenderTerminal(rows);
  (void)preview::RenderHtml(rows, "fuzz");
  std::string png, error;
  if (!preview::RenderPng(rows, png, error) || png.empty()) std::abort();
  return 0;
}
