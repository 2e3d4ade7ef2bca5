#pragma once
// Waiting for another node's lock. A wait polls at short, slightly random intervals, so that
// the node that asks first after a release is a matter of chance rather than of node number,
// and a released lock is taken again within a few milliseconds. The retry line is shown about
// once a second, and each wait has its own deadline.
#include <cstdint>
#include <string>

namespace app {

// How long one step (one lock, one engine call) may wait for other nodes before it gives up.
inline constexpr std::int64_t kLockWaitBudgetMs = 50'000;
// The shortest and longest pause between two attempts.
inline constexpr int kLockPollMinMs = 2;
inline constexpr int kLockPollMaxMs = 12;

class LockWait {
 public:
  // The retry line is "Database lock retry # " and the count of seconds waited (1, 2, ...);
  // `padded` right-aligns the count in two characters.
  explicit LockWait(bool padded) : padded_(padded) {}

  // After an attempt refused by another node's lock: pauses briefly and shows the retry line
  // when another second has passed since the wait began. False once the wait has lasted
  // longer than its budget (the step gives up; the wait is over).
  bool Pause();
  // The step got what it waited for, or failed for another reason: the next refusal starts a
  // new wait with a fresh budget.
  void End() { waiting_ = false; }

 private:
  bool padded_;
  bool waiting_ = false;
  std::int64_t startMs_ = 0;
  int shown_ = 0;
};

// Milliseconds on the program's monotonic clock: the time waited, whatever the date and time
// of day do meanwhile.
std::int64_t ClockMs();

// The budget of every wait, for tests that cannot let 50 seconds pass (the clock they set
// moves only when the program sleeps, so the default costs them only CPU time).
void SetLockWaitBudgetForTests(std::int64_t ms);

}  // namespace app
