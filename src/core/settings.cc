#include "core/settings.h"

#include <algorithm>
#include <boost/url/authority_view.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <charconv>
#include <vector>

#include "core/http_syntax.h"
#include "core/json/json.h"
#include "core/json/struct_reader.h"
#include "core/text.h"

namespace corvane {

namespace {

namespace urls = boost::urls;

// White space at both ends as Unicode's White_Space property has it: a
// no-break space (U+00A0) or an ideographic one (U+3000) comes with a copy
// and paste as easily as an ASCII one.
std::string_view Trim(std::string_view s) { return text::TrimUnicodeSpace(s); }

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
    bool stray_percent =
        c == '%' && (i + 2 >= authority.size() || text::HexValue(authority[i + 1]) < 0 ||
                     text::HexValue(authority[i + 2]) < 0);
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos ||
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

// What a JSON value is, in a player's words.
const char* KindOf(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "a number";
    case boost::json::kind::string:
      return "a text";
    case boost::json::kind::array:
      return "a list ([...])";
    case boost::json::kind::object:
      return "an object ({...})";
    case boost::json::kind::null:
      break;
  }
  return "null";
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// What usually went wrong where a settings file stops being JSON, from the
// byte the parser stopped at and the one before it; empty when nothing fits.
std::string_view SyntaxHint(std::string_view text, std::size_t at, bool incomplete, bool extra) {
  if (incomplete) {
    bool blank = true;
    for (char c : text) blank = blank && IsJsonSpace(c);
    return blank ? "the file is empty" : "the file ends too early: a missing } or \"?";
  }
  if (extra) return "something after the last }?";
  if (at >= text.size()) return {};
  const char c = text[at];
  std::size_t before = at;
  while (before > 0 && IsJsonSpace(text[before - 1])) --before;
  const char prev = before > 0 ? text[before - 1] : '\0';
  if (at > 0 && text[at - 1] == '\\') return "a \\ in a text is written \\\\";
  if ((c == '}' || c == ']') && prev == ',') return "a comma before } or ]?";
  if (static_cast<unsigned char>(c) < 0x20) return "a line break or tab inside a text?";
  if (c == '\'') return "texts go in double quotes \"";
  if (c == '/' || c == '#') return "JSON holds no comments";
  if (c == '"' && (prev == '"' || prev == '}' || prev == ']' || (prev >= '0' && prev <= '9') ||
                   prev == 'e' || prev == 'l')) {
    return "a missing comma?";
  }
  if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) &&
      (prev == ':' || prev == '[' || prev == ',')) {
    return "a text without double quotes?";
  }
  return {};
}

// Turns the shared reader's "... at offset N" into the line and column a
// player can find in an editor (both from 1, columns in characters), with a
// hint where one fits. Other descriptions stay as they are.
void DescribeSyntaxError(std::string_view text, std::string* err) {
  static constexpr std::string_view kAt = " at offset ";
  std::size_t mark = err->rfind(kAt);
  if (mark == std::string::npos) return;
  std::size_t offset = 0;
  std::string_view digits = std::string_view(*err).substr(mark + kAt.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  if (ec != std::errc() || end != digits.data() + digits.size() || offset > text.size()) return;
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset;) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    char32_t r;
    i += std::max<std::size_t>(1, text::DecodeUtf8(text, i, &r));  // a stray byte counts as one
    ++column;
  }
  std::string what = err->substr(0, mark);
  std::string_view hint =
      SyntaxHint(text, offset, offset >= text.size() && what != "extra data", what == "extra data");
  *err = what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
  if (!hint.empty()) err->append(" (").append(hint).append(")");
}

bool NamedNull(const SettingsFile& file, std::string_view member) {
  for (const std::string& m : file.null_members) {
    if (m == member) return true;
  }
  return false;
}

}  // namespace

