// A wake-up with room for one pending signal: any number of Signal calls
// while nobody waits leave exactly one, which the next wait takes.
#ifndef CORVANE_SYNC_WAKE_SIGNAL_H_
#define CORVANE_SYNC_WAKE_SIGNAL_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sync/notification.h"

namespace corvane {

class WakeSignal {
 public:
  enum class Result { kSignaled, kStopped, kTimeout };

  // Never blocks.
  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }

  // Makes a wait of WaitUntilExpired ask its `expired` again, without
  // leaving a signal. Never blocks.
  void Nudge() {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  }

  // As WaitFor, with the time kept by the caller: kTimeout once `expired()`
  // is true. It is asked with this signal's lock held, at the start and
  // after each Nudge, so it must not wait for a lock that Nudge's callers
  // hold. For clocks other than the system's (a test's fake clock).
  template <typename Expired>
  Result WaitUntilExpired(Expired expired, const Notification& stop) {
    ScopedCallback wake(stop, [this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (stop.HasBeenNotified()) return Result::kStopped;
      if (pending_) {
        pending_ = false;
        return Result::kSignaled;
      }
      if (expired()) return Result::kTimeout;
      cv_.wait(lock);
    }
  }

  // Waits for the first of: `stop` raised, a pending signal (taken), `d`
  // passed. `stop` wins when both are ready.
  Result WaitFor(std::chrono::steady_clock::duration d, const Notification& stop) {
    ScopedCallback wake(stop, [this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    auto deadline = std::chrono::steady_clock::now() + d;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (stop.HasBeenNotified()) return Result::kStopped;
      if (pending_) {
        pending_ = false;
        return Result::kSignaled;
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (stop.HasBeenNotified()) return Result::kStopped;
        if (pending_) {
          pending_ = false;
          return Result::kSignaled;
        }
        return Result::kTimeout;
      }
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace corvane

#endif  // CORVANE_SYNC_WAKE_SIGNAL_H_
