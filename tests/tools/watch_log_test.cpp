// The watcher's journal lines: a run's transcript shown as text, whatever bytes it holds.
#include "tools/watch/watch_log.h"

#include <gtest/gtest.h>

namespace watch {
namespace {

TEST(WatchLog, ControlBytesShowAsQuestionMarksAndTheBellIsLeftOut) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ERROR!  Opening KESTREL files. 9900\a", "ERROR!  Opening KESTREL files. 9900"},
      {"\a\aNon-Fatal Error.", "Non-Fatal Error."},
      {"tab\there", "tab?here"},
      {std::string("nul\0byte", 8), "nul?byte"},
      {"del\x7f", "del?"},
      {"caf\xc3\xa9 \xe2\x80\xa2", "caf\xc3\xa9 \xe2\x80\xa2"},  // the transcript's UTF-8 stays
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace watch
