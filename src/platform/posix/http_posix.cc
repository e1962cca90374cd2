// The HTTP client on Boost.Beast + OpenSSL.
//
// Each connection has its own io_context, driven on the calling thread one
// step at a time, so exchanges on several threads share nothing but the TLS
// context (read-only once made) and the one idle connection the client
// keeps: after a complete exchange the server left open, the next exchange
// with the same origin reuses it instead of connecting again (a sender
// uploading an event at a time would otherwise set up a connection per
// event). The overall deadline bounds how long the io_context may run; a
// raised cancel stops it. A failed exchange destroys its connection, which
// also closes the socket. No proxy is used: on POSIX there is no system
// proxy to honour.
#include <poll.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <openssl/x509_vfy.h>

#include "core/text.h"
#include "platform/http.h"
#include "platform/posix/net_posix.h"

namespace corvane::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using posix::ParsedUrl;

// Answer headers above this end the exchange: far above any real answer.
constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;

// An idle connection older than this is not reused: servers drop idle
// connections after a while, and one they dropped costs a failed upload.
constexpr std::chrono::seconds kMaxIdle{15};

// Headers the client writes itself from the URL and the body; a caller's
// copy would contradict them (and could split the message), so it is left
// out, as Go's client does.
bool OwnedByClient(std::string_view name) {
  for (std::string_view owned : {"host", "content-length", "transfer-encoding", "trailer"}) {
    if (text::EqualsIgnoreCase(name, owned)) return true;
  }
  return false;
}

// The kind of a failed connect.
HttpFailure ConnectFailure(const boost::system::error_code& ec) {
  if (ec == asio::error::connection_refused) return HttpFailure::kRefused;
  if (ec == asio::error::timed_out) return HttpFailure::kTimedOut;
  return HttpFailure::kOther;
}

// The kind of a failed read or write on an open connection.
HttpFailure TransferFailure(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) return HttpFailure::kTooBig;
  if (ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
      ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == asio::ssl::error::stream_truncated) {
    return HttpFailure::kConnectionLost;
  }
  if (ec.category() == make_error_code(http::error::bad_version).category()) {
    return HttpFailure::kBadAnswer;
  }
  if (ec == asio::error::timed_out) return HttpFailure::kTimedOut;
  return HttpFailure::kOther;
}

// The kind of a failed TLS handshake: the certificate check's own verdict
// when it was that, else how the connection ended.
HttpFailure HandshakeFailure(const boost::system::error_code& ec, SSL* ssl) {
  if (ec.category() == asio::error::get_ssl_category()) {
    switch (SSL_get_verify_result(ssl)) {
      case X509_V_OK:
        return HttpFailure::kTls;
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
      case X509_V_ERR_EMAIL_MISMATCH:
        return HttpFailure::kWrongName;
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      case X509_V_ERR_CERT_UNTRUSTED:
      case X509_V_ERR_CERT_REJECTED:
        return HttpFailure::kUntrusted;
      default:
        return HttpFailure::kCertificate;
    }
  }
  HttpFailure kind = TransferFailure(ec);
  return kind == HttpFailure::kOther ? HttpFailure::kTls : kind;
}

// Drives one asynchronous step after another on the io_context of the
// connection in use.
class Steps {
 public:
  explicit Steps(std::chrono::milliseconds timeout)
      : has_deadline_(timeout.count() > 0), deadline_(Clock::now() + timeout) {}

  // The io_context the next steps run on.
  void Attach(asio::io_context* io) {
    std::lock_guard<std::mutex> lock(mu_);
    io_ = io;
  }

