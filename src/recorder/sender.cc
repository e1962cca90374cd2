#include "recorder/sender.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/http_syntax.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/fs.h"
#include "recorder/sender_internal.h"
#include "recorder/spool.h"

namespace corvane {


using namespace sender_internal;

namespace {

std::int64_t UnixMillis(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::string HostOf(std::string_view url, const std::string& shown) {
  Url parsed;
  std::string err;
  if (ParseUrl(url, false, &parsed, &err)) return text::Printable(parsed.host, 200);
  return shown;
}

// What a player can do about a refused login.
constexpr const char* kAccountAdvice =
    "; check the recorder account, or download a new corvane-recorder.json from your corvane "
    "/user page and put it in place of the old one";

}  // namespace

// ---------------------------------------------------------------------------
// NewSender and the caller's side

SenderImpl::SenderImpl(platform::Env* env, Settings settings, std::string recorder_session,
                       std::string spool, Options opts)
    : env_(env),
      settings_(std::move(settings)),
      recorder_session_(std::move(recorder_session)),
      spool_(std::move(spool)),
      opts_(withDefaults(std::move(opts))),
      client_(env_->NewHttpClient({platform::TlsMode::kVerified, opts_.Timeout, kMaxAnswerBytes})),
      base_(trimTrailingSlashes(settings_.URL)),
      shown_base_(ShownUrl(base_)),
      host_(HostOf(base_, shown_base_)),
      journal_(env_, spool_) {
  std::vector<queued> spooled;
  std::string read_err;
  if (!journal_.Read(&spooled, &read_err)) setAsideUnreadable(read_err, &spooled);
  if (!spooled.empty()) {
    pending_.assign(std::make_move_iterator(spooled.begin()),
                    std::make_move_iterator(spooled.end()));
    // The file already holds these lines (and any skipped ones); it is left
    // alone until the first rewrite.
    offline_ = true;
    told_count_ = pending_.size();
    told_at_ = env_->SteadyNow();
    opts_.Log("Sender: " + std::to_string(pending_.size()) +
              " events from the spool file will be sent first");
  }
}

SenderImpl::~SenderImpl() {
  stop_.Notify();
  abandon_.Notify();
  if (worker_.joinable()) worker_.join();
}

void SenderImpl::setAsideUnreadable(const std::string& read_err, std::vector<queued>* spooled) {
  // The file may hold events of an earlier run that this one cannot see; it
  // is never overwritten or removed. Moved aside under a name no file has, or
  // else left alone while this run keeps its events in a file beside it.
  std::string aside;
  std::string move_err = "no free name";
  for (int n = 1; n <= 100 && aside.empty(); ++n) {
    std::string candidate = spool_ + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
    std::string probe, probe_err;
    bool missing = false;
    if (env_->ReadWholeFile(candidate, &probe, &probe_err, &missing, 0) || !missing) continue;
    if (env_->RenameFile(spool_, candidate, &move_err)) aside = candidate;
    break;
  }
  if (!aside.empty()) {
    journal_ = SpoolFile(env_, spool_);
    opts_.Log("Sender: the spool file " + spool_ + " could not be read (" + read_err +
              "); it was moved to " + aside + " and a new one is started");
    return;
  }
  std::string other = spool_ + ".next";
  opts_.Log("Sender: the spool file " + spool_ + " could not be read (" + read_err +
            ") nor moved aside (" + move_err + "); it is left as it is and events are kept in " +
            other);
  spool_ = other;
  journal_ = SpoolFile(env_, spool_);
  std::vector<queued> more;
  std::string err;
  if (!journal_.Read(&more, &err)) {
    opts_.Log("Sender: the spool file " + spool_ + " could not be read either (" + err + ")");
  }
  spooled->insert(spooled->end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
}

void SenderImpl::Start() {
  worker_ = std::thread([this] { run(); });
}

void SenderImpl::Send(const Value& event) {
  std::string err;
  std::optional<std::string> raw = Encode(event, &err);
  if (!raw) {
    opts_.Log("Sender: an event could not be encoded and was dropped (" + err + ")");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(queued{eventType(event), std::move(*raw)});
    // Every queued event is in the file before Send returns, in normal mode
    // too: a process that is killed (or ended by Windows when its console
    // closes) keeps what the service had not yet taken.
    appendLocked(pending_.back().raw);
  }
  poke();
}

void SenderImpl::SetStatus(const std::string& state, const std::string& phase) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (status_ && status_->first == state && status_->second == phase) return;
    // The heartbeat that tells it goes out when HeartbeatMinGap allows, with
    // the status of that moment: a burst of changes costs one.
    status_.emplace(state, phase);
    status_changed_ = true;
  }
  poke();
}

std::size_t SenderImpl::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pending_.size();
}

