// The native peer of the Windows platform tests: real HTTPS, HTTP and
// WebSocket servers on 127.0.0.1 (tests/fakes/test_server.h) that the
// Windows tests, running under Wine, talk to. scripts/test-windows.sh starts
// it beside them and passes the ports on.
//
// Prints one NAME=VALUE line per server, then "READY", and serves until
// SIGINT or SIGTERM. The trusted servers' CA goes to the file named by the
// first argument.
//
// The WebSocket server takes commands from the client as text messages:
//   "echo TEXT"        pushes TEXT back as a text message
//   "push N"           pushes N bytes of PatternByte as a text message
//   "push-binary N"    the same as a binary message
//   "drop"             ends every session's TCP connection at once
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fakes/test_server.h"
#include "windows/peer_protocol.h"

namespace corvane::testing {
namespace {

Response Answer(const Request& req) {
  const std::string& t = req.target;
  if (t == "/hello") return Response{200, "hello over TLS", {{"Content-Type", "text/plain"}}};
  if (t == "/unicode") return Response{200, "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac", {}};
  if (t == "/echo" || t.rfind("/echo?", 0) == 0) {
    std::string body;
    body += "method=" + req.method + "\n";
    body += "target=" + req.target + "\n";
    body += "authorization=" + req.header("authorization") + "\n";
    body += "authorization-count=" + std::to_string(req.header_count("authorization")) + "\n";
    body += "content-type=" + req.header("content-type") + "\n";
    body += "x-value=" + req.header("x-value") + "\n";
    body += "host-count=" + std::to_string(req.header_count("host")) + "\n";
    body += "body=" + req.body;
    return Response{200, body, {}};
  }
  if (t.rfind("/status/", 0) == 0) {
    int status = std::atoi(t.c_str() + 8);
    if (status < 200 || status > 599) status = 400;
    // HTTP allows no body with these.
    bool bodiless = status == 204 || status == 304;
    return Response{status, bodiless ? "" : "status body", {}};
  }
  if (t.rfind("/size/", 0) == 0) {
    std::size_t n = std::strtoull(t.c_str() + 6, nullptr, 10);
    return Response{200, PatternText(n), {}};
  }
  if (t == "/hang") {
    Response r;
    r.hang = true;
    return r;
  }
  // Also under it, for a service address whose every request is dropped.
  if (t == "/close" || t.rfind("/close/", 0) == 0) {
    Response r;
    r.close = true;
    return r;
  }
  return Response{404, "not found", {}};
}

Response ServiceAnswer(const Request& req) {
  if (req.method == "POST" && req.target == "/api/corvane/lcu/events") {
    return Response{200, "accepted:" + req.body, {{"Content-Type", "application/json"}}};
  }
  return Response{404, "not found", {}};
}

int Upgrade(const Request& req, std::string* subprotocol) {
  if (req.target == "/refuse") return 403;
  if (req.target == "/no-subprotocol") return 101;
  if (req.target == "/other-subprotocol") {
    *subprotocol = "wamp2";
    return 101;
  }
  if (req.header("authorization") != kPeerAuthorization) return 401;
  if (req.header_count("sec-websocket-protocol") != 1 ||
      req.header("sec-websocket-protocol") != "wamp")
    return 400;
  *subprotocol = "wamp";
  return 101;
}

// Runs the commands the clients send, in order, until `stop`.
void Commands(TestServer& server, const std::atomic<bool>& stop) {
  std::size_t seen = 0;
  while (!stop) {
    if (!server.WaitForWebSocketMessages(seen + 1, std::chrono::milliseconds(100))) continue;
    std::vector<std::string> all = server.WebSocketMessages();
    for (; seen < all.size(); ++seen) {
      const std::string& m = all[seen];
      if (m.rfind("echo ", 0) == 0) {
        server.PushText(m.substr(5));
      } else if (m.rfind("push ", 0) == 0) {
        server.PushText(PatternText(std::strtoull(m.c_str() + 5, nullptr, 10)));
      } else if (m.rfind("push-binary ", 0) == 0) {
        server.PushBinary(PatternText(std::strtoull(m.c_str() + 12, nullptr, 10)));
      } else if (m == "drop") {
        server.DropWebSockets();
      }
    }
  }
}

int Main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CA_FILE\n", argv[0]);
    return 2;
  }
  // Blocked before any server thread exists, so only sigwait takes them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  TestServer::Options self_signed;
  self_signed.cert = MakeSelfSignedCert();
  TestServer insecure(self_signed);
  TestServer untrusted(self_signed);
  TestServer trusted;
  TestServer::Options wrong_host_cert;
  wrong_host_cert.cert = MakeWrongHostCert();
  TestServer wrong_host(wrong_host_cert);
  TestServer::Options no_tls;
  no_tls.tls = false;
  TestServer plain(no_tls);
  SilentListener silent;

  insecure.SetHandler(Answer);
  plain.SetHandler(Answer);
  trusted.SetHandler(ServiceAnswer);
  untrusted.SetHandler(ServiceAnswer);
  wrong_host.SetHandler(ServiceAnswer);
  insecure.SetUpgradeHandler(Upgrade);
  plain.SetUpgradeHandler(Upgrade);

  std::ofstream(argv[1], std::ios::binary) << MakeTestCert().ca_pem;

  std::atomic<bool> stop{false};
  std::thread insecure_commands([&] { Commands(insecure, stop); });
  std::thread plain_commands([&] { Commands(plain, stop); });

  auto line = [](const char* name, unsigned port) { std::printf("%s=%u\n", name, port); };
  line(kPeerInsecure, insecure.port());
  line(kPeerPlain, plain.port());
  line(kPeerTrusted, trusted.port());
  line(kPeerUntrusted, untrusted.port());
  line(kPeerWrongHost, wrong_host.port());
  line(kPeerSilent, silent.port());
  line(kPeerUnused, UnusedPort());
  std::printf("READY\n");
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  stop = true;
  insecure_commands.join();
  plain_commands.join();
  return 0;
}

}  // namespace
}  // namespace corvane::testing

int main(int argc, char** argv) { return corvane::testing::Main(argc, argv); }
