// A TCP connection on a plain POSIX socket, with OpenSSL directly for TLS:
// the transport under the HTTP and WebSocket clients. Internal to
// src/platform/posix/.
//
// The calling thread does the I/O with plain system calls: no reactor, no
// thread of its own. Each call that waits is bounded by a deadline through
// poll(2), or, with none, blocks in the kernel: one system call a read at
// best. Shut, from any thread, shuts the socket down (shutdown(2); the
// descriptor stays open until the destructor), which ends a blocked read,
// write or poll at once.
#ifndef CORVANE_PLATFORM_POSIX_SOCKET_POSIX_H_
#define CORVANE_PLATFORM_POSIX_SOCKET_POSIX_H_

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/posix/net_posix.h"

namespace corvane::platform::posix {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: no limit

// One address to connect to.
struct SocketAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// The addresses of `url`'s host and port, looked up with getaddrinfo (no
// deadline: meant for address literals and loopback names). False with
// *why when there are none.
bool LookUp(const ParsedUrl& url, std::vector<SocketAddress>* out, std::string* why);

class Socket {
 public:
  Socket() = default;
  // Shuts down, frees the TLS state and closes the descriptor.
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to the first of `addrs` that answers before the deadline, with
  // TCP_NODELAY (requests and messages are written whole). False with the
  // errno of the last attempt in *error (ETIMEDOUT once the deadline has
  // passed, ECONNABORTED after a Shut).
  bool Connect(const std::vector<SocketAddress>& addrs, Deadline deadline, int* error);

  // The TLS handshake as a client over the connected socket, with `url`'s
  // name for SNI and, in verified mode, for the certificate check. Nothing
  // is written before it and its check have succeeded. False with *why.
  bool StartTls(SSL_CTX* ctx, TlsMode mode, const ParsedUrl& url, Deadline deadline,
                std::string* why);

  // Reads at least one byte into p[0, n). False with *why when the peer
  // closed, the deadline passed (timed_out()) or the socket was shut.
  bool ReadSome(char* p, std::size_t n, Deadline deadline, std::size_t* got, std::string* why);
  bool WriteAll(const char* p, std::size_t n, Deadline deadline, std::string* why);

  // Whether the peer has neither closed the connection nor sent anything
  // unasked, as far as can be seen without reading.
  bool Quiet() const;

  // Shuts the socket down in both directions; idempotent, any thread.
  void Shut();
  // Shut, remembering that a cancel caused it.
  void Cancel();

  bool canceled() const { return canceled_; }
  bool shut() const { return shut_; }
  // The last wait ran past its deadline (the I/O thread only).
  bool timed_out() const { return timed_out_; }
  // The errno of the last failed socket call of a read or write.
  int last_error() const { return io_.error; }
  // The last failed read met the clean end of the peer's stream (a close;
  // with TLS, its close_notify), not an error.
  bool peer_ended() const { return peer_ended_; }
  // The last failed handshake, read or write met the end of the connection:
  // a close by the peer (with TLS, with or without close_notify) or a reset,
  // rather than some other fault.
  bool lost() const { return lost_; }
  // Null for a plain connection.
  SSL* ssl() const { return ssl_; }
  int fd() const { return io_.fd; }

  // What the socket BIO needs: the descriptor, whether a read may block in
  // the kernel (only where no deadline bounds it), and the errno of the
  // last failed call.
  struct Io {
    int fd = -1;
    bool dontwait_reads = true;
    int error = 0;
  };

 private:
  bool OpenSocket(int family, int* error);
  bool ConnectInProgress(Deadline deadline, int* error);
  bool WaitReady(short events, Deadline deadline, std::string* why);
  // Why a TLS call failed: OpenSSL's reason, or the system's, and the
  // certificate check's own reason when it failed on that.
  std::string TlsReason(int ssl_error);
  // Whether a failed TLS call (`ssl_error`), or a plain one (0), was the
  // connection ending; looked at before TlsReason empties OpenSSL's queue.
  bool Ended(int ssl_error) const;

  Io io_;               // fd set under fd_mu_ while connecting, fixed after
  SSL* ssl_ = nullptr;  // null without TLS
  std::mutex fd_mu_;    // orders Shut against a socket being replaced
  std::atomic<bool> shut_{false};
  std::atomic<bool> canceled_{false};
  bool timed_out_ = false;
  bool peer_ended_ = false;  // the I/O thread only
  bool lost_ = false;        // the I/O thread only
};

}  // namespace corvane::platform::posix

#endif  // CORVANE_PLATFORM_POSIX_SOCKET_POSIX_H_
