#include "recorder/sender.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "core/http_syntax.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/fs.h"
#include "recorder/move_aside.h"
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
    "/user page and put it in place of the old one (it is taken without a restart)";

// "1 event", "3 events"; with `verb`, its form for the count ("waits",
// "wait") after it.
std::string Events(std::size_t n, std::string_view one_verb = "", std::string_view verb = "") {
  std::string out = std::to_string(n) + (n == 1 ? " event" : " events");
  if (!verb.empty()) out.append(" ").append(n == 1 ? one_verb : verb);
  return out;
}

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
      machine_(opts_),
      journal_(env_, spool_) {
  std::vector<queued> spooled;
  std::string read_err;
  if (!journal_.Read(&spooled, &read_err)) setAsideUnreadable(read_err, &spooled);
  if (!spooled.empty()) {
    pending_.assign(std::make_move_iterator(spooled.begin()),
                    std::make_move_iterator(spooled.end()));
    // The file already holds these lines (and any skipped ones); it is left
    // alone until the first rewrite.
    machine_.StartSpooled(pending_.size(), env_->SteadyNow());
    opts_.Log("Sender: " + Events(pending_.size()) + " from the spool file will be sent first");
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
  std::string move_err;
  if (MoveAside(env_, spool_, &aside, &move_err)) {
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
  return machine_.limit();
}

bool SenderImpl::offline() const {
  std::lock_guard<std::mutex> lock(mu_);
  return machine_.spool_mode();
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
  machine_.Kept();
  std::string err;
  std::string n = std::to_string(pending_.size());
  // What is kept is what the file at the path holds once this returns:
  // one that someone else changed since the last write is written again.
  journal_.Recheck();
  // The file is left holding the queue and nothing else.
  if ((journal_.InStepWith(pending_.size()) && journal_.Tidy()) || rewriteLocked(&err)) {
    opts_.Log("Sender: " + Events(pending_.size()) + " kept in " + spool_);
    return true;
  }
  // A failed rewrite leaves the file as it was: those of the queue it holds
  // are kept all the same, and a restart sends them.
  const std::size_t in_file = inFileLocked();
  if (in_file == pending_.size()) {
    opts_.Log("Sender: " + Events(pending_.size()) + " kept in " + spool_ +
              " (beside lines of it that could not be cleared: " + err + ")");
    return true;
  }
  if (in_file == 0) {
    opts_.Log("Sender: " + Events(pending_.size()) + " could not be kept in " + spool_ + ": " +
              err);
  } else {
    opts_.Log("Sender: " + std::to_string(pending_.size() - in_file) + " of " + n +
              " events could not be kept in " + spool_ + " (" + std::to_string(in_file) +
              (in_file == 1 ? " is" : " are") + " in it): " + err);
  }
  return false;
}

std::size_t SenderImpl::inFileLocked() {
  std::vector<queued> there;
  readSpool(env_, spool_, &there, nullptr);
  std::multiset<std::string_view> lines;
  for (const queued& q : there) lines.insert(q.raw);
  std::size_t found = 0;
  for (const queued& q : pending_) {
    auto it = lines.find(q.raw);
    if (it == lines.end()) continue;
    lines.erase(it);
    ++found;
  }
  return found;
}

void SenderImpl::poke() { wake_.Signal(); }

// ---------------------------------------------------------------------------
// The worker

void SenderImpl::run() {
  struct RaiseDone {
    Notification& done;
    ~RaiseDone() { done.Notify(); }
  } raise_done{done_};

  using Act = Machine::Act;
  for (;;) {
    const auto now = env_->SteadyNow();
    Machine::Step step;
    std::vector<queued> batch;
    std::pair<std::string, std::string> status;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The stop is read under the lock: once Close has taken the queue, the
      // machine has seen it and ends the worker.
      step = machine_.Next(
          {now, pending_, status_.has_value(), status_changed_, stop_.HasBeenNotified()});
      switch (step.act) {
        case Act::kPost:
          batch.assign(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(step.events));
          break;
        case Act::kBeat:
          // The status of this moment goes out; a change from now on makes
          // the next one.
          status = *status_;
          status_changed_ = false;
          break;
        case Act::kAway:
          awayLocked(now);
          break;
        case Act::kReread:
        case Act::kLogIn:
        case Act::kWait:
        case Act::kEnd:
          break;
      }
    }
    switch (step.act) {
      case Act::kEnd:
        return;
      case Act::kLogIn: {
        const bool ok = login();
        std::lock_guard<std::mutex> lock(mu_);
        machine_.LoggedIn(ok);
        break;
      }
      case Act::kBeat: {
        const postOutcome outcome = beat(status);
        std::lock_guard<std::mutex> lock(mu_);
        machine_.Beaten(outcome);
        break;
      }
      case Act::kPost: {
        const postOutcome outcome = post(batch);
        std::lock_guard<std::mutex> lock(mu_);
        if (std::size_t taken = machine_.Posted(outcome, batch.size()); taken > 0) {
          consumeLocked(taken, outcome == postOutcome::postDelivered);
        }
        break;
      }
      case Act::kAway:
        break;  // done above, under the lock
      case Act::kReread: {
        const bool changed = rereadSettings();
        std::lock_guard<std::mutex> lock(mu_);
        machine_.Reread(changed, env_->SteadyNow());
        break;
      }
      case Act::kWait:
        env_->WaitUntil(step.until, stop_, step.wake_on_event ? &wake_ : nullptr);
        break;
    }
  }
}

SenderImpl::postOutcome SenderImpl::beat(const std::pair<std::string, std::string>& status) {
  Value record = heartbeatRecord(UnixMillis(env_->WallNow()), status.first, status.second);
  std::string err;
  std::optional<std::string> raw = Encode(record, &err);
  // Cannot happen: the record holds only texts and an integer. Nothing went
  // out, which is what an offline outcome means for a heartbeat.
  if (!raw) return postOutcome::postOffline;
  return post({queued{eventType(record), std::move(*raw)}});
}

std::vector<queued> SenderImpl::peek() {
  std::lock_guard<std::mutex> lock(mu_);
  std::size_t n = batchCut(pending_, machine_.cap());
  return std::vector<queued>(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void SenderImpl::consume(std::size_t n, bool delivered) {
  std::lock_guard<std::mutex> lock(mu_);
  consumeLocked(n, delivered);
}

void SenderImpl::consumeLocked(std::size_t n, bool delivered) {
  if (delivered) unreachable_ = false;
  n = std::min(n, pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  if (delivered) sent_ += static_cast<std::int64_t>(n);
  // After Close the file holds what Close kept, and stays so.
  if (closed_) return;
  // The file holds the queue in both modes; spool mode only decides whether
  // its draining is reported.
  journal_.Taken(n, pending_, nullptr);
  if (machine_.Taken(pending_.size()) == Machine::Line::kCaughtUp) {
    opts_.Log("Sender: caught up, the spool file is empty again");
  }
  if (pending_.empty()) drained_.Signal();
}

void SenderImpl::goOffline() {
  const auto now = env_->SteadyNow();
  std::lock_guard<std::mutex> lock(mu_);
  awayLocked(now);
}

void SenderImpl::awayLocked(std::chrono::steady_clock::time_point now) {
  unreachable_ = true;
  drained_.Signal();
  if (closed_) return;
  const Machine::Line line = machine_.Away(pending_.size(), now);
  const std::string why = cause_.empty() ? "" : " (" + cause_ + ")";
  const bool refused = line == Machine::Line::kRefusedEntry;
  if (line != Machine::Line::kSpoolEntry && !refused) {
    // Already in spool mode. A file that an earlier write could not bring in
    // step with the queue is tried again, silently, at each unreachable round.
    if (!journal_.InStepWith(pending_.size())) rewriteLocked(nullptr);
    if (line == Machine::Line::kReminder) {
      opts_.Log((redirected() ? "Sender: " + shown_base_ + " still redirects elsewhere"
                              : std::string("Sender: the service is still not reachable")) +
                why + "; " + Events(pending_.size(), "waits", "wait") + " in the spool file");
    } else if (line == Machine::Line::kRefusedReminder) {
      opts_.Log("Sender: " + Events(pending_.size(), "waits", "wait") + " in the spool file; " +
                cause_ + kAccountAdvice);
    }
    return;
  }
  std::string err;
  if (refused) {
    // The service is there: it is the account it does not take.
    if (journal_.InStepWith(pending_.size()) || rewriteLocked(&err)) {
      opts_.Log("Sender: " + Events(pending_.size(), "waits", "wait") + " in the spool because " +
                cause_ + kAccountAdvice);
    } else {
      opts_.Log("Sender: " + Events(pending_.size()) + " could not be kept in the spool " + spool_ +
                ": " + err + why);
    }
    return;
  }
  const std::string away = redirected() ? "Sender: " + shown_base_ + " redirects elsewhere, "
                                        : "Sender: server not reachable, ";
  // The file already holds the queue unless a write of it failed.
  if (journal_.InStepWith(pending_.size()) || rewriteLocked(&err)) {
    opts_.Log(away + Events(pending_.size()) + " kept in the spool" + why);
  } else {
    opts_.Log(away + Events(pending_.size()) + " could not be kept in the spool " + spool_ + ": " +
              err + why);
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
    case HttpFailure::kNoValidAnswer:
      return "the connection ended before a valid answer";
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

namespace {

// The cause of an answer that sends the request elsewhere (a 3xx but 304).
// Never followed: the login's password would go to another address.
constexpr std::string_view kRedirectCause = "the service redirected to another address (";

}  // namespace

std::string SenderImpl::statusCause(int status) {
  if (status == 407) return "the proxy asks for a login (407)";
  if (status >= 300 && status < 400 && status != 304) {
    return std::string(kRedirectCause) + std::to_string(status) +
           "), which the recorder does not follow; check the service address in the settings";
  }
  return "the service answered " + std::to_string(status);
}

bool SenderImpl::redirected() const { return cause_.rfind(kRedirectCause, 0) == 0; }

void SenderImpl::loginTold(Machine::Login result, const std::string& line) {
  Machine::Line said;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A request the stop abandoned says nothing of the service.
    said = machine_.LoggedInLine(result, stop_.HasBeenNotified());
  }
  switch (said) {
    case Machine::Line::kNone:
      break;
    case Machine::Line::kSignedIn:
      opts_.Log("Sender: signed in to " + shown_base_ + " as " + quote(settings_.User, 100));
      break;
    case Machine::Line::kCannotReach:
      // A redirect is an answer: the service is there, its address is not.
      opts_.Log(redirected()
                    ? "Sender: " + shown_base_ + ": " + cause_
                    : "Sender: cannot reach the service at " + shown_base_ + ": " + cause_);
      break;
    default:
      opts_.Log(line);
      break;
  }
}

bool SenderImpl::rereadSettings() {
  if (!opts_.ReadSettings) return false;
  LoadedSettings loaded = opts_.ReadSettings();
  if (!loaded.error.empty()) {
    // Perhaps a file being written: the settings in use stay.
    if (loaded.error != reread_error_) {
      reread_error_ = loaded.error;
      opts_.Log("Sender: the settings are not right now (" + text::Printable(loaded.error, 300) +
                "); the ones read before stay in use");
    }
    return false;
  }
  reread_error_.clear();
  const Settings& now = loaded.settings;
  if (!loaded.found || (now.URL == settings_.URL && now.User == settings_.User &&
                        now.Password == settings_.Password)) {
    return false;
  }
  settings_ = now;
  base_ = trimTrailingSlashes(settings_.URL);
  shown_base_ = ShownUrl(base_);
  host_ = HostOf(base_, shown_base_);
  token_.clear();
  opts_.Log("Sender: the settings have changed; signing in to " + shown_base_ + " as " +
            quote(settings_.User, 100));
  return true;
}

bool SenderImpl::login() {
  // Each login takes the settings as they are now.
  if (rereadSettings()) {
    std::lock_guard<std::mutex> lock(mu_);
    machine_.Reread(true, env_->SteadyNow());
  }
  std::string body = Encode(Value::Obj({{"identity", Value::String(settings_.User)},
                                        {"password", Value::String(settings_.Password)}}))
                         .value_or("{}");
  int status = 0;
  std::string answer, err;
  if (!doRequest("POST", kLoginPath, body, "", &status, &answer, &err)) {
    cause_ = err;
    loginTold(Machine::Login::kAway);
    return false;
  }
  if (loginRefused(status)) {
    cause_ = "the service refused the recorder account (" + std::to_string(status) + ")";
    loginTold(Machine::Login::kRefused,
              "Sender: login was refused (" + std::to_string(status) + ")" + kAccountAdvice);
    return false;
  }
  if (status != 200) {
    cause_ = statusCause(status);
    loginTold(Machine::Login::kAway);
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
    loginTold(Machine::Login::kUnusable, "Sender: the service's login answer cannot be used (" +
                                             why + "); check the service address");
    return false;
  }
  token_ = std::move(a->Token);
  loginTold(Machine::Login::kSignedIn);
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
        opts_.Log("Sender: " + Events(batch.size(), "was", "were") +
                  " refused as malformed and dropped: " + quote(answer, 120));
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
  // A rejection names an event of this batch, once: any other is no news,
  // and one answer says at most kMaxRejectionLines of them, so a service
  // that lists thousands cannot flood the console and the log.
  std::vector<bool> named(batch.size(), false);
  std::size_t said = 0, more = 0;
  for (const rejection& r : a->Rejected) {
    if (r.Index < 0 || static_cast<std::uint64_t>(r.Index) >= batch.size()) continue;
    const auto i = static_cast<std::size_t>(r.Index);
    if (named[i]) continue;
    named[i] = true;
    const std::string_view type = batch[i].type;
    if (type == "heartbeat") continue;
    if (said == kMaxRejectionLines) {
      ++more;
      continue;
    }
    ++said;
    // The type may come from a spool file edited by hand: outside text.
    opts_.Log("Sender: the server rejected a " + text::Printable(type, 100) +
              " event: " + text::Printable(r.Reason, 200));
  }
  if (more > 0) {
    opts_.Log("Sender: the server rejected " + std::to_string(more) + " more " +
              (more == 1 ? "event" : "events") + " of that batch");
  }
  if (a->Room && !a->Room->ID.empty() && a->Room->ID != room_) {
    room_ = a->Room->ID;
    // The service's text, made safe for the console line it goes into.
    if (opts_.OnRoom)
      opts_.OnRoom(text::Printable(firstNonEmpty({a->Room->URL, a->Room->ID}), 300));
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
