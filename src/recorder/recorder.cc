#include "recorder/recorder.h"

#include <algorithm>
#include <utility>

#include "core/live.h"
#include "core/text.h"
#include "recorder/state_file.h"

namespace corvane {

namespace {

constexpr const char* kWaitingLine = "Waiting for the League Client (start League of Legends)...";
constexpr const char* kFollowingLine =
    "Following the game without the League Client; it is still recorded.";

}  // namespace

std::string disconnectMessage(std::chrono::milliseconds retry_delay) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(retry_delay).count();
  return "Disconnected from the League Client; retrying in " + std::to_string(seconds) +
         " seconds...";
}

std::string takenMessage(std::int64_t sent) {
  return "The service has taken " + std::to_string(sent) + (sent == 1 ? " event" : " events") +
         " so far.";
}

std::string lockfileMessage(const std::string& path, bool at_port, const std::string& why) {
  if (at_port) {
    return "The League Client does not answer at the port in its lockfile " +
           text::Printable(path) + " (the client may have been closed or have crashed).";
  }
  return "The League Client's lockfile " + text::Printable(path) + " cannot be used (" +
         text::Printable(why) + ").";
}

std::string refusedMessage(const std::string& path, const std::string& why) {
  return "The League Client at the port in its lockfile " + text::Printable(path) +
         " answered but refused its event socket (" + text::Printable(why) + ").";
}

