#include "core/http_syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(ParseUrlTest, SplitsWhatAClientNeeds) {
  struct Case {
    const char* url;
    bool websocket;
    bool tls;
    const char* host;
    bool ipv6;
    int port;
    const char* authority;
    const char* target;
  } cases[] = {
      {"https://127.0.0.1:2999/liveclientdata/allgamedata", false, true, "127.0.0.1", false, 2999,
       "127.0.0.1:2999", "/liveclientdata/allgamedata"},
      {"HTTPS://corvane.example", false, true, "corvane.example", false, 443, "corvane.example",
       "/"},
      {"http://localhost:8090?x=1#frag", false, false, "localhost", false, 8090, "localhost:8090",
       "/?x=1"},
      {"https://corvane.example:443/a/b?c=d#e", false, true, "corvane.example", false, 443,
       "corvane.example", "/a/b?c=d"},
      {"http://corvane.example:80#only-a-fragment", false, false, "corvane.example", false, 80,
       "corvane.example", "/"},
      {"https://corvane.example:8443/", false, true, "corvane.example", false, 8443,
       "corvane.example:8443", "/"},
      {"http://[::1]:8090/api", false, false, "::1", true, 8090, "[::1]:8090", "/api"},
      {"https://[2001:db8::7]/x", false, true, "2001:db8::7", true, 443, "[2001:db8::7]", "/x"},
      // Bytes outside ASCII are sent percent-encoded; existing escapes stay.
      {"https://c.example/Zo\xc3\xab?q=\xe6\x97\xa5&r=%20", false, true, "c.example", false, 443,
       "c.example", "/Zo%C3%AB?q=%E6%97%A5&r=%20"},
      {"wss://127.0.0.1:52437/", true, true, "127.0.0.1", false, 52437, "127.0.0.1:52437", "/"},
      {"ws://127.0.0.1", true, false, "127.0.0.1", false, 80, "127.0.0.1", "/"},
      {"Ws://h_1-a.example:1/", true, false, "h_1-a.example", false, 1, "h_1-a.example:1", "/"},
      {"HTTP://127.1.2.3", false, false, "127.1.2.3", false, 80, "127.1.2.3", "/"},
      {"http://[::1]:8080", false, false, "::1", true, 8080, "[::1]:8080", "/"},
      {"WSS://[::1]:8080/x", true, true, "::1", true, 8080, "[::1]:8080", "/x"},
      // An IPv6 address stays as written: it is what the Host header says.
      {"https://[ABCD::ef01]:8443", false, true, "ABCD::ef01", true, 8443, "[ABCD::ef01]:8443",
       "/"},
      {"http://[0:0:0:0:0:0:0:1]/", false, false, "0:0:0:0:0:0:0:1", true, 80, "[0:0:0:0:0:0:0:1]",
       "/"},
      {"http://[::ffff:192.0.2.128]:81", false, false, "::ffff:192.0.2.128", true, 81,
       "[::ffff:192.0.2.128]:81", "/"},
      {"http://h.example:00080/", false, false, "h.example", false, 80, "h.example", "/"},
      {"https://01.2.3.4/", false, true, "01.2.3.4", false, 443, "01.2.3.4", "/"},
      // A percent-encoded target goes out as it is, and so do characters
      // outside RFC 3986 that servers take.
      {"https://c.example/a%2Fb?x=%41#f", false, true, "c.example", false, 443, "c.example",
       "/a%2Fb?x=%41"},
      {"http://h/a|b{c}^`?q=[\"x\"]&p=100%", false, false, "h", false, 80, "h",
       "/a|b{c}^`?q=[\"x\"]&p=100%"},
      {"http://h/a/../b//c?", false, false, "h", false, 80, "h", "/a/../b//c?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Url u;
    std::string err;
    ASSERT_TRUE(ParseUrl(c.url, c.websocket, &u, &err)) << err;
    EXPECT_EQ(u.tls, c.tls);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.ipv6, c.ipv6);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.authority, c.authority);
    EXPECT_EQ(u.target, c.target);
  }
}

