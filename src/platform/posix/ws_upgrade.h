// The WebSocket upgrade of the POSIX client (RFC 6455 section 4.1), without
// I/O: the request's text, and the check of the server's answer, whose head
// Beast's HTTP parser reads. Internal to src/platform/posix/.
#ifndef CORVANE_PLATFORM_POSIX_WS_UPGRADE_H_
#define CORVANE_PLATFORM_POSIX_WS_UPGRADE_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/posix/net_posix.h"
#include "platform/websocket.h"

namespace corvane::platform::posix {

// The answer's status line and headers must fit in this many bytes.
inline constexpr std::size_t kMaxUpgradeAnswer = std::size_t{16} * 1024;

// The Sec-WebSocket-Key for 16 random bytes (their Base64).
std::string UpgradeKey(std::span<const unsigned char, 16> nonce);

// The Sec-WebSocket-Accept a server must answer `key` with; empty when
// OpenSSL cannot compute it.
std::string AcceptFor(std::string_view key);

// The upgrade request: GET of the URL's target with the upgrade headers,
// the subprotocol offered when there is one, and the caller's headers but
// those the upgrade writes itself.
std::string UpgradeRequest(const ParsedUrl& url, std::string_view key,
                           const WebSocketOptions& opts);

// What the server's answer must say.
struct UpgradeExpectation {
  std::string_view authority;  // the server, for the messages
  std::string_view accept;     // AcceptFor the key sent
  // The one offered; the server may choose it or none. Empty: none offered,
  // and any answer goes.
  std::string_view subprotocol;
};

enum class UpgradeAnswer {
  kNeedMore,  // the answer's head is not whole yet
  kUpgraded,  // a 101 that upgrades to the WebSocket asked for
  kRefused,   // an HTTP answer that does not: *why says what it said
  kFailed,    // no HTTP answer, or one too long: *why says why
};

// Reads the answer from `received`, every byte of it so far. kUpgraded
// with *head_size, the bytes of its head: those after it are the first
// frames. kRefused when it refuses (its status and reason told), is no
// WebSocket upgrade, or chooses another subprotocol than the one offered;
// kFailed when it is no HTTP or its head does not end within
// kMaxUpgradeAnswer bytes.
UpgradeAnswer ReadUpgradeAnswer(std::string_view received, const UpgradeExpectation& expect,
                                std::size_t* head_size, std::string* why);

}  // namespace corvane::platform::posix

#endif  // CORVANE_PLATFORM_POSIX_WS_UPGRADE_H_
