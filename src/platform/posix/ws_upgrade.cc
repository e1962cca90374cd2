#include "platform/posix/ws_upgrade.h"

#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "core/text.h"

namespace corvane::platform::posix {

namespace {

namespace http = boost::beast::http;

std::string Base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(std::max(len, 0)));
  return out;
}

// Headers the upgrade request writes itself; a caller's copy would break it.
bool OwnedByHandshake(std::string_view name) {
  for (std::string_view owned :
       {"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version",
        "sec-websocket-protocol", "sec-websocket-extensions", "content-length",
        "transfer-encoding"}) {
    if (text::EqualsIgnoreCase(name, owned)) return true;
  }
  return false;
}

}  // namespace

std::string UpgradeKey(std::span<const unsigned char, 16> nonce) {
  return Base64(nonce.data(), nonce.size());
}

std::string AcceptFor(std::string_view key) {
  const std::string in = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha1(), nullptr) != 1) return "";
  return Base64(digest, len);
}

std::string UpgradeRequest(const ParsedUrl& url, std::string_view key,
                           const WebSocketOptions& opts) {
  std::string req =
      "GET " + url.target + " HTTP/1.1\r\nHost: " + url.authority +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(key) +
      "\r\nSec-WebSocket-Version: 13\r\n";
  if (!opts.subprotocol.empty()) req += "Sec-WebSocket-Protocol: " + opts.subprotocol + "\r\n";
  for (const auto& [name, value] : opts.headers) {
    if (!OwnedByHandshake(name)) req += name + ": " + value + "\r\n";
  }
  req += "\r\n";
  return req;
}

UpgradeAnswer ReadUpgradeAnswer(std::string_view received, const UpgradeExpectation& expect,
                                std::size_t* head_size, std::string* why) {
  const std::string step = "WebSocket handshake with " + std::string(expect.authority);
  // The head alone (not eager): what follows it is frames, not a body.
  http::response_parser<http::empty_body> parser;
  parser.eager(false);
  parser.header_limit(static_cast<std::uint32_t>(kMaxUpgradeAnswer));
  parser.body_limit(boost::none);  // a refusal is told whatever length its body says
  const std::string_view bounded = received.substr(0, kMaxUpgradeAnswer);
  boost::system::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(bounded.data(), bounded.size()), ec);
  if (ec == http::error::need_more || ec == http::error::header_limit ||
      (!ec && !parser.is_header_done())) {
    if (received.size() < kMaxUpgradeAnswer) return UpgradeAnswer::kNeedMore;
    *why = step + ": the answer's headers are too long";
    return UpgradeAnswer::kFailed;
  }
  if (ec) {
    *why = step + ": the answer is not HTTP";
    return UpgradeAnswer::kFailed;
  }
  const auto& answer = parser.get();
  const unsigned status = answer.result_int();
  if (status != 101) {
    *why = "WebSocket upgrade refused by " + std::string(expect.authority) + ": HTTP " +
           std::to_string(status);
    // The reason as the server wrote it (Beast's reason() stands in the
    // standard one for none): the status line Beast took past its code.
    const std::string_view line = received.substr(0, received.find('\r'));
    const std::string_view reason = TrimSpace(line.substr(std::min<std::size_t>(line.size(), 12)));
    if (!reason.empty()) *why += " " + std::string(reason.substr(0, 100));
    return UpgradeAnswer::kRefused;
  }
  // A header given twice counts as its last line says.
  std::string_view upgrade, connection, accept, protocol;
  for (const auto& field : answer) {
    const std::string_view name = field.name_string();
    const std::string_view value = TrimSpace(field.value());
    if (text::EqualsIgnoreCase(name, "upgrade")) upgrade = value;
    if (text::EqualsIgnoreCase(name, "connection")) connection = value;
    if (text::EqualsIgnoreCase(name, "sec-websocket-accept")) accept = value;
    if (text::EqualsIgnoreCase(name, "sec-websocket-protocol")) protocol = value;
  }
  if (!text::EqualsIgnoreCase(upgrade, "websocket") || !HasToken(connection, "upgrade") ||
      accept != expect.accept) {
    *why = step + ": the answer is not a WebSocket upgrade";
    return UpgradeAnswer::kRefused;
  }
  // A server may choose none of those offered (RFC 6455, 4.2.2); one that
  // chooses another speaks what the client does not.
  if (!expect.subprotocol.empty() && !protocol.empty() && protocol != expect.subprotocol) {
    *why = "WebSocket server " + std::string(expect.authority) + " chose the subprotocol \"" +
           text::Printable(protocol, 40) + "\", not \"" + std::string(expect.subprotocol) + "\"";
    return UpgradeAnswer::kRefused;
  }
  *head_size = used;
  return UpgradeAnswer::kUpgraded;
}

}  // namespace corvane::platform::posix
