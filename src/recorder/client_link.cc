#include "recorder/client_link.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/fs.h"

namespace corvane {

// ---- Lockfile ----

namespace {

constexpr std::string_view kLockfileName = "lockfile";

// The lockfile beside `executable`, or in a folder above it when `upwards`.
std::string lockfileNear(platform::Env& env, const std::string& executable, bool upwards) {
  std::string dir = platform::PathDir(executable);
  for (;;) {
    std::string candidate = platform::PathJoin(dir, kLockfileName);
    if (env.IsNonDirectory(candidate)) return candidate;
    if (!upwards) return "";
    std::string parent = platform::PathDir(dir);
    if (parent == dir || parent == ".") return "";
    dir = std::move(parent);
  }
}

}  // namespace

std::string findLockfile(platform::Env& env, const EnvLookup& vars) {
  const platform::ClientPlaces search = env.LeagueClientPlaces(vars);
  // Paths on drives that may stall or prompt are not asked at all.
  const std::uint32_t drives =
      search.scannable_drives ? search.scannable_drives() : ~std::uint32_t{0};
  auto usable = [&](const std::string& path) {
    return platform::OnScannableDrive(path, drives) && env.IsNonDirectory(path);
  };
  // The player's own place comes first, unchanged.
  if (std::string custom = vars ? vars("LCU_LOCKFILE") : ""; !custom.empty() && usable(custom)) {
    return custom;
  }
  for (const std::string& path : search.places) {
    if (usable(path)) return path;
  }
  std::string path;
  bool unopened = false;  // a client runs that would not tell its path
  for (const std::string& name : search.processes) {
    for (const platform::RunningProcess& p : env.FindProcesses(name)) {
      if (p.path.empty()) {
        unopened = true;
        continue;
      }
      path = lockfileNear(env, p.path, search.search_upwards);
      if (!path.empty()) return path;
    }
  }
  if (!unopened || search.install_metadata.empty()) return "";
  std::string yaml, err;
  if (!env.ReadWholeFile(search.install_metadata, &yaml, &err, nullptr, kMaxMetadataBytes)) {
    return "";
  }
  std::optional<std::string> install = installPathFromMetadata(yaml);
  if (!install) return "";
  path = platform::PathJoin(*install, kLockfileName);
  return env.IsNonDirectory(path) ? path : "";
}

bool readCredentials(platform::Env& env, const std::string& path, credentials* out,
                     std::string* err) {
  std::string contents;
  std::string read_err;
  bool missing = false;
  if (!env.ReadWholeFile(path, &contents, &read_err, &missing, kMaxLockfileBytes)) {
    // The same words on every platform for a lockfile that went away.
    if (err)
      *err = "cannot read " + path + ": " + (missing ? "no such file or directory" : read_err);
    return false;
  }
  return ParseLockfile(contents, out, err);
}

// ---- REST reads ----

std::unique_ptr<platform::HttpClient> localClient(platform::Env& env,
                                                  std::chrono::milliseconds timeout) {
  platform::HttpClientOptions opts;
  opts.mode = platform::TlsMode::kLoopbackInsecure;
  opts.timeout = timeout;
  opts.max_body = platform::kMaxBodyBytes;
  return env.NewHttpClient(opts);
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

std::unique_ptr<lcuConn> connectLCU(const Context& ctx, platform::Env& env, const std::string& host,
                                    const credentials& creds, std::string* err,
                                    std::chrono::milliseconds handshake_timeout, bool* refused) {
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
      env.DialWebSocket("wss://" + host + "/", opts, &ctx, &dial_err, refused);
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
  std::unique_ptr<lcuConn> conn(new lcuConn(env, std::move(ws)));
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
      r.at = env_.WallNow();
      std::optional<message> m = parseMessage(bytes);
      if (!m) continue;
      static_cast<message&>(r) = std::move(*m);
      if (!events.Send(std::move(r), ctx, bytes.size())) {
        stop(ctx.Done() ? Context::kCanceled : "event connection closed");
        return;
      }
    }
  } catch (const std::exception& e) {
    stop(std::string("event socket: ") + e.what());
  }
}

}  // namespace corvane
