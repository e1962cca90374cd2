// The POSIX HTTP client against the real test server on 127.0.0.1.
#include "platform/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/test_server.h"
#include "sync/notification.h"

namespace corvane::platform {
namespace {

using corvane::testing::MakeSelfSignedCert;
using corvane::testing::MakeTestCert;
using corvane::testing::MakeWrongHostCert;
using corvane::testing::Request;
using corvane::testing::Response;
using corvane::testing::SilentListener;
using corvane::testing::TestServer;
using corvane::testing::UnusedPort;
using corvane::testing::WriteTempFile;
using namespace std::chrono_literals;

// Verified mode trusts OpenSSL's default paths; point them at the test CA
// for this whole process, before any client exists.
class TrustTestCa : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("SSL_CERT_FILE", WriteTempFile(MakeTestCert().ca_pem).c_str(), 1);
    // An empty folder, so the machine's own trust store plays no part.
    setenv("SSL_CERT_DIR", "/nonexistent-corvane-cert-dir", 1);
  }
};
const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCa);

std::unique_ptr<HttpClient> Client(TlsMode mode, std::chrono::milliseconds timeout = 5s,
                                   std::size_t max_body = kMaxBodyBytes) {
  HttpClientOptions opts;
  opts.mode = mode;
  opts.timeout = timeout;
  opts.max_body = max_body;
  return NewHttpClient(opts);
}

HttpRequest Get(const std::string& url) {
  HttpRequest r;
  r.method = "GET";
  r.url = url;
  return r;
}

TEST(HttpClient, LoopbackGetIgnoresSelfSignedCertificate) {
  TestServer server(TestServer::Options{true, MakeSelfSignedCert()});
  server.SetHandler([](const Request&) {
    return Response{200, "\"ChampSelect\"", {{"Content-Type", "application/json"}}};
  });
  HttpRequest req = Get(server.url("/lol-gameflow/v1/gameflow-phase"));
  req.headers = {{"Authorization", "Basic cmlvdDpzZWNyZXQ="}};
  HttpResponse resp;
  std::string err;
  ASSERT_TRUE(Client(TlsMode::kLoopbackInsecure)->Do(req, nullptr, &resp, &err)) << err;
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "\"ChampSelect\"");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/lol-gameflow/v1/gameflow-phase");
  EXPECT_EQ(seen[0].header_count("authorization"), 1);
  EXPECT_EQ(seen[0].header("authorization"), "Basic cmlvdDpzZWNyZXQ=");
  EXPECT_EQ(seen[0].header("host"), server.host());
}

TEST(HttpClient, VerifiedPostReachesTrustedServerUnchanged) {
  TestServer server;
  server.SetHandler([](const Request&) { return Response{200, "{\"token\":\"t\"}", {}}; });
  HttpRequest req;
  req.method = "POST";
  req.url = server.url("/api/corvane/lcu/events?x=1");
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", "tok"},
                 // Framing is the client's own business; a caller's copy is left out.
                 {"Content-Length", "999"}};
  req.body = "{\"v\":1,\"events\":[]}";
  HttpResponse resp;
  std::string err;
  ASSERT_TRUE(Client(TlsMode::kVerified)->Do(req, nullptr, &resp, &err)) << err;
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"token\":\"t\"}");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/corvane/lcu/events?x=1");
  EXPECT_EQ(seen[0].body, req.body);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "tok");
  EXPECT_EQ(seen[0].header_count("content-length"), 1);
  EXPECT_EQ(seen[0].header("content-length"), std::to_string(req.body.size()));
}

