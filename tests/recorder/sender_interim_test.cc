// The sender end to end against a service whose every answer follows an
// interim one (100 Continue), as some proxies and servers send them.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "fakes/fake_lcu.h"
#include "fakes/fake_service.h"
#include "platform/env.h"
#include "recorder/sender.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::FakeService;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr milliseconds kWait{10000};  // deadline for conditions that must come

// A plain TCP relay on 127.0.0.1 in front of a service on `upstream_port`:
// before it passes on each piece of a request it writes a 100 Continue to
// the client, and it holds each piece of the service's answers back 50 ms,
// so every answer comes after an interim one, and some time after it. A
// thread per connection; the destructor ends them all.
class InterimRelay {
 public:
  explicit InterimRelay(std::uint16_t upstream_port) : upstream_port_(upstream_port) {
    listener_ = testing::ListenOnLoopback(&port_);
    if (listener_ < 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~InterimRelay() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : relays_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }
  InterimRelay(const InterimRelay&) = delete;
  InterimRelay& operator=(const InterimRelay&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int interim_answers() const { return interim_.load(); }
  int connections() const { return connections_.load(); }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  void Accept() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      ++connections_;
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) {
        ::close(client);
        return;
      }
      relays_.emplace_back([this, client] { Relay(client); });
    }
  }

  // Both fds are shut down by the destructor while the relay runs.
  bool Track(int fd, bool add) {
    std::lock_guard<std::mutex> lock(mu_);
    if (add) {
      if (stopping_) return false;
      open_.insert(fd);
    } else {
      open_.erase(fd);
    }
    return true;
  }

  static bool SendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void Relay(int client) {
    const int service = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = Loopback(upstream_port_);
    if (Track(client, true) && service >= 0 && Track(service, true) &&
        ::connect(service, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      static constexpr std::string_view k100 = "HTTP/1.1 100 Continue\r\n\r\n";
      char buf[16 * 1024];
      for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {service, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) break;
        if (fds[0].revents != 0) {
          const ssize_t r = ::recv(client, buf, sizeof buf, 0);
          if (r <= 0 || !SendAll(client, k100.data(), k100.size())) break;
          ++interim_;
          if (!SendAll(service, buf, static_cast<std::size_t>(r))) break;
        }
        if (fds[1].revents != 0) {
          const ssize_t r = ::recv(service, buf, sizeof buf, 0);
          if (r <= 0) break;
          std::this_thread::sleep_for(milliseconds(50));
          if (!SendAll(client, buf, static_cast<std::size_t>(r))) break;
        }
      }
    }
    Track(client, false);
    Track(service, false);
    ::close(client);
    if (service >= 0) ::close(service);
  }

  const std::uint16_t upstream_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> interim_{0};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  bool stopping_ = false;            // guarded by mu_
  std::set<int> open_;               // guarded by mu_
  std::vector<std::thread> relays_;  // guarded by mu_ until the acceptor ends
  std::thread acceptor_;
};

Value Event(std::int64_t n) {
  return Value::Obj({
      {"type", Value::String("draft_state")},
      {"client_ts", Value::Int(1700000000000 + n)},
      {"draft", Value::String("0123456789abcde")},
      {"seq", Value::Int(n + 1)},
  });
}

// The login and every upload get their own answer behind a 100 Continue:
// each event is delivered with the one token of the one login.
TEST(SenderInterimAnswers, AServiceThatSendsA100BeforeEachAnswerGetsEveryEvent) {
  FakeService::Options fo;
  fo.tls = false;
  FakeService svc(fo);
  InterimRelay relay(svc.server().port());
  Settings settings = svc.settings();
  settings.URL = relay.url();

  std::mutex log_mu;
  std::vector<std::string> log;
  Options o;
  o.Log = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(log_mu);
    log.emplace_back(line);
  };
  o.BaseBackoff = milliseconds(20);
  o.MaxBackoff = milliseconds(80);
  o.Timeout = milliseconds(2000);
  o.HeartbeatInterval = milliseconds(3600 * 1000);
  testing::TempDir dir;
  std::unique_ptr<Sender> s =
      NewSender(platform::Env::Default(), settings, "6f1c2a8e-3b4d-4c5e-9f60-718293a4b5c6",
                dir.File("corvane-recorder-spool.jsonl"), o);
  s->Start();
  std::vector<std::string> want;
  // One at a time, so that each event is an upload of its own.
  for (int i = 0; i < 5; ++i) {
    s->Send(Event(i));
    want.push_back(*Encode(Event(i)));
    ASSERT_TRUE(svc.WaitForEvents(want.size(), kWait)) << "event " << i;
  }
  EXPECT_TRUE(s->Close(milliseconds(5000)));

  EXPECT_EQ(svc.Events(), want);
  EXPECT_EQ(s->Sent(), 5);
  EXPECT_EQ(svc.Logins(), 1u);
  std::vector<FakeService::Upload> uploads = svc.Uploads();
  EXPECT_GE(uploads.size(), 5u);
  for (const FakeService::Upload& u : uploads) EXPECT_EQ(u.status, 200) << u.body;
  EXPECT_THAT(svc.Problems(), IsEmpty());
  // Every exchange went through the relay, behind its interim answer.
  EXPECT_GE(relay.interim_answers(), 6);
  std::lock_guard<std::mutex> lock(log_mu);
  EXPECT_THAT(log, Not(::testing::Contains(HasSubstr("cannot reach"))));
  EXPECT_THAT(log, ::testing::Contains(HasSubstr("Sender: signed in to " + relay.url())));
}

}  // namespace
}  // namespace corvane
