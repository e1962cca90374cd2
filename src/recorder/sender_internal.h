// The sender's inner parts: the decisions (how a batch is cut, what an answer
// means, the next wait), the request operations and the worker, exposed for
// direct tests. The program uses only the Sender of sender.h.
#ifndef CORVANE_RECORDER_SENDER_INTERNAL_H_
#define CORVANE_RECORDER_SENDER_INTERNAL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/http.h"
#include "core/json/json.h"
#include "core/sender/rules.h"
#include "recorder/sender.h"
#include "recorder/settings.h"
#include "recorder/spool.h"
#include "sync/notification.h"
#include "sync/wake_signal.h"

namespace corvane {

// The state and the operations behind Sender. Thread contract: the worker
// (run and everything it calls: beatIfDue, peek, post, login, doRequest,
// handleResponse, consume, goOffline) runs on one thread, started by Start;
// Send, SetStatus, Pending and Sent may be called from any thread; Close
// from the owner's thread. Tests may drive the worker's parts directly from
// one thread instead of calling Start.
class SenderImpl {
 public:
  using postOutcome = sender_internal::postOutcome;

  // NewSender: defaults, base, HTTP client, limit, and the spool file read.
  SenderImpl(platform::Env* env, Settings settings, std::string recorder_session,
             std::string spool, Options opts);
  // Raises stop, abandons any request in flight and joins the worker.
  ~SenderImpl();
  SenderImpl(const SenderImpl&) = delete;
  SenderImpl& operator=(const SenderImpl&) = delete;

  void Start();
  void Send(const Value& event);
  void SetStatus(const std::string& state, const std::string& phase);
  std::size_t Pending() const;
  std::int64_t Sent() const;
  bool Close(std::chrono::milliseconds timeout);

  // The worker and its parts.
  void run();
  void beatIfDue();
  std::vector<queued> peek();
  void consume(std::size_t n, bool delivered);
  // The constructor's answer to a spool file it could not read.
  void setAsideUnreadable(const std::string& read_err, std::vector<queued>* spooled);
  void goOffline();
  void poke();

  // One exchange with the service, tied to no cancellation. False with the
  // cause in plain words in *err when no complete answer came; otherwise the
  // status and the whole body.
  bool doRequest(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& auth, int* status, std::string* answer, std::string* err);
  // Logs in; true with the token stored. Says what came of it where a
  // player needs to know: the first outcome of the run, a refusal or an
  // unusable answer once per stretch, and a success after any of those.
  bool login();
  postOutcome post(const std::vector<queued>& batch);
  void handleResponse(const std::vector<queued>& batch, std::string_view body);

  // The cause of the last failed exchange, in plain words (worker only).
  const std::string& cause() const { return cause_; }

  // Views for tests.
  const Options& options() const { return opts_; }
  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }
  const std::string& room() const { return room_; }
  std::size_t limit() const;
  bool offline() const;
  bool stopped() const { return stop_.HasBeenNotified(); }
  bool done() const { return done_.HasBeenNotified(); }

 private:
  // Each needs mu_ held.
  bool rewriteLocked(std::string* err);
  // Waits with `lock` held on mu_ until `done()` or `deadline` on the
  // Env's clock; the lock is let go while waiting.
  template <typename Pred>
  void waitLocked(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                  Pred done);
  void appendLocked(const std::string& raw);

  // The cause of a failed exchange, and of an answer with `status` that is
  // not what was asked for, in plain words.
  std::string causeOf(platform::HttpFailure kind, const std::string& err) const;
  static std::string statusCause(int status);
  // The login failed with cause_: the service away (a line only when it is
  // the run's first outcome), or a problem of the account or of the answer
  // (`line`, once per stretch).
  void loginAway();
  void loginProblem(const std::string& line);
  // How long an idle worker may wait before the next heartbeat is due.
  std::chrono::milliseconds idleWait() const;

  platform::Env* const env_;
  const Settings settings_;
  const std::string recorder_session_;
  // Set once by the constructor: another file when the usual one could not
  // be read and could not be moved aside.
  std::string spool_;
  const Options opts_;
  const std::unique_ptr<platform::HttpClient> client_;
  const std::string base_;
  // For messages: the address without any user info, and its host.
  const std::string shown_base_;
  const std::string host_;

  // Worker only.
  std::string token_;
  std::string room_;
  std::string cause_;
  // What the console has been told of the login: the run's first outcome;
  // "signed in" and no failure since; a refusal or an unusable answer in
  // this stretch of failed logins.
  bool first_outcome_told_ = false;
  bool signed_in_told_ = false;
  bool login_problem_told_ = false;
  // After a 400 on several events: the first split_left_ events of the
  // queue hold the one refused, and go in batches of at most split_cap_
  // until it stands alone. Zero when no batch is being split.
  std::size_t split_left_ = 0;
  std::size_t split_cap_ = 0;

  mutable std::mutex mu_;
  // Guarded by mu_, as is every write of the spool file.
  std::deque<queued> pending_;  // also in the spool file, in both modes
  // Spool mode: the service was unreachable; its end is reported.
  bool offline_ = false;
  // The last exchange found the service away (no answer, or one that was
  // not a delivery); Close does not wait for a queue that cannot drain.
  bool unreachable_ = false;
  // Close has written the file and said so: nothing writes it again.
  bool closed_ = false;
  // The spool file at spool_, kept equal to the queue. When a write fails
  // it knows it is out of step; the next rewrite, also at the next
  // unreachable round, repairs it.
  SpoolFile journal_;
  std::size_t limit_ = sender_internal::kStartLimit;
  std::optional<std::pair<std::string, std::string>> status_;
  // nullopt is the zero time: a heartbeat is due.
  std::optional<std::chrono::steady_clock::time_point> last_beat_;
  // The status changed since the last heartbeat: one is due once
  // HeartbeatMinGap has passed since it.
  bool status_changed_ = false;
  // The count of waiting events the console was last told in spool mode,
  // and when.
  std::size_t told_count_ = 0;
  std::chrono::steady_clock::time_point told_at_;
  std::int64_t sent_ = 0;
  WakeSignal drained_;  // the queue became empty, or the service was found away

  WakeSignal wake_;
  Notification stop_;
  // Raised once the stop's wait is over: a request still in flight is
  // abandoned rather than waited for.
  Notification abandon_;
  Notification done_;
  std::thread worker_;
};

}  // namespace corvane

#endif  // CORVANE_RECORDER_SENDER_INTERNAL_H_
