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
// The frame layer is written here rather than taken from Beast because the
// client's stream needs what Beast does not offer: text frames are not
// checked for UTF-8 (the value decoder copes with any bytes), pings are
// answered at a bounded rate, and a close we start never waits for the peer.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/posix/net_posix.h"
#include "platform/posix/socket_posix.h"
#include "platform/websocket.h"

namespace corvane::platform {

namespace {

using posix::Clock;
using posix::Deadline;
using posix::ParsedUrl;

// Headers the upgrade request writes itself; a caller's copy would break it.
bool OwnedByHandshake(std::string_view name) {
  for (std::string_view owned :
       {"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version",
        "sec-websocket-protocol", "sec-websocket-extensions", "content-length",
        "transfer-encoding"}) {
    if (text::EqualsIgnoreCase(name, owned)) return true;
  }
  return false;
}

// The caller's message buffer, grown above this by a big message, is given
// back at the next Read.
constexpr std::size_t kKeptReadBuffer = std::size_t{256} * 1024;
// Received bytes not yet taken; one TLS record at most arrives per read.
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;
// The upgrade answer's status line and headers must fit the read buffer.
constexpr std::size_t kMaxUpgradeAnswer = kReadChunk;
// A pong or a close frame of ours gets this long to be written.
constexpr std::chrono::milliseconds kControlWriteTimeout{1000};
// Pings are answered at most this often (a bucket of kPongBurst pongs,
// refilled at kPongsPerSecond); those beyond are read and dropped, so a
// flood costs reading and no writing.
constexpr double kPongsPerSecond = 5;
constexpr double kPongBurst = 5;

constexpr unsigned char kOpContinuation = 0x0;
constexpr unsigned char kOpText = 0x1;
constexpr unsigned char kOpBinary = 0x2;
constexpr unsigned char kOpClose = 0x8;
constexpr unsigned char kOpPing = 0x9;
constexpr unsigned char kOpPong = 0xA;

constexpr std::uint16_t kCloseProtocolError = 1002;
constexpr std::uint16_t kCloseTooBig = 1009;

std::string Base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(std::max(len, 0)));
  return out;
}

// Sec-WebSocket-Accept for `key` (RFC 6455 section 4.1).
std::string AcceptFor(const std::string& key) {
  const std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha1(), nullptr) != 1) return "";
  return Base64(digest, len);
}

