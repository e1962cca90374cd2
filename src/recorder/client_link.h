// Everything that talks to the League Client and the game on this PC: the
// search for the client's lockfile and its reading, single REST reads over
// loopback HTTPS, and the client's event socket with its reader thread. The
// documents themselves (lockfile text, event frames) are core/client/.
// Read only: nothing here ever writes to the client or the game.
//
// Glossary names (docs/DESIGN.md), kept as the system's description has
// them: `credentials`, `restGet`, `restAnswer`, `liveGame`, `connectLCU`,
// `lcuConn`, `received`, `findLockfile`, `readCredentials`, `localClient`;
// the rest is house style.
#ifndef CORVANE_RECORDER_CLIENT_LINK_H_
#define CORVANE_RECORDER_CLIENT_LINK_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/client/events.h"
#include "core/client/lockfile.h"
#include "core/env.h"
#include "core/json/json.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/websocket.h"
#include "sync/channel.h"
#include "sync/context.h"
#include "sync/notification.h"

namespace corvane {

// ---- Lockfile ----

// Where the client's lockfile is now: LCU_LOCKFILE (from `vars`) when set,
// then the places of env.LeagueClientPlaces(vars) in order, then the folder
// of a running client (and those above it where the places say so), then
// the install folder in the install metadata when a running client would
// not tell its path. Paths on drives the places' scan leaves out are not
// asked. The first path whose status can be had and that is not a folder;
// empty when there is none. Each step only asks for file status and the
// process list, and reads one small file at most, so it is cheap enough for
// every waiting round; failures are silent.
std::string findLockfile(platform::Env& env, const EnvLookup& vars);

// Reads port and password from the lockfile at `path` (ParseLockfile). False
// with *err on a read failure ("cannot read PATH: ...") or a wrong shape
// ("unexpected League Client lockfile format").
bool readCredentials(platform::Env& env, const std::string& path, credentials* out,
                     std::string* err);

// ---- REST reads ----

// Snapshot reads, live polls, and the client's handshake limit.
// The most read of a lockfile (its one line is well under 200 bytes) and of
// the Riot Client's product settings; anything larger is not one.
inline constexpr std::size_t kMaxLockfileBytes = 4096;
inline constexpr std::size_t kMaxMetadataBytes = std::size_t{1} << 20;

inline constexpr std::chrono::milliseconds kSnapshotTimeout{3000};
inline constexpr std::chrono::milliseconds kLivePollTimeout{1500};
inline constexpr std::chrono::milliseconds kHandshakeTimeout{5000};

// A new HTTP client for 127.0.0.1: no certificate or host check (the client
// and the game use self-signed certificates), no proxy, `timeout` bounding
// each whole exchange (zero: none), answer bodies bounded at 64 MiB.
std::unique_ptr<platform::HttpClient> localClient(platform::Env& env,
                                                  std::chrono::milliseconds timeout);

struct restAnswer {
  int status = 0;  // 0: no answer at all (transport, time-out, cancel, body too big)
  Value value;     // only ever set with status 200 and a body that decodes
};

// GET base + path with the client's authorization (none for empty
// credentials), ending early when `ctx` ends. Never fails loudly: every
// failure is status 0 or a null value. The body of an answer other than 200
// is not read.
restAnswer restGet(const Context& ctx, platform::HttpClient& client, const std::string& base,
                   const credentials& creds, const std::string& path);

// The game's "/liveclientdata/allgamedata" object from https://host, or null
// for anything but status 200 with a JSON object.
Value liveGame(const Context& ctx, platform::HttpClient& client, const std::string& host);

// ---- Event socket ----

// Room for bursts while the loop is busy with a snapshot or a live poll;
// when it is full the reader stops reading the socket, it drops nothing.
inline constexpr std::size_t kEventQueueCapacity = 64;
// The same room in bytes of the messages as received (their decoded values
// grow with them): a few big messages fill it before 64 do. A message larger
// than this waits until the channel is empty.
inline constexpr std::size_t kEventQueueBytes = std::size_t{8} << 20;

// A message with the wall-clock instant the reader took it off the socket.
struct received : message {
  std::chrono::system_clock::time_point at;
};

class lcuConn;

// Opens wss://host/ with the client's authorization and the "wamp"
// subprotocol (the handshake bounded by `handshake_timeout` and `ctx`),
// subscribes, and starts the reader thread under `ctx`, which must outlive
// the connection. Null with *err when the handshake or the subscription
// fails; nothing stays open then. *refused (when given) tells whether
// something answered at the port and refused the upgrade.
std::unique_ptr<lcuConn> connectLCU(const Context& ctx, platform::Env& env, const std::string& host,
                                    const credentials& creds, std::string* err,
                                    std::chrono::milliseconds handshake_timeout = kHandshakeTimeout,
                                    bool* refused = nullptr);

// One open event connection and its reader thread. Made only by connectLCU.
//
// The reader thread is the connection's only thread: it reads the socket
// with blocking calls (pings answered there), drops unwanted messages before
// they are copied, decodes the wanted ones and queues them on `events`, one
// wake-up of the loop per message.
//
// Threads: the reader thread is the only sender on `events`; the watch loop
// is the only receiver and the only caller of close (and the destructor).
// When the reader stops it stores `err`, closes `events` (the loop still
// gets every message queued before) and then raises `done`.
class lcuConn {
 public:
  ~lcuConn();  // close()
  lcuConn(const lcuConn&) = delete;
  lcuConn& operator=(const lcuConn&) = delete;

  Channel<received> events{kEventQueueCapacity, kEventQueueBytes};
  Notification done;

  // Why the reader stopped: the socket's read error, or Context::kCanceled
  // when the run context ended. Read it only after `done` was raised or
  // `events` answered kClosed (the reader stores it before closing).
  const std::string& err() const { return err_; }

  // Closes the socket at once (no closing handshake), which ends a blocked
  // read, and waits for the reader thread. Idempotent.
  void close();

 private:
  friend std::unique_ptr<lcuConn> connectLCU(const Context& ctx, platform::Env& env,
                                             const std::string& host, const credentials& creds,
                                             std::string* err,
                                             std::chrono::milliseconds handshake_timeout,
                                             bool* refused);
  lcuConn(platform::Env& env, std::unique_ptr<platform::WebSocket> ws)
      : env_(env), ws_(std::move(ws)) {}
  void read(const Context& ctx);  // the reader thread's body
  void stop(std::string err);

  platform::Env& env_;
  std::unique_ptr<platform::WebSocket> ws_;
  std::string err_;
  std::thread reader_;
};

}  // namespace corvane

#endif  // CORVANE_RECORDER_CLIENT_LINK_H_