std::int64_t SenderImpl::Sent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

std::size_t SenderImpl::limit() const {
  std::lock_guard<std::mutex> lock(mu_);
  return limit_;
}

bool SenderImpl::offline() const {
  std::lock_guard<std::mutex> lock(mu_);
  return offline_;
}

template <typename Pred>
void SenderImpl::waitLocked(std::unique_lock<std::mutex>& lock,
                            std::chrono::steady_clock::time_point deadline, Pred done) {
  // drained_ keeps a signal given while the lock is let go, so none is missed.
  while (!done() && env_->SteadyNow() < deadline) {
    lock.unlock();
    env_->WaitUntil(deadline, stop_, &drained_);
    lock.lock();
  }
}

bool SenderImpl::Close(std::chrono::milliseconds timeout) {
  // Bounded so that the deadline cannot overflow the clock.
  timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24 * 365));
  auto deadline = env_->SteadyNow() + timeout;
  {
    // A service known to be away will not take the queue in time: the stop
    // gives it only a moment (a retry may be on its way in), not the whole
    // time-out.
    std::unique_lock<std::mutex> lock(mu_);
    auto soon = std::min(deadline, env_->SteadyNow() + kCloseUnreachableWait);
    waitLocked(lock, soon, [this] { return pending_.empty(); });
    if (!pending_.empty() && !unreachable_) {
      waitLocked(lock, deadline, [this] { return pending_.empty() || unreachable_; });
    }
  }
  stop_.Notify();
  // A request still in flight ends now, as a failure: its batch stays in
  // the queue and is kept with the rest (should the service have taken it
  // after all, it is sent again next time, never lost).
  abandon_.Notify();
  if (worker_.joinable()) done_.WaitFor(kCloseWorkerWait);
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  if (pending_.empty()) {
    // A clean stop with nothing left: the file this run kept goes.
    if (journal_.Touched()) journal_.Remove(nullptr);
    return true;
  }
  offline_ = true;
  std::string err;
  std::string n = std::to_string(pending_.size());
  // The file is left holding the queue and nothing else.
  if ((journal_.InStepWith(pending_.size()) && journal_.Tidy()) || rewriteLocked(&err)) {
    opts_.Log("Sender: " + n + " events kept in " + spool_);
    return true;
  }
  opts_.Log("Sender: " + n + " events could not be kept in " + spool_ + ": " + err);
  return false;
}

void SenderImpl::poke() { wake_.Signal(); }

// ---------------------------------------------------------------------------
// The worker

void SenderImpl::run() {
  struct RaiseDone {
    Notification& done;
    ~RaiseDone() { done.Notify(); }
  } raise_done{done_};

  std::chrono::milliseconds wait = opts_.BaseBackoff;
  int relogins = 0;
  // Signed in at once, so the console says whether the service works before
  // anything needs sending.
  if (!login()) {
    if (stop_.HasBeenNotified()) return;
    if (Pending() > 0) goOffline();
    if (env_->WaitFor(wait, stop_) == WakeSignal::Result::kStopped) return;
    wait = nextBackoff(wait, opts_.MaxBackoff);
  }
  while (!stop_.HasBeenNotified()) {
    beatIfDue();
    std::vector<queued> batch = peek();
    if (batch.empty()) {
      if (env_->WaitFor(idleWait(), stop_, &wake_) == WakeSignal::Result::kStopped) return;
      continue;
    }
    postOutcome outcome = post(batch);
    if (outcome == postOutcome::postRelogin) {
      if (relogins + 1 <= kMaxImmediateRelogins) {
        ++relogins;
        continue;
      }
      outcome = postOutcome::postOffline;
    }
    switch (outcome) {
      case postOutcome::postOffline:
        // A request the stop abandoned says nothing of the service.
        if (stop_.HasBeenNotified()) return;
        goOffline();
        // A new event does not cut the wait short; only stop does.
        if (env_->WaitFor(wait, stop_) == WakeSignal::Result::kStopped) return;
        wait = nextBackoff(wait, opts_.MaxBackoff);
        relogins = 0;
        break;
      case postOutcome::postTooBig: {
        std::lock_guard<std::mutex> lock(mu_);
        limit_ = limitAfterTooBig(batch.size());
        relogins = 0;
        break;
      }
      case postOutcome::postSplit:
        // The batch is still at the front of the queue; its halves go next.
        split_left_ = std::max(split_left_, batch.size());
        split_cap_ = limitAfterTooBig(batch.size());
        relogins = 0;
        break;
      case postOutcome::postDelivered:
      case postOutcome::postDropped:
        wait = opts_.BaseBackoff;
        consume(batch.size(), outcome == postOutcome::postDelivered);
        if (split_left_ > 0) {
          split_left_ -= std::min(split_left_, batch.size());
          if (split_left_ == 0) split_cap_ = 0;
        }
        relogins = 0;
        break;
      case postOutcome::postRelogin:
        break;  // turned into postOffline above
    }
  }
}

