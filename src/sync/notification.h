// One-shot notification: raised once, then stays raised. Anything can wait on
// it alone (Wait, WaitFor) or together with another source, through a
// callback that wakes that source's own wait (OnNotify).
#ifndef CORVANE_SYNC_NOTIFICATION_H_
#define CORVANE_SYNC_NOTIFICATION_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvane {

class Notification {
 public:
  using Callback = std::function<void()>;
  using CallbackId = std::uint64_t;

  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Raises it; safe from any thread, any number of times. The callbacks run
  // once, on the raising thread, outside the notification's own lock.
  void Notify();
  bool HasBeenNotified() const;

  void Wait() const;
  // True when raised before `d` passed.
  bool WaitFor(std::chrono::steady_clock::duration d) const;
  bool WaitUntil(std::chrono::steady_clock::time_point t) const;

  // Runs `f` once when raised, or at once on this thread when raised already.
  // Call it without holding a lock that `f` takes. Returns 0 when `f` ran.
  CallbackId OnNotify(Callback f) const;
  // Forgets a callback; when it is running right now, returns after it ends.
  // Must not be called from a callback or with a lock held that one takes.
  void Remove(CallbackId id) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  // Held while the callbacks run, so Remove can wait for a running one.
  mutable std::mutex callbacks_running_;
  bool notified_ = false;
  mutable CallbackId next_id_ = 1;
  mutable std::map<CallbackId, Callback> callbacks_;
};

// Registers a callback for the lifetime of a scope.
class ScopedCallback {
 public:
  ScopedCallback(const Notification& n, Notification::Callback f)
      : n_(n), id_(n.OnNotify(std::move(f))) {}
  ~ScopedCallback() {
    if (id_ != 0) n_.Remove(id_);
  }
  ScopedCallback(const ScopedCallback&) = delete;
  ScopedCallback& operator=(const ScopedCallback&) = delete;

 private:
  const Notification& n_;
  Notification::CallbackId id_;
};

}  // namespace corvane

#endif  // CORVANE_SYNC_NOTIFICATION_H_
