// The WebSocket client on posix::Socket (a plain POSIX socket, with OpenSSL
// directly for wss://).
//
// No thread of its own: the thread that calls Read does the blocking reads,
// answers pings and the peer's close on the spot, and returns whole
// messages. The event socket writes nothing after its subscription, so reads
// and writes never overlap. Close, from any thread, shuts the socket down
// (shutdown(2), the descriptor stays open until the destructor), which ends a
// blocked read or write at once.
//
// The handshake (connect, TLS, the upgrade) runs with per-call non-blocking
// I/O and poll(2) under its deadline; afterwards reads block in the kernel,
// one system call a message at best, and writes are bounded by poll.
//
// The frames are read by core/ws_frames.h rather than by Beast because the
// client's stream needs what Beast does not offer: text frames are not
// checked for UTF-8 (the value decoder copes with any bytes), pings are
// answered at a bounded rate, and a close we start never waits for the peer.
// The upgrade is in ws_upgrade.h. This file moves the bytes.
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/ws_frames.h"
#include "platform/posix/net_posix.h"
#include "platform/posix/socket_posix.h"
#include "platform/posix/ws_upgrade.h"
#include "platform/websocket.h"

namespace corvane::platform {

namespace {

using posix::Clock;
using posix::Deadline;
using posix::ParsedUrl;

// The caller's message buffer, grown above this by a big message, is given
// back at the next Read.
constexpr std::size_t kKeptReadBuffer = std::size_t{256} * 1024;
// Received bytes not yet taken; one TLS record at most arrives per read.
// The upgrade answer's head must fit in it.
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;
static_assert(posix::kMaxUpgradeAnswer <= kReadChunk);
// A pong or a close frame of ours gets this long to be written.
constexpr std::chrono::milliseconds kControlWriteTimeout{1000};

class PosixWebSocket final : public WebSocket {
 public:
  explicit PosixWebSocket(const WebSocketOptions& opts)
      : accept_(opts.accept),
        rbuf_(new char[kReadChunk]),
        frames_(opts.read_limit == 0 ? kMaxMessageBytes : opts.read_limit) {}

  ~PosixWebSocket() override = default;

  PosixWebSocket(const PosixWebSocket&) = delete;
  PosixWebSocket& operator=(const PosixWebSocket&) = delete;

  bool Handshake(const ParsedUrl& url, const WebSocketOptions& opts, SSL_CTX* tls,
                 const Notification* cancel, std::string* err, bool* refused) {
    Deadline deadline;
    if (opts.handshake_timeout.count() > 0) deadline = Clock::now() + opts.handshake_timeout;
    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [this] { socket_.Cancel(); });
    std::string why;
    if (HandshakeSteps(url, opts, tls, deadline, &why, refused)) return true;
    if (socket_.canceled()) {
      *err = "canceled";
    } else if (socket_.timed_out()) {
      *err = "WebSocket handshake with " + url.authority + " timed out";
    } else {
      *err = why;
    }
    return false;
  }

  // Not while another thread is in Read: the event socket writes only its
  // subscription, before reading starts.
  bool SendText(std::string_view msg, const Notification* cancel, std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    if (socket_.shut()) return Closed(err);
    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [this] { socket_.Cancel(); });
    std::string why;
    if (WriteFrame(ws::kOpText, msg, std::nullopt, &why)) return true;
    return Failed("WebSocket send: " + why, err);
  }

