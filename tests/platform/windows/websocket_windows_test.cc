// The WinHTTP WebSocket client against the native peer's real servers
// (peer.cc), which act on the commands the client sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "platform/system.h"
#include "platform/websocket.h"
#include "platform/windows/winhttp_windows.h"
#include "sync/notification.h"
#include "windows/peer_protocol.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PatternMismatch;

std::string Port(const char* name) {
  std::string port = GetEnv(name);
  EXPECT_FALSE(port.empty()) << name
                             << " is not set: run the tests through scripts/test-windows.sh";
  return port;
}

std::string Wss(const std::string& path = "/") {
  return "wss://127.0.0.1:" + Port(testing::kPeerInsecure) + path;
}

// What the League Client link asks for.
WebSocketOptions ClientOptions() {
  WebSocketOptions o;
  o.mode = TlsMode::kLoopbackInsecure;
  o.headers = {{"Authorization", testing::kPeerAuthorization}};
  o.subprotocol = "wamp";
  o.handshake_timeout = 5s;
  return o;
}

std::unique_ptr<WebSocket> Dial(const std::string& url,
                                const WebSocketOptions& o = ClientOptions()) {
  std::string err;
  auto ws = DialWebSocket(url, o, nullptr, &err);
  EXPECT_NE(ws, nullptr) << err;
  return ws;
}

TEST(WebSocketTest, UpgradesWithAuthorizationAndTheSubprotocol) {
  // The peer accepts "/" only with the Authorization header and one offer
  // of "wamp", which it then chooses.
  auto ws = Dial(Wss());
  ASSERT_NE(ws, nullptr);
  std::string err, msg;
  ASSERT_TRUE(ws->SendText("echo [5,\"OnJsonApiEvent\"]", nullptr, &err)) << err;
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  EXPECT_EQ(msg, "[5,\"OnJsonApiEvent\"]");
  ASSERT_TRUE(ws->SendText("echo Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac", nullptr, &err)) << err;
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  EXPECT_EQ(msg, "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac");
  // Plain ws:// on the same terms.
  auto plain = Dial("ws://127.0.0.1:" + Port(testing::kPeerPlain) + "/");
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(plain->SendText("echo plain", nullptr, &err)) << err;
  ASSERT_TRUE(plain->Read(&msg, nullptr, &err)) << err;
  EXPECT_EQ(msg, "plain");
}

