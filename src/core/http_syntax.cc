#include "core/http_syntax.h"

#include <algorithm>
#include <boost/url/authority_view.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <charconv>
#include <utility>

#include "core/text.h"

namespace corvane {

namespace urls = boost::urls;

namespace {

// The C locale's classes, whatever the process's locale says.
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsTokenChar(unsigned char c) {
  if (IsDigit(c) || IsAlpha(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Host names are kept to what every resolver takes; Boost.URL's reg-name
// also allows sub-delimiters and escapes, which are refused here.
bool IsNameChar(unsigned char c) {
  return IsDigit(c) || IsAlpha(c) || c == '-' || c == '.' || c == '_';
}

bool IsNameText(std::string_view s) {
  for (unsigned char c : s) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

// The URL with every byte above 0x7F percent-encoded: the form that is
// parsed and sent. In the host such an escape is then refused as a
// character no name holds.
std::string EncodeHighBytes(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c >= 0x80) {
      out.push_back('%');
      text::AppendHex(&out, c, 2, /*upper=*/true);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Why Boost.URL refused `authority`, in the words of the messages: the
// grammar's own error says only where it stopped.
const char* AuthorityProblem(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) return "user info is not supported";
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return "unclosed [ in the host";
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return "junk after the host";
    if (!IsIPv6Address(authority.substr(1, close - 1))) return "bad IPv6 address";
    return "bad port";
  }
  std::string_view host = authority.substr(0, authority.rfind(':'));
  if (host.find(':') != std::string_view::npos) return "an IPv6 address must be in brackets";
  if (!IsNameText(host)) return "bad character in the host";
  if (host.empty()) return "no host";
  return "bad port";
}

}  // namespace

std::string ShownUrl(std::string_view url) {
  // Found in the text, since the URL shown may be one no parser reads, and
  // up to the last "@": a password may hold "@", "/", "?" or "#" unescaped.
  std::string shown(url);
  std::size_t scheme_end = shown.find("://");
  std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  std::size_t at = shown.rfind('@');
  if (at != std::string::npos && at >= start) shown.replace(start, at - start, "...");
  // Control characters escaped, so a settings file cannot forge console
  // lines either, and cut between characters.
  return text::Printable(shown, 200);
}

bool IsIPv6Address(std::string_view s) {
  return static_cast<bool>(urls::parse_ipv6_address(urls::string_view(s.data(), s.size())));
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
    *err = "cannot use URL \"" + ShownUrl(url) + "\": " + std::string(why);
    return false;
  };
  // Checked first, so that the message names them rather than where the
  // URL grammar stopped.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return fail("it holds a space or a control character");
  }
  // An absolute URL without "//" (say "https:x") names no host to ask.
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return fail("no scheme");
  Url u;
  std::uint16_t default_port = 0;
  urls::scheme scheme = urls::string_to_scheme(urls::string_view(url.data(), colon));
  if (scheme == (websocket ? urls::scheme::ws : urls::scheme::http)) {
    default_port = 80;
  } else if (scheme == (websocket ? urls::scheme::wss : urls::scheme::https)) {
    u.tls = true;
    default_port = 443;
  } else {
    return fail(websocket ? "the scheme is not ws or wss" : "the scheme is not http or https");
  }

  const std::string wire = EncodeHighBytes(url);
  const std::size_t begin = colon + 3;
  const std::size_t end = std::min(wire.find_first_of("/?#", begin), wire.size());
  std::string_view authority_text = std::string_view(wire).substr(begin, end - begin);
  auto parsed =
      urls::parse_authority(urls::string_view(authority_text.data(), authority_text.size()));
  if (!parsed) return fail(AuthorityProblem(authority_text));
  const urls::authority_view& authority = *parsed;
  if (authority.has_userinfo()) return fail("user info is not supported");
  switch (authority.host_type()) {
    case urls::host_type::ipv6:
      u.ipv6 = true;
      break;
    case urls::host_type::ipvfuture:
      return fail("bad IPv6 address");
    case urls::host_type::name:
      if (!IsNameText(authority.encoded_host())) return fail("bad character in the host");
      break;
    default:
      break;
  }
  // The address as written ("ABCD::ef01" stays so): it is what the Host
  // header and the certificate check see.
  u.host = std::string(authority.encoded_host_address());
  if (u.host.empty()) return fail("no host");
  u.port = default_port;
  if (authority.has_port()) {
    // The grammar has made sure of digits only. The value is read here:
    // Boost.URL 1.81 catches only some ports above 65535 (99999 reads as
    // 34463).
    urls::string_view digits = authority.port();
    unsigned value = 0;
    auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || e != std::errc() || p != digits.data() + digits.size() || value == 0 ||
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

  // The path and query go out as written. Not through Boost.URL's path
  // grammar: it refuses characters such as "|", "{" or a lone "%" that
  // servers take and that requests have always carried unchanged.
  std::string_view tail = std::string_view(wire).substr(end);
  tail = tail.substr(0, tail.find('#'));
  if (tail.empty() || tail.front() == '?') u.target.push_back('/');
  u.target.append(tail);
  *out = std::move(u);
  return true;
}

}  // namespace corvane
