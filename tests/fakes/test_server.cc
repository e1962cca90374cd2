#include "fakes/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Requests and WebSocket messages the server accepts: far above anything a
// client under test sends, yet bounded.
constexpr std::size_t kMaxRequestBody = std::size_t{256} << 20;
constexpr std::size_t kMaxHeaderBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxIncomingMessage = std::size_t{256} << 20;
// Pushed messages up to this size go out in fragments of kFragmentBytes, so
// clients must assemble them; larger ones go out as one frame, so a client's
// size limit trips on the frame header instead of after 64 MiB of payload.
constexpr std::size_t kFragmentUpTo = std::size_t{16} << 20;
constexpr std::size_t kFragmentBytes = std::size_t{64} << 10;

// ---------------------------------------------------------------------------
// Certificates, made with OpenSSL at run time.

[[noreturn]] void CertFail(const char* what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(std::string("test certificate: ") + what + ": " + buf);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

PkeyPtr NewKey() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) CertFail("EC key");
  return key;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) CertFail("PEM of certificate");
  return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    CertFail("PEM of key");
  }
  return BioText(bio.get());
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) CertFail("extension");
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) CertFail("add extension");
}

// Signs `key`'s certificate with `issuer_key` (itself when issuer is null).
// `san` is null for a CA.
X509Ptr MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key,
                 const char* san) {
  static std::atomic<long> serial{1000};
  X509Ptr cert(X509_new());
  if (!cert) CertFail("X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                   serial++ + static_cast<long>(getpid()) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("corvane tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (san == nullptr) {
    AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExt(cert.get(), signer, NID_subject_alt_name, san);
  }
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0)
    CertFail("sign");
  return cert;
}

struct CertSet {
  TestCert trusted;
  TestCert self_signed;
  TestCert wrong_host;
};

const CertSet& Certs() {
  static const CertSet set = [] {
    CertSet s;
    PkeyPtr ca_key = NewKey();
    X509Ptr ca = MakeCert(ca_key.get(), "corvane test CA", nullptr, nullptr, nullptr);
    std::string ca_pem = CertPem(ca.get());

    PkeyPtr key = NewKey();
    X509Ptr cert =
        MakeCert(key.get(), "127.0.0.1", ca.get(), ca_key.get(), "IP:127.0.0.1,DNS:localhost");
    s.trusted = TestCert{ca_pem, CertPem(cert.get()), KeyPem(key.get())};

    PkeyPtr wrong_key = NewKey();
    X509Ptr wrong =
        MakeCert(wrong_key.get(), "other.invalid", ca.get(), ca_key.get(), "DNS:other.invalid");
    s.wrong_host = TestCert{ca_pem, CertPem(wrong.get()), KeyPem(wrong_key.get())};

    PkeyPtr self_key = NewKey();
    X509Ptr self =
        MakeCert(self_key.get(), "127.0.0.1", nullptr, nullptr, "IP:127.0.0.1,DNS:localhost");
    std::string self_pem = CertPem(self.get());
    s.self_signed = TestCert{self_pem, self_pem, KeyPem(self_key.get())};
    return s;
  }();
  return set;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Request ToRequest(const http::request<http::string_body>& req) {
  Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& field : req) {
    std::string name = Lower(field.name_string());
    std::string value(field.value());
    r.headers.emplace(name, value);  // keeps the first of repeated headers
    r.all_headers.emplace_back(std::move(name), std::move(value));
  }
  r.body = req.body();
  return r;
}

template <class Stream>
void CloseLowest(Stream& s) {
  beast::error_code ec;
  beast::get_lowest_layer(s).close(ec);
}

}  // namespace

// ---------------------------------------------------------------------------
// Request

int Request::header_count(const std::string& lower_name) const {
  return static_cast<int>(std::count_if(all_headers.begin(), all_headers.end(),
                                        [&](const auto& h) { return h.first == lower_name; }));
}

std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

TestCert MakeTestCert() { return Certs().trusted; }
TestCert MakeSelfSignedCert() { return Certs().self_signed; }
TestCert MakeWrongHostCert() { return Certs().wrong_host; }

// ---------------------------------------------------------------------------
// Server state. Members marked "io" are touched only on the server thread;
// the rest are guarded by `mu`.

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual void End() = 0;
};

