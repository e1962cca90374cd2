// An Env whose clocks stand still until the test moves them: waits on it
// end when the clock passes their deadline, their stop is raised or their
// wake-up is signalled, never by real time passing. Everything else is the
// wrapped Env's.
#ifndef CORVANE_TESTS_SUPPORT_FAKE_CLOCK_H_
#define CORVANE_TESTS_SUPPORT_FAKE_CLOCK_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/env.h"

namespace corvane::testing {

class FakeClockEnv : public platform::EnvWrapper {
 public:
  // Starts at a fixed wall time (2026-01-01 12:00:00 UTC) and at the real
  // steady time of its making, so a deadline the code under test computes
  // from either reads naturally in a failure message.
  explicit FakeClockEnv(platform::Env* target = platform::Env::Default());

  std::chrono::system_clock::time_point WallNow() override;
  std::chrono::steady_clock::time_point SteadyNow() override;
  platform::TimeOfDay LocalTime() override;
  WakeSignal::Result WaitUntil(std::chrono::steady_clock::time_point deadline,
                               const Notification& stop, WakeSignal* wake) override;

  // Moves both clocks on by `d` and wakes the waits it passed.
  void Advance(std::chrono::steady_clock::duration d);
  // Blocks (in real time, at most `limit`) until at least `n` threads wait
  // on this clock; false when they did not.
  bool AwaitWaiters(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits (as AwaitWaiters) for one waiter, then moves the clock to the
  // earliest deadline of those waiting and returns how far it moved.
  std::chrono::steady_clock::duration AdvanceToNextWait(
      std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The time moved since the start.
  std::chrono::steady_clock::duration Elapsed() const;
  // How many waits have begun so far (a test may wait for the next one).
  std::size_t WaitsBegun() const;

 private:
  struct Waiter {
    std::chrono::steady_clock::time_point deadline;
    WakeSignal* wake;
  };

  mutable std::mutex mu_;
  std::condition_variable changed_;  // the time moved, a stop, or a waiter came or went
  const std::chrono::steady_clock::time_point steady_start_;
  const std::chrono::system_clock::time_point wall_start_;
  std::chrono::steady_clock::duration elapsed_{0};
  // elapsed_ for the question of a wait on a WakeSignal, which takes no lock.
  std::atomic<std::chrono::steady_clock::rep> elapsed_atomic_{0};
  std::vector<Waiter*> waiters_;
  std::size_t waits_begun_ = 0;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_FAKE_CLOCK_H_
