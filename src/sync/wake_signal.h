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
    return WaitWith(stop, [&](std::unique_lock<std::mutex>& lock) {
      if (expired()) return false;
      cv_.wait(lock);
      return true;
    });
  }

  // Waits for the first of: `stop` raised, a pending signal (taken), `d`
  // passed. `stop` wins when both are ready.
  Result WaitFor(std::chrono::steady_clock::duration d, const Notification& stop) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    return WaitWith(stop, [&](std::unique_lock<std::mutex>& lock) {
      return cv_.wait_until(lock, deadline) != std::cv_status::timeout;
    });
  }

 private:
  // The stop, then a pending signal, else `wait(lock)` (false once the time
  // is up), asked again after each wake-up; the stop and a signal are looked
  // at once more when the time is up.
  template <typename Wait>
  Result WaitWith(const Notification& stop, Wait wait) {
    ScopedCallback wake(stop, [this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    for (bool time_up = false;; time_up = !wait(lock)) {
      if (stop.HasBeenNotified()) return Result::kStopped;
      if (pending_) {
        pending_ = false;
        return Result::kSignaled;
      }
      if (time_up) return Result::kTimeout;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace corvane

#endif  // CORVANE_SYNC_WAKE_SIGNAL_H_