class WsSessionBase : public SessionBase {
 public:
  virtual void Send(std::shared_ptr<const std::string> msg, bool binary) = 0;
};

struct TestServer::Impl {
  explicit Impl(Options o) : opts(std::move(o)) {}

  Options opts;
  std::optional<ssl::context> tls;  // before io: outlives every stream
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  // io
  std::set<std::shared_ptr<SessionBase>> sessions;
  std::set<std::shared_ptr<WsSessionBase>> ws_sessions;
  bool stopping = false;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::function<Response(const Request&)> handler;
  std::function<int(const Request&, std::string*)> upgrade_handler;
  std::vector<Request> requests;
  std::vector<Request> upgrades;
  std::vector<std::string> ws_messages;
  std::size_t ws_accepted = 0;
  std::size_t ws_open = 0;
  std::atomic<std::size_t> connections{0};

  // Runs `f` on the server thread and waits for it.
  void RunOnIo(const std::function<void()>& f) {
    if (io.get_executor().running_in_this_thread()) {
      f();
      return;
    }
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  void Accept();
  template <class Stream>
  void StartHttp(Stream stream);
};

namespace {

template <class Stream>
class WsSession : public WsSessionBase, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(TestServer::Impl* srv, Stream stream) : srv_(srv), ws_(std::move(stream)) {}

  void Start(http::request<http::string_body> req, const std::string& subprotocol) {
    if (!subprotocol.empty()) {
      ws_.set_option(
          websocket::stream_base::decorator([subprotocol](websocket::response_type& res) {
            res.set(http::field::sec_websocket_protocol, subprotocol);
          }));
    }
    ws_.read_message_max(kMaxIncomingMessage);
    ws_.write_buffer_bytes(kFragmentBytes);
    auto self = this->shared_from_this();
    srv_->sessions.insert(self);
    srv_->ws_sessions.insert(self);
    req_ = std::move(req);
    ws_.async_accept(req_, [self](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(std::shared_ptr<const std::string> msg, bool binary) override {
    if (ended_) return;
    out_.emplace_back(std::move(msg), binary);
    if (accepted_ && !writing_) DoWrite();
  }

  void End() override {
    if (ended_) return;
    ended_ = true;
    CloseLowest(ws_);
    auto self = this->shared_from_this();
    srv_->ws_sessions.erase(self);
    srv_->sessions.erase(self);
    if (accepted_) {
      std::lock_guard<std::mutex> lock(srv_->mu);
      --srv_->ws_open;
      srv_->cv.notify_all();
    }
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec || ended_) return End();
    accepted_ = true;
    {
      std::lock_guard<std::mutex> lock(srv_->mu);
      ++srv_->ws_accepted;
      ++srv_->ws_open;
    }
    srv_->cv.notify_all();
    DoRead();
    if (!out_.empty()) DoWrite();
  }

  void DoRead() {
    auto self = this->shared_from_this();
    ws_.async_read(buf_, [self](beast::error_code ec, std::size_t) {
      if (ec || self->ended_) return self->End();
      std::string msg = beast::buffers_to_string(self->buf_.data());
      self->buf_.consume(self->buf_.size());
      {
        std::lock_guard<std::mutex> lock(self->srv_->mu);
        self->srv_->ws_messages.push_back(std::move(msg));
      }
      self->srv_->cv.notify_all();
      self->DoRead();
    });
  }

  void DoWrite() {
    writing_ = true;
    const auto& [msg, binary] = out_.front();
    ws_.binary(binary);
    ws_.auto_fragment(msg->size() <= kFragmentUpTo);
    auto self = this->shared_from_this();
    ws_.async_write(asio::buffer(*msg), [self](beast::error_code ec, std::size_t) {
      if (ec || self->ended_) return self->End();
      self->out_.pop_front();
      self->writing_ = false;
      if (!self->out_.empty()) self->DoWrite();
    });
  }

  TestServer::Impl* srv_;
  websocket::stream<Stream> ws_;
  http::request<http::string_body> req_;
  beast::flat_buffer buf_;
  std::deque<std::pair<std::shared_ptr<const std::string>, bool>> out_;
  bool accepted_ = false;
  bool writing_ = false;
  bool ended_ = false;
};

template <class Stream>
class HttpSession : public SessionBase, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(TestServer::Impl* srv, Stream stream) : srv_(srv), stream_(std::move(stream)) {}

  void Start() {
    auto self = this->shared_from_this();
    srv_->sessions.insert(self);
    if constexpr (std::is_same_v<Stream, ssl::stream<tcp::socket>>) {
      stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (ec || self->ended_) return self->End();
        self->DoRead();
      });
    } else {
      DoRead();
    }
  }

