// The sender's inner parts: the queue, the request operations and the
// worker, which does what the core's SenderMachine decides (core/sender/
// machine.h), exposed for direct tests. The program uses only the Sender of
// sender.h.
//
// Glossary names (docs/DESIGN.md), kept as the system's description has
// them: `postOutcome`, `queued`, `peek`, `post`, `consume`, `goOffline`,
// `handleResponse`, `doRequest`; the rest is house style.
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

#include "core/json/json.h"
#include "core/sender/machine.h"
#include "core/sender/rules.h"
#include "platform/env.h"
#include "platform/http.h"
#include "recorder/sender.h"
#include "recorder/settings.h"
#include "recorder/spool.h"
#include "sync/notification.h"
#include "sync/wake_signal.h"

namespace corvane {

// The state and the operations behind Sender. Thread contract: the worker
// (run and everything it calls: beat, post, login, doRequest,
// handleResponse, consume, goOffline) runs on one thread, started by Start; Send,
// SetStatus, Pending and Sent may be called from any thread; Close from the
// owner's thread. Tests may drive the worker's parts directly from one
// thread instead of calling Start.
class SenderImpl {
 public:
  // The most rejections one upload answer says, a line each; the rest are
  // counted in one more line.
  static constexpr std::size_t kMaxRejectionLines = 20;
  using postOutcome = sender_internal::postOutcome;

  // NewSender: defaults, base, HTTP client, limit, and the spool file read.
  SenderImpl(platform::Env* env, Settings settings, std::string recorder_session, std::string spool,
             Options opts);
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
  // The batch the worker would post now: the queue's front, cut by the
  // machine's cap.
  std::vector<queued> peek();
  // The first n events leave the queue and the file; counted when delivered.
  void consume(std::size_t n, bool delivered);
  // The constructor's answer to a spool file it could not read.
  void setAsideUnreadable(const std::string& read_err, std::vector<queued>* spooled);
  // The service was found away: spool mode and the line the machine calls
  // for, as the worker does after such an upload.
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
  // Posts a heartbeat with `status` (state, phase) as it is now.
  postOutcome beat(const std::pair<std::string, std::string>& status);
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
  using Machine = sender_internal::SenderMachine;

  // Each needs mu_ held.
  bool rewriteLocked(std::string* err);
  // How many events of the queue the file at spool_ holds now (read back).
  std::size_t inFileLocked();
  void consumeLocked(std::size_t n, bool delivered);
  // goOffline at `now`: the file brought in step, and the machine's line
  // (an entry with the file's state, a reminder of what waits, or none).
  void awayLocked(std::chrono::steady_clock::time_point now);
  // Waits with `lock` held on mu_ until `done()` or `deadline` on the
  // Env's clock; the lock is let go while waiting.
  template <typename Pred>
  void waitLocked(std::unique_lock<std::mutex>& lock,
                  std::chrono::steady_clock::time_point deadline, Pred done);
  void appendLocked(const std::string& raw);

  // The cause of a failed exchange, and of an answer with `status` that is
  // not what was asked for, in plain words.
  std::string causeOf(platform::HttpFailure kind, const std::string& err) const;
  static std::string statusCause(int status);
  // Whether cause_ is a redirect: the service answered, from elsewhere.
  bool redirected() const;
  // A login ended so; `line` is said when the machine calls for it (the
  // service away with cause_ is worded here).
  void loginTold(Machine::Login result, const std::string& line = "");

  // Reads the settings again when opts_.ReadSettings is given: true when
  // they differ from those in use, which it then replaces, and says so. A
  // file that is not right is said once for each error, and changes
  // nothing. Worker only.
  bool rereadSettings();

  platform::Env* const env_;
  // The settings and what comes of them; replaced by rereadSettings, so
  // the worker's only once it has started.
  Settings settings_;
  const std::string recorder_session_;
  // Set once by the constructor: another file when the usual one could not
  // be read and could not be moved aside.
  std::string spool_;
  const Options opts_;
  const std::unique_ptr<platform::HttpClient> client_;
  std::string base_;
  // For messages: the address without any user info, and its host.
  std::string shown_base_;
  std::string host_;

  // Worker only.
  std::string token_;
  // The last error of the settings read again, said once.
  std::string reread_error_;
  std::string room_;
  std::string cause_;

  mutable std::mutex mu_;
  // Guarded by mu_, as is every write of the spool file.
  std::deque<queued> pending_;  // also in the spool file, in both modes
  // The worker's decisions: the next step, the batch limit, spool mode and
  // what the console was told. Every call holds mu_, so Close and the views
  // see it as the worker left it.
  Machine machine_;
  // The last exchange found the service away (no answer, or one that was
  // not a delivery); Close does not wait for a queue that cannot drain.
  bool unreachable_ = false;
  // Close has written the file and said so: nothing writes it again.
  bool closed_ = false;
  // The spool file at spool_, kept equal to the queue. When a write fails
  // it knows it is out of step; the next rewrite, also at the next
  // unreachable round, repairs it.
  SpoolFile journal_;
  std::optional<std::pair<std::string, std::string>> status_;
  // The status changed since the last heartbeat: the machine makes one once
  // HeartbeatMinGap has passed since it.
  bool status_changed_ = false;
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
