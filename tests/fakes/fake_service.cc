#include "fakes/fake_service.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "core/json/json.h"

namespace corvane::testing {

namespace {

// Skips over the JSON value at s[*i] (the text is known to be valid JSON).
void SkipValue(std::string_view s, std::size_t* i) {
  std::size_t depth = 0;
  do {
    char c = s[*i];
    if (c == '"') {
      ++*i;
      while (s[*i] != '"') *i += s[*i] == '\\' ? 2 : 1;
      ++*i;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++*i;
    } else if (c == '}' || c == ']') {
      --depth;
      ++*i;
    } else if (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++*i;
    } else {
      while (*i < s.size() &&
             std::string_view(",:]} \t\n\r").find(s[*i]) == std::string_view::npos) {
        ++*i;
      }
    }
  } while (depth > 0);
}

void SkipSpace(std::string_view s, std::size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t' || s[*i] == '\n' || s[*i] == '\r')) ++*i;
}

bool IsEvent(const Value& e) {
  return asString(e["type"]).has_value() && asInt(e["client_ts"]).has_value();
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string TrustTestCertificates() {
  static std::once_flag once;
  static std::string path;
  std::call_once(once, [] {
    path = WriteTempFile(MakeTestCert().ca_pem);
    ::setenv("SSL_CERT_FILE", path.c_str(), 1);
  });
  return path;
}

bool SplitEnvelope(std::string_view body, std::string* session, std::vector<std::string>* events,
                   std::string* err) {
  std::string derr;
  std::optional<Value> doc = Decode(body, &derr, /*whole=*/true);
  if (!doc) {
    *err = "the body is not JSON: " + derr;
    return false;
  }
  if (!doc->is_object()) {
    *err = "the body is not an object";
    return false;
  }
  if ((*doc)["v"].text() != "1" || !(*doc)["v"].is_number()) {
    *err = "\"v\" is not 1";
    return false;
  }
  std::optional<std::string_view> s = nonEmpty((*doc)["recorder_session"]);
  if (!s) {
    *err = "\"recorder_session\" is not a non-empty string";
    return false;
  }
  const List* list = asList((*doc)["events"]);
  if (!list || list->empty()) {
    *err = "\"events\" is not a non-empty array";
    return false;
  }
  for (const Value& e : *list) {
    if (!IsEvent(e)) {
      *err = "an event lacks a string \"type\" or an integer \"client_ts\"";
      return false;
    }
  }
  // The raw texts: walk the top object's members to the "events" array.
  std::size_t i = 0;
  SkipSpace(body, &i);
  ++i;  // '{'
  std::vector<std::string> raws;
  for (;;) {
    SkipSpace(body, &i);
    if (body[i] == '}') break;
    if (body[i] == ',') {
      ++i;
      continue;
    }
    std::size_t key_start = i;
    SkipValue(body, &i);
    std::optional<Value> key = Decode(body.substr(key_start, i - key_start));
    SkipSpace(body, &i);
    ++i;  // ':'
    SkipSpace(body, &i);
    if (key && key->text() == "events") {
      raws.clear();  // a repeated member: the last one counts, as for the decoder
      ++i;           // '['
      for (;;) {
        SkipSpace(body, &i);
        if (body[i] == ']') {
          ++i;
          break;
        }
        if (body[i] == ',') {
          ++i;
          continue;
        }
        std::size_t start = i;
        SkipValue(body, &i);
        raws.emplace_back(body.substr(start, i - start));
      }
    } else {
      SkipValue(body, &i);
    }
  }
  *session = std::string(*s);
  *events = std::move(raws);
  return true;
}

FakeService::Answer FakeService::Status(int status, std::optional<std::string> body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

FakeService::Answer FakeService::Hang() {
  Answer a;
  a.hang = true;
  return a;
}

FakeService::Answer FakeService::Close() {
  Answer a;
  a.close = true;
  return a;
}

FakeService::FakeService() : FakeService(Options()) {}

FakeService::FakeService(Options opts) : opts_(std::move(opts)) {
  TestServer::Options so;
  so.tls = opts_.tls;
  so.cert = opts_.cert;
  server_ = std::make_unique<TestServer>(so);
  server_->SetHandler([this](const Request& req) { return Handle(req); });
}

FakeService::~FakeService() { server_.reset(); }

std::string FakeService::url() const { return server_->url(); }

Settings FakeService::settings() const { return Settings{url(), opts_.user, opts_.password}; }

void FakeService::ScriptUploads(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Answer& a : answers) upload_script_.push_back(std::move(a));
}

void FakeService::ScriptLogins(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Answer& a : answers) login_script_.push_back(std::move(a));
}

void FakeService::SetMode(Mode m) {
  std::lock_guard<std::mutex> lock(mu_);
  mode_ = m;
}

void FakeService::SetRoom(std::string id, std::string url) {
  std::lock_guard<std::mutex> lock(mu_);
  room_.emplace(std::move(id), std::move(url));
}

void FakeService::ExpireTokens() {
  std::lock_guard<std::mutex> lock(mu_);
  tokens_.clear();
}

std::vector<FakeService::Upload> FakeService::Uploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uploads_;
}

std::vector<std::string> FakeService::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<std::string> FakeService::Heartbeats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heartbeats_;
}

std::size_t FakeService::Logins() const {
  std::lock_guard<std::mutex> lock(mu_);
  return logins_;
}

std::size_t FakeService::GoodLogins() const {
  std::lock_guard<std::mutex> lock(mu_);
  return good_logins_;
}

std::vector<std::string> FakeService::Problems() const {
  std::lock_guard<std::mutex> lock(mu_);
  return problems_;
}

