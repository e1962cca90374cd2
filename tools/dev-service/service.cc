#include "dev-service/service.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "common/cli.h"
#include "dev-service/envelope.h"
#include "dev-service/summary.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace corvane::tools::service {

namespace {

using testing::Request;
using testing::Response;
using testing::TestServer;

constexpr const char* kLoginPath = "/api/collections/recorders/auth-with-password";
constexpr const char* kUploadPath = "/api/corvane/lcu/events";
constexpr const char* kCalmPath = "/chaos/calm";
// Answers already on their way get out before the port closes.
constexpr std::chrono::milliseconds kDownGrace(200);
// Coming back: the port may be held for a moment by the old server's sockets.
constexpr std::chrono::milliseconds kRelistenFor(5000);
constexpr std::chrono::milliseconds kRelistenEvery(100);

Response Json(int status, const Value& v) {
  return Response{
      status, Encode(v).value_or("{}"), {{"Content-Type", "application/json"}}, false, false};
}

// The service's error answers: {"code", "message", "data"}.
Response Problem(int status, const std::string& message) {
  return Json(status, Value::Obj({{"code", Value::Int(status)},
                                  {"data", Value::Obj(Object())},
                                  {"message", Value::String(message)}}));
}

bool RandomHex(std::size_t bytes, std::string* out) {
  std::vector<unsigned char> b(bytes);
  std::string err;
  if (!platform::SecureRandom(b.data(), b.size(), &err)) return false;
  static const char* hex = "0123456789abcdef";
  out->clear();
  for (unsigned char c : b) {
    out->push_back(hex[c >> 4]);
    out->push_back(hex[c & 15]);
  }
  return true;
}

// Compares secrets without stopping at the first difference.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

DevService::DevService(ServiceOptions opts, Context& stop)
    : opts_(std::move(opts)), stop_(stop), rng_(opts_.chaos ? opts_.chaos->seed : 0) {}

DevService::~DevService() {
  server_.reset();
  if (jsonl_ != nullptr) std::fclose(jsonl_);
  if (arrivals_ != nullptr) std::fclose(arrivals_);
  if (requests_ != nullptr) std::fclose(requests_);
}

void DevService::Print(const std::string& line) { PrintLine(ClockText() + "  " + line); }

std::string DevService::BaseUrl() const {
  return std::string(cert_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void DevService::Down() {
  std::lock_guard<std::mutex> lock(mu_);
  outage_ms_.reset();
  want_down_ = true;
  cv_.notify_all();
}

void DevService::Up() {
  std::lock_guard<std::mutex> lock(mu_);
  want_up_ = true;
  cv_.notify_all();
}

bool DevService::Listen(std::string* err) {
  TestServer::Options o;
  o.tls = cert_.has_value();
  o.cert = cert_;
  o.port = port_;
  o.no_delay = !opts_.nagle;
  o.split_answers = opts_.nagle;
  try {
    server_ = std::make_unique<TestServer>(o);
  } catch (const std::exception& e) {
    *err = "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " + e.what();
    return false;
  }
  port_ = server_->port();
  server_->SetHandler([this](const Request& r) { return Handle(r); });
  // Nothing here speaks WebSocket.
  server_->SetUpgradeHandler([](const Request&, std::string*) { return 404; });
  return true;
}

bool DevService::Run(std::string* err) {
  if (!opts_.cert_file.empty() || !opts_.key_file.empty()) {
    testing::TestCert c;
    std::string read_err;
    if (!platform::ReadWholeFile(opts_.cert_file, &c.cert_pem, &read_err) ||
        !platform::ReadWholeFile(opts_.key_file, &c.key_pem, &read_err)) {
      *err = "cannot read the certificate " + opts_.cert_file + " and key " + opts_.key_file;
      return false;
    }
    cert_ = c;
  }
  if (!opts_.jsonl.empty()) {
    jsonl_ = std::fopen(opts_.jsonl.c_str(), "wb");
    if (jsonl_ == nullptr) {
      *err = "cannot write " + opts_.jsonl;
      return false;
    }
  }
  if (!opts_.arrivals.empty()) {
    arrivals_ = std::fopen(opts_.arrivals.c_str(), "wb");
    if (arrivals_ == nullptr) {
      *err = "cannot write " + opts_.arrivals;
      return false;
    }
  }
  if (!opts_.requests.empty()) {
    requests_ = std::fopen(opts_.requests.c_str(), "wb");
    if (requests_ == nullptr) {
      *err = "cannot write " + opts_.requests;
      return false;
    }
  }
  if (opts_.port != 0) {
    port_ = static_cast<std::uint16_t>(opts_.port);
    if (!Listen(err)) return false;
  } else {
    // A port chosen up front rather than by the listener itself: only a
    // listener bound to a given port allows its address to be reused, and
    // coming back after an outage needs that (the old connections linger).
    bool listening = false;
    for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
      port_ = testing::UnusedPort();
      listening = Listen(err);
    }
    if (!listening) return false;
  }
  if (!opts_.port_file.empty()) {
    std::string tmp = opts_.port_file + ".tmp";
    if (!platform::WriteFileTruncate(tmp, std::to_string(port_) + "\n") ||
        !platform::RenameFile(tmp, opts_.port_file)) {
      *err = "cannot write " + opts_.port_file;
      return false;
    }
  }
  Print("dev-service listening on " + BaseUrl() + " for the recorder account \"" + opts_.user +
        "\"" + (opts_.jsonl.empty() ? "" : "; events go to " + opts_.jsonl));

  ScopedCallback wake(stop_, [this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  bool ok = true;
  for (;;) {
    std::unique_lock<std::mutex> lock(mu_);
    auto due = [&] {
      return stop_.Done() || (want_down_ && !down_) ||
             (down_ && (want_up_ || (up_at_ && std::chrono::steady_clock::now() >= *up_at_)));
    };
    if (up_at_) {
      cv_.wait_until(lock, *up_at_, due);
    } else {
      cv_.wait(lock, due);
    }
    if (stop_.Done()) break;
    if (want_down_ && !down_) {
      want_down_ = false;
      want_up_ = false;
      down_ = true;
      std::string how = " until SIGUSR2";
      if (outage_ms_) {
        up_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(*outage_ms_);
        how = " for " + std::to_string(*outage_ms_) + " ms";
        outage_ms_.reset();
      }
      lock.unlock();
      Print("service DOWN" + how + ": connections dropped, then the port closed");
      stop_.WaitFor(kDownGrace);
      server_.reset();
      continue;
    }
    if (down_ && (want_up_ || (up_at_ && std::chrono::steady_clock::now() >= *up_at_))) {
      want_up_ = false;
      up_at_.reset();
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + kRelistenFor;
      std::string listen_err;
      while (!Listen(&listen_err) && std::chrono::steady_clock::now() < until &&
             !stop_.WaitFor(kRelistenEvery)) {
      }
      if (!server_) {
        if (stop_.Done()) break;
        *err = listen_err;
        ok = false;
        break;
      }
      lock.lock();
      down_ = false;
      lock.unlock();
      Print("service UP again on " + BaseUrl());
      continue;
    }
    // A request to go down while down, or up while up: nothing to do.
    want_down_ = false;
    want_up_ = false;
  }
  server_.reset();
  std::lock_guard<std::mutex> lock(mu_);
  std::string types;
  for (const auto& [type, n] : by_type_) {
    types += (types.empty() ? "" : ", ") + std::to_string(n) + " " + type;
  }
  Print("dev-service stopping: " + std::to_string(events_) + " events in " +
        std::to_string(uploads_) + " uploads from " + std::to_string(sessions_.size()) +
        " recorder session" + (sessions_.size() == 1 ? "" : "s") +
        (types.empty() ? "" : ": " + types));
  return ok;
}

Response DevService::Handle(const Request& r) {
  // An event's arrival is when its request has come in, not when this
  // service is done decoding it: a larger body must not look slower to send.
  const std::int64_t rx_us = NowUs();
  std::lock_guard<std::mutex> lock(mu_);
  std::string path = PathOf(r.target);
  if (down_ || want_down_) {
    Response gone{0, "", {}, false, true};
    LogRequest(r, path, gone, "down");
    return gone;
  }
  if (r.method == "GET" && path.rfind("/rooms/", 0) == 0) return RoomPage(path.substr(7));
  if (r.method != "POST") return Problem(405, "Method not allowed.");
  if (path == kCalmPath && opts_.chaos) {
    calm_ = true;
    Print("chaos ended: every request is answered as usual from now on");
    return Json(200, Value::Obj({{"calm", Value::Bool(true)}}));
  }
  if (path != kLoginPath && path != kUploadPath) {
    return Problem(404, "The requested resource wasn't found.");
  }
  bool upload = path == kUploadPath;
  std::string fault = DrawFault(upload);
  Response answer = !fault.empty() ? Fault(fault, r) : (upload ? Upload(r, rx_us) : Login(r));
  LogRequest(r, path, answer, fault);
  return answer;
}

std::string DevService::DrawFault(bool upload) {
  if (!opts_.chaos || calm_) return "";
  const Chaos& c = *opts_.chaos;
  // One draw per request whatever its kind, so the seed alone fixes the
  // sequence of faults.
  double u = std::uniform_real_distribution<double>(0, 1)(rng_);
  struct Kind {
    const char* name;
    double p;
    bool login;
  };
  const Kind kinds[] = {{"5xx", c.server_error, true},  {"hang", c.hang, true},
                        {"401", c.unauthorized, false}, {"413", c.too_large, false},
                        {"close", c.close, true},       {"outage", c.outage, false}};
  for (const Kind& k : kinds) {
    if (u < k.p) return upload || k.login ? k.name : "";
    u -= k.p;
  }
  return "";
}

Response DevService::Fault(const std::string& fault, const Request& r) {
  const char* what = PathOf(r.target) == kLoginPath ? "login" : "upload";
  if (fault == "5xx") {
    static const int kStatuses[] = {500, 502, 503, 504};
    int status = kStatuses[std::uniform_int_distribution<int>(0, 3)(rng_)];
    Print(std::string(what) + " answered " + std::to_string(status) + " (chaos)");
    return Problem(status, "Something went wrong (chaos).");
  }
  if (fault == "hang") {
    Print(std::string(what) + " left unanswered (chaos)");
    return Response{0, "", {}, true, false};
  }
  if (fault == "401") {
    tokens_.erase(r.header("authorization"));
    Print("upload answered 401, token revoked (chaos)");
    return Problem(401, "The token is no longer valid (chaos).");
  }
  if (fault == "413") {
    Print("upload answered 413 (chaos)");
    return Problem(413, "The request body is too large (chaos).");
  }
  if (fault == "outage") {
    outage_ms_ = std::uniform_int_distribution<std::int64_t>(opts_.chaos->outage_min_ms,
                                                             opts_.chaos->outage_max_ms)(rng_);
    want_down_ = true;
    cv_.notify_all();
  } else {
    Print(std::string(what) + ": connection closed without an answer (chaos)");
  }
  return Response{0, "", {}, false, true};
}

// {"answer": the status, or "hang", "close" or "down"; "events": the raw
// events of an upload; "fault": the chaos fault or ""; "path"; "rx_ms";
// "session": the upload's recorder session or ""}.
void DevService::LogRequest(const Request& r, const std::string& path, const Response& answer,
                            const std::string& fault) {
  if (requests_ == nullptr) return;
  std::string session;
  std::vector<std::string_view> raw;
  if (path == kUploadPath) {
    std::optional<Value> body = Decode(r.body, nullptr, true);
    if (body && body->is_object()) {
      session = std::string(nonEmpty((*body)["recorder_session"]).value_or(""));
      if (!RawEvents(r.body, &raw)) raw.clear();
    }
  }
  std::string status = answer.hang    ? "\"hang\""
                       : answer.close ? (fault == "down" ? "\"down\"" : "\"close\"")
                                      : std::to_string(answer.status);
  std::string line = "{\"answer\":" + status + ",\"events\":[";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i > 0) line.push_back(',');
    line.append(raw[i]);
  }
  line += "],\"fault\":" + Encode(Value::String(fault)).value_or("\"\"") +
          ",\"path\":" + Encode(Value::String(path)).value_or("\"\"") +
          ",\"rx_ms\":" + std::to_string(NowMs()) +
          ",\"session\":" + Encode(Value::String(session)).value_or("\"\"") + "}\n";
  std::fwrite(line.data(), 1, line.size(), requests_);
  std::fflush(requests_);
}

Response DevService::RoomPage(const std::string& id) {
  for (const auto& [session, room] : rooms_) {
    if (room.id != id) continue;
    std::string text = "room " + id + " (recorder session " + session + ")\n";
    for (const std::string& line : room.lines) text += line + "\n";
    return Response{200, text, {{"Content-Type", "text/plain; charset=utf-8"}}, false, false};
  }
  return Problem(404, "No such room.");
}

Response DevService::Login(const Request& r) {
  if (!opts_.login_statuses.empty()) {
    int status = opts_.login_statuses.front();
    opts_.login_statuses.pop_front();
    if (status != 200) {
      Print("login answered " + std::to_string(status) + " (scripted)");
      return Problem(status, "Scripted answer.");
    }
  }
  std::optional<Value> body = Decode(r.body, nullptr, true);
  std::optional<std::string_view> identity = body ? asString((*body)["identity"]) : std::nullopt;
  std::optional<std::string_view> password = body ? asString((*body)["password"]) : std::nullopt;
  if (!identity || !password)
    return Problem(400, "Something went wrong while processing your request.");
  if (!SameSecret(*identity, opts_.user) || !SameSecret(*password, opts_.password)) {
    Print("login refused for \"" + std::string(*identity) + "\"");
    return Problem(400, "Failed to authenticate.");
  }
  std::string token, id;
  if (!RandomHex(32, &token) || !RandomHex(8, &id)) return Problem(500, "No random source.");
  tokens_.insert(token);
  Print("login of \"" + opts_.user + "\": token issued");
  return Json(200,
              Value::Obj({{"record", Value::Obj({{"collectionId", Value::String("pbc_recorders")},
                                                 {"collectionName", Value::String("recorders")},
                                                 {"id", Value::String(id.substr(0, 15))},
                                                 {"username", Value::String(opts_.user)},
                                                 {"verified", Value::Bool(true)}})},
                          {"token", Value::String(token)}}));
}

Response DevService::Upload(const Request& r, std::int64_t rx_us) {
  if (!opts_.upload_statuses.empty()) {
    int status = opts_.upload_statuses.front();
    opts_.upload_statuses.pop_front();
    if (status != 200) {
      if (status == 401 || status == 403) tokens_.erase(r.header("authorization"));
      Print("upload answered " + std::to_string(status) + " (scripted)");
      return Problem(status, "Scripted answer.");
    }
  }
  if (tokens_.count(r.header("authorization")) == 0) {
    Print("upload refused: no valid token");
    return Problem(401, "The request requires valid record authorization token to be set.");
  }
  if (r.body.size() > opts_.max_body) {
    Print("upload refused: " + std::to_string(r.body.size()) + " bytes is too large");
    return Problem(413, "The request body is too large.");
  }
  auto malformed = [&](const std::string& why) {
    Print("upload refused as malformed: " + why);
    return Problem(400, why);
  };
  if (r.header("content-type").rfind("application/json", 0) != 0) {
    return malformed("Content-Type must be application/json");
  }
  std::string decode_err;
  std::optional<Value> body = Decode(r.body, &decode_err, true);
  if (!body || !body->is_object()) return malformed("the body is not a JSON object");
  if (asInt((*body)["v"]) != 1) return malformed("v must be 1");
  std::string session(nonEmpty((*body)["recorder_session"]).value_or(""));
  if (session.empty()) return malformed("recorder_session must be a text");
  const List* events = asList((*body)["events"]);
  if (events == nullptr || events->empty()) return malformed("events must be a non-empty list");
  std::vector<std::string_view> raw;
  if (!RawEvents(r.body, &raw) || raw.size() != events->size()) {
    return malformed("the events could not be read");
  }
  for (const Value& e : *events) {
    if (!e.is_object()) return malformed("every event must be an object");
  }

  sessions_.insert(session);
  if (!rooms_.count(session) && !joined_.count(session)) {
    for (const Value& e : *events) {
      auto it = draft_rooms_.find(std::string(e["draft"].text()));
      if (it == draft_rooms_.end()) continue;
      joined_[session] = it->second;
      Print("recorder session " + session + " goes on with draft " + it->first + " in room " +
            rooms_[it->second].id);
      break;
    }
  }
  // A session's room is settled by its first draft: until then (heartbeats
  // only) the answers name none, so a session that goes on with a draft of
  // an earlier one can still join that room.
  const bool drafts = std::any_of(events->begin(), events->end(),
                                  [](const Value& e) { return !e["draft"].text().empty(); });
  const std::string owner = joined_.count(session) ? joined_[session] : session;
  const bool settled = drafts || rooms_.count(owner);
  Room unsettled;
  Room& room = settled ? rooms_[owner] : unsettled;
  for (const Value& e : *events) {
    if (!e["draft"].text().empty()) draft_rooms_.emplace(std::string(e["draft"].text()), owner);
  }
  if (settled && room.id.empty()) {
    if (!RandomHex(4, &room.id)) return Problem(500, "No random source.");
    Print("room " + room.id + " opened for recorder session " + session);
  }
  ++uploads_;
  const std::string rx = std::to_string(rx_us / 1000) + ",\"rx_us\":" + std::to_string(rx_us);
  List rejected;
  for (std::size_t i = 0; i < events->size(); ++i) {
    const Value& e = (*events)[i];
    if (jsonl_ != nullptr) {
      std::fwrite(raw[i].data(), 1, raw[i].size(), jsonl_);
      std::fputc('\n', jsonl_);
    }
    if (arrivals_ != nullptr) {
      std::string line = "{\"rx_ms\":" + rx + ",\"event\":";
      line.append(raw[i]).append("}\n");
      std::fwrite(line.data(), 1, line.size(), arrivals_);
    }
    std::string line = Summarize(e);
    Print(line);
    room.lines.push_back(ClockText() + "  " + line);
    ++events_;
    ++by_type_[std::string(asString(e["type"]).value_or("(no type)"))];
    std::string reason = RejectReason(e);
    if (!reason.empty()) {
      Print("  rejected: " + reason);
      rejected.push_back(Value::Obj({{"index", Value::Int(static_cast<std::int64_t>(i))},
                                     {"reason", Value::String(reason)}}));
      continue;
    }
    if (e["type"].text() == "draft_state") {
      std::string draft(e["draft"].text());
      std::int64_t seq = asInt(e["seq"]).value_or(0);
      auto it = last_seq_.find(draft);
      if (it != last_seq_.end() && seq != it->second + 1) {
        Print("  note: seq of draft " + draft + " goes from " + std::to_string(it->second) +
              " to " + std::to_string(seq));
      }
      last_seq_[draft] = seq;
    }
  }
  if (jsonl_ != nullptr) std::fflush(jsonl_);
  if (arrivals_ != nullptr) std::fflush(arrivals_);
  if (next_outage_ < opts_.outages.size() && events_ >= opts_.outages[next_outage_].after_events) {
    outage_ms_ = opts_.outages[next_outage_].ms;
    ++next_outage_;
    want_down_ = true;
    cv_.notify_all();
  }
  std::int64_t accepted = static_cast<std::int64_t>(events->size() - rejected.size());
  std::vector<Object::Member> answer;
  answer.emplace_back("accepted", Value::Int(accepted));
  answer.emplace_back("rejected", Value::Array(std::move(rejected)));
  if (settled) {
    answer.emplace_back("room",
                        Value::Obj({{"id", Value::String(room.id)},
                                    {"url", Value::String(BaseUrl() + "/rooms/" + room.id)}}));
  }
  return Json(200, Value::Obj(std::move(answer)));
}

}  // namespace corvane::tools::service
