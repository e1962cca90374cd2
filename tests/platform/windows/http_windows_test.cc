// The WinHTTP client against the native peer's real servers (peer.cc).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/system.h"
#include "platform/windows/winhttp_windows.h"
#include "sync/notification.h"
#include "windows/peer_protocol.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PatternMismatch;

std::string Port(const char* name) {
  std::string port = GetEnv(name);
  EXPECT_FALSE(port.empty()) << name
                             << " is not set: run the tests through scripts/test-windows.sh";
  return port;
}
std::string Https(const char* server, const std::string& path) {
  return "https://127.0.0.1:" + Port(server) + path;
}

// The lines "key=value" of the peer's /echo answer.
std::map<std::string, std::string> Echoed(const std::string& body) {
  std::map<std::string, std::string> out;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    out[key] = line.substr(eq + 1);
    if (key == "body") {  // the last member; may hold line breaks
      out[key] = body.substr(body.find("\nbody=") + 6);
      break;
    }
  }
  return out;
}

HttpClientOptions Loopback(std::chrono::milliseconds timeout = 10s) {
  HttpClientOptions o;
  o.mode = TlsMode::kLoopbackInsecure;
  o.timeout = timeout;
  return o;
}

TEST(UrlTest, SplitsWhatWinHttpTakes) {
  struct Case {
    const char* url;
    bool websocket;
    bool secure;
    const wchar_t* host;
    int port;
    const wchar_t* target;
    const char* authority;
  } cases[] = {
      {"https://127.0.0.1:2999/liveclientdata/allgamedata", false, true, L"127.0.0.1", 2999,
       L"/liveclientdata/allgamedata", "127.0.0.1:2999"},
      {"HTTPS://corvane.example", false, true, L"corvane.example", 443, L"/", "corvane.example"},
      {"http://localhost:8090?x=1#frag", false, false, L"localhost", 8090, L"/?x=1",
       "localhost:8090"},
      {"https://corvane.example:443/a/b?c=d#e", false, true, L"corvane.example", 443, L"/a/b?c=d",
       "corvane.example"},
      {"http://[::1]:8090/api", false, false, L"::1", 8090, L"/api", "[::1]:8090"},
      {"https://c.example/Zo\xc3\xab?q=\xe6\x97\xa5", false, true, L"c.example", 443,
       L"/Zo%C3%AB?q=%E6%97%A5", "c.example"},
      {"wss://127.0.0.1:52437/", true, true, L"127.0.0.1", 52437, L"/", "127.0.0.1:52437"},
      {"ws://127.0.0.1", true, false, L"127.0.0.1", 80, L"/", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    windows::Url u;
    std::string err;
    ASSERT_TRUE(windows::ParseUrl(c.url, c.websocket, &u, &err)) << err;
    EXPECT_EQ(u.secure, c.secure);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.target, c.target);
    EXPECT_EQ(u.authority, c.authority);
  }
  const char* refused[] = {
      "wss://127.0.0.1/", "https://127.0.0.1:/",        "https://[::1/",        "https://[xyz]/",
      "https://ho st/",   "https://h\xc3\xa9.example/", "https://127.0.0.1:1x/"};
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    windows::Url u;
    std::string err;
    EXPECT_FALSE(windows::ParseUrl(url, false, &u, &err));
    EXPECT_EQ(err.rfind("cannot use URL \"", 0), 0u) << err;
  }
}

TEST(HttpTest, LoopbackGetIgnoresTheSelfSignedCertificate) {
  auto client = NewHttpClient(Loopback());
  HttpResponse resp;
  std::string err;
  ASSERT_TRUE(
      client->Do({"GET", Https(testing::kPeerInsecure, "/hello"), {}, ""}, nullptr, &resp, &err))
      << err;
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "hello over TLS");
  // Plain HTTP on the same terms.
  ASSERT_TRUE(
      client->Do({"GET", "http://127.0.0.1:" + Port(testing::kPeerPlain) + "/hello", {}, ""},
                 nullptr, &resp, &err))
      << err;
  EXPECT_EQ(resp.body, "hello over TLS");
}

