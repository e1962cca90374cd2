// One HTTP exchange at a time over TCP, with TLS for https:// URLs.
// One implementation per platform: posix/ on posix::Socket (a plain socket,
// OpenSSL for https) with Beast's answer parser, windows/ on WinHTTP.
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

// A header name or value above this is refused before anything is sent:
// far above any real one (a login token is a few hundred bytes), and below
// what the HTTP libraries can hold in a field.
inline constexpr std::size_t kMaxHeaderFieldBytes = std::size_t{32} * 1024;

// Why an exchange failed, in kinds a message for a player can name; the
// error text keeps the details.
enum class HttpFailure {
  kNone,
  kUnusable,        // the request cannot be made: its URL, method or a header
  kNameNotFound,    // the host name was not found
  kRefused,         // the connection was refused
  kTimedOut,        // no answer in time
  kUntrusted,       // the server's certificate is not trusted
  kWrongName,       // the server's certificate is for another name
  kCertificate,     // another fault of the certificate (expired, revoked, ...)
  kTls,             // the TLS handshake failed otherwise
  kProxy,           // the proxy failed or refused
  kConnectionLost,  // the connection ended before the whole answer
  kBadAnswer,       // the answer is not valid HTTP
  kNoValidAnswer,   // one of the two above, not told apart (WinHTTP's error 12152 is both)
  kTooBig,          // the answer's body is above the limit
  kCanceled,        // the caller's cancel
  kOther,           // any other failure of the network
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // Set on a failed exchange only (status and body then stay as they were);
  // kNone after an answer.
  HttpFailure failure = HttpFailure::kNone;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Performs one exchange. `cancel` may be null; when given and raised, the
  // exchange ends promptly as a failure. Returns false and describes the
  // cause in *err on any failure: a URL it cannot use, connect, TLS,
  // time-out, cancellation, a malformed answer or a body above the limit;
  // resp->failure (when resp is given) then says which kind it was. Never
  // throws.
  // Safe to call from several threads at once.
  virtual bool Do(const HttpRequest& req, const Notification* cancel, HttpResponse* resp,
                  std::string* err) = 0;
};

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_HTTP_H_
