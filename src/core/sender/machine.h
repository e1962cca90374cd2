// The sender worker's decisions over time, without I/O: when to log in, post
// the front batch, send a heartbeat or wait, and how long; what an upload's
// outcome means for the queue, the back-off, the relogins and a split; which
// console line a login, an unreachable round or a drained queue calls for.
// Time comes in as an argument; the machine has no clock, thread or lock of
// its own (the sender calls it with its queue's lock held).
#ifndef CORVANE_CORE_SENDER_MACHINE_H_
#define CORVANE_CORE_SENDER_MACHINE_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "core/sender/rules.h"

namespace corvane::sender_internal {

class SenderMachine {
 public:
  using Clock = std::chrono::steady_clock;

  // What the worker does next.
  enum class Act {
    kLogIn,   // the start's login; then LoggedIn
    kBeat,    // post a heartbeat with the status of now; then Beaten
    kPost,    // post the first `events` of the queue; then Posted
    kAway,    // the service is away: Away, and the line it gives
    kReread,  // read the settings again; then Reread
    kWait,    // wait until `until`
    kEnd,     // the worker ends
  };
  // The console line an answer calls for; the sender words it.
  enum class Line {
    kNone,
    kSignedIn,         // signed in, the first time or after a failure
    kCannotReach,      // the run's first outcome is the service away
    kLoginRefused,     // the account refused, once per stretch of failures
    kUnusableAnswer,   // a login answer that cannot be used, once per stretch
    kSpoolEntry,       // the service became unreachable: the events kept
    kReminder,         // still unreachable, and the count of waiting events changed
    kRefusedEntry,     // kSpoolEntry, with the recorder account refused
    kRefusedReminder,  // kReminder, with the recorder account still refused
    kCaughtUp,         // the queue drained after spool mode
  };
  struct Step {
    Act act = Act::kEnd;
    std::size_t events = 0;     // kPost
    Clock::time_point until{};  // kWait
    // kWait: a new event or status ends it early too. A stop always does.
    bool wake_on_event = false;
  };
  // What the worker sees when it asks.
  struct View {
    Clock::time_point now;
    const std::deque<queued>& queue;
    bool status = false;          // a status has been set: heartbeats go out
    bool status_changed = false;  // it changed since the last heartbeat
    bool stopped = false;         // Close or the destructor raised stop
  };
  // How a login ended.
  enum class Login { kSignedIn, kAway, kRefused, kUnusable };

  // Only the durations of `opts` are read; they are taken as withDefaults
  // leaves them, those above a year as a year.
  explicit SenderMachine(const Options& opts);

  // The next step. A stop ends the worker at any step: a request it
  // abandoned says nothing of the service, and no wait is begun.
  Step Next(const View& view);

  // The answers to the steps.
  void LoggedIn(bool ok);
  void Beaten(postOutcome outcome);
  // Returns how many events from the queue's front leave it (a delivery or
  // a drop): all of the batch or none.
  std::size_t Posted(postOutcome outcome, std::size_t batch_len);

  // The line for a login that ended so, made at the start or before an
  // upload. `stopped`: the stop abandoned it, and a failure says nothing.
  // A refusal also makes the account refused, until a login or an
  // exchange has another outcome.
  Line LoggedInLine(Login result, bool stopped);
  // The settings were read again (at a kReread, or by a login); `changed`:
  // they differ from those in use, which the worker has replaced, and a
  // refusal of them is told again. After a kReread a change logs in at
  // once, as at the start; otherwise the wait goes on to the next check.
  void Reread(bool changed, Clock::time_point now);
  // The service was found away with `waiting` events queued, at `now`:
  // spool mode. kSpoolEntry when that begins it; in it, kReminder when the
  // count changed since the last line and ReminderInterval has passed;
  // each as its kRefused... line while the account is refused.
  Line Away(std::size_t waiting, Clock::time_point now);
  // Events were taken and `left` remain: kCaughtUp when that ends spool mode.
  Line Taken(std::size_t left);
  // The run begins with `count` events from the spool file (none: nothing
  // changes): spool mode, with that count told at `now`.
  void StartSpooled(std::size_t count, Clock::time_point now);
  // Close kept the queue in the spool file: spool mode, with nothing told.
  void Kept() { spool_mode_ = true; }

