#pragma once
// Writing a layout's part with the values of one moment of the listing: the settings of the
// file, the totals so far and, for [caller], the caller.
#include <string>
#include <string_view>

#include "app/caller_rec.h"
#include "app/layout.h"

namespace app {

struct BulletinSettings;
struct BulletinTotals;

struct LayoutScene {
  const BulletinSettings* settings = nullptr;
  const BulletinTotals* totals = nullptr;
  int listed = 0;                     // callers listed so far
  const CallerRec* caller = nullptr;  // [caller] only
  std::string_view noCallers;         // {NONE}
  int row = 0;                        // the row of its part, from 1
  int label = 0;                      // [hour]: the hour; [node]: the node
  long count = 0;                     // [hour], [node]: the calls
  long most = 0;                      // the most calls of any row of the part
};

// Appends the part's bytes to `out`.
void RenderLayoutPart(const Layout& layout, LayoutPart part, const LayoutScene& scene,
                      std::string& out);

// A caller typed these texts; the BBS would act on a host code ("@CLS@", colour codes) or a
// control character in them when it shows the file, so each becomes a blank.
std::string CallerText(std::string_view text);

// The number right-justified in `width` columns; one too wide shows as the column's widest
// value with a "+" ("999+" in four columns; "-99+" for a negative one).
std::string NumberInColumns(long value, std::size_t width);

// Columns `text` takes on the caller's screen: the BBS's colour codes ("@0C@") take none.
std::size_t ScreenColumns(std::string_view text);

}  // namespace app
