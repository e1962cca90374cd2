// A local stand-in for the corvane event service: the recorder login and the
// event upload, checked the way the service checks them, with a room per
// recorder session, every arriving event printed as one readable line and
// kept byte for byte in a JSONL file. It can go down and come back (signals
// or timed outages) and answer scripted statuses, to show the recorder's
// spool and retries. With a chaos seed it also fails uploads and logins at
// random, in a sequence that the seed fixes: server errors, answers that
// never come, revoked tokens, "too large", connections closed without an
// answer and short outages (the recorder's soak, tests/soak/).
//
// Threads: Run owns the server and runs on the calling thread until `stop`
// is raised; requests are answered on the server's thread; Down and Up may
// be called from any thread (the signal thread).
#ifndef CORVANE_TOOLS_DEV_SERVICE_SERVICE_H_
#define CORVANE_TOOLS_DEV_SERVICE_SERVICE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "fakes/test_server.h"
#include "sync/context.h"

namespace corvane::tools::service {

struct Outage {
  std::int64_t after_events = 0;  // goes down once this many events were taken
  std::int64_t ms = 0;            // and comes back after this long
};

// Random faults: each upload draws one of them with these chances (the rest
// are answered as usual); a login draws from the server error, hang and
// close chances only.
struct Chaos {
  std::uint64_t seed = 0;
  double server_error = 0.06;  // 500, 502, 503 or 504
  double hang = 0.01;          // never answered: the recorder's time-out ends it
  double unauthorized = 0.04;  // 401, and the token is revoked
  double too_large = 0.03;     // 413, whatever the size
  double close = 0.04;         // the connection closed without an answer
  double outage = 0.015;       // closed, and the service goes down for a while
  std::int64_t outage_min_ms = 500;
  std::int64_t outage_max_ms = 4000;
};

struct ServiceOptions {
  std::string user;
  std::string password;
  int port = 0;           // 0: any free port
  std::string cert_file;  // both set: https with this certificate and key
  std::string key_file;
  // Answers in two writes (head, then body) with Nagle's algorithm on,
  // as some servers do; otherwise whole, with TCP_NODELAY like most.
  bool nagle = false;
  std::string jsonl;  // empty: no file
  // Empty: no file. Else one line per event taken, {"rx_ms": wall-clock ms
  // of its arrival (the request read whole, before the service decodes it),
  // "rx_us": the same in microseconds, "event": the event as sent}, for
  // latency measurements.
  std::string arrivals;
  std::string port_file;            // empty: none; else the port is written there
  std::deque<int> upload_statuses;  // scripted answers to the next uploads (200: normal)
  std::deque<int> login_statuses;   // the same for logins
  std::vector<Outage> outages;
  std::size_t max_body = std::size_t{2} << 20;  // larger uploads get 413
  std::optional<Chaos> chaos;                   // absent: no random faults
  // Empty: no file. Else one line per login or upload request with its
  // arrival time, recorder session, answer and events (see LogRequest).
  std::string requests;
};

class DevService {
 public:
  DevService(ServiceOptions opts, Context& stop);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Serves until `stop` is raised. False with *err when it cannot start.
  bool Run(std::string* err);
  // Go down (connections dropped, then the port closed) until Up.
  void Down();
  void Up();

 private:
  struct Room {
    std::string id;
    std::vector<std::string> lines;
  };

  testing::Response Handle(const testing::Request& r);
  testing::Response Login(const testing::Request& r);
  // rx_us: when the request had come in whole, before any work on it.
  testing::Response Upload(const testing::Request& r, std::int64_t rx_us);
  testing::Response RoomPage(const std::string& id);
  // The fault this request draws, or "" for none (with mu_ held).
  std::string DrawFault(bool upload);
  testing::Response Fault(const std::string& fault, const testing::Request& r);
  void LogRequest(const testing::Request& r, const std::string& path,
                  const testing::Response& answer, const std::string& fault);
  bool Listen(std::string* err);
  std::string BaseUrl() const;
  void Print(const std::string& line);

  ServiceOptions opts_;
  Context& stop_;
  std::optional<testing::TestCert> cert_;
  std::unique_ptr<testing::TestServer> server_;  // the Run thread only
  std::uint16_t port_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  // Under mu_.
  bool down_ = false;  // answering nothing
  bool want_down_ = false;
  bool want_up_ = false;
  std::optional<std::int64_t> outage_ms_;  // the timed outage that is asked for
  std::optional<std::chrono::steady_clock::time_point> up_at_;
  std::size_t next_outage_ = 0;
  std::set<std::string> tokens_;
  std::map<std::string, Room> rooms_;  // by recorder session
  // The recorder session whose room each draft went to: a later session
  // (the recorder restarted) that goes on with a draft joins its room.
  std::map<std::string, std::string> draft_rooms_;
  std::map<std::string, std::string> joined_;     // session -> session of the room
  std::set<std::string> sessions_;                // every recorder session seen
  std::map<std::string, std::int64_t> last_seq_;  // by draft
  std::int64_t events_ = 0;
  std::map<std::string, std::int64_t> by_type_;
  std::int64_t uploads_ = 0;
  std::FILE* jsonl_ = nullptr;
  std::FILE* arrivals_ = nullptr;
  std::FILE* requests_ = nullptr;
  std::mt19937_64 rng_;
  bool calm_ = false;  // the random faults were ended (POST /chaos/calm)
};

}  // namespace corvane::tools::service

#endif  // CORVANE_TOOLS_DEV_SERVICE_SERVICE_H_
