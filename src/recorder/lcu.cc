#include "recorder/lcu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/fs.h"

namespace corvane {

// ---- Lockfile and credentials ----

std::vector<std::string> LockfileLocations(const EnvLookup& env) {
  std::vector<std::string> out;
  out.reserve(73);
  if (env) {
    std::string custom = env("LCU_LOCKFILE");
    if (!custom.empty()) out.push_back(std::move(custom));
  }
  // The client is found on Windows, so these are Windows paths on every
  // platform; a development build on Linux uses LCU_LOCKFILE.
  static constexpr std::string_view kInstalls[] = {
      "Riot Games\\League of Legends\\lockfile",
      "Program Files\\Riot Games\\League of Legends\\lockfile",
      "Program Files (x86)\\Riot Games\\League of Legends\\lockfile",
  };
  for (char drive = 'C'; drive <= 'Z'; ++drive) {
    for (std::string_view install : kInstalls) {
      std::string path;
      path.reserve(3 + install.size());
      path.push_back(drive);
      path.append(":\\").append(install);
      out.push_back(std::move(path));
    }
  }
  return out;
}

std::string findLockfile(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (platform::IsNonDirectory(path)) return path;
  }
  return "";
}

ClientSearch PlatformClientSearch([[maybe_unused]] const EnvLookup& env) {
  ClientSearch search;
#if defined(_WIN32)
  // LeagueClientUx.exe and LeagueClient.exe both run from the League of
  // Legends folder, where the client writes its lockfile.
  search.processes = {"LeagueClientUx.exe", "LeagueClient.exe"};
  std::string program_data = env ? env("ProgramData") : "";
  if (program_data.empty()) program_data = "C:\\ProgramData";
  search.install_metadata = platform::PathJoin(
      program_data,
      "Riot Games\\Metadata\\league_of_legends.live\\league_of_legends.live.product_settings.yaml");
#elif defined(__APPLE__)
  search.places = {"/Applications/League of Legends.app/Contents/LoL/lockfile"};
  search.processes = {"LeagueClientUx"};
  search.search_upwards = true;
#endif
  return search;
}

namespace {

constexpr std::string_view kLockfileName = "lockfile";

// The lockfile beside `executable`, or in a folder above it when `upwards`.
std::string lockfileNear(const std::string& executable, bool upwards) {
  std::string dir = platform::PathDir(executable);
  for (;;) {
    std::string candidate = platform::PathJoin(dir, kLockfileName);
    if (platform::IsNonDirectory(candidate)) return candidate;
    if (!upwards) return "";
    std::string parent = platform::PathDir(dir);
    if (parent == dir || parent == ".") return "";
    dir = std::move(parent);
  }
}

}  // namespace

std::string findLockfile(const std::vector<std::string>& candidates, const ClientSearch& search) {
  std::string path = findLockfile(candidates);
  if (!path.empty()) return path;
  path = findLockfile(search.places);
  if (!path.empty()) return path;
  if (search.processes.empty()) return "";
  const auto& lookup = search.find_processes ? search.find_processes : platform::FindProcesses;
  bool unopened = false;  // a client runs that would not tell its path
  for (const std::string& name : search.processes) {
    for (const platform::RunningProcess& p : lookup(name)) {
      if (p.path.empty()) {
        unopened = true;
        continue;
      }
      path = lockfileNear(p.path, search.search_upwards);
      if (!path.empty()) return path;
    }
  }
  if (!unopened || search.install_metadata.empty()) return "";
  std::string yaml, err;
  if (!platform::ReadWholeFile(search.install_metadata, &yaml, &err)) {
    return "";
  }
  std::optional<std::string> install = installPathFromMetadata(yaml);
  if (!install) return "";
  path = platform::PathJoin(*install, kLockfileName);
  return platform::IsNonDirectory(path) ? path : "";
}