  void End() override {
    if (ended_) return;
    ended_ = true;
    CloseLowest(stream_);
    srv_->sessions.erase(this->shared_from_this());
  }

 private:
  void DoRead() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    parser_->header_limit(kMaxHeaderBytes);
    auto self = this->shared_from_this();
    http::async_read(stream_, buf_, *parser_, [self](beast::error_code ec, std::size_t) {
      if (ec || self->ended_) return self->End();
      self->OnRequest(self->parser_->release());
    });
  }

  void OnRequest(http::request<http::string_body> req) {
    Request r = ToRequest(req);
    if (websocket::is_upgrade(req)) return OnUpgrade(std::move(req), r);

    std::function<Response(const Request&)> handler;
    {
      std::lock_guard<std::mutex> lock(srv_->mu);
      srv_->requests.push_back(r);
      handler = srv_->handler;
    }
    srv_->cv.notify_all();
    Response resp;
    if (handler) {
      try {
        resp = handler(r);
      } catch (const std::exception& e) {
        resp = Response{500, std::string("handler threw: ") + e.what(), {}, false, false};
      }
    } else {
      resp.status = 404;
      resp.body = "not found";
    }
    if (resp.close) return End();
    if (resp.hang) return;  // stays open and silent until the client or the server ends it
    Write(resp.status, std::move(resp.body), resp.headers, req.keep_alive(), req.version());
  }

  void OnUpgrade(http::request<http::string_body> req, const Request& r) {
    std::function<int(const Request&, std::string*)> handler;
    {
      std::lock_guard<std::mutex> lock(srv_->mu);
      srv_->upgrades.push_back(r);
      handler = srv_->upgrade_handler;
    }
    srv_->cv.notify_all();
    std::string subprotocol;
    int status = 101;
    if (handler) status = handler(r, &subprotocol);
    if (status != 101) {
      Write(status, "upgrade refused", {}, false, req.version());
      return;
    }
    ended_ = true;  // the stream moves on to the WebSocket session
    srv_->sessions.erase(this->shared_from_this());
    auto ws = std::make_shared<WsSession<Stream>>(srv_, std::move(stream_));
    ws->Start(std::move(req), subprotocol);
  }

  void Write(int status, std::string body,
             const std::vector<std::pair<std::string, std::string>>& headers, bool keep_alive,
             unsigned version) {
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version);
    res->result(static_cast<unsigned>(status));
    for (const auto& [name, value] : headers) res->insert(name, value);
    res->body() = std::move(body);
    res->keep_alive(keep_alive);
    res->prepare_payload();
    auto self = this->shared_from_this();
    if (srv_->opts.split_answers) {
      auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
      http::async_write_header(
          stream_, *sr, [self, res, sr, keep_alive](beast::error_code ec, std::size_t) {
            if (ec || self->ended_) return self->End();
            http::async_write(self->stream_, *sr,
                              [self, res, sr, keep_alive](beast::error_code ec2, std::size_t) {
                                if (ec2 || self->ended_ || !keep_alive) return self->End();
                                self->DoRead();
                              });
          });
      return;
    }
    http::async_write(stream_, *res, [self, res, keep_alive](beast::error_code ec, std::size_t) {
      if (ec || self->ended_ || !keep_alive) return self->End();
      self->DoRead();
    });
  }

  TestServer::Impl* srv_;
  Stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool ended_ = false;
};

}  // namespace

template <class Stream>
void TestServer::Impl::StartHttp(Stream stream) {
  std::make_shared<HttpSession<Stream>>(this, std::move(stream))->Start();
}

void TestServer::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (!ec) {
      ++connections;
      if (opts.no_delay) {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
      }
      if (tls) {
        StartHttp(ssl::stream<tcp::socket>(std::move(socket), *tls));
      } else {
        StartHttp(std::move(socket));
      }
    }
    Accept();
  });
}

