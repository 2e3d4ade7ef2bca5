// The keyboard is standard input. On a terminal it is read raw (no line editing, no echo);
// otherwise every byte that arrives is one key and end of file means no key pending.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <deque>

#include "platform/keyboard_input.h"
#include "platform/screen_kit.h"
#include "platform/terminal_restore.h"

namespace platform {
namespace {

struct KeyboardState {
  std::deque<int> pending;
  bool endOfInput = false;
  bool raw = false;
};

KeyboardState& State() {
  static KeyboardState state;
  return state;
}

// Takes whatever standard input holds now, without waiting.
void TakeArrived() {
  KeyboardState& s = State();
  if (s.endOfInput) return;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  if ((p.revents & POLLIN) == 0) {
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) s.endOfInput = true;
    return;
  }
  unsigned char buf[64];
  const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
  if (n == 0) s.endOfInput = true;
  for (ssize_t i = 0; i < n; ++i) s.pending.push_back(buf[i]);
}

}  // namespace

namespace kit {

void KeyboardStart() {
  KeyboardState& s = State();
  if (s.raw || ::isatty(STDIN_FILENO) != 1) return;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  // Interrupt keys keep working, so a sysop can still stop a run with Ctrl-C.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  InstallTerminalRestore();
  NoteRawKeyboard(STDIN_FILENO, &saved);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    NoteRawKeyboard(STDIN_FILENO, nullptr);
    return;
  }
  s.raw = true;
}

}  // namespace kit

bool KeyPressed() {
  if (State().pending.empty()) TakeArrived();
  return !State().pending.empty();
}

int ReadKey() {
  if (!KeyPressed()) return -1;
  const int key = State().pending.front();
  State().pending.pop_front();
  return key;
}

void PushKeyForTests(int key) {
  State().pending.push_back(key);
}

void ClearKeysForTests() {
  State().pending.clear();
}

}  // namespace platform
