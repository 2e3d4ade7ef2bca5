// The presenter on a real terminal: a child process draws with its standard output on a
// pseudo-terminal, and the test reads what reached the terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/screen_kit.h"

namespace {

// Runs `draw` in a child whose standard output is a terminal; returns all it wrote there.
template <typename Draw>
std::string OutputOnTerminal(Draw draw) {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(master);
    ::dup2(slave, STDOUT_FILENO);
    ::close(slave);
    draw();
    std::exit(0);  // the exit path puts the terminal back
  }
  ::close(slave);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  return out;
}

TEST(TerminalPresenter, DrawsGlyphsInColourAndLaterOnlyWhatChanged) {
  const std::string out = OutputOnTerminal([] {
    platform::KitStart();
    platform::ClearScreen(0x1F);
    platform::WriteAt("\xD5\x07Hi", 2, 3, 0x4E);
    std::fputs("<mark>", stdout);
    platform::WriteAt("X", 5, 7, 0x1F);
    platform::Window* w = platform::WindowOpen(30, 10, 40, 11, 0x2F, 0x21, {});
    platform::WindowHiddenCursor(w);
    platform::WindowShow(w);
  });
  const std::size_t mark = out.find("<mark>");
  ASSERT_NE(mark, std::string::npos) << out;
  const std::string first = out.substr(0, mark), later = out.substr(mark);
  // Yellow on red, the code page glyphs as UTF-8, at row 2 column 3.
  EXPECT_NE(first.find("\x1b[2;3H\x1b[0;93;41m\u2552\u2022Hi"), std::string::npos) << first;
  EXPECT_NE(first.find("\x1b[0;97;44m"), std::string::npos);
  // The second write redraws its one cell and nothing of the first.
  EXPECT_NE(later.find("\x1b[5;7H\x1b[0;97;44mX"), std::string::npos) << later;
  EXPECT_EQ(later.find("Hi"), std::string::npos);
  EXPECT_EQ(later.find('\a'), std::string::npos);
  // The window hid the cursor; the exit path shows it again and resets the colours.
  EXPECT_NE(later.find("\x1b[?25l"), std::string::npos);
  const std::size_t lastShow = later.rfind("\x1b[?25h");
  ASSERT_NE(lastShow, std::string::npos);
  EXPECT_GT(lastShow, later.rfind("\x1b[?25l"));
}

TEST(TerminalPresenter, NothingIsDrawnAndTheTranscriptIsSilentOnATerminalUntilTheStartDisplay) {
  const std::string out = OutputOnTerminal([] {
    platform::KitStart();
    platform::TranscriptLine("not on a terminal");
    platform::ConsoleWriteLine("usage line");
  });
  EXPECT_EQ(out, "usage line\r\n");
}

}  // namespace
