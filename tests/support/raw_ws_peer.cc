#include "support/raw_ws_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace corvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<std::int64_t>(left, 0));
}

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::string WebSocketAccept(std::string_view key) {
  const std::string in = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dlen = 0;
  if (EVP_Digest(in.data(), in.size(), digest, &dlen, EVP_sha1(), nullptr) != 1) return {};
  unsigned char accept[64] = {};  // base64 of a 20-byte digest: 28 characters
  EVP_EncodeBlock(accept, digest, static_cast<int>(dlen));
  return std::string(reinterpret_cast<char*>(accept));
}

bool UpgradeAnswer(std::string_view head, std::string_view subprotocol, std::string* answer,
                   std::string* err) {
  const std::string_view field = "\r\nsec-websocket-key:";
  std::string lower(head);
  for (char& c : lower) c = text::LowerAscii(c);
  std::size_t at = lower.find(field);
  if (at == std::string::npos) {
    *err = "the upgrade request has no Sec-WebSocket-Key";
    return false;
  }
  at += field.size();
  const std::string_view key = text::TrimUnicodeSpace(head.substr(at, head.find("\r\n", at) - at));
  const std::string accept = WebSocketAccept(key);
  if (accept.empty()) {
    *err = "cannot compute Sec-WebSocket-Accept";
    return false;
  }
  *answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept + "\r\n";
  if (!subprotocol.empty()) {
    answer->append("Sec-WebSocket-Protocol: ").append(subprotocol).append("\r\n");
  }
  *answer += "\r\n";
  return true;
}

bool TakeRequestHead(std::string* in, std::string* head) {
  const std::size_t end = in->find("\r\n\r\n");
  if (end == std::string::npos) return false;
  *head = in->substr(0, end + 4);
  in->erase(0, end + 4);
  return true;
}

std::string ServerFrame(unsigned char first, std::string_view payload) {
  std::string f(1, static_cast<char>(first));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    f.push_back(static_cast<char>(126));
    for (int shift = 8; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  } else {
    f.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  return f.append(payload);
}

RawWsPeer::~RawWsPeer() {
  CloseConnection(false);
  if (listen_ >= 0) ::close(listen_);
}

bool RawWsPeer::Listen(int backlog, std::string* err) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_ < 0) {
    *err = SystemError("socket");
    return false;
  }
  ::fcntl(listen_, F_SETFD, FD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_, backlog) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    *err = SystemError("cannot listen on 127.0.0.1");
    return false;
  }
  port_ = ntohs(addr.sin_port);
  return true;
}

std::string RawWsPeer::url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

bool RawWsPeer::Accept(std::chrono::milliseconds timeout, std::string* err) {
  CloseConnection(false);
  pollfd p{listen_, POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (n <= 0) {
    *err = n == 0 ? "no connection in time" : SystemError("poll");
    return false;
  }
  conn_ = ::accept(listen_, nullptr, nullptr);
  if (conn_ < 0) {
    *err = SystemError("accept");
    return false;
  }
  ::fcntl(conn_, F_SETFD, FD_CLOEXEC);
  return true;
}

bool RawWsPeer::Upgrade(std::chrono::milliseconds timeout, std::string_view subprotocol,
                        std::string* err) {
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string head;
  char buf[4096];
  while (!TakeRequestHead(&received_, &head)) {
    pollfd p{conn_, POLLIN, 0};
    const int n = ::poll(&p, 1, MillisLeft(deadline));
    if (n == 0) {
      *err = "no upgrade request in time";
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = SystemError("poll");
      return false;
    }
    const ssize_t got = ::recv(conn_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *err = "the client left before its upgrade request ended";
      return false;
    }
    received_.append(buf, static_cast<std::size_t>(got));
  }
  std::string answer;
  return UpgradeAnswer(head, subprotocol, &answer, err) && Send(answer, err);
}

bool RawWsPeer::Send(std::string_view bytes, std::string* err) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = SystemError("the peer cannot send");
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawWsPeer::ReadUntilEnd(std::chrono::milliseconds idle, std::string* in) {
  in->append(TakeReceived());
  char buf[4096];
  for (;;) {
    pollfd p{conn_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(idle.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const ssize_t got = ::recv(conn_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    in->append(buf, static_cast<std::size_t>(got));
  }
}

std::string RawWsPeer::TakeReceived() {
  std::string out = std::move(received_);
  received_.clear();
  return out;
}

void RawWsPeer::ShutdownWrite() {
  if (conn_ >= 0) ::shutdown(conn_, SHUT_WR);
}

void RawWsPeer::CloseConnection(bool abortive) {
  if (conn_ < 0) return;
  if (abortive) {
    linger off{1, 0};
    ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  }
  ::close(conn_);
  conn_ = -1;
  received_.clear();
}

}  // namespace corvane::testing
