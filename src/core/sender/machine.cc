#include "core/sender/machine.h"

#include <algorithm>

namespace corvane::sender_internal {

namespace {

// A year is "for ever" here, and keeps every deadline and every comparison
// with the clock's finer unit far from overflow.
std::chrono::milliseconds Bounded(std::chrono::milliseconds d) {
  return std::min<std::chrono::milliseconds>(d, std::chrono::hours(24 * 365));
}

}  // namespace

SenderMachine::SenderMachine(const Options& opts)
    : base_backoff_(Bounded(opts.BaseBackoff)),
      max_backoff_(Bounded(opts.MaxBackoff)),
      heartbeat_interval_(Bounded(opts.HeartbeatInterval)),
      heartbeat_min_gap_(Bounded(opts.HeartbeatMinGap)),
      reminder_interval_(Bounded(opts.ReminderInterval)),
      // At least a millisecond, so that a check always leaves time to wait.
      settings_check_(std::max(Bounded(opts.SettingsCheck), std::chrono::milliseconds(1))),
      backoff_(base_backoff_) {}

SenderMachine::Step SenderMachine::Next(const View& view) {
  if (view.stopped) return Step{};
  if (phase_ == Phase::kBackoffRest) {
    if (view.now < backoff_until_)
      return checkOr(view, Step{.act = Act::kWait, .until = backoff_until_});
    phase_ = Phase::kRound;
  }
  Step step = decide(view);
  if (step.act != Act::kWait || !refused_) return step;
  if (!step.wake_on_event) {
    // A back-off: the round after it waits for its end, checks or not.
    backoff_until_ = step.until;
    phase_ = Phase::kBackoffRest;
  }
  return checkOr(view, step);
}

SenderMachine::Step SenderMachine::checkOr(const View& view, Step wait) {
  if (!check_set_) {
    // The login that was refused has just read the settings.
    check_set_ = true;
    next_check_ = view.now + settings_check_;
  }
  if (view.now >= next_check_) {
    after_check_ = phase_;
    phase_ = Phase::kChecking;
    return Step{.act = Act::kReread};
  }
  wait.until = std::min(wait.until, next_check_);
  return wait;
}

void SenderMachine::Reread(bool changed, Clock::time_point now) {
  // A refusal of other settings is news again.
  if (changed) login_problem_told_ = false;
  if (phase_ != Phase::kChecking) return;
  next_check_ = now + settings_check_;
  phase_ = after_check_;
  if (changed) {
    // New settings: their login at once, as at the start's.
    backoff_ = base_backoff_;
    relogins_ = 0;
    phase_ = Phase::kStart;
  }
}

SenderMachine::Step SenderMachine::decide(const View& view) {
  switch (phase_) {
    case Phase::kStart:
      // Signed in at once, so the console says whether the service works
      // before anything needs sending.
      phase_ = Phase::kLoggingIn;
      return Step{.act = Act::kLogIn};
    case Phase::kStartFailed:
      // Spool mode only when something waits; the back-off in any case.
      if (view.queue.empty()) return backoffWait(view);
      [[fallthrough]];
    case Phase::kAway:
      phase_ = Phase::kBackoff;
      return Step{.act = Act::kAway};
    case Phase::kBackoff:
      return backoffWait(view);
    case Phase::kRound:
      if (heartbeatDue(view)) {
        last_beat_ = view.now;
        beat_again_ = false;
        phase_ = Phase::kBeating;
        return Step{.act = Act::kBeat};
      }
      return batchOrIdle(view);
    case Phase::kAfterBeat:
      return batchOrIdle(view);
    case Phase::kLoggingIn:
    case Phase::kBeating:
    case Phase::kPosting:
    case Phase::kChecking:
    case Phase::kBackoffRest:  // taken by Next
      // Asked again without the answer of the step under way: a fault of
      // the caller, which ends the worker rather than repeat the exchange.
      break;
  }
  return Step{};
}

SenderMachine::Step SenderMachine::batchOrIdle(const View& view) {
  const std::size_t n = batchCut(view.queue, cap());
  if (n == 0) {
    phase_ = Phase::kRound;
    return Step{.act = Act::kWait, .until = idleUntil(view), .wake_on_event = true};
  }
  phase_ = Phase::kPosting;
  return Step{.act = Act::kPost, .events = n};
}

SenderMachine::Step SenderMachine::backoffWait(const View& view) {
  // A new event does not cut the back-off short; only stop does.
  Step step{.act = Act::kWait, .until = view.now + backoff_};
  backoff_ = nextBackoff(backoff_, max_backoff_);
  relogins_ = 0;
  phase_ = Phase::kRound;
  return step;
}

bool SenderMachine::heartbeatDue(const View& view) const {
  if (!view.status) return false;
  if (!last_beat_) return true;
  const auto since = view.now - *last_beat_;
  // A status change goes out once HeartbeatMinGap has passed since the last
  // heartbeat, with the status of that moment: a burst of changes costs one.
  return since >= heartbeat_interval_ ||
         ((view.status_changed || beat_again_) && since >= heartbeat_min_gap_);
}

SenderMachine::Clock::time_point SenderMachine::idleUntil(const View& view) const {
  // The idle worker wakes for every event, status and stop anyway; kIdleWait
  // is only a safety net.
  const Clock::time_point latest = view.now + kIdleWait;
  if (!view.status || !last_beat_) return latest;
  const bool changed = view.status_changed || beat_again_;
  const Clock::time_point due =
      *last_beat_ +
      (changed ? std::min(heartbeat_min_gap_, heartbeat_interval_) : heartbeat_interval_);
  return std::clamp(due, view.now, latest);
}

void SenderMachine::LoggedIn(bool ok) {
  if (phase_ == Phase::kLoggingIn) phase_ = ok ? Phase::kRound : Phase::kStartFailed;
  if (ok) serviceAnswered();
}

void SenderMachine::Beaten(postOutcome outcome) {
  if (outcome == postOutcome::postRelogin) beat_again_ = true;
  if (outcome == postOutcome::postDelivered || outcome == postOutcome::postDropped) {
    beat_lost_ = false;
    serviceAnswered();
  }
  // Lost in an outage: the status it told goes out again once the service
  // answers, not only at the next interval.
  if (outcome == postOutcome::postOffline) beat_lost_ = true;
  if (phase_ == Phase::kBeating) phase_ = Phase::kAfterBeat;
}

void SenderMachine::serviceAnswered() {
  backoff_ = base_backoff_;
  refused_ = false;
  check_set_ = false;
  if (beat_lost_) {
    beat_lost_ = false;
    beat_again_ = true;
  }
}

std::size_t SenderMachine::Posted(postOutcome outcome, std::size_t batch_len) {
  phase_ = Phase::kRound;
  if (outcome == postOutcome::postRelogin) {
    // The token has been cleared: the next round logs in and tries again,
    // kMaxImmediateRelogins times; then the batch waits like an outage.
    if (relogins_ + 1 <= kMaxImmediateRelogins) {
      ++relogins_;
      return 0;
    }
    outcome = postOutcome::postOffline;
  }
  switch (outcome) {
    case postOutcome::postOffline:
      phase_ = Phase::kAway;
      return 0;
    case postOutcome::postTooBig:
      limit_ = limitAfterTooBig(batch_len);
      relogins_ = 0;
      return 0;
    case postOutcome::postSplit:
      // The batch is still at the front of the queue; its halves go next.
      split_left_ = std::max(split_left_, batch_len);
      split_cap_ = limitAfterTooBig(batch_len);
      relogins_ = 0;
      return 0;
    case postOutcome::postDelivered:
    case postOutcome::postDropped:
      serviceAnswered();
      if (split_left_ > 0) {
        split_left_ -= std::min(split_left_, batch_len);
        if (split_left_ == 0) split_cap_ = 0;
      }
      relogins_ = 0;
      return batch_len;
    case postOutcome::postRelogin:
      break;  // turned into postOffline above
  }
  return 0;
}

SenderMachine::Line SenderMachine::LoggedInLine(Login result, bool stopped) {
  if (result == Login::kRefused) {
    refused_ = true;
  } else if (!stopped) {
    refused_ = false;
    check_set_ = false;
  }
  switch (result) {
    case Login::kSignedIn:
      first_outcome_told_ = true;
      login_problem_told_ = false;
      if (signed_in_told_) return Line::kNone;
      signed_in_told_ = true;
      return Line::kSignedIn;
    case Login::kAway:
      // The service away is told only as the run's first outcome; the
      // spool line and its reminders say the rest.
      if (stopped || first_outcome_told_) return Line::kNone;
      first_outcome_told_ = true;
      signed_in_told_ = false;
      return Line::kCannotReach;
    case Login::kRefused:
    case Login::kUnusable:
      first_outcome_told_ = true;
      if (login_problem_told_) return Line::kNone;
      login_problem_told_ = true;
      signed_in_told_ = false;
      return result == Login::kRefused ? Line::kLoginRefused : Line::kUnusableAnswer;
  }
  return Line::kNone;
}

SenderMachine::Line SenderMachine::Away(std::size_t waiting, Clock::time_point now) {
  if (!spool_mode_) {
    spool_mode_ = true;
    told_count_ = waiting;
    told_at_ = now;
    return refused_ ? Line::kRefusedEntry : Line::kSpoolEntry;
  }
  // A reminder now and then of what waits, when that changed.
  if (waiting == told_count_ || now - told_at_ < reminder_interval_) return Line::kNone;
  told_count_ = waiting;
  told_at_ = now;
  return refused_ ? Line::kRefusedReminder : Line::kReminder;
}

SenderMachine::Line SenderMachine::Taken(std::size_t left) {
  if (left > 0 || !spool_mode_) return Line::kNone;
  spool_mode_ = false;
  return Line::kCaughtUp;
}

void SenderMachine::StartSpooled(std::size_t count, Clock::time_point now) {
  if (count == 0) return;
  spool_mode_ = true;
  told_count_ = count;
  told_at_ = now;
}

std::size_t SenderMachine::cap() const {
  if (split_left_ == 0) return limit_;
  return std::min({limit_, split_cap_, split_left_});
}

}  // namespace corvane::sender_internal