bool DecodeSettings(std::string_view text, Settings* out, std::string* err,
                    std::vector<std::string>* null_members) {
  // Notepad's "Unicode" is UTF-16: a byte order mark, and a NUL byte beside
  // every ASCII character. Said so, rather than a syntax error at offset 0.
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
      text.find('\0') != std::string_view::npos) {
    *err =
        "it is saved as UTF-16 (\"Unicode\"); save it as UTF-8 (in Notepad: File, Save as, "
        "Encoding UTF-8)";
    return false;
  }
  // Windows editors may begin a UTF-8 file with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  json_struct::Document doc;
  if (!doc.Parse(text, kMaxDepth, err)) {
    DescribeSyntaxError(text, err);
    return false;
  }
  Settings s;
  if (const boost::json::object* top = doc.root().if_object()) {
    struct Member {
      const char* name;
      std::string* field;
    } members[] = {{"url", &s.URL}, {"user", &s.User}, {"password", &s.Password}};
    for (const Member& m : members) {
      const boost::json::value* wrong = nullptr;
      bool saw_null = false;
      bool saw_text = false;
      json_struct::ForEachMember(*top, m.name, [&](const boost::json::value& v) {
        if (!v.is_string() && !v.is_null()) wrong = &v;
        saw_null = saw_null || v.is_null();
        saw_text = saw_text || v.is_string();
        return wrong == nullptr;
      });
      if (saw_null && !saw_text && null_members) null_members->push_back(m.name);
      if (wrong) {
        *err = std::string("\"") + m.name + "\" must be a text in double quotes, not " +
               KindOf(*wrong);
        return false;
      }
      json_struct::ReadString(*top, m.name, m.field);
    }
  } else if (!doc.root().is_null()) {
    *err = std::string("the settings must be a JSON object ({...}), not ") + KindOf(doc.root());
    return false;
  }
  *out = std::move(s);
  return true;
}

LoadedSettings ResolveSettings(const EnvLookup& env, Settings s, const SettingsFile& file) {
  LoadedSettings out;
  bool url_from_env = false;
  struct Override {
    const char* var;
    std::string* field;
    bool* taken;
  } overrides[] = {{"CORVANE_URL", &s.URL, &url_from_env},
                   {"CORVANE_USER", &s.User, nullptr},
                   {"CORVANE_PASSWORD", &s.Password, nullptr}};
  for (const Override& o : overrides) {
    std::string v = env(o.var);
    std::string_view t = Trim(v);
    if (!t.empty()) {
      *o.field = std::string(t);
      if (o.taken) *o.taken = true;
    }
  }
  // A given path that is not there is named whenever the settings are not
  // whole without it: the player meant that file.
  const bool named_missing = !file.path.empty() && !file.read && !file.named_by.empty();
  const std::string missing_file = file.path + " does not exist (named by " + file.named_by + ")";
  std::string_view url = Trim(s.URL);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  s.URL = std::string(url);
  if (s.URL.empty()) {
    if (file.read) {
      out.error = file.path + " has no \"url\" (the service address)";
      if (NamedNull(file, "url")) {
        out.error = "\"url\" in " + file.path +
                    " is null, not a text in double quotes (the service address)";
      }
    } else if (named_missing) {
      out.error = missing_file;
    }
    return out;
  }
  std::vector<const char*> missing;
  if (s.User.empty()) missing.push_back("user");
  if (s.Password.empty()) missing.push_back("password");
  if (!missing.empty()) {
    out.error = "the settings have an address but no ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) out.error += " or ";
      out.error += missing[i];
    }
    if (file.read) {
      // A member named with null is there, but is not a text.
      std::string absent;
      std::string nulls;
      for (const char* m : missing) {
        std::string& list = NamedNull(file, m) ? nulls : absent;
        list += std::string(list.empty() ? "" : " or ") + "\"" + m + "\"";
      }
      if (!nulls.empty()) {
        out.error += ": " + nulls + " in " + file.path + " is null, not a text in double quotes";
      }
      if (!absent.empty())
        out.error += (nulls.empty() ? ": " : "; ") + file.path + " has no " + absent;
    } else if (named_missing) {
      out.error += ": " + missing_file;
    }
    return out;
  }
  // Where the address came from, after each complaint about it.
  const std::string source = url_from_env ? "; it comes from CORVANE_URL"
                             : file.read  ? "; it comes from \"url\" in " + file.path
                                          : std::string();
  if (!IsAcceptableServiceURL(s.URL)) {
    out.error =
        "the settings address must start with https:// (plain http:// only for this computer)" +
        source;
    return out;
  }
  // An address no request can use would otherwise only ever show as an
  // unreachable service.
  Url parsed;
  std::string why;
  if (!ParseUrl(s.URL, false, &parsed, &why)) {
    out.error = why + source;
    return out;
  }
  // The request paths are added to the address: after a "?" or "#" they
  // would end up in the query or be cut off, and the login with them.
  if (s.URL.find_first_of("?#") != std::string::npos) {
    out.error = "cannot use URL \"" + ShownUrl(s.URL) + "\"" +
                ": a service address holds no query (?) or fragment (#)" + source;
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