void SenderImpl::beatIfDue() {
  std::pair<std::string, std::string> status;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!status_) return;
    auto now = env_->SteadyNow();
    if (last_beat_) {
      auto since = now - *last_beat_;
      bool due = since >= opts_.HeartbeatInterval ||
                 (status_changed_ && since >= opts_.HeartbeatMinGap);
      if (!due) return;
    }
    last_beat_ = now;
    status_changed_ = false;
    status = *status_;
  }
  Value beat = heartbeatRecord(UnixMillis(env_->WallNow()), status.first, status.second);
  std::string err;
  std::optional<std::string> raw = Encode(beat, &err);
  if (!raw) return;  // cannot happen: the record holds only texts and an integer
  std::vector<queued> batch{queued{eventType(beat), std::move(*raw)}};
  if (post(batch) == postOutcome::postRelogin) {
    // Made again after the login, within the rate of status changes.
    std::lock_guard<std::mutex> lock(mu_);
    status_changed_ = true;
  }
}

std::chrono::milliseconds SenderImpl::idleWait() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!status_ || !last_beat_) return kIdleWait;
  auto now = env_->SteadyNow();
  auto next = *last_beat_ + (status_changed_ ? std::min(opts_.HeartbeatMinGap, opts_.HeartbeatInterval)
                                             : opts_.HeartbeatInterval);
  if (next <= now) return std::chrono::milliseconds(0);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now);
  return std::min(left, kIdleWait);
}