TEST(ParseUrlTest, RefusesWhatWouldChangeTheRequestAndSaysWhy) {
  struct Case {
    const char* url;
    bool websocket;
    const char* why;
  } cases[] = {
      {"corvane.example/x", false, "no scheme"},
      {"ftp://corvane.example/", false, "the scheme is not http or https"},
      {"wss://127.0.0.1/", false, "the scheme is not http or https"},
      {"https://127.0.0.1/", true, "the scheme is not ws or wss"},
      {"https:///x", false, "no host"},
      {"https://:443/", false, "no host"},
      {"https://[]/", false, "bad IPv6 address"},
      {"https://user:secret@corvane.example/", false, "user info is not supported"},
      {"https://corvane.example/a b", false, "it holds a space or a control character"},
      {"https://corvane.example/a\r\nX-Evil: 1", false, "it holds a space or a control character"},
      {"https://corvane.example/\x7f", false, "it holds a space or a control character"},
      {"https://ho\tst/", false, "it holds a space or a control character"},
      {"https://h\xc3\xa9.example/", false, "bad character in the host"},
      {"https://corvane.example\\x/", false, "bad character in the host"},
      {"https://::1/", false, "an IPv6 address must be in brackets"},
      {"https://[::1/", false, "unclosed [ in the host"},
      {"https://[::1]x/", false, "junk after the host"},
      {"https://[xyz]/", false, "bad IPv6 address"},
      {"https://[127.0.0.1]/", false, "bad IPv6 address"},
      {"https://127.0.0.1:/", false, "bad port"},
      {"https://[::1]:/", false, "bad port"},
      {"https://127.0.0.1:0/", false, "bad port"},
      {"https://127.0.0.1:65536/", false, "bad port"},
      {"https://127.0.0.1:99999999999/", false, "bad port"},
      {"https://127.0.0.1:1x/", false, "bad port"},
      {"https://127.0.0.1:-1/", false, "bad port"},
      {"https://c.example:99999/", false, "bad port"},
      {"https://c.example:65536/", false, "bad port"},
      {"https://c.example:", false, "bad port"},
      {"https:corvane.example", false, "no scheme"},
      {"https:/corvane.example", false, "no scheme"},
      {"HTTPS://[::1]/", true, "the scheme is not ws or wss"},
      {"1http://corvane.example/", false, "the scheme is not http or https"},
      {"https://@corvane.example/", false, "user info is not supported"},
      {"https://me@[::1]:8080/", false, "user info is not supported"},
      {"https://[v1.x]/", false, "bad IPv6 address"},
      {"https://[::1%25eth0]/", false, "bad IPv6 address"},
      {"https://[::1]x:80/", false, "junk after the host"},
      {"https://a:b:c/", false, "an IPv6 address must be in brackets"},
      {"https://h!x.example/", false, "bad character in the host"},
      {"https://h%41.example/", false, "bad character in the host"},
      {"https://c.example|/", false, "bad character in the host"},
      {"https://[::1]:x/", false, "bad port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Url u;
    u.host = "untouched";
    std::string err;
    EXPECT_FALSE(ParseUrl(c.url, c.websocket, &u, &err));
    EXPECT_EQ(err.rfind("cannot use URL \"", 0), 0u) << err;
    EXPECT_NE(err.find(std::string("\": ") + c.why), std::string::npos) << err;
    EXPECT_EQ(u.host, "untouched");
  }
  // User info may hold a password; the message leaves it out.
  for (const char* url :
       {"https://me:secret@corvane.example/x", "https://me:secret@corvane.example/a b",
        "https://me:secret@corvane.example"}) {
    SCOPED_TRACE(url);
    Url u;
    std::string err;
    EXPECT_FALSE(ParseUrl(url, false, &u, &err));
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    EXPECT_EQ(err.rfind("cannot use URL \"https://...@corvane.example", 0), 0u) << err;
  }
  // Wholly, whatever it holds and however long it is: up to the last "@",
  // since a password may hold "/", "?", "#" or "@" unescaped. An "@" in the
  // path cannot be told from one of those and is masked with it.
  struct Shown {
    std::string url;
    std::string want;
  } shown[] = {
      {"https://me:p@ss@corvane.example/", "https://...@corvane.example/"},
      {"https://me:pa#ss@corvane.example", "https://...@corvane.example"},
      {"https://me:pa?ss@corvane.example", "https://...@corvane.example"},
      {"https://me:pa/ss@corvane.example", "https://...@corvane.example"},
      {"https://me:" + std::string(300, 's') + "@corvane.example", "https://...@corvane.example"},
      {"https://" + std::string(190, 'u') + ":" + std::string(20, 's') + "@corvane.example/",
       "https://...@corvane.example/"},
      {"me:secret@corvane.example", "...@corvane.example"},
      {"https://corvane.example:0/me@x", "https://...@x"},
      {"https://corvane.example/x", "https://corvane.example/x"},
      {"https://" + std::string(300, 'a'), "https://" + std::string(192, 'a') + "..."},
      // Cut between characters: 199 ASCII, then a two-byte one whole.
      {std::string(199, 'a') + "\xC3\xA9xyz", std::string(199, 'a') + "\xC3\xA9..."},
      // Control characters cannot forge a console line.
      {"https://corvane.example/\x1b[2J\r\n10:00 | x",
       "https://corvane.example/\\x1b[2J\\x0d\\x0a10:00 | x"},
  };
  for (const Shown& c : shown) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ShownUrl(c.url), c.want);
    Url u;
    std::string err;
    if (!ParseUrl(c.url, false, &u, &err)) {
      EXPECT_EQ(err.rfind("cannot use URL \"" + c.want + "\": ", 0), 0u) << err;
    }
  }
  // A long URL is quoted only in part.
  std::string err;
  Url u;
  EXPECT_FALSE(ParseUrl("ftp://" + std::string(5000, 'a'), false, &u, &err));
  EXPECT_LT(err.size(), 300u);
}

