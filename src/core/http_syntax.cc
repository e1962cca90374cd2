#include "core/http_syntax.h"

#include <charconv>
#include <utility>

namespace corvane {

namespace {

// The C locale's classes, whatever the process's locale says.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsTokenChar(unsigned char c) {
  if (IsDigit(c) || IsAlpha(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsNameChar(unsigned char c) { return IsDigit(c) || IsAlpha(c) || c == '-' || c == '.' || c == '_'; }

// Four decimal parts 0-255 without leading zeros, as inet_pton takes them.
bool IsIPv4Address(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i])) && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    if (i == start || value > 255 || (i - start > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// The number of 16-bit groups in one side of an IPv6 address's "::" (an
// IPv4 tail counts two, and may only end the address); -1 when malformed.
int Groups(std::string_view s, bool may_end_in_ipv4) {
  if (s.empty()) return 0;
  int n = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t colon = s.find(':', i);
    std::string_view group = s.substr(i, colon == std::string_view::npos ? std::string_view::npos : colon - i);
    if (colon == std::string_view::npos && may_end_in_ipv4 && group.find('.') != std::string_view::npos) {
      return IsIPv4Address(group) ? n + 2 : -1;
    }
    if (group.empty() || group.size() > 4) return -1;
    for (unsigned char c : group) {
      if (!IsHexDigit(c)) return -1;
    }
    ++n;
    if (colon == std::string_view::npos) return n;
    i = colon + 1;
  }
}

}  // namespace

bool IsIPv6Address(std::string_view s) {
  std::size_t gap = s.find("::");
  if (gap == std::string_view::npos) return Groups(s, true) == 8;
  if (s.find("::", gap + 1) != std::string_view::npos) return false;
  int before = Groups(s.substr(0, gap), false);
  int after = Groups(s.substr(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool ParseUrl(std::string_view url, bool websocket, Url* out, std::string* err) {
  auto fail = [&](std::string_view why) {
    // User info may hold a password: it is not repeated.
    std::string shown(url.substr(0, 200));
    std::size_t scheme_end = shown.find("://");
    std::size_t at = shown.find('@');
    if (scheme_end != std::string::npos && at != std::string::npos && at > scheme_end &&
        shown.find_first_of("/?#", scheme_end + 3) > at) {
      shown.replace(scheme_end + 3, at - scheme_end - 3, "...");
    }
    *err = "cannot use URL \"" + shown + "\": " + std::string(why);
    return false;
  };
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return fail("it holds a space or a control character");
  }
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return fail("no scheme");
  std::string_view scheme = url.substr(0, colon);
  Url u;
  std::uint16_t default_port = 0;
  if (EqualsIgnoreCase(scheme, websocket ? "ws" : "http")) {
    default_port = 80;
  } else if (EqualsIgnoreCase(scheme, websocket ? "wss" : "https")) {
    u.tls = true;
    default_port = 443;
  } else {
    return fail(websocket ? "the scheme is not ws or wss" : "the scheme is not http or https");
  }
  std::string_view rest = url.substr(colon + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("user info is not supported");

  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed [ in the host");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("junk after the host");
      has_port = true;
      port_text = after.substr(1);
    }
    if (!IsIPv6Address(host)) return fail("bad IPv6 address");
    u.ipv6 = true;
  } else {
    std::size_t c = authority.rfind(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(c + 1);
    }
    for (unsigned char ch : host) {
      if (!IsNameChar(ch)) return fail(ch == ':' ? "an IPv6 address must be in brackets" : "bad character in the host");
    }
  }
  if (host.empty()) return fail("no host");
  u.host = std::string(host);
  u.port = default_port;
  if (has_port) {
    unsigned value = 0;
    auto [p, e] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (port_text.empty() || e != std::errc() || p != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return fail("bad port");
    }
    u.port = static_cast<std::uint16_t>(value);
  }
  // Built piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) on some
  // literal concatenations.
  if (u.ipv6) u.authority.append("[");
  u.authority.append(u.host);
  if (u.ipv6) u.authority.append("]");
  if (u.port != default_port) u.authority.append(":").append(std::to_string(u.port));

  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (tail.empty() || tail.front() == '?') u.target.push_back('/');
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : tail) {
    if (c >= 0x80) {
      u.target.push_back('%');
      u.target.push_back(kHex[c >> 4]);
      u.target.push_back(kHex[c & 0x0F]);
    } else {
      u.target.push_back(static_cast<char>(c));
    }
  }
  *out = std::move(u);
  return true;
}

}  // namespace corvane