std::vector<queued> SenderImpl::peek() {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t cap = limit_;
  if (split_left_ > 0) cap = std::min({cap, split_cap_, split_left_});
  std::size_t n = batchCut(pending_, cap);
  return std::vector<queued>(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void SenderImpl::consume(std::size_t n, bool delivered) {
  std::lock_guard<std::mutex> lock(mu_);
  if (delivered) unreachable_ = false;
  n = std::min(n, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  if (delivered) sent_ += static_cast<std::int64_t>(n);
  // After Close the file holds what Close kept, and stays so.
  if (closed_) return;
  // The file holds the queue in both modes; spool mode only decides whether
  // its draining is reported.
  journal_.Taken(n, pending_, nullptr);
  if (pending_.empty() && offline_) {
    offline_ = false;
    opts_.Log("Sender: caught up, the spool file is empty again");
  }
  if (pending_.empty()) drained_.Signal();
}

void SenderImpl::goOffline() {
  std::lock_guard<std::mutex> lock(mu_);
  unreachable_ = true;
  drained_.Signal();
  if (closed_) return;
  std::string n = std::to_string(pending_.size());
  const std::string why = cause_.empty() ? "" : " (" + cause_ + ")";
  const auto now = env_->SteadyNow();
  if (offline_) {
    // Already in spool mode. A file that an earlier write could not bring in
    // step with the queue is tried again, silently, at each unreachable round.
    if (!journal_.InStepWith(pending_.size())) rewriteLocked(nullptr);
    // A reminder now and then of what waits, when that changed.
    if (pending_.size() != told_count_ && now - told_at_ >= opts_.ReminderInterval) {
      told_count_ = pending_.size();
      told_at_ = now;
      opts_.Log("Sender: the service is still not reachable" + why + "; " + n +
                " events wait in the spool file");
    }
    return;
  }
  offline_ = true;
  told_count_ = pending_.size();
  told_at_ = now;
  std::string err;
  // The file already holds the queue unless a write of it failed.
  if (journal_.InStepWith(pending_.size()) || rewriteLocked(&err)) {
    opts_.Log("Sender: server not reachable, " + n + " events kept in the spool" + why);
  } else {
    opts_.Log("Sender: server not reachable, " + n + " events could not be kept in the spool " +
              spool_ + ": " + err + why);
  }
}

bool SenderImpl::rewriteLocked(std::string* err) { return journal_.Rewrite(pending_, err); }

void SenderImpl::appendLocked(const std::string& raw) {
  // A failed append is not reported: the queue still holds the event, and
  // the next rewrite repairs the file.
  journal_.Append(raw, pending_, nullptr);
}

// ---------------------------------------------------------------------------
// Requests

bool SenderImpl::doRequest(const std::string& method, const std::string& path,
                           const std::string& body, const std::string& auth, int* status,
                           std::string* answer, std::string* err) {
  platform::HttpRequest req;
  req.method = method;
  req.url = base_ + path;
  req.headers.emplace_back("Content-Type", "application/json");
  if (!auth.empty()) req.headers.emplace_back("Authorization", auth);
  req.body = body;
  platform::HttpResponse resp;
  std::string detail;
  // Runs to its answer or time-out, unless the stop abandons it.
  if (!client_->Do(req, &abandon_, &resp, &detail)) {
    *err = causeOf(resp.failure, detail);
    return false;
  }
  *status = resp.status;
  *answer = std::move(resp.body);
  return true;
}

std::string SenderImpl::causeOf(platform::HttpFailure kind, const std::string& err) const {
  using platform::HttpFailure;
  const std::string detail = text::Printable(err, 300);
  switch (kind) {
    case HttpFailure::kNameNotFound:
      return "the host name " + host_ + " was not found";
    case HttpFailure::kRefused:
      return "the connection was refused";
    case HttpFailure::kTimedOut:
      return "no answer in time";
    case HttpFailure::kUntrusted:
      return "the certificate of " + host_ + " is not trusted";
    case HttpFailure::kWrongName:
      return "the certificate is not for the name " + host_;
    case HttpFailure::kCertificate:
      return "the certificate of " + host_ + " is not valid: " + detail;
    case HttpFailure::kTls:
      return "the secure connection failed: " + detail;
    case HttpFailure::kProxy:
      return "a proxy error: " + detail;
    case HttpFailure::kConnectionLost:
      return "the connection ended before an answer";
    case HttpFailure::kBadAnswer:
      return "the answer is not valid HTTP";
    case HttpFailure::kTooBig:
      return "the answer is larger than " + std::to_string(kMaxAnswerBytes / 1024 / 1024) + " MiB";
    case HttpFailure::kUnusable:
      return "the request cannot be made: " + detail;
    case HttpFailure::kCanceled:
      return "the request was abandoned";
    case HttpFailure::kNone:
    case HttpFailure::kOther:
      break;
  }
  return detail;
}

std::string SenderImpl::statusCause(int status) {
  if (status == 407) return "the proxy asks for a login (407)";
  return "the service answered " + std::to_string(status);
}

void SenderImpl::loginAway() {
  // A request the stop abandoned says nothing of the service.
  if (stop_.HasBeenNotified() || first_outcome_told_) return;
  first_outcome_told_ = true;
  signed_in_told_ = false;
  opts_.Log("Sender: cannot reach the service at " + shown_base_ + ": " + cause_);
}

void SenderImpl::loginProblem(const std::string& line) {
  first_outcome_told_ = true;
  if (login_problem_told_) return;
  login_problem_told_ = true;
  signed_in_told_ = false;
  opts_.Log(line);
}

bool SenderImpl::login() {
  std::string body = Encode(Value::Obj({{"identity", Value::String(settings_.User)},
                                        {"password", Value::String(settings_.Password)}}))
                         .value_or("{}");
  int status = 0;
  std::string answer, err;
  if (!doRequest("POST", kLoginPath, body, "", &status, &answer, &err)) {
    cause_ = err;
    loginAway();
    return false;
  }
  if (loginRefused(status)) {
    cause_ = "the recorder account was refused (" + std::to_string(status) + ")";
    loginProblem("Sender: login was refused (" + std::to_string(status) + ")" + kAccountAdvice);
    return false;
  }
  if (status != 200) {
    cause_ = statusCause(status);
    loginAway();
    return false;
  }
  // A token that cannot go out as a header would fail every upload before
  // it is sent, with no new login ever.
  std::optional<loginAnswer> a = decodeLoginAnswer(answer);
  std::string why;
  if (!a) {
    why = "it is not the expected JSON";
  } else if (!usableToken(a->Token, &why)) {
    why = "its token " + why;
  }
  if (!why.empty()) {
    cause_ = "the login answer cannot be used: " + why;
    loginProblem("Sender: the service's login answer cannot be used (" + why +
                 "); check the service address");
    return false;
  }
  token_ = std::move(a->Token);
  first_outcome_told_ = true;
  login_problem_told_ = false;
  if (!signed_in_told_) {
    signed_in_told_ = true;
    opts_.Log("Sender: signed in to " + shown_base_ + " as " + quote(settings_.User, 100));
  }
  return true;
}

SenderImpl::postOutcome SenderImpl::post(const std::vector<queued>& batch) {
  if (token_.empty() && !login()) return postOutcome::postOffline;
  std::string body = envelope(recorder_session_, batch);
  int status = kNoAnswer;
  std::string answer, err;
  if (!doRequest("POST", kEventsPath, body, token_, &status, &answer, &err)) {
    status = kNoAnswer;
    cause_ = err;
  }
  const postOutcome outcome = OutcomeOf(status, batch.size());
  switch (outcome) {
    case postOutcome::postDelivered:
      cause_.clear();
      handleResponse(batch, answer);
      break;
    case postOutcome::postRelogin:
      token_.clear();
      cause_ = "the service refused the login token (" + std::to_string(status) + ")";
      break;
    case postOutcome::postDropped:
      if (status == 413) {
        opts_.Log("Sender: one event is too big for the server and was dropped");
      } else {
        opts_.Log("Sender: " + std::to_string(batch.size()) +
                  " events were refused as malformed and dropped: " + quote(answer, 120));
      }
      break;
    case postOutcome::postOffline:
      if (status != kNoAnswer) cause_ = statusCause(status);
      break;
    case postOutcome::postTooBig:
    case postOutcome::postSplit:
      break;
  }
  return outcome;
}

void SenderImpl::handleResponse(const std::vector<queued>& batch, std::string_view body) {
  std::optional<uploadAnswer> a = decodeUploadAnswer(body);
  if (!a) return;
  for (const rejection& r : a->Rejected) {
    std::string_view type;
    if (r.Index >= 0 && static_cast<std::uint64_t>(r.Index) < batch.size()) {
      type = batch[static_cast<std::size_t>(r.Index)].type;
    }
    if (type == "heartbeat") continue;
    // The type may come from a spool file edited by hand: outside text.
    opts_.Log("Sender: the server rejected a " + text::Printable(type, 100) + " event: " +
              text::Printable(r.Reason, 200));
  }
  if (a->Room && !a->Room->ID.empty() && a->Room->ID != room_) {
    room_ = a->Room->ID;
    // The service's text, made safe for the console line it goes into.
    if (opts_.OnRoom) opts_.OnRoom(text::Printable(firstNonEmpty({a->Room->URL, a->Room->ID}), 300));
  }
}

// ---------------------------------------------------------------------------
// Sender

Sender::Sender(platform::Env* env, Settings settings, std::string recorder_session,
               std::string spool, Options opts)
    : impl_(std::make_unique<SenderImpl>(env, std::move(settings), std::move(recorder_session),
                                         std::move(spool), std::move(opts))) {}

Sender::~Sender() = default;

void Sender::Start() { impl_->Start(); }
void Sender::Send(const Value& event) { impl_->Send(event); }
void Sender::SetStatus(const std::string& state, const std::string& phase) {
  impl_->SetStatus(state, phase);
}
std::size_t Sender::Pending() const { return impl_->Pending(); }
std::int64_t Sender::Sent() const { return impl_->Sent(); }
bool Sender::Close(std::chrono::milliseconds timeout) { return impl_->Close(timeout); }

std::unique_ptr<Sender> NewSender(platform::Env* env, Settings settings,
                                  std::string recorder_session, std::string spool, Options opts) {
  return std::make_unique<Sender>(env, std::move(settings), std::move(recorder_session),
                                  std::move(spool), std::move(opts));
}

}  // namespace corvane