std::int64_t clientTs(std::chrono::system_clock::time_point at) {
  return std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Recorder::Recorder(platform::Env* env, EventSink* sender, std::string recorder_session)
    : env_(env), sender_(sender), tracker_(std::move(recorder_session)) {}

const std::string& Recorder::phase() const {
  static const std::string kUnknown;
  return phase_known_ ? tracker_.phase() : kUnknown;
}

std::chrono::milliseconds Recorder::retryDelay() const {
  return RetryDelay > std::chrono::milliseconds::zero() ? RetryDelay : kDefaultRetryDelay;
}

std::chrono::milliseconds Recorder::livePoll() const {
  return LivePollInterval > std::chrono::milliseconds::zero() ? LivePollInterval
                                                              : kDefaultLivePollInterval;
}

std::string Recorder::liveHost() const {
  return LiveHost.empty() ? std::string(kDefaultLiveHost) : LiveHost;
}

std::chrono::milliseconds Recorder::tickInterval() const {
  return TickInterval > std::chrono::milliseconds::zero() ? TickInterval : kDefaultTickInterval;
}

std::chrono::milliseconds Recorder::silenceCheck() const {
  return SilenceCheck > std::chrono::milliseconds::zero() ? SilenceCheck : kDefaultSilenceCheck;
}

std::chrono::milliseconds Recorder::followLimit() const {
  return FollowLimit > std::chrono::milliseconds::zero() ? FollowLimit : kDefaultFollowLimit;
}

void Recorder::log(const std::string& line) const {
  if (Log) Log(line);
}

void Recorder::report(const std::string& state, const std::string& phase) {
  if (sender_ != nullptr) sender_->SetStatus(state, phase);
}

bool Recorder::sleep(const Context& ctx, std::chrono::milliseconds d) {
  return env_->WaitFor(d, ctx) != WakeSignal::Result::kStopped;
}

void Recorder::recall() {
  if (StatePath.empty()) return;
  TrackerMemory memory;
  std::string line;
  if (!ReadStateFile(env_, StatePath, &memory, &line)) log(line);
  tracker_.Restore(memory);
  kept_ = memory;
}

void Recorder::keepMemory(bool exact) {
  if (StatePath.empty()) return;
  std::int64_t seq = 0;
  // Within the kept block the seq is already covered.
  if (kept_ && tracker_.MemoryIsBut(*kept_, &seq) &&
      (exact ? seq == kept_->seq : seq <= kept_->seq)) {
    return;
  }
  TrackerMemory write = tracker_.Memory();
  if (!exact && !write.draft.empty()) write.seq += kSeqBlock - 1;
  std::string err;
  if (!WriteStateFile(env_, StatePath, write, &err)) {
    if (!keep_failed_) {
      log("Cannot keep the recorder's state in " + text::Printable(StatePath) + " (" +
          text::Printable(err) + "); a restart may split a draft.");
    }
    keep_failed_ = true;
    return;
  }
  keep_failed_ = false;
  kept_ = write;
}

void Recorder::Run(const Context& ctx) {
  recall();
  // The exact seq for the next run, however the loop ends.
  struct keepAtEnd {
    Recorder* r;
    ~keepAtEnd() { r->keepMemory(true); }
  } keep_at_end{this};
  report("waiting", "");
  while (!ctx.Done()) {
    std::string path = findLockfile(*env_, Environment);
    if (path.empty()) {
      report("waiting", "");
      lockfile_said_.clear();
      sayWaiting();
      if (!pause(ctx)) return;
      continue;
    }
    std::string err;
    reach reached = reach::kLockfile;
    bool ended_by_ctx = RunConnection(ctx, path, &reached, &err);
    if (ctx.Done()) return;
    if (reached == reach::kConnected) {
      waiting_said_ = false;
      lockfile_said_.clear();
      // The error's own text is not shown: the user can only wait anyway.
      if (!ended_by_ctx) log(disconnectMessage(retryDelay()));
    } else if (lockfile_said_ != path &&
               (reached != reach::kLockfile || env_->IsNonDirectory(path))) {
      // Never connected: a lockfile left behind by a client that was closed
      // or crashed, or one that cannot be used. Said once, then waited on.
      // One that went away before it was read is no news: the next round
      // finds none.
      lockfile_said_ = path;
      log(reached == reach::kRefused ? refusedMessage(path, err)
                                     : lockfileMessage(path, reached == reach::kPort, err));
      waiting_said_ = false;
    }
    report("waiting", "");
    if (reached != reach::kConnected) sayWaiting();
    if (!pause(ctx)) return;
  }
}

bool Recorder::following() const { return InPostDraftPhase(phase()) && !game_over_; }

void Recorder::sayWaiting() {
  if (waiting_said_ || following()) return;
  log(kWaitingLine);
  waiting_said_ = true;
}

void Recorder::logTaken() {
  if (sender_ != nullptr) log(takenMessage(sender_->Sent()));
}

void Recorder::endGame() {
  if (!live_seen_ || game_over_) return;
  game_over_ = true;
  log(std::string(kGameEndedLine));
  logTaken();
}

void Recorder::leaveGame() {
  endGame();
  game_said_ = false;
  live_seen_ = false;
  game_over_ = false;
  live_misses_ = 0;
}

bool Recorder::pause(const Context& ctx) {
  const auto end = env_->SteadyNow() + retryDelay();
  // A client setting closes the client while the game runs: the last phase
  // seen is then still a post-draft one, and the game's own interface goes
  // on answering until the game ends or a client connection reports
  // another phase.
  if (!following()) return sleep(ctx, retryDelay());
  if (!following_logged_) {
    log(kFollowingLine);
    following_logged_ = true;
    away_since_ = env_->SteadyNow();
  }
  if (!pause_live_) pause_live_ = localClient(*env_, kLivePollTimeout);
  for (;;) {
    if (livePollDue()) {
      if (!livePollNow(ctx, *pause_live_)) {
        if (live_seen_) {
          if (++live_misses_ >= kLiveGoneAfterMisses) endGame();
        } else if (env_->SteadyNow() - away_since_ >= followLimit()) {
          // No game ever answered: there is none to follow.
          game_over_ = true;
          log(std::string(kNoGameLine));
        }
      }
      if (!following()) {
        // The game is over: nothing more to poll until a client is back.
        sayWaiting();
        auto left = end - env_->SteadyNow();
        if (left <= std::chrono::steady_clock::duration::zero()) return !ctx.Done();
        return sleep(ctx, std::chrono::ceil<std::chrono::milliseconds>(left));
      }
    }
    if (ctx.Done()) return false;
    auto now = env_->SteadyNow();
    if (now >= end) return true;
    auto wake = std::min(end, *last_poll_ + livePoll());
    if (wake > now && !sleep(ctx, std::chrono::ceil<std::chrono::milliseconds>(wake - now))) {
      return false;
    }
  }
}

bool Recorder::livePollDue() const {
  return !last_poll_ || env_->SteadyNow() - *last_poll_ >= livePoll();
}

bool Recorder::RunConnection(const Context& ctx, const std::string& lockfile, reach* reached,
                             std::string* err) {
  *reached = reach::kLockfile;
  credentials creds;
  if (!readCredentials(*env_, lockfile, &creds, err)) return false;
  *reached = reach::kPort;
  const std::string host = "127.0.0.1:" + creds.port;
  // Destroying the connection closes the socket and joins the reader, on
  // every way out of this function.
  bool refused = false;
  std::unique_ptr<lcuConn> conn =
      connectLCU(ctx, *env_, host, creds, err, kHandshakeTimeout, &refused);
  if (!conn) {
    if (refused) *reached = reach::kRefused;
    return false;
  }
  *reached = reach::kConnected;
  if (on_connect_) on_connect_(*conn);
  log("Connected to the League Client.");

  std::unique_ptr<platform::HttpClient> rest = localClient(*env_, kSnapshotTimeout);
  snapshot(ctx, *rest, host, creds);

  std::unique_ptr<platform::HttpClient> live = localClient(*env_, kLivePollTimeout);
  last_poll_.reset();
  if (InPostDraftPhase(phase())) livePollNow(ctx, *live);

  const auto tick = tickInterval();
  auto next_tick = env_->SteadyNow() + tick;
  // When the client was last heard from: a message, or an answer to the
  // check of a silent socket.
  auto heard = env_->SteadyNow();
  for (;;) {
    auto now = env_->SteadyNow();
    received msg;
    // A due tick is taken before the next message, so a steady stream of
    // messages cannot starve the live poll.
    Channel<received>::Recv got =
        now >= next_tick
            ? (ctx.Done() ? Channel<received>::Recv::kCanceled : Channel<received>::Recv::kTimeout)
            // The channel waits on the system's clock, for what is left.
            : conn->events.Receive(&msg, ctx, std::chrono::steady_clock::now() + (next_tick - now));
    switch (got) {
      case Channel<received>::Recv::kCanceled:
        return true;
      case Channel<received>::Recv::kClosed:
        // The reader closes the channel only when it stops, and the channel
        // hands out every message queued before that first: the last events
        // of a draft often arrive just before the client closes the socket.
        if (err) *err = conn->err();
        return false;
      case Channel<received>::Recv::kValue:
        heard = env_->SteadyNow();
        handleMessage(msg);
        break;
      case Channel<received>::Recv::kTimeout: {
        if (InPostDraftPhase(phase()) && livePollDue()) livePollNow(ctx, *live);
        if (env_->SteadyNow() - heard >= silenceCheck()) {
          // Any answer, whatever its status, is a client still there.
          restAnswer alive = restGet(ctx, *rest, "https://" + host, creds, std::string(kPhaseURI));
          if (ctx.Done()) return true;
          if (alive.status == 0) {
            if (err) *err = std::string(kClientSilentError);
            return false;
          }
          heard = env_->SteadyNow();
        }
        // Like a ticker: ticks missed while busy are dropped, not queued.
        now = env_->SteadyNow();
        while (next_tick <= now) next_tick += tick;
        break;
      }
    }
  }
}

void Recorder::handleMessage(const received& msg) {
  const std::int64_t ts = clientTs(msg.at);
  if (msg.uri == kSessionURI) {
    route([&](Tracker& t) { return t.OnSession(msg.kind, msg.data, ts); });
  } else if (msg.uri == kGameflowSessionURI) {
    route([&](Tracker& t) { return t.OnGameflowSession(msg.data, ts); });
  } else if (msg.uri == kPhaseURI) {
    std::optional<std::string_view> phase = asString(msg.data);
    if (!phase || !IsPhaseText(*phase)) return;
    const std::string before = this->phase();
    // The Tracker sees a new phase before the loop reports it.
    route([&](Tracker& t) { return t.OnPhase(*phase, ts); });
    phase_known_ = true;
    const std::string& after = this->phase();
    if (after == before) return;
    report("connected", after);
    // A champion select has no line of its own: kDraftStartedLine says it,
    // once, whether the loop saw it open or joined it under way.
    if (!InPostDraftPhase(after)) leaveGame();
  }
}

void Recorder::snapshot(const Context& ctx, platform::HttpClient& client, const std::string& host,
                        const credentials& creds) {
  const std::string base = "https://" + host;
  phase_known_ = false;
  following_logged_ = false;
  restAnswer phase_answer = restGet(ctx, client, base, creds, std::string(kPhaseURI));
  std::string phase;
  if (phase_answer.status == 200) {
    std::optional<std::string_view> p = asString(phase_answer.value);
    if (p && IsPhaseText(*p)) phase = std::string(*p);
  }
  restAnswer champ_select = restGet(ctx, client, base, creds, std::string(kSessionURI));
  // In a game, its gameflow session tells which game it is: the one the
  // last draft led to, or one that gets a draft of its own.
  restAnswer gameflow;
  if (InPostDraftPhase(phase)) {
    gameflow = restGet(ctx, client, base, creds, std::string(kGameflowSessionURI));
  }
  report("connected", phase);
  const std::int64_t ts = clientTs(env_->WallNow());
  if (!phase.empty()) {
    phase_known_ = true;
    route([&](Tracker& t) { return t.OnPhase(phase, ts); });
    if (!InPostDraftPhase(phase)) leaveGame();
  }
  if (champ_select.status == 200 && !champ_select.value.is_null()) {
    route([&](Tracker& t) { return t.OnSession("Snapshot", champ_select.value, ts); });
  }
  if (gameflow.status == 200 && gameflow.value.is_object()) {
    route([&](Tracker& t) { return t.OnGameflowSession(gameflow.value, ts); });
  }
}

bool Recorder::livePollNow(const Context& ctx, platform::HttpClient& client) {
  Value game = liveGame(ctx, client, liveHost());
  const bool answered = !game.is_null();
  if (answered) {
    live_seen_ = true;
    live_misses_ = 0;
    const std::int64_t ts = clientTs(env_->WallNow());
    route([&](Tracker& t) { return t.OnLiveGame(game, ts); });
    if (HasGameEnd(game)) endGame();
  }
  // Also after a failed poll, so failures are spaced like successes.
  last_poll_ = env_->SteadyNow();
  return answered;
}

void Recorder::emit(const Events& events) {
  // A draft that starts and ends among the same records is a game's own
  // draft (the game had none): no draft lines, the game's line says it.
  auto draft_of = [](const Value& e) { return asString(e["draft"]).value_or(""); };
  std::string_view own;
  for (auto it = events.begin(); it != events.end(); ++it) {
    const Value& event = *it;
    std::optional<std::string_view> type = asString(event["type"]);
    if (type == "draft_start") {
      const std::string_view id = draft_of(event);
      if (std::any_of(it + 1, events.end(), [&](const Value& x) {
            return asString(x["type"]) == "draft_end" && draft_of(x) == id;
          })) {
        own = id;
      } else {
        log(std::string(kDraftStartedLine));
      }
    } else if (type == "draft_end") {
      if (own.empty() || draft_of(event) != own) {
        log(std::string(kDraftEndedLine));
        logTaken();
      }
    } else if (type == "game_live_start") {
      game_said_ = true;
      log(std::string(kGameStartedLine));
    }
    if (sender_ != nullptr) sender_->Send(event);
  }
}

}  // namespace corvane
