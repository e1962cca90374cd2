// The HTTP client on posix::Socket (a plain socket, OpenSSL directly for
// https) with Beast's parser for the answers.
//
// The calling thread does each exchange with plain system calls: a write of
// the whole request, then reads until the answer is complete, each bounded
// by the overall deadline through poll(2); no reactor and no thread of its
// own, so a busy uploader costs a few system calls an exchange. Interim
// answers (1xx) before the answer are read past, as HTTP asks. Only a host
// name's lookup runs on Asio's resolver, which a deadline and a cancel can
// abandon. A raised cancel shuts the socket down, which ends a blocked call
// at once. Exchanges on several threads share nothing but the TLS context
// (read-only once made) and the one idle connection the client keeps: after
// a complete exchange the server left open, the next exchange with the same
// origin reuses it instead of connecting again (a sender uploading an event
// at a time would otherwise set up a connection per event). A failed
// exchange destroys its connection, which also closes the socket. No proxy
// is used: on POSIX there is no system proxy to honour.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/http.h"
#include "platform/posix/net_posix.h"
#include "platform/posix/socket_posix.h"

namespace corvane::platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using posix::Clock;
using posix::Deadline;
using posix::ParsedUrl;

// Answer headers above this end the exchange: far above any real answer.
constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;

// An idle connection older than this is not reused: servers drop idle
// connections after a while, and one dropped without a word (a router
// forgetting it) costs a failed upload. A connection the server closed, or
// sent anything on unasked (bytes that would be read as the next answer),
// is seen before reuse (Socket::Quiet) whatever its age. Longer than the
// sender's 30 s heartbeat, so that a recorder waiting for the client sends
// each heartbeat on the connection it has instead of a new TLS handshake.
constexpr std::chrono::seconds kMaxIdle{45};

// Headers the client writes itself from the URL and the body; a caller's
// copy would contradict them (and could split the message), so it is left
// out, as Go's client does.
bool OwnedByClient(std::string_view name) {
  for (std::string_view owned : {"host", "content-length", "transfer-encoding", "trailer"}) {
    if (text::EqualsIgnoreCase(name, owned)) return true;
  }
  return false;
}

// Answer bytes are read this many at a time.
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

// Runs an asynchronous name lookup on an io_context of its own, under the
// exchange's deadline; a cancel from another thread stops it.
class Lookup {
 public:
  // Called from any thread.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mu_);
    canceled_ = true;
    io_.stop();
  }

  bool Run(const ParsedUrl& url, Deadline deadline, std::vector<posix::SocketAddress>* out,
           HttpFailure* kind, std::string* err) {
    tcp::resolver resolver(io_);
    boost::system::error_code ec;
    tcp::resolver::results_type results;
    bool done = false;
    resolver.async_resolve(url.host, std::to_string(url.port),
                           [&](const boost::system::error_code& e, tcp::resolver::results_type r) {
                             ec = e;
                             results = std::move(r);
                             done = true;
                           });
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (canceled_) io_.stop();
    }
    if (deadline) {
      io_.run_until(*deadline);
    } else {
      io_.run();
    }
    if (!done) {
      std::lock_guard<std::mutex> lock(mu_);
      if (canceled_) {
        *kind = HttpFailure::kCanceled;
        *err = "canceled";
      } else {
        *kind = HttpFailure::kTimedOut;
        *err = "timed out during name lookup";
      }
      return false;
    }
    if (ec) {
      *err = posix::Describe("cannot find " + url.host, ec);
      *kind =
          ec == asio::error::operation_aborted ? HttpFailure::kOther : HttpFailure::kNameNotFound;
      return false;
    }
    out->clear();
    for (const auto& entry : results) {
      const tcp::endpoint ep = entry.endpoint();
      if (ep.size() > sizeof(sockaddr_storage)) continue;
      posix::SocketAddress a;
      std::memcpy(&a.addr, ep.data(), ep.size());
      a.len = static_cast<socklen_t>(ep.size());
      out->push_back(a);
    }
    if (out->empty()) {
      *kind = HttpFailure::kNameNotFound;
      *err = "cannot find " + url.host + ": no usable address";
      return false;
    }
    return true;
  }

 private:
  asio::io_context io_{1};
  std::mutex mu_;
  bool canceled_ = false;
};

