#include "support/fake_clock.h"

#include <algorithm>
#include <optional>

namespace corvane::testing {

namespace {

// 2026-01-01 12:00:00 UTC.
constexpr std::chrono::seconds kWallStart{1767268800};

}  // namespace

FakeClockEnv::FakeClockEnv(platform::Env* target)
    : EnvWrapper(target),
      steady_start_(std::chrono::steady_clock::now()),
      wall_start_(kWallStart) {}

std::chrono::system_clock::time_point FakeClockEnv::WallNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

std::chrono::steady_clock::time_point FakeClockEnv::SteadyNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return steady_start_ + elapsed_;
}

platform::TimeOfDay FakeClockEnv::LocalTime() {
  // The wall clock read as UTC: enough for the stamps of a log.
  auto secs = std::chrono::floor<std::chrono::seconds>(WallNow());
  auto days = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss<std::chrono::seconds> hms{secs - days};
  platform::TimeOfDay t{static_cast<int>(hms.hours().count()),
                        static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count())};
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  return t;
}

WakeSignal::Result FakeClockEnv::WaitUntil(std::chrono::steady_clock::time_point deadline,
                                           const Notification& stop, WakeSignal* wake) {
  Waiter self{deadline, wake};
  {
    std::lock_guard<std::mutex> lock(mu_);
    waiters_.push_back(&self);
    ++waits_begun_;
  }
  changed_.notify_all();
  WakeSignal::Result result;
  if (wake != nullptr) {
    // Advance nudges the signal with mu_ held, so the question takes no
    // lock of ours; it reads the time Advance wrote before nudging.
    result = wake->WaitUntilExpired(
        [this, deadline] {
          return steady_start_ + std::chrono::steady_clock::duration(elapsed_atomic_.load()) >=
                 deadline;
        },
        stop);
  } else {
    ScopedCallback on_stop(stop, [this] {
      std::lock_guard<std::mutex> lock(mu_);
      changed_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock,
                  [&] { return stop.HasBeenNotified() || steady_start_ + elapsed_ >= deadline; });
    result = stop.HasBeenNotified() ? WakeSignal::Result::kStopped : WakeSignal::Result::kTimeout;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  }
  changed_.notify_all();
  return result;
}

void FakeClockEnv::Advance(std::chrono::steady_clock::duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  elapsed_ += d;
  elapsed_atomic_.store(elapsed_.count());
  // Under the lock, so no waiter can leave (and its signal go) meanwhile.
  for (Waiter* w : waiters_) {
    if (w->wake != nullptr) w->wake->Nudge();
  }
  changed_.notify_all();
}

bool FakeClockEnv::AwaitWaiters(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return waiters_.size() >= n; });
}

std::chrono::steady_clock::duration FakeClockEnv::AdvanceToNextWait(
    std::chrono::milliseconds limit) {
  std::chrono::steady_clock::duration step{0};
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!changed_.wait_for(lock, limit, [&] { return !waiters_.empty(); })) return step;
    auto now = steady_start_ + elapsed_;
    auto next = waiters_.front()->deadline;
    for (const Waiter* w : waiters_) next = std::min(next, w->deadline);
    if (next > now) step = next - now;
  }
  Advance(step);
  return step;
}

std::chrono::steady_clock::duration FakeClockEnv::Elapsed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return elapsed_;
}

std::size_t FakeClockEnv::WaitsBegun() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waits_begun_;
}

}  // namespace corvane::testing
