// Tones go to the Linux console's speaker when the program runs on a virtual console that
// allows it, otherwise nowhere; a test puts a sink in their place.
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/screen_kit.h"
#include "platform/terminal_restore.h"

namespace platform {
namespace {

constexpr long kTimerHz = 1193180;  // the PC timer's input clock

struct SoundState {
  ToneSink* sink = nullptr;
  bool probed = false;
  int speakerFd = -1;
};

SoundState& State() {
  static SoundState state;
  return state;
}

int SpeakerFd() {
  SoundState& s = State();
  if (!s.probed) {
    s.probed = true;
    int mode = 0;
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, KDGETMODE, &mode) == 0) {
      s.speakerFd = STDOUT_FILENO;
    }
  }
  return s.speakerFd;
}

void Speaker(int hertz) {
  const int fd = SpeakerFd();
  if (fd < 0) return;
  const long divisor = hertz > 0 ? kTimerHz / hertz : 0;
  if (::ioctl(fd, KIOCSOUND, divisor) != 0) {
    State().speakerFd = -1;  // not allowed here: stay silent from now on
    return;
  }
  kit::InstallTerminalRestore();
  kit::NoteSpeaker(hertz > 0 ? fd : -1);
}

}  // namespace

ToneSink* SetToneSinkForTests(ToneSink* sink) {
  ToneSink* previous = State().sink;
  State().sink = sink;
  return previous;
}

void Tone(int hertz) {
  if (hertz <= 0) {
    Silence();
    return;
  }
  if (State().sink != nullptr) {
    State().sink->Emit(ToneEvent{hertz});
    return;
  }
  Speaker(hertz);
}

void Silence() {
  if (State().sink != nullptr) {
    State().sink->Emit(ToneEvent{0});
    return;
  }
  Speaker(0);
}

void Pause(int ms) {
  if (ms > 0) TheClock().Sleep(ms);
}

}  // namespace platform