// Verified mode checks the chain and the name; a server that fails either
// never sees a byte of the request.
TEST(HttpClient, VerifiedModeChecksCertificateAndName) {
  struct Case {
    const char* name;
    corvane::testing::TestCert cert;
    std::string host;  // the URL's host
    bool accepted;
  };
  const Case cases[] = {
      {"trusted, by IP", MakeTestCert(), "127.0.0.1", true},
      {"trusted, by name", MakeTestCert(), "localhost", true},
      {"self-signed", MakeSelfSignedCert(), "127.0.0.1", false},
      {"other host, by IP", MakeWrongHostCert(), "127.0.0.1", false},
      {"other host, by name", MakeWrongHostCert(), "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(TestServer::Options{true, c.cert});
    server.SetHandler([](const Request&) { return Response{200, "ok", {}}; });
    HttpRequest req;
    req.method = "POST";
    req.url = "https://" + c.host + ":" + std::to_string(server.port()) +
              "/api/collections/recorders/auth-with-password";
    req.body = "{\"identity\":\"u\",\"password\":\"secret\"}";
    HttpResponse resp;
    std::string err;
    bool ok = Client(TlsMode::kVerified)->Do(req, nullptr, &resp, &err);
    EXPECT_EQ(ok, c.accepted) << err;
    EXPECT_GE(server.Connections(), 1u);
    if (c.accepted) {
      EXPECT_EQ(resp.status, 200);
      EXPECT_EQ(server.Requests().size(), 1u);
    } else {
      EXPECT_NE(err.find("TLS handshake"), std::string::npos) << err;
      EXPECT_NE(err.find("certificate verify failed"), std::string::npos) << err;
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

TEST(HttpClient, PlainHttpWorksInBothModes) {
  TestServer server(TestServer::Options{false, std::nullopt});
  server.SetHandler([](const Request& r) { return Response{200, "plain " + r.target, {}}; });
  for (TlsMode mode : {TlsMode::kVerified, TlsMode::kLoopbackInsecure}) {
    SCOPED_TRACE(mode == TlsMode::kVerified ? "verified" : "loopback");
    HttpResponse resp;
    std::string err;
    ASSERT_TRUE(Client(mode)->Do(Get(server.url("/x")), nullptr, &resp, &err)) << err;
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, "plain /x");
  }
}

// A server that writes each answer's head and body apart, with Nagle's
// algorithm on: every answer arrives whole, one connection after another
// request, over http and https.
TEST(HttpClient, ReadsAnswersWrittenInTwoPieces) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TestServer::Options o;
    o.tls = tls;
    o.split_answers = true;
    TestServer server(o);
    server.SetHandler([](const Request& r) { return Response{200, r.body + " back", {}}; });
    auto client = Client(TlsMode::kVerified);
    for (int i = 0; i < 5; ++i) {
      HttpRequest req;
      req.method = "POST";
      req.url = server.url("/x");
      req.body = std::string(static_cast<std::size_t>(100 + i * 1000), 'q');
      HttpResponse resp;
      std::string err;
      ASSERT_TRUE(client->Do(req, nullptr, &resp, &err)) << err;
      EXPECT_EQ(resp.status, 200);
      EXPECT_EQ(resp.body, req.body + " back");
    }
    EXPECT_EQ(server.Connections(), 1u);
  }
}

TEST(HttpClient, PassesStatusesThrough) {
  struct Case {
    int status;
    bool body_only_for_200;
    std::string want_body;
  };
  const Case cases[] = {
      {200, true, "answer"},  {404, true, ""},  {404, false, "answer"}, {503, true, ""},
      {201, false, "answer"}, {204, false, ""}, {401, false, "answer"}, {400, false, "answer"},
  };
  TestServer server;
  auto client = Client(TlsMode::kLoopbackInsecure);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.body_only_for_200 ? " body only for 200" : ""));
    server.SetHandler([&](const Request&) {
      return Response{c.status, c.status == 204 ? "" : "answer", {}};
    });
    HttpRequest req = Get(server.url("/s"));
    req.body_only_for_200 = c.body_only_for_200;
    HttpResponse resp;
    std::string err;
    ASSERT_TRUE(client->Do(req, nullptr, &resp, &err)) << err;
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.body, c.want_body);
  }
}