TEST(WebSocketTest, HandshakeFailuresSayWhy) {
  WebSocketOptions wrong_auth = ClientOptions();
  wrong_auth.headers = {{"Authorization", "Basic d3Jvbmc6d3Jvbmc="}};
  WebSocketOptions no_sub = ClientOptions();
  no_sub.subprotocol.clear();
  WebSocketOptions short_deadline = ClientOptions();
  short_deadline.handshake_timeout = 700ms;
  struct Case {
    const char* name;
    std::string url;
    WebSocketOptions opts;
    const char* err_part;
  } cases[] = {
      {"wrong credentials", Wss(), wrong_auth, "refused by 127.0.0.1:"},
      {"refused", Wss("/refuse"), ClientOptions(), "HTTP 403"},
      {"another subprotocol chosen", Wss("/other-subprotocol"), ClientOptions(),
       "chose the subprotocol \"wamp2\", not \"wamp\""},
      {"no subprotocol asked", Wss(), no_sub, "HTTP 400"},
      {"nothing listens", "wss://127.0.0.1:" + Port(testing::kPeerUnused) + "/", ClientOptions(),
       "127.0.0.1:"},
      {"handshake stalls", "wss://127.0.0.1:" + Port(testing::kPeerSilent) + "/", short_deadline,
       "timed out"},
      {"not a WebSocket URL", "https://127.0.0.1:" + Port(testing::kPeerInsecure) + "/",
       ClientOptions(), "cannot use URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    auto start = Clock::now();
    EXPECT_EQ(DialWebSocket(c.url, c.opts, nullptr, &err), nullptr);
    EXPECT_NE(err.find(c.err_part), std::string::npos) << err;
    EXPECT_LT(Clock::now() - start, 10s);
  }
  // No subprotocol asked for and none chosen is fine; so is none chosen of
  // one offered (RFC 6455 lets a server choose none).
  auto ws = Dial(Wss("/no-subprotocol"), no_sub);
  EXPECT_NE(ws, nullptr);
  auto none_chosen = Dial(Wss("/no-subprotocol"));
  EXPECT_NE(none_chosen, nullptr);
}

TEST(WebSocketTest, AssemblesLargeMessagesFromFragments) {
  auto ws = Dial(Wss());
  ASSERT_NE(ws, nullptr);
  struct Case {
    const char* command;
    std::size_t size;
  } cases[] = {
      {"push 6291456", 6291456},  // 6 MiB in 64 KiB fragments, read 16 KiB at a time
      {"push-binary 100003", 100003},
      {"push 1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string err, msg;
    ASSERT_TRUE(ws->SendText(c.command, nullptr, &err)) << err;
    ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
    ASSERT_EQ(msg.size(), c.size);
    EXPECT_EQ(PatternMismatch(msg), msg.size());
  }
}

// Messages the accept filter refuses never come out of Read, in one piece
// or in fragments; the accepted ones come whole and in order, and a dropped
// fragmented one leaves nothing behind for the next.
TEST(WebSocketTest, AcceptFilterDropsRefusedMessages) {
  constexpr std::size_t kBigKept = 3 << 20;  // fragmented; the pattern
  WebSocketOptions o = ClientOptions();
  std::atomic<int> asked{0};
  o.accept = [&asked](std::string_view m) {
    ++asked;
    return m.substr(0, 4) == "keep" || m.size() == kBigKept;
  };
  auto ws = Dial(Wss(), o);
  ASSERT_NE(ws, nullptr);
  std::string err;
  for (const std::string& command :
       {std::string("echo drop 1"), std::string("echo keep 1"), std::string("push 2097152"),
        std::string("echo drop 2"), "push " + std::to_string(kBigKept),
        std::string("push-binary 100003"), std::string("echo keep 2")}) {
    ASSERT_TRUE(ws->SendText(command, nullptr, &err)) << err;
  }
  std::string msg;
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  EXPECT_EQ(msg, "keep 1");
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  ASSERT_EQ(msg.size(), kBigKept);
  EXPECT_EQ(PatternMismatch(msg), msg.size());
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  EXPECT_EQ(msg, "keep 2");
  EXPECT_EQ(asked.load(), 7);
}

TEST(WebSocketTest, MessageAboveTheLimitEndsTheConnection) {
  struct Case {
    std::size_t limit;  // 0: the default, 64 MiB
    std::size_t at_limit;
  } cases[] = {
      {1000, 1000},
      {0, kMaxMessageBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    WebSocketOptions o = ClientOptions();
    o.read_limit = c.limit;
    auto ws = Dial(Wss(), o);
    ASSERT_NE(ws, nullptr);
    std::string err, msg;
    if (c.limit != 0) {
      // Exactly at the limit still passes.
      ASSERT_TRUE(ws->SendText("push " + std::to_string(c.at_limit), nullptr, &err)) << err;
      ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
      EXPECT_EQ(msg.size(), c.at_limit);
    }
    ASSERT_TRUE(ws->SendText("push " + std::to_string(c.at_limit + 1), nullptr, &err)) << err;
    EXPECT_FALSE(ws->Read(&msg, nullptr, &err));
    EXPECT_EQ(err, "WebSocket message above the read limit");
    EXPECT_FALSE(ws->Read(&msg, nullptr, &err));
    EXPECT_FALSE(ws->SendText("echo after", nullptr, &err));
  }
}

TEST(WebSocketTest, CloseFromAnotherThreadEndsABlockedRead) {
  auto ws = Dial(Wss());
  ASSERT_NE(ws, nullptr);
  std::string err, msg;
  // A round trip first, so the connection is in full use.
  ASSERT_TRUE(ws->SendText("echo ready", nullptr, &err)) << err;
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  std::promise<std::string> read_error;
  std::future<std::string> done = read_error.get_future();
  std::thread reader([&] {
    std::string e, m;
    bool ok = ws->Read(&m, nullptr, &e);
    read_error.set_value(ok ? "read succeeded: " + m : e);
  });
  // Nothing comes, so the read blocks (a read that has not begun yet fails as well).
  EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
  auto closed_at = Clock::now();
  ws->Close();
  ASSERT_EQ(done.wait_for(1s), std::future_status::ready) << "the read did not end within a second";
  EXPECT_LT(Clock::now() - closed_at, 1s);
  reader.join();
  EXPECT_EQ(done.get(), "WebSocket connection closed");
  ws->Close();  // idempotent
  EXPECT_FALSE(ws->SendText("echo x", nullptr, &err));
}

TEST(WebSocketTest, CancelAndPeerDropEndARead) {
  {
    auto ws = Dial(Wss());
    ASSERT_NE(ws, nullptr);
    Notification cancel;
    std::thread canceler([&] {
      std::this_thread::sleep_for(200ms);  // the stimulus, not a wait for a condition
      cancel.Notify();
    });
    std::string err, msg;
    EXPECT_FALSE(ws->Read(&msg, &cancel, &err));
    canceler.join();
    EXPECT_EQ(err, "canceled");
  }
  {
    auto ws = Dial(Wss());
    ASSERT_NE(ws, nullptr);
    std::string err, msg;
    ASSERT_TRUE(ws->SendText("drop", nullptr, &err)) << err;
    auto start = Clock::now();
    EXPECT_FALSE(ws->Read(&msg, nullptr, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_LT(Clock::now() - start, 10s);
  }
}

// The handshake deadline bounds the handshake only: a quiet socket stays
// open past it.
TEST(WebSocketTest, HandshakeDeadlineDoesNotBoundReads) {
  WebSocketOptions o = ClientOptions();
  o.handshake_timeout = 300ms;
  auto ws = Dial(Wss(), o);
  ASSERT_NE(ws, nullptr);
  std::promise<std::string> got;
  std::future<std::string> done = got.get_future();
  std::thread reader([&] {
    std::string e, m;
    got.set_value(ws->Read(&m, nullptr, &e) ? m : "failed: " + e);
  });
  EXPECT_EQ(done.wait_for(1s), std::future_status::timeout);
  std::string err;
  ASSERT_TRUE(ws->SendText("echo late", nullptr, &err)) << err;
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  reader.join();
  EXPECT_EQ(done.get(), "late");
}

// WinHTTP may call back after a connection is gone; the callback state of
// every handshake and connection is freed all the same.
TEST(WebSocketTest, EveryConnectionStateIsFreed) {
  ASSERT_TRUE(windows::WaitForAsyncHandlesAtMost(0, 10s)) << windows::LiveAsyncHandles();
  {
    std::string err, msg;
    auto open = Dial(Wss());
    ASSERT_NE(open, nullptr);
    auto reading = Dial(Wss());
    ASSERT_NE(reading, nullptr);
    EXPECT_GE(windows::LiveAsyncHandles(), 2u);  // one per open connection
    std::thread reader([&] {
      std::string e, m;
      reading->Read(&m, nullptr, &e);
    });
    reading->Close();
    reader.join();
    WebSocketOptions o = ClientOptions();
    o.handshake_timeout = 300ms;
    EXPECT_EQ(DialWebSocket(Wss("/refuse"), o, nullptr, &err), nullptr);
    EXPECT_EQ(
        DialWebSocket("wss://127.0.0.1:" + Port(testing::kPeerSilent) + "/", o, nullptr, &err),
        nullptr);
    ASSERT_TRUE(open->SendText("push 100000", nullptr, &err)) << err;
    // Destroyed with a message on its way in.
  }
  EXPECT_TRUE(windows::WaitForAsyncHandlesAtMost(0, 10s)) << windows::LiveAsyncHandles() << " left";
}

}  // namespace
}  // namespace corvane::platform
