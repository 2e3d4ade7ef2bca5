#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/screen_kit.h"

namespace {

// In a child whose standard input is a pipe: bytes are keys as they arrive, nothing is
// pending while the writer is quiet, and end of input means no key. Returns the child's
// exit code (0 when every check held, else the number of the first failed check).
int PipedKeyboardChecks() {
  int toChild[2];
  if (::pipe(toChild) != 0) return 100;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(toChild[1]);
    ::dup2(toChild[0], STDIN_FILENO);
    ::close(toChild[0]);
    platform::KitStart();
    for (int i = 0; i < 200 && !platform::KeyPressed(); ++i) ::usleep(10000);
    if (platform::ReadKey() != 'a') ::_exit(1);
    if (platform::ReadKey() != 0xE1) ::_exit(2);  // a byte above 127 is one key too
    for (int i = 0; i < 200 && !platform::KeyPressed(); ++i) ::usleep(10000);
    if (platform::ReadKey() != '\n') ::_exit(3);
    for (int i = 0; i < 20; ++i) {
      if (platform::KeyPressed()) ::_exit(4);  // end of input: no key, and no wait
    }
    ::_exit(0);
  }
  ::close(toChild[0]);
  (void)!::write(toChild[1], "a\xE1", 2);
  ::usleep(50000);
  (void)!::write(toChild[1], "\n", 1);
  ::close(toChild[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(Keyboard, EveryByteFromAPipeIsOneKeyAndEndOfInputIsNoKey) {
  EXPECT_EQ(PipedKeyboardChecks(), 0);
}

}  // namespace
