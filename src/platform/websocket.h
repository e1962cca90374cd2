// A WebSocket client connection (the League Client's event socket).
// One implementation per platform: posix/ on a socket and OpenSSL, read by
// the calling thread itself (no thread of its own), windows/ on WinHTTP.
#ifndef CORVANE_PLATFORM_WEBSOCKET_H_
#define CORVANE_PLATFORM_WEBSOCKET_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "sync/notification.h"

namespace corvane::platform {

// The largest message the client's event socket may send us in one piece.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024 * 1024;

struct WebSocketOptions {
  TlsMode mode = TlsMode::kLoopbackInsecure;
  std::vector<std::pair<std::string, std::string>> headers;
  // Offered in Sec-WebSocket-Protocol; when not empty the server may choose
  // it or none (RFC 6455 lets it), and the handshake fails when it chooses
  // another.
  std::string subprotocol;
  // Bounds connect, TLS and the upgrade together. Zero means no limit.
  std::chrono::milliseconds handshake_timeout{0};
  // A message above this ends the connection (Read fails).
  std::size_t read_limit = kMaxMessageBytes;
  // When set, a message for which it answers false may be dropped where it
  // is received, before Read, which then waits for the next one: a cheap
  // pre-filter keeps unwanted messages from waking the reading thread. Read
  // may still return such messages (not every platform applies it).
  std::function<bool(std::string_view)> accept = nullptr;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Sends one text message. False with *err on failure (the connection is
  // then unusable); ends promptly when `cancel` (may be null) is raised. Not
  // while another thread is in Read: the event socket writes only its
  // subscription, before it is read, and pongs are written inside Read.
  virtual bool SendText(std::string_view msg, const Notification* cancel, std::string* err) = 0;

  // Blocks until one whole message (text or binary, assembled from its
  // fragments) has arrived and stores it in *msg. False with *err when the
  // peer closed, the network failed, the read limit was exceeded, the peer
  // broke the protocol, `cancel` (may be null) was raised, or Close was
  // called. Only one thread reads. Text is not checked for UTF-8. On POSIX
  // pings are answered at a bounded rate (the rest are dropped) and a close
  // started here for the peer's fault is not waited for: the connection is
  // over at once. On Windows WinHTTP answers every ping itself, unbounded:
  // the rate rule does not hold there.
  virtual bool Read(std::string* msg, const Notification* cancel, std::string* err) = 0;

  // Closes at once, without the closing handshake. Callable from any thread,
  // also while another thread is blocked in Read, which then fails promptly.
  // Idempotent.
  virtual void Close() = 0;
};

// Opens "wss://host/path" (or "ws://"). On failure returns null and describes
// the cause in *err; nothing stays open. `cancel` may be null. *refused
// (when given) tells whether a server answered at the address and refused
// the upgrade: another status than 101, no WebSocket upgrade, or another
// subprotocol.
std::unique_ptr<WebSocket> DialWebSocket(const std::string& url, const WebSocketOptions& opts,
                                         const Notification* cancel, std::string* err,
                                         bool* refused = nullptr);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_WEBSOCKET_H_
