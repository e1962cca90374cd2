// Plumbing shared by the POSIX HTTP and WebSocket clients: URL parsing,
// header checks, TLS set-up and connecting under Asio. Internal to
// src/platform/posix/; nothing outside it includes Asio or OpenSSL.
#ifndef CORVANE_PLATFORM_POSIX_NET_POSIX_H_
#define CORVANE_PLATFORM_POSIX_NET_POSIX_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace corvane::platform::posix {

// The parts of an absolute http(s):// or ws(s):// URL a client needs.
struct ParsedUrl {
  bool tls = false;  // https:// or wss://
  std::string host;  // name or address, without IPv6 brackets
  bool host_is_ip = false;
  std::uint16_t port = 0;
  std::string host_header;  // host, bracketed for IPv6, with ":port" unless the scheme's default
  std::string target;       // path and query, at least "/"; the fragment dropped
};

// Parses `url`; `websocket` selects ws/wss instead of http/https. Refuses
// user info, control characters and spaces (they would change what the
// request line or Host header says). False with *err on any problem.
bool ParseUrl(std::string_view url, bool websocket, ParsedUrl* out, std::string* err);

// A header name is an HTTP token; a value holds no CR, LF or NUL, so a
// header can never split into two.
bool ValidHeaderName(std::string_view name);
bool ValidHeaderValue(std::string_view value);
// Checks every header; on the first bad one describes it in *err.
bool ValidHeaders(const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string* err);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// A client TLS context for `mode`: verified loads OpenSSL's default trust
// paths (SSL_CERT_FILE, SSL_CERT_DIR) and requires a valid chain; loopback
// checks nothing. TLS 1.2 at least. Null with *err on failure.
std::shared_ptr<boost::asio::ssl::context> NewTlsContext(TlsMode mode, std::string* err);

// Per-connection TLS settings on `ssl` before the handshake: SNI for host
// names, and in verified mode the name or IP address the certificate must
// match. False with *err when OpenSSL refuses.
bool PrepareTls(SSL* ssl, TlsMode mode, const ParsedUrl& url, std::string* err);

// A short description of a failed step: "<step>: <cause>", with the
// certificate check's own reason when the TLS handshake failed on it.
std::string Describe(std::string_view step, const boost::system::error_code& ec,
                     SSL* ssl = nullptr);

// The endpoint for an IP literal host; false for a name (it must be resolved).
bool LiteralEndpoint(const ParsedUrl& url, boost::asio::ip::tcp::endpoint* ep);

}  // namespace corvane::platform::posix

#endif  // CORVANE_PLATFORM_POSIX_NET_POSIX_H_
