#include "fakes/fake_lcu.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

namespace corvane::testing {

namespace {

constexpr const char* kLivePath = "/liveclientdata/allgamedata";

std::string EncodeOrDie(const Value& v) {
  std::optional<std::string> text = Encode(v);
  if (!text) throw std::runtime_error("fake: value has no JSON form");
  return *text;
}

Response JsonAnswer(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

bool OffersWamp(const std::string& offered) {
  std::size_t start = 0;
  while (start <= offered.size()) {
    std::size_t comma = offered.find(',', start);
    std::string item =
        offered.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::size_t b = item.find_first_not_of(" \t");
    std::size_t e = item.find_last_not_of(" \t");
    if (b != std::string::npos && item.substr(b, e - b + 1) == "wamp") return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::string EventFrame(std::string_view uri, std::string_view event_type, const Value& data) {
  return "[8,\"OnJsonApiEvent\"," +
         EncodeOrDie(Value::Obj({{"data", data},
                                 {"eventType", Value::String(std::string(event_type))},
                                 {"uri", Value::String(std::string(uri))}})) +
         "]";
}

std::string JsonText(std::string_view s) { return EncodeOrDie(Value::String(std::string(s))); }

// ---- TempDir ----

TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("corvane-lcu-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

// ---- FakeLcu ----

FakeLcu::FakeLcu() : lockfile_(dir_.File("lockfile")) {
  SetPhase("None");
  Start();
}

FakeLcu::~FakeLcu() { Stop(); }

std::string FakeLcu::lockfile() const { return lockfile_; }
std::string FakeLcu::dir() const { return dir_.path(); }
std::string FakeLcu::host() const { return server().host(); }

credentials FakeLcu::creds() const {
  std::lock_guard<std::mutex> lock(mu_);
  return credentials{std::to_string(server_->port()), password_};
}

TestServer& FakeLcu::server() const {
  if (!server_) throw std::logic_error("the fake League Client is stopped");
  return *server_;
}

void FakeLcu::Start() {
  ++generation_;
  // Characters beyond the alphanumerics, and lengths that need Base64 padding.
  std::string password = "pw_" + std::to_string(generation_) + "-x/Y+z" +
                         std::string(static_cast<std::size_t>(generation_ % 3), 'q');
  auto server = std::make_unique<TestServer>();
  server->SetHandler([this](const Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    if (req.header("authorization") != basicAuth(credentials{"", password_})) {
      return JsonAnswer(401, R"({"errorCode":"RPC_ERROR","httpStatus":401})");
    }
    auto it = docs_.find(req.target);
    if (req.method != "GET" || it == docs_.end()) {
      return JsonAnswer(404, R"({"errorCode":"RPC_ERROR","httpStatus":404})");
    }
    return it->second;
  });
  std::string auth = basicAuth(credentials{"", password});
  server->SetUpgradeHandler([auth](const Request& req, std::string* subprotocol) {
    if (req.header("authorization") != auth) return 401;
    if (!OffersWamp(req.header("sec-websocket-protocol"))) return 400;
    *subprotocol = "wamp";
    return 101;
  });
  std::string contents =
      "LeagueClient:4242:" + std::to_string(server->port()) + ":" + password + ":https";
  std::unique_ptr<TestServer> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    password_ = password;
    old = std::exchange(server_, std::move(server));
  }
  old.reset();  // outside the lock: its handlers take it
  WriteLockfile(contents);
}

void FakeLcu::Restart() { Start(); }

void FakeLcu::Stop() {
  std::error_code ec;
  std::filesystem::remove(lockfile_, ec);
  std::unique_ptr<TestServer> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::move(server_);
  }
  old.reset();
}

void FakeLcu::WriteLockfile(const std::string& contents) {
  // Written beside and renamed, so the recorder never reads half a file.
  std::string tmp = lockfile_ + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  std::filesystem::rename(tmp, lockfile_);
}

void FakeLcu::SetDocument(const std::string& path, int status, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  docs_[path] = JsonAnswer(status, std::move(body));
}

void FakeLcu::HangDocument(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  Response r;
  r.hang = true;
  docs_[path] = std::move(r);
}

void FakeLcu::SetPhase(std::string_view phase) {
  SetDocument(std::string(kPhaseURI), 200, JsonText(phase));
}

void FakeLcu::SetSession(const Value& doc) {
  SetDocument(std::string(kSessionURI), 200, EncodeOrDie(doc));
}

std::vector<Request> FakeLcu::RestRequests() const { return server().Requests(); }

bool FakeLcu::WaitForSockets(std::size_t n, std::chrono::milliseconds timeout) {
  return server().WaitForWebSockets(n, timeout);
}

std::size_t FakeLcu::OpenSockets() const { return server().OpenWebSockets(); }
std::vector<Request> FakeLcu::UpgradeRequests() const { return server().UpgradeRequests(); }
std::vector<std::string> FakeLcu::SocketMessages() const { return server().WebSocketMessages(); }

bool FakeLcu::WaitForSocketMessages(std::size_t n, std::chrono::milliseconds timeout) {
  return server().WaitForWebSocketMessages(n, timeout);
}

void FakeLcu::PushEvent(std::string_view uri, std::string_view event_type, const Value& data) {
  server().PushText(EventFrame(uri, event_type, data));
}

void FakeLcu::PushText(const std::string& msg) { server().PushText(msg); }
void FakeLcu::PushBinary(const std::string& msg) { server().PushBinary(msg); }
void FakeLcu::DropSocket() { server().DropWebSockets(); }

// ---- FakeLiveGame ----

FakeLiveGame::FakeLiveGame(std::uint16_t port)
    : server_(TestServer::Options{true, std::nullopt, port}) {
  answer_ = JsonAnswer(404, R"({"errorCode":"RESOURCE_NOT_FOUND","httpStatus":404})");
  server_.SetHandler([this](const Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    if (req.target != kLivePath) return JsonAnswer(404, "");
    ++polls_;
    cv_.notify_all();
    return answer_;
  });
}

std::string FakeLiveGame::host() const { return server_.host(); }

void FakeLiveGame::SetGame(const Value& doc) { SetAnswer(200, EncodeOrDie(doc)); }

void FakeLiveGame::SetAnswer(int status, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = JsonAnswer(status, std::move(body));
}

std::size_t FakeLiveGame::Polls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

bool FakeLiveGame::WaitForPolls(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return polls_ >= n; });
}

std::vector<Request> FakeLiveGame::Requests() const { return server_.Requests(); }

}  // namespace corvane::testing
