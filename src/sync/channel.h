// A bounded channel between one or more writers and one reader, bounded by
// count and, when asked, by the summed cost of what it holds (bytes, say). A
// full channel makes the writer wait (nothing is ever dropped); every wait
// also ends when a given notification (the run context) is raised.
#ifndef CORVANE_SYNC_CHANNEL_H_
#define CORVANE_SYNC_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "sync/notification.h"

namespace corvane {

template <class T>
class Channel {
 public:
  enum class Recv { kValue, kClosed, kCanceled, kTimeout };

  // At most `capacity` values and, beyond the first, a summed cost of at
  // most `max_cost`: a value that costs more than that alone is taken only
  // into an empty channel.
  explicit Channel(std::size_t capacity, std::size_t max_cost = static_cast<std::size_t>(-1))
      : capacity_(capacity), max_cost_(max_cost) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues `v` at `cost`, waiting while there is no room for it. False,
  // with `v` not queued, when `cancel` is raised first or the channel is
  // closed.
  bool Send(T v, const Notification& cancel, std::size_t cost = 0) {
    ScopedCallback wake(cancel, [this] { WakeAll(); });
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (closed_ || cancel.HasBeenNotified()) return false;
      if (items_.empty() ||
          (items_.size() < capacity_ && cost <= max_cost_ && cost_ <= max_cost_ - cost)) {
        break;
      }
      not_full_.wait(lock);
    }
    items_.push_back(Item{std::move(v), cost});
    cost_ += cost;
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // No more values will come. The reader still gets every value queued
  // before the close, in order, and then kClosed.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Takes the oldest value. Waits until one is there, the channel is closed
  // and empty (kClosed), `cancel` is raised (kCanceled, checked first), or
  // `deadline` passes (kTimeout).
  Recv Receive(T* out, const Notification& cancel, std::chrono::steady_clock::time_point deadline) {
    ScopedCallback wake(cancel, [this] { WakeAll(); });
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (cancel.HasBeenNotified()) return Recv::kCanceled;
      if (!items_.empty()) {
        *out = std::move(items_.front().value);
        cost_ -= items_.front().cost;
        items_.pop_front();
        lock.unlock();
        not_full_.notify_one();
        return Recv::kValue;
      }
      if (closed_) return Recv::kClosed;
      if (not_empty_.wait_until(lock, deadline) == std::cv_status::timeout && items_.empty() &&
          !closed_ && !cancel.HasBeenNotified()) {
        return Recv::kTimeout;
      }
    }
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

  // The summed cost of the values queued.
  std::size_t cost() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cost_;
  }

 private:
  void WakeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  struct Item {
    T value;
    std::size_t cost;
  };

  const std::size_t capacity_;
  const std::size_t max_cost_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Item> items_;
  std::size_t cost_ = 0;
  bool closed_ = false;
};

}  // namespace corvane

#endif  // CORVANE_SYNC_CHANNEL_H_
