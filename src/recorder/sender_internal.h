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

#include "platform/http.h"
#include "recorder/json.h"
#include "recorder/sender.h"
#include "recorder/settings.h"
#include "sync/notification.h"
#include "sync/wake_signal.h"

namespace corvane {
namespace sender_internal {

// The option defaults, taken by a duration that is exactly zero.
inline constexpr std::chrono::milliseconds kDefaultBaseBackoff{1000};
inline constexpr std::chrono::milliseconds kDefaultMaxBackoff{30000};
inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};
inline constexpr std::chrono::milliseconds kDefaultHeartbeatInterval{30000};

// Most events in one batch at the start; a 413 lowers it for the whole run.
inline constexpr std::size_t kStartLimit = 200;
// Event text per batch (each event's length plus one separator); keeps an
// upload well below the service's request size limit.
inline constexpr std::size_t kMaxBatchBytes = 900000;
// An idle worker looks at the heartbeat at least this often.
inline constexpr std::chrono::milliseconds kIdleWait{500};
// How long Close waits for the worker after raising stop.
inline constexpr std::chrono::milliseconds kCloseWorkerWait{2000};
// Logins tried at once after 401/403 before the batch is treated as
// undeliverable for this round.
inline constexpr int kMaxImmediateRelogins = 2;

inline constexpr const char* kLoginPath = "/api/collections/recorders/auth-with-password";
inline constexpr const char* kEventsPath = "/api/corvane/lcu/events";

// What became of one upload; the worker decides what that means for the batch.
enum class postOutcome {
  postDelivered,  // 200
  postDropped,    // 400; 413 on a single event
  postOffline,    // no login, no answer, or any other status
  postRelogin,    // 401 or 403; the token has been cleared
  postTooBig,     // 413 on two or more events
};
const char* outcomeName(postOutcome o);

// Options with every zero duration replaced by its default and an absent Log
// replaced by one that drops the line. Negative durations stay.
Options withDefaults(Options opts);

// The URL without any trailing "/".
std::string trimTrailingSlashes(std::string_view url);

// How many events from the front of the queue form the next batch: at most
// `limit` events, and no more once the running size (each raw plus one)
// would pass kMaxBatchBytes. The first event is always taken.
std::size_t batchCut(const std::deque<queued>& queue, std::size_t limit);

// The batch limit after a 413 on a batch of `batch_len` events: half of it,
// at least 1.
std::size_t limitAfterTooBig(std::size_t batch_len);

// The wait after `current`: twice it, at most `max`, without overflow.
std::chrono::milliseconds nextBackoff(std::chrono::milliseconds current,
                                      std::chrono::milliseconds max);

// The upload body: {"v":1,"recorder_session":...,"events":[raw,raw,...]}.
// The raw texts are joined unchanged.
std::string envelope(std::string_view session, std::span<const queued> batch);

// The heartbeat record; an empty phase is sent as null.
Value heartbeatRecord(std::int64_t client_ts, std::string_view state, std::string_view phase);

// Go's strconv.Quote, applied to at most the first `max_runes` characters
// (an invalid UTF-8 byte counts as one): the %q and %.120q of the messages.
std::string quote(std::string_view s, std::size_t max_runes = std::string_view::npos);
// True for the characters Go's strconv.IsPrint accepts: letters, marks,
// numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r);

std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts);

// The service's answers, read by the rules of a conventional struct decoder
// (Go's encoding/json): member names match without regard to case, unknown
// members are ignored, null leaves a member as it was, and a member of the
// wrong kind anywhere, malformed JSON, or text after the value make the whole
// answer fail (nullopt).
struct loginAnswer {
  std::string Token;
};
struct rejection {
  std::int64_t Index = 0;
  std::string Reason;
};
struct roomAnswer {
  std::string ID;
  std::string URL;
};
struct uploadAnswer {
  std::vector<rejection> Rejected;
  std::optional<roomAnswer> Room;
};
std::optional<loginAnswer> decodeLoginAnswer(std::string_view body);
std::optional<uploadAnswer> decodeUploadAnswer(std::string_view body);

}  // namespace sender_internal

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
  SenderImpl(Settings settings, std::string session, std::string spool, Options opts);
  // Raises stop and joins the worker. A worker inside a request ends once the
  // request does (bounded by opts.Timeout).
  ~SenderImpl();
  SenderImpl(const SenderImpl&) = delete;
  SenderImpl& operator=(const SenderImpl&) = delete;

  void Start();
  void Send(const Value& event);
  void SetStatus(const std::string& state, const std::string& phase);
  std::size_t Pending() const;
  std::int64_t Sent() const;
  void Close(std::chrono::milliseconds timeout);

  // The worker and its parts.
  void run();
  void beatIfDue();
  std::vector<queued> peek();
  void consume(std::size_t n, bool delivered);
  void goOffline();
  void poke();

  // One exchange with the service, tied to no cancellation. False with *err
  // when no complete answer came; otherwise the status and the whole body.
  bool doRequest(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& auth, int* status, std::string* answer, std::string* err);
  bool login();
  postOutcome post(const std::vector<queued>& batch);
  void handleResponse(const std::vector<queued>& batch, std::string_view body);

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
  void appendLocked(const std::string& raw);

  const Settings settings_;
  const std::string session_;
  const std::string spool_;
  const Options opts_;
  const std::unique_ptr<platform::HttpClient> client_;
  const std::string base_;

  // Worker only.
  std::string token_;
  std::string room_;

  mutable std::mutex mu_;
  // Guarded by mu_, as is every write of the spool file.
  std::deque<queued> pending_;  // also in the spool file, in both modes
  // Spool mode: the service was unreachable; its end is reported.
  bool offline_ = false;
  // The file is known not to hold the queue (a rewrite or an append failed);
  // the next rewrite, also at the next unreachable round, repairs it.
  bool spool_stale_ = false;
  std::size_t limit_ = sender_internal::kStartLimit;
  std::optional<std::pair<std::string, std::string>> status_;
  // nullopt is the zero time: a heartbeat is due.
  std::optional<std::chrono::steady_clock::time_point> last_beat_;
  std::int64_t sent_ = 0;
  std::condition_variable drained_;  // the queue became empty

  WakeSignal wake_;
  Notification stop_;
  Notification done_;
  std::thread worker_;
};

}  // namespace corvane

#endif  // CORVANE_RECORDER_SENDER_INTERNAL_H_
