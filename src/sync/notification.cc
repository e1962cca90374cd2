#include "sync/notification.h"

#include <utility>

namespace corvane {

void Notification::Notify() {
  std::lock_guard<std::mutex> running(callbacks_running_);
  std::map<CallbackId, Callback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (notified_) return;
    notified_ = true;
    callbacks.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& [id, f] : callbacks) f();
}

bool Notification::HasBeenNotified() const {
  std::lock_guard<std::mutex> lock(mu_);
  return notified_;
}

void Notification::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return notified_; });
}

bool Notification::WaitFor(std::chrono::steady_clock::duration d) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, d, [this] { return notified_; });
}

bool Notification::WaitUntil(std::chrono::steady_clock::time_point t) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_until(lock, t, [this] { return notified_; });
}

Notification::CallbackId Notification::OnNotify(Callback f) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!notified_) {
      CallbackId id = next_id_++;
      callbacks_.emplace(id, std::move(f));
      return id;
    }
  }
  f();
  return 0;
}

void Notification::Remove(CallbackId id) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (callbacks_.erase(id) > 0) return;
  }
  // Not registered any more: it may be running now; wait for it to end.
  std::lock_guard<std::mutex> running(callbacks_running_);
}

}  // namespace corvane