  // Called from any thread: stops the step running now, and every later one.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mu_);
    canceled_ = true;
    if (io_ != nullptr) io_->stop();
  }

  // Runs the io_context until the step already started sets `done`. False
  // with *err when the deadline passed or the exchange was canceled first.
  bool Run(const bool& done, std::string_view step, HttpFailure* kind, std::string* err) {
    bool canceled = false;
    asio::io_context* io = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      io = io_;
      io->restart();
      // A Cancel from here on leaves io stopped, so run returns at once;
      // one from before is seen here.
      canceled = canceled_;
    }
    if (!canceled) {
      if (has_deadline_) {
        io->run_until(deadline_);
      } else {
        io->run();
      }
    }
    if (done) return true;
    if (Canceled()) {
      *kind = HttpFailure::kCanceled;
      *err = "canceled";
    } else if (has_deadline_ && Clock::now() >= deadline_) {
      *kind = HttpFailure::kTimedOut;
      *err = "timed out during " + std::string(step);
    } else {
      *kind = HttpFailure::kOther;
      *err = std::string(step) + " did not finish";
    }
    return false;
  }

 private:
  bool Canceled() {
    std::lock_guard<std::mutex> lock(mu_);
    return canceled_;
  }

  std::mutex mu_;
  asio::io_context* io_ = nullptr;
  bool canceled_ = false;
  const bool has_deadline_;
  const Clock::time_point deadline_;
};

// One connection with the io_context its socket belongs to.
struct Connection {
  explicit Connection(ssl::context* tls) {
    if (tls != nullptr) {
      secure = std::make_unique<ssl::stream<tcp::socket>>(io, *tls);
    } else {
      plain = std::make_unique<tcp::socket>(io);
    }
  }
  tcp::socket& socket() { return secure ? secure->next_layer() : *plain; }

