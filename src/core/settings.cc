#include "core/settings.h"

#include <vector>

#include <boost/url/authority_view.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>

#include "core/http_syntax.h"
#include "core/json/json.h"
#include "core/json/struct_reader.h"
#include "core/text.h"

namespace corvane {

namespace {

namespace urls = boost::urls;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The six ASCII spaces only: a value's other characters are its own.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The authority of an address, made readable for the host rule alone:
// spaces, control characters, bytes above 0x7F, the ASCII characters no URI
// holds, a "%" that starts no escape and every "@" but the last are
// escaped. They make the address unusable, and ParseUrl says so in its own
// words once this rule has passed; here they must not hide the host.
std::string ReadableAuthority(std::string_view authority) {
  std::size_t last_at = authority.rfind('@');
  std::string out;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(authority[i]);
    bool stray_percent = c == '%' && (i + 2 >= authority.size() || text::HexValue(authority[i + 1]) < 0 ||
                                      text::HexValue(authority[i + 2]) < 0);
    if (c <= 0x20 || c >= 0x7f || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos ||
        stray_percent || (c == '@' && i != last_at)) {
      out.push_back('%');
      text::AppendHex(&out, c, 2, /*upper=*/true);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Boost.URL reads a dotted address with leading zeros ("127.0.0.01") as a
// name, but the system's resolver takes it for the address, and such a host
// has always counted as this computer: four parts of one to three digits.
bool IsLoopbackWithLeadingZeros(std::string_view host) {
  std::string plain;  // the parts without their leading zeros
  int parts = 0;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    plain.append(part);
    ++parts;
    if (dot == std::string_view::npos) break;
    plain.push_back('.');
    start = dot + 1;
  }
  auto address = urls::parse_ipv4_address(plain);
  return parts == 4 && address && address->is_loopback();
}

}  // namespace

bool DecodeSettings(std::string_view text, Settings* out, std::string* err) {
  // Windows editors may begin a UTF-8 file with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  json_struct::Document doc;
  if (!doc.Parse(text, kMaxDepth, err)) return false;
  Settings s;
  if (const boost::json::object* top = doc.root().if_object()) {
    if (!json_struct::ReadString(*top, "url", &s.URL) || !json_struct::ReadString(*top, "user", &s.User) ||
        !json_struct::ReadString(*top, "password", &s.Password)) {
      *err = "\"url\", \"user\" and \"password\" must be texts";
      return false;
    }
  } else if (!doc.root().is_null()) {
    *err = "the settings must be a JSON object";
    return false;
  }
  *out = std::move(s);
  return true;
}

LoadedSettings ResolveSettings(const EnvLookup& env, Settings s) {
  LoadedSettings out;
  struct Override {
    const char* var;
    std::string* field;
  } overrides[] = {{"CORVANE_URL", &s.URL},
                   {"CORVANE_USER", &s.User},
                   {"CORVANE_PASSWORD", &s.Password}};
  for (const Override& o : overrides) {
    std::string v = env(o.var);
    std::string_view t = Trim(v);
    if (!t.empty()) *o.field = std::string(t);
  }
  std::string_view url = Trim(s.URL);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  s.URL = std::string(url);
  if (s.URL.empty()) return out;
  std::vector<const char*> missing;
  if (s.User.empty()) missing.push_back("user");
  if (s.Password.empty()) missing.push_back("password");
  if (!missing.empty()) {
    out.error = "the settings have an address but no ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) out.error += " or ";
      out.error += missing[i];
    }
    return out;
  }
  if (!IsAcceptableServiceURL(s.URL)) {
    out.error = "the settings address must start with https:// (plain http:// only for this computer)";
    return out;
  }
  // An address no request can use would otherwise only ever show as an
  // unreachable service.
  Url parsed;
  std::string why;
  if (!ParseUrl(s.URL, false, &parsed, &why)) {
    out.error = why;
    return out;
  }
  out.settings = std::move(s);
  out.found = true;
  return out;
}

bool IsAcceptableServiceURL(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  urls::scheme scheme = urls::string_to_scheme(urls::string_view(url.data(), colon));
  if (scheme != urls::scheme::https && scheme != urls::scheme::http) return false;
  std::string_view rest = url.substr(colon + 3);
  std::string authority_text = ReadableAuthority(rest.substr(0, rest.find_first_of("/?#")));
  auto authority = urls::parse_authority(authority_text);
  if (!authority || authority->encoded_host().empty()) return false;
  if (scheme == urls::scheme::https) return true;
  switch (authority->host_type()) {
    case urls::host_type::ipv4:
      return authority->host_ipv4_address().is_loopback();
    case urls::host_type::ipv6:
      return authority->host_ipv6_address().is_loopback();
    case urls::host_type::name: {
      std::string_view host(authority->encoded_host().data(), authority->encoded_host().size());
      return text::EqualsIgnoreCase(host, "localhost") || IsLoopbackWithLeadingZeros(host);
    }
    default:
      return false;
  }
}

}  // namespace corvane
