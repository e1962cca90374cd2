// The client watch loop and event routing: waits for the League Client,
// keeps one connection to it at a time, takes a snapshot on connecting,
// polls the game's live data while one runs, hands every client message and
// live poll to its Tracker operation and the resulting records to the sender.
//
// Glossary names (docs/DESIGN.md), kept as the system's description has
// them: `RunConnection`, `handleMessage`, `emit`, `snapshot`, `pause`,
// `clientTs`; the rest is house style.
#ifndef CORVANE_RECORDER_RECORDER_H_
#define CORVANE_RECORDER_RECORDER_H_

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "core/event_sink.h"
#include "core/json/json.h"
#include "core/log.h"
#include "core/tracker.h"
#include "platform/env.h"
#include "platform/http.h"
#include "recorder/client_link.h"
#include "sync/context.h"

namespace corvane {

// The defaults of the Recorder's settings that are zero, negative or empty.
inline constexpr std::string_view kDefaultLiveHost = "127.0.0.1:2999";
inline constexpr std::chrono::milliseconds kDefaultRetryDelay{3000};
inline constexpr std::chrono::milliseconds kDefaultLivePollInterval{5000};
inline constexpr std::chrono::milliseconds kDefaultTickInterval{1000};
inline constexpr std::chrono::milliseconds kDefaultSilenceCheck{120000};
inline constexpr std::chrono::milliseconds kDefaultFollowLimit{120000};
// Why a connection ended whose client stopped answering.
inline constexpr std::string_view kClientSilentError =
    "the League Client stopped answering (its event socket fell silent and a REST read got no "
    "answer)";

// While the game is followed without the client: polls in a row that find no
// live data, after it had answered, by which the game counts as ended.
inline constexpr int kLiveGoneAfterMisses = 3;

// "Disconnected from the League Client; retrying in %d seconds..." with the
// delay in whole seconds, any fraction dropped. Logged only when a
// connection had been made.
std::string disconnectMessage(std::chrono::milliseconds retry_delay);

// The console lines of a draft, of the game the loop follows, and the
// service's count.
inline constexpr std::string_view kDraftStartedLine = "Draft started.";
inline constexpr std::string_view kDraftEndedLine = "Draft ended.";
inline constexpr std::string_view kGameStartedLine = "The game has started and is being recorded.";
inline constexpr std::string_view kGameEndedLine = "The game has ended.";
// A game under way when the recorder came to it (a start or restart during
// the game): recorded from here on.
inline constexpr std::string_view kGameJoinedLine = "The game is under way and is being recorded.";
// A draft of the last run that goes on in its champion select.
inline constexpr std::string_view kDraftContinuedLine = "Draft continued.";
// While a draft is open the state file is written only each time its seq
// passes a block of this many: it holds the end of the block, so a run
// after a crash goes on above every seq sent (a stop writes the exact one).
inline constexpr std::int64_t kSeqBlock = 32;
// Following a game without the client gave up: no live data ever answered.
inline constexpr std::string_view kNoGameLine =
    "No game is running; the recorder waits for the League Client.";
// "The service has taken %d events so far." ("1 event" for one).
std::string takenMessage(std::int64_t sent);
// The line for a lockfile that does not lead to a client: one whose port
// nobody usable answers on (`at_port`: the connection was refused, timed out
// or its handshake failed), or one that cannot be read or used (`why`).
// Control characters of the path and the reason are replaced.
std::string lockfileMessage(const std::string& path, bool at_port, const std::string& why);
// The line for a port that answers but refuses the event socket (`why`).
std::string refusedMessage(const std::string& path, const std::string& why);

// Milliseconds since the Unix epoch, the part below a millisecond dropped.
std::int64_t clientTs(std::chrono::system_clock::time_point at);

// Threads: everything here runs on the thread that calls Run (the Tracker
// and the fields have no lock); the connection's reader hands messages over
// through its channel. `sender` and `Log` may be called from that thread.
class Recorder {
 public:
  // NewRecorder: `env` is the system (files, processes, network, clocks)
  // and must outlive the Recorder; `sender` may be null (nothing is passed
  // on) and must outlive it too; `recorder_session` is the recorder session
  // id for the Tracker, which lives as long as the Recorder, across
  // reconnections.
  Recorder(platform::Env* env, EventSink* sender, std::string recorder_session);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  LogFn Log;  // may be empty: lines are dropped
  // The environment the lockfile search reads (LCU_LOCKFILE, ProgramData);
  // empty: none. The places themselves are the Env's LeagueClientPlaces.
  EnvLookup Environment;
  std::string LiveHost;                           // empty: "127.0.0.1:2999"
  std::chrono::milliseconds RetryDelay{0};        // zero or negative: 3 s
  std::chrono::milliseconds LivePollInterval{0};  // zero or negative: 5 s
  // How often a connection's run checks whether a live poll is due; zero or
  // negative: 1 s. The program leaves it; tests shorten it.
  std::chrono::milliseconds TickInterval{0};
  // After this long without a message on the event socket, a REST read of
  // the phase asks whether the client still answers; one that does not is
  // a lost connection (a hung client never closes its socket). Zero or
  // negative: 2 minutes, so an idle client costs one read in that time.
  std::chrono::milliseconds SilenceCheck{0};
  // Following a game without the client ends after this long since the
  // client went away when no live data has answered since the game began
  // (a game that crashed at its loading screen). Zero or negative: 2 minutes.
  std::chrono::milliseconds FollowLimit{0};
  // Where the tracker's memory is kept between runs (state_file.h); read at
  // the start of Run, written as records change and when Run returns.
  // Empty: nothing kept.
  std::string StatePath;