// ---------------------------------------------------------------------------
// TestServer

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options opts) : impl_(std::make_shared<Impl>(std::move(opts))) {
  Impl& s = *impl_;
  if (s.opts.tls) {
    TestCert cert = s.opts.cert ? *s.opts.cert : MakeTestCert();
    s.tls.emplace(ssl::context::tls_server);
    s.tls->use_certificate_chain(asio::buffer(cert.cert_pem));
    s.tls->use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), s.opts.port);
  s.acceptor.open(ep.protocol());
  // A fixed port must be usable again right after an earlier server on it.
  if (s.opts.port != 0) s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(ep);  // throws boost::system::system_error when the port is taken
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  s.Accept();
  s.thread = std::thread([&s] { s.io.run(); });
}

TestServer::~TestServer() {
  Impl& s = *impl_;
  s.RunOnIo([&s] {
    s.stopping = true;
    beast::error_code ec;
    s.acceptor.close(ec);
    auto all = s.sessions;
    for (const auto& session : all) session->End();
  });
  s.io.stop();
  s.thread.join();
}

std::uint16_t TestServer::port() const { return impl_->port; }
std::string TestServer::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string TestServer::url(const std::string& path) const {
  return (impl_->opts.tls ? "https://" : "http://") + host() + path;
}
std::string TestServer::ws_url(const std::string& path) const {
  return (impl_->opts.tls ? "wss://" : "ws://") + host() + path;
}

void TestServer::SetHandler(std::function<Response(const Request&)> h) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handler = std::move(h);
}

std::vector<Request> TestServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

bool TestServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

std::size_t TestServer::Connections() const { return impl_->connections.load(); }

void TestServer::SetUpgradeHandler(std::function<int(const Request&, std::string* subprotocol)> h) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->upgrade_handler = std::move(h);
}

std::vector<Request> TestServer::UpgradeRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->upgrades;
}

bool TestServer::WaitForWebSockets(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->ws_accepted >= n; });
}

std::size_t TestServer::OpenWebSockets() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ws_open;
}

bool TestServer::WaitForOpenWebSockets(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->ws_open == n; });
}

void TestServer::PushText(const std::string& msg) {
  auto shared = std::make_shared<const std::string>(msg);
  impl_->RunOnIo([&] {
    auto all = impl_->ws_sessions;
    for (const auto& ws : all) ws->Send(shared, false);
  });
}

void TestServer::PushBinary(const std::string& msg) {
  auto shared = std::make_shared<const std::string>(msg);
  impl_->RunOnIo([&] {
    auto all = impl_->ws_sessions;
    for (const auto& ws : all) ws->Send(shared, true);
  });
}

void TestServer::DropWebSockets() {
  impl_->RunOnIo([&] {
    auto all = impl_->ws_sessions;
    for (const auto& ws : all) ws->End();
  });
}

std::vector<std::string> TestServer::WebSocketMessages() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ws_messages;
}

bool TestServer::WaitForWebSocketMessages(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->ws_messages.size() >= n; });
}

// ---------------------------------------------------------------------------
// SilentListener

struct SilentListener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<tcp::socket> sockets;  // io
  std::atomic<std::size_t> accepted{0};
  std::uint16_t port = 0;
  std::thread thread;

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        sockets.push_back(std::move(socket));
        ++accepted;
      }
      Accept();
    });
  }
};

SilentListener::SilentListener() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

SilentListener::~SilentListener() {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    for (auto& s : impl_->sockets) s.close(ec);
    done.set_value();
  });
  done.get_future().wait();
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t SilentListener::port() const { return impl_->port; }
std::string SilentListener::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::size_t SilentListener::Accepted() const { return impl_->accepted.load(); }

// ---------------------------------------------------------------------------
// Files and ports

namespace {

// Temporary files live until the test process ends.
struct TempFiles {
  std::mutex mu;
  std::vector<std::string> paths;
  ~TempFiles() {
    for (const auto& p : paths) std::remove(p.c_str());
  }
};
TempFiles& Temps() {
  static TempFiles t;
  return t;
}

}  // namespace

std::string WriteTempFile(const std::string& contents, const std::string& suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/corvane-test-XXXXXX" + suffix;
  int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("cannot make a temporary file in " + path);
  std::size_t off = 0;
  while (off < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
  TempFiles& t = Temps();
  std::lock_guard<std::mutex> lock(t.mu);
  t.paths.push_back(path);
  return path;
}

int ListenOnLoopback(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

std::uint16_t UnusedPort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace corvane::testing
