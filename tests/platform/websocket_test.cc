// The POSIX WebSocket client against the real test server on 127.0.0.1.
#include "platform/websocket.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "fakes/test_server.h"
#include "support/raw_ws_peer.h"
#include "sync/notification.h"

namespace corvane::platform {
namespace {

using corvane::testing::MakeSelfSignedCert;
using corvane::testing::MakeTestCert;
using corvane::testing::MakeWrongHostCert;
using corvane::testing::Request;
using corvane::testing::ServerFrame;
using corvane::testing::SilentListener;
using corvane::testing::TestServer;
using corvane::testing::UnusedPort;
using corvane::testing::WriteTempFile;
using namespace std::chrono_literals;

// Accepts an upgrade that offers "wamp", answering with it.
int ChooseWamp(const Request& r, std::string* subprotocol) {
  if (r.header("sec-websocket-protocol") == "wamp") *subprotocol = "wamp";
  return 101;
}

WebSocketOptions LcuOptions() {
  WebSocketOptions opts;
  opts.mode = TlsMode::kLoopbackInsecure;
  opts.headers = {{"Authorization", "Basic cmlvdDpzZWNyZXQ="}};
  opts.subprotocol = "wamp";
  opts.handshake_timeout = 5s;
  return opts;
}

// Whether a thread of this process is asleep (blocked in a wait), from
// Linux's /proc; false when that cannot be read.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

// A reader on its own thread, so a test can act while Read is blocked.
class BackgroundRead {
 public:
  BackgroundRead(WebSocket& ws, const Notification* cancel = nullptr)
      : thread_([this, &ws, cancel] {
          tid_ = static_cast<pid_t>(syscall(SYS_gettid));
          started_.Notify();
          ok_ = ws.Read(&msg_, cancel, &err_);
          done_.Notify();
        }) {}
  ~BackgroundRead() { thread_.join(); }

  // Waits until the reader has gone to sleep inside Read, so what the test
  // does next meets a blocked Read rather than one about to start.
  bool WaitUntilBlocked() {
    if (!started_.WaitFor(5s)) return false;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until;) {
      if (Sleeping(tid_)) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // True when Read returned within `d`.
  bool WaitFor(std::chrono::milliseconds d) { return done_.WaitFor(d); }
  bool ok() const { return ok_; }
  const std::string& msg() const { return msg_; }
  const std::string& err() const { return err_; }

 private:
  Notification started_, done_;
  pid_t tid_ = 0;
  bool ok_ = false;
  std::string msg_, err_;
  std::thread thread_;
};

class WebSocketTest : public ::testing::Test {
 protected:
  WebSocketTest() : server_(TestServer::Options{true, MakeSelfSignedCert()}) {
    server_.SetUpgradeHandler(ChooseWamp);
  }

  std::unique_ptr<WebSocket> Dial(const WebSocketOptions& opts = LcuOptions()) {
    std::string err;
    auto ws = DialWebSocket(server_.ws_url("/"), opts, nullptr, &err);
    EXPECT_TRUE(ws) << err;
    EXPECT_TRUE(server_.WaitForWebSockets(1, 5s));
    return ws;
  }

