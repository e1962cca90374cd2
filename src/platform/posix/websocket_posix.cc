// The WebSocket client on Boost.Beast + OpenSSL.
//
// Each connection owns an io_context run by one thread of its own (joined in
// the destructor). Every touch of the stream happens on that thread: the
// public calls post their operation there and wait for its completion, and
// Close and a raised cancel post the closing of the socket, which makes a
// pending operation end at once. So a Read blocked on one thread ends
// promptly when another thread calls Close, without a data race.
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/text.h"
#include "platform/posix/net_posix.h"
#include "platform/websocket.h"

namespace corvane::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using posix::ParsedUrl;

// Headers the WebSocket handshake writes itself; a caller's copy would break it.
bool OwnedByHandshake(std::string_view name) {
  for (std::string_view owned :
       {"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version",
        "sec-websocket-protocol", "sec-websocket-extensions", "content-length",
        "transfer-encoding"}) {
    if (text::EqualsIgnoreCase(name, owned)) return true;
  }
  return false;
}

// A read buffer grown above this by a big message is given back after it.
constexpr std::size_t kKeptReadBuffer = std::size_t{256} * 1024;

// How long the closing handshake may take when the peer starts one.
constexpr std::chrono::seconds kClosingTimeout{2};

// The completion of one operation, waited for on the caller's thread.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  boost::system::error_code ec;
};

struct Complete {
  std::shared_ptr<Pending> p;
  template <class... Rest>
  void operator()(const boost::system::error_code& ec, Rest&&...) const {
    {
      std::lock_guard<std::mutex> lock(p->mu);
      p->ec = ec;
      p->done = true;
    }
    p->cv.notify_all();
  }
};

template <class Next>  // tcp::socket or ssl::stream<tcp::socket>
class PosixWebSocket final : public WebSocket {
  static constexpr bool kTls = std::is_same_v<Next, ssl::stream<tcp::socket>>;

 public:
  PosixWebSocket(std::shared_ptr<ssl::context> tls, const WebSocketOptions& opts)
      : tls_(std::move(tls)),
        read_limit_(opts.read_limit == 0 ? kMaxMessageBytes : opts.read_limit),
        accept_(opts.accept),
        work_(asio::make_work_guard(io_)),
        ws_(MakeStream()) {
    thread_ = std::thread([this] { io_.run(); });
  }

  ~PosixWebSocket() override {
    Close();
    // After the close above, so the socket is shut before the loop ends;
    // whatever is still pending is destroyed with io_.
    asio::post(io_, [this] { io_.stop(); });
    work_.reset();
    thread_.join();
  }

  PosixWebSocket(const PosixWebSocket&) = delete;
  PosixWebSocket& operator=(const PosixWebSocket&) = delete;