namespace {

// Appends code point `cp` as UTF-8; false for surrogates and beyond U+10FFFF.
bool appendUtf8(std::uint32_t cp, std::string* out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return true;
}

// A YAML double-quoted scalar's contents (after the opening quote) up to
// its closing quote; the escapes a path may hold are understood.
std::optional<std::string> doubleQuoted(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    std::size_t digits = 0;
    switch (s[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case '/':
        out.push_back('/');
        break;
      case ' ':
        out.push_back(' ');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;  // nothing a folder name would need
    }
    if (digits == 0) continue;
    if (s.size() - i - 1 < digits) return std::nullopt;
    std::uint32_t cp = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      char h = s[++i];
      int v = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (v < 0) return std::nullopt;
      cp = cp * 16 + static_cast<std::uint32_t>(v);
    }
    if (!appendUtf8(cp, &out)) return std::nullopt;
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::string> singleQuoted(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\'') {
      out.push_back(s[i]);
    } else if (i + 1 < s.size() && s[i + 1] == '\'') {
      out.push_back('\'');
      ++i;
    } else {
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> installPathFromMetadata(std::string_view yaml) {
  constexpr std::string_view kKey = "product_install_full_path:";
  if (yaml.substr(0, 3) == "\xEF\xBB\xBF") yaml.remove_prefix(3);  // a byte order mark
  while (!yaml.empty()) {
    std::size_t eol = yaml.find('\n');
    std::string_view line = yaml.substr(0, eol);
    yaml = eol == std::string_view::npos ? std::string_view() : yaml.substr(eol + 1);
    // Only the top-level key: nested settings may reuse the name.
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view value = line.substr(kKey.size());
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    if (!value.empty() && value.front() != ' ' && value.front() != '\t') continue;  // a longer key
    std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;  // empty, or a block below
    value.remove_prefix(start);
    std::optional<std::string> out;
    if (value.front() == '"') {
      out = doubleQuoted(value.substr(1));
    } else if (value.front() == '\'') {
      out = singleQuoted(value.substr(1));
    } else if (value.front() == '|' || value.front() == '>' || value.front() == '&' ||
               value.front() == '*' || value.front() == '!') {
      return std::nullopt;  // block scalars, anchors, tags: not what the Riot Client writes
    } else {
      // A plain scalar ends at a comment (" #") and loses trailing blanks.
      std::size_t comment = value.find(" #");
      if (comment == std::string_view::npos) comment = value.find("\t#");
      value = value.substr(0, comment);
      value = value.substr(0, value.find_last_not_of(" \t") + 1);
      out = std::string(value);
    }
    if (!out || out->empty() || out->find('\0') != std::string::npos) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

namespace {

constexpr const char* kBadLockfile = "unexpected League Client lockfile format";

// Length of the Unicode white space character (White_Space property) that
// begins `s`, or 0. Covers ASCII space and controls, NEL, NBSP and the
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 range.
std::size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if (s.size() >= 3) {
    unsigned char d = static_cast<unsigned char>(s[1]);
    unsigned char e = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;
    if (c == 0xE2 && d == 0x80 &&
        ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) {
      return 3;
    }
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;
  }
  return 0;
}

// Length of the white space character that ends `s`, or 0.
std::size_t trailingSpace(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (leadingSpace(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (std::size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

bool readCredentials(const std::string& path, credentials* out, std::string* err) {
  std::string contents;
  std::string read_err;
  bool missing = false;
  if (!platform::ReadWholeFile(path, &contents, &read_err, &missing)) {
    // The same words on every platform for a lockfile that went away.
    if (err) *err = "cannot read " + path + ": " + (missing ? "no such file or directory" : read_err);
    return false;
  }
  std::string_view text = trimSpace(contents);
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (parts.size() != 5 || parts[2].empty() || parts[3].empty()) {
    if (err) *err = kBadLockfile;
    return false;
  }
  out->port = std::string(parts[2]);
  out->password = std::string(parts[3]);
  return true;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                      (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                      std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string basicAuth(const credentials& c) {
  return "Basic " + base64Encode("riot:" + c.password);
}

// ---- REST reads ----

std::unique_ptr<platform::HttpClient> localClient(std::chrono::milliseconds timeout) {
  platform::HttpClientOptions opts;
  opts.mode = platform::TlsMode::kLoopbackInsecure;
  opts.timeout = timeout;
  opts.max_body = platform::kMaxBodyBytes;
  return platform::NewHttpClient(opts);
}

restAnswer restGet(const Context& ctx, platform::HttpClient& client, const std::string& base,
                   const credentials& creds, const std::string& path) {
  platform::HttpRequest req;
  req.method = "GET";
  req.url = base + path;
  if (!creds.password.empty()) req.headers.emplace_back("Authorization", basicAuth(creds));
  req.body_only_for_200 = true;
  platform::HttpResponse resp;
  std::string err;
  if (!client.Do(req, &ctx, &resp, &err)) return {};
  if (resp.status != 200) return {resp.status, Value()};
  std::optional<Value> v = Decode(resp.body);
  return {200, v ? std::move(*v) : Value()};
}

Value liveGame(const Context& ctx, platform::HttpClient& client, const std::string& host) {
  restAnswer a =
      restGet(ctx, client, "https://" + host, credentials{}, "/liveclientdata/allgamedata");
  if (a.status != 200 || !a.value.is_object()) return Value();
  return std::move(a.value);
}

// ---- Event socket ----

namespace {

// The pre-filter runs on every message the client sends, for every resource,
// so it must be much faster than decoding. A multi-pattern Horspool search
// (Wu-Manber with two-byte blocks): a window as long as the shortest wanted
// path slides along, shifted by how far its last two bytes are from the end
// of any wanted path's prefix; only where the shift is zero are the paths
// compared. Portable (no memmem) and several GB/s on client traffic, which
// is full of "/" and "/lol-" that defeat a first-byte search.
class WantedSearch {
 public:
  constexpr WantedSearch() {
    window_ = wantedURIs[0].size();
    for (std::string_view w : wantedURIs) window_ = std::min(window_, w.size());
    for (auto& s : shift_) s = static_cast<std::uint8_t>(window_ - 1);
    for (std::string_view w : wantedURIs) {
      for (std::size_t j = 1; j < window_; ++j) {
        auto& s = shift_[pair(w[j - 1], w[j])];
        s = std::min(s, static_cast<std::uint8_t>(window_ - 1 - j));
      }
    }
  }

  // Whether bytes contain a wanted path anywhere. The client writes an
  // event's uri after its data, so a wanted message's path is most often in
  // its last bytes: they are searched first, which spares the full pass over
  // a large champion-select session. The answer is the same either way.
  bool operator()(std::string_view bytes) const {
    if (bytes.size() > 2 * kTail && Search(bytes.substr(bytes.size() - kTail))) return true;
    return Search(bytes);
  }

 private:
  static constexpr std::size_t kTail = 128;

  bool Search(std::string_view bytes) const {
    const std::size_t n = bytes.size();
    if (n < window_) return false;
    const char* p = bytes.data();
    const char* last = p + (n - window_);
    for (const char* i = p; i <= last;) {
      std::uint8_t s = shift_[pair(i[window_ - 2], i[window_ - 1])];
      if (s != 0) {
        i += s;
        continue;
      }
      const std::size_t rest = static_cast<std::size_t>(p + n - i);
      for (std::string_view w : wantedURIs) {
        if (w.size() <= rest && std::memcmp(i, w.data(), w.size()) == 0) return true;
      }
      ++i;
    }
    return false;
  }

  static constexpr std::size_t pair(char a, char b) {
    return (std::size_t{static_cast<unsigned char>(a)} << 8) | static_cast<unsigned char>(b);
  }

  std::size_t window_ = 0;
  std::uint8_t shift_[1 << 16] = {};
};

static_assert(kSubscription.size() == 20);

}  // namespace

bool wanted(std::string_view bytes) {
  static constexpr WantedSearch kSearch;
  return kSearch(bytes);
}

std::optional<message> parseMessage(std::string_view bytes) {
  if (!wanted(bytes)) return std::nullopt;
  std::optional<Value> v = Decode(bytes);
  if (!v) return std::nullopt;
  const List* frame = asList(*v);
  if (frame == nullptr || frame->size() < 3) return std::nullopt;
  if (asInt((*frame)[0]) != 8) return std::nullopt;
  const Value& event = (*frame)[2];
  if (!event.is_object()) return std::nullopt;
  std::optional<std::string_view> uri = asString(event["uri"]);
  if (!uri) return std::nullopt;
  message m;
  m.uri = std::string(*uri);
  m.kind = std::string(asString(event["eventType"]).value_or(""));
  m.data = event["data"];
  return m;
}

std::unique_ptr<lcuConn> connectLCU(const Context& ctx, const std::string& host,
                                    const credentials& creds, std::string* err,
                                    std::chrono::milliseconds handshake_timeout) {
  // The platform's WebSocket client takes the loopback TLS mode itself, so
  // no separate HTTP client is needed for the handshake.
  platform::WebSocketOptions opts;
  opts.mode = platform::TlsMode::kLoopbackInsecure;
  opts.headers.emplace_back("Authorization", basicAuth(creds));
  opts.subprotocol = "wamp";
  opts.handshake_timeout = handshake_timeout;
  opts.read_limit = platform::kMaxMessageBytes;
  // Most of what the client sends is about other resources: dropped where
  // the socket is read, without a copy or a wake-up of the reader thread.
  // parseMessage checks again, for platforms that do not apply it.
  opts.accept = wanted;
  std::string dial_err;
  std::unique_ptr<platform::WebSocket> ws =
      platform::DialWebSocket("wss://" + host + "/", opts, &ctx, &dial_err);
  if (!ws) {
    if (err) *err = "cannot open the client's event socket: " + dial_err;
    return nullptr;
  }
  std::string send_err;
  if (!ws->SendText(kSubscription, &ctx, &send_err)) {
    ws->Close();
    if (err) *err = "cannot subscribe to the client's events: " + send_err;
    return nullptr;
  }
  std::unique_ptr<lcuConn> conn(new lcuConn(std::move(ws)));
  try {
    conn->reader_ = std::thread([c = conn.get(), &ctx] { c->read(ctx); });
  } catch (const std::system_error& e) {
    conn->ws_->Close();
    if (err) *err = std::string("cannot start the event reader: ") + e.what();
    return nullptr;
  }
  return conn;
}

lcuConn::~lcuConn() { close(); }

void lcuConn::close() {
  ws_->Close();
  // Also ends a reader that waits for room in a full channel when the loop
  // leaves for a reason other than the run context.
  events.Close();
  if (reader_.joinable()) reader_.join();
}

void lcuConn::stop(std::string err) {
  err_ = std::move(err);
  events.Close();
  done.Notify();
}

void lcuConn::read(const Context& ctx) {
  // Nothing may escape a thread; running out of memory on a huge message
  // ends this connection like a read failure.
  try {
    std::string bytes;
    for (;;) {
      std::string read_err;
      if (!ws_->Read(&bytes, &ctx, &read_err)) {
        stop(ctx.Done() ? Context::kCanceled : "event socket: " + read_err);
        return;
      }
      received r;
      r.at = std::chrono::system_clock::now();
      std::optional<message> m = parseMessage(bytes);
      if (!m) continue;
      static_cast<message&>(r) = std::move(*m);
      if (!events.Send(std::move(r), ctx)) {
        stop(ctx.Done() ? Context::kCanceled : "event connection closed");
        return;
      }
    }
  } catch (const std::exception& e) {
    stop(std::string("event socket: ") + e.what());
  }
}

}  // namespace corvane