TEST(HttpTest, SendsMethodHeadersAndBodyOnce) {
  auto client = NewHttpClient(Loopback());
  const std::string body = "{\"v\":1,\"events\":[\"Zo\xc3\xab\",\"\xe6\x97\xa5\"]}\n";
  for (const char* method : {"POST", "PUT", "GET"}) {
    SCOPED_TRACE(method);
    HttpRequest req{method,
                    Https(testing::kPeerInsecure, "/echo?x=1&y=%20"),
                    {},
                    method == std::string("GET") ? "" : body};
    req.headers = {{"Authorization", "Basic cmlvdDpzZWNyZXQ="},
                   {"Content-Type", "application/json"},
                   {"X-Value", "a=b; c"},
                   {"Host", "evil.example"}};  // WinHTTP writes Host itself
    HttpResponse resp;
    std::string err;
    ASSERT_TRUE(client->Do(req, nullptr, &resp, &err)) << err;
    ASSERT_EQ(resp.status, 200);
    auto got = Echoed(resp.body);
    EXPECT_EQ(got["method"], method);
    EXPECT_EQ(got["target"], "/echo?x=1&y=%20");
    EXPECT_EQ(got["authorization"], "Basic cmlvdDpzZWNyZXQ=");
    EXPECT_EQ(got["authorization-count"], "1");
    EXPECT_EQ(got["content-type"], "application/json");
    EXPECT_EQ(got["x-value"], "a=b; c");
    EXPECT_EQ(got["host-count"], "1");
    EXPECT_EQ(got["body"], req.body);
  }
  // Without credentials no Authorization header goes out.
  HttpResponse resp;
  std::string err;
  ASSERT_TRUE(
      client->Do({"GET", Https(testing::kPeerInsecure, "/echo"), {}, ""}, nullptr, &resp, &err))
      << err;
  EXPECT_EQ(Echoed(resp.body)["authorization-count"], "0");
}

TEST(HttpTest, StatusAndBodyOfEveryAnswer) {
  auto client = NewHttpClient(Loopback());
  struct Case {
    const char* path;
    bool body_only_for_200;
    int status;
    std::string body;
  } cases[] = {
      {"/status/404", true, 404, ""},
      {"/status/404", false, 404, "status body"},
      {"/status/503", true, 503, ""},
      {"/status/401", false, 401, "status body"},
      {"/status/204", false, 204, ""},
      {"/unicode", true, 200, "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest req{"GET", Https(testing::kPeerInsecure, c.path), {}, ""};
    req.body_only_for_200 = c.body_only_for_200;
    HttpResponse resp;
    std::string err;
    ASSERT_TRUE(client->Do(req, nullptr, &resp, &err)) << err;
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.body, c.body);
  }
}

TEST(HttpTest, BodyAboveTheCapFails) {
  HttpClientOptions o = Loopback();
  o.max_body = 100000;
  auto client = NewHttpClient(o);
  HttpResponse resp;
  std::string err;
  ASSERT_TRUE(client->Do({"GET", Https(testing::kPeerInsecure, "/size/100000"), {}, ""}, nullptr,
                         &resp, &err))
      << err;
  EXPECT_EQ(resp.body.size(), 100000u);
  EXPECT_FALSE(client->Do({"GET", Https(testing::kPeerInsecure, "/size/100001"), {}, ""}, nullptr,
                          &resp, &err));
  EXPECT_EQ(err, "answer body above 100000 bytes");
  // A large body within the default cap arrives whole and in order.
  auto big = NewHttpClient(Loopback());
  ASSERT_TRUE(big->Do({"GET", Https(testing::kPeerInsecure, "/size/6291456"), {}, ""}, nullptr,
                      &resp, &err))
      << err;
  ASSERT_EQ(resp.body.size(), 6291456u);
  EXPECT_EQ(PatternMismatch(resp.body), resp.body.size());
}