  bool Handshake(const ParsedUrl& url, const WebSocketOptions& opts, const Notification* cancel,
                 std::string* err) {
    if (opts.handshake_timeout.count() > 0) {
      asio::post(io_, [this, d = opts.handshake_timeout] {
        timer_.expires_after(d);
        timer_.async_wait([this](const boost::system::error_code& ec) {
          if (ec || handshake_done_) return;
          timed_out_ = true;
          CloseNow();
        });
      });
    }
    auto fail = [&](const std::string& step, const boost::system::error_code& ec, bool canceled,
                    SSL* ssl = nullptr) {
      if (canceled) {
        *err = "canceled";
      } else if (timed_out_) {
        *err = "WebSocket handshake with " + url.authority + " timed out";
      } else {
        *err = posix::Describe(step, ec, ssl);
      }
      return false;
    };

    bool canceled = false;
    boost::system::error_code ec;
    tcp::endpoint ep;
    if (posix::LiteralEndpoint(url, &ep)) {
      ec =
          Await([this, ep](
                    const Complete& done) { beast::get_lowest_layer(ws_).async_connect(ep, done); },
                cancel, &canceled);
    } else {
      tcp::resolver::results_type results;
      ec = Await(
          [this, &url, &results](const Complete& done) {
            resolver_.async_resolve(url.host, std::to_string(url.port),
                                    [done, &results](const boost::system::error_code& e,
                                                     tcp::resolver::results_type r) {
                                      results = std::move(r);
                                      done(e);
                                    });
          },
          cancel, &canceled);
      if (ec || canceled) return fail("cannot find " + url.host, ec, canceled);
      ec = Await(
          [this, &results](const Complete& done) {
            asio::async_connect(beast::get_lowest_layer(ws_), results, done);
          },
          cancel, &canceled);
    }
    if (ec || canceled) return fail("connect " + url.authority, ec, canceled);

    if constexpr (kTls) {
      SSL* ssl = ws_.next_layer().native_handle();
      if (!posix::PrepareTls(ssl, opts.mode, url, err)) return false;
      ec = Await(
          [this](const Complete& done) {
            ws_.next_layer().async_handshake(ssl::stream_base::client, done);
          },
          cancel, &canceled);
      if (ec || canceled) return fail("TLS handshake with " + url.authority, ec, canceled, ssl);
    }

    websocket::response_type res;
    ec = Await(
        [this, &url, &opts, &res](const Complete& done) {
          ws_.set_option(websocket::stream_base::decorator(
              [headers = opts.headers, sub = opts.subprotocol](websocket::request_type& req) {
                for (const auto& [name, value] : headers) {
                  if (!OwnedByHandshake(name)) req.insert(name, value);
                }
                if (!sub.empty()) req.set(http::field::sec_websocket_protocol, sub);
              }));
          ws_.read_message_max(0);  // see ReadPart
          ws_.async_handshake(res, url.authority, url.target, done);
        },
        cancel, &canceled);
    if (!ec && !canceled) {
      // Ends the deadline; should it have fired first, the socket is closed
      // and timed_out_ says so. From now on only a closing handshake the
      // peer starts is timed, so a peer that then never closes its side
      // cannot hold a Read.
      bool unused = false;
      Await(
          [this](const Complete& done) {
            handshake_done_ = true;
            timer_.cancel();
            websocket::stream_base::timeout t{};
            t.handshake_timeout = kClosingTimeout;
            t.idle_timeout = websocket::stream_base::none();
            t.keep_alive_pings = false;
            ws_.set_option(t);
            done(boost::system::error_code());
          },
          nullptr, &unused);
    }
    if (timed_out_) return fail("", ec, false);
    if (ec == websocket::error::upgrade_declined && !canceled) {
      *err = "WebSocket upgrade refused by " + url.authority + ": HTTP " +
             std::to_string(res.result_int());
      if (!res.reason().empty()) *err += " " + std::string(res.reason());
      return false;
    }
    if (ec || canceled) return fail("WebSocket handshake with " + url.authority, ec, canceled);
    if (!opts.subprotocol.empty() && res[http::field::sec_websocket_protocol] != opts.subprotocol) {
      *err = "WebSocket server " + url.authority + " did not choose the subprotocol \"" +
             opts.subprotocol + "\"";
      return false;
    }
    return true;
  }

  bool SendText(std::string_view msg, const Notification* cancel, std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    std::lock_guard<std::mutex> lock(send_mu_);
    if (closed_) return Closed(err);
    bool canceled = false;
    boost::system::error_code ec = Await(
        [this, msg](const Complete& done) {
          ws_.text(true);
          ws_.async_write(asio::buffer(msg.data(), msg.size()), done);
        },
        cancel, &canceled);
    if (!ec && !canceled) return true;
    if (canceled) {
      *err = "canceled";
    } else if (close_called_) {
      Closed(err);
    } else {
      *err = posix::Describe("WebSocket send", ec);
    }
    Close();
    return false;
  }

  bool Read(std::string* msg, const Notification* cancel, std::string* err) override {
    std::string scratch;
    if (err == nullptr) err = &scratch;
    std::lock_guard<std::mutex> lock(read_mu_);
    if (closed_) return Closed(err);
    bool canceled = false;
    // buf_ is filled on the io thread and emptied here, after the
    // completion; read_mu_ keeps one Read at a time.
    boost::system::error_code ec =
        Await([this](const Complete& done) { ReadPart(done); }, cancel, &canceled);
    if (!ec && !canceled) {
      msg->assign(static_cast<const char*>(buf_.data().data()), buf_.size());
      buf_.consume(buf_.size());
      if (buf_.capacity() > kKeptReadBuffer) buf_.shrink_to_fit();
      return true;
    }
    if (canceled) {
      *err = "canceled";
    } else if (close_called_) {
      Closed(err);
    } else if (ec == websocket::error::message_too_big) {
      *err = "WebSocket message above the read limit";
    } else {
      *err = posix::Describe("WebSocket read", ec);
    }
    Close();
    return false;
  }

  void Close() override {
    close_called_ = true;
    Shut();
  }

 private:
  websocket::stream<Next> MakeStream() {
    if constexpr (kTls) {
      return websocket::stream<Next>(io_, *tls_);
    } else {
      return websocket::stream<Next>(io_);
    }
  }

  bool Closed(std::string* err) {
    *err = "WebSocket connection closed";
    return false;
  }

