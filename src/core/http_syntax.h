// What may go into an HTTP request, the same on every platform: an absolute
// URL split into the parts a client needs, header names and values. URLs
// are read by Boost.URL.
#ifndef CORVANE_CORE_HTTP_SYNTAX_H_
#define CORVANE_CORE_HTTP_SYNTAX_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct Url {
  bool tls = false;   // https:// or wss://
  std::string host;   // name or address as written, without IPv6 brackets
  bool ipv6 = false;  // the host is an IPv6 address (written in brackets)
  std::uint16_t port = 0;
  std::string
      authority;  // host, bracketed for IPv6, ":port" unless the scheme's default (the Host header)
  std::string target;  // path and query, at least "/"; no fragment; ASCII only
};

// Parses `url`; `websocket` selects ws/wss instead of http/https (the scheme
// in any case). Refuses user info, spaces and control characters (they would
// change what the request line or Host header says), hosts other than ASCII
// names (letters, digits, "-", "." and "_"), IPv4 and IPv6 addresses, and
// ports outside 1-65535 (an empty one too). Bytes above 0x7F in the path and
// query are percent-encoded, so the target sent is the URL's on every
// platform. False with *err on any problem.
bool ParseUrl(std::string_view url, bool websocket, Url* out, std::string* err);

// `url` as a message may show it: user info, which may hold a password, is
// replaced by "..." whatever it holds (everything from the scheme's "//", or
// from the start without one, to the last "@"), and only the first 200
// characters are kept.
std::string ShownUrl(std::string_view url);

// True when `s` is a textual IPv6 address (no brackets, no zone).
bool IsIPv6Address(std::string_view s);

// A header name (and a method, and a WebSocket subprotocol) is an HTTP
// token (RFC 7230); a value holds no CR, LF or NUL, so one header never
// becomes two.
bool ValidToken(std::string_view s);
bool ValidHeaderValue(std::string_view value);

}  // namespace corvane

#endif  // CORVANE_CORE_HTTP_SYNTAX_H_
