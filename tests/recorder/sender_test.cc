#include "recorder/sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_service.h"
#include "recorder/sender_internal.h"
#include "recorder/spool.h"
#include "support/fake_clock.h"
#include "support/fault_env.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace sender_internal;
using std::chrono::milliseconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeService;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// LogSink::WaitFor returns as soon as its condition holds, so there the ten seconds are spent in
// full only when an expected line fails to come.
constexpr milliseconds kWait{10000};  // deadline for conditions that must come

const std::string kAdvice =
    "; check the recorder account, or download a new corvane-recorder.json from your corvane "
    "/user page and put it in place of the old one (it is taken without a restart)";

// ---------------------------------------------------------------------------
// Helpers

// Collects log lines from any thread.
class LogSink {
 public:
  // The returned function keeps a pointer to this sink, so the sink must outlive the senders that
  // log to it; tests therefore declare the sink before the sender. The view is copied into a
  // string under the lock, so the caller's buffer may go away after the call.
  LogFn fn() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    };
  }
  // Returns a copy, so a test can walk the lines while the worker goes on logging. It is a
  // snapshot: wait for the last expected line, or close the sender, before comparing the whole
  // list.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Counts lines, not occurrences: a line holding the text twice adds one, since the comparison
  // yields 0 or 1.
  std::size_t Count(std::string_view part) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t n = 0;
    for (const std::string& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  // Succeeds once at least n lines hold the text. The condition is tested before the first sleep,
  // so a line logged earlier counts, and a time-out of zero turns the call into an immediate
  // check. Pass n = 2 when a text is expected for the second time; with n = 1 the old line would
  // satisfy the wait at once.
  bool WaitFor(std::string_view part, milliseconds timeout = kWait, std::size_t n = 1) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const std::string& l : lines_) seen += l.find(part) != std::string::npos;
      return seen >= n;
    });
  }

 private:
  // Mutable, as is the condition variable, so that the const readers can lock and wait.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The result depends on the arguments alone: n = 3 gives client_ts 1700000000003, with no clock
// involved. Tests rely on this when they build the same event twice, once to send and once to
// compare its encoded text. The pad member is added only when it is not empty and serves to bring
// an event to a wanted size.
Value Event(const std::string& type, std::int64_t n, std::string pad = "") {
  std::vector<Object::Member> m = {
      {"type", Value::String(type)},
      {"client_ts", Value::Int(1700000000000 + n)},
      {"draft", Value::String("0123456789abcde")},
      {"n", Value::Int(n)},
  };
  if (!pad.empty()) m.emplace_back("pad", Value::String(std::move(pad)));
  return Value::Obj(std::move(m));
}

// Dereferences the encoder's result without a check, so the value must be encodable. Records with
// NaN or infinity go straight to Send instead.
std::string Raw(const Value& v) { return *Encode(v); }

// Pairs the event's type with its encoded text, the form in which post and handleResponse take a
// batch, for tests that call them without going through Send.
queued Q(const Value& v) { return queued{eventType(v), Raw(v)}; }

// Numbers the events from 0 to n - 1, so an event's n equals its index in the batch, and Batch(1)
// yields the single event 0.
std::vector<queued> Batch(std::size_t n, const std::string& type = "draft_state") {
  std::vector<queued> b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(Q(Event(type, static_cast<std::int64_t>(i))));
  return b;
}

// Binary mode keeps carriage returns and line feeds as they are, which the byte comparisons need.
// A file that cannot be opened yields an empty string just like an empty file, so tests that care
// whether the file is there ask for that separately.
std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Puts a line feed after the last event too, so the result equals a spool file that holds these
// events and no blank lines. An empty list gives an empty string.
std::string Lines(const std::vector<std::string>& raws) {
  std::string s;
  for (const std::string& r : raws) s += r + "\n";
  return s;
}

// One entry per upload the fake recorded, refused ones included. Five events answered with 413 and
// then sent in smaller batches show up as 5, 2, 2, 1, which adds up to more than the events sent.
std::vector<std::size_t> UploadSizes(const FakeService& svc) {
  std::vector<std::size_t> sizes;
  for (const FakeService::Upload& u : svc.Uploads()) sizes.push_back(u.events.size());
  return sizes;
}

// The statuses the fake answered, in upload order, so a retry shows as a refusal followed by its
// successor, such as 401, 200.
std::vector<int> UploadStatuses(const FakeService& svc) {
  std::vector<int> s;
  for (const FakeService::Upload& u : svc.Uploads()) s.push_back(u.status);
  return s;
}

