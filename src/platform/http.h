// One HTTP exchange at a time over TCP, with TLS for https:// URLs.
// One implementation per platform: posix/ on Boost.Beast + OpenSSL, windows/
// on WinHTTP.
#ifndef CORVANE_PLATFORM_HTTP_H_
#define CORVANE_PLATFORM_HTTP_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sync/notification.h"

namespace corvane::platform {

enum class TlsMode {
  // The service: the server's certificate chain is checked against the
  // system trust store (on POSIX OpenSSL's default paths, so SSL_CERT_FILE
  // works) and its name against the URL's host; the system proxy applies
  // where the platform has one.
  kVerified,
  // The League Client and the game on 127.0.0.1: self-signed certificates,
  // so neither the certificate nor the host name is checked; never a proxy.
  kLoopbackInsecure,
};

// An answer body above this ends the exchange as a failure: well above any
// document of the client, the game or the service, and a bound on memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024 * 1024;

struct HttpClientOptions {
  TlsMode mode = TlsMode::kVerified;
  // Bounds the whole exchange: connect, TLS handshake, send, and reading the
  // complete answer. Zero means no limit.
  std::chrono::milliseconds timeout{0};
  std::size_t max_body = kMaxBodyBytes;
};

struct HttpRequest {
  std::string method;  // "GET", "POST"
  std::string url;     // absolute http:// or https:// URL
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, an answer other than 200 is returned with its status and
  // without its body being read.
  bool body_only_for_200 = false;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Performs one exchange. `cancel` may be null; when given and raised, the
  // exchange ends promptly as a failure. Returns false and describes the
  // cause in *err on any failure: a URL it cannot use, connect, TLS,
  // time-out, cancellation, a malformed answer or a body above the limit.
  // Safe to call from several threads at once.
  virtual bool Do(const HttpRequest& req, const Notification* cancel, HttpResponse* resp,
                  std::string* err) = 0;
};

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_HTTP_H_