// The overall deadline ends an exchange with a server that never answers,
// whether it stalls the TLS handshake or the answer; WinHTTP's default
// time-outs would take 30 seconds or more.
TEST(HttpTest, DeadlineEndsAnExchangeThatGetsNoAnswer) {
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"answer never comes", Https(testing::kPeerInsecure, "/hang")},
      {"TLS handshake stalls", "https://127.0.0.1:" + Port(testing::kPeerSilent) + "/"},
      {"plain HTTP answer never comes", "http://127.0.0.1:" + Port(testing::kPeerPlain) + "/hang"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = NewHttpClient(Loopback(700ms));
    HttpResponse resp;
    std::string err;
    auto start = Clock::now();
    EXPECT_FALSE(client->Do({"GET", c.url, {}, ""}, nullptr, &resp, &err));
    auto took = Clock::now() - start;
    EXPECT_NE(err.find("timed out"), std::string::npos) << err;
    EXPECT_EQ(resp.failure, HttpFailure::kTimedOut) << err;
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 10s);
  }
}

// With a deadline far off. (Wine keeps a canceled request's handle, and its
// callback state, until WinHTTP's own time-out ends the blocked receive.)
TEST(HttpTest, CancelEndsAnExchangeAtOnce) {
  auto client = NewHttpClient(Loopback(2s));
  Notification cancel;
  std::thread canceler([&] {
    std::this_thread::sleep_for(300ms);  // the stimulus, not a wait for a condition
    cancel.Notify();
  });
  HttpResponse resp;
  std::string err;
  auto start = Clock::now();
  EXPECT_FALSE(
      client->Do({"GET", Https(testing::kPeerInsecure, "/hang"), {}, ""}, &cancel, &resp, &err));
  EXPECT_LT(Clock::now() - start, 1500ms);
  canceler.join();
  EXPECT_EQ(err, "canceled");
  // Raised before: nothing is sent.
  EXPECT_FALSE(
      client->Do({"GET", Https(testing::kPeerInsecure, "/hello"), {}, ""}, &cancel, &resp, &err));
  EXPECT_EQ(err, "canceled");
}

TEST(HttpTest, FailuresAreErrorsNotAnswers) {
  struct Case {
    const char* name;
    std::string url;
    const char* err_part;
    HttpFailure kind;
  } cases[] = {
      {"nothing listens", "https://127.0.0.1:" + Port(testing::kPeerUnused) + "/",
       "127.0.0.1:", HttpFailure::kRefused},
      // WinHTTP reports a connection closed before any answer as an invalid
      // answer (12152), the same error as for bytes that are not HTTP: a kind
      // and a text true of both.
      {"closed without answer", Https(testing::kPeerInsecure, "/close"),
       "the connection ended before a valid answer (WinHTTP error 12152)",
       HttpFailure::kNoValidAnswer},
      {"no scheme", "127.0.0.1/x", "cannot use URL", HttpFailure::kUnusable},
      {"other scheme", "ftp://127.0.0.1/x", "cannot use URL", HttpFailure::kUnusable},
      {"user info", "https://user:pw@127.0.0.1/", "cannot use URL", HttpFailure::kUnusable},
      {"space", "https://127.0.0.1/a b", "cannot use URL", HttpFailure::kUnusable},
      {"no host", "https:///x", "cannot use URL", HttpFailure::kUnusable},
      {"port zero", "https://127.0.0.1:0/", "cannot use URL", HttpFailure::kUnusable},
      {"port too big", "https://127.0.0.1:70000/", "cannot use URL", HttpFailure::kUnusable},
      {"bare IPv6", "https://::1/", "cannot use URL", HttpFailure::kUnusable},
      {"a host of 64 KiB", "https://" + std::string(65536, 'h') + ".example/", "too long",
       HttpFailure::kUnusable},
  };
  auto client = NewHttpClient(Loopback(5s));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse resp;
    resp.status = 77;
    std::string err;
    EXPECT_FALSE(client->Do({"GET", c.url, {}, ""}, nullptr, &resp, &err));
    EXPECT_NE(err.find(c.err_part), std::string::npos) << err;
    EXPECT_EQ(resp.status, 77);  // untouched on failure
    EXPECT_EQ(static_cast<int>(resp.failure), static_cast<int>(c.kind)) << err;
  }
  {
    HttpResponse resp;
    std::string err;
    EXPECT_FALSE(client->Do({"POST",
                             Https(testing::kPeerInsecure, "/echo"),
                             {{"Authorization", std::string(65535, 't')}},
                             ""},
                            nullptr, &resp, &err));
    EXPECT_NE(err.find("too long"), std::string::npos) << err;
    EXPECT_EQ(resp.failure, HttpFailure::kUnusable);
  }
  HttpResponse resp;
  std::string err;
  EXPECT_FALSE(client->Do(
      {"GET", Https(testing::kPeerInsecure, "/hello"), {{"X-Bad", "a\r\nInjected: 1"}}, ""},
      nullptr, &resp, &err));
  EXPECT_NE(err.find("invalid value"), std::string::npos) << err;
  // WinHTTP would pick its own bytes for these.
  EXPECT_FALSE(
      client->Do({"GET", Https(testing::kPeerInsecure, "/hello"), {{"X-Value", "caf\xc3\xa9"}}, ""},
                 nullptr, &resp, &err));
  EXPECT_NE(err.find("outside ASCII"), std::string::npos) << err;
  EXPECT_FALSE(client->Do({"GET", Https(testing::kPeerInsecure, "/hello"), {{"Bad Name", "x"}}, ""},
                          nullptr, &resp, &err));
  EXPECT_NE(err.find("invalid header name"), std::string::npos) << err;
  EXPECT_FALSE(
      client->Do({"GE T", Https(testing::kPeerInsecure, "/hello"), {}, ""}, nullptr, &resp, &err));
  EXPECT_NE(err.find("invalid method"), std::string::npos) << err;
}

