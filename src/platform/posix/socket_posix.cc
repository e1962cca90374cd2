#include "platform/posix/socket_posix.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace corvane::platform::posix {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT;  // SO_NOSIGPIPE is set on the socket
#endif

int BioWrite(BIO* b, const char* data, int len) {
  auto* io = static_cast<Socket::Io*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  ssize_t n = ::send(io->fd, data, static_cast<std::size_t>(len), kSendFlags);
  if (n >= 0) return static_cast<int>(n);
  io->error = errno;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
  return -1;
}

int BioRead(BIO* b, char* out, int len) {
  auto* io = static_cast<Socket::Io*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  ssize_t n =
      ::recv(io->fd, out, static_cast<std::size_t>(len), io->dontwait_reads ? MSG_DONTWAIT : 0);
  if (n >= 0) {
    if (n == 0) io->error = 0;
    return static_cast<int>(n);
  }
  io->error = errno;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(b);
  return -1;
}

long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* b) {
  BIO_set_init(b, 0);
  return 1;
}

int BioDestroy(BIO*) { return 1; }  // the descriptor belongs to the Socket

// A socket BIO of our own: OpenSSL's writes with write(2), which raises
// SIGPIPE on a connection the peer reset.
const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "corvane socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
      BIO_meth_set_destroy(m, BioDestroy);
    }
    return m;
  }();
  return method;
}

}  // namespace

bool LookUp(const ParsedUrl& url, std::vector<SocketAddress>* out, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = url.host_is_ip ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(url.port);
  int rc = ::getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    *why = "cannot find " + url.host + ": " + ::gai_strerror(rc);
    return false;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
  out->clear();
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress s;
    std::memcpy(&s.addr, a->ai_addr, a->ai_addrlen);
    s.len = static_cast<socklen_t>(a->ai_addrlen);
    out->push_back(s);
  }
  if (out->empty()) {
    *why = "cannot find " + url.host + ": no usable address";
    return false;
  }
  return true;
}

Socket::~Socket() {
  Shut();
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees the BIO as well
  if (io_.fd >= 0) ::close(io_.fd);
}

void Socket::Shut() {
  std::lock_guard<std::mutex> lock(fd_mu_);
  if (shut_.exchange(true)) return;
  if (io_.fd >= 0) ::shutdown(io_.fd, SHUT_RDWR);
}

void Socket::Cancel() {
  canceled_ = true;
  Shut();
}

bool Socket::Connect(const std::vector<SocketAddress>& addrs, Deadline deadline, int* error) {
  *error = EADDRNOTAVAIL;
  for (const SocketAddress& a : addrs) {
    if (!OpenSocket(a.addr.ss_family, error)) return false;
    if (::connect(io_.fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 ||
        ConnectInProgress(deadline, error)) {
      int flags = ::fcntl(io_.fd, F_GETFL);
      ::fcntl(io_.fd, F_SETFL, flags & ~O_NONBLOCK);
      int one = 1;
      ::setsockopt(io_.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return true;
    }
    if (*error == 0) *error = errno;
    if (shut_ || timed_out_) return false;
  }
  return false;
}

bool Socket::OpenSocket(int family, int* error) {
  int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  std::lock_guard<std::mutex> lock(fd_mu_);
  if (io_.fd >= 0) ::close(io_.fd);
  io_.fd = fd;
  if (shut_) {
    // Shut before this socket existed.
    ::shutdown(fd, SHUT_RDWR);
    *error = ECONNABORTED;
    return false;
  }
  return true;
}

bool Socket::ConnectInProgress(Deadline deadline, int* error) {
  *error = errno;
  if (errno != EINPROGRESS) return false;
  std::string unused;
  if (!WaitReady(POLLOUT, deadline, &unused)) {
    *error = timed_out_ ? ETIMEDOUT : errno;
    return false;
  }
  int soerr = 0;
  socklen_t len = sizeof soerr;
  if (::getsockopt(io_.fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) {
    *error = errno;
    return false;
  }
  if (soerr == 0 && shut_) soerr = ECONNABORTED;
  *error = soerr;
  return soerr == 0;
}

bool Socket::StartTls(SSL_CTX* ctx, TlsMode mode, const ParsedUrl& url, Deadline deadline,
                      std::string* why) {
  const BIO_METHOD* method = SocketBioMethod();
  ssl_ = method != nullptr ? SSL_new(ctx) : nullptr;
  BIO* bio = ssl_ != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    *why = "cannot set up TLS for " + url.authority;
    return false;
  }
  BIO_set_data(bio, &io_);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  // Whatever the socket holds in one recv, not a record's header and then
  // its body in two: half the system calls in a busy stream.
  SSL_set_read_ahead(ssl_, 1);
  if (!PrepareTls(ssl_, mode, url, why)) return false;
  SSL_set_connect_state(ssl_);
  io_.dontwait_reads = true;
  lost_ = false;
  for (;;) {
    ERR_clear_error();
    io_.error = 0;
    int r = SSL_do_handshake(ssl_);
    if (r == 1) return true;
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!WaitReady(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, why)) return false;
      continue;
    }
    lost_ = Ended(e);
    *why = "TLS handshake with " + url.authority + ": " + TlsReason(e);
    return false;
  }
}

