#include "recorder/settings.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "platform/fs.h"
#include "core/http_syntax.h"
#include "core/json/json.h"

namespace corvane {

namespace {

namespace bj = boost::json;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Walks the members of the settings document in file order, so that of two
// spellings of one name ("url", "URL") the later one counts, as it does for
// two equal names.
class SettingsHandler {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit SettingsHandler(Settings* s) : s_(s) {}
  std::string problem;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code& ec) {
    if (depth_ == 0) top_is_object_ = true;
    return OnValue(ec, kOther) && Enter();
  }
  bool on_object_end(std::size_t, bj::error_code&) { return Leave(); }
  bool on_array_begin(bj::error_code& ec) { return OnValue(ec, kOther) && Enter(); }
  bool on_array_end(std::size_t, bj::error_code&) { return Leave(); }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    if (depth_ == 1) {
      key_.append(s.data(), s.size());
      field_ = FieldFor(key_);
      key_.clear();
    }
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (depth_ == 1 && field_) str_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (depth_ == 1 && field_) {
      str_.append(s.data(), s.size());
      *field_ = std::move(str_);
      str_.clear();
      field_ = nullptr;
      return true;
    }
    return OnValue(ec, kOther);
  }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t, bj::string_view, bj::error_code& ec) { return OnValue(ec, kOther); }
  bool on_uint64(std::uint64_t, bj::string_view, bj::error_code& ec) { return OnValue(ec, kOther); }
  bool on_double(double, bj::string_view, bj::error_code& ec) { return OnValue(ec, kOther); }
  bool on_bool(bool, bj::error_code& ec) { return OnValue(ec, kOther); }
  bool on_null(bj::error_code& ec) { return OnValue(ec, kNullValue); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  bool top_is_object_or_null() const { return top_is_object_ || top_is_null_; }

 private:
  enum Kind { kNullValue, kOther };

  std::string* FieldFor(std::string_view key) {
    if (EqualsIgnoreCase(key, "url")) return &s_->URL;
    if (EqualsIgnoreCase(key, "user")) return &s_->User;
    if (EqualsIgnoreCase(key, "password")) return &s_->Password;
    return nullptr;
  }
  // A value other than a text: fine for other members, null leaves a field
  // as it is, anything else in one of the three is an error.
  bool OnValue(bj::error_code& ec, Kind kind) {
    if (depth_ == 0 && kind == kNullValue) top_is_null_ = true;
    if (depth_ != 1 || !field_) return true;
    field_ = nullptr;
    if (kind == kNullValue) return true;
    problem = "\"url\", \"user\" and \"password\" must be texts";
    ec = bj::error::syntax;
    return false;
  }
  bool Enter() {
    ++depth_;
    return true;
  }
  bool Leave() {
    --depth_;
    return true;
  }

  Settings* s_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool top_is_null_ = false;
  std::string key_, str_;
  std::string* field_ = nullptr;
};

// Fills the fields from the file's JSON text; false with *err on a document
// that is not one JSON value, not an object (or null), or has a wrong member.
bool DecodeSettingsFile(std::string_view text, Settings* s, std::string* err) {
  // Validate the whole text first, with the shared reader and its limits.
  if (!Decode(text, err, /*whole=*/true)) return false;
  Settings parsed;
  bj::parse_options opts;
  opts.max_depth = kMaxDepth;
  opts.allow_invalid_utf8 = true;
  bj::basic_parser<SettingsHandler> p(opts, &parsed);
  bj::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    *err = p.handler().problem.empty() ? ec.message() : p.handler().problem;
    return false;
  }
  if (!p.handler().top_is_object_or_null()) {
    *err = "the settings must be a JSON object";
    return false;
  }
  *s = std::move(parsed);
  return true;
}

}  // namespace

std::string FindConfig(const EnvLookup& env, const std::string& program_path) {
  std::vector<std::string> candidates;
  candidates.push_back(env("CORVANE_CONFIG"));
  if (!program_path.empty()) {
    candidates.push_back(platform::PathJoin(platform::PathDir(program_path), kSettingsFileName));
  }
  candidates.push_back(kSettingsFileName);
  for (const std::string& c : candidates) {
    if (!c.empty() && platform::IsNonDirectory(c)) return c;
  }
  return "";
}

LoadedSettings LoadSettings(const EnvLookup& env, const std::string& path) {
  LoadedSettings out;
  Settings s;
  if (!path.empty()) {
    std::string contents, err;
    bool missing = false;
    if (platform::ReadWholeFile(path, &contents, &err, &missing)) {
      // Windows editors may begin a UTF-8 file with a byte order mark.
      std::string_view text = contents;
      if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
      if (!DecodeSettingsFile(text, &s, &err)) {
        out.error = path + " is not valid: " + err;
        return out;
      }
    } else if (!missing) {
      out.error = "cannot read " + path + ": " + err;
      return out;
    }
  }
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

namespace {

bool IsLoopbackIPv4(std::string_view host) {
  // Four decimal parts of 0..255, the first 127.
  int parts[4];
  std::size_t n = 0;
  const char* p = host.data();
  const char* end = host.data() + host.size();
  while (n < 4) {
    if (p == end || *p < '0' || *p > '9') return false;
    int v = 0;
    auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc() || v > 255 || r.ptr - p > 3) return false;
    parts[n++] = v;
    p = r.ptr;
    if (n < 4) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  return p == end && parts[0] == 127;
}

}  // namespace

bool IsAcceptableServiceURL(std::string_view url) {
  bool https;
  auto starts = [&url](std::string_view prefix) {
    return url.size() >= prefix.size() && EqualsIgnoreCase(url.substr(0, prefix.size()), prefix);
  };
  if (starts("https://")) {
    https = true;
    url.remove_prefix(8);
  } else if (starts("http://")) {
    https = false;
    url.remove_prefix(7);
  } else {
    return false;
  }
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host, port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  if (https) return true;
  return EqualsIgnoreCase(host, "localhost") || host == "[::1]" || IsLoopbackIPv4(host);
}

}  // namespace corvane