TEST(HttpTest, ServesSeveralThreadsAtOnce) {
  auto client = NewHttpClient(Loopback());
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        HttpResponse resp;
        std::string err;
        std::string body = "thread " + std::to_string(i) + " request " + std::to_string(k);
        if (client->Do({"POST", Https(testing::kPeerInsecure, "/echo"), {}, body}, nullptr, &resp,
                       &err) &&
            resp.status == 200 && Echoed(resp.body)["body"] == body) {
          ++ok[i];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int n : ok) EXPECT_EQ(n, 5);
}

// WinHTTP may call back after an exchange has returned; the callback state
// of every request is freed all the same, whatever way the exchange ended.
TEST(HttpTest, EveryRequestStateIsFreed) {
  ASSERT_TRUE(windows::WaitForAsyncHandlesAtMost(0, 10s)) << windows::LiveAsyncHandles();
  {
    auto client = NewHttpClient(Loopback(500ms));
    Notification canceled;
    canceled.Notify();
    Notification cancel_later;
    std::thread canceler([&] {
      std::this_thread::sleep_for(200ms);  // the stimulus
      cancel_later.Notify();
    });
    struct Case {
      std::string url;
      const Notification* cancel;
      std::vector<std::pair<std::string, std::string>> headers;
    } cases[] = {
        {Https(testing::kPeerInsecure, "/hello"), nullptr, {}},
        {Https(testing::kPeerInsecure, "/status/404"), nullptr, {}},
        {Https(testing::kPeerInsecure, "/size/300000"), nullptr, {}},
        {Https(testing::kPeerInsecure, "/hang"), &cancel_later, {}},
        {Https(testing::kPeerInsecure, "/hang"), nullptr, {}},
        {"https://127.0.0.1:" + Port(testing::kPeerSilent) + "/", nullptr, {}},
        {"https://127.0.0.1:" + Port(testing::kPeerUnused) + "/", nullptr, {}},
        {Https(testing::kPeerInsecure, "/close"), nullptr, {}},
        {Https(testing::kPeerInsecure, "/hello"), &canceled, {}},
        {Https(testing::kPeerInsecure, "/hello"), nullptr, {{"X-Bad", "\xc3\xa9"}}},
    };
    for (const Case& c : cases) {
      HttpRequest req{"GET", c.url, c.headers, ""};
      req.body_only_for_200 = true;
      HttpResponse resp;
      std::string err;
      client->Do(req, c.cancel, &resp, &err);
    }
    canceler.join();
  }
  EXPECT_TRUE(windows::WaitForAsyncHandlesAtMost(0, 10s)) << windows::LiveAsyncHandles() << " left";
}