TEST(HttpClient, BoundsTheAnswerBody) {
  constexpr std::size_t kCap = 4096;
  struct Case {
    std::size_t size;
    int status;
    bool body_only_for_200;
    bool ok;
  };
  const Case cases[] = {
      {kCap, 200, false, true},
      {kCap + 1, 200, false, false},
      {kCap + 1, 200, true, false},
      {10 * kCap, 500, false, false},
      // Not read, so not bounded.
      {10 * kCap, 404, true, true},
  };
  TestServer server;
  auto client = Client(TlsMode::kLoopbackInsecure, 5s, kCap);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, status " + std::to_string(c.status));
    server.SetHandler([&](const Request&) {
      return Response{c.status, std::string(c.size, 'x'), {}};
    });
    HttpRequest req = Get(server.url("/big"));
    req.body_only_for_200 = c.body_only_for_200;
    HttpResponse resp;
    std::string err;
    EXPECT_EQ(client->Do(req, nullptr, &resp, &err), c.ok) << err;
    if (c.ok) {
      EXPECT_EQ(resp.status, c.status);
      EXPECT_EQ(resp.body.size(), c.status == 200 ? c.size : 0u);
    } else {
      EXPECT_NE(err.find("above 4096 bytes"), std::string::npos) << err;
    }
  }
}

// The overall deadline ends an exchange at whatever step it is stuck.
TEST(HttpClient, DeadlineEndsStalledExchanges) {
  TestServer hanging;
  hanging.SetHandler([](const Request&) {
    Response r;
    r.hang = true;
    return r;
  });
  SilentListener silent;
  struct Case {
    const char* name;
    std::string url;
    const char* step;
  };
  const Case cases[] = {
      {"server never answers", hanging.url("/hang"), "read of the answer"},
      {"TLS handshake never answered", "https://" + silent.host() + "/", "TLS handshake"},
      {"plain request never answered", "http://" + silent.host() + "/", "read of the answer"},
  };
  auto client = Client(TlsMode::kLoopbackInsecure, 200ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    HttpResponse resp;
    std::string err;
    EXPECT_FALSE(client->Do(Get(c.url), nullptr, &resp, &err));
    EXPECT_EQ(err, std::string("timed out during ") + c.step);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  EXPECT_EQ(hanging.Requests().size(), 1u);
  EXPECT_EQ(silent.Accepted(), 2u);
}

TEST(HttpClient, CancelEndsHangingRequestPromptly) {
  TestServer server;
  server.SetHandler([](const Request&) {
    Response r;
    r.hang = true;
    return r;
  });
  auto client = Client(TlsMode::kLoopbackInsecure, 0ms);  // no deadline: only the cancel can end it
  Notification cancel;
  std::thread canceler([&] {
    if (server.WaitForRequests(1, 10s)) cancel.Notify();
  });
  auto start = std::chrono::steady_clock::now();
  HttpResponse resp;
  std::string err;
  EXPECT_FALSE(client->Do(Get(server.url("/hang")), &cancel, &resp, &err));
  auto elapsed = std::chrono::steady_clock::now() - start;
  canceler.join();
  EXPECT_EQ(err, "canceled");
  EXPECT_TRUE(cancel.HasBeenNotified());
  EXPECT_LT(elapsed, 5s);
}

// The server going away mid-exchange ends the exchange as a failure, even
// without a deadline.
TEST(HttpClient, ServerStopEndsHangingExchange) {
  auto server = std::make_unique<TestServer>();
  server->SetHandler([](const Request&) {
    Response r;
    r.hang = true;
    return r;
  });
  auto client = Client(TlsMode::kLoopbackInsecure, 0ms);
  Notification done;
  bool ok = true;
  std::string err;
  std::thread caller([&] {
    HttpResponse resp;
    ok = client->Do(Get(server->url("/hang")), nullptr, &resp, &err);
    done.Notify();
  });
  ASSERT_TRUE(server->WaitForRequests(1, 5s));
  server.reset();
  EXPECT_TRUE(done.WaitFor(5s));
  caller.join();
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("read the answer"), std::string::npos) << err;
}

