// The HTTP client on Boost.Beast + OpenSSL.
//
// Each exchange gets a fresh connection and its own io_context, driven on
// the calling thread one step at a time, so exchanges on several threads
// share nothing but the TLS context (read-only once made). The overall
// deadline bounds how long the io_context may run; a raised cancel stops it.
// An abandoned step is destroyed with its io_context, which also closes the
// socket. No proxy is used: on POSIX there is no system proxy to honour.
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <type_traits>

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

// Headers the client writes itself from the URL and the body; a caller's
// copy would contradict them (and could split the message), so it is left
// out, as Go's client does.
bool OwnedByClient(std::string_view name) {
  for (std::string_view owned : {"host", "content-length", "transfer-encoding", "trailer"}) {
    if (posix::EqualsIgnoreCase(name, owned)) return true;
  }
  return false;
}

// Drives one asynchronous step after another on `io`.
class Steps {
 public:
  Steps(asio::io_context& io, std::chrono::milliseconds timeout)
      : io_(io), has_deadline_(timeout.count() > 0), deadline_(Clock::now() + timeout) {}

  // Called from any thread: stops the step running now, and every later one.
  void Cancel() {
    canceled_ = true;
    io_.stop();
  }

  // Runs `io` until the step already started sets `done`. False with *err
  // when the deadline passed or the exchange was canceled first.
  bool Run(const bool& done, std::string_view step, std::string* err) {
    io_.restart();
    // Checked after restart: a Cancel from here on leaves io stopped, so run
    // returns at once; one from before is seen here.
    if (!canceled_) {
      if (has_deadline_) {
        io_.run_until(deadline_);
      } else {
        io_.run();
      }
    }
    if (done) return true;
    if (canceled_) {
      *err = "canceled";
    } else if (has_deadline_ && Clock::now() >= deadline_) {
      *err = "timed out during " + std::string(step);
    } else {
      *err = std::string(step) + " did not finish";
    }
    return false;
  }

 private:
  asio::io_context& io_;
  const bool has_deadline_;
  const Clock::time_point deadline_;
  std::atomic<bool> canceled_{false};
};

class PosixHttpClient final : public HttpClient {
 public:
  explicit PosixHttpClient(const HttpClientOptions& opts) : opts_(opts) {
    if (opts_.max_body == 0) opts_.max_body = kMaxBodyBytes;
    tls_ = posix::NewTlsContext(opts_.mode, &tls_err_);
  }

  bool Do(const HttpRequest& req, const Notification* cancel, HttpResponse* resp,
          std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    HttpResponse ignored;
    if (resp == nullptr) resp = &ignored;
    ParsedUrl url;
    if (!posix::ParseUrl(req.url, false, &url, err)) return false;
    if (!posix::ValidHeaderName(req.method)) {
      *err = "invalid method \"" + req.method.substr(0, 40) + "\"";
      return false;
    }
    if (!posix::ValidHeaders(req.headers, err)) return false;
    if (url.tls && !tls_) {
      *err = tls_err_;
      return false;
    }
    if (cancel != nullptr && cancel->HasBeenNotified()) {
      *err = "canceled";
      return false;
    }

    http::request<http::string_body> msg;
    msg.version(11);
    msg.method_string(req.method);
    msg.target(url.target);
    msg.set(http::field::host, url.host_header);
    for (const auto& [name, value] : req.headers) {
      if (!OwnedByClient(name)) msg.insert(name, value);
    }
    msg.body() = req.body;
    msg.prepare_payload();

    asio::io_context io(1);
    Steps steps(io, opts_.timeout);
    std::optional<ScopedCallback> on_cancel;
    if (cancel != nullptr) on_cancel.emplace(*cancel, [&steps] { steps.Cancel(); });

    HttpResponse out;
    bool ok = false;
    if (url.tls) {
      ssl::stream<tcp::socket> stream(io, *tls_);
      ok = Exchange(stream, io, steps, url, msg, req.body_only_for_200, &out, err);
    } else {
      tcp::socket stream(io);
      ok = Exchange(stream, io, steps, url, msg, req.body_only_for_200, &out, err);
    }
    if (!ok) return false;
    *resp = std::move(out);
    return true;
  }

 private:
  template <class Stream>
  bool Exchange(Stream& stream, asio::io_context& io, Steps& steps, const ParsedUrl& url,
                http::request<http::string_body>& msg, bool body_only_for_200, HttpResponse* out,
                std::string* err) {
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
      *err = posix::Describe("connect " + url.host_header, ec);
      return false;
    }

    if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
      if (!posix::PrepareTls(stream.native_handle(), opts_.mode, url, err)) return false;
      // Nothing of the request is written before this handshake, and with it
      // the certificate check, has succeeded.
      reset();
      stream.async_handshake(ssl::stream_base::client, complete);
      if (!step("TLS handshake")) return false;
      if (ec) {
        *err = posix::Describe("TLS handshake with " + url.host_header, ec, stream.native_handle());
        return false;
      }
    }

    reset();
    http::async_write(stream, msg, complete);
    if (!step("send")) return false;
    if (ec) {
      *err = posix::Describe("send to " + url.host_header, ec);
      return false;
    }

    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    // The limit applies once the status is known: a refused answer that is
    // not read need not fit.
    parser.body_limit(boost::none);
    if (msg.method() == http::verb::head) parser.skip(true);
    reset();
    http::async_read_header(stream, buf, parser, complete);
    if (!step("read of the answer")) return false;
    if (ec) {
      *err = posix::Describe("read the answer from " + url.host_header, ec);
      return false;
    }
    int status = static_cast<int>(parser.get().result_int());
    if (body_only_for_200 && status != 200) {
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
      reset();
      http::async_read(stream, buf, parser, complete);
      if (!step("read of the answer body")) return false;
      if (ec == http::error::body_limit) {
        *err = too_big;
        return false;
      }
      if (ec) {
        *err = posix::Describe("read the answer body from " + url.host_header, ec);
        return false;
      }
    }
    out->status = status;
    out->body = std::move(parser.get().body());
    return true;
  }

  HttpClientOptions opts_;
  std::shared_ptr<ssl::context> tls_;
  std::string tls_err_;
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts) {
  return std::make_unique<PosixHttpClient>(opts);
}

}  // namespace corvane::platform