  TestServer server_;
};

TEST_F(WebSocketTest, UpgradeCarriesAuthorizationAndSubprotocol) {
  auto ws = Dial();
  ASSERT_TRUE(ws);
  auto upgrades = server_.UpgradeRequests();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].method, "GET");
  EXPECT_EQ(upgrades[0].target, "/");
  EXPECT_EQ(upgrades[0].header_count("authorization"), 1);
  EXPECT_EQ(upgrades[0].header("authorization"), "Basic cmlvdDpzZWNyZXQ=");
  EXPECT_EQ(upgrades[0].header("sec-websocket-protocol"), "wamp");
  EXPECT_EQ(upgrades[0].header("host"), server_.host());
  EXPECT_EQ(server_.OpenWebSockets(), 1u);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WebSocketTest, FailedUpgradesLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::function<int(const Request&, std::string*)> acceptor;
    const char* want_in_err;
  };
  const Case cases[] = {
      {"other subprotocol chosen",
       [](const Request&, std::string* sp) {
         *sp = "other";
         return 101;
       },
       "chose the subprotocol \"other\", not \"wamp\""},
      {"refused with 401", [](const Request&, std::string*) { return 401; }, "HTTP 401"},
      {"refused with 403", [](const Request&, std::string*) { return 403; }, "HTTP 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetUpgradeHandler(c.acceptor);
    std::string err;
    bool refused = false;
    EXPECT_EQ(DialWebSocket(server_.ws_url("/"), LcuOptions(), nullptr, &err, &refused), nullptr);
    EXPECT_NE(err.find(c.want_in_err), std::string::npos) << err;
    EXPECT_TRUE(refused);
    EXPECT_TRUE(server_.WaitForOpenWebSockets(0, 5s));
  }
  EXPECT_EQ(server_.UpgradeRequests().size(), std::size(cases));
  // Nothing listening is no refusal.
  std::string err;
  bool refused = true;
  EXPECT_EQ(DialWebSocket("wss://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/",
                          LcuOptions(), nullptr, &err, &refused),
            nullptr);
  EXPECT_FALSE(refused);
}

// RFC 6455 lets a server choose none of the subprotocols offered.
TEST_F(WebSocketTest, AServerThatChoosesNoSubprotocolIsTaken) {
  server_.SetUpgradeHandler([](const Request&, std::string*) { return 101; });
  std::string err;
  bool refused = true;
  auto ws = DialWebSocket(server_.ws_url("/"), LcuOptions(), nullptr, &err, &refused);
  ASSERT_TRUE(ws) << err;
  EXPECT_FALSE(refused);
  ASSERT_TRUE(ws->SendText("[5,\"OnJsonApiEvent\"]", nullptr, &err)) << err;
}

TEST_F(WebSocketTest, TextSendReachesServer) {
  auto ws = Dial();
  ASSERT_TRUE(ws);
  std::string err;
  ASSERT_TRUE(ws->SendText("[5,\"OnJsonApiEvent\"]", nullptr, &err)) << err;
  ASSERT_TRUE(ws->SendText(std::string(std::size_t{3} << 20, 'y'), nullptr, &err)) << err;
  ASSERT_TRUE(server_.WaitForWebSocketMessages(2, 5s));
  auto got = server_.WebSocketMessages();
  EXPECT_EQ(got[0], "[5,\"OnJsonApiEvent\"]");
  EXPECT_EQ(got[1], std::string(std::size_t{3} << 20, 'y'));
}

// Text and binary alike, small and large (the server sends large ones in
// fragments), in the order sent.
TEST_F(WebSocketTest, ReadsWholeMessagesInOrder) {
  auto ws = Dial();
  ASSERT_TRUE(ws);
  std::string six_mb(std::size_t{6} * 1000 * 1000, '\0');
  for (std::size_t i = 0; i < six_mb.size(); ++i) six_mb[i] = static_cast<char>('a' + i % 26);
  const std::string binary("\x00\x01\xff[8,\"x\"]\x00", 11);
  server_.PushText("[8,\"OnJsonApiEvent\",{\"uri\":\"/lol-gameflow/v1/gameflow-phase\"}]");
  server_.PushText(six_mb);
  server_.PushBinary(binary);
  server_.PushText("");
  const std::string want[] = {
      "[8,\"OnJsonApiEvent\",{\"uri\":\"/lol-gameflow/v1/gameflow-phase\"}]", six_mb, binary, ""};
  for (const std::string& w : want) {
    std::string msg, err;
    ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
    EXPECT_EQ(msg.size(), w.size());
    EXPECT_TRUE(msg == w);
  }
}

// Messages the accept filter refuses are dropped before Read, whatever
// their size; the accepted ones come through whole and in order, and a big
// dropped one leaves nothing behind for the next message.
TEST_F(WebSocketTest, AcceptFilterDropsRefusedMessages) {
  WebSocketOptions opts = LcuOptions();
  std::atomic<int> asked{0};
  opts.accept = [&asked](std::string_view m) {
    ++asked;
    return m.substr(0, 4) == "keep";
  };
  auto ws = Dial(opts);
  ASSERT_TRUE(ws);
  const std::string big_drop(std::size_t{2} << 20, 'd');
  const std::string big_keep = "keep" + std::string(std::size_t{1} << 20, 'k');
  server_.PushText("drop 1");
  server_.PushText("keep 1");
  server_.PushText(big_drop);
  server_.PushText("drop 2");
  server_.PushText(big_keep);
  server_.PushText("keep 2");
  for (const std::string& w : {std::string("keep 1"), big_keep, std::string("keep 2")}) {
    std::string msg, err;
    ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
    EXPECT_EQ(msg.size(), w.size());
    EXPECT_TRUE(msg == w);
  }
  EXPECT_EQ(asked.load(), 6);
}

// A message above the limit fails the Read and ends the connection, whether
// it comes in one frame or in fragments.
TEST_F(WebSocketTest, MessageAboveLimitEndsConnection) {
  constexpr std::size_t kSmall = std::size_t{100} << 10;  // more than one fragment of the server
  struct Case {
    const char* name;
    std::size_t limit;  // 0: the default, kMaxMessageBytes
    std::size_t size;
    bool ok;
  };
  const Case cases[] = {
      {"exactly the limit", kSmall, kSmall, true},
      {"fragments above the limit", kSmall, kSmall + 1, false},
      {"one frame above 64 MiB", 0, kMaxMessageBytes + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketOptions opts = LcuOptions();
    if (c.limit != 0) opts.read_limit = c.limit;
    std::string err;
    auto ws = DialWebSocket(server_.ws_url("/"), opts, nullptr, &err);
    ASSERT_TRUE(ws) << err;
    ASSERT_TRUE(server_.WaitForOpenWebSockets(1, 5s));
    server_.PushBinary(std::string(c.size, 'z'));
    std::string msg;
    EXPECT_EQ(ws->Read(&msg, nullptr, &err), c.ok) << err;
    if (c.ok) {
      EXPECT_EQ(msg.size(), c.size);
      ws.reset();
    } else {
      EXPECT_EQ(err, "WebSocket message above the read limit");
      // The connection is over: the next Read fails too, and the server sees it end.
      EXPECT_FALSE(ws->Read(&msg, nullptr, &err));
    }
    EXPECT_TRUE(server_.WaitForOpenWebSockets(0, 10s));
  }
}

TEST_F(WebSocketTest, ServerDropFailsBlockedRead) {
  auto ws = Dial();
  ASSERT_TRUE(ws);
  BackgroundRead reader(*ws);
  ASSERT_TRUE(reader.WaitUntilBlocked());
  server_.DropWebSockets();
  ASSERT_TRUE(reader.WaitFor(5s));
  EXPECT_FALSE(reader.ok());
  EXPECT_NE(reader.err().find("WebSocket read"), std::string::npos) << reader.err();
}

TEST_F(WebSocketTest, CloseFromAnotherThreadEndsBlockedRead) {
  auto ws = Dial();
  ASSERT_TRUE(ws);
  BackgroundRead reader(*ws);
  ASSERT_TRUE(reader.WaitUntilBlocked());
  ws->Close();
  EXPECT_TRUE(reader.WaitFor(1000ms));
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.err(), "WebSocket connection closed");
  ws->Close();  // idempotent
  std::string err;
  EXPECT_FALSE(ws->SendText("late", nullptr, &err));
  EXPECT_EQ(err, "WebSocket connection closed");
  EXPECT_TRUE(server_.WaitForOpenWebSockets(0, 5s));
}

TEST_F(WebSocketTest, CancelEndsBlockedRead) {
  auto ws = Dial();
  ASSERT_TRUE(ws);
  Notification cancel;
  BackgroundRead reader(*ws, &cancel);
  ASSERT_TRUE(reader.WaitUntilBlocked());
  cancel.Notify();
  EXPECT_TRUE(reader.WaitFor(1000ms));
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.err(), "canceled");
}