TEST(HttpClient, RaisedCancelMakesNoConnection) {
  TestServer server;
  Notification cancel;
  cancel.Notify();
  HttpResponse resp;
  std::string err;
  EXPECT_FALSE(Client(TlsMode::kLoopbackInsecure)->Do(Get(server.url("/")), &cancel, &resp, &err));
  EXPECT_EQ(err, "canceled");
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(HttpClient, TransportFailuresAreErrors) {
  TestServer closing;
  closing.SetHandler([](const Request&) {
    Response r;
    r.close = true;
    return r;
  });
  struct Case {
    const char* name;
    std::string url;
    const char* want_in_err;
  };
  const Case cases[] = {
      {"connection refused", "https://127.0.0.1:" + std::to_string(UnusedPort()) + "/",
       "connect 127.0.0.1:"},
      {"closed without an answer", closing.url("/"), "read the answer"},
  };
  auto client = Client(TlsMode::kLoopbackInsecure);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse resp;
    resp.status = 7;
    std::string err;
    EXPECT_FALSE(client->Do(Get(c.url), nullptr, &resp, &err));
    EXPECT_NE(err.find(c.want_in_err), std::string::npos) << err;
  }
}

// Input that would change what the request says is refused before any
// connection is made.
TEST(HttpClient, RefusesUnusableRequests) {
  TestServer server(TestServer::Options{false, std::nullopt});
  const std::string base = server.url("");
  struct Case {
    const char* name;
    HttpRequest req;
  };
  auto with = [&](std::string url, std::string method = "GET",
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  };
  const Case cases[] = {
      {"no scheme", with(server.host() + "/")},
      {"other scheme", with("ftp://" + server.host() + "/")},
      {"no host", with("http:///x")},
      {"space in path", with(base + "/a b")},
      {"line break in path", with(base + "/a\r\nX-Evil: 1")},
      {"user info", with("http://user:pw@" + server.host() + "/")},
      {"bad port", with("http://127.0.0.1:99999/")},
      {"bad method", with(base + "/", "GE T")},
      {"line break in header value",
       with(base + "/", "GET", {{"Authorization", "a\r\nX-Evil: 1"}})},
      {"bad header name", with(base + "/", "GET", {{"Bad Name", "v"}})},
      // Longer than the header library can hold: refused, never thrown.
      {"a token of 65,535 characters",
       with(base + "/", "POST", {{"Authorization", std::string(65535, 't')}})},
      {"a header value above the limit",
       with(base + "/", "POST", {{"X-Long", std::string(kMaxHeaderFieldBytes + 1, 'v')}})},
      {"a header name above the limit", with(base + "/", "POST", {{std::string(70000, 'n'), "v"}})},
      {"a host of 64 KiB", with("http://" + std::string(65536, 'h') + ".example/")},
      {"a host of 64 KiB over TLS", with("https://" + std::string(65536, 'h') + ".example/")},
  };
  auto client = Client(TlsMode::kLoopbackInsecure);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse resp;
    std::string err;
    EXPECT_FALSE(client->Do(c.req, nullptr, &resp, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(resp.failure, HttpFailure::kUnusable) << err;
  }
  EXPECT_EQ(server.Connections(), 0u);
  // The longest header that is sent goes out unchanged.
  HttpResponse resp;
  std::string err;
  std::string longest(kMaxHeaderFieldBytes, 'v');
  ASSERT_TRUE(client->Do(with(base + "/", "GET", {{"X-Long", longest}}), nullptr, &resp, &err))
      << err;
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].header("x-long"), longest);
  EXPECT_EQ(resp.failure, HttpFailure::kNone);
}

