#include "app/lock_wait.h"

#include <unistd.h>

#include <cstdlib>
#include <random>

#include "console/activity.h"
#include "platform/clock.h"
#include "platform/text_helpers.h"

namespace app {
namespace {

std::int64_t budgetMs = kLockWaitBudgetMs;

// A build made for tests lets an end-to-end test shorten the budget (KESTREL_LOCK_WAIT_MS);
// the shipped program reads no such variable.
void ReadBudgetFromEnvironment() {
#if KESTREL_TEST_HOOKS
  static const bool read = [] {
    if (const char* text = std::getenv("KESTREL_LOCK_WAIT_MS")) {
      const long long ms = std::atoll(text);
      if (ms > 0) budgetMs = ms;
    }
    return true;
  }();
  (void)read;
#endif
}

int PollPauseMs() {
  // Seeded per process: nodes started together do not poll in step.
  static std::minstd_rand random(static_cast<unsigned>(getpid()) * 2654435761u ^
                                 static_cast<unsigned>(ClockMs()));
  std::uniform_int_distribution<int> pause(kLockPollMinMs, kLockPollMaxMs);
  return pause(random);
}

}  // namespace

std::int64_t ClockMs() {
  return platform::TheClock().MonotonicMs();
}

void SetLockWaitBudgetForTests(std::int64_t ms) {
  budgetMs = ms > 0 ? ms : kLockWaitBudgetMs;
}

bool LockWait::Pause() {
  ReadBudgetFromEnvironment();
  if (!waiting_) {
    waiting_ = true;
    startMs_ = ClockMs();
    shown_ = 0;
  }
  platform::TheClock().Sleep(PollPauseMs());
  // Monotonic: a clock set forward or back during the wait neither ends nor stretches it.
  const std::int64_t waited = ClockMs() - startMs_;
  if (waited / 1000 > shown_) {
    ++shown_;
    const std::string number = std::to_string(shown_);
    console::ShowActivity(
        "Database lock retry # " + (padded_ ? platform::PadLeft(number, 2) : number),
        console::kRetryLine);
  }
  if (waited > budgetMs) {
    waiting_ = false;
    return false;
  }
  return true;
}

}  // namespace app