bool Socket::Ended(int ssl_error) const {
  const int e = io_.error;
  const bool reset = e == ECONNRESET || e == EPIPE || e == ECONNABORTED || e == ENOTCONN;
  switch (ssl_error) {
    case 0:
      return reset;
    case SSL_ERROR_ZERO_RETURN:
      return true;
    case SSL_ERROR_SYSCALL:
      return reset || (e == 0 && ERR_peek_error() == 0);
    case SSL_ERROR_SSL:
      return ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    default:
      return false;
  }
}

bool Socket::WaitReady(short events, Deadline deadline, std::string* why) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    }
    pollfd p{io_.fd, events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return true;
    if (r == 0) {
      timed_out_ = true;
      *why = "timed out";
      return false;
    }
    if (errno != EINTR) {
      *why = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

std::string Socket::TlsReason(int ssl_error) {
  unsigned long e = ERR_get_error();
  std::string text;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    text += reason != nullptr ? reason : "TLS error";
  } else if (ssl_error == SSL_ERROR_SYSCALL && io_.error != 0) {
    text += std::strerror(io_.error);
  } else {
    text += "connection closed by the peer";
  }
  long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
  // Nothing left behind for the next TLS user of this thread.
  ERR_clear_error();
  return text;
}

bool Socket::ReadSome(char* p, std::size_t n, Deadline deadline, std::size_t* got,
                      std::string* why) {
  const int len = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
  // Without a deadline the read blocks in the kernel: one call.
  io_.dontwait_reads = deadline.has_value();
  peer_ended_ = false;
  lost_ = false;
  for (;;) {
    io_.error = 0;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      int r = SSL_read(ssl_, p, len);
      if (r > 0) {
        *got = static_cast<std::size_t>(r);
        return true;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!WaitReady(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, why)) return false;
        continue;
      }
      // A close without close_notify is the end too: SSL_ERROR_SYSCALL with
      // neither a system error nor one of OpenSSL's.
      peer_ended_ = e == SSL_ERROR_ZERO_RETURN ||
                    (e == SSL_ERROR_SYSCALL && io_.error == 0 && ERR_peek_error() == 0);
      lost_ = Ended(e);
      if (e == SSL_ERROR_ZERO_RETURN) {
        *why = "connection closed by the peer";
        ERR_clear_error();
      } else {
        *why = TlsReason(e);
      }
      return false;
    }
    ssize_t r =
        ::recv(io_.fd, p, static_cast<std::size_t>(len), io_.dontwait_reads ? MSG_DONTWAIT : 0);
    if (r > 0) {
      *got = static_cast<std::size_t>(r);
      return true;
    }
    if (r == 0) {
      peer_ended_ = lost_ = true;
      *why = "connection closed by the peer";
      return false;
    }
    io_.error = errno;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitReady(POLLIN, deadline, why)) return false;
      continue;
    }
    lost_ = Ended(0);
    *why = std::strerror(errno);
    return false;
  }
}

bool Socket::WriteAll(const char* p, std::size_t n, Deadline deadline, std::string* why) {
  lost_ = false;
  while (n > 0) {
    const int len = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
    io_.error = 0;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      int r = SSL_write(ssl_, p, len);
      if (r > 0) {
        p += r;
        n -= static_cast<std::size_t>(r);
        continue;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!WaitReady(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, why)) return false;
        continue;
      }
      lost_ = Ended(e);
      *why = TlsReason(e);
      return false;
    }
    ssize_t r = ::send(io_.fd, p, static_cast<std::size_t>(len), kSendFlags);
    if (r >= 0) {
      p += r;
      n -= static_cast<std::size_t>(r);
      continue;
    }
    io_.error = errno;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitReady(POLLOUT, deadline, why)) return false;
      continue;
    }
    lost_ = Ended(0);
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool Socket::Quiet() const {
  if (shut_ || io_.fd < 0) return false;
  // TLS bytes already read ahead would be something unasked too.
  if (ssl_ != nullptr && SSL_has_pending(ssl_)) return false;
  pollfd p{io_.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace corvane::platform::posix
