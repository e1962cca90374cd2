#include "platform/posix/net_posix.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>

#include "core/text.h"

namespace corvane::platform::posix {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

// OpenSSL fills a certificate's cache of decoded extensions on first use,
// and in 3.0 two handshakes verifying against the same trusted certificate
// at once can race on that fill. Filling it here, while the context is
// still private to one thread, leaves the shared certificates read-only.
void WarmTrustStore(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (store == nullptr) return;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (cert != nullptr) X509_check_purpose(cert, -1, 0);
  }
}

}  // namespace

bool ParseUrl(std::string_view url, bool websocket, ParsedUrl* out, std::string* err) {
  ParsedUrl u;
  if (!corvane::ParseUrl(url, websocket, &u, err)) return false;
  boost::system::error_code ec;
  asio::ip::make_address(u.host, ec);
  u.host_is_ip = !ec;
  *out = std::move(u);
  return true;
}

bool ValidHeaders(const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string* err) {
  for (const auto& [name, value] : headers) {
    if (!ValidToken(name)) {
      *err = "invalid header name \"" + name.substr(0, 100) + "\"";
      return false;
    }
    if (!ValidHeaderValue(value)) {
      *err = "invalid value for header " + name;
      return false;
    }
  }
  return true;
}

std::shared_ptr<ssl::context> NewTlsContext(TlsMode mode, std::string* err) {
  try {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    if (mode == TlsMode::kVerified) {
      // OpenSSL's default paths honour SSL_CERT_FILE and SSL_CERT_DIR.
      ctx->set_default_verify_paths();
      ctx->set_verify_mode(ssl::verify_peer);
      WarmTrustStore(ctx->native_handle());
    } else {
      ctx->set_verify_mode(ssl::verify_none);
    }
    return ctx;
  } catch (const boost::system::system_error& e) {
    *err = std::string("cannot set up TLS: ") + e.what();
    return nullptr;
  }
}

bool PrepareTls(SSL* ssl, TlsMode mode, const ParsedUrl& url, std::string* err) {
  // SNI carries host names only, never addresses.
  if (!url.host_is_ip && SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1) {
    *err = "cannot set the TLS server name " + url.host;
    return false;
  }
  if (mode != TlsMode::kVerified) return true;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  int ok = 0;
  if (url.host_is_ip) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok = X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size());
  }
  if (ok != 1) {
    *err = "cannot set the expected TLS name " + url.host;
    return false;
  }
  return true;
}

std::string Describe(std::string_view step, const boost::system::error_code& ec) {
  return std::string(step) + ": " + ec.message();
}

void QuickAck(int fd) {
#ifdef TCP_QUICKACK
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
  (void)fd;
#endif
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    if (text::EqualsIgnoreCase(TrimSpace(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace corvane::platform::posix