// The kind of a failed TLS handshake: the certificate check's own verdict
// when it was that, else how the connection ended.
HttpFailure HandshakeFailure(const posix::Socket& socket) {
  switch (SSL_get_verify_result(socket.ssl())) {
    case X509_V_OK:
      break;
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
  return socket.lost() ? HttpFailure::kConnectionLost : HttpFailure::kTls;
}

// One connection, kept between exchanges while the server keeps it open.
struct Connection {
  posix::Socket socket;
  std::string origin;  // scheme, host and port it was opened for
  Clock::time_point idle_since;
};

// The request as it goes on the wire: the request line, Host, the caller's
// headers, Content-Length where the body or the method calls for one (as
// Beast's prepare_payload decides), and the body.
std::string RequestText(const HttpRequest& req, const ParsedUrl& url) {
  std::string out;
  out.reserve(256 + req.body.size());
  out.append(req.method).append(" ").append(url.target).append(" HTTP/1.1\r\nHost: ");
  out.append(url.authority).append("\r\n");
  for (const auto& [name, value] : req.headers) {
    if (OwnedByClient(name)) continue;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "OPTIONS") {
    out.append("Content-Length: ").append(std::to_string(req.body.size())).append("\r\n");
  }
  out.append("\r\n").append(req.body);
  return out;
}

// Whether the caller asked for the connection to close after the answer.
bool RequestCloses(const HttpRequest& req) {
  for (const auto& [name, value] : req.headers) {
    if (text::EqualsIgnoreCase(name, "connection") && posix::HasToken(value, "close")) return true;
  }
  return false;
}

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
    if (!Parse(req.url, &url, err)) return false;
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
    SSL_CTX* tls = nullptr;
    if (url.tls && (tls = Tls(err)) == nullptr) {
      *kind = HttpFailure::kOther;
      return false;
    }
    if (cancel != nullptr && cancel->HasBeenNotified()) {
      *kind = HttpFailure::kCanceled;
      *err = "canceled";
      return false;
    }
    Deadline deadline;
    if (opts_.timeout.count() > 0) deadline = Clock::now() + opts_.timeout;

    std::string origin =
        (url.tls ? "https://" : "http://") + url.host + ":" + std::to_string(url.port);
    std::unique_ptr<Connection> conn = TakeIdle(origin);
    const bool reused = conn != nullptr;
    if (!reused) {
      conn = std::make_unique<Connection>();
      conn->origin = std::move(origin);
    }
    HttpResponse out;
    bool keep = false;
    bool ok = false;
    {
      std::optional<ScopedCallback> on_cancel;
      if (cancel != nullptr) {
        on_cancel.emplace(*cancel, [s = &conn->socket] { s->Cancel(); });
      }
      ok = (reused || Open(*conn, url, tls, cancel, deadline, kind, err)) &&
           Transfer(conn->socket, url, req, deadline, &out, &keep, kind, err);
    }
    if (!ok) {
      if (conn->socket.canceled()) {
        *kind = HttpFailure::kCanceled;
        *err = "canceled";
      }
      return false;
    }
    if (keep && !conn->socket.shut()) PutIdle(std::move(conn));
    *resp = std::move(out);
    return true;
  }

  // Connects `conn` to the URL's host and, for https, makes the TLS
  // handshake, with the certificate check, before anything is written.
  bool Open(Connection& conn, const ParsedUrl& url, SSL_CTX* tls, const Notification* cancel,
            Deadline deadline, HttpFailure* kind, std::string* err) {
    std::vector<posix::SocketAddress> addrs;
    if (url.host_is_ip) {
      if (!posix::LookUp(url, &addrs, err)) {
        *kind = HttpFailure::kUnusable;
        return false;
      }
    } else {
      Lookup lookup;
      std::optional<ScopedCallback> on_cancel;
      if (cancel != nullptr) on_cancel.emplace(*cancel, [&lookup] { lookup.Cancel(); });
      if (!lookup.Run(url, deadline, &addrs, kind, err)) return false;
    }
    int error = 0;
    if (!conn.socket.Connect(addrs, deadline, &error)) {
      if (conn.socket.timed_out()) return TimedOut("connect", kind, err);
      *err = "connect " + url.authority + ": " + std::strerror(error);
      *kind = error == ECONNREFUSED ? HttpFailure::kRefused
              : error == ETIMEDOUT  ? HttpFailure::kTimedOut
                                    : HttpFailure::kOther;
      return false;
    }
    if (tls == nullptr) return true;
    if (!conn.socket.StartTls(tls, opts_.mode, url, deadline, err)) {
      if (conn.socket.timed_out()) return TimedOut("TLS handshake", kind, err);
      *kind = conn.socket.ssl() == nullptr ? HttpFailure::kTls : HandshakeFailure(conn.socket);
      return false;
    }
    return true;
  }

  static bool TimedOut(std::string_view step, HttpFailure* kind, std::string* err) {
    *kind = HttpFailure::kTimedOut;
    *err = "timed out during " + std::string(step);
    return false;
  }

  // Writes the request and reads its answer on an open connection.
  bool Transfer(posix::Socket& socket, const ParsedUrl& url, const HttpRequest& req,
                Deadline deadline, HttpResponse* out, bool* keep, HttpFailure* kind,
                std::string* err) {
    const std::string request = RequestText(req, url);
    std::string why;
    if (!socket.WriteAll(request.data(), request.size(), deadline, &why)) {
      if (socket.timed_out()) return TimedOut("send", kind, err);
      *err = "send to " + url.authority + ": " + why;
      *kind = socket.lost() ? HttpFailure::kConnectionLost : HttpFailure::kOther;
      return false;
    }

    // Received bytes not yet taken by the parser, and the read buffer.
    std::string buf;
    char chunk[kReadChunk];
    bool ended = false;  // the server closed its side
    // One parser a message: Beast's cannot be reused, and an interim answer
    // is a message of its own (complete after its head).
    std::optional<http::response_parser<http::string_body>> parser;
    std::size_t taken = 0;                  // bytes the current parser took
    boost::system::error_code parse_error;  // the parser's, when it failed
    // Feeds the parser until `enough` holds; false with the failure set.
    auto feed = [&](auto enough, std::string_view step, std::string_view what) {
      for (;;) {
        while (!enough() && !buf.empty()) {
          boost::system::error_code ec;
          const std::size_t used = parser->put(asio::buffer(buf.data(), buf.size()), ec);
          buf.erase(0, used);
          taken += used;
          if (ec == http::error::need_more) break;
          if (ec) {
            parse_error = ec;
            return ParseFailed(ec, url, what, kind, err);
          }
          if (used == 0) break;
        }
        if (enough()) return true;
        if (ended) {
          // The end completes only an answer whose body runs to it.
          boost::system::error_code ec = http::error::partial_message;
          if (parser->got_some()) parser->put_eof(ec);
          if (ec) return ParseFailed(ec, url, what, kind, err);
          if (enough()) return true;
          *kind = HttpFailure::kConnectionLost;
          *err = std::string(what) + " from " + url.authority + ": connection closed by the peer";
          return false;
        }
        posix::QuickAck(socket.fd());  // the answer's pieces are acknowledged at once
        std::size_t got = 0;
        std::string read_err;
        if (!socket.ReadSome(chunk, sizeof chunk, deadline, &got, &read_err)) {
          if (socket.timed_out()) return TimedOut(step, kind, err);
          if (!socket.shut() && socket.peer_ended()) {
            // For an answer whose body runs to the close, the end completes it.
            ended = true;
            continue;
          }
          *err = std::string(what) + " from " + url.authority + ": " + read_err;
          *kind = socket.lost() ? HttpFailure::kConnectionLost : HttpFailure::kOther;
          return false;
        }
        buf.append(chunk, got);
      }
    };
    // Interim answers (1xx but 101: 100 Continue, 103 Early Hints, ...) may
    // come before the answer; HTTP has a client skip them. Their heads and
    // the answer's own share the one header limit, so a peer that sends
    // interim answers for ever ends at 64 KiB of them (some 2,600 of the
    // shortest), or at the deadline if it sends them slowly, never in a
    // loop of its choosing.
    std::size_t interim_bytes = 0;
    int interim = 0;
    for (;;) {
      // The header alone first (not eager): the status and the length
      // decide how much of the body may be read.
      parser.emplace();
      taken = 0;
      parser->eager(false);
      parser->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes - interim_bytes));
      // The limit applies once the status is known: a refused answer that
      // is not read need not fit.
      parser->body_limit(boost::none);
      if (req.method == "HEAD") parser->skip(true);
      if (!feed([&] { return parser->is_header_done(); }, "read of the answer",
                "read the answer")) {
        if (interim > 0 && parse_error == http::error::header_limit) {
          *err = "read the answer from " + url.authority + ": " + std::to_string(interim) +
                 " interim answers (1xx) and no answer within " + std::to_string(kMaxHeaderBytes) +
                 " bytes";
        }
        return false;
      }
      const unsigned code = parser->get().result_int();
      if (code / 100 != 1) break;
      if (code == 101) {
        // A switch of protocols this client never asks for.
        *kind = HttpFailure::kBadAnswer;
        *err = "read the answer from " + url.authority +
               ": 101 (a switch of protocols) to a request that asked for none";
        return false;
      }
      interim_bytes += taken;
      ++interim;
    }
    const int status = static_cast<int>(parser->get().result_int());
    if (req.body_only_for_200 && status != 200) {
      // The unread body is still on the connection, so it is not kept.
      out->status = status;
      out->body.clear();
      return true;
    }
    auto too_big = [&] { return "answer body above " + std::to_string(opts_.max_body) + " bytes"; };
    if (auto len = parser->content_length(); len && *len > opts_.max_body) {
      *kind = HttpFailure::kTooBig;
      *err = too_big();
      return false;
    }
    parser->body_limit(opts_.max_body);
    parser->eager(true);
    if (!feed([&] { return parser->is_done(); }, "read of the answer body",
              "read the answer body")) {
      if (*kind == HttpFailure::kTooBig) *err = too_big();
      return false;
    }
    out->status = status;
    out->body = std::move(parser->get().body());
    // Bytes received beyond the answer belong to no request of ours: a
    // connection holding them is not used again, or they would be read as
    // the next request's answer. (Bytes that arrive later are seen by
    // Quiet before reuse.)
    *keep = !ended && parser->keep_alive() && !RequestCloses(req) && buf.empty();
    return true;
  }

  static bool ParseFailed(const boost::system::error_code& ec, const ParsedUrl& url,
                          std::string_view what, HttpFailure* kind, std::string* err) {
    *err = posix::Describe(std::string(what) + " from " + url.authority, ec);
    if (ec == http::error::body_limit) {
      *kind = HttpFailure::kTooBig;
    } else if (ec == http::error::partial_message || ec == http::error::end_of_stream) {
      *kind = HttpFailure::kConnectionLost;
    } else {
      *kind = HttpFailure::kBadAnswer;
    }
    return false;
  }

  // ParseUrl, with the last URL that parsed kept: a sender posts to the
  // same few URLs again and again.
  bool Parse(const std::string& text, ParsedUrl* url, std::string* err) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (last_url_ && last_url_->first == text) {
        *url = last_url_->second;
        return true;
      }
    }
    if (!posix::ParseUrl(text, false, url, err)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    last_url_.emplace(text, *url);
    return true;
  }

  // The TLS context, made at the first https exchange: loading the trust
  // store costs time and memory that a client of http:// URLs never needs.
  SSL_CTX* Tls(std::string* err) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!tls_ && tls_err_.empty()) tls_ = posix::NewTlsContext(opts_.mode, &tls_err_);
    if (!tls_) *err = tls_err_;
    return tls_ ? tls_->native_handle() : nullptr;
  }

  // The idle connection to `origin`, when there is one still fit for use.
  std::unique_ptr<Connection> TakeIdle(const std::string& origin) {
    std::unique_ptr<Connection> conn;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_ || idle_->origin != origin) return nullptr;
      conn = std::move(idle_);
    }
    if (Clock::now() - conn->idle_since >= kMaxIdle || !conn->socket.Quiet()) return nullptr;
    return conn;
  }

  // Keeps `conn` for the next exchange; it replaces an older idle one,
  // which closes as this returns, outside the lock.
  void PutIdle(std::unique_ptr<Connection> conn) {
    conn->idle_since = Clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    idle_.swap(conn);
  }

  HttpClientOptions opts_;
  std::mutex mu_;
  // Guarded by mu_ until made; the SSL objects hold their own references.
  std::shared_ptr<ssl::context> tls_;
  std::string tls_err_;
  std::unique_ptr<Connection> idle_;                           // guarded by mu_
  std::optional<std::pair<std::string, ParsedUrl>> last_url_;  // guarded by mu_
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts) {
  return std::make_unique<PosixHttpClient>(opts);
}

}  // namespace corvane::platform