  bool Read(std::string* msg, const Notification* cancel, std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    if (socket_.shut()) return Closed(err);
    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [this] { socket_.Cancel(); });
    if (msg->capacity() > kKeptReadBuffer) std::string().swap(*msg);
    std::string why;
    if (ReadMessage(msg, &why)) return true;
    if (why.rfind("WebSocket", 0) != 0) why = "WebSocket read: " + why;
    return Failed(why, err);
  }

  void Close() override {
    close_called_ = true;
    socket_.Shut();
  }

 private:
  static bool Closed(std::string* err) {
    *err = "WebSocket connection closed";
    return false;
  }

  // After a failed operation: says why (a cancel or a Close explains the
  // failure they caused) and ends the connection.
  bool Failed(const std::string& why, std::string* err) {
    if (socket_.canceled()) {
      *err = "canceled";
    } else if (close_called_) {
      Closed(err);
    } else {
      *err = why;
    }
    socket_.Shut();
    return false;
  }

  // ---- the handshake ----

  bool HandshakeSteps(const ParsedUrl& url, const WebSocketOptions& opts, SSL_CTX* tls,
                      Deadline deadline, std::string* why, bool* refused) {
    if (!Connect(url, deadline, why)) return false;
    if (tls != nullptr && !socket_.StartTls(tls, opts.mode, url, deadline, why)) return false;
    return Upgrade(url, opts, deadline, why, refused);
  }

  // Connects to the first address of the host that answers.
  bool Connect(const ParsedUrl& url, Deadline deadline, std::string* why) {
    std::vector<posix::SocketAddress> addrs;
    if (!posix::LookUp(url, &addrs, why)) return false;
    int error = 0;
    if (socket_.Connect(addrs, deadline, &error)) return true;
    *why = "connect " + url.authority + ": " + std::strerror(error);
    return false;
  }

  bool Upgrade(const ParsedUrl& url, const WebSocketOptions& opts, Deadline deadline,
               std::string* why, bool* refused) {
    std::array<unsigned char, 16> nonce;
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
      *why = "no random bytes for the WebSocket key";
      return false;
    }
    const std::string key = posix::UpgradeKey(nonce);
    const std::string req = posix::UpgradeRequest(url, key, opts);
    const std::string step = "WebSocket handshake with " + url.authority;
    std::string io_err;
    if (!socket_.WriteAll(req.data(), req.size(), deadline, &io_err)) {
      *why = step + ": " + io_err;
      return false;
    }
    // The answer's head; what follows it is the first frames.
    const std::string accept = posix::AcceptFor(key);
    const posix::UpgradeExpectation expect{url.authority, accept, opts.subprotocol};
    std::size_t head = 0;
    for (;;) {
      std::size_t got = 0;
      if (!socket_.ReadSome(rbuf_.get() + rend_, posix::kMaxUpgradeAnswer - rend_, deadline, &got,
                            &io_err)) {
        *why = step + ": " + io_err;
        return false;
      }
      rend_ += got;
      switch (posix::ReadUpgradeAnswer(std::string_view(rbuf_.get(), rend_), expect, &head, why)) {
        case posix::UpgradeAnswer::kNeedMore:
          continue;
        case posix::UpgradeAnswer::kRefused:
          *refused = true;
          return false;
        case posix::UpgradeAnswer::kFailed:
          return false;
        case posix::UpgradeAnswer::kUpgraded:
          rpos_ = head;
          return true;
      }
    }
  }

  // ---- frames ----

  // One whole data message into *msg; control frames on the way are handled
  // here. False with *why when the connection is over. Reads after the
  // handshake have no deadline: they block in the kernel.
  bool ReadMessage(std::string* msg, std::string* why) {
    msg->clear();
    for (;;) {
      std::string_view in(rbuf_.get() + rpos_, rend_ - rpos_);
      const ws::Got got = frames_.Next(&in, msg);
      rpos_ = rend_ - in.size();
      switch (got) {
        case ws::Got::kNeedMore:
          // Every received byte is taken: the next read starts the buffer.
          rpos_ = rend_ = 0;
          if (frames_.PayloadLeft() >= kReadChunk) {
            // A long run of payload is read straight into the message.
            const std::span<char> room = frames_.PayloadRoom(msg);
            std::size_t n = 0;
            if (!socket_.ReadSome(room.data(), room.size(), std::nullopt, &n, why)) return false;
            frames_.Filled(n);
          } else {
            std::size_t n = 0;
            if (!socket_.ReadSome(rbuf_.get(), kReadChunk, std::nullopt, &n, why)) return false;
            rend_ = n;
          }
          continue;
        case ws::Got::kMessage:
          if (!accept_ || accept_(*msg)) return true;
          // Refused by the pre-filter: the next message, in the same buffer.
          msg->clear();
          if (msg->capacity() > kKeptReadBuffer) std::string().swap(*msg);
          continue;
        case ws::Got::kPing: {
          if (!pongs_.Take(Clock::now())) continue;
          std::string write_err;
          if (!WriteFrame(ws::kOpPong, frames_.control(), Clock::now() + kControlWriteTimeout,
                          &write_err)) {
            *why = "WebSocket pong: " + write_err;
            return false;
          }
          continue;
        }
        case ws::Got::kClose:
          // The peer closes: its code echoed, then the connection is over.
          WriteClose(frames_.control().substr(0, 2));
          *why = frames_.what();
          return false;
        case ws::Got::kError: {
          // Our close for the peer's fault, never waited for; the caller
          // shuts the socket down.
          const std::array<char, 2> body = ws::CloseBody(frames_.close_code());
          WriteClose(std::string_view(body.data(), body.size()));
          *why = frames_.what();
          return false;
        }
      }
    }
  }

  // A close frame, written under a short deadline; a failure changes
  // nothing, as the connection ends anyway.
  void WriteClose(std::string_view body) {
    std::string unused;
    WriteFrame(ws::kOpClose, body, Clock::now() + kControlWriteTimeout, &unused);
  }

  // One whole frame, masked as a client's must be.
  bool WriteFrame(unsigned char opcode, std::string_view payload, Deadline deadline,
                  std::string* why) {
    std::array<unsigned char, 4> mask;
    if (RAND_bytes(mask.data(), static_cast<int>(mask.size())) != 1) {
      *why = "no random bytes for the frame mask";
      return false;
    }
    const std::string frame = ws::ClientFrame(opcode, payload, mask);
    return socket_.WriteAll(frame.data(), frame.size(), deadline, why);
  }

  const std::function<bool(std::string_view)> accept_;
  posix::Socket socket_;
  std::atomic<bool> close_called_{false};
  // Received bytes [rpos_, rend_) not yet taken; the reading thread only.
  std::unique_ptr<char[]> rbuf_;
  std::size_t rpos_ = 0;
  std::size_t rend_ = 0;
  ws::FrameReader frames_;
  ws::PongBudget pongs_;
};

}  // namespace