TEST_F(WebSocketTest, RaisedCancelFailsSendAndDial) {
  Notification cancel;
  cancel.Notify();
  auto ws = Dial();
  ASSERT_TRUE(ws);
  std::string err;
  EXPECT_FALSE(ws->SendText("x", &cancel, &err));
  EXPECT_EQ(err, "canceled");
  EXPECT_EQ(DialWebSocket(server_.ws_url("/"), LcuOptions(), &cancel, &err), nullptr);
  EXPECT_EQ(err, "canceled");
  EXPECT_EQ(server_.UpgradeRequests().size(), 1u);
}

// The server stopping with the socket open ends a blocked Read; the server's
// destructor does not wait for the client.
TEST(WebSocket, ServerShutdownEndsBlockedRead) {
  auto server = std::make_unique<TestServer>();
  server->SetUpgradeHandler(ChooseWamp);
  std::string err;
  auto ws = DialWebSocket(server->ws_url("/"), LcuOptions(), nullptr, &err);
  ASSERT_TRUE(ws) << err;
  BackgroundRead reader(*ws);
  ASSERT_TRUE(reader.WaitUntilBlocked());
  server.reset();
  ASSERT_TRUE(reader.WaitFor(5s));
  EXPECT_FALSE(reader.ok());
}

TEST(WebSocket, VerifiedModeChecksCertificateAndName) {
  setenv("SSL_CERT_FILE", WriteTempFile(MakeTestCert().ca_pem).c_str(), 1);
  setenv("SSL_CERT_DIR", "/nonexistent-corvane-cert-dir", 1);
  struct Case {
    const char* name;
    corvane::testing::TestCert cert;
    bool accepted;
  };
  const Case cases[] = {
      {"trusted", MakeTestCert(), true},
      {"self-signed", MakeSelfSignedCert(), false},
      {"other host", MakeWrongHostCert(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(TestServer::Options{true, c.cert});
    server.SetUpgradeHandler(ChooseWamp);
    WebSocketOptions opts = LcuOptions();
    opts.mode = TlsMode::kVerified;
    std::string err;
    auto ws = DialWebSocket(server.ws_url("/"), opts, nullptr, &err);
    EXPECT_EQ(ws != nullptr, c.accepted) << err;
    if (!c.accepted) {
      EXPECT_NE(err.find("certificate verify failed"), std::string::npos) << err;
      EXPECT_TRUE(server.UpgradeRequests().empty());
    }
  }
}

TEST(WebSocket, PlainWsWorks) {
  TestServer server(TestServer::Options{false, std::nullopt});
  server.SetUpgradeHandler(ChooseWamp);
  std::string err;
  auto ws = DialWebSocket(server.ws_url("/"), LcuOptions(), nullptr, &err);
  ASSERT_TRUE(ws) << err;
  ASSERT_TRUE(ws->SendText("hello", nullptr, &err)) << err;
  ASSERT_TRUE(server.WaitForWebSocketMessages(1, 5s));
  EXPECT_EQ(server.WebSocketMessages()[0], "hello");
  server.PushText("back");
  std::string msg;
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  EXPECT_EQ(msg, "back");
}

// The handshake deadline covers the TLS handshake and the upgrade; a cancel
// ends a handshake that has no deadline.
TEST(WebSocket, HandshakeEndsAgainstSilentListener) {
  SilentListener silent;
  struct Case {
    const char* name;
    std::string url;
    bool by_cancel;
    const char* want_err;
  };
  const Case cases[] = {
      {"wss deadline", "wss://" + silent.host() + "/", false, "timed out"},
      {"ws deadline", "ws://" + silent.host() + "/", false, "timed out"},
      {"wss cancel", "wss://" + silent.host() + "/", true, "canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketOptions opts = LcuOptions();
    opts.handshake_timeout = c.by_cancel ? 0ms : 200ms;
    Notification cancel;
    std::thread canceler;
    if (c.by_cancel) {
      canceler = std::thread([&, before = silent.Accepted()] {
        // Once connected, the client is waiting for the TLS answer.
        for (auto until = std::chrono::steady_clock::now() + 5s;
             silent.Accepted() == before && std::chrono::steady_clock::now() < until;) {
          std::this_thread::yield();
        }
        cancel.Notify();
      });
    }
    auto start = std::chrono::steady_clock::now();
    std::string err;
    EXPECT_EQ(DialWebSocket(c.url, opts, &cancel, &err), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    if (canceler.joinable()) canceler.join();
    EXPECT_NE(err.find(c.want_err), std::string::npos) << err;
  }
}

TEST(WebSocket, ConnectionRefusedFails) {
  std::string err;
  EXPECT_EQ(DialWebSocket("wss://127.0.0.1:" + std::to_string(UnusedPort()) + "/", LcuOptions(),
                          nullptr, &err),
            nullptr);
  EXPECT_NE(err.find("connect 127.0.0.1:"), std::string::npos) << err;
}

TEST(WebSocket, RefusesUnusableUrlsAndHeaders) {
  TestServer server(TestServer::Options{false, std::nullopt});
  struct Case {
    const char* name;
    std::string url;
    WebSocketOptions opts;
  };
  WebSocketOptions bad_header = LcuOptions();
  bad_header.headers = {{"Authorization", "x\r\nEvil: 1"}};
  WebSocketOptions bad_sub = LcuOptions();
  bad_sub.subprotocol = "wa mp";
  const Case cases[] = {
      {"https scheme", server.url("/"), LcuOptions()},
      {"line break in path", server.ws_url("/\r\n"), LcuOptions()},
      {"line break in header", server.ws_url("/"), bad_header},
      {"bad subprotocol", server.ws_url("/"), bad_sub},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(DialWebSocket(c.url, c.opts, nullptr, &err), nullptr);
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(server.Connections(), 0u);
}

// ---- Frame by frame: a server that sends what a server library will not ----

// The raw peer (support/raw_ws_peer.h) for one connection: it completes one
// upgrade (choosing "wamp"), then sends the frames a test gives it and reads
// back what the client wrote. It never answers a ping or a close by itself.
class RawPeer {
 public:
  struct Frame {
    unsigned char opcode;
    std::string payload;
  };

  RawPeer() {
    std::string err;
    if (!peer_.Listen(1, &err)) ADD_FAILURE() << err;
    accepter_ = std::thread([this] {
      if (peer_.Accept(10s, &accept_err_)) peer_.Upgrade(10s, "wamp", &accept_err_);
    });
  }
  ~RawPeer() {
    if (accepter_.joinable()) accepter_.join();
  }

  // Dials the peer; true once both sides are past the upgrade.
  std::unique_ptr<WebSocket> Dial() {
    std::string err;
    auto ws = DialWebSocket(peer_.url(), LcuOptions(), nullptr, &err);
    accepter_.join();
    EXPECT_TRUE(ws) << err << " (the peer: " << accept_err_ << ")";
    return ws;
  }

  void Send(const std::string& bytes) {
    std::string err;
    if (!peer_.Send(bytes, &err)) ADD_FAILURE() << err;
  }

  // The client's frames until its side of the connection ends; *ended says
  // whether it did within 10 s.
  std::vector<Frame> ReadUntilEnd(bool* ended) {
    std::string in;
    *ended = peer_.ReadUntilEnd(10s, &in);
    std::vector<Frame> out;
    std::size_t i = 0;
    while (in.size() - i >= 6) {
      auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[i + k]); };
      unsigned char opcode = byte(0) & 0x0F;
      std::size_t len = byte(1) & 0x7F, head = 2;
      if (len == 126) {
        len = (std::size_t{byte(2)} << 8) | byte(3);
        head = 4;
      } else if (len == 127) {
        len = 0;
        for (int k = 0; k < 8; ++k) len = (len << 8) | byte(2 + static_cast<std::size_t>(k));
        head = 10;
      }
      EXPECT_TRUE(byte(1) & 0x80) << "a client frame must be masked";
      if (in.size() - i < head + 4 + len) break;
      std::string payload = in.substr(i + head + 4, len);
      for (std::size_t k = 0; k < len; ++k) payload[k] ^= in[i + head + k % 4];
      out.push_back({opcode, std::move(payload)});
      i += head + 4 + len;
    }
    return out;
  }

 private:
  corvane::testing::RawWsPeer peer_;
  std::string accept_err_;  // why the upgrade failed, written by accepter_
  std::thread accepter_;
};

constexpr unsigned char kFinText = 0x81;

// What the client's own library would refuse but the client's event stream
// may carry: text that is not UTF-8 (a chat line in Latin-1, even in an event
// the recorder ignores), fragments with a ping between them, and the longer
// length forms. Each arrives as sent, and the connection stays.
TEST(WebSocketFrames, DeliversTextAsSentWhateverItsBytes) {
  const std::string long16(300, 'm');
  const std::string long64(70000, 'g');
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"invalid UTF-8", ServerFrame(kFinText, "{\"body\":\"caf\xE9\"}"), "{\"body\":\"caf\xE9\"}"},
      {"a lone continuation byte", ServerFrame(kFinText, "\x80"), "\x80"},
      {"fragments around a ping",
       ServerFrame(0x01, "ab") + ServerFrame(0x89, "hi") + ServerFrame(0x80, "cd"), "abcd"},
      {"16-bit length", ServerFrame(kFinText, long16), long16},
      {"64-bit length", ServerFrame(0x82, long64), long64},
      {"empty", ServerFrame(kFinText, ""), ""},
  };
  RawPeer peer;
  auto ws = peer.Dial();
  ASSERT_TRUE(ws);
  for (const Case& c : cases) peer.Send(c.bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string msg, err;
    ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
    EXPECT_TRUE(msg == c.want) << msg.size();
  }
  ws->Close();
  bool ended = false;
  std::vector<RawPeer::Frame> back = peer.ReadUntilEnd(&ended);
  EXPECT_TRUE(ended);
  ASSERT_EQ(back.size(), 1u);  // the pong of the one ping
  EXPECT_EQ(back[0].opcode, 0xA);
  EXPECT_EQ(back[0].payload, "hi");
}

// A flood of pings is read and mostly dropped: pongs go out at a modest
// rate only, each echoing its ping, and the message after the flood comes.
TEST(WebSocketFrames, PingFloodGetsFewPongs) {
  constexpr int kPings = 2000;
  RawPeer peer;
  auto ws = peer.Dial();
  ASSERT_TRUE(ws);
  std::string flood;
  for (int i = 0; i < kPings; ++i) flood += ServerFrame(0x89, "p" + std::to_string(i));
  flood += ServerFrame(kFinText, "after");
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] { peer.Send(flood); });
  std::string msg, err;
  EXPECT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sender.join();
  EXPECT_EQ(msg, "after");
  ws->Close();
  bool ended = false;
  std::vector<RawPeer::Frame> pongs = peer.ReadUntilEnd(&ended);
  EXPECT_TRUE(ended);
  ASSERT_FALSE(pongs.empty());
  // A burst of a few, then a few a second.
  EXPECT_LE(static_cast<double>(pongs.size()), 6 + 5 * seconds);
  EXPECT_EQ(pongs[0].payload, "p0");
  for (const RawPeer::Frame& f : pongs) EXPECT_EQ(f.opcode, 0xA);
}