// True once the worker on `clock` has begun a wait after its first `begun`:
// it has done all that the time and the input before called for. An input
// given while it waits wakes that wait (during a back-off, the first idle
// wait after it).
bool WaitingOn(testing::FakeClockEnv& clock, std::size_t begun) {
  for (auto end = std::chrono::steady_clock::now() + kWait;
       std::chrono::steady_clock::now() < end;) {
    if (clock.WaitsBegun() > begun) return clock.AwaitWaiters(1);
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// Moves the fake clock to the deadline of the wait the worker is in and
// returns how far it moved, once the worker waits again.
milliseconds NextWaitOn(testing::FakeClockEnv& clock) {
  EXPECT_TRUE(clock.AwaitWaiters(1));
  const std::size_t begun = clock.WaitsBegun();
  const auto step = clock.AdvanceToNextWait();
  EXPECT_TRUE(WaitingOn(clock, begun));
  return std::chrono::duration_cast<milliseconds>(step);
}

// Owns one uniquely named folder and removes it with its contents when the test ends. Files made
// beside the spool file, such as those set aside as unreadable, go with it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-sender-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the buffer it is given and creates the folder, so it needs
    // the string's own writable storage, and the final name is known only after the call.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code reports failure without throwing a filesystem error; an
    // exception leaving a destructor would end the test program.
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

const char kSession[] = "6f1c2a8e-3b4d-4c5e-9f60-718293a4b5c6";

// A sender against a fake service, with short durations.
class SenderTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the first test of the suite, not before each one.
  static void SetUpTestSuite() { testing::TrustTestCertificates(); }

  Options Opts() {
    Options o;
    o.Log = log_.fn();
    o.OnRoom = [this](std::string_view room) {
      std::lock_guard<std::mutex> lock(rooms_mu_);
      rooms_.emplace_back(room);
    };
    o.BaseBackoff = milliseconds(20);
    o.MaxBackoff = milliseconds(80);
    o.Timeout = milliseconds(1000);
    o.HeartbeatInterval = milliseconds(3600 * 1000);
    return o;
  }
  std::unique_ptr<SenderImpl> Make(const FakeService& svc, Options o) {
    return std::make_unique<SenderImpl>(platform::Env::Default(), svc.settings(), kSession, spool_,
                                        std::move(o));
  }
  std::unique_ptr<SenderImpl> Make(const FakeService& svc) { return Make(svc, Opts()); }
  // A sender whose worker waits on the fake clock: its back-off, heartbeats
  // and reminders follow the clock the test moves, never real time.
  std::unique_ptr<SenderImpl> MakeOnClock(const FakeService& svc, Options o) {
    return std::make_unique<SenderImpl>(&clock_, svc.settings(), kSession, spool_, std::move(o));
  }
  std::unique_ptr<SenderImpl> MakeOnClock(const FakeService& svc) {
    return MakeOnClock(svc, Opts());
  }
  bool Waiting(std::size_t begun) { return WaitingOn(clock_, begun); }
  milliseconds NextWait() { return NextWaitOn(clock_); }
  std::int64_t WallMillis() {
    return std::chrono::duration_cast<milliseconds>(clock_.WallNow().time_since_epoch()).count();
  }
  std::vector<std::string> Rooms() {
    std::lock_guard<std::mutex> lock(rooms_mu_);
    return rooms_;
  }
  bool SpoolExists() const { return fs::exists(spool_); }
  // The line of a successful sign-in at `svc`.
  static std::string SignedIn(const FakeService& svc) {
    return "Sender: signed in to " + svc.url() + " as \"" + svc.settings().User + "\"";
  }
  // The events the spool file holds, as the next start would read them.
  std::vector<std::string> SpoolRaws() const {
    std::vector<queued> events;
    std::string err;
    EXPECT_TRUE(readSpool(spool_, &events, &err)) << err;
    std::vector<std::string> raws;
    for (const queued& q : events) raws.push_back(q.raw);
    return raws;
  }

  TempDir dir_;
  std::string spool_ = dir_.file("corvane-recorder-spool.jsonl");
  testing::FakeClockEnv clock_;
  LogSink log_;
  std::mutex rooms_mu_;
  std::vector<std::string> rooms_;
};

// ---------------------------------------------------------------------------
// Decisions without I/O

TEST(SenderOptionsTest, BaseHasNoTrailingSlashes) {
  SenderImpl s(platform::Env::Default(), Settings{"https://127.0.0.1:1//", "u", "p"}, kSession, "",
               Options{});
  EXPECT_EQ(s.base(), "https://127.0.0.1:1");
  EXPECT_EQ(s.limit(), 200u);
  EXPECT_FALSE(s.offline());
}

// ---------------------------------------------------------------------------
// handleResponse: rejections and the room

// One answer that lists rejections by the thousand (for a batch of 3, or
// every event of a batch of 25 again and again) says at most 20 of them,
// then how many more: the console and the log keep their history.
TEST_F(SenderTest, ARejectionFloodIsBounded) {
  SenderImpl s(platform::Env::Default(), Settings{"https://127.0.0.1:1", "u", "p"}, kSession,
               spool_, Opts());
  auto flood = [](int count, int modulo) {
    std::string body = R"({"rejected":[)";
    for (int i = 0; i < count; ++i) {
      body += (i ? "," : "") + std::string(R"({"index":)") + std::to_string(i % modulo) +
              R"(,"reason":"r)" + std::to_string(i) + R"("})";
    }
    return body + "]}";
  };
  struct Case {
    const char* what;
    std::size_t batch;
    std::string body;
    std::size_t lines;
    std::string last;
  } cases[] = {
      {"30,000 for a batch of 3", 3, flood(30000, 30000), 3,
       "Sender: the server rejected a draft_state event: r2"},
      {"25 events, each named 40 times and 1,000 outside", 25, flood(2000, 50), 21,
       "Sender: the server rejected 5 more events of that batch"},
      {"21 events: one more", 21, flood(21, 21), 21,
       "Sender: the server rejected 1 more event of that batch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<queued> batch;
    for (std::size_t i = 0; i < c.batch; ++i) batch.push_back(Q(Event("draft_state", int(i))));
    const std::size_t before = log_.lines().size();
    s.handleResponse(batch, c.body);
    const std::vector<std::string> all = log_.lines();
    ASSERT_EQ(all.size() - before, c.lines);
    EXPECT_EQ(all.back(), c.last);
  }
}

TEST_F(SenderTest, HandleResponseReportsRejectionsAndNewRooms) {
  std::vector<queued> batch = {
      Q(Event("draft_start", 0)), Q(heartbeatRecord(1, "waiting", "")), Q(Event("draft_state", 2)),
      Q(Value::Obj({{"type", Value::Int(5)}, {"client_ts", Value::Int(1)}}))};
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> logs;
    std::vector<std::string> rooms;  // all calls so far
  } cases[] = {
      {"nothing to report", R"({"accepted":4})", {}, {}},
      {"an empty body", "", {}, {}},
      {"a body that is not JSON", "<html>", {}, {}},
      {"rejections in the answer's order",
       R"({"rejected":[{"index":2,"reason":"stale seq"},{"index":0,"reason":"dup"}]})",
       {"Sender: the server rejected a draft_state event: stale seq",
        "Sender: the server rejected a draft_start event: dup"},
       {}},
      {"a rejected heartbeat says nothing",
       R"({"rejected":[{"index":1,"reason":"late"}]})",
       {},
       {}},
      // An index outside the batch names no event of it, and one event is
      // named once.
      {"outside the batch: nothing; without a string type: an empty type",
       R"({"rejected":[{"index":4,"reason":"a"},{"index":-1,"reason":"b"},{"index":3,"reason":"c"}]})",
       {"Sender: the server rejected a  event: c"},
       {}},
      {"an event named twice: once",
       R"({"rejected":[{"index":2,"reason":"first"},{"index":2,"reason":"again"}]})",
       {"Sender: the server rejected a draft_state event: first"},
       {}},
      {"a mistyped member: nothing at all",
       R"({"rejected":[{"index":0,"reason":"x"}],"room":{"id":"r9","url":1}})",
       {},
       {}},
      {"a room with an empty id does nothing", R"({"room":{"id":"","url":"https://c/r"}})", {}, {}},
      {"a new room: its address",
       R"({"room":{"id":"r1","url":"https://c/r1"}})",
       {},
       {"https://c/r1"}},
      {"the same room again: not reported",
       R"({"room":{"id":"r1","url":"https://c/other"}})",
       {},
       {"https://c/r1"}},
      {"a room without address: its id", R"({"room":{"id":"r2"}})", {}, {"https://c/r1", "r2"}},
      {"back to the first room: reported again",
       R"({"room":{"id":"r1","url":"https://c/r1"}})",
       {},
       {"https://c/r1", "r2", "https://c/r1"}},
      // The service's text cannot forge a console line, colour it or flood it.
      {"a reason with line breaks and escapes",
       R"({"rejected":[{"index":0,"reason":"x\r\n10:00:00 | Sender: re-enter your password\u001b[2K"}]})",
       {R"(Sender: the server rejected a draft_start event: x\x0d\x0a10:00:00 | Sender: re-enter your password\x1b[2K)"},
       {"https://c/r1", "r2", "https://c/r1"}},
      {"a long reason is cut",
       "{\"rejected\":[{\"index\":0,\"reason\":\"" + std::string(300, 'r') + "\"}]}",
       {"Sender: the server rejected a draft_start event: " + std::string(200, 'r') + "..."},
       {"https://c/r1", "r2", "https://c/r1"}},
      {"a room address with a line break",
       R"({"room":{"id":"r3","url":"https://c/r3\n10:00:00 | Sender: \u009b"}})",
       {},
       {"https://c/r1", "r2", "https://c/r1", R"(https://c/r3\x0a10:00:00 | Sender: \u009b)"}},
  };
  // No service is needed: handleResponse makes no request.
  SenderImpl s(platform::Env::Default(), Settings{"https://127.0.0.1:1", "u", "p"}, kSession,
               spool_, Opts());
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.handleResponse(batch, c.body);
    std::vector<std::string> all = log_.lines();
    EXPECT_THAT(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
        ElementsAreArray(c.logs));
    seen = all.size();
    EXPECT_THAT(Rooms(), ElementsAreArray(c.rooms));
  }
  EXPECT_EQ(s.room(), "r3");
}

TEST_F(SenderTest, WithoutOnRoomNewRoomsAreNotReported) {
  Options o = Opts();
  o.OnRoom = nullptr;
  SenderImpl s(platform::Env::Default(), Settings{"https://127.0.0.1:1", "u", "p"}, kSession,
               spool_, o);
  s.handleResponse(Batch(1), R"({"room":{"id":"r1","url":"https://c/r1"}})");
  EXPECT_EQ(s.room(), "r1");
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// Each queued event keeps its type from where it was made: Send, the spool
// file read at the start, and the heartbeat.
TEST_F(SenderTest, RejectionsNameTheTypeOfEveryKindOfQueuedEvent) {
  {
    std::ofstream f(spool_, std::ios::binary);
    f << Lines({R"({"client_ts":1,"type":"draft_\u0065nd"})",
                R"({"client_ts":2,"n":1.50,"type":"draft_state"})",
                // A type edited into the file that would clear the console.
                R"({"client_ts":3,"type":"odd\u001b[2J"})"});
  }
  FakeService svc;
  // The three spool events take indexes 0 to 2 and the event given to Send takes index 3. The
  // answer names them in the order 0, 1, 3, 2, and the log must follow that order, so the
  // draft_start line stands before the one with the odd type.
  const std::string reject_all =
      R"({"rejected":[{"index":0,"reason":"a"},{"index":1,"reason":"b"},{"index":3,"reason":"c"},)"
      R"({"index":2,"reason":"e"}]})";
  svc.ScriptUploads({FakeService::Status(200, reject_all)});
  auto s = Make(svc);
  s->Send(Event("draft_start", 3));
  s->Start();
  ASSERT_TRUE(svc.WaitForEvents(4, kWait));
  // The fake having the events does not mean that the sender has read the answer. The log line
  // shows that it has, so the next script cannot get mixed up with this exchange.
  ASSERT_TRUE(log_.WaitFor("Sender: the server rejected a draft_start event: c"));
  // A rejected heartbeat says nothing; the event after it shows its answer
  // has been read.
  svc.ScriptUploads({FakeService::Status(200, R"({"rejected":[{"index":0,"reason":"late"}]})"),
                     FakeService::Status(200, R"({"rejected":[{"index":0,"reason":"d"}]})")});
  s->SetStatus("connected", "ChampSelect");
  // The heartbeat must have used up the first scripted answer before draft_end is sent; otherwise
  // the event could go out first and take the answer meant for the heartbeat.
  ASSERT_TRUE(svc.WaitForHeartbeats(1, kWait));
  s->Send(Event("draft_end", 4));
  ASSERT_TRUE(log_.WaitFor("Sender: the server rejected a draft_end event: d"));
  s->Close(milliseconds(5000));
  std::vector<std::string> rejections;
  for (const std::string& l : log_.lines()) {
    // Drops the sign-in and spool lines, leaving the rejections in the order they were logged.
    if (l.find("rejected a") != std::string::npos) rejections.push_back(l);
  }
  EXPECT_THAT(rejections, ElementsAre("Sender: the server rejected a draft_end event: a",
                                      "Sender: the server rejected a draft_state event: b",
                                      "Sender: the server rejected a draft_start event: c",
                                      "Sender: the server rejected a odd\\x1b[2J event: e",
                                      "Sender: the server rejected a draft_end event: d"));
  EXPECT_THAT(svc.Problems(), IsEmpty());
}

// ---------------------------------------------------------------------------
// post against the fake service

TEST_F(SenderTest, PostTurnsEveryAnswerIntoAnOutcome) {
  using A = FakeService::Answer;
  const std::string huge(kMaxAnswerBytes + 1, ' ');
  struct Case {
    const char* name;
    std::vector<A> logins;  // scripted login answers (empty: the real check)
    std::vector<A> uploads;
    std::size_t batch;
    postOutcome want;
    std::vector<std::string> logs;  // after the sign-in line, when the login succeeded
    bool token_after;
    std::string cause = "";  // of a postOffline or postRelogin
  } cases[] = {
      {"200", {}, {FakeService::Status(200)}, 3, postOutcome::postDelivered, {}, true},
      {"200 with an empty body",
       {},
       {FakeService::Status(200, "")},
       1,
       postOutcome::postDelivered,
       {},
       true},
      {"201",
       {},
       {FakeService::Status(201, "{}")},
       2,
       postOutcome::postOffline,
       {},
       true,
       "the service answered 201"},
      {"204",
       {},
       {FakeService::Status(204)},
       2,
       postOutcome::postOffline,
       {},
       true,
       "the service answered 204"},
      {"503",
       {},
       {FakeService::Status(503, "busy")},
       2,
       postOutcome::postOffline,
       {},
       true,
       "the service answered 503"},
      {"302",
       {},
       {FakeService::Status(302)},
       2,
       postOutcome::postOffline,
       {},
       true,
       "the service redirected to another address (302), which the recorder does not follow; "
       "check the service address in the settings"},
      {"308",
       {},
       {FakeService::Status(308)},
       2,
       postOutcome::postOffline,
       {},
       true,
       "the service redirected to another address (308), which the recorder does not follow; "
       "check the service address in the settings"},
      {"304 is no redirect",
       {},
       {FakeService::Status(304)},
       2,
       postOutcome::postOffline,
       {},
       true,
       "the service answered 304"},
      {"an answer above 1 MiB",
       {},
       {FakeService::Status(200, huge)},
       2,
       postOutcome::postOffline,
       {},
       true,
       "the answer is larger than 1 MiB"},
      {"400 on one event",
       {},
       {FakeService::Status(400, "{\"message\":\"bad \\\"events\\\"\"}\n")},
       1,
       postOutcome::postDropped,
       {R"(Sender: 1 event was refused as malformed and dropped: "{\"message\":\"bad \\\"events\\\"\"}\n")"},
       true},
      {"400 on three events: split, nothing dropped yet",
       {},
       {FakeService::Status(400, "bad")},
       3,
       postOutcome::postSplit,
       {},
       true},
      {"400 with a long body shows 120 characters",
       {},
       {FakeService::Status(400, std::string(200, 'e'))},
       1,
       postOutcome::postDropped,
       {"Sender: 1 event was refused as malformed and dropped: \"" + std::string(120, 'e') + "\""},
       true},
      {"401",
       {},
       {FakeService::Status(401)},
       2,
       postOutcome::postRelogin,
       {},
       false,
       "the service refused the login token (401)"},
      {"403",
       {},
       {FakeService::Status(403)},
       2,
       postOutcome::postRelogin,
       {},
       false,
       "the service refused the login token (403)"},
      {"413 on two events", {}, {FakeService::Status(413)}, 2, postOutcome::postTooBig, {}, true},
      {"413 on one event",
       {},
       {FakeService::Status(413)},
       1,
       postOutcome::postDropped,
       {"Sender: one event is too big for the server and was dropped"},
       true},
      {"connection closed",
       {},
       {FakeService::Close()},
       2,
       postOutcome::postOffline,
       {},
       true,
       "the connection ended before an answer"},
      {"no answer within the time-out",
       {},
       {FakeService::Hang()},
       2,
       postOutcome::postOffline,
       {},
       true,
       "no answer in time"},
      {"login refused",
       {FakeService::Status(400, "{}")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: login was refused (400)" + kAdvice},
       false,
       "the service refused the recorder account (400)"},
      {"login answered 401 is offline, not relogin",
       {FakeService::Status(401, "{}")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: login was refused (401)" + kAdvice},
       false,
       "the service refused the recorder account (401)"},
      {"login answered 403",
       {FakeService::Status(403, "{}")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: login was refused (403)" + kAdvice},
       false,
       "the service refused the recorder account (403)"},
      // Any other status is the service being away, never the account.
      {"login answered 503",
       {FakeService::Status(503, "down")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: cannot reach the service at URL: the service answered 503"},
       false,
       "the service answered 503"},
      // A redirect is no outage: the service answered from elsewhere.
      {"login answered 307",
       {FakeService::Status(307, "")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: URL: the service redirected to another address (307), which the recorder "
        "does not follow; check the service address in the settings"},
       false,
       "the service redirected to another address (307), which the recorder does not follow; "
       "check the service address in the settings"},
      {"login answered 429",
       {FakeService::Status(429, "slow down")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: cannot reach the service at URL: the service answered 429"},
       false,
       "the service answered 429"},
      {"login 200 without a token",
       {FakeService::Status(200, R"({"token":""})")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: the service's login answer cannot be used (its token is empty); check the "
        "service address"},
       false,
       "the login answer cannot be used: its token is empty"},
      {"login 200 with a mistyped token",
       {FakeService::Status(200, R"({"token":123})")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: the service's login answer cannot be used (it is not the expected JSON); check "
        "the service address"},
       false,
       "the login answer cannot be used: it is not the expected JSON"},
      {"login 200 with a token holding CR LF",
       {FakeService::Status(200, R"({"token":"tok\r\nX-Evil: 1"})")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: the service's login answer cannot be used (its token holds a line break or "
        "another control character); check the service address"},
       false,
       "the login answer cannot be used: its token holds a line break or another control "
       "character"},
      {"login 200 with a token of 65,535 characters",
       {FakeService::Status(200, "{\"token\":\"" + std::string(65535, 't') + "\"}")},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: the service's login answer cannot be used (its token is 65535 bytes long); "
        "check the service address"},
       false,
       "the login answer cannot be used: its token is 65535 bytes long"},
      {"login answer above 1 MiB",
       {FakeService::Status(200, "{\"token\":\"t\"}" + huge)},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: cannot reach the service at URL: the answer is larger than 1 MiB"},
       false,
       "the answer is larger than 1 MiB"},
      {"login without an answer",
       {FakeService::Close()},
       {},
       2,
       postOutcome::postOffline,
       {"Sender: cannot reach the service at URL: the connection ended before an answer"},
       false,
       "the connection ended before an answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc;
    svc.ScriptLogins(c.logins);
    svc.ScriptUploads(c.uploads);
    LogSink log;
    Options o = Opts();
    o.Log = log.fn();
    SenderImpl s(platform::Env::Default(), svc.settings(), kSession, spool_, o);
    EXPECT_EQ(outcomeName(s.post(Batch(c.batch))), outcomeName(c.want));
    std::vector<std::string> want;
    if (c.logins.empty()) want.push_back(SignedIn(svc));
    for (std::string line : c.logs) {
      if (std::size_t at = line.find("URL"); at != std::string::npos)
        line.replace(at, 3, svc.url());
      want.push_back(line);
    }
    EXPECT_THAT(log.lines(), ElementsAreArray(want));
    EXPECT_EQ(!s.token().empty(), c.token_after);
    EXPECT_EQ(s.cause(), c.cause);
    EXPECT_THAT(svc.Problems(), IsEmpty());
    // A token that cannot be sent is never used.
    if (!c.logins.empty()) {
      EXPECT_THAT(svc.Uploads(), IsEmpty());
    }
  }
}

TEST_F(SenderTest, PostLogsInOnceAndSendsTheEnvelope) {
  FakeService svc;
  SenderImpl s(platform::Env::Default(), svc.settings(), kSession, spool_, Opts());
  std::vector<queued> first = Batch(3);
  ASSERT_EQ(s.post(first), postOutcome::postDelivered);
  ASSERT_EQ(s.post(Batch(1)), postOutcome::postDelivered);
  EXPECT_EQ(svc.Logins(), 1u);
  std::vector<FakeService::Upload> ups = svc.Uploads();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].body, envelope(kSession, first));
  EXPECT_EQ(ups[0].session, kSession);
  EXPECT_THAT(ups[0].events, ElementsAre(first[0].raw, first[1].raw, first[2].raw));
  EXPECT_EQ(ups[0].authorization, s.token());  // the token as received, nothing before it
  EXPECT_THAT(ups[0].content_type, HasSubstr("application/json"));
  // The login carried the account (the password's <, > and & escaped as the
  // JSON writer does) and no Authorization header.
  std::vector<testing::Request> reqs = svc.server().Requests();
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, FakeService::kLoginPath);
  EXPECT_EQ(reqs[0].body,
            *Encode(Value::Obj({{"identity", Value::String(svc.settings().User)},
                                {"password", Value::String(svc.settings().Password)}})));
  EXPECT_THAT(reqs[0].body, HasSubstr("\\u003c"));
  EXPECT_EQ(reqs[0].header_count("authorization"), 0);
  EXPECT_THAT(svc.Problems(), IsEmpty());
}

TEST_F(SenderTest, UntrustedCertificateNeverGetsThePassword) {
  FakeService::Options fo;
  fo.cert = testing::MakeSelfSignedCert();
  FakeService svc(fo);
  auto s = Make(svc);
  s->Send(Event("draft_start", 1));
  s->Start();
  ASSERT_TRUE(log_.WaitFor("Sender: server not reachable, 1 event kept in the spool"));
  s->Close(milliseconds(0));
  EXPECT_EQ(svc.Logins(), 0u);
  EXPECT_THAT(svc.server().Requests(), IsEmpty());
  EXPECT_EQ(log_.Count("login was refused"), 0u);
}

// ---------------------------------------------------------------------------
// The worker

TEST_F(SenderTest, QueuedEventsGoOutInBatchesOf200) {
  FakeService svc;
  auto s = Make(svc);
  std::vector<std::string> want;
  for (int i = 0; i < 450; ++i) {
    Value e = Event("draft_state", i);
    want.push_back(Raw(e));
    // Everything is queued before Start so that the batches are predictable: 200, 200 and the
    // remaining 50. With the worker already running, the first event could have gone out alone.
    s->Send(e);
  }
  EXPECT_EQ(s->Pending(), 450u);
  s->Start();
  ASSERT_TRUE(svc.WaitForEvents(450, kWait));
  EXPECT_THAT(UploadSizes(svc), ElementsAre(200, 200, 50));
  EXPECT_EQ(svc.Events(), want);
  s->Close(milliseconds(5000));
  EXPECT_EQ(s->Pending(), 0u);
  EXPECT_EQ(s->Sent(), 450);
  EXPECT_FALSE(SpoolExists());
  // Sending created a spool file and delivery removed it, yet only the sign-in is logged: in
  // normal mode the file is handled without a word.
  EXPECT_THAT(log_.lines(), ElementsAre(SignedIn(svc)));
  EXPECT_THAT(svc.Problems(), IsEmpty());
}

TEST_F(SenderTest, LargeEventsAreSentInBatchesBelow900000Bytes) {
  FakeService svc;
  auto s = Make(svc);
  // Traced against the limit of 900000 bytes: event 0 is above it by itself and goes alone. Events
  // 1 and 2 come to more than 920000 together, so event 1 also goes alone. Event 2 has room for
  // the two small ones, which makes the sizes 1, 1, 3.
  s->Send(Event("game_live_update", 0, std::string(950000, 'a')));  // alone
  s->Send(Event("game_live_update", 1, std::string(460000, 'b')));  // two above half
  s->Send(Event("game_live_update", 2, std::string(460000, 'c')));
  s->Send(Event("draft_state", 3));
  s->Send(Event("draft_state", 4));
  s->Start();
  ASSERT_TRUE(svc.WaitForEvents(5, kWait));
  EXPECT_THAT(UploadSizes(svc), ElementsAre(1, 1, 3));
  s->Close(milliseconds(5000));
}

TEST_F(SenderTest, TooBigHalvesTheBatchLimit) {
  // The new limit is half the size of the refused batch, rounded down, not half of 200: five
  // events give 2, so the queue goes out as 2, 2, 1. Three give 1, hence three single uploads. The
  // limit stays lowered after the queue is empty.
  struct Case {
    std::size_t events;
    std::vector<std::size_t> uploads;
    std::size_t limit;
  } cases[] = {
      {5, {5, 2, 2, 1}, 2},
      {3, {3, 1, 1, 1}, 1},
      {2, {2, 1, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    FakeService svc;
    svc.ScriptUploads({FakeService::Status(413)});
    auto s = Make(svc);
    for (std::size_t i = 0; i < c.events; ++i) s->Send(Event("draft_state", static_cast<int>(i)));
    s->Start();
    ASSERT_TRUE(svc.WaitForEvents(c.events, kWait));
    s->Close(milliseconds(5000));
    EXPECT_EQ(UploadSizes(svc), c.uploads);
    EXPECT_EQ(s->limit(), c.limit);
    EXPECT_EQ(s->Sent(), static_cast<std::int64_t>(c.events));
  }
}

TEST_F(SenderTest, SingleEventTooBigIsDroppedAndTheQueueGoesOn) {
  FakeService svc;
  svc.ScriptUploads({FakeService::Status(413), FakeService::Status(400, "bad")});
  auto s = Make(svc);
  s->Send(Event("game_live_update", 0, std::string(1000, 'x')));
  s->Start();
  ASSERT_TRUE(log_.WaitFor("Sender: one event is too big for the server and was dropped"));
  s->Send(Event("draft_state", 1));  // 400: dropped
  ASSERT_TRUE(log_.WaitFor("Sender: 1 event was refused as malformed and dropped: \"bad\""));
  s->Send(Event("draft_state", 2));
  ASSERT_TRUE(svc.WaitForEvents(1, kWait));
  s->Close(milliseconds(5000));
  EXPECT_THAT(svc.Events(), ElementsAre(Raw(Event("draft_state", 2))));
  EXPECT_EQ(s->Sent(), 1);  // dropped events are not counted
  EXPECT_EQ(s->Pending(), 0u);
  EXPECT_EQ(log_.Count("too big"), 1u);
}

TEST_F(SenderTest, ThreeRefusedTokensInARowTwoRetriesThenSpoolMode) {
  FakeService svc;
  svc.ScriptUploads({FakeService::Status(401), FakeService::Status(403), FakeService::Status(401)});
  auto s = MakeOnClock(svc);
  s->Send(Event("draft_start", 0));
  s->Send(Event("draft_state", 1));
  s->Start();
  // The first, two at once, and then the back-off.
  ASSERT_TRUE(Waiting(0));
  EXPECT_THAT(UploadStatuses(svc), ElementsAre(401, 403, 401));
  EXPECT_EQ(svc.Logins(), 3u);
  EXPECT_EQ(NextWait(), milliseconds(20));
  ASSERT_TRUE(svc.WaitForEvents(2, kWait));
  s->Close(milliseconds(5000));
  EXPECT_THAT(UploadStatuses(svc), ElementsAre(401, 403, 401, 200));
  EXPECT_EQ(svc.Logins(), 4u);  // one more after the wait
  std::vector<std::string> lines = log_.lines();
  EXPECT_THAT(lines, ElementsAre(SignedIn(svc),
                                 "Sender: server not reachable, 2 events kept in the spool (the "
                                 "service refused the login token (401))",
                                 "Sender: caught up, the spool file is empty again"));
  EXPECT_FALSE(SpoolExists());
}

// The disk full at the stop: the line says how many events are in the file
// (a restart sends those) and how many are lost, never that all were lost.
TEST_F(SenderTest, ADiskFullAtTheStopSaysWhatIsInTheFileAndWhatIsLost) {
  testing::FaultEnv env;
  SenderImpl s(&env, Settings{"https://127.0.0.1:1", "u", "p"}, kSession, spool_, Opts());
  for (int i = 0; i < 3; ++i) s.Send(Event("draft_state", i));
  env.SetDiskFull(true);
  for (int i = 3; i < 5; ++i) s.Send(Event("draft_state", i));
  EXPECT_FALSE(s.Close(milliseconds(0)));
  const std::vector<std::string> lines = log_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Sender: 2 of 5 events could not be kept in " + spool_ +
                                   " (3 are in it): cannot write " + spool_ + ".tmp: ",
                               0),
            0u)
      << lines.back();
  EXPECT_NE(lines.back().find("No space left on device"), std::string::npos) << lines.back();
  std::vector<queued> kept;
  std::string err;
  ASSERT_TRUE(readSpool(spool_, &kept, &err)) << err;
  EXPECT_EQ(kept.size(), 3u);
}

// A service address that redirects is said as what it is, with what to
// check, and not as a service that cannot be reached.
TEST_F(SenderTest, ARedirectingServiceIsSaidAsARedirect) {
  FakeService svc;
  svc.ScriptUploads({FakeService::Status(301)});
  auto s = MakeOnClock(svc);
  s->Send(Event("draft_start", 0));
  s->Start();
  ASSERT_TRUE(Waiting(0));
  ASSERT_TRUE(svc.WaitForEvents(0, kWait));
  s->Close(milliseconds(0));
  std::vector<std::string> lines = log_.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Sender: " + svc.url() +
                          " redirects elsewhere, 1 event kept in the spool (the service "
                          "redirected to another address (301), which the recorder does not "
                          "follow; check the service address in the settings)");
}

TEST_F(SenderTest, HeartbeatsFollowTheStatus) {
  FakeService svc;
  auto s = MakeOnClock(svc);
  s->Start();
  ASSERT_TRUE(Waiting(0));
  // No status yet: no heartbeat, not even with events going out.
  std::size_t begun = clock_.WaitsBegun();
  s->Send(Event("draft_start", 0));
  ASSERT_TRUE(svc.WaitForEvents(1, kWait));
  ASSERT_TRUE(Waiting(begun));
  EXPECT_THAT(svc.Heartbeats(), IsEmpty());

  begun = clock_.WaitsBegun();
  s->SetStatus("waiting", "");
  ASSERT_TRUE(Waiting(begun));
  ASSERT_EQ(svc.Heartbeats().size(), 1u);
  std::optional<Value> beat = Decode(svc.Heartbeats()[0]);
  ASSERT_TRUE(beat);
  EXPECT_EQ((*beat)["type"].text(), "heartbeat");
  EXPECT_EQ((*beat)["lcu"].text(), "waiting");
  EXPECT_TRUE((*beat)["phase"].is_null());
  EXPECT_TRUE((*beat).object().contains("phase"));
  EXPECT_EQ((*beat)["version"].text(), "2.0");
  // The wall clock of the moment it was made.
  EXPECT_EQ(asInt((*beat)["client_ts"]), WallMillis());

  // The same pair again changes nothing: the next round sends the event only.
  s->SetStatus("waiting", "");
  begun = clock_.WaitsBegun();
  s->Send(Event("draft_state", 1));
  ASSERT_TRUE(svc.WaitForEvents(2, kWait));
  ASSERT_TRUE(Waiting(begun));
  EXPECT_EQ(svc.Heartbeats().size(), 1u);

  // A changed phase makes one as soon as HeartbeatMinGap (1 s by default)
  // has passed since the last, whatever the interval.
  begun = clock_.WaitsBegun();
  s->SetStatus("connected", "ChampSelect");
  ASSERT_TRUE(Waiting(begun));
  EXPECT_EQ(svc.Heartbeats().size(), 1u);
  EXPECT_EQ(NextWait(), milliseconds(1000));
  ASSERT_EQ(svc.Heartbeats().size(), 2u);
  std::optional<Value> second = Decode(svc.Heartbeats()[1]);
  EXPECT_EQ((*second)["lcu"].text(), "connected");
  EXPECT_EQ((*second)["phase"].text(), "ChampSelect");
  s->Close(milliseconds(5000));
  // The heartbeat never enters the queue or the count of delivered events.
  EXPECT_EQ(s->Sent(), 2);
  for (const FakeService::Upload& u : svc.Uploads()) {
    if (u.body.find("\"heartbeat\"") != std::string::npos) {
      EXPECT_EQ(u.events.size(), 1u);
    }
  }
}

TEST_F(SenderTest, HeartbeatsRepeatAtTheInterval) {
  FakeService svc;
  Options o = Opts();
  o.HeartbeatInterval = milliseconds(30000);
  auto s = MakeOnClock(svc, o);
  s->SetStatus("connected", "Lobby");
  s->Start();
  ASSERT_TRUE(Waiting(0));
  ASSERT_EQ(svc.Heartbeats().size(), 1u);
  // The idle worker looks every 5 s; a heartbeat goes out every 30 s, and
  // the wall time it carries moves with the clock.
  std::vector<std::int64_t> sent_at;
  for (int i = 1; i <= 18; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(NextWait(), milliseconds(5000));
    EXPECT_EQ(svc.Heartbeats().size(), 1u + i / 6);
  }
  for (const std::string& b : svc.Heartbeats()) {
    sent_at.push_back(*asInt((*Decode(b))["client_ts"]));
  }
  s->Close(milliseconds(5000));
  ASSERT_EQ(sent_at.size(), 4u);
  for (std::size_t i = 1; i < sent_at.size(); ++i) EXPECT_EQ(sent_at[i] - sent_at[i - 1], 30000);
  EXPECT_EQ(s->Pending(), 0u);
}

TEST_F(SenderTest, HeartbeatRefusedTokenIsMadeAgainAfterLogin) {
  FakeService svc;
  svc.ScriptUploads({FakeService::Status(401)});
  auto s = MakeOnClock(svc);
  s->SetStatus("waiting", "");
  s->Start();
  ASSERT_TRUE(Waiting(0));
  EXPECT_THAT(UploadStatuses(svc), ElementsAre(401));
  // Within the rate of status changes: once HeartbeatMinGap has passed.
  EXPECT_EQ(NextWait(), milliseconds(1000));
  ASSERT_TRUE(svc.WaitForHeartbeats(1, kWait));
  s->Close(milliseconds(5000));
  EXPECT_THAT(UploadStatuses(svc), ElementsAre(401, 200));
  EXPECT_EQ(svc.Logins(), 2u);
}

TEST_F(SenderTest, HeartbeatMeetingAnUnreachableServiceDoesNotStartSpoolMode) {
  FakeService svc;
  svc.SetMode(FakeService::Mode::kClose);
  auto s = MakeOnClock(svc);
  s->SetStatus("waiting", "");
  s->Start();
  // The start's attempt, the back-off, the heartbeat's attempt; then the
  // idle wait, not another back-off.
  ASSERT_TRUE(Waiting(0));
  EXPECT_EQ(svc.Logins(), 1u);
  EXPECT_EQ(NextWait(), milliseconds(20));
  EXPECT_EQ(svc.Logins(), 2u);
  EXPECT_EQ(NextWait(), milliseconds(5000));
  EXPECT_EQ(svc.Logins(), 2u);
  svc.SetMode(FakeService::Mode::kUp);
  s->Send(Event("draft_start", 0));
  ASSERT_TRUE(svc.WaitForEvents(1, kWait));
  s->Close(milliseconds(5000));
  EXPECT_EQ(log_.Count("not reachable"), 0u);
  EXPECT_FALSE(SpoolExists());
}

TEST_F(SenderTest, OutageKeepsEventsInTheSpoolFileUntilDelivered) {
  FakeService svc;
  svc.SetMode(FakeService::Mode::kClose);
  auto s = MakeOnClock(svc);
  std::vector<std::string> raws;
  for (int i = 0; i < 2; ++i) {
    Value e = Event("draft_state", i);
    raws.push_back(Raw(e));
    s->Send(e);
  }
  s->Start();
  ASSERT_TRUE(Waiting(0));
  ASSERT_TRUE(log_.WaitFor("Sender: server not reachable, 2 events kept in the spool"));
  EXPECT_EQ(ReadFile(spool_), Lines(raws));
  // Each new event is the file's new last line at once.
  for (int i = 2; i < 5; ++i) {
    Value e = Event("draft_state", i, "<&>");
    raws.push_back(Raw(e));
    s->Send(e);
    EXPECT_EQ(ReadFile(spool_), Lines(raws));
  }
  // More failed rounds: the message came once.
  std::size_t logins = svc.Logins();
  for (int round = 0; round < 3; ++round) NextWait();
  EXPECT_EQ(svc.Logins(), logins + 3);
  EXPECT_EQ(log_.Count("not reachable"), 1u);
  EXPECT_TRUE(s->offline());

  svc.SetMode(FakeService::Mode::kUp);
  NextWait();
  ASSERT_TRUE(svc.WaitForEvents(5, kWait));
  ASSERT_TRUE(log_.WaitFor("Sender: caught up, the spool file is empty again"));
  EXPECT_EQ(svc.Events(), raws);
  EXPECT_THAT(SpoolRaws(), IsEmpty());
  EXPECT_FALSE(s->offline());

  // A later outage keeps the new event and says so again.
  svc.SetMode(FakeService::Mode::kClose);
  Value late = Event("draft_end", 9);
  s->Send(late);
  ASSERT_TRUE(log_.WaitFor("Sender: server not reachable, 1 event kept in the spool"));
  EXPECT_THAT(SpoolRaws(), ElementsAre(Raw(late)));
  svc.SetMode(FakeService::Mode::kUp);
  // The delivery started the back-off over.
  EXPECT_EQ(NextWait(), milliseconds(20));
  ASSERT_TRUE(svc.WaitForEvents(6, kWait));
  s->Close(milliseconds(5000));
  EXPECT_EQ(log_.Count("caught up"), 2u);
  EXPECT_FALSE(SpoolExists());
  EXPECT_EQ(s->Sent(), 6);
}

TEST_F(SenderTest, SpoolFollowsTheQueueWhileBatchesDrainInSpoolMode) {
  FakeService svc;
  svc.ScriptUploads({FakeService::Status(503), FakeService::Status(200), FakeService::Hang()});
  auto s = MakeOnClock(svc);
  std::vector<std::string> raws;
  for (int i = 0; i < 250; ++i) {
    Value e = Event("draft_state", i);
    raws.push_back(Raw(e));
    s->Send(e);
  }
  s->Start();
  // 503: spool mode with all 250; after the back-off, 200: the first 200 go,
  // the file keeps 50; then the next upload hangs.
  ASSERT_TRUE(Waiting(0));
  EXPECT_EQ(svc.Uploads().size(), 1u);
  EXPECT_EQ(clock_.AdvanceToNextWait(), milliseconds(20));
  ASSERT_TRUE(svc.WaitForUploads(3, kWait));
  ASSERT_TRUE(svc.WaitForEvents(200, kWait));
  std::vector<std::string> rest(raws.begin() + 200, raws.end());
  EXPECT_EQ(SpoolRaws(), rest);
  EXPECT_FALSE(fs::exists(spoolTempPath(spool_)));
  // Close leaves the file holding the queue and nothing else.
  s->Close(milliseconds(0));
  EXPECT_EQ(ReadFile(spool_), Lines(rest));
}

// Draining costs in proportion to the file: a delivered batch is blanked
// where it stands, in the same file, rather than the rest written anew;
// every reader (the next start, an older program) sees blank lines there.
TEST_F(SenderTest, DeliveredBatchesAreBlankedInPlaceNotRewritten) {
  std::vector<std::string> raws;
  {
    std::ofstream f(spool_, std::ios::binary);
    for (int i = 0; i < 450; ++i) {
      raws.push_back(Raw(Event("draft_state", i)));
      f << raws.back() << "\n";
    }
  }
  const std::string before = ReadFile(spool_);
  // The same inode number under the same path shows that the file was changed in place; a new file
  // renamed over it would bring another number.
  auto inode = [this] {
    struct stat st;
    EXPECT_EQ(::stat(spool_.c_str(), &st), 0);
    return st.st_ino;
  };
  const ino_t first = inode();
  FakeService svc;
  auto s = Make(svc);
  ASSERT_EQ(s->Pending(), 450u);
  // The worker is not started, so the test itself takes events off the queue and nothing else
  // touches the file between the checks.
  s->consume(200, true);
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(SpoolRaws(), std::vector<std::string>(raws.begin() + 200, raws.end()));
  s->consume(200, true);
  EXPECT_EQ(inode(), first);
  const std::string after = ReadFile(spool_);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Line feeds stay; what was taken is spaces; the rest is as it was.
    bool taken = i < before.size() - Lines({raws.begin() + 400, raws.end()}).size();
    ASSERT_EQ(after[i], before[i] == '\n' || !taken ? before[i] : ' ') << "at byte " << i;
  }
  EXPECT_FALSE(fs::exists(spoolTempPath(spool_)));
  // A new event goes after the rest; once all is taken the file holds none.
  s->Send(Event("draft_end", 450));
  EXPECT_THAT(SpoolRaws(), ElementsAreArray([&] {
                std::vector<std::string> want(raws.begin() + 400, raws.end());
                want.push_back(Raw(Event("draft_end", 450)));
                return want;
              }()));
  // 50 events left from the file plus the one just sent. Since the sender started with events from
  // a spool file, emptying it is announced, unlike in normal mode.
  s->consume(51, true);
  EXPECT_THAT(SpoolRaws(), IsEmpty());
  EXPECT_THAT(log_.lines(), ElementsAre("Sender: 450 events from the spool file will be sent first",
                                        "Sender: caught up, the spool file is empty again"));
}

// In a busy draft each event is written once and taken at once: the file
// stays (no file made and removed for every event), the next event is
// written over the blank line of the last, and the file never holds a
// taken event.
TEST_F(SenderTest, EventsTakenAtOnceReuseOneFile) {
  FakeService svc;
  auto s = Make(svc);
  s->Send(Event("draft_state", 0));
  // The file is there although the worker was never started: Send writes it.
  ASSERT_TRUE(SpoolExists());
  struct stat st;
  ASSERT_EQ(::stat(spool_.c_str(), &st), 0);
  const ino_t inode = st.st_ino;
  for (int i = 0; i < 50; ++i) {
    s->consume(1, true);
    EXPECT_TRUE(SpoolExists());
    EXPECT_THAT(SpoolRaws(), IsEmpty());
    // Reusing the blank space keeps the file from growing by one line per event, which the size
    // check after the loop pins down.
    s->Send(Event("draft_state", i + 1));
    EXPECT_THAT(SpoolRaws(), ElementsAre(Raw(Event("draft_state", i + 1))));
  }
  ASSERT_EQ(::stat(spool_.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  // No more than the longest line it held.
  EXPECT_LE(static_cast<std::size_t>(st.st_size), Raw(Event("draft_state", 50)).size() + 1);
  // A clean stop with nothing left removes it.
  s->consume(1, true);
  EXPECT_TRUE(s->Close(milliseconds(0)));
  EXPECT_FALSE(SpoolExists());
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// A file that ends without a line feed (a full disk, an editor) does not
// swallow the next event: it starts on a line of its own, and after the
// process dies both are read back.
TEST_F(SenderTest, AppendsStartOnANewLine) {
  const std::string old_event = Raw(Event("draft_state", 0));
  {
    std::ofstream f(spool_, std::ios::binary);
    f << old_event;  // no line feed
  }
  FakeService svc;
  auto s = Make(svc);
  ASSERT_EQ(s->Pending(), 1u);
  s->Send(Event("draft_state", 1));
  s->Send(Event("draft_state", 2));
  s.reset();  // dies without Close
  EXPECT_THAT(SpoolRaws(),
              ElementsAre(old_event, Raw(Event("draft_state", 1)), Raw(Event("draft_state", 2))));
  EXPECT_EQ(ReadFile(spool_), Lines(SpoolRaws()));
}

TEST_F(SenderTest, AKilledSenderLeavesEveryUntakenEventInTheSpoolFile) {
  // The service takes nothing yet; the sender is still in normal mode.
  FakeService svc;
  svc.SetMode(FakeService::Mode::kHang);
  Options o = Opts();
  // Longer than the fixture's second, so the hanging login does not time out while the test still
  // checks that the sender is silent and in normal mode.
  o.Timeout = milliseconds(3000);
  auto first = Make(svc, o);
  std::vector<std::string> raws;
  for (int i = 0; i < 3; ++i) raws.push_back(Raw(Event("draft_state", i)));
  first->Send(Event("draft_state", 0));
  first->Send(Event("draft_state", 1));
  // The worker does not run yet, so the file can only have been written by Send itself.
  EXPECT_EQ(ReadFile(spool_), Lines({raws[0], raws[1]})) << "in the file before Send returns";
  first->Start();
  ASSERT_TRUE(svc.WaitForLogins(1, kWait));
  first->Send(Event("draft_state", 2));
  EXPECT_EQ(ReadFile(spool_), Lines(raws));
  EXPECT_EQ(log_.Count("spool"), 0u) << "normal mode says nothing about the file";

  // The process dies here (no Close): the next start finds all three.
  LogSink next_log;
  Options next_opts = Opts();
  next_opts.Log = next_log.fn();
  // Reads the file while the first sender still exists, which stands for a process killed without
  // a chance to tidy up.
  auto next = Make(svc, next_opts);
  EXPECT_EQ(next->Pending(), 3u);
  first.reset();  // only to free the test's threads
  // Comes after the first sender is gone; with both alive, either could deliver the three events
  // and the service could receive them twice.
  svc.SetMode(FakeService::Mode::kUp);
  next->Start();
  ASSERT_TRUE(svc.WaitForEvents(3, kWait));
  EXPECT_EQ(svc.Events(), raws);
  next->Close(milliseconds(5000));
  EXPECT_FALSE(SpoolExists());
  EXPECT_THAT(next_log.lines(),
              ElementsAre("Sender: 3 events from the spool file will be sent first", SignedIn(svc),
                          "Sender: caught up, the spool file is empty again"));
}

TEST_F(SenderTest, InNormalModeTheFileFollowsTheQueueAndGoesWhenItEmpties) {
  // A batch is delivered while more events wait: the file keeps the rest,
  // then goes, without a word.
  FakeService svc;
  auto s = Make(svc);
  std::vector<std::string> raws;
  for (int i = 0; i < 250; ++i) {
    raws.push_back(Raw(Event("draft_state", i)));
    s->Send(Event("draft_state", i));
  }
  EXPECT_EQ(ReadFile(spool_), Lines(raws));
  s->Start();
  ASSERT_TRUE(svc.WaitForEvents(250, kWait));
  s->Close(milliseconds(5000));
  EXPECT_THAT(UploadSizes(svc), ElementsAre(200, 50));
  EXPECT_FALSE(SpoolExists());
  EXPECT_FALSE(fs::exists(spoolTempPath(spool_)));
  EXPECT_THAT(log_.lines(), ElementsAre(SignedIn(svc)));
}

TEST_F(SenderTest, CloseWithTheServiceDownWaitsThenKeepsTheQueue) {
  {
    FakeService svc;
    svc.SetMode(FakeService::Mode::kUnavailable);
    auto s = Make(svc);
    s->Start();
    for (int i = 0; i < 3; ++i) s->Send(Event("draft_state", i));
    auto start = std::chrono::steady_clock::now();
    s->Close(milliseconds(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));  // the full time-out
    EXPECT_TRUE(s->done());
    EXPECT_TRUE(log_.WaitFor("Sender: 3 events kept in " + spool_, milliseconds(0)));
    EXPECT_EQ(ReadFile(spool_), Lines({Raw(Event("draft_state", 0)), Raw(Event("draft_state", 1)),
                                       Raw(Event("draft_state", 2))}));
    EXPECT_EQ(s->Pending(), 3u);
  }
  // The next start sends them first, byte for byte as the file holds them.
  std::string odd = R"(  {"type":"draft_state","client_ts":1700000000999,"n":1.50,"x":2E3}  )";
  {
    std::ofstream f(spool_, std::ios::app | std::ios::binary);
    f << "\n" << odd << "\r\n";
  }
  FakeService svc;
  LogSink log;
  Options o = Opts();
  o.Log = log.fn();
  auto s =
      std::make_unique<SenderImpl>(platform::Env::Default(), svc.settings(), kSession, spool_, o);
  EXPECT_THAT(log.lines(), ElementsAre("Sender: 4 events from the spool file will be sent first"));
  EXPECT_EQ(s->Pending(), 4u);
  EXPECT_TRUE(s->offline());
  s->Send(Event("draft_end", 3));  // appended behind them
  s->Start();
  ASSERT_TRUE(svc.WaitForEvents(5, kWait));
  ASSERT_TRUE(log.WaitFor("Sender: caught up, the spool file is empty again"));
  s->Close(milliseconds(5000));
  EXPECT_THAT(svc.Events(),
              ElementsAre(Raw(Event("draft_state", 0)), Raw(Event("draft_state", 1)),
                          Raw(Event("draft_state", 2)),
                          R"({"type":"draft_state","client_ts":1700000000999,"n":1.50,"x":2E3})",
                          Raw(Event("draft_end", 3))));
  EXPECT_FALSE(SpoolExists());
}

TEST_F(SenderTest, CloseWithAnEmptyQueueLeavesTheFileAloneAndSaysNothing) {
  FakeService svc;
  auto s = Make(svc);
  s->Start();
  auto start = std::chrono::steady_clock::now();
  s->Close(milliseconds(10000));
  // Well below the ten seconds allowed, so an empty queue does not make Close wait out its
  // time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));  // no drain wait
  EXPECT_TRUE(s->done());
  EXPECT_THAT(log_.lines(), IsEmpty());
  EXPECT_FALSE(SpoolExists());
}

// A spool file that cannot be read may hold an earlier run's events: it is
// moved aside, never overwritten or removed, and the run goes on with a new
// file that is delivered and removed as usual.
TEST_F(SenderTest, AnUnreadableSpoolFileIsMovedAsideNotDestroyed) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a folder",
       [](const std::string& p) {
         fs::create_directory(p);
         std::ofstream(p + "/inside") << "{\"type\":\"draft_state\"}\n";
       },
       "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(spool_);
    fs::remove_all(spool_ + ".unreadable");
    c.make(spool_);
    LogSink log;
    Options o = Opts();
    o.Log = log.fn();
    FakeService svc;
    auto s =
        std::make_unique<SenderImpl>(platform::Env::Default(), svc.settings(), kSession, spool_, o);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Sender: the spool file " + spool_ + " could not be read (" +
                                       c.reason + "); it was moved to " + spool_ +
                                       ".unreadable and a new one is started"});
    EXPECT_TRUE(fs::exists(spool_ + ".unreadable"));
    EXPECT_FALSE(fs::exists(spool_));
    s->Send(Event("draft_state", 1));
    s->Start();
    ASSERT_TRUE(svc.WaitForEvents(1, kWait));
    EXPECT_TRUE(s->Close(milliseconds(5000)));
    EXPECT_FALSE(SpoolExists());
    // What could not be read is still there, as it was.
    EXPECT_TRUE(fs::exists(spool_ + ".unreadable"));
    if (std::string(c.name) == "a folder") {
      EXPECT_EQ(ReadFile(spool_ + ".unreadable/inside"), "{\"type\":\"draft_state\"}\n");
    }
  }
  // A second unreadable file does not take the first one's place.
  ASSERT_EQ(::mkfifo(spool_.c_str(), 0600), 0);
  LogSink log;
  Options o = Opts();
  o.Log = log.fn();
  FakeService svc;
  SenderImpl again(platform::Env::Default(), svc.settings(), kSession, spool_, o);
  EXPECT_TRUE(fs::exists(spool_ + ".unreadable"));
  EXPECT_TRUE(fs::exists(spool_ + ".unreadable-2"));
  EXPECT_EQ(log.Count("it was moved to " + spool_ + ".unreadable-2 and"), 1u);
}

// A request that never gets its answer is abandoned at the stop, not
// waited for: the stop is bounded whatever is in flight, the batch is kept,
// and after Close's line nothing touches the file again.
TEST_F(SenderTest, CloseAbandonsAHangingRequestAndKeepsItsBatch) {
  FakeService svc;
  svc.SetMode(FakeService::Mode::kHang);
  Options o = Opts();
  o.Timeout = milliseconds(60000);  // far beyond any bound of the stop
  auto s = Make(svc, o);
  s->Send(Event("draft_start", 0));
  s->Start();
  ASSERT_TRUE(svc.WaitForLogins(1, kWait));
  EXPECT_TRUE(s->Close(milliseconds(200)));
  EXPECT_TRUE(s->done());  // the worker let go of the request
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"Sender: 1 event kept in " + spool_});
  EXPECT_EQ(ReadFile(spool_), Raw(Event("draft_start", 0)) + "\n");
  s.reset();
  EXPECT_EQ(ReadFile(spool_), Raw(Event("draft_start", 0)) + "\n");
  EXPECT_EQ(log_.lines().size(), 1u);
}

// The stop does not wait out the time-out for a queue that cannot drain:
// once the service is known to be away it gives it a moment only.
TEST_F(SenderTest, CloseWithTheServiceKnownAwayDoesNotWaitTheWholeTimeout) {
  FakeService svc;
  svc.SetMode(FakeService::Mode::kClose);
  auto s = Make(svc);
  s->Start();
  s->Send(Event("draft_state", 0));
  ASSERT_TRUE(log_.WaitFor("Sender: server not reachable, 1 event kept in the spool"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(s->Close(milliseconds(60000)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(30000));
  EXPECT_TRUE(log_.WaitFor("Sender: 1 event kept in " + spool_, milliseconds(0)));
  EXPECT_EQ(ReadFile(spool_), Raw(Event("draft_state", 0)) + "\n");
}

TEST_F(SenderTest, FailedSpoolWritesAreReportedAndRepaired) {
  FakeService svc;
  svc.SetMode(FakeService::Mode::kClose);
  auto s = MakeOnClock(svc);
  // Nothing can be written: a link stands at the spool path (never
  // followed) and a folder at the temporary file's.
  const std::string elsewhere = dir_.file("elsewhere");
  fs::create_directory(spoolTempPath(spool_));
  fs::create_symlink(elsewhere, spool_);
  s->Send(Event("draft_state", 0));
  s->Start();
  // The message carries the system's reason.
  const std::string cannot_write =
      "cannot write " + spoolTempPath(spool_) + ": " + std::strerror(EISDIR);
  const std::string offline_line =
      "Sender: server not reachable, 1 event could not be kept in the spool " + spool_ + ": " +
      cannot_write + " (the connection ended before an answer)";
  ASSERT_TRUE(log_.WaitFor(offline_line));
  EXPECT_THAT(log_.lines(), Contains(offline_line));
  EXPECT_EQ(log_.Count("events kept in the spool"), 0u);
  // The next rounds try again silently; once the file can be written it
  // holds the queue, in place of the link.
  fs::remove(spoolTempPath(spool_));
  std::size_t logins = svc.Logins();
  for (int round = 0; round < 2; ++round) NextWait();
  EXPECT_EQ(svc.Logins(), logins + 2);
  EXPECT_FALSE(fs::is_symlink(spool_));
  EXPECT_EQ(ReadFile(spool_), Raw(Event("draft_state", 0)) + "\n");
  // Again out of reach at the stop: Close says so.
  fs::create_directory(spoolTempPath(spool_));
  fs::remove(spool_);
  fs::create_symlink(elsewhere, spool_);
  s->Send(Event("draft_state", 1));
  s->Close(milliseconds(0));
  EXPECT_THAT(log_.lines(),
              Contains("Sender: 2 events could not be kept in " + spool_ + ": " + cannot_write));
  EXPECT_EQ(log_.Count("events kept in"), 0u);
  EXPECT_FALSE(fs::exists(elsewhere));
}

// Links are never followed: a spool file that is a link is set aside as
// unreadable (its target neither read nor written), and a link or a file of
// others at the temporary file's name is replaced by a new owner-only file.
TEST_F(SenderTest, LinksAtTheSpoolPathsAreNotFollowed) {
  const std::string target = dir_.file("target.jsonl");
  const std::string target_text = Raw(Event("draft_state", 7)) + "\n";
  std::ofstream(target, std::ios::binary) << target_text;
  fs::create_symlink(target, spool_);
  FakeService svc;
  svc.SetMode(FakeService::Mode::kClose);
  auto s = Make(svc);
  EXPECT_EQ(s->Pending(), 0u) << "the target's lines are not taken for events";
  EXPECT_THAT(log_.lines(),
              ElementsAre("Sender: the spool file " + spool_ +
                          " could not be read (it is a symbolic link); it was moved to " + spool_ +
                          ".unreadable and a new one is started"));
  EXPECT_TRUE(fs::is_symlink(spool_ + ".unreadable"));
  s->Send(Event("draft_state", 0));
  EXPECT_EQ(ReadFile(target), target_text);
  EXPECT_FALSE(fs::is_symlink(spool_));
  EXPECT_THAT(SpoolRaws(), ElementsAre(Raw(Event("draft_state", 0))));

  // Ends the first sender before the rows below remove and remake the file at the same path.
  s.reset();

  // What a rewrite may find at the temporary file's name.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a link to another file", [&](const std::string& p) { fs::create_symlink(target, p); }},
      {"a file open to all",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << "x";
         // The mode asked for at creation is narrowed by the umask, so it is set explicitly
         // afterwards.
         ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(spool_);
    auto t = Make(svc);
    for (int i = 0; i < 3; ++i) t->Send(Event("draft_state", i));
    t->consume(1, true);  // a blank line: Close leaves the file without it
    // Planted after the sends and the consume, so that the rewrite done by Close is what meets it.
    // Of three events the first is taken, and the file must end up holding events 1 and 2.
    c.make(spoolTempPath(spool_));
    EXPECT_TRUE(t->Close(milliseconds(0)));
    EXPECT_EQ(ReadFile(target), target_text);
    EXPECT_EQ(ReadFile(spool_),
              Lines({Raw(Event("draft_state", 1)), Raw(Event("draft_state", 2))}));
    EXPECT_FALSE(fs::exists(spoolTempPath(spool_)));
    struct stat st;
    // lstat describes the entry itself; stat would follow a link and report its target as a
    // regular file.
    ASSERT_EQ(::lstat(spool_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The planted file had mode 0666, so 0600 shows that it was replaced and not written into.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(SenderTest, RoomIsReportedOnceWithItsAddress) {
  FakeService svc;
  svc.SetRoom("team-42", "https://corvane.example/room/team-42");
  auto s = Make(svc);
  s->Start();
  s->Send(Event("draft_start", 0));
  ASSERT_TRUE(svc.WaitForEvents(1, kWait));
  s->Send(Event("draft_state", 1));
  // Waiting after each event makes two uploads and so two answers naming the room, of which the
  // second must not be reported.
  ASSERT_TRUE(svc.WaitForEvents(2, kWait));
  s->Close(milliseconds(5000));
  EXPECT_THAT(Rooms(), ElementsAre("https://corvane.example/room/team-42"));
}

// A wrong account is told once, with what to do, however many rounds fail.
TEST_F(SenderTest, WrongAccountIsReportedAndTheEventsAreKept) {
  FakeService svc;
  Settings wrong = svc.settings();
  wrong.Password = "not it";
  SenderImpl s(&clock_, wrong, kSession, spool_, Opts());
  s.Send(Event("draft_start", 0));
  s.Start();
  ASSERT_TRUE(Waiting(0));
  for (int round = 0; round < 4; ++round) NextWait();
  EXPECT_EQ(svc.Logins(), 5u);
  s.Close(milliseconds(0));
  EXPECT_THAT(log_.lines(),
              ElementsAre("Sender: login was refused (400)" + kAdvice,
                          "Sender: 1 event waits in the spool because the service refused the "
                          "recorder account (400)" +
                              kAdvice,
                          "Sender: 1 event kept in " + spool_));
  EXPECT_THAT(svc.Uploads(), IsEmpty());
  for (const std::string& l : log_.lines()) EXPECT_EQ(l.find("not it"), std::string::npos);
}

TEST_F(SenderTest, EventThatCannotBeEncodedIsDropped) {
  FakeService svc;
  auto s = Make(svc);
  s->Send(Value::Obj({{"type", Value::String("game_live_update")}, {"x", Value::Float(NAN)}}));
  EXPECT_EQ(s->Pending(), 0u);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_THAT(log_.lines()[0],
              HasSubstr("Sender: an event could not be encoded and was dropped ("));
  // Without a log function the same is silent.
  SenderImpl quiet(platform::Env::Default(), svc.settings(), kSession, spool_, Options{});
  quiet.Send(Value::Obj({{"x", Value::Float(INFINITY)}}));
  EXPECT_EQ(quiet.Pending(), 0u);
}

TEST_F(SenderTest, EventsFromAnotherThreadArriveInOrder) {
  FakeService svc;
  auto s = Make(svc);
  s->Start();
  std::vector<std::string> want;
  for (int i = 0; i < 600; ++i) want.push_back(Raw(Event("draft_state", i)));
  std::thread loop([&] {
    for (int i = 0; i < 600; ++i) {
      s->Send(Event("draft_state", i));
      // Twelve calls, at i = 0, 50 and so on up to 550, go through six phases because i / 100 is
      // an integer division. The heartbeats they cause run between the batches and must change
      // neither the order of the events nor the count in Sent().
      if (i % 50 == 0) s->SetStatus("connected", "Phase" + std::to_string(i / 100));
    }
  });
  // Joined before the waits, so the 600 events are queued by then and the thread no longer uses
  // the sender when Close is called.
  loop.join();
  ASSERT_TRUE(svc.WaitForEvents(600, kWait));
  s->Close(milliseconds(5000));
  EXPECT_EQ(svc.Events(), want);
  EXPECT_EQ(s->Sent(), 600);
}

TEST_F(SenderTest, PublicSenderStreamsAndCloses) {
  FakeService svc;
  Options o = Opts();
  std::unique_ptr<Sender> s =
      NewSender(platform::Env::Default(), svc.settings(), kSession, spool_, o);
  s->Start();
  s->SetStatus("waiting", "");
  s->Send(Event("draft_start", 0));
  ASSERT_TRUE(svc.WaitForEvents(1, kWait));
  ASSERT_TRUE(svc.WaitForHeartbeats(1, kWait));
  s->Close(milliseconds(5000));
  EXPECT_EQ(s->Pending(), 0u);
  EXPECT_EQ(s->Sent(), 1);
}

TEST_F(SenderTest, PlainHttpServiceWorksToo) {
  FakeService::Options fo;
  fo.tls = false;
  FakeService svc(fo);
  // With the start position 0, rfind can match only at the beginning, so this is a test for the
  // prefix.
  EXPECT_EQ(svc.url().rfind("http://", 0), 0u);
  auto s = Make(svc);
  s->Send(Event("draft_start", 0));
  s->Start();
  ASSERT_TRUE(svc.WaitForEvents(1, kWait));
  s->Close(milliseconds(5000));
}

// ---------------------------------------------------------------------------
// What the console says of the service

// The run's first exchange is the login, made at the start; its outcome is
// one line, naming the cause when it failed, and the same cause stands in
// the spool line.
TEST_F(SenderTest, FirstLineSaysWhetherTheServiceWorksAndWhyNot) {
  FakeService::Options untrusted;
  untrusted.cert = testing::MakeSelfSignedCert();
  FakeService::Options wrong_name;
  wrong_name.cert = testing::MakeWrongHostCert();
  FakeService good, bad_cert(untrusted), other_name(wrong_name), down, refusing, hostile;
  down.SetMode(FakeService::Mode::kUnavailable);
  refusing.ScriptLogins({FakeService::Status(401, "{}")});
  hostile.ScriptLogins({FakeService::Status(200, "{\"token\":\"t\\r\\nX-Evil: 1\"}")});
  testing::SilentListener silent;
  const std::string refused_url = "https://127.0.0.1:" + std::to_string(testing::UnusedPort());
  const std::string unknown_host = std::string(70, 'n') + ".invalid";
  const std::string huge_host(65536, 'h');
  auto on = [](const FakeService& svc, std::string url = "") {
    Settings st = svc.settings();
    if (!url.empty()) st.URL = url;
    return st;
  };
  const std::string spool_line = "Sender: server not reachable, 1 event kept in the spool";
  struct Case {
    const char* name;
    Settings settings;
    std::vector<std::string> lines;  // the first lines, in order
  } cases[] = {
      {"signed in", on(good), {SignedIn(good)}},
      {"host name not found",
       on(good, "https://" + unknown_host + ":1"),
       {"Sender: cannot reach the service at https://" + unknown_host + ":1: the host name " +
            unknown_host + " was not found",
        spool_line + " (the host name " + unknown_host + " was not found)"}},
      {"connection refused",
       on(good, refused_url),
       {"Sender: cannot reach the service at " + refused_url + ": the connection was refused",
        spool_line + " (the connection was refused)"}},
      {"no answer in time",
       on(good, "https://" + silent.host()),
       {"Sender: cannot reach the service at https://" + silent.host() + ": no answer in time",
        spool_line + " (no answer in time)"}},
      {"certificate not trusted",
       on(bad_cert),
       {"Sender: cannot reach the service at " + bad_cert.url() +
            ": the certificate of 127.0.0.1 is not trusted",
        spool_line + " (the certificate of 127.0.0.1 is not trusted)"}},
      {"certificate for another name",
       on(other_name, "https://localhost:" + std::to_string(other_name.server().port())),
       {"Sender: cannot reach the service at https://localhost:" +
            std::to_string(other_name.server().port()) +
            ": the certificate is not for the name localhost",
        spool_line + " (the certificate is not for the name localhost)"}},
      {"the service away",
       on(down),
       {"Sender: cannot reach the service at " + down.url() + ": the service answered 503",
        spool_line + " (the service answered 503)"}},
      {"login refused",
       on(refusing),
       {"Sender: login was refused (401)" + kAdvice,
        "Sender: 1 event waits in the spool because the service refused the recorder account "
        "(401)" +
            kAdvice}},
      {"a token that cannot be sent",
       on(hostile),
       {"Sender: the service's login answer cannot be used (its token holds a line break or "
        "another control character); check the service address",
        spool_line + " (the login answer cannot be used: its token holds a line break or another "
                     "control character)"}},
      {"a host of 64 KiB",
       on(good, "https://" + huge_host),
       {"Sender: cannot reach the service at https://" + huge_host.substr(0, 192) +
            "...: the request cannot be made: the host name is too long (65536 bytes)",
        spool_line + " (the request cannot be made: the host name is too long (65536 bytes))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(spool_);
    LogSink log;
    Options o = Opts();
    o.Log = log.fn();
    o.Timeout = milliseconds(500);
    SenderImpl s(platform::Env::Default(), c.settings, kSession, spool_, o);
    s.Send(Event("draft_start", 0));
    s.Start();
    ASSERT_TRUE(log.WaitFor("Sender: ", kWait, c.lines.size()));
    s.Close(milliseconds(0));
    std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), c.lines.size());
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + c.lines.size()),
                ElementsAreArray(c.lines));
    for (const std::string& l : lines) EXPECT_EQ(l.find(c.settings.Password), std::string::npos);
  }
  EXPECT_EQ(bad_cert.Logins() + other_name.Logins(), 0u);
  EXPECT_THAT(hostile.Uploads(), IsEmpty());
}

// Logins answered with another status than the account's 400, 401 or 403
// are the service being away: no refusal, and no line at every round.
TEST_F(SenderTest, ALoginOutageIsNoRefusalAndIsToldOnce) {
  FakeService svc;
  svc.SetMode(FakeService::Mode::kUnavailable);
  auto s = MakeOnClock(svc);
  s->Send(Event("draft_start", 0));
  s->Start();
  ASSERT_TRUE(Waiting(0));
  for (int round = 0; round < 4; ++round) NextWait();
  EXPECT_EQ(svc.Logins(), 5u);
  svc.SetMode(FakeService::Mode::kUp);
  NextWait();
  ASSERT_TRUE(svc.WaitForEvents(1, kWait));
  ASSERT_TRUE(log_.WaitFor("caught up"));
  s->Close(milliseconds(5000));
  EXPECT_THAT(
      log_.lines(),
      ElementsAre("Sender: cannot reach the service at " + svc.url() + ": the service answered 503",
                  "Sender: server not reachable, 1 event kept in the spool (the service "
                  "answered 503)",
                  SignedIn(svc), "Sender: caught up, the spool file is empty again"));
}

// A refusal is told once for each stretch of refused logins; a success ends
// the stretch and is told, and a later refusal is told again.
TEST_F(SenderTest, ARefusedLoginIsToldOncePerStretch) {
  FakeService svc;
  svc.ScriptLogins({FakeService::Status(401, "{}"), FakeService::Status(401, "{}"),
                    FakeService::Status(401, "{}"), FakeService::Status(401, "{}")});
  auto s = MakeOnClock(svc);
  s->Send(Event("draft_start", 0));
  s->Start();
  // The start's login and three more after the back-offs are refused.
  ASSERT_TRUE(Waiting(0));
  for (int backoff : {20, 40, 80, 80}) EXPECT_EQ(NextWait(), milliseconds(backoff));
  ASSERT_TRUE(svc.WaitForEvents(1, kWait));
  ASSERT_TRUE(log_.WaitFor("caught up"));
  EXPECT_EQ(svc.Logins(), 5u);
  // The token expires: the login again is refused twice, after a back-off
  // that the delivery started over.
  svc.ExpireTokens();
  svc.ScriptLogins({FakeService::Status(403, "{}"), FakeService::Status(403, "{}")});
  const std::size_t begun = clock_.WaitsBegun();
  s->Send(Event("draft_state", 1));
  ASSERT_TRUE(Waiting(begun));
  for (int backoff : {20, 40}) EXPECT_EQ(NextWait(), milliseconds(backoff));
  ASSERT_TRUE(svc.WaitForEvents(2, kWait));
  ASSERT_TRUE(log_.WaitFor("caught up", kWait, 2));
  s->Close(milliseconds(5000));
  const std::string refused_401 = "Sender: login was refused (401)" + kAdvice;
  const std::string refused_403 = "Sender: login was refused (403)" + kAdvice;
  EXPECT_THAT(
      log_.lines(),
      ElementsAre(refused_401,
                  "Sender: 1 event waits in the spool because the service refused the "
                  "recorder account (401)" +
                      kAdvice,
                  SignedIn(svc), "Sender: caught up, the spool file is empty again", refused_403,
                  "Sender: 1 event waits in the spool because the service refused the "
                  "recorder account (403)" +
                      kAdvice,
                  SignedIn(svc), "Sender: caught up, the spool file is empty again"));
}

// A refused account reads the settings again, at each login and every
// SettingsCheck while it is refused: a new file with the right password
// signs in without a restart, with what waited or with nothing waiting; a
// password in the environment still wins over the file.
TEST_F(SenderTest, ARefusedAccountTakesANewSettingsFile) {
  FakeService svc;
  const Settings right = svc.settings();
  const std::string changed = "Sender: the settings have changed; signing in to " + svc.url() +
                              " as \"" + right.User + "\"";
  const std::string refused = "Sender: login was refused (400)" + kAdvice;
  struct Case {
    const char* name;
    int events;
    std::string env_password;
    std::vector<std::string> lines;
  } cases[] = {
      {"events waiting",
       1,
       "",
       {refused,
        "Sender: 1 event waits in the spool because the service refused the recorder account "
        "(400)" +
            kAdvice,
        changed, SignedIn(svc), "Sender: caught up, the spool file is empty again"}},
      {"nothing waiting", 0, "", {refused, changed, SignedIn(svc)}},
      {"the environment's password wins", 0, "not it either", {refused}},
  };
  const std::string settings = dir_.file("corvane-recorder.json");
  auto write = [&](const std::string& password) {
    std::ofstream(settings, std::ios::binary | std::ios::trunc)
        << Raw(Value::Obj({{"url", Value::String(right.URL)},
                           {"user", Value::String(right.User)},
                           {"password", Value::String(password)}}));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(spool_);
    write("not it");
    const std::string env_password = c.env_password;
    const EnvLookup vars = [env_password](std::string_view name) {
      return name == "CORVANE_PASSWORD" ? env_password : std::string();
    };
    LoadedSettings first = LoadSettings(clock_, vars, settings);
    ASSERT_TRUE(first.found) << first.error;
    LogSink log;
    Options o = Opts();
    o.Log = log.fn();
    o.SettingsCheck = milliseconds(50);
    o.ReadSettings = [this, vars, settings] { return LoadSettings(clock_, vars, settings); };
    const std::size_t delivered = svc.Events().size();
    SenderImpl s(&clock_, first.settings, kSession, spool_, o);
    for (int i = 0; i < c.events; ++i) s.Send(Event("draft_start", i));
    s.Start();
    ASSERT_TRUE(Waiting(clock_.WaitsBegun()));
    ASSERT_TRUE(log.WaitFor("Sender: login was refused"));
    write(right.Password);
    // Back-offs of 20, 40 and 80 ms, cut by the checks of every 50 ms.
    for (int round = 0; round < 8; ++round) NextWait();
    ASSERT_TRUE(svc.WaitForEvents(delivered + c.events, kWait));
    s.Close(milliseconds(0));
    EXPECT_THAT(log.lines(), ElementsAreArray(c.lines));
  }
}

// While the service stays away, what waits is told again now and then, and
// only when it changed.
TEST_F(SenderTest, RemindsOfWaitingEventsWhileTheServiceStaysAway) {
  // The back-off of the defaults: rounds at 1, 3, 7, 15, 31, 61 and 91 s
  // after the spool line. An event comes at 15 s.
  const std::vector<milliseconds> rounds = {
      milliseconds(1000),  milliseconds(2000),  milliseconds(4000), milliseconds(8000),
      milliseconds(16000), milliseconds(30000), milliseconds(30000)};
  struct Case {
    const char* name;
    milliseconds interval;
    std::vector<std::size_t> reminders;  // told so far, after each round
  } cases[] = {
      // Changed at 15 s; at 31 s too soon; at 61 s told; at 91 s no news.
      {"an interval that passes", milliseconds(60000), {0, 0, 0, 0, 0, 1, 1}},
      {"an interval that does not pass", milliseconds(3600 * 1000), {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(spool_);
    FakeService svc;
    svc.SetMode(FakeService::Mode::kClose);
    LogSink log;
    Options o = Opts();
    o.Log = log.fn();
    o.BaseBackoff = milliseconds(0);
    o.MaxBackoff = milliseconds(0);
    o.ReminderInterval = c.interval;
    testing::FakeClockEnv clock;
    SenderImpl s(&clock, svc.settings(), kSession, spool_, o);
    s.Send(Event("draft_start", 0));
    s.Start();
    ASSERT_TRUE(WaitingOn(clock, 0));
    ASSERT_TRUE(
        log.WaitFor("Sender: server not reachable, 1 event kept in the spool", milliseconds(0)));
    for (std::size_t i = 0; i < rounds.size(); ++i) {
      SCOPED_TRACE(i);
      // Rounds without a change say nothing.
      if (i == 4) s.Send(Event("draft_state", 1));
      const std::size_t logins = svc.Logins();
      EXPECT_EQ(NextWaitOn(clock), rounds[i]);
      EXPECT_EQ(svc.Logins(), logins + 1);
      EXPECT_EQ(log.Count("still not reachable"), c.reminders[i]);
    }
    s.Close(milliseconds(0));
    const std::string reminder =
        "Sender: the service is still not reachable (the connection ended before an answer); 2 "
        "events wait in the spool file";
    EXPECT_EQ(log.Count(reminder), c.reminders.back());
  }
}

// A burst of status changes makes heartbeats at the rate HeartbeatMinGap
// allows, and the last status is the one that goes out.
TEST_F(SenderTest, StatusChangesAreRateLimitedAndTheLastOneWins) {
  {
    FakeService svc;
    Options o = Opts();
    o.HeartbeatMinGap = milliseconds(3600 * 1000);
    auto s = Make(svc, o);
    s->SetStatus("waiting", "");
    s->Start();
    ASSERT_TRUE(svc.WaitForHeartbeats(1, kWait));
    for (int i = 0; i < 1000; ++i) s->SetStatus("connected", "Phase" + std::to_string(i));
    // The worker has gone through rounds since: an event went out after them.
    s->Send(Event("draft_start", 0));
    ASSERT_TRUE(svc.WaitForEvents(1, kWait));
    s->Send(Event("draft_state", 1));
    ASSERT_TRUE(svc.WaitForEvents(2, kWait));
    s->Close(milliseconds(5000));
    EXPECT_EQ(svc.Heartbeats().size(), 1u);
  }
  // On the fake clock, which stands still through the burst: one heartbeat
  // for all of it, when the gap has passed, with the last status.
  FakeService svc;
  Options o = Opts();
  o.HeartbeatMinGap = milliseconds(50);
  auto s = MakeOnClock(svc, o);
  s->SetStatus("waiting", "");
  s->Start();
  ASSERT_TRUE(Waiting(0));
  ASSERT_EQ(svc.Heartbeats().size(), 1u);
  const std::size_t begun = clock_.WaitsBegun();
  for (int i = 0; i < 1000; ++i) s->SetStatus("connected", "Phase" + std::to_string(i));
  s->SetStatus("connected", "Final");
  // Every wait the burst can leave the worker in ends at the same time.
  ASSERT_TRUE(Waiting(begun));
  EXPECT_EQ(svc.Heartbeats().size(), 1u);
  EXPECT_EQ(clock_.AdvanceToNextWait(), milliseconds(50));
  ASSERT_TRUE(svc.WaitForHeartbeats(2, kWait));
  s->Close(milliseconds(5000));
  std::vector<std::string> beats = svc.Heartbeats();
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ((*Decode(beats.back()))["phase"].text(), "Final");
}

// A 400 on a batch of several events splits it like a 413 until the refused
// event stands alone; only that one is dropped, with the service's message,
// and the limit of the run stays as it was.
TEST_F(SenderTest, A400OnSeveralEventsDropsOnlyTheRefusedOne) {
  FakeService svc;
  // 5 events, e3 refused: [0..4] 400, [0,1] 200, [2,3] 400, [2] 200, [3] 400, [4] 200.
  svc.ScriptUploads({FakeService::Status(400, "bad"), FakeService::Status(200),
                     FakeService::Status(400, "bad"), FakeService::Status(200),
                     FakeService::Status(400, "{\"message\":\"bad n\"}")});
  auto s = MakeOnClock(svc);
  std::vector<std::string> raws;
  for (int i = 0; i < 5; ++i) {
    raws.push_back(Raw(Event("draft_state", i)));
    s->Send(Event("draft_state", i));
  }
  s->Start();
  ASSERT_TRUE(svc.WaitForEvents(4, kWait));
  EXPECT_THAT(UploadSizes(svc), ElementsAre(5, 2, 2, 1, 1, 1));
  EXPECT_THAT(svc.Events(), ElementsAre(raws[0], raws[1], raws[2], raws[4]));
  // Afterwards batches are whole again: three events that wait together go
  // out together.
  svc.SetMode(FakeService::Mode::kClose);
  for (int i = 5; i < 8; ++i) s->Send(Event("draft_end", i));
  ASSERT_TRUE(log_.WaitFor("Sender: server not reachable"));
  svc.SetMode(FakeService::Mode::kUp);
  EXPECT_EQ(NextWait(), milliseconds(20));
  ASSERT_TRUE(svc.WaitForEvents(7, kWait));
  s->Close(milliseconds(5000));
  EXPECT_EQ(UploadSizes(svc).back(), 3u);
  EXPECT_EQ(s->Sent(), 7);
  EXPECT_EQ(s->limit(), 200u);
  EXPECT_EQ(log_.Count("refused as malformed"), 1u);
  EXPECT_THAT(
      log_.lines(),
      Contains(
          R"(Sender: 1 event was refused as malformed and dropped: "{\"message\":\"bad n\"}")"));
}

}  // namespace
}  // namespace corvane