std::unique_ptr<WebSocket> DialWebSocket(const std::string& url, const WebSocketOptions& opts,
                                         const Notification* cancel, std::string* err,
                                         bool* refused) {
  std::string scratch;
  if (err == nullptr) err = &scratch;
  bool refused_scratch = false;
  if (refused == nullptr) refused = &refused_scratch;
  *refused = false;
  ParsedUrl u;
  if (!posix::ParseUrl(url, true, &u, err)) return nullptr;
  if (!posix::ValidHeaders(opts.headers, err)) return nullptr;
  if (!opts.subprotocol.empty() && !ValidToken(opts.subprotocol)) {
    *err = "invalid WebSocket subprotocol \"" + opts.subprotocol.substr(0, 40) + "\"";
    return nullptr;
  }
  if (cancel != nullptr && cancel->HasBeenNotified()) {
    *err = "canceled";
    return nullptr;
  }
  std::shared_ptr<boost::asio::ssl::context> tls;
  if (u.tls) {
    tls = posix::NewTlsContext(opts.mode, err);
    if (!tls) return nullptr;
  }
  auto conn = std::make_unique<PosixWebSocket>(opts);
  // The SSL object keeps its own reference to the context.
  if (!conn->Handshake(u, opts, tls ? tls->native_handle() : nullptr, cancel, err, refused)) {
    return nullptr;
  }
  return conn;
}

}  // namespace corvane::platform
