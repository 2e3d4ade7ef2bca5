/*
 * Records which changes the program has made to the terminal (hidden cursor, an active colour
 * attribute, raw keyboard mode, a speaker tone) in flags that the Note functions set.
 * RestoreTerminalNow undoes each recorded change and runs from an atexit handler and from handlers
 * for interrupt, terminate and hang-up. The colour, cursor and keyboard steps clear their flags,
 * so a second run sends none of them again.
 */
#include "platform/terminal_restore.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace platform::kit {
namespace {

// Plain globals: the signal handler reads them.
volatile sig_atomic_t gCursorHidden = 0;
volatile sig_atomic_t gColourSet = 0;
volatile sig_atomic_t gRawFd = -1;
volatile sig_atomic_t gSpeakerFd = -1;
termios gSavedTermios;
bool gInstalled = false;

// Loops because write may accept fewer bytes than asked. On an error or a zero return it stops
// quietly, since nothing more can be done on the way out.
void WriteAll(const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(STDOUT_FILENO, s, n);
    if (done <= 0) return;
    s += done;
    n -= static_cast<std::size_t>(done);
  }
}

void OnExit() {
  RestoreTerminalNow();
}

void OnSignal(int sig) {
  RestoreTerminalNow();
  // Puts back the default action and raises the signal again, so the process still ends with that
  // signal's status once the terminal is restored.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void RestoreTerminalNow() {
  if (gSpeakerFd >= 0) {
    ::ioctl(gSpeakerFd, KIOCSOUND, 0);
  }
  if (gColourSet) {
    static const char kReset[] = "\x1b[0m";
    WriteAll(kReset, sizeof kReset - 1);
    gColourSet = 0;
  }
  if (gCursorHidden) {
    static const char kShow[] = "\x1b[?25h";
    WriteAll(kShow, sizeof kShow - 1);
    gCursorHidden = 0;
  }
  if (gRawFd >= 0) {
    ::tcsetattr(gRawFd, TCSANOW, &gSavedTermios);
    gRawFd = -1;
  }
}

void InstallTerminalRestore() {
  if (gInstalled) return;
  gInstalled = true;
  std::atexit(OnExit);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // e.g. started with nohup: keep ignoring
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

void NoteCursorHidden(bool hidden) {
  gCursorHidden = hidden ? 1 : 0;
}
void NoteColourSet(bool set) {
  gColourSet = set ? 1 : 0;
}

void NoteRawKeyboard(int fd, const termios* saved) {
  if (saved != nullptr) gSavedTermios = *saved;
  gRawFd = saved != nullptr ? fd : -1;
}

void NoteSpeaker(int fd) {
  gSpeakerFd = fd;
}

}  // namespace platform::kit