// Each failure says which kind it was, so a message can name the cause.
TEST(HttpClient, FailuresNameTheirKind) {
  TestServer trusted;
  trusted.SetHandler([](const Request&) { return Response{200, "ok", {}}; });
  TestServer self_signed(TestServer::Options{true, MakeSelfSignedCert()});
  TestServer wrong_host(TestServer::Options{true, MakeWrongHostCert()});
  TestServer closing;
  closing.SetHandler([](const Request&) {
    Response r;
    r.close = true;
    return r;
  });
  TestServer big;
  big.SetHandler([](const Request&) { return Response{200, std::string(5000, 'x'), {}}; });
  SilentListener silent;
  const std::string port = ":" + std::to_string(trusted.port());
  // A label longer than DNS allows: the lookup fails without asking anyone.
  const std::string unknown = std::string(70, 'n') + ".invalid";
  struct Case {
    const char* name;
    std::string url;
    HttpFailure want;
  } cases[] = {
      {"an answer", trusted.url("/"), HttpFailure::kNone},
      {"host name not found", "https://" + unknown + port + "/", HttpFailure::kNameNotFound},
      {"connection refused", "https://127.0.0.1:" + std::to_string(UnusedPort()) + "/",
       HttpFailure::kRefused},
      {"no answer in time", "https://" + silent.host() + "/", HttpFailure::kTimedOut},
      {"untrusted certificate", self_signed.url("/"), HttpFailure::kUntrusted},
      {"certificate for another name, by address", wrong_host.url("/"), HttpFailure::kWrongName},
      {"certificate for another name, by name",
       "https://localhost:" + std::to_string(wrong_host.port()) + "/", HttpFailure::kWrongName},
      {"closed without an answer", closing.url("/"), HttpFailure::kConnectionLost},
      {"an answer above the limit", big.url("/"), HttpFailure::kTooBig},
      {"a URL that cannot be used", "https://user@127.0.0.1/", HttpFailure::kUnusable},
  };
  auto client = Client(TlsMode::kVerified, 500ms, 4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse resp;
    std::string err;
    EXPECT_EQ(client->Do(Get(c.url), nullptr, &resp, &err), c.want == HttpFailure::kNone) << err;
    EXPECT_EQ(static_cast<int>(resp.failure), static_cast<int>(c.want)) << err;
  }
  Notification cancel;
  cancel.Notify();
  HttpResponse resp;
  EXPECT_FALSE(client->Do(Get(trusted.url("/")), &cancel, &resp, nullptr));
  EXPECT_EQ(resp.failure, HttpFailure::kCanceled);
}

// Exchanges one after another share one connection while the server keeps
// it open; one it cannot keep (a refused body left unread) is replaced by a
// fresh one, and nothing fails meanwhile.
TEST(HttpClient, ReusesTheConnectionWhileTheServerKeepsIt) {
  struct Case {
    const char* name;
    Response answer;
    bool body_only_for_200;
    std::size_t connections_after_three;
  };
  const Case cases[] = {
      {"kept", Response{200, "ok", {}}, false, 1},
      {"refused body left unread", Response{404, "not found", {}}, true, 3},
  };
  for (bool tls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tls ? ", https" : ", http"));
      TestServer server(TestServer::Options{tls, std::nullopt});
      server.SetHandler([&](const Request&) { return c.answer; });
      auto client = Client(TlsMode::kLoopbackInsecure);
      for (int i = 0; i < 3; ++i) {
        HttpRequest req = Get(server.url("/x"));
        req.body_only_for_200 = c.body_only_for_200;
        HttpResponse resp;
        std::string err;
        ASSERT_TRUE(client->Do(req, nullptr, &resp, &err)) << err;
        EXPECT_EQ(resp.status, c.answer.status);
      }
      EXPECT_EQ(server.Requests().size(), 3u);
      EXPECT_EQ(server.Connections(), c.connections_after_three);
    }
  }
}

// In a RawHttpServer's answer: the server stops writing for 50 ms there,
// or closes the connection there and writes nothing more.
const std::string kPause = "<pause 50 ms>";
const std::string kHangUp = "<close>";

