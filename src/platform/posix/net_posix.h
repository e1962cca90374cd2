// Plumbing shared by the POSIX HTTP and WebSocket clients: URL parsing,
// header checks and TLS set-up. Internal to
// src/platform/posix/; nothing outside it includes Asio or OpenSSL.
#ifndef CORVANE_PLATFORM_POSIX_NET_POSIX_H_
#define CORVANE_PLATFORM_POSIX_NET_POSIX_H_

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_syntax.h"
#include "platform/http.h"

namespace corvane::platform::posix {

// A URL with what the clients here add: whether the host is an address
// literal (no server name is sent for it, and the certificate is checked
// against the address).
struct ParsedUrl : Url {
  bool host_is_ip = false;
};

// ParseUrl, then the address check.
bool ParseUrl(std::string_view url, bool websocket, ParsedUrl* out, std::string* err);

// Checks every header; on the first bad one describes it in *err.
bool ValidHeaders(const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string* err);

// A client TLS context for `mode`: verified loads OpenSSL's default trust
// paths (SSL_CERT_FILE, SSL_CERT_DIR) and requires a valid chain; loopback
// checks nothing. TLS 1.2 at least. Null with *err on failure.
std::shared_ptr<boost::asio::ssl::context> NewTlsContext(TlsMode mode, std::string* err);

// Per-connection TLS settings on `ssl` before the handshake: SNI for host
// names, and in verified mode the name or IP address the certificate must
// match. False with *err when OpenSSL refuses.
bool PrepareTls(SSL* ssl, TlsMode mode, const ParsedUrl& url, std::string* err);

// A short description of a failed step: "<step>: <cause>".
std::string Describe(std::string_view step, const boost::system::error_code& ec);

// Asks the kernel to acknowledge what arrives next at once (TCP_QUICKACK
// on Linux; nothing elsewhere). Set before reading an answer, so a server
// that writes it in pieces with Nagle's algorithm on does not wait for our
// delayed ACK (40 ms). The kernel drops it again by itself.
void QuickAck(int fd);

// A header value without the spaces and tabs around it.
std::string_view TrimSpace(std::string_view s);

// Whether a comma-separated header value holds `token` (case-blind).
bool HasToken(std::string_view list, std::string_view token);

}  // namespace corvane::platform::posix

#endif  // CORVANE_PLATFORM_POSIX_NET_POSIX_H_
