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
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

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
  bool Run(const bool& done, std::string_view step, std::string* err) {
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
      *err = "canceled";
    } else if (has_deadline_ && Clock::now() >= deadline_) {
      *err = "timed out during " + std::string(step);
    } else {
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
    ParsedUrl url;
    if (!posix::ParseUrl(req.url, false, &url, err)) return false;
    if (!ValidToken(req.method)) {
      *err = "invalid method \"" + req.method.substr(0, 40) + "\"";
      return false;
    }
    if (!posix::ValidHeaders(req.headers, err)) return false;
    ssl::context* tls = nullptr;
    if (url.tls && (tls = Tls(err)) == nullptr) return false;
    if (cancel != nullptr && cancel->HasBeenNotified()) {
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
                    &keep, err);
    } else {
      ok = Exchange(*conn->plain, conn->io, steps, url, reused, msg, req.body_only_for_200, &out,
                    &keep, err);
    }
    on_cancel.reset();
    if (!ok) return false;
    if (keep) PutIdle(std::move(conn));
    *resp = std::move(out);
    return true;
  }

 private:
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
                HttpResponse* out, bool* keep, std::string* err) {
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
    auto step = [&](std::string_view what) { return steps.Run(done, what, err); };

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
          return false;
        }
        reset();
        asio::async_connect(socket, results, complete);
        if (!step("connect")) return false;
      }
      if (ec) {
        *err = posix::Describe("connect " + url.authority, ec);
        return false;
      }
      // Requests and answers are written whole; nothing is gained by delay.
      socket.set_option(tcp::no_delay(true), ec);

      if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
        if (!posix::PrepareTls(stream.native_handle(), opts_.mode, url, err)) return false;
        // Nothing of the request is written before this handshake, and with it
        // the certificate check, has succeeded.
        reset();
        stream.async_handshake(ssl::stream_base::client, complete);
        if (!step("TLS handshake")) return false;
        if (ec) {
          *err =
              posix::Describe("TLS handshake with " + url.authority, ec, stream.native_handle());
          return false;
        }
      }
    }

    reset();
    http::async_write(stream, msg, complete);
    if (!step("send")) return false;
    if (ec) {
      *err = posix::Describe("send to " + url.authority, ec);
      return false;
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
      return false;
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
      return false;
    }
    parser.body_limit(opts_.max_body);
    if (!parser.is_done()) {
      posix::QuickAck(socket.native_handle());
      reset();
      http::async_read(stream, buf, parser, complete);
      if (!step("read of the answer body")) return false;
      if (ec == http::error::body_limit) {
        *err = too_big;
        return false;
      }
      if (ec) {
        *err = posix::Describe("read the answer body from " + url.authority, ec);
        return false;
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