  // Closes the socket on the io thread; safe from any thread, idempotent.
  void Shut() {
    if (closed_.exchange(true)) return;
    asio::post(io_, [this] { CloseNow(); });
  }

  // Reads the rest of one message into buf_, io thread only; a whole
  // message that accept_ refuses is dropped here and the next one read, so
  // it never wakes the reading thread. The limit is kept here rather than
  // by Beast, which would answer an oversized message with a closing
  // handshake and report that handshake's failure instead.
  void ReadPart(Complete done) {
    ws_.async_read_some(
        buf_, read_limit_ + 1 - buf_.size(),
        [this, done = std::move(done)](const boost::system::error_code& ec, std::size_t) mutable {
          if (ec) return done(ec);
          if (buf_.size() > read_limit_) return done(websocket::error::message_too_big);
          if (!ws_.is_message_done()) return ReadPart(std::move(done));
          if (!accept_ || accept_(std::string_view(static_cast<const char*>(buf_.data().data()),
                                                   buf_.size()))) {
            return done(ec);
          }
          buf_.consume(buf_.size());
          if (buf_.capacity() > kKeptReadBuffer) buf_.shrink_to_fit();
          ReadPart(std::move(done));
        });
  }

  // io thread only.
  void CloseNow() {
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
    resolver_.cancel();
    timer_.cancel();
  }

  // Starts an operation on the io thread through `start`, which hands it the
  // completion, and waits for that completion. A raised `cancel` meanwhile
  // closes the connection, so the operation ends at once; *canceled tells.
  template <class Start>
  boost::system::error_code Await(Start start, const Notification* cancel, bool* canceled) {
    auto p = std::make_shared<Pending>();
    asio::post(io_, [start = std::move(start), p]() mutable { start(Complete{p}); });
    std::atomic<bool> cancel_seen{false};
    {
      std::optional<ScopedCallback> on_cancel;
      if (cancel != nullptr) {
        on_cancel.emplace(*cancel, [this, &cancel_seen] {
          cancel_seen = true;
          Shut();
        });
      }
      std::unique_lock<std::mutex> lock(p->mu);
      p->cv.wait(lock, [&] { return p->done; });
    }
    *canceled = cancel_seen;
    std::lock_guard<std::mutex> lock(p->mu);
    return p->ec;
  }

  std::shared_ptr<ssl::context> tls_;  // outlives the stream
  const std::size_t read_limit_;
  const std::function<bool(std::string_view)> accept_;
  // The message being read; kept between messages so that a steady stream
  // of them reuses one allocation, unless a rare big one grew it.
  beast::flat_buffer buf_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  websocket::stream<Next> ws_;
  tcp::resolver resolver_{io_};
  asio::steady_timer timer_{io_};
  bool handshake_done_ = false;  // io thread only
  std::atomic<bool> timed_out_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> close_called_{false};
  std::mutex send_mu_;
  std::mutex read_mu_;
  std::thread thread_;
};

template <class Next>
std::unique_ptr<WebSocket> Dial(std::shared_ptr<ssl::context> tls, const ParsedUrl& url,
                                const WebSocketOptions& opts, const Notification* cancel,
                                std::string* err) {
  auto conn = std::make_unique<PosixWebSocket<Next>>(std::move(tls), opts);
  if (!conn->Handshake(url, opts, cancel, err)) return nullptr;  // the destructor closes and joins
  return conn;
}

}  // namespace

std::unique_ptr<WebSocket> DialWebSocket(const std::string& url, const WebSocketOptions& opts,
                                         const Notification* cancel, std::string* err) {
  std::string scratch;
  if (err == nullptr) err = &scratch;
  ParsedUrl u;
  if (!posix::ParseUrl(url, true, &u, err)) return nullptr;
  if (!posix::ValidHeaders(opts.headers, err)) return nullptr;
  if (!opts.subprotocol.empty() && !ValidToken(opts.subprotocol)) {
    *err = "invalid WebSocket subprotocol \"" + opts.subprotocol.substr(0, 40) + "\"";
    return nullptr;
  }
  if (cancel != nullptr && cancel->HasBeenNotified()) {
    *err = "canceled";
    return nullptr;
  }
  if (!u.tls) return Dial<tcp::socket>(nullptr, u, opts, cancel, err);
  std::shared_ptr<ssl::context> tls = posix::NewTlsContext(opts.mode, err);
  if (!tls) return nullptr;
  return Dial<ssl::stream<tcp::socket>>(std::move(tls), u, opts, cancel, err);
}

}  // namespace corvane::platform
