// A real HTTP(S) + WebSocket server on 127.0.0.1 (port 0) for tests.
//
// One server thread runs an Asio io_context; every connection is handled on
// it. Handlers run on that thread, so they must not block for long (a
// `Response::hang` answer does not block anything: the connection just stays
// open until the client gives up or the server stops).
//
// All public members are thread-safe. The destructor stops accepting, closes
// every connection (hanging ones and open WebSocket sessions included) and
// joins the server thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

struct TestCert {        // PEM texts
  std::string ca_pem;    // a fresh self-made CA
  std::string cert_pem;  // server certificate for IP 127.0.0.1 and DNS localhost, signed by the CA
  std::string key_pem;
};
// Made at run time with OpenSSL; cached per process (every call returns the same texts).
TestCert MakeTestCert();
// A self-signed certificate (for 127.0.0.1/localhost) no trust store accepts; cached per process.
TestCert MakeSelfSignedCert();
// A certificate signed by the MakeTestCert() CA, but for the DNS name "other.invalid"
// only (no IP address): trusted, yet wrong for 127.0.0.1 and localhost. Cached.
TestCert MakeWrongHostCert();

struct Request {
  std::string method, target;  // target: path and query
  // Names lower-cased; values as sent (the first, when a header is repeated).
  std::map<std::string, std::string> headers;
  std::string body;
  int header_count(const std::string& lower_name) const;  // how many times a header was sent

  // Every header as sent, in order (names lower-cased), including repeats.
  std::vector<std::pair<std::string, std::string>> all_headers;
  // The value of a header, or "" when absent (first occurrence).
  std::string header(const std::string& lower_name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type etc.
  bool hang = false;   // never answer (the client's time-out must end it)
  bool close = false;  // close the connection without answering
};

class TestServer {
 public:
  struct Options {
    bool tls = true;  // https/wss with MakeTestCert() unless cert given
    std::optional<TestCert> cert;
    std::uint16_t port = 0;  // 0: any free port; else this one (the constructor throws if taken)
    // TCP_NODELAY on every connection, as web servers set it.
    bool no_delay = false;
    // HTTP answers go out in two writes, the head and then the body; with
    // no_delay off, Nagle's algorithm holds the body until the head is
    // acknowledged (a client's delayed ACK shows as a 40 ms wait).
    bool split_answers = false;
  };
  TestServer();  // TLS, test cert
  explicit TestServer(Options opts);
  ~TestServer();  // stops and joins every thread
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  std::string host() const;  // "127.0.0.1:PORT"
  std::string url(
      const std::string& path = "") const;  // "https://127.0.0.1:PORT" + path (http:// without tls)
  // "wss://127.0.0.1:PORT" + path (ws:// without tls).
  std::string ws_url(const std::string& path = "") const;

  // HTTP: every non-upgrade request goes to the handler (default: 404). Thread-safe to change.
  void SetHandler(std::function<Response(const Request&)> h);
  std::vector<Request> Requests() const;  // every HTTP request seen, in order
  // Waits until at least `n` HTTP requests have been seen in total.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  // TCP connections accepted so far (HTTP and WebSocket alike, before any TLS).
  std::size_t Connections() const;

  // WebSocket upgrades (GET with Upgrade: websocket). The acceptor decides: return a
  // status (101 to accept, e.g. 401 to refuse) and may set the subprotocol to answer with.
  // Default: accept, echoing no subprotocol.
  void SetUpgradeHandler(std::function<int(const Request&, std::string* subprotocol)> h);
  // Every upgrade request seen (accepted or refused), in order.
  std::vector<Request> UpgradeRequests() const;
  // Waits until `n` WebSocket sessions have been accepted in total.
  bool WaitForWebSockets(std::size_t n, std::chrono::milliseconds timeout);
  std::size_t OpenWebSockets() const;
  // Waits until exactly `n` WebSocket sessions are open (e.g. 0 after the client left).
  bool WaitForOpenWebSockets(std::size_t n, std::chrono::milliseconds timeout);
  // Sends to every open WebSocket session, in call order (queued at once,
  // sent by the server thread). Messages up to 16 MiB go out in 64 KiB
  // fragments, so clients must assemble them; larger ones as one frame.
  void PushText(const std::string& msg);
  void PushBinary(const std::string& msg);
  // Closes every open WebSocket session's TCP connection at once (no close frame).
  void DropWebSockets();
  // Messages received from clients over WebSocket, in order.
  std::vector<std::string> WebSocketMessages() const;
  bool WaitForWebSocketMessages(std::size_t n, std::chrono::milliseconds timeout);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A TCP listener on 127.0.0.1 (port 0) that accepts connections and never
// sends a byte (for handshake deadlines). Stops and closes all on destruction.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const;
  std::string host() const;      // "127.0.0.1:PORT"
  std::size_t Accepted() const;  // connections accepted so far

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Writes `pem` to a fresh temporary file and returns its path (for SSL_CERT_FILE).
std::string WriteTempFile(const std::string& contents, const std::string& suffix = ".pem");

// A TCP port on 127.0.0.1 that nothing listens on (bound, then released).
std::uint16_t UnusedPort();

// A plain listening socket on 127.0.0.1 (any free port, in *port), for the
// tests' raw servers that write bytes no library would; -1 when none can
// be made.
int ListenOnLoopback(std::uint16_t* port);

}  // namespace corvane::testing