// Wine checks certificates against DNS names only, so the verified cases
// use "localhost" (which the test certificates name too).
std::string Service(const char* server) {
  return "https://localhost:" + Port(server) + "/api/corvane/lcu/events";
}

HttpClientOptions Verified() {
  HttpClientOptions o;
  o.mode = TlsMode::kVerified;
  o.timeout = 10s;
  return o;
}

TEST(HttpVerifiedTest, PostAcceptedForATrustedCertificate) {
  auto client = NewHttpClient(Verified());
  HttpResponse resp;
  std::string err;
  HttpRequest req{
      "POST", Service(testing::kPeerTrusted), {{"Content-Type", "application/json"}}, "{\"v\":1}"};
  ASSERT_TRUE(client->Do(req, nullptr, &resp, &err)) << err;
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "accepted:{\"v\":1}");
}

// Each in a process of its own (the Untrusted filter): Wine reuses
// connections across sessions, which would carry an earlier success over.
TEST(HttpVerifiedTest, UntrustedCertificatesAreRefused) {
  struct Case {
    const char* name;
    const char* server;
    HttpFailure kind;
  } cases[] = {
      {"self-signed", testing::kPeerUntrusted, HttpFailure::kUntrusted},
      {"trusted CA, other name", testing::kPeerWrongHost, HttpFailure::kWrongName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = NewHttpClient(Verified());
    HttpResponse resp;
    std::string err;
    EXPECT_FALSE(client->Do({"POST", Service(c.server), {}, "{\"v\":1}"}, nullptr, &resp, &err));
    // Refused at once, and said to be about this server, not a time-out.
    EXPECT_NE(err.find("localhost:" + Port(c.server)), std::string::npos) << err;
    EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
    EXPECT_EQ(resp.status, 0);
    // Wine ends the handshake with 12157 and gives no reasons (no
    // SECURE_FAILURE callback); Windows names them.
    const bool reasons = err.find("certificate") != std::string::npos;
    EXPECT_EQ(static_cast<int>(resp.failure),
              static_cast<int>(reasons ? c.kind : HttpFailure::kTls))
        << err;
  }
}

// The kinds behind WinHTTP's errors and the reasons of a failed certificate
// check.
TEST(HttpFailureTest, WinHttpErrorsAndCertificateReasonsHaveTheirKinds) {
  struct Case {
    DWORD code;
    DWORD flags;
    HttpFailure want;
  } cases[] = {
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, 0, HttpFailure::kNameNotFound},
      {ERROR_WINHTTP_CANNOT_CONNECT, 0, HttpFailure::kRefused},
      {WSAECONNREFUSED, 0, HttpFailure::kRefused},
      {ERROR_WINHTTP_TIMEOUT, 0, HttpFailure::kTimedOut},
      {WSAETIMEDOUT, 0, HttpFailure::kTimedOut},
      {ERROR_WINHTTP_SECURE_INVALID_CA, 0, HttpFailure::kUntrusted},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, HttpFailure::kWrongName},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0, HttpFailure::kCertificate},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, HttpFailure::kTls},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       HttpFailure::kUntrusted},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       HttpFailure::kWrongName},
      {ERROR_WINHTTP_SECURE_FAILURE,
       WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       HttpFailure::kUntrusted},
      {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED,
       HttpFailure::kCertificate},
      {ERROR_WINHTTP_SECURE_FAILURE, 0, HttpFailure::kTls},
      {ERROR_WINHTTP_AUTODETECTION_FAILED, 0, HttpFailure::kProxy},
      {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, 0, HttpFailure::kProxy},
      {ERROR_WINHTTP_CONNECTION_ERROR, 0, HttpFailure::kConnectionLost},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 0, HttpFailure::kNoValidAnswer},
      {ERROR_WINHTTP_INVALID_URL, 0, HttpFailure::kUnusable},
      {ERROR_WINHTTP_OPERATION_CANCELLED, 0, HttpFailure::kCanceled},
      {ERROR_WINHTTP_INTERNAL_ERROR, 0, HttpFailure::kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(static_cast<int>(windows::FailureOf(c.code, c.flags)), static_cast<int>(c.want));
  }
}

}  // namespace
}  // namespace corvane::platform
