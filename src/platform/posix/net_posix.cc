#include "platform/posix/net_posix.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cctype>
#include <charconv>

namespace corvane::platform::posix {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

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

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool ParseUrl(std::string_view url, bool websocket, ParsedUrl* out, std::string* err) {
  auto fail = [&](std::string_view why) {
    *err = "cannot use URL \"" + std::string(url.substr(0, 200)) + "\": " + std::string(why);
    return false;
  };
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return fail("it holds a space or a control character");
  }
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return fail("no scheme");
  std::string scheme = Lower(url.substr(0, colon));
  ParsedUrl u;
  std::uint16_t default_port = 0;
  if (scheme == (websocket ? "ws" : "http")) {
    u.tls = false;
    default_port = 80;
  } else if (scheme == (websocket ? "wss" : "https")) {
    u.tls = true;
    default_port = 443;
  } else {
    return fail(websocket ? "the scheme is not ws or wss" : "the scheme is not http or https");
  }
  std::string_view rest = url.substr(colon + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("user info is not supported");

  std::string_view host;
  std::string_view port_text;
  bool bracketed = false;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed [ in the host");
    host = authority.substr(1, close - 1);
    bracketed = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("junk after the host");
      port_text = after.substr(1);
    }
  } else {
    std::size_t c = authority.rfind(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) port_text = authority.substr(c + 1);
  }
  if (host.empty()) return fail("no host");
  boost::system::error_code ec;
  asio::ip::address addr = asio::ip::make_address(std::string(host), ec);
  if (bracketed && (ec || !addr.is_v6())) return fail("bad IPv6 address");
  if (!bracketed && !ec && addr.is_v6()) return fail("an IPv6 address must be in brackets");
  if (ec) {
    for (unsigned char c : host) {
      if (!IsNameChar(c)) return fail("bad character in the host");
    }
  }
  u.host_is_ip = !ec;
  u.host = std::string(host);
  u.port = default_port;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [p, e] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (e != std::errc() || p != port_text.data() + port_text.size() || value == 0 ||
        value > 65535) {
      return fail("bad port");
    }
    u.port = static_cast<std::uint16_t>(value);
  }
  // Built piece by piece here and below: GCC 12 at -O3 warns wrongly
  // (-Wrestrict) on some literal concatenations and assignments.
  if (bracketed) u.host_header.append("[");
  u.host_header.append(u.host);
  if (bracketed) u.host_header.append("]");
  if (u.port != default_port) u.host_header.append(":").append(std::to_string(u.port));

  std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (tail.empty()) {
    u.target.assign(1, '/');
  } else if (tail.front() == '?') {
    u.target = std::string(tail);
    u.target.insert(u.target.begin(), '/');
  } else {
    u.target = std::string(tail);
  }
  *out = std::move(u);
  return true;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool ValidHeaders(const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string* err) {
  for (const auto& [name, value] : headers) {
    if (!ValidHeaderName(name)) {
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

std::string Describe(std::string_view step, const boost::system::error_code& ec, SSL* ssl) {
  std::string text = std::string(step) + ": " + ec.message();
  if (ssl != nullptr && ec.category() == asio::error::get_ssl_category()) {
    long result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK)
      text += " (" + std::string(X509_verify_cert_error_string(result)) + ")";
  }
  return text;
}

bool LiteralEndpoint(const ParsedUrl& url, asio::ip::tcp::endpoint* ep) {
  if (!url.host_is_ip) return false;
  boost::system::error_code ec;
  asio::ip::address addr = asio::ip::make_address(url.host, ec);
  if (ec) return false;
  *ep = asio::ip::tcp::endpoint(addr, url.port);
  return true;
}

}  // namespace corvane::platform::posix