TEST(IPv6AddressTest, TakesTheTextualForms) {
  const char* good[] = {"::",
                        "::1",
                        "1::",
                        "2001:db8::7",
                        "2001:0db8:0000:0000:0000:ff00:0042:8329",
                        "fe80::1:2:3:4:5:6",
                        "1:2:3:4:5:6:7::",
                        "::ffff:192.0.2.128",
                        "1:2:3:4:5:6:1.2.3.4",
                        "ABCD::ef01"};
  for (const char* s : good) EXPECT_TRUE(IsIPv6Address(s)) << s;
  const char* bad[] = {"",
                       ":",
                       ":::",
                       "1:::2",
                       "1::2::3",
                       "1:2:3:4:5:6:7",
                       "1:2:3:4:5:6:7:8:9",
                       "1:2:3:4:5:6:7:8::",
                       "1:2:3:4:5:6:7::8",
                       "12345::",
                       "g::1",
                       ":1:2:3:4:5:6:7",
                       "1:2:3:4:5:6:7:",
                       "127.0.0.1",
                       "1.2.3.4::",
                       "::1.2.3",
                       "::1.2.3.4.5",
                       "::256.0.0.1",
                       "::01.2.3.4",
                       "::1.2.3.4:5",
                       "fe80::1%eth0",
                       "::1 "};
  for (const char* s : bad) EXPECT_FALSE(IsIPv6Address(s)) << s;
}

TEST(HeaderTextTest, TokensValuesAndNames) {
  EXPECT_TRUE(ValidToken("Content-Type"));
  EXPECT_TRUE(ValidToken("GET"));
  EXPECT_TRUE(ValidToken("x!#$%&'*+-.^_`|~9"));
  for (const char* bad : {"", "Bad Name", "a:b", "a\r\nb", "a\"b", "(x)", "caf\xc3\xa9", "a/b"}) {
    EXPECT_FALSE(ValidToken(bad)) << bad;
  }
  EXPECT_TRUE(ValidHeaderValue("Basic cmlvdDpzZWNyZXQ="));
  EXPECT_TRUE(ValidHeaderValue(""));
  EXPECT_TRUE(ValidHeaderValue("a=b; c\t\"d\""));
  EXPECT_FALSE(ValidHeaderValue("a\r\nX-Evil: 1"));
  EXPECT_FALSE(ValidHeaderValue("a\nb"));
  EXPECT_FALSE(ValidHeaderValue(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace corvane
