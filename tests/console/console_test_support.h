#pragma once
// Shared pieces of the console tests: a clock that lets a test look at the screen while the
// program waits, a record of tones, and screen snapshots.
#include <array>
#include <functional>
#include <vector>

#include "platform/clock.h"
#include "platform/screen_kit.h"

namespace console_test {

// Time stands still until the program waits; each wait moves it on and calls `onSleep`.
class WatchingClock : public platform::ManualClock {
 public:
  WatchingClock() : ManualClock(platform::LocalDateTime{1991, 8, 1, 9, 5, 40, 50}) {}
  void Sleep(int ms) override {
    Advance(ms);
    ++sleeps;
    if (onSleep) onSleep();
  }
  std::function<void()> onSleep;
  int sleeps = 0;
};

class ToneRecord : public platform::ToneSink {
 public:
  void Emit(platform::ToneEvent e) override { hertz.push_back(e.hertz); }
  std::vector<int> hertz;
};

using Snapshot = std::array<platform::Cell, platform::kScreenCols * platform::kScreenRows>;

inline Snapshot TakeSnapshot() {
  Snapshot s;
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    for (int col = 1; col <= platform::kScreenCols; ++col) {
      s[(row - 1) * platform::kScreenCols + col - 1] = platform::ScreenCell(col, row);
    }
  }
  return s;
}

inline platform::Cell At(const Snapshot& s, int col, int row) {
  return s[(row - 1) * platform::kScreenCols + col - 1];
}

inline bool SameCell(const platform::Cell& a, const platform::Cell& b) {
  return a.ch == b.ch && a.attr == b.attr;
}

inline std::string RowText(const Snapshot& s, int row, int col, int length) {
  std::string text;
  for (int c = col; c < col + length; ++c) text += static_cast<char>(At(s, c, row).ch);
  return text;
}

}  // namespace console_test