// A plain HTTP server on 127.0.0.1 that writes canned bytes: for each
// connection it reads one request (its head and a Content-Length body),
// keeps its text, writes the answer `answer_for` gives for the n-th request
// (from 0) in pieces of `piece` bytes, and closes the connection; with
// `keep_open` it reads the next request on the same connection instead,
// until the client closes it (one connection at a time). With `at_once` it
// answers after the first bytes it reads, whatever they are.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::function<std::string(int)> answer_for, std::size_t piece = 0,
                         bool at_once = false, bool keep_open = false)
      : answer_for_(std::move(answer_for)),
        piece_(piece),
        at_once_(at_once),
        keep_open_(keep_open) {
    listener_ = testing::ListenOnLoopback(&port_);
    if (listener_ < 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawHttpServer() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  int accepted() const { return accepted_.load(); }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // Waits until `n` answers have been written to their end.
  bool WaitForAnswers(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return written_cv_.wait_for(lock, timeout, [&] { return written_ >= n; });
  }

 private:
  void Serve() {
    for (;;) {
      int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      ++accepted_;
      {
        std::lock_guard<std::mutex> lock(mu_);
        conn_ = conn;
      }
      while (Answer(conn) && keep_open_) {
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        conn_ = -1;
      }
      ::close(conn);
    }
  }

  // Reads one request and writes its answer; false when the connection is
  // to be closed.
  bool Answer(int conn) {
    std::string got;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || got.size() < want) {
      ssize_t r = ::recv(conn, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
      if (at_once_) break;
      const std::size_t end = got.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        want = end + 4;
        const std::size_t cl = got.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) want += std::stoul(got.substr(cl + 16));
      }
    }
    if (got.empty() && keep_open_) return false;  // the client closed a kept connection
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      n = static_cast<int>(requests_.size());
      requests_.push_back(got);
    }
    const std::string answer = answer_for_(n);
    bool open = true;
    for (std::size_t at = 0; at < answer.size() && open;) {
      std::size_t next = std::min(answer.find(kPause, at), answer.find(kHangUp, at));
      if (next == std::string::npos) next = answer.size();
      Write(conn, std::string_view(answer).substr(at, next - at));
      at = next;
      if (answer.compare(at, kPause.size(), kPause) == 0) {
        std::this_thread::sleep_for(50ms);
        at += kPause.size();
      } else if (answer.compare(at, kHangUp.size(), kHangUp) == 0) {
        open = false;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++written_;
    }
    written_cv_.notify_all();
    return open;
  }

  void Write(int conn, std::string_view bytes) const {
    const std::size_t step = piece_ == 0 ? bytes.size() : piece_;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      ::send(conn, bytes.data() + at, std::min(step, bytes.size() - at), MSG_NOSIGNAL);
      if (piece_ != 0) std::this_thread::sleep_for(1ms);
    }
  }

  const std::function<std::string(int)> answer_for_;
  const std::size_t piece_;
  const bool at_once_;
  const bool keep_open_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::condition_variable written_cv_;
  int conn_ = -1;    // the connection being served, guarded by mu_
  int written_ = 0;  // answers written to their end, guarded by mu_
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A kept connection that the server has closed meanwhile (an idle time-out,
// a restart) is not used: the next exchange connects again and succeeds.
TEST(HttpClient, IdleConnectionClosedByTheServerIsNotUsed) {
  // Answers one request per connection, keep-alive, then closes it.
  RawHttpServer server([](int) { return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"; });
  auto client = Client(TlsMode::kLoopbackInsecure);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      // Until the client's socket has seen the server's close.
      std::this_thread::sleep_for(100ms);
    }
    HttpResponse resp;
    std::string err;
    ASSERT_TRUE(client->Do(Get(server.url()), nullptr, &resp, &err)) << err;
    EXPECT_EQ(resp.body, "ok");
  }
  EXPECT_EQ(server.accepted(), 2);
}

// Every framing a server may choose gives the whole body, in one write or a
// few bytes at a time; an answer that breaks off or is not HTTP fails with
// its kind, and a body over the limit is refused however it is framed.
TEST(HttpClient, ReadsEveryFramingOfAnAnswer) {
  const std::string big_chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  std::string("1000\r\n") + std::string(4096, 'c') +
                                  "\r\n1000\r\n" + std::string(4096, 'c') + "\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string answer;
    HttpFailure want;  // kNone: the body below
    std::string body;
  };
  const Case cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", HttpFailure::kNone,
       "hello"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
       HttpFailure::kNone, "hello"},
      {"body until the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello",
       HttpFailure::kNone, "hello"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", HttpFailure::kNone, ""},
      {"closed before any answer", "", HttpFailure::kConnectionLost, ""},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Le", HttpFailure::kConnectionLost, ""},
      {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel",
       HttpFailure::kConnectionLost, ""},
      {"closed inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe",
       HttpFailure::kConnectionLost, ""},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", HttpFailure::kBadAnswer, ""},
      {"a head above 64 KiB",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70 * 1024, 'h') + "\r\n\r\n",
       HttpFailure::kBadAnswer, ""},
      {"a chunked body above the limit", big_chunked, HttpFailure::kTooBig, ""},
  };
  for (std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
    for (const Case& c : cases) {
      if (piece != 0 && c.answer.size() > 1000) continue;  // written whole only
      SCOPED_TRACE(std::string(c.name) + (piece == 0 ? ", whole" : ", in pieces"));
      RawHttpServer server([&](int) { return c.answer; }, piece);
      auto client = Client(TlsMode::kLoopbackInsecure, 5s, 4096);
      HttpResponse resp;
      std::string err;
      EXPECT_EQ(client->Do(Get(server.url()), nullptr, &resp, &err), c.want == HttpFailure::kNone)
          << err;
      EXPECT_EQ(static_cast<int>(resp.failure), static_cast<int>(c.want)) << err;
      if (c.want == HttpFailure::kNone) {
        EXPECT_EQ(resp.body, c.body);
      }
    }
  }
}