  // The watch loop. Returns only once `ctx` has ended, promptly then: every
  // wait, request and socket handshake also ends on it.
  void Run(const Context& ctx);

  std::chrono::milliseconds retryDelay() const;
  std::chrono::milliseconds livePoll() const;
  std::string liveHost() const;
  std::chrono::milliseconds tickInterval() const;
  std::chrono::milliseconds silenceCheck() const;
  std::chrono::milliseconds followLimit() const;

  // The client phase as the loop knows it: the Tracker's, once this
  // connection has read or received one; empty before that.
  const std::string& phase() const;

 private:
  friend struct RecorderTestPeer;

  // How far one connection got.
  enum class reach {
    kLockfile,   // the lockfile could not be read or used
    kPort,       // nothing usable answered at its port
    kRefused,    // something answered at its port and refused the event socket
    kConnected,  // the event socket was open
  };
  // One connection, from reading the lockfile to losing the socket. True
  // when it ended because `ctx` ended; false with *err otherwise. *reached
  // tells how far it got.
  bool RunConnection(const Context& ctx, const std::string& lockfile, reach* reached,
                     std::string* err);
  void snapshot(const Context& ctx, platform::HttpClient& client, const std::string& host,
                const credentials& creds);
  // Polls the live data, hands an object to the Tracker, and sets last_poll_
  // to the end. A document that holds the game's end ends the game followed.
  // True when the game answered.
  bool livePollNow(const Context& ctx, platform::HttpClient& client);
  // True when a poll is due by the live-poll interval.
  bool livePollDue() const;
  // The pause between rounds: RetryDelay, during which a game that goes on
  // without its client keeps being polled until it ends. False when `ctx`
  // ended first.
  bool pause(const Context& ctx);
  // Without a client: a game runs on (the last phase is a post-draft one)
  // and its end has not been seen.
  bool following() const;
  // Logs the waiting line unless it was logged since the last connection or
  // report, or a game is followed.
  void sayWaiting();
  // The game followed has ended: kGameEndedLine and the count, once per
  // game, and only for a game whose live data was seen.
  void endGame();
  // The client reports a phase outside the game: the game followed, if any,
  // has ended, and the next one starts afresh.
  void leaveGame();
  void logTaken();
  // Reads the memory of the last run from StatePath into the tracker.
  void recall();
  // Writes the tracker's memory when it changed (`exact`: also the last seq
  // within its block). A failure is said once until a write succeeds.
  void keepMemory(bool exact);
  // One client message, stamped with its arrival time as client_ts, to the
  // Tracker operation for its uri; other uris are not routed. A phase that
  // is a text and differs from the one the loop knew is reported as the
  // status.
  void handleMessage(const received& msg);
  // Runs one Tracker operation (`op(tracker_)`) and emits its records. A
  // failure (exception) of the operation or of the sender is contained and
  // logged, "Skipped one event (...)"; the records after it are lost.
  template <typename Op>
  void route(Op&& op) {
    try {
      emit(op(tracker_));
      if (tracker_.TakeContinued()) log(std::string(kDraftContinuedLine));
      if (!game_said_ && tracker_.RecordingGame() && InPostDraftPhase(phase())) {
        game_said_ = true;
        log(std::string(kGameJoinedLine));
      }
    } catch (const std::exception& e) {
      log(std::string("Skipped one event (") + e.what() + ")");
    } catch (...) {
      log("Skipped one event (unknown failure)");
    }
    keepMemory(false);
  }
  // Logs "Draft started."/"Draft ended." (with the service's count) and
  // kGameStartedLine and passes each record to the sender, in order; a
  // failure of the sender is the caller's.
  void emit(const Events& events);
  // True when `d` passed, false when `ctx` ended first.
  bool sleep(const Context& ctx, std::chrono::milliseconds d);
  void report(const std::string& state, const std::string& phase);
  void log(const std::string& line) const;

  platform::Env* env_;
  EventSink* sender_;
  Tracker tracker_;  // owns the phase
  // This connection has read or received a phase: until then the loop takes
  // the phase as unknown, while the Tracker keeps the last one it was given.
  bool phase_known_ = false;
  // When the last live poll ended; unset at the start of each connection.
  std::optional<std::chrono::steady_clock::time_point> last_poll_;
  // For polls during pauses; made when first needed.
  std::unique_ptr<platform::HttpClient> pause_live_;
  // "Following the game..." was logged for this stretch without a client,
  // at the first pause after the client went away.
  bool following_logged_ = false;
  std::chrono::steady_clock::time_point away_since_{};
  // The waiting line was logged since the last connection or lockfile report.
  bool waiting_said_ = false;
  // The lockfile reported as not leading to a client since the last
  // connection or the last round without a lockfile; empty: none.
  std::string lockfile_said_;
  // The game's live data answered since the game began (the phase was last
  // outside the game), and its end was seen; polls in a row without it.
  bool live_seen_ = false;
  bool game_over_ = false;
  int live_misses_ = 0;
  // The game's line was said (started or joined) since the game began.
  bool game_said_ = false;
  // The memory as the state file last took it; unset: not read or written.
  std::optional<TrackerMemory> kept_;
  bool keep_failed_ = false;
  // Tests only: called on the loop's thread with each new connection.
  std::function<void(lcuConn&)> on_connect_;
};

}  // namespace corvane

#endif  // CORVANE_RECORDER_RECORDER_H_