bool FakeService::WaitFor(std::chrono::milliseconds timeout,
                          const std::function<bool()>& ready) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, ready);
}

bool FakeService::WaitForEvents(std::size_t n, std::chrono::milliseconds timeout) const {
  return WaitFor(timeout, [&] { return events_.size() >= n; });
}

bool FakeService::WaitForHeartbeats(std::size_t n, std::chrono::milliseconds timeout) const {
  return WaitFor(timeout, [&] { return heartbeats_.size() >= n; });
}

bool FakeService::WaitForUploads(std::size_t n, std::chrono::milliseconds timeout) const {
  return WaitFor(timeout, [&] { return uploads_.size() >= n; });
}

bool FakeService::WaitForLogins(std::size_t n, std::chrono::milliseconds timeout) const {
  return WaitFor(timeout, [&] { return logins_ >= n; });
}

Response FakeService::FromAnswer(const Answer& a) {
  Response r;
  r.status = a.status;
  // These statuses carry no body in HTTP.
  bool bodiless = a.status < 200 || a.status == 204 || a.status == 304;
  r.body = bodiless ? "" : a.body.value_or("{}");
  r.hang = a.hang;
  r.close = a.close;
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Response FakeService::ModeResponse() const {
  Answer a;
  switch (mode_) {
    case Mode::kClose:
      a.close = true;
      break;
    case Mode::kHang:
      a.hang = true;
      break;
    case Mode::kUnavailable:
      a.status = 503;
      a.body = R"({"message":"Service unavailable."})";
      break;
    case Mode::kUp:
      break;
  }
  return FromAnswer(a);
}

Response FakeService::Handle(const Request& req) {
  std::string path = req.target.substr(0, req.target.find('?'));
  Response r;
  if (path == kLoginPath && req.method == "POST") {
    r = HandleLogin(req);
  } else if (path == kEventsPath && req.method == "POST") {
    r = HandleUpload(req);
  } else {
    r.status = path == kLoginPath || path == kEventsPath ? 405 : 404;
    r.body = R"({"message":"Not found."})";
  }
  changed_.notify_all();
  return r;
}

Response FakeService::HandleLogin(const Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  ++logins_;
  if (req.header_count("authorization") > 0)
    problems_.push_back("a login carried an Authorization header");
  if (Lower(req.header("content-type")) != "application/json") {
    problems_.push_back("a login without Content-Type application/json");
  }
  if (mode_ != Mode::kUp) return ModeResponse();
  if (!login_script_.empty()) {
    Answer a = std::move(login_script_.front());
    login_script_.erase(login_script_.begin());
    // A bare 200 is the usual check; anything else is answered as scripted.
    if (a.status != 200 || a.body || a.hang || a.close) return FromAnswer(a);
  }
  std::optional<Value> body = Decode(req.body, nullptr, /*whole=*/true);
  Response r;
  r.headers.emplace_back("Content-Type", "application/json");
  if (!body || (*body)["identity"].text() != opts_.user ||
      (*body)["password"].text() != opts_.password || !(*body)["identity"].is_string() ||
      !(*body)["password"].is_string()) {
    r.status = 400;
    r.body = R"({"code":400,"message":"Failed to authenticate.","data":{}})";
    return r;
  }
  std::string token = "tok." + std::to_string(next_token_++) + ".c0ffee";
  tokens_.insert(token);
  ++good_logins_;
  std::optional<std::string> quoted = Encode(Value::String(token));
  r.body = R"({"record":{"id":"r1","collectionName":"recorders"},"token":)" + *quoted + "}";
  return r;
}

Response FakeService::HandleUpload(const Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  Upload up;
  up.body = req.body;
  up.authorization = req.header("authorization");
  up.content_type = req.header("content-type");
  std::string err;
  bool split = SplitEnvelope(req.body, &up.session, &up.events, &err);
  if (Lower(up.content_type) != "application/json") {
    problems_.push_back("an upload without Content-Type application/json");
  }
  if (req.header_count("authorization") > 1) problems_.push_back("two Authorization headers");

  Response r;
  bool accepted = false;
  if (mode_ != Mode::kUp) {
    r = ModeResponse();
  } else if (!upload_script_.empty()) {
    Answer a = std::move(upload_script_.front());
    upload_script_.erase(upload_script_.begin());
    if (a.status == 200 && !a.hang && !a.close) {
      if (!split) problems_.push_back("an upload that is not the envelope: " + err);
      accepted = split;
      if (!a.body) a.body = "{\"accepted\":" + std::to_string(up.events.size()) + "}";
    }
    r = FromAnswer(a);
  } else if (tokens_.count(up.authorization) == 0) {
    r = FromAnswer(
        Status(401, R"({"code":401,"message":"The request requires valid authorization."})"));
  } else if (!split) {
    problems_.push_back("an upload that is not the envelope: " + err);
    r = FromAnswer(Status(400, "{\"message\":" + *Encode(Value::String(err)) + "}"));
  } else {
    accepted = true;
    std::string body = "{\"accepted\":" + std::to_string(up.events.size());
    if (room_) {
      body += ",\"room\":{\"id\":" + *Encode(Value::String(room_->first)) +
              ",\"url\":" + *Encode(Value::String(room_->second)) + "}";
    }
    body += "}";
    r = FromAnswer(Status(200, body));
  }
  if (accepted) {
    for (const std::string& e : up.events) {
      std::optional<Value> v = Decode(e);
      bool beat = v && (*v)["type"].text() == "heartbeat";
      (beat ? heartbeats_ : events_).push_back(e);
    }
  }
  up.status = r.hang || r.close ? 0 : r.status;
  uploads_.push_back(std::move(up));
  return r;
}

}  // namespace corvane::testing