// Interim answers (1xx but 101) before an answer are skipped, however they
// arrive, and never left on a kept connection; a 101, a close after them
// or no end of them fails. Bytes after an answer keep its connection from
// being used again, so each request reads its own answer. Two exchanges a
// case on one client, against a server that keeps its connections open.
TEST(HttpClient, SkipsInterimAnswersAndNeverReadsAnotherRequestsAnswer) {
  const std::string k100 = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string k103 =
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload; as=style\r\n"
      "Link: </app.js>; rel=preload; as=script\r\n\r\n";
  const std::string stale = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";
  std::string flood;
  while (flood.size() <= 70 * 1024) flood += k100;
  struct Case {
    const char* name;
    std::string before;  // before the answer
    std::string after;   // after it
    HttpFailure want;    // kNone: each exchange gets its own answer
    int connections;     // for the two exchanges
    std::string in_err = "";
  };
  const Case cases[] = {
      {"one 100", k100, "", HttpFailure::kNone, 1},
      {"103 with headers", k103, "", HttpFailure::kNone, 1},
      {"several", k100 + "HTTP/1.1 102 Processing\r\n\r\n" + k103 + "HTTP/1.1 199 Other\r\n\r\n",
       "", HttpFailure::kNone, 1},
      {"the answer 50 ms after a 100", k100 + kPause, "", HttpFailure::kNone, 1},
      {"a 100 with Content-Length, which it has no body for",
       "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\n", "", HttpFailure::kNone, 1},
      {"closed after a 100", k100 + kHangUp, "", HttpFailure::kConnectionLost, 2,
       "partial message"},
      {"101",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "",
       HttpFailure::kBadAnswer, 2, "101"},
      {"100s without end", flood, "", HttpFailure::kBadAnswer, 2,
       "interim answers (1xx) and no answer within 65536 bytes"},
      {"an answer too many, in the same write", "", stale, HttpFailure::kNone, 2},
      {"an answer too many, 50 ms later", "", kPause + stale, HttpFailure::kNone, 2},
      {"a 100 too many, 50 ms later", "", kPause + k100, HttpFailure::kNone, 2},
  };
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
    for (const Case& c : cases) {
      if (piece != 0 && c.before.size() > 1000) continue;  // written whole only
      SCOPED_TRACE(std::string(c.name) + (piece == 0 ? ", whole" : ", a byte at a time"));
      RawHttpServer server(
          [&](int n) {
            return c.before + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\na" + std::to_string(n) +
                   c.after;
          },
          piece, false, true);
      auto client = Client(TlsMode::kLoopbackInsecure);
      for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("exchange " + std::to_string(i + 1));
        HttpResponse resp;
        std::string err;
        EXPECT_EQ(client->Do(Get(server.url()), nullptr, &resp, &err), c.want == HttpFailure::kNone)
            << err;
        EXPECT_EQ(static_cast<int>(resp.failure), static_cast<int>(c.want)) << err;
        if (c.want == HttpFailure::kNone) {
          EXPECT_EQ(resp.status, 200);
          EXPECT_EQ(resp.body, "a" + std::to_string(i));
        } else {
          EXPECT_NE(err.find(c.in_err), std::string::npos) << err;
        }
        // Whatever the server writes after the answer is on the client's
        // side before the next request goes out.
        ASSERT_TRUE(server.WaitForAnswers(i + 1, 5s));
        if (!c.after.empty()) std::this_thread::sleep_for(20ms);
      }
      EXPECT_EQ(server.requests().size(), 2u);
      EXPECT_EQ(server.accepted(), c.connections);
    }
  }
}