// Whether a close body is one an endpoint may send (RFC 6455 sections 5.5.1
// and 7.4): none, or a status code defined for the wire, then any reason.
bool SendableCloseBody(std::string_view body) {
  if (body.empty()) return true;
  if (body.size() < 2) return false;
  const unsigned code = (static_cast<unsigned>(static_cast<unsigned char>(body[0])) << 8) |
                        static_cast<unsigned char>(body[1]);
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

class PosixWebSocket final : public WebSocket {
 public:
  explicit PosixWebSocket(const WebSocketOptions& opts)
      : read_limit_(opts.read_limit == 0 ? kMaxMessageBytes : opts.read_limit),
        accept_(opts.accept),
        rbuf_(new char[kReadChunk]) {}

  ~PosixWebSocket() override = default;

  PosixWebSocket(const PosixWebSocket&) = delete;
  PosixWebSocket& operator=(const PosixWebSocket&) = delete;

  bool Handshake(const ParsedUrl& url, const WebSocketOptions& opts, SSL_CTX* tls,
                 const Notification* cancel, std::string* err) {
    Deadline deadline;
    if (opts.handshake_timeout.count() > 0) deadline = Clock::now() + opts.handshake_timeout;
    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [this] { socket_.Cancel(); });
    std::string why;
    if (HandshakeSteps(url, opts, tls, deadline, &why)) return true;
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
    if (WriteFrame(kOpText, msg, std::nullopt, &why)) return true;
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
                      Deadline deadline, std::string* why) {
    if (!Connect(url, deadline, why)) return false;
    if (tls != nullptr && !socket_.StartTls(tls, opts.mode, url, deadline, why)) return false;
    return Upgrade(url, opts, deadline, why);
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
               std::string* why) {
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
      *why = "no random bytes for the WebSocket key";
      return false;
    }
    const std::string key = Base64(nonce, sizeof nonce);
    std::string req = "GET " + url.target + " HTTP/1.1\r\nHost: " + url.authority +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                      "\r\nSec-WebSocket-Version: 13\r\n";
    if (!opts.subprotocol.empty()) req += "Sec-WebSocket-Protocol: " + opts.subprotocol + "\r\n";
    for (const auto& [name, value] : opts.headers) {
      if (!OwnedByHandshake(name)) req += name + ": " + value + "\r\n";
    }
    req += "\r\n";
    const std::string step = "WebSocket handshake with " + url.authority;
    std::string io_err;
    if (!socket_.WriteAll(req.data(), req.size(), deadline, &io_err)) {
      *why = step + ": " + io_err;
      return false;
    }

    // The answer's head; what follows it is the first frames.
    std::size_t head_end = std::string_view::npos;
    while (head_end == std::string_view::npos) {
      if (rend_ == kMaxUpgradeAnswer) {
        *why = step + ": the answer's headers are too long";
        return false;
      }
      std::size_t got = 0;
      if (!socket_.ReadSome(rbuf_.get() + rend_, kMaxUpgradeAnswer - rend_, deadline, &got,
                            &io_err)) {
        *why = step + ": " + io_err;
        return false;
      }
      rend_ += got;
      head_end = std::string_view(rbuf_.get(), rend_).find("\r\n\r\n");
    }
    std::string_view head(rbuf_.get(), head_end + 2);
    rpos_ = head_end + 4;

    std::size_t eol = head.find("\r\n");
    std::string_view status_line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    int status = 0;
    std::string_view reason;
    if (status_line.size() >= 12 && status_line.substr(0, 5) == "HTTP/" && status_line[8] == ' ') {
      for (char c : status_line.substr(9, 3)) {
        if (c < '0' || c > '9') {
          status = -1;
          break;
        }
        status = status * 10 + (c - '0');
      }
      if (status_line.size() > 12) reason = posix::TrimSpace(status_line.substr(12));
    } else {
      status = -1;
    }
    if (status < 0) {
      *why = step + ": the answer is not HTTP";
      return false;
    }
    if (status != 101) {
      *why = "WebSocket upgrade refused by " + url.authority + ": HTTP " + std::to_string(status);
      if (!reason.empty()) *why += " " + std::string(reason.substr(0, 100));
      return false;
    }
    std::string_view upgrade, connection, accept, protocol;
    while (!head.empty()) {
      eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head.remove_prefix(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = line.substr(0, colon);
      std::string_view value = posix::TrimSpace(line.substr(colon + 1));
      if (text::EqualsIgnoreCase(name, "upgrade")) upgrade = value;
      if (text::EqualsIgnoreCase(name, "connection")) connection = value;
      if (text::EqualsIgnoreCase(name, "sec-websocket-accept")) accept = value;
      if (text::EqualsIgnoreCase(name, "sec-websocket-protocol")) protocol = value;
    }
    if (!text::EqualsIgnoreCase(upgrade, "websocket") || !posix::HasToken(connection, "upgrade") ||
        accept != AcceptFor(key)) {
      *why = step + ": the answer is not a WebSocket upgrade";
      return false;
    }
    if (!opts.subprotocol.empty() && protocol != opts.subprotocol) {
      *why = "WebSocket server " + url.authority + " did not choose the subprotocol \"" +
             opts.subprotocol + "\"";
      return false;
    }
    return true;
  }

  // ---- bytes ----

  // Reads after the handshake have no deadline: they block in the kernel.
  // Makes at least `n` (at most kReadChunk) received bytes available at rpos_.
  bool Need(std::size_t n, std::string* why) {
    if (rend_ - rpos_ >= n) return true;
    if (rpos_ > 0) {
      std::memmove(rbuf_.get(), rbuf_.get() + rpos_, rend_ - rpos_);
      rend_ -= rpos_;
      rpos_ = 0;
    }
    while (rend_ < n) {
      std::size_t got = 0;
      if (!socket_.ReadSome(rbuf_.get() + rend_, kReadChunk - rend_, std::nullopt, &got, why)) {
        return false;
      }
      rend_ += got;
    }
    return true;
  }

  // Copies the next `n` received bytes to `out`; a long run is read straight
  // into it.
  bool Take(char* out, std::size_t n, std::string* why) {
    std::size_t have = std::min(n, rend_ - rpos_);
    std::memcpy(out, rbuf_.get() + rpos_, have);
    rpos_ += have;
    out += have;
    n -= have;
    while (n >= kReadChunk) {
      std::size_t got = 0;
      if (!socket_.ReadSome(out, n, std::nullopt, &got, why)) return false;
      out += got;
      n -= got;
    }
    if (n > 0) {
      if (!Need(n, why)) return false;
      std::memcpy(out, rbuf_.get() + rpos_, n);
      rpos_ += n;
    }
    return true;
  }

  // ---- frames ----

  struct Frame {
    bool fin = false;
    unsigned char opcode = 0;
    std::uint64_t length = 0;
  };

  bool ReadHeader(Frame* f, std::string* why) {
    if (!Need(2, why)) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(rbuf_.get() + rpos_);
    f->fin = (b[0] & 0x80) != 0;
    f->opcode = b[0] & 0x0F;
    if ((b[0] & 0x70) != 0) return Fail(kCloseProtocolError, "reserved bits set", why);
    if ((b[1] & 0x80) != 0) return Fail(kCloseProtocolError, "a masked frame from the server", why);
    const unsigned len7 = b[1] & 0x7F;
    const std::size_t extra = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    if (!Need(2 + extra, why)) return false;
    b = reinterpret_cast<const unsigned char*>(rbuf_.get() + rpos_);
    f->length = len7;
    if (extra > 0) {
      f->length = 0;
      for (std::size_t i = 0; i < extra; ++i) f->length = (f->length << 8) | b[2 + i];
      if (f->length >> 63 != 0) return Fail(kCloseProtocolError, "a frame length above 2^63", why);
    }
    rpos_ += 2 + extra;
    return true;
  }

  // One whole data message into *msg; control frames on the way are handled
  // here. False with *why when the connection is over.
  bool ReadMessage(std::string* msg, std::string* why) {
    msg->clear();
    bool in_message = false;
    for (;;) {
      Frame f;
      if (!ReadHeader(&f, why)) return false;
      if (f.opcode >= kOpClose) {
        if (f.opcode > kOpPong) {
          return Fail(kCloseProtocolError, "reserved opcode " + std::to_string(f.opcode), why);
        }
        if (!f.fin || f.length > 125) return Fail(kCloseProtocolError, "a bad control frame", why);
        char payload[125];
        if (!Take(payload, static_cast<std::size_t>(f.length), why)) return false;
        if (!OnControl(f.opcode, std::string_view(payload, static_cast<std::size_t>(f.length)),
                       why)) {
          return false;
        }
        continue;
      }
      if (f.opcode == kOpContinuation) {
        if (!in_message) return Fail(kCloseProtocolError, "a continuation without a message", why);
      } else if (f.opcode == kOpText || f.opcode == kOpBinary) {
        if (in_message) return Fail(kCloseProtocolError, "a new message inside another", why);
        in_message = true;
      } else {
        return Fail(kCloseProtocolError, "reserved opcode " + std::to_string(f.opcode), why);
      }
      if (f.length > read_limit_ - msg->size()) {
        Fail(kCloseTooBig, "", why);
        *why = "WebSocket message above the read limit";
        return false;
      }
      const std::size_t at = msg->size();
      msg->resize(at + static_cast<std::size_t>(f.length));
      if (!Take(msg->data() + at, static_cast<std::size_t>(f.length), why)) return false;
      if (!f.fin) continue;
      if (!accept_ || accept_(*msg)) return true;
      // Refused by the pre-filter: the next message, in the same buffer.
      in_message = false;
      msg->clear();
      if (msg->capacity() > kKeptReadBuffer) std::string().swap(*msg);
    }
  }

  bool OnControl(unsigned char opcode, std::string_view payload, std::string* why) {
    if (opcode == kOpPing) {
      if (!PongAllowed()) return true;
      std::string write_err;
      if (!WriteFrame(kOpPong, payload, Clock::now() + kControlWriteTimeout, &write_err)) {
        *why = "WebSocket pong: " + write_err;
        return false;
      }
      return true;
    }
    if (opcode == kOpPong) return true;
    // A body of one byte, or a code that is not for the wire, would make our
    // echo a close no endpoint may send.
    if (!SendableCloseBody(payload)) return Fail(kCloseProtocolError, "a bad close frame", why);
    // The peer closes: its code echoed, then the connection is over.
    std::string unused;
    WriteFrame(kOpClose, payload.substr(0, 2), Clock::now() + kControlWriteTimeout, &unused);
    *why = "WebSocket read: closed by the peer";
    if (payload.size() >= 2) {
      const unsigned code = (static_cast<unsigned>(static_cast<unsigned char>(payload[0])) << 8) |
                            static_cast<unsigned char>(payload[1]);
      *why += " (code " + std::to_string(code) + ")";
    }
    return false;
  }

  bool PongAllowed() {
    const Clock::time_point now = Clock::now();
    if (pong_tokens_ < kPongBurst) {
      pong_tokens_ = std::min(
          kPongBurst, pong_tokens_ + std::chrono::duration<double>(now - pong_refilled_).count() *
                                         kPongsPerSecond);
    }
    pong_refilled_ = now;
    if (pong_tokens_ < 1) return false;
    pong_tokens_ -= 1;
    return true;
  }

  // Ends the connection from our side for a fault of the peer's: a close
  // frame with `code`, written under a short deadline and never waited
  // for; the caller shuts the socket down.
  bool Fail(std::uint16_t code, const std::string& what, std::string* why) {
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    std::string unused;
    WriteFrame(kOpClose, std::string_view(payload, 2), Clock::now() + kControlWriteTimeout,
               &unused);
    *why = "WebSocket read: protocol error: " + what;
    return false;
  }

  // One whole frame, masked as a client's must be.
  bool WriteFrame(unsigned char opcode, std::string_view payload, Deadline deadline,
                  std::string* why) {
    unsigned char mask[4];
    if (RAND_bytes(mask, sizeof mask) != 1) {
      *why = "no random bytes for the frame mask";
      return false;
    }
    std::string frame;
    frame.reserve(14 + payload.size());
    frame.push_back(static_cast<char>(0x80 | opcode));
    const std::uint64_t n = payload.size();
    if (n < 126) {
      frame.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
      frame.push_back(static_cast<char>(0x80 | 126));
      for (int shift = 8; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    } else {
      frame.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    const std::size_t at = frame.size();
    frame.append(payload);
    for (std::size_t i = 0; i < payload.size(); ++i)
      frame[at + i] ^= static_cast<char>(mask[i % 4]);
    return socket_.WriteAll(frame.data(), frame.size(), deadline, why);
  }

  const std::size_t read_limit_;
  const std::function<bool(std::string_view)> accept_;
  posix::Socket socket_;
  std::atomic<bool> close_called_{false};
  // Received bytes [rpos_, rend_) not yet taken; the reading thread only.
  std::unique_ptr<char[]> rbuf_;
  std::size_t rpos_ = 0;
  std::size_t rend_ = 0;
  double pong_tokens_ = kPongBurst;
  Clock::time_point pong_refilled_ = Clock::now();
};

}  // namespace

std::unique_ptr<WebSocket> DialWebSocket(const std::string& url, const WebSocketOptions& opts,
                                         const Notification* cancel, std::string* err) {
  std::string scratch;
  if (err == nullptr) err = &scratch;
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
  if (!conn->Handshake(u, opts, tls ? tls->native_handle() : nullptr, cancel, err)) return nullptr;
  return conn;
}

}  // namespace corvane::platform