  // Most events the next batch may hold: the run's limit, and the split's.
  std::size_t cap() const;
  std::size_t limit() const { return limit_; }
  bool spool_mode() const { return spool_mode_; }
  std::chrono::milliseconds backoff() const { return backoff_; }

 private:
  enum class Phase {
    kStart,        // the start's login is to be made
    kLoggingIn,    // it is under way
    kStartFailed,  // it failed: spool mode if anything waits, then the back-off
    kRound,        // a heartbeat if due, then the front batch or the idle wait
    kBeating,      // a heartbeat is under way
    kAfterBeat,    // the front batch or the idle wait, without another heartbeat
    kPosting,      // an upload is under way
    kAway,         // an upload found the service away: spool mode
    kBackoff,      // then the back-off
    kBackoffRest,  // the rest of a back-off that a settings check cut short
    kChecking,     // the settings are being read again
  };

  // The step of the phase, before the settings checks.
  Step decide(const View& view);
  // While the account is refused, a wait ends at the next settings check,
  // and a check that is due comes first.
  Step checkOr(const View& view, Step wait);

  bool heartbeatDue(const View& view) const;
  // The idle wait: until the next heartbeat is due, at most kIdleWait.
  Clock::time_point idleUntil(const View& view) const;
  Step batchOrIdle(const View& view);
  Step backoffWait(const View& view);
  // The service answered as working (a login made, a heartbeat taken, a
  // batch delivered or dropped): the back-off starts over, and a heartbeat
  // lost in the outage is due again.
  void serviceAnswered();

  const std::chrono::milliseconds base_backoff_;
  const std::chrono::milliseconds max_backoff_;
  const std::chrono::milliseconds heartbeat_interval_;
  const std::chrono::milliseconds heartbeat_min_gap_;
  const std::chrono::milliseconds reminder_interval_;
  const std::chrono::milliseconds settings_check_;

  Phase phase_ = Phase::kStart;
  // The next back-off: BaseBackoff, doubled after each one up to MaxBackoff,
  // and BaseBackoff again once the service answers as working.
  std::chrono::milliseconds backoff_;
  // Logins made at once after refused tokens in this round.
  int relogins_ = 0;
  // Most events in one batch; a 413 lowers it for the whole run.
  std::size_t limit_ = kStartLimit;
  // After a 400 on several events: the first split_left_ events of the
  // queue hold the one refused, and go in batches of at most split_cap_
  // until it stands alone. Zero when no batch is being split.
  std::size_t split_left_ = 0;
  std::size_t split_cap_ = 0;
  // nullopt: no heartbeat yet, one is due as soon as a status is set.
  std::optional<Clock::time_point> last_beat_;
  // The last heartbeat met a refused token: it is made again after the
  // login, within the rate of status changes.
  bool beat_again_ = false;
  // The last heartbeat found the service away: made again once it answers.
  bool beat_lost_ = false;
  // Spool mode: the service was unreachable; its end is told. The count of
  // waiting events the console was last told, and when.
  bool spool_mode_ = false;
  std::size_t told_count_ = 0;
  Clock::time_point told_at_{};
  // What the console has been told of the login: the run's first outcome;
  // "signed in" and no failure since; a refusal or an unusable answer in
  // this stretch of failed logins.
  bool first_outcome_told_ = false;
  bool signed_in_told_ = false;
  bool login_problem_told_ = false;
  // The last login was refused and nothing has answered otherwise since.
  // The settings are then read again every settings_check_, from
  // next_check_ (set at the first wait of the refusal, `check_set_`); a
  // back-off cut short by a check ends at backoff_until_; the phase a
  // check returns to.
  bool refused_ = false;
  bool check_set_ = false;
  Clock::time_point next_check_{};
  Clock::time_point backoff_until_{};
  Phase after_check_ = Phase::kRound;
};

}  // namespace corvane::sender_internal

#endif  // CORVANE_CORE_SENDER_MACHINE_H_