  // True when the server has neither closed it nor sent anything unasked
  // since the last answer, as far as can be seen without reading.
  bool Usable() {
    pollfd p{socket().native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  asio::io_context io{1};  // destroyed last, after the streams
  std::unique_ptr<ssl::stream<tcp::socket>> secure;
  std::unique_ptr<tcp::socket> plain;
  std::string origin;  // scheme, host and port it was opened for
  Clock::time_point idle_since;
};

class PosixHttpClient final : public HttpClient {
 public:
  explicit PosixHttpClient(const HttpClientOptions& opts) : opts_(opts) {
    if (opts_.max_body == 0) opts_.max_body = kMaxBodyBytes;
  }

  bool Do(const HttpRequest& req, const Notification* cancel, HttpResponse* resp,
          std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    HttpResponse ignored;
    if (resp == nullptr) resp = &ignored;
    HttpFailure kind = HttpFailure::kOther;
    bool ok = false;
    // The HTTP library throws on what it cannot hold; nothing of that may
    // leave the exchange (it runs on the caller's worker thread).
    try {
      ok = Exchange(req, cancel, resp, &kind, err);
    } catch (const std::length_error& e) {
      kind = HttpFailure::kUnusable;
      *err = std::string("the request cannot be made: ") + e.what();
    } catch (const std::exception& e) {
      kind = HttpFailure::kOther;
      *err = std::string("the exchange failed: ") + e.what();
    }
    if (!ok) resp->failure = kind;
    return ok;
  }

 private:
  bool Exchange(const HttpRequest& req, const Notification* cancel, HttpResponse* resp,
                HttpFailure* kind, std::string* err) {
    ParsedUrl url;
    *kind = HttpFailure::kUnusable;
    if (!posix::ParseUrl(req.url, false, &url, err)) return false;
    if (!ValidToken(req.method)) {
      *err = "invalid method \"" + req.method.substr(0, 40) + "\"";
      return false;
    }
    if (!posix::ValidHeaders(req.headers, err)) return false;
    if (url.authority.size() > kMaxHeaderFieldBytes) {
      *err = "the host name is too long (" + std::to_string(url.host.size()) + " bytes)";
      return false;
    }
    for (const auto& [name, value] : req.headers) {
      if (name.size() > kMaxHeaderFieldBytes || value.size() > kMaxHeaderFieldBytes) {
        *err = "header " + name.substr(0, 100) + " is too long (" +
               std::to_string(name.size() + value.size()) + " bytes)";
        return false;
      }
    }
    ssl::context* tls = nullptr;
    if (url.tls && (tls = Tls(err)) == nullptr) {
      *kind = HttpFailure::kOther;
      return false;
    }
    if (cancel != nullptr && cancel->HasBeenNotified()) {
      *kind = HttpFailure::kCanceled;
      *err = "canceled";
      return false;
    }

    http::request<http::string_body> msg;
    msg.version(11);
    msg.method_string(req.method);
    msg.target(url.target);
    msg.set(http::field::host, url.authority);
    for (const auto& [name, value] : req.headers) {
      if (!OwnedByClient(name)) msg.insert(name, value);
    }
    msg.body() = req.body;
    msg.prepare_payload();

    std::string origin =
        (url.tls ? "https://" : "http://") + url.host + ":" + std::to_string(url.port);
    std::unique_ptr<Connection> conn = TakeIdle(origin);
    const bool reused = conn != nullptr;
    if (!reused) {
      conn = std::make_unique<Connection>(tls);
      conn->origin = std::move(origin);
    }
    Steps steps(opts_.timeout);
    steps.Attach(&conn->io);
    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [&steps] { steps.Cancel(); });

    HttpResponse out;
    bool keep = false;
    bool ok = false;
    if (url.tls) {
      ok = Exchange(*conn->secure, conn->io, steps, url, reused, msg, req.body_only_for_200, &out,
                    &keep, kind, err);
    } else {
      ok = Exchange(*conn->plain, conn->io, steps, url, reused, msg, req.body_only_for_200, &out,
                    &keep, kind, err);
    }
    on_cancel.reset();
    if (!ok) return false;
    if (keep) PutIdle(std::move(conn));
    *resp = std::move(out);
    return true;
  }

  // The TLS context, made at the first https exchange: loading the trust
  // store costs time and memory that a client of http:// URLs never needs.
  ssl::context* Tls(std::string* err) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!tls_ && tls_err_.empty()) tls_ = posix::NewTlsContext(opts_.mode, &tls_err_);
    if (!tls_) *err = tls_err_;
    return tls_.get();
  }

  // The idle connection to `origin`, when there is one still fit for use.
  std::unique_ptr<Connection> TakeIdle(const std::string& origin) {
    std::unique_ptr<Connection> conn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_ || idle_->origin != origin) return nullptr;
      conn = std::move(idle_);
    }
    if (Clock::now() - conn->idle_since >= kMaxIdle || !conn->Usable()) return nullptr;
    return conn;
  }

  // Keeps `conn` for the next exchange; it replaces an older idle one,
  // which closes as this returns, outside the lock.
  void PutIdle(std::unique_ptr<Connection> conn) {
    conn->idle_since = Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    idle_.swap(conn);
  }

  template <class Stream>
  bool Exchange(Stream& stream, asio::io_context& io, Steps& steps, const ParsedUrl& url,
                bool reused, http::request<http::string_body>& msg, bool body_only_for_200,
                HttpResponse* out, bool* keep, HttpFailure* kind, std::string* err) {
    tcp::socket& socket = beast::get_lowest_layer(stream);
    boost::system::error_code ec;
    bool done = false;
    auto complete = [&](const boost::system::error_code& e, auto&&...) {
      ec = e;
      done = true;
    };
    // Clears the outcome before an operation is started.
    auto reset = [&] {
      done = false;
      ec = {};
    };
    auto step = [&](std::string_view what) { return steps.Run(done, what, kind, err); };
    // The kind of the failure that the next `return false` reports.
    auto fail = [&](HttpFailure k) {
      *kind = k;
      return false;
    };

    // A reused connection is past its connect and TLS handshake.
    if (!reused) {
      tcp::endpoint ep;
      if (posix::LiteralEndpoint(url, &ep)) {
        reset();
        socket.async_connect(ep, complete);
        if (!step("connect")) return false;
      } else {
        tcp::resolver resolver(io);
        tcp::resolver::results_type results;
        reset();
        resolver.async_resolve(
            url.host, std::to_string(url.port),
            [&](const boost::system::error_code& e, tcp::resolver::results_type r) {
              ec = e;
              results = std::move(r);
              done = true;
            });
        if (!step("name lookup")) return false;
        if (ec) {
          *err = posix::Describe("cannot find " + url.host, ec);
          return fail(ec == asio::error::operation_aborted ? HttpFailure::kOther
                                                           : HttpFailure::kNameNotFound);
        }
        reset();
        asio::async_connect(socket, results, complete);
        if (!step("connect")) return false;
      }
      if (ec) {
        *err = posix::Describe("connect " + url.authority, ec);
        return fail(ConnectFailure(ec));
      }
      // Requests and answers are written whole; nothing is gained by delay.
      socket.set_option(tcp::no_delay(true), ec);

      if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
        if (!posix::PrepareTls(stream.native_handle(), opts_.mode, url, err)) {
          return fail(HttpFailure::kUnusable);
        }
        // Nothing of the request is written before this handshake, and with it
        // the certificate check, has succeeded.
        reset();
        stream.async_handshake(ssl::stream_base::client, complete);
        if (!step("TLS handshake")) return false;
        if (ec) {
          *err =
              posix::Describe("TLS handshake with " + url.authority, ec, stream.native_handle());
          return fail(HandshakeFailure(ec, stream.native_handle()));
        }
      }
    }

    reset();
    http::async_write(stream, msg, complete);
    if (!step("send")) return false;
    if (ec) {
      *err = posix::Describe("send to " + url.authority, ec);
      return fail(TransferFailure(ec));
    }

    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    // The limit applies once the status is known: a refused answer that is
    // not read need not fit.
    parser.body_limit(boost::none);
    if (msg.method() == http::verb::head) parser.skip(true);
    posix::QuickAck(socket.native_handle());  // the answer's pieces are acknowledged at once
    reset();
    http::async_read_header(stream, buf, parser, complete);
    if (!step("read of the answer")) return false;
    if (ec) {
      *err = posix::Describe("read the answer from " + url.authority, ec);
      return fail(TransferFailure(ec));
    }
    int status = static_cast<int>(parser.get().result_int());
    if (body_only_for_200 && status != 200) {
      // The unread body is still on the connection, so it is not kept.
      out->status = status;
      out->body.clear();
      return true;
    }
    const std::string too_big = "answer body above " + std::to_string(opts_.max_body) + " bytes";
    if (auto len = parser.content_length(); len && *len > opts_.max_body) {
      *err = too_big;
      return fail(HttpFailure::kTooBig);
    }
    parser.body_limit(opts_.max_body);
    if (!parser.is_done()) {
      posix::QuickAck(socket.native_handle());
      reset();
      http::async_read(stream, buf, parser, complete);
      if (!step("read of the answer body")) return false;
      if (ec == http::error::body_limit) {
        *err = too_big;
        return fail(HttpFailure::kTooBig);
      }
      if (ec) {
        *err = posix::Describe("read the answer body from " + url.authority, ec);
        return fail(TransferFailure(ec));
      }
    }
    out->status = status;
    out->body = std::move(parser.get().body());
    *keep = parser.is_done() && parser.keep_alive() && msg.keep_alive() && buf.size() == 0;
    return true;
  }

  HttpClientOptions opts_;
  std::mutex mu_;
  std::shared_ptr<ssl::context> tls_;  // guarded by mu_ until made; outlives idle_
  std::string tls_err_;
  std::unique_ptr<Connection> idle_;  // guarded by mu_
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts) {
  return std::make_unique<PosixHttpClient>(opts);
}

}  // namespace corvane::platform