// A frame that breaks the protocol ends the connection at once: the client
// writes its close (1002) and shuts the socket down without waiting for an
// answer the peer never gives. So the reader fails and the loop reconnects.
TEST(WebSocketFrames, ProtocolErrorsEndTheConnectionWithoutWaiting) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"reserved data opcode", ServerFrame(0x83, "x")},
      {"reserved control opcode", ServerFrame(0x8B, "")},
      {"reserved bit", ServerFrame(0xC1, "x")},
      {"masked frame", std::string("\x81\x81\x01\x02\x03\x04\x79", 7)},
      {"continuation without a message", ServerFrame(0x80, "x")},
      {"fragmented ping", ServerFrame(0x09, "x")},
      {"new message inside another", ServerFrame(0x01, "a") + ServerFrame(kFinText, "b")},
      // Echoed, these would be closes no endpoint may send.
      {"close with a one-byte body", ServerFrame(0x88, "x")},
      {"close with a code kept off the wire", ServerFrame(0x88, std::string("\x03\xED", 2))},
      {"close with a code below 1000", ServerFrame(0x88, std::string("\x03\xE7", 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer;
    auto ws = peer.Dial();
    ASSERT_TRUE(ws);
    peer.Send(c.bytes);
    std::string msg, err;
    EXPECT_FALSE(ws->Read(&msg, nullptr, &err));
    EXPECT_NE(err.find("protocol error"), std::string::npos) << err;
    bool ended = false;
    std::vector<RawPeer::Frame> back = peer.ReadUntilEnd(&ended);
    EXPECT_TRUE(ended) << "the client's side stayed open";
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].opcode, 0x8);
    EXPECT_EQ(back[0].payload, std::string("\x03\xEA", 2));  // 1002
    EXPECT_FALSE(ws->Read(&msg, nullptr, &err));
  }
}

// The peer's close is echoed (its code, or nothing when it has none) and
// ends the connection; an application's code is echoed like a standard one.
TEST(WebSocketFrames, PeerCloseIsEchoedAndEndsTheRead) {
  struct Case {
    std::string body;
    std::string err;   // what the failed Read says
    std::string echo;  // the body of the client's close
  };
  const Case cases[] = {
      {std::string("\x03\xE8", 2) + "bye", "WebSocket read: closed by the peer (code 1000)",
       std::string("\x03\xE8", 2)},
      {std::string("\x0F\xA0", 2), "WebSocket read: closed by the peer (code 4000)",
       std::string("\x0F\xA0", 2)},
      {"", "WebSocket read: closed by the peer", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RawPeer peer;
    auto ws = peer.Dial();
    ASSERT_TRUE(ws);
    peer.Send(ServerFrame(0x88, c.body));
    std::string msg, err;
    EXPECT_FALSE(ws->Read(&msg, nullptr, &err));
    EXPECT_EQ(err, c.err);
    bool ended = false;
    std::vector<RawPeer::Frame> back = peer.ReadUntilEnd(&ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].opcode, 0x8);
    EXPECT_EQ(back[0].payload, c.echo);
  }
}

}  // namespace
}  // namespace corvane::platform