// A server that answers a TLS client in plain HTTP fails the handshake as
// a TLS failure, not as a lost connection.
TEST(HttpClient, AServerThatDoesNotSpeakTlsIsATlsFailure) {
  RawHttpServer server([](int) { return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"; },
                       0, true);
  const std::string url = "https" + server.url().substr(4);
  HttpResponse resp;
  std::string err;
  EXPECT_FALSE(Client(TlsMode::kVerified)->Do(Get(url), nullptr, &resp, &err));
  EXPECT_EQ(static_cast<int>(resp.failure), static_cast<int>(HttpFailure::kTls)) << err;
}

// The request on the wire: Host from the URL, the caller's headers, a
// Content-Length where the body or the method calls for one, and none of
// the caller's copies of the headers the client writes itself.
TEST(HttpClient, WritesTheRequestAsHttpWants) {
  // Each answer closes its connection (the server does), so no exchange
  // races the close of the one before.
  RawHttpServer server(
      [](int) { return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"; });
  const std::string host = server.url().substr(7, server.url().size() - 9);
  struct Case {
    const char* name;
    HttpRequest req;
    std::string want;
  };
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer t"}, {"Host", "evil.example"}, {"content-length", "99"}};
  const Case cases[] = {
      {"GET without a body", HttpRequest{"GET", server.url(), headers, "", false},
       "GET /x HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer t\r\n\r\n"},
      {"POST with a body", HttpRequest{"POST", server.url(), {}, "{\"a\":1}", false},
       "POST /x HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
      {"POST without a body", HttpRequest{"POST", server.url(), {}, "", false},
       "POST /x HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n"},
  };
  auto client = Client(TlsMode::kLoopbackInsecure);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse resp;
    std::string err;
    ASSERT_TRUE(client->Do(c.req, nullptr, &resp, &err)) << err;
    std::vector<std::string> got = server.requests();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.want);
  }
}

TEST(HttpClient, ServesSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  TestServer server;
  server.SetHandler([](const Request& r) { return Response{200, r.body, {}}; });
  auto client = Client(TlsMode::kVerified);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        HttpRequest req;
        req.method = "POST";
        req.url = server.url("/echo");
        req.body = std::to_string(t) + ":" + std::to_string(i);
        HttpResponse resp;
        std::string err;
        if (client->Do(req, nullptr, &resp, &err) && resp.status == 200 && resp.body == req.body)
          ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace corvane::platform
