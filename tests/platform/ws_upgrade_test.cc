#include "platform/posix/ws_upgrade.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace corvane::platform::posix {
namespace {

// RFC 6455's own example of a key and its answer.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

std::string Answer(std::string_view extra_headers) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         std::string(kAccept) + "\r\n" + std::string(extra_headers) + "\r\n";
}

TEST(WsUpgradeTest, KeyAndAcceptAsTheRfcComputesThem) {
  const std::array<unsigned char, 16> nonce = {'t', 'h', 'e', ' ', 's', 'a', 'm', 'p',
                                               'l', 'e', ' ', 'n', 'o', 'n', 'c', 'e'};
  EXPECT_EQ(UpgradeKey(nonce), kKey);
  EXPECT_EQ(AcceptFor(kKey), kAccept);
}

TEST(WsUpgradeTest, RequestOwnsItsHeaders) {
  ParsedUrl url;
  url.authority = "127.0.0.1:8443";
  url.target = "/events?x=1";
  WebSocketOptions opts;
  opts.subprotocol = "wamp";
  opts.headers = {{"Authorization", "Basic abc"}, {"sec-websocket-key", "mine"}, {"Host", "h"}};
  EXPECT_EQ(UpgradeRequest(url, kKey, opts),
            "GET /events?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: wamp\r\n"
            "Authorization: Basic abc\r\n\r\n");
}

TEST(WsUpgradeTest, Answers) {
  const std::string handshake = "WebSocket handshake with h:1: ";
  const std::string not_upgrade = handshake + "the answer is not a WebSocket upgrade";
  const struct {
    const char* name;
    std::string answer;
    std::string_view subprotocol;
    std::string want;  // "" for an upgrade, "more", or the message
  } cases[] = {
      {"a plain upgrade", Answer(""), "", ""},
      {"tokens and names in any case, the token in a list",
       "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, upgrade\r\n"
       "sec-websocket-accept:   " +
           std::string(kAccept) + "  \r\n\r\n",
       "", ""},
      {"the subprotocol chosen", Answer("Sec-WebSocket-Protocol: wamp\r\n"), "wamp", ""},
      {"a subprotocol not offered is not looked at", Answer("Sec-WebSocket-Protocol: x\r\n"), "",
       ""},
      {"the last of a header given twice counts", Answer("Sec-WebSocket-Accept: wrong\r\n"), "",
       not_upgrade},
      {"the head not whole yet", Answer("").substr(0, 40), "", "more"},
      {"nothing yet", "", "", "more"},
      {"refused with its reason", "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope!", "",
       "WebSocket upgrade refused by h:1: HTTP 403 Forbidden"},
      {"refused, the reason cut at 100 bytes", "HTTP/1.1 500 " + std::string(150, 'r') + "\r\n\r\n",
       "", "WebSocket upgrade refused by h:1: HTTP 500 " + std::string(100, 'r')},
      {"refused without a reason", "HTTP/1.1 404 \r\n\r\n", "",
       "WebSocket upgrade refused by h:1: HTTP 404"},
      {"refused with a body of any length",
       "HTTP/1.1 503 Busy\r\nContent-Length: 99999999999\r\n\r\n", "",
       "WebSocket upgrade refused by h:1: HTTP 503 Busy"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "", handshake + "the answer is not HTTP"},
      {"no Upgrade header",
       "HTTP/1.1 101 OK\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " + std::string(kAccept) +
           "\r\n\r\n",
       "", not_upgrade},
      {"no upgrade token",
       Answer("").replace(Answer("").find("Connection: Upgrade"), 19, "Connection: close"), "",
       not_upgrade},
      {"a wrong accept", Answer("").replace(Answer("").find(kAccept), 4, "AAAA"), "", not_upgrade},
      // A server may choose none of those offered.
      {"no subprotocol chosen", Answer(""), "wamp", ""},
      {"another subprotocol chosen", Answer("Sec-WebSocket-Protocol: wamp2\r\n"), "wamp",
       "WebSocket server h:1 chose the subprotocol \"wamp2\", not \"wamp\""},
      {"another one, cut", Answer("Sec-WebSocket-Protocol: " + std::string(60, 'p') + "\r\n"),
       "wamp",
       "WebSocket server h:1 chose the subprotocol \"" + std::string(40, 'p') +
           "...\", not \"wamp\""},
      {"a head that ends at the bound",
       Answer("X-Pad: " + std::string(kMaxUpgradeAnswer - Answer("").size() - 9, 'p') + "\r\n"), "",
       ""},
      {"a head past the bound",
       Answer("X-Pad: " + std::string(kMaxUpgradeAnswer - Answer("").size() - 8, 'p') + "\r\n"), "",
       handshake + "the answer's headers are too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UpgradeExpectation expect{"h:1", kAccept, c.subprotocol};
    std::size_t head = 0;
    std::string why;
    const UpgradeAnswer got = ReadUpgradeAnswer(c.answer, expect, &head, &why);
    if (c.want.empty()) {
      ASSERT_EQ(got, UpgradeAnswer::kUpgraded) << why;
      EXPECT_EQ(head, c.answer.size());
      // Bytes after the head are the first frames, not part of it.
      const std::string more = c.answer.size() < kMaxUpgradeAnswer ? c.answer + "\x81\x01x" : "";
      if (!more.empty()) {
        ASSERT_EQ(ReadUpgradeAnswer(more, expect, &head, &why), UpgradeAnswer::kUpgraded);
        EXPECT_EQ(head, c.answer.size());
      }
    } else if (c.want == "more") {
      EXPECT_EQ(got, UpgradeAnswer::kNeedMore) << why;
    } else {
      // No HTTP answer, or one too long, is a failure; any other answer that
      // does not upgrade is a refusal.
      const bool no_answer = c.want == handshake + "the answer is not HTTP" ||
                             c.want == handshake + "the answer's headers are too long";
      ASSERT_EQ(got, no_answer ? UpgradeAnswer::kFailed : UpgradeAnswer::kRefused);
      EXPECT_EQ(why, c.want);
    }
  }
}

}  // namespace
}  // namespace corvane::platform::posix
