#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_lcu.h"
#include "recorder/state_file.h"
#include "support/places_env.h"

namespace corvane {

// Reaches the Recorder's test seams: a callback with each new connection,
// the handling of one client message, and the records of one live poll.
struct RecorderTestPeer {
  // The callback receives a reference to a connection that the running loop owns, so a pointer
  // kept from it is good only while that connection lives.
  static void OnConnect(Recorder& r, std::function<void(lcuConn&)> f) {
    r.on_connect_ = std::move(f);
  }
  // Builds the message that the socket reader or a snapshot would produce and handles it on the
  // calling thread, so the results can be checked as soon as this returns. The time passed as `at`
  // ends up as the records' client_ts.
  static void Handle(Recorder& r, std::string_view uri, std::string_view kind, const Value& data,
                     std::chrono::system_clock::time_point at) {
    received msg;
    msg.uri = std::string(uri);
    msg.kind = std::string(kind);
    msg.data = data;
    msg.at = at;
    r.handleMessage(msg);
  }
  // Goes through the same routing as client messages, so the log lines that follow a record appear
  // here too; no HTTP poll is made and no poll interval applies.
  static void LiveGame(Recorder& r, const Value& game, std::chrono::system_clock::time_point at) {
    r.route([&](Tracker& t) { return t.OnLiveGame(game, clientTs(at)); });
  }
};

namespace {

using namespace std::chrono_literals;
using testing::FakeLcu;
using testing::FakeLiveGame;
using testing::TempDir;

// The waits return as soon as their condition holds, so the full ten seconds are spent only when
// something expected does not happen.
constexpr auto kWait = 10s;  // generous bound for things that should happen soon
constexpr const char* kWaitingLine = "Waiting for the League Client (start League of Legends)...";
constexpr const char* kConnectedLine = "Connected to the League Client.";

using Status = std::pair<std::string, std::string>;

// Everything the Recorder hands out (log lines, statuses, records), recorded
// under one lock so a test can wait for any condition over all of them.
// SetStatus can hold the loop at one phase (the gate) to make it slow.
class Observed : public EventSink {
 public:
  // The returned function captures this object, so the object must outlive the recorder that holds
  // it. The line arrives as a view and is copied into the list, because the view need not stay
  // valid after the call.
  LogFn Log() {
    return [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    };
  }

  void Send(const Value& event) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The throw comes before the record is stored, so a record that failed to send does not show
    // up in events(). The lock is released as the exception leaves the function.
    if (throw_on_type_ && asString(event["type"]) == *throw_on_type_) {
      throw std::runtime_error("boom");
    }
    events_.push_back(event);
    cv_.notify_all();
  }

  // The count the service is said to have taken; set by the test.
  std::int64_t Sent() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  void SetSent(std::int64_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    sent_ = n;
  }

  // Stores the status first and waits at the gate second, with the lock released in between.
  // Waiting under the lock would block the test's own reads, and so the test that has to open the
  // gate.
  void SetStatus(const std::string& state, const std::string& phase) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      statuses_.emplace_back(state, phase);
      cv_.notify_all();
    }
    // The gate works once: after gate_reached_ is notified, the same phase passes straight
    // through. The phase is read without the lock, which holds because it is set before the loop's
    // thread starts.
    if (!gate_phase_.empty() && phase == gate_phase_ && !gate_reached_.HasBeenNotified()) {
      gate_reached_.Notify();
      // Bounded, so a test that fails before opening the gate delays the loop instead of hanging
      // it.
      gate_open_.WaitFor(kWait);
    }
  }

  // Holds the loop inside SetStatus(_, phase) until OpenGate.
  void GateAt(std::string phase) { gate_phase_ = std::move(phase); }
  bool WaitForGate() { return gate_reached_.WaitFor(kWait); }
  void OpenGate() { gate_open_.Notify(); }

  // Stays in force until another type is set: each later record of this type fails as well.
  void ThrowOn(std::string type) {
    std::lock_guard<std::mutex> lock(mu_);
    throw_on_type_ = std::move(type);
  }

  // Counts from the start of the test, not from the call. To wait for n further statuses, pass the
  // current size plus n.
  bool WaitForStatuses(std::size_t n) {
    return WaitUntil([&] { return statuses_.size() >= n; });
  }
  // Compares whole lines, and n is the total seen so far. After a reconnect the second "connected"
  // line is therefore awaited with n = 2, not 1.
  bool WaitForLine(const std::string& line, std::size_t n = 1) {
    return WaitUntil([&] { return countLocked(line) >= n; });
  }
  bool WaitForEvents(std::size_t n) {
    return WaitUntil([&] { return events_.size() >= n; });
  }
  // Looks through the whole history, so a status that was already reported earlier satisfies it at
  // once. To see a phase come round a second time, wait for a log line or a count instead.
  bool WaitForStatus(const Status& s) {
    return WaitUntil(
        [&] { return std::find(statuses_.begin(), statuses_.end(), s) != statuses_.end(); });
  }

  // This and the getters below return copies made under the lock, so a test can walk through the
  // result while the loop goes on adding.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mu_);
    return countLocked(line);
  }
  std::vector<Status> statuses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  std::vector<Value> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Takes one copy through events() and works on that, so the types belong to a single moment. A
  // record without a text type shows up as "?" and makes the comparison fail visibly.
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const Value& e : events()) out.emplace_back(asString(e["type"]).value_or("?"));
    return out;
  }

 private:
  // `done` runs with the lock held.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    // Yields the condition's last value, so a timeout gives false unless the condition became true
    // at the very end. Writers change the lists under the same lock before notifying, so no
    // wake-up is lost.
    return cv_.wait_for(lock, kWait, done);
  }
  // Needs mu_ held by the caller. The wait conditions use this instead of count(), because
  // std::mutex cannot be locked twice by one thread.
  std::size_t countLocked(const std::string& line) const {
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }

  mutable std::mutex mu_;
  // Notified on each new line, record and status. Changes to sent_ and throw_on_type_ do not
  // notify, since no wait looks at them.
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<Status> statuses_;
  std::vector<Value> events_;
  std::optional<std::string> throw_on_type_;
  std::int64_t sent_ = 0;
  std::string gate_phase_;  // set before Run starts
  Notification gate_reached_;
  Notification gate_open_;
};

// A champion-select session document of the client.
Value SessionDoc(int champion) {
  // The champion appears both in the team and in the pick action, so another number gives a
  // visibly different session. The chat token is there to be checked for: it must not turn up in a
  // recorded state.
  return Value::Obj({
      {"localPlayerCellId", Value::Int(0)},
      {"myTeam", Value::Array({Value::Obj({{"cellId", Value::Int(0)},
                                           {"championId", Value::Int(champion)},
                                           {"summonerId", Value::Int(99)}})})},
      {"theirTeam", Value::Array({})},
      {"actions", Value::Array({Value::Array({Value::Obj({{"id", Value::Int(1)},
                                                          {"actorCellId", Value::Int(0)},
                                                          {"championId", Value::Int(champion)},
                                                          {"type", Value::String("pick")},
                                                          {"completed", Value::Bool(false)}})})})},
      {"chatDetails", Value::Obj({{"mucJwtDto", Value::String("secret")}})},
  });
}

// Live data of a running game with one player.
Value LiveDoc(double game_time) {
  // The event list is empty, so nothing in this data says the game has ended; EndedLiveDoc
  // replaces that list to say so.
  return Value::Obj({
      {"activePlayer", Value::Obj({{"riotId", Value::String("Me#EUW")}})},
      {"allPlayers", Value::Array({Value::Obj({{"riotId", Value::String("Me#EUW")},
                                               {"championName", Value::String("Ahri")},
                                               {"team", Value::String("ORDER")}})})},
      {"gameData", Value::Obj({{"gameMode", Value::String("CLASSIC")},
                               {"gameTime", Value::Float(game_time)},
                               {"mapNumber", Value::Int(11)}})},
      {"events", Value::Obj({{"Events", Value::Array({})}})},
  });
}

// ---- Formatting and settings ----

TEST(RecorderTest, DisconnectMessageShowsWholeSeconds) {
  // The delay is cut to whole seconds, not rounded: 2500 ms reads as 2 and 999 ms as 0.
  struct Case {
    std::chrono::milliseconds delay;
    const char* want;
  } cases[] = {
      {3000ms, "Disconnected from the League Client; retrying in 3 seconds..."},
      {2500ms, "Disconnected from the League Client; retrying in 2 seconds..."},
      {999ms, "Disconnected from the League Client; retrying in 0 seconds..."},
      {60000ms, "Disconnected from the League Client; retrying in 60 seconds..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay.count());
    EXPECT_EQ(disconnectMessage(c.delay), c.want);
  }
}

// The singular belongs to exactly one event; zero takes the plural.
TEST(RecorderTest, TakenMessageCountsEvents) {
  EXPECT_EQ(takenMessage(0), "The service has taken 0 events so far.");
  EXPECT_EQ(takenMessage(1), "The service has taken 1 event so far.");
  EXPECT_EQ(takenMessage(41), "The service has taken 41 events so far.");
}

TEST(RecorderTest, LockfileMessagesNameThePathInPlainCharacters) {
  // The reason is shown only when the port is not at fault: in the first case "refused" is passed
  // but absent from the expected text. In the last, the bytes c2 9b are valid UTF-8 for the
  // control character U+009B and are escaped, ff alone is invalid and becomes U+FFFD, and 7f is
  // escaped. The accented letter in the third case is printable and stays.
  struct Case {
    std::string path;
    bool at_port;
    std::string why;
    std::string want;
  } cases[] = {
      {"/home/p/League/lockfile", true, "cannot open the client's event socket: refused",
       "The League Client does not answer at the port in its lockfile /home/p/League/lockfile "
       "(the client may have been closed or have crashed)."},
      {"C:\\Riot Games\\League of Legends\\lockfile", false,
       "unexpected League Client lockfile format",
       "The League Client's lockfile C:\\Riot Games\\League of Legends\\lockfile cannot be "
       "used (unexpected League Client lockfile format)."},
      // Control characters (escaped) and bytes that are not UTF-8 (U+FFFD)
      // cannot reach the console.
      {"/tmp/\x1b[2J\u00e9\n10:00:00 | x", true, "",
       "The League Client does not answer at the port in its lockfile "
       "/tmp/\\x1b[2J\u00e9\\x0a10:00:00 | x (the client may have been closed or have crashed)."},
      {"/tmp/lockfile", false, "cannot read /tmp/\xc2\x9b\xff\x7f: denied",
       "The League Client's lockfile /tmp/lockfile cannot be used (cannot read "
       "/tmp/\\u009b\uFFFD\\x7f: denied)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lockfileMessage(c.path, c.at_port, c.why), c.want);
  }
}

TEST(RecorderTest, EmptyZeroAndNegativeSettingsTakeDefaults) {
  Recorder r(platform::Env::Default(), nullptr, "s");
  EXPECT_EQ(r.retryDelay(), 3s);
  EXPECT_EQ(r.livePoll(), 5s);
  EXPECT_EQ(r.liveHost(), "127.0.0.1:2999");
  EXPECT_EQ(r.tickInterval(), 1s);
  EXPECT_EQ(disconnectMessage(r.retryDelay()),
            "Disconnected from the League Client; retrying in 3 seconds...");
  r.RetryDelay = -5ms;
  r.LivePollInterval = -1ms;
  r.TickInterval = -1ms;
  EXPECT_EQ(r.retryDelay(), 3s);
  EXPECT_EQ(r.livePoll(), 5s);
  EXPECT_EQ(r.tickInterval(), 1s);
  r.RetryDelay = 2500ms;
  r.LivePollInterval = 70ms;
  r.LiveHost = "127.0.0.1:1234";
  EXPECT_EQ(r.retryDelay(), 2500ms);
  EXPECT_EQ(r.livePoll(), 70ms);
  EXPECT_EQ(r.liveHost(), "127.0.0.1:1234");
  EXPECT_EQ(r.phase(), "");
}

TEST(RecorderTest, ClientTsIsWholeMillisecondsSinceTheEpoch) {
  using std::chrono::microseconds;
  using Tp = std::chrono::system_clock::time_point;
  // The negative rows settle the direction of rounding: one microsecond before the epoch gives -1,
  // so the value is floored. Cutting towards zero would give 0 there and make that millisecond
  // twice as long.
  struct Case {
    std::int64_t micros;
    std::int64_t want;
  } cases[] = {
      {0, 0}, {999, 0}, {1000, 1}, {1700000000123999, 1700000000123}, {-1, -1}, {-1000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.micros);
    // The cast is needed because the tick of system_clock differs between standard libraries, and
    // a coarser one does not accept microseconds implicitly.
    EXPECT_EQ(clientTs(Tp(std::chrono::duration_cast<Tp::duration>(microseconds(c.micros)))),
              c.want);
  }
}

// ---- Event routing ----

class FeedTest : public ::testing::Test {
 protected:
  FeedTest() { recorder_.Log = obs_.Log(); }

  // One client message, as the loop hands it on.
  void Feed(std::string_view uri, std::string_view kind, const Value& data,
            std::chrono::system_clock::time_point at) {
    RecorderTestPeer::Handle(recorder_, uri, kind, data, at);
  }

  // An arrival time that lies `micros` into the millisecond 1700000000123.
  static std::chrono::system_clock::time_point At(int micros = 0) {
    using namespace std::chrono;
    // Values of 1000 and above move into the following millisecond: At(999) still gives client_ts
    // 1700000000123, At(1000) gives 1700000000124.
    return system_clock::time_point(
        duration_cast<system_clock::duration>(microseconds(1700000000123000 + micros)));
  }

  Observed obs_;
  Recorder recorder_{platform::Env::Default(), &obs_, "feed-session"};
};

TEST_F(FeedTest, UnlistedUrisAreNotRouted) {
  // Near misses of the routed addresses: a longer path, other letter case, nothing at all, and the
  // live data path, which is not accepted as a client message. Each gets a session document and a
  // phase text, so a wrong match of either kind would leave a trace.
  for (std::string_view uri :
       {"/lol-chat/v1/me", "/lol-champ-select/v1/session/timer", "/LOL-CHAMP-SELECT/V1/SESSION", "",
        "/liveclientdata/allgamedata", "/liveclientdata/allgamedata/"}) {
    SCOPED_TRACE(uri);
    Feed(uri, "Create", SessionDoc(1), At());
    Feed(uri, "Update", Value::String("ChampSelect"), At());
  }
  EXPECT_TRUE(obs_.events().empty());
  EXPECT_TRUE(obs_.lines().empty());
  EXPECT_TRUE(obs_.statuses().empty());
}

TEST_F(FeedTest, SessionSnapshotStartsAResumedDraft) {
  Feed(kSessionURI, "Snapshot", SessionDoc(1), At(1));
  Feed(kSessionURI, "Update", SessionDoc(2), At(999));
  std::vector<Value> ev = obs_.events();
  ASSERT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state", "draft_state"}));
  // A draft first seen in a snapshot was already under way, so it is marked as resumed; one opened
  // by a Create message is not.
  EXPECT_EQ(ev[0]["resumed"].bool_value(), true);
  EXPECT_EQ(asInt(ev[1]["seq"]), 1);
  EXPECT_EQ(asInt(ev[2]["seq"]), 2);
  for (const Value& e : ev) {
    EXPECT_EQ(asInt(e["client_ts"]), 1700000000123);  // same millisecond, same client_ts
    EXPECT_EQ(asString(e["draft"]), asString(ev[0]["draft"]));
  }
  EXPECT_EQ(obs_.lines(), std::vector<std::string>{"Draft started."});
}

TEST_F(FeedTest, LogsAndSendsRecordsInTheirOrder) {
  Feed(kSessionURI, "Create", SessionDoc(1), At());
  // A second Create without a Delete closes the first draft and opens another. With no phase known
  // the end carries a null next_phase, and its time is that of the message that caused it, one
  // millisecond after the first.
  Feed(kSessionURI, "Create", SessionDoc(2), At(1000));
  EXPECT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state", "draft_end",
                                                    "draft_start", "draft_state"}));
  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{"Draft started.", "Draft ended.",
                                                    takenMessage(0), "Draft started."}));
  std::vector<Value> ev = obs_.events();
  EXPECT_TRUE(ev[2]["next_phase"].is_null());
  EXPECT_EQ(asInt(ev[2]["client_ts"]), 1700000000124);
}

TEST_F(FeedTest, PhaseIsRoutedOnlyWhenItIsAText) {
  Feed(kSessionURI, "Create", SessionDoc(1), At());
  Feed(kPhaseURI, "Update", Value::String("ChampSelect"), At());
  Feed(kSessionURI, "Delete", Value(), At());  // end held back in champ select
  ASSERT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state"}));
  // Were these routed, the held-back end would go out with them.
  Feed(kPhaseURI, "Delete", Value(), At());
  Feed(kPhaseURI, "Update", Value::Int(5), At());
  Feed(kPhaseURI, "Update", Value::Obj({{"phase", Value::String("Lobby")}}), At());
  EXPECT_EQ(obs_.events().size(), 2u);
  EXPECT_EQ(recorder_.phase(), "ChampSelect");
  Feed(kPhaseURI, "Snapshot", Value::String("Lobby"), At());
  ASSERT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state", "draft_end"}));
  EXPECT_EQ(asString(obs_.events()[2]["next_phase"]), "Lobby");
  EXPECT_EQ(obs_.lines(),
            (std::vector<std::string>{"Draft started.", "Draft ended.", takenMessage(0)}));
  // Each new phase is reported once; a repeated one is not.
  Feed(kPhaseURI, "Update", Value::String("Lobby"), At());
  EXPECT_EQ(obs_.statuses(),
            (std::vector<Status>{{"connected", "ChampSelect"}, {"connected", "Lobby"}}));
  EXPECT_EQ(recorder_.phase(), "Lobby");
}

TEST_F(FeedTest, APhaseTextOver64BytesIsNoPhase) {
  Feed(kPhaseURI, "Update", Value::String("ChampSelect"), At());
  Feed(kSessionURI, "Create", SessionDoc(1), At());
  Feed(kSessionURI, "Delete", Value(), At());  // end held back in champ select
  // Not routed: the held-back end stays, the phase and the status stay.
  Feed(kPhaseURI, "Update", Value::String(std::string(65, 'L')), At());
  // The 65-byte text leaves no mark at all. The 64-byte one below is accepted, so the limit itself
  // is still a valid length.
  EXPECT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state"}));
  EXPECT_EQ(recorder_.phase(), "ChampSelect");
  const std::string longest(64, 'L');
  Feed(kPhaseURI, "Update", Value::String(longest), At());
  ASSERT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state", "draft_end"}));
  EXPECT_EQ(asString(obs_.events()[2]["next_phase"]), longest);
  EXPECT_EQ(obs_.statuses(),
            (std::vector<Status>{{"connected", "ChampSelect"}, {"connected", longest}}));
}

// The sequences players met, message by message through the routing: the
// records (type and draft, "A" for the first draft, "B" for the next) and the
// console lines.
TEST_F(FeedTest, DraftsOfRealSequences) {
  auto gameflow = [](std::int64_t game, std::int64_t queue) {
    return Value::Obj(
        {{"gameData", Value::Obj({{"gameId", Value::Int(game)},
                                  {"queue", Value::Obj({{"id", Value::Int(queue)}})}})},
         {"map", Value::Obj({{"id", Value::Int(11)}})}});
  };
  auto room = [](const char* chat, std::int64_t game) {
    Value doc = SessionDoc(1);
    std::vector<Object::Member> m(doc.object().begin(), doc.object().end());
    m.emplace_back("gameId", Value::Int(game));
    for (auto& [key, value] : m) {
      if (key == "chatDetails") value = Value::Obj({{"multiUserChatId", Value::String(chat)}});
    }
    return Value::Obj(std::move(m));
  };
  struct Msg {
    std::string_view uri, kind;
    Value data;
  };
  struct Case {
    const char* name;
    std::vector<Msg> messages;
    std::vector<std::string> records;  // "type draft", with game_id for game_info
    std::vector<std::string> lines;
    std::optional<std::string> end_phase;  // of the first draft; none for null
    bool resumed;                          // the second draft's start
  } cases[] = {
      {"facts while the end is held back go to the held draft",
       {{kPhaseURI, "Update", Value::String("ChampSelect")},
        {kSessionURI, "Create", SessionDoc(1)},
        {kSessionURI, "Delete", Value()},
        {kGameflowSessionURI, "Update", gameflow(555, 420)},
        {kPhaseURI, "Update", Value::String("InProgress")},
        {kPhaseURI, "Update", Value::String("EndOfGame")},
        {kPhaseURI, "Update", Value::String("Lobby")},
        {kGameflowSessionURI, "Update", gameflow(0, 440)},
        {kSessionURI, "Create", SessionDoc(2)}},
       {"draft_start A", "draft_state A", "game_info A 555", "draft_end A", "draft_start B",
        "game_info B 0", "draft_state B"},
       {"Draft started.", "Draft ended.", takenMessage(0), "Draft started."},
       "InProgress",
       false},
      {"a snapshot of another champion select after a reconnect",
       {{kPhaseURI, "Snapshot", Value::String("ChampSelect")},
        {kSessionURI, "Create", room("c1~first", 7001)},
        {kSessionURI, "Update", room("c1~first", 7001)},
        {kSessionURI, "Snapshot", room("c1~first", 7001)},
        {kSessionURI, "Snapshot", room("c1~second", 7002)},
        {kSessionURI, "Update", room("c1~second", 7002)}},
       {"draft_start A", "draft_state A", "draft_state A", "draft_state A", "draft_end A",
        "draft_start B", "draft_state B", "draft_state B"},
       {"Draft started.", "Draft ended.", takenMessage(0), "Draft started."},
       std::nullopt,
       true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observed obs;
    Recorder r(platform::Env::Default(), &obs, "feed-session");
    r.Log = obs.Log();
    int micros = 0;  // each message a millisecond after the one before
    for (const Msg& m : c.messages) {
      RecorderTestPeer::Handle(r, m.uri, m.kind, m.data, At(micros += 1000));
    }
    std::vector<Value> ev = obs.events();
    ASSERT_FALSE(ev.empty());
    const std::optional<std::string_view> first = asString(ev[0]["draft"]);
    std::vector<std::string> got;
    for (const Value& e : ev) {
      const std::string type(asString(e["type"]).value_or("?"));
      std::string line = type + (asString(e["draft"]) == first ? " A" : " B");
      if (type == "game_info") line += " " + std::to_string(asInt(e["game_id"]).value_or(0));
      if (type == "draft_end") {
        EXPECT_EQ(asString(e["next_phase"]), c.end_phase);
      }
      if (type == "draft_start" && asString(e["draft"]) != first) {
        EXPECT_EQ(e["resumed"].bool_value(), c.resumed);
      }
      got.push_back(line);
    }
    EXPECT_EQ(got, c.records);
    EXPECT_EQ(obs.lines(), c.lines);
  }
}

TEST_F(FeedTest, RoutesGameflowSessionsAndLiveData) {
  Feed(kPhaseURI, "Update", Value::String("ChampSelect"), At());
  Feed(kSessionURI, "Create", SessionDoc(1), At());
  Feed(kGameflowSessionURI, "Update",
       Value::Obj({{"gameData", Value::Obj({{"gameId", Value::Int(555)},
                                            {"queue", Value::Obj({{"id", Value::Int(420)}})}})},
                   {"map", Value::Obj({{"id", Value::Int(11)}})}}),
       At());
  Feed(kPhaseURI, "Update", Value::String("GameStart"), At());
  obs_.SetSent(3);
  RecorderTestPeer::LiveGame(recorder_, LiveDoc(95.7), At());
  std::vector<std::string> types = obs_.types();
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 5),
            (std::vector<std::string>{"draft_start", "draft_state", "game_info", "draft_end",
                                      "game_live_start"}));
  std::vector<Value> ev = obs_.events();
  EXPECT_EQ(asInt(ev[2]["game_id"]), 555);
  EXPECT_EQ(asString(ev[3]["next_phase"]), "GameStart");
  // "Draft ended." also when the live data ends the draft; the game's start
  // has a line of its own.
  RecorderTestPeer::LiveGame(recorder_, LiveDoc(130), At());
  EXPECT_EQ(obs_.lines(),
            (std::vector<std::string>{"Draft started.", "Draft ended.", takenMessage(3),
                                      std::string(kGameStartedLine)}));
}

TEST_F(FeedTest, WithoutASenderRecordsAreStillMadeAndLogged) {
  Recorder alone(platform::Env::Default(), nullptr, "feed-session");
  alone.Log = obs_.Log();
  RecorderTestPeer::Handle(alone, kSessionURI, "Create", SessionDoc(1), At());
  RecorderTestPeer::Handle(alone, kSessionURI, "Create", SessionDoc(2), At());
  // No sender, no count of what the service took.
  EXPECT_EQ(obs_.lines(),
            (std::vector<std::string>{"Draft started.", "Draft ended.", "Draft started."}));
  EXPECT_TRUE(obs_.events().empty());
  Recorder silent(platform::Env::Default(), nullptr, "s");  // no Log either
  RecorderTestPeer::Handle(silent, kSessionURI, "Create", SessionDoc(1), At());
}

TEST_F(FeedTest, AFailureSkipsTheRestOfThatMessageOnly) {
  obs_.ThrowOn("draft_start");
  Feed(kSessionURI, "Create", SessionDoc(1), At());
  // The draft_state after the failed draft_start is lost; the Tracker keeps
  // the draft it opened.
  EXPECT_TRUE(obs_.events().empty());
  // The line "Draft started." is written before the record is sent, so it appears even though the
  // send failed. The text in brackets is the exception's own message.
  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{"Draft started.", "Skipped one event (boom)"}));
  Feed(kSessionURI, "Update", SessionDoc(2), At());
  ASSERT_EQ(obs_.types(), std::vector<std::string>{"draft_state"});
  // Sequence number 1 was used up by the state lost with the failed message, so the next state
  // carries 2 and the gap shows the loss.
  EXPECT_EQ(asInt(obs_.events()[0]["seq"]), 2);
  EXPECT_EQ(obs_.count("Skipped one event (boom)"), 1u);
}

// ---- The watch loop against a fake client ----

class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    recorder_.Log = obs_.Log();
    env_.places.places = {dir_.File("missing"), lcu_.lockfile()};
    recorder_.LiveHost = live_.host();
    recorder_.RetryDelay = 20ms;
    recorder_.LivePollInterval = 1h;
    recorder_.TickInterval = 1h;
    RecorderTestPeer::OnConnect(recorder_, [this](lcuConn& c) { conn_.store(&c); });
  }
  ~RunTest() override {
    obs_.OpenGate();
    if (thread_.joinable()) {
      ctx_.Cancel();
      thread_.join();
    }
  }

  // Settings on recorder_ and the gate must be in place before this call, because the loop's
  // thread reads them without a lock.
  void Start() {
    thread_ = std::thread([this] {
      recorder_.Run(ctx_);
      returned_.Notify();
    });
  }
  // Ends the run context; true when Run returned promptly.
  bool Stop() {
    ctx_.Cancel();
    bool ok = returned_.WaitFor(kWait);
    // Joined only when Run has returned; otherwise a failed test would block here. In that case
    // the thread stays joinable and the destructor deals with it.
    if (ok) thread_.join();
    return ok;
  }
  // Waits for the n-th connection's subscription.
  bool Connected(std::size_t n = 1) {
    // The log line alone does not prove that the subscription has arrived, and events pushed by a
    // test are meant for a subscribed socket. The wait is for one message even after a restart,
    // because the fake's list then holds just the new connection's subscription.
    return obs_.WaitForLine(kConnectedLine, n) && lcu_.WaitForSocketMessages(1, kWait);
  }
  // Only while the loop is held at the gate, so the connection is alive.
  bool WaitForQueued(std::size_t n) {
    lcuConn* c = conn_.load();
    if (c == nullptr) return false;
    Notification never;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (c->events.size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      never.WaitFor(1ms);  // the channel has no wait for its size; poll with a deadline
    }
    return true;
  }
  // The result includes `first` itself and drops what came before it, such as waiting rounds whose
  // number depends on timing. It is empty when the status was not seen.
  std::vector<Status> StatusesAfter(const Status& first) {
    std::vector<Status> all = obs_.statuses();
    auto it = std::find(all.begin(), all.end(), first);
    return std::vector<Status>(it, all.end());
  }
  void PushPhase(const std::string& phase) {
    lcu_.PushEvent(kPhaseURI, "Update", Value::String(phase));
  }

  TempDir dir_;
  FakeLcu lcu_;
  FakeLiveGame live_;
  Observed obs_;
  testing::PlacesEnv env_;
  Recorder recorder_{&env_, &obs_, "run-session"};
  Context ctx_;
  Notification returned_;
  // Written by the loop's thread at each connection and read by the test's thread, hence atomic.
  // It still points at the last connection after that one has ended.
  std::atomic<lcuConn*> conn_{nullptr};
  std::thread thread_;
};

TEST_F(RunTest, WaitingLineOncePerStretchWithoutALockfile) {
  lcu_.Stop();
  Start();
  // Several rounds without a lockfile: one waiting line, status "waiting".
  ASSERT_TRUE(obs_.WaitForStatuses(5));
  EXPECT_EQ(obs_.count(kWaitingLine), 1u);
  for (const Status& s : obs_.statuses()) EXPECT_EQ(s, Status("waiting", ""));

  lcu_.Restart();
  ASSERT_TRUE(Connected());
  lcu_.Stop();  // the client closes and its lockfile goes
  ASSERT_TRUE(obs_.WaitForLine(kWaitingLine, 2));
  std::size_t rounds = obs_.statuses().size();
  ASSERT_TRUE(obs_.WaitForStatuses(rounds + 3));
  EXPECT_TRUE(Stop());
  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{kWaitingLine, kConnectedLine,
                                                    disconnectMessage(20ms), kWaitingLine}));
}

// A lockfile that leads to no client: one that cannot be used, or one left
// behind by a client that crashed, whose port nobody answers on. Each is
// said once per stretch without a connection, with the waiting line, never
// as a disconnection; a connection ends the stretch.
TEST_F(RunTest, ALockfileWithoutAClientIsReportedOncePerStretch) {
  // The lockfile written below has four fields between colons; the usable one further down has
  // five.
  const std::string malformed =
      lockfileMessage(lcu_.lockfile(), false, "unexpected League Client lockfile format");
  // The first place looked at: where a crashed client's lockfile stays.
  const std::string stale = dir_.File("missing");
  const std::string no_answer = lockfileMessage(stale, true, "");
  // Waits for n rounds beyond those already seen, which gives a repeated message time to appear if
  // there were one.
  auto rounds = [&](std::size_t n) { return obs_.WaitForStatuses(obs_.statuses().size() + n); };
  lcu_.WriteLockfile("LeagueClient:1:2:3");
  Start();
  ASSERT_TRUE(obs_.WaitForLine(malformed));
  ASSERT_TRUE(rounds(4));
  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{malformed, kWaitingLine}));
  for (const Status& s : obs_.statuses()) EXPECT_EQ(s, Status("waiting", ""));

  lcu_.Restart();
  ASSERT_TRUE(Connected());
  // The client crashes: its lockfile stays and names a port nobody answers
  // on. Written while connected, it is read only once the client is gone.
  const credentials gone = lcu_.creds();
  auto leave_lockfile = [&] {
    std::ofstream(stale) << "LeagueClient:1:" << gone.port << ":" << gone.password << ":https";
  };
  leave_lockfile();
  lcu_.Stop();
  ASSERT_TRUE(obs_.WaitForLine(no_answer));
  ASSERT_TRUE(rounds(4));
  std::filesystem::remove(stale);  // a round without it starts a new stretch
  ASSERT_TRUE(rounds(2));
  leave_lockfile();
  ASSERT_TRUE(obs_.WaitForLine(no_answer, 2));
  ASSERT_TRUE(rounds(4));
  std::filesystem::remove(stale);
  lcu_.Restart();
  ASSERT_TRUE(Connected(2));
  EXPECT_TRUE(Stop());
  // Each message comes once per stretch, followed by its waiting line. The single disconnect line
  // belongs to the one connection that was really made; the dead port does not produce another.
  // The second pair is there because the rounds without any lockfile closed the earlier stretch.
  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{
                              malformed, kWaitingLine, kConnectedLine, disconnectMessage(20ms),
                              no_answer, kWaitingLine, no_answer, kWaitingLine, kConnectedLine}));
}

// A lockfile whose port answers but refuses the event socket (a password
// that is no longer the client's) is said as a refusal, once, not as a port
// nobody answers on.
TEST_F(RunTest, ARefusedEventSocketIsSaidAsARefusal) {
  const credentials c = lcu_.creds();
  lcu_.WriteLockfile("LeagueClient:1:" + c.port + ":not-the-password:https");
  Start();
  auto starts_with = [](const std::string& line, const std::string& head) {
    return line.rfind(head, 0) == 0;
  };
  const std::string head = "The League Client at the port in its lockfile " + lcu_.lockfile() +
                           " answered but refused its event socket (";
  auto until = std::chrono::steady_clock::now() + kWait;
  while (obs_.lines().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(obs_.WaitForStatuses(obs_.statuses().size() + 4));
  const std::vector<std::string> lines = obs_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(starts_with(lines[0], head)) << lines[0];
  EXPECT_NE(lines[0].find("HTTP 401"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], kWaitingLine);
}

TEST_F(RunTest, ASnapshotPhaseOver64BytesIsNoPhase) {
  lcu_.SetPhase(std::string(65, 'P'));
  Start();
  ASSERT_TRUE(Connected());
  // The 65-byte phase counts as none, so the connection is reported with an empty phase rather
  // than a shortened one.
  ASSERT_TRUE(obs_.WaitForStatus({"connected", ""}));
  PushPhase(std::string(64, 'P'));
  ASSERT_TRUE(obs_.WaitForStatus({"connected", std::string(64, 'P')}));
  EXPECT_TRUE(Stop());
  EXPECT_EQ(StatusesAfter({"connected", ""}),
            (std::vector<Status>{{"connected", ""}, {"connected", std::string(64, 'P')}}));
}

TEST_F(RunTest, SnapshotFeedsThePhaseBeforeTheSession) {
  // First connection: a draft whose end is held back (deleted while the
  // Tracker has no phase, then "ChampSelect", which keeps it held).
  lcu_.SetDocument(std::string(kPhaseURI), 404, "");
  lcu_.SetSession(SessionDoc(1));
  Start();
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(obs_.WaitForEvents(2));
  lcu_.PushEvent(kSessionURI, "Delete", Value());
  PushPhase("ChampSelect");
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "ChampSelect"}));
  EXPECT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state"}));

  // Second connection: the snapshot's phase ends the held draft with that
  // phase, before its session opens the next one. The other way round the
  // end would carry no phase.
  lcu_.SetPhase("Lobby");
  lcu_.SetSession(SessionDoc(2));
  lcu_.Restart();
  ASSERT_TRUE(Connected(2));
  ASSERT_TRUE(obs_.WaitForEvents(5));
  EXPECT_TRUE(Stop());
  std::vector<Value> ev = obs_.events();
  EXPECT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state", "draft_end",
                                                    "draft_start", "draft_state"}));
  EXPECT_EQ(asString(ev[2]["next_phase"]), "Lobby");
  EXPECT_EQ(ev[3]["resumed"].bool_value(), true);
  EXPECT_EQ(asInt(ev[2]["client_ts"]), asInt(ev[3]["client_ts"]));  // one reading for both
  // The REST reads: phase, then session, with the client's authorization.
  std::vector<testing::Request> rest = lcu_.RestRequests();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].target, kPhaseURI);
  EXPECT_EQ(rest[1].target, kSessionURI);
  EXPECT_EQ(rest[0].header("authorization"), basicAuth(lcu_.creds()));
  // Each draft has its line, the one joined under way after the reconnect
  // as one seen from its start.
  EXPECT_EQ(obs_.count("Draft started."), 2u);
  EXPECT_EQ(obs_.count("Champ select opened."), 0u);
}

TEST_F(RunTest, InAGameTheFirstLivePollComesAtOnce) {
  lcu_.SetPhase("InProgress");
  lcu_.SetSession(SessionDoc(1));
  live_.SetGame(LiveDoc(95.7));
  recorder_.LivePollInterval = 50ms;
  recorder_.TickInterval = 10ms;
  Start();
  ASSERT_TRUE(live_.WaitForPolls(1, kWait));
  ASSERT_TRUE(obs_.WaitForEvents(4));
  std::vector<std::string> types = obs_.types();
  // No Delete was sent: the first live data itself ends the draft, with the phase from the
  // snapshot, and the game's start follows.
  EXPECT_EQ(
      std::vector<std::string>(types.begin(), types.begin() + 4),
      (std::vector<std::string>{"draft_start", "draft_state", "draft_end", "game_live_start"}));
  EXPECT_EQ(asString(obs_.events()[2]["next_phase"]), "InProgress");
  EXPECT_EQ(obs_.statuses().back(), Status("connected", "InProgress"));
  // Failed polls are spaced like good ones and do not end the session.
  live_.SetAnswer(503, "{}");
  ASSERT_TRUE(live_.WaitForPolls(4, kWait));
  EXPECT_TRUE(Stop());
  // A second "connected" line would mean that a failed poll had broken the session with the
  // client.
  EXPECT_EQ(obs_.count(kConnectedLine), 1u);
  for (const testing::Request& r : live_.Requests()) {
    EXPECT_EQ(r.target, "/liveclientdata/allgamedata");
    // The client's credentials belong to its own port and must not be sent along to the live data
    // host.
    EXPECT_EQ(r.header_count("authorization"), 0);
  }
}

TEST_F(RunTest, TheFirstLivePollDoesNotWaitForATick) {
  lcu_.SetPhase("GameStart");
  live_.SetGame(LiveDoc(0));
  // With ticks an hour apart, the poll can only come from the phase itself. The poll interval is
  // an hour too, so exactly one poll is expected at the end.
  Start();  // ticks every hour
  EXPECT_TRUE(live_.WaitForPolls(1, kWait));
  EXPECT_TRUE(Stop());
  EXPECT_EQ(live_.Polls(), 1u);
}

TEST_F(RunTest, NoLivePollOutsideTheGame) {
  lcu_.SetPhase("Lobby");
  recorder_.LivePollInterval = 1ms;
  recorder_.TickInterval = 2ms;
  Start();
  ASSERT_TRUE(Connected());
  PushPhase("ChampSelect");
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "ChampSelect"}));
  // A stretch of many ticks in pre-draft phases: nothing may be polled.
  Notification().WaitFor(300ms);
  // With a tick every 2 ms and a poll due after 1 ms, some hundred chances to poll have passed, so
  // zero shows that the phase forbids it and not the timing.
  EXPECT_EQ(live_.Polls(), 0u);
  PushPhase("InProgress");
  EXPECT_TRUE(live_.WaitForPolls(2, kWait));  // from the ticks
  EXPECT_TRUE(Stop());
}

// A champion select is said by its draft's start alone: the phase itself,
// from the snapshot or the socket, is only the status.
TEST_F(RunTest, AChampSelectWithoutADraftSaysNothing) {
  lcu_.SetPhase("ChampSelect");
  Start();
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "ChampSelect"}));
  const std::size_t before = obs_.statuses().size();
  PushPhase("ChampSelect");                      // no change: routed, but nothing reported
  lcu_.PushEvent(kPhaseURI, "Delete", Value());  // not a text: phase stays
  PushPhase("Lobby");
  PushPhase("ChampSelect");
  ASSERT_TRUE(obs_.WaitForStatuses(before + 2));
  EXPECT_TRUE(Stop());
  EXPECT_EQ(
      StatusesAfter({"connected", "ChampSelect"}),
      (std::vector<Status>{
          {"connected", "ChampSelect"}, {"connected", "Lobby"}, {"connected", "ChampSelect"}}));
  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{kConnectedLine}));
  EXPECT_EQ(recorder_.phase(), "ChampSelect");
}

TEST_F(RunTest, ASlowLoopLosesNothing) {
  obs_.GateAt("GATE");
  Start();
  ASSERT_TRUE(Connected());
  PushPhase("GATE");
  ASSERT_TRUE(obs_.WaitForGate());
  // Must not be smaller than kEventQueueCapacity, or the queue could not fill up and the wait for
  // that below would time out.
  constexpr int kCount = 100;
  std::vector<Status> want = {{"connected", "GATE"}};
  for (int i = 0; i < kCount; ++i) {
    PushPhase("p" + std::to_string(i));
    want.emplace_back("connected", "p" + std::to_string(i));
  }
  ASSERT_TRUE(WaitForQueued(kEventQueueCapacity));  // full: the reader waits
  obs_.OpenGate();
  ASSERT_TRUE(obs_.WaitForStatus(want.back()));
  EXPECT_TRUE(Stop());
  // Messages that did not fit in the queue waited behind the blocked reader, so all hundred phases
  // arrive, in order, once the loop goes on.
  EXPECT_EQ(StatusesAfter(want.front()), want);
}

TEST_F(RunTest, MessagesReceivedBeforeTheSocketClosedAllReachFeed) {
  obs_.GateAt("GATE");
  Start();
  ASSERT_TRUE(Connected());
  PushPhase("GATE");
  ASSERT_TRUE(obs_.WaitForGate());
  std::vector<Status> want = {{"connected", "GATE"}};
  for (int i = 0; i < 10; ++i) {
    PushPhase("p" + std::to_string(i));
    want.emplace_back("connected", "p" + std::to_string(i));
  }
  ASSERT_TRUE(WaitForQueued(10));
  lcu_.DropSocket();
  // The loop is still held at the gate, so the connection object exists and the pointer can be
  // used. From here on the ten queued messages are all that is left of this connection.
  ASSERT_TRUE(conn_.load()->done.WaitFor(kWait));  // the reader has stopped
  obs_.OpenGate();
  ASSERT_TRUE(obs_.WaitForLine(disconnectMessage(20ms)));
  EXPECT_TRUE(Stop());
  want.emplace_back("waiting", "");
  std::vector<Status> after = StatusesAfter(want.front());
  // More rounds may follow before Stop takes effect, so only the beginning is compared: the gate's
  // phase, the ten queued ones, then the first waiting status.
  ASSERT_GE(after.size(), want.size());
  EXPECT_EQ(std::vector<Status>(after.begin(), after.begin() + static_cast<long>(want.size())),
            want);
}

TEST_F(RunTest, EndsPromptlyInAPause) {
  struct Case {
    const char* what;
    std::string lockfile;            // empty: none
    std::vector<std::string> lines;  // logged before the pause
  } cases[] = {
      {"no lockfile", "", {kWaitingLine}},
      {"malformed lockfile", "nonsense", {"", kWaitingLine}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Observed obs;
    testing::PlacesEnv env;
    Recorder r(&env, &obs, "s");
    r.Log = obs.Log();
    r.RetryDelay = 1h;
    TempDir dir;
    if (!c.lockfile.empty()) {
      std::ofstream(dir.File("lockfile")) << c.lockfile;
    }
    env.places.places = {dir.File("lockfile")};
    if (c.lines.front().empty()) {
      c.lines.front() =
          lockfileMessage(dir.File("lockfile"), false, "unexpected League Client lockfile format");
    }
    Context ctx;
    Notification returned;
    std::thread t([&] {
      r.Run(ctx);
      returned.Notify();
    });
    EXPECT_TRUE(obs.WaitForLine(c.lines.back()));
    ctx.Cancel();
    EXPECT_TRUE(returned.WaitFor(kWait));
    t.join();
    EXPECT_EQ(obs.lines(), c.lines);
  }
}

TEST_F(RunTest, EndsPromptlyInASessionWithoutTheDisconnectMessage) {
  recorder_.RetryDelay = 1h;
  Start();
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "None"}));  // the snapshot is done
  EXPECT_TRUE(Stop());
  // A stop on request is not a lost connection, so no disconnect line and no announced retry may
  // appear.
  EXPECT_EQ(obs_.lines(), std::vector<std::string>{kConnectedLine});
  EXPECT_EQ(obs_.statuses().back(), Status("connected", "None"));
}

// A client that hangs keeps its socket open and sends nothing: after a
// silence the loop asks for the phase, and a client that does not answer is
// a lost connection. One that answers, with any status, is still there.
TEST_F(RunTest, ASilentClientThatDoesNotAnswerIsALostConnection) {
  recorder_.SilenceCheck = 50ms;
  recorder_.TickInterval = 10ms;
  recorder_.RetryDelay = 1h;
  Start();
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "None"}));
  // Answers, first 200 then 404: asked again and again, still connected.
  const std::size_t before = lcu_.RestRequests().size();
  auto phase_reads = [&] {
    std::size_t n = 0;
    auto all = lcu_.RestRequests();
    for (std::size_t i = before; i < all.size(); ++i) n += all[i].target == kPhaseURI;
    return n;
  };
  auto until = std::chrono::steady_clock::now() + kWait;
  while (phase_reads() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(phase_reads(), 2u);
  lcu_.SetDocument(std::string(kPhaseURI), 404, "{}");
  const std::size_t answered = phase_reads();
  while (phase_reads() < answered + 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(obs_.count(disconnectMessage(1h)), 0u);
  // Hung: the read times out and the connection counts as lost.
  lcu_.HangDocument(std::string(kPhaseURI));
  EXPECT_TRUE(obs_.WaitForLine(disconnectMessage(1h)));
  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{kConnectedLine, disconnectMessage(1h)}));
}

TEST_F(RunTest, EndsPromptlyWhileTheReaderWaitsOnAFullChannel) {
  recorder_.RetryDelay = 1h;
  obs_.GateAt("GATE");
  Start();
  ASSERT_TRUE(Connected());
  PushPhase("GATE");
  ASSERT_TRUE(obs_.WaitForGate());
  // Ten more than the queue holds, so the reader is blocked on a full queue when the stop comes.
  for (std::size_t i = 0; i < kEventQueueCapacity + 10; ++i) PushPhase("p" + std::to_string(i));
  ASSERT_TRUE(WaitForQueued(kEventQueueCapacity));
  // Cancelled before the gate opens, so the loop finds the stop already requested when it returns
  // from SetStatus and must not depend on the blocked reader to finish.
  ctx_.Cancel();
  obs_.OpenGate();
  EXPECT_TRUE(returned_.WaitFor(kWait));
  EXPECT_EQ(obs_.count(disconnectMessage(1h)), 0u);
}

TEST_F(RunTest, RecordsAScriptedDraft) {
  Start();
  ASSERT_TRUE(Connected());
  PushPhase("ChampSelect");
  lcu_.PushEvent(kSessionURI, "Create", SessionDoc(0));
  lcu_.PushEvent(kSessionURI, "Update", SessionDoc(103));
  lcu_.PushEvent(
      kGameflowSessionURI, "Update",
      Value::Obj({{"gameData", Value::Obj({{"gameId", Value::Int(555)},
                                           {"queue", Value::Obj({{"id", Value::Int(420)}})}})},
                  {"map", Value::Obj({{"id", Value::Int(11)}})}}));
  lcu_.PushBinary(testing::EventFrame(kSessionURI, "Update", SessionDoc(104)));
  lcu_.PushText(R"([8,"OnJsonApiEvent",{"uri":"/lol-chat/v1/me","eventType":"Update","data":{}}])");
  lcu_.PushEvent(kSessionURI, "Delete", Value());
  PushPhase("GameStart");
  ASSERT_TRUE(obs_.WaitForLine("Draft ended."));
  EXPECT_TRUE(Stop());

  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{kConnectedLine, "Draft started.",
                                                    "Draft ended.", takenMessage(0)}));
  std::vector<Value> ev = obs_.events();
  ASSERT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state", "draft_state",
                                                    "game_info", "draft_state", "draft_end"}));
  std::string draft(asString(ev[0]["draft"]).value_or(""));
  EXPECT_EQ(draft.size(), 15u);
  EXPECT_EQ(ev[0]["resumed"].bool_value(), false);
  EXPECT_EQ(asInt(ev[1]["seq"]), 1);
  EXPECT_EQ(asInt(ev[2]["seq"]), 2);
  EXPECT_EQ(asInt(ev[4]["seq"]), 3);
  EXPECT_EQ(asInt(ev[2]["state"]["myTeam"].at(0)["championId"]), 103);
  EXPECT_TRUE(ev[2]["state"]["chatDetails"].is_null());
  EXPECT_EQ(asInt(ev[3]["queue_id"]), 420);
  EXPECT_EQ(asInt(ev[3]["map_id"]), 11);
  EXPECT_EQ(asInt(ev[3]["game_id"]), 555);
  EXPECT_EQ(asString(ev[5]["next_phase"]), "GameStart");
  auto now_ms = clientTs(std::chrono::system_clock::now());
  std::int64_t last_ts = 0;
  for (const Value& e : ev) {
    EXPECT_EQ(asString(e["draft"]), draft);
    std::int64_t ts = asInt(e["client_ts"]).value_or(-1);
    EXPECT_GE(ts, last_ts);
    EXPECT_LE(ts, now_ms);
    last_ts = ts;
  }
  EXPECT_GT(last_ts, now_ms - 60000);
}

TEST_F(RunTest, ReconnectsAfterTheClientRestartsAndKeepsTheDraft) {
  lcu_.SetPhase("ChampSelect");
  lcu_.SetSession(SessionDoc(1));
  Start();
  ASSERT_TRUE(Connected());
  // Without this wait the restart could cut off the first snapshot, and there would be no draft to
  // continue.
  ASSERT_TRUE(obs_.WaitForEvents(2));  // the first snapshot is in
  std::string first_port = lcu_.creds().port;
  lcu_.Restart();
  // A different port means that the recorder can reconnect only by reading the lockfile again.
  ASSERT_NE(lcu_.creds().port, first_port);
  ASSERT_TRUE(Connected(2));
  PushPhase("Lobby");
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "Lobby"}));
  EXPECT_TRUE(Stop());
  EXPECT_EQ(obs_.lines(), (std::vector<std::string>{kConnectedLine, "Draft started.",
                                                    disconnectMessage(20ms), kConnectedLine}));
  EXPECT_EQ(lcu_.SocketMessages(), std::vector<std::string>{R"([5,"OnJsonApiEvent"])"});
  // The Tracker outlives the connection: the second snapshot continues the draft.
  std::vector<Value> ev = obs_.events();
  ASSERT_EQ(obs_.types(), (std::vector<std::string>{"draft_start", "draft_state", "draft_state"}));
  // The sequence goes on from 1 to 2 and no second start is recorded, so the restart of the client
  // did not split the draft.
  EXPECT_EQ(asInt(ev[2]["seq"]), 2);
  EXPECT_EQ(obs_.statuses().back(), Status("connected", "Lobby"));
}

// Live data of a running game whose events hold its end.
Value EndedLiveDoc(double game_time) {
  Value doc = LiveDoc(game_time);
  std::vector<Object::Member> m(doc.object().begin(), doc.object().end());
  for (auto& [key, value] : m) {
    if (key == "events") {
      value =
          Value::Obj({{"Events", Value::Array({Value::Obj({{"EventID", Value::Int(0)},
                                                           {"EventName", Value::String("GameEnd")},
                                                           {"EventTime", Value::Float(game_time)},
                                                           {"Result", Value::String("Win")}})})}});
    }
  }
  return Value::Obj(std::move(m));
}

constexpr const char* kFollowing =
    "Following the game without the League Client; it is still recorded.";

// The client closes itself while the game runs on: its lockfile goes, the
// game keeps answering and what it answers is still recorded, with no
// waiting line until `end_game` ends the game. Then one line says so, the
// waiting line follows and the polls stop.
class FollowTest : public RunTest {
 protected:
  void FollowTheGameUntil(const std::function<void()>& end_game);
};

// Does a whole run, including Start and Stop, so a test calls it once and checks the records
// afterwards. `end_game` runs on the test's thread, after the client has gone and new game data
// has been recorded without it.
void FollowTest::FollowTheGameUntil(const std::function<void()>& end_game) {
  Observed& obs = obs_;
  FakeLcu& lcu = lcu_;
  FakeLiveGame& live = live_;
  recorder_.LivePollInterval = 30ms;
  recorder_.TickInterval = 10ms;
  lcu.SetPhase("InProgress");
  lcu.SetSession(SessionDoc(1));
  live.SetGame(LiveDoc(95.7));
  obs.SetSent(4);
  Start();
  // The four are the draft's start, state and end and the game's start. The client may go only
  // after them, as a game that was not seen running would not be followed.
  ASSERT_TRUE(obs.WaitForEvents(4));
  ASSERT_EQ(obs.types()[3], "game_live_start");

  lcu.Stop();
  ASSERT_TRUE(obs.WaitForLine(kFollowing));
  std::size_t before = obs.events().size();
  live.SetGame(LiveDoc(700));
  ASSERT_TRUE(obs.WaitForEvents(before + 1));
  std::size_t polls = live.Polls();
  ASSERT_TRUE(live.WaitForPolls(polls + 3, kWait));  // over several pauses
  std::vector<Value> ev = obs.events();
  // Several polls returned the same data since game time 700, yet one record was added: unchanged
  // data is not recorded again.
  ASSERT_EQ(ev.size(), before + 1);
  EXPECT_EQ(asString(ev.back()["type"]), "game_live_update");
  EXPECT_EQ(asInt(ev.back()["game_time_s"]), 700);
  EXPECT_EQ(obs.count(kWaitingLine), 0u) << "the game is followed";
  std::vector<Status> statuses = obs.statuses();
  // Searches from the back for the last status with a client. The statuses after it are the rounds
  // without one, and they must all be plain waiting even though the game is still being followed.
  auto lost = std::find(statuses.rbegin(), statuses.rend(), Status("connected", "InProgress"));
  ASSERT_NE(lost, statuses.rend());
  for (auto it = statuses.rbegin(); it != lost; ++it) EXPECT_EQ(*it, Status("waiting", ""));

  obs.SetSent(9);
  end_game();
  ASSERT_TRUE(obs.WaitForLine(kWaitingLine));
  polls = live.Polls();
  Notification().WaitFor(300ms);  // ten poll intervals
  EXPECT_EQ(live.Polls(), polls) << "no more polls once the game has ended";

  // The client is back after the game: the game is not ended twice.
  lcu.SetPhase("EndOfGame");
  lcu.SetDocument(std::string(kSessionURI), 404, "");
  lcu.Restart();
  ASSERT_TRUE(obs.WaitForStatus({"connected", "EndOfGame"}));
  EXPECT_TRUE(Stop());
  // The count is 4 when the draft ends and 9 when the game ends, because the fake count was raised
  // in between. The end line stands once, although the client came back with EndOfGame.
  EXPECT_EQ(obs.lines(),
            (std::vector<std::string>{
                kConnectedLine, "Draft started.", "Draft ended.", takenMessage(4),
                std::string(kGameStartedLine), disconnectMessage(20ms), kFollowing,
                std::string(kGameEndedLine), takenMessage(9), kWaitingLine, kConnectedLine}));
}

TEST_F(FollowTest, FollowsTheGameWithoutTheClientToItsEndEvent) {
  FollowTheGameUntil([&] { live_.SetGame(EndedLiveDoc(1500)); });
  // The end event itself is recorded.
  std::vector<Value> ev = obs_.events();
  ASSERT_FALSE(ev.empty());
  // Being the last record of all, it also shows that the client's return added nothing.
  EXPECT_EQ(asString(ev.back()["new_events"].at(0)["event_name"]), "GameEnd");
}

TEST_F(FollowTest, FollowsTheGameWithoutTheClientUntilItsDataGoes) {
  std::size_t polls = 0;
  FollowTheGameUntil([&] {
    // Noted before the data goes, so the difference at the end counts the polls needed to call the
    // game over: one miss is not enough unless kLiveGoneAfterMisses says so.
    polls = live_.Polls();
    live_.SetAnswer(404, "{}");
  });
  // The polls that found nothing before the game counted as ended.
  EXPECT_GE(live_.Polls(), polls + kLiveGoneAfterMisses);
}

// The client goes away during the game's start and no game ever answers (it
// crashed at its loading screen): following ends by FollowLimit since the
// client went away, said once, then the waiting line; a longer bound keeps
// following.
TEST_F(FollowTest, FollowingEndsWhenNoGameEverAnswers) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    std::vector<std::string> want;
  } cases[] = {
      {"within the bound", 1h, {kConnectedLine, disconnectMessage(20ms), kFollowing}},
      {"past the bound",
       150ms,
       {kConnectedLine, disconnectMessage(20ms), kFollowing, std::string(kNoGameLine),
        kWaitingLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLcu lcu;
    FakeLiveGame live;
    Observed obs;
    testing::PlacesEnv env;
    env.places.places = {lcu.lockfile()};
    Recorder r(&env, &obs, "s");
    r.Log = obs.Log();
    r.LiveHost = live.host();
    r.RetryDelay = 20ms;
    r.LivePollInterval = 30ms;
    r.TickInterval = 10ms;
    r.FollowLimit = c.limit;
    lcu.SetPhase("GameStart");
    live.SetAnswer(404, "{}");
    Context ctx;
    struct Joined {
      Context& ctx;
      std::thread t;
      ~Joined() {
        ctx.Cancel();
        if (t.joinable()) t.join();
      }
    } run{ctx, std::thread([&] { r.Run(ctx); })};
    ASSERT_TRUE(obs.WaitForStatus({"connected", "GameStart"}));
    lcu.Stop();
    ASSERT_TRUE(obs.WaitForLine(kFollowing));
    if (c.limit == 1h) {
      // Ten poll intervals, past the other case's bound.
      ASSERT_TRUE(live.WaitForPolls(live.Polls() + 10, kWait));
    } else {
      ASSERT_TRUE(obs.WaitForLine(kWaitingLine));
      std::size_t polls = live.Polls();
      Notification().WaitFor(300ms);  // ten poll intervals
      EXPECT_EQ(live.Polls(), polls) << "no more polls once following has ended";
    }
    ctx.Cancel();
    run.t.join();
    EXPECT_EQ(obs.lines(), c.want);
  }
}

// While the client is there, the game's start and end have their lines too:
// the end by the game's end event, or by the client leaving the game.
TEST_F(RunTest, TellsWhenTheGameStartsAndEnds) {
  lcu_.SetPhase("InProgress");
  lcu_.SetSession(SessionDoc(1));
  live_.SetGame(LiveDoc(95.7));
  recorder_.LivePollInterval = 30ms;
  recorder_.TickInterval = 10ms;
  obs_.SetSent(2);
  Start();
  ASSERT_TRUE(obs_.WaitForLine(std::string(kGameStartedLine)));
  obs_.SetSent(5);
  live_.SetGame(EndedLiveDoc(1500));
  ASSERT_TRUE(obs_.WaitForLine(std::string(kGameEndedLine)));
  PushPhase("EndOfGame");  // ended already: not said again
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "EndOfGame"}));

  // The next game: a draft, then the client leaves the game without an end
  // event having been seen (the game closed between two polls).
  live_.SetGame(LiveDoc(95.7));
  PushPhase("ChampSelect");
  lcu_.PushEvent(kSessionURI, "Create", SessionDoc(2));
  PushPhase("InProgress");
  ASSERT_TRUE(obs_.WaitForLine(std::string(kGameStartedLine), 2));
  obs_.SetSent(12);
  PushPhase("WaitingForStats");
  ASSERT_TRUE(obs_.WaitForLine(std::string(kGameEndedLine), 2));
  PushPhase("EndOfGame");
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "EndOfGame"}));
  EXPECT_TRUE(Stop());
  EXPECT_EQ(obs_.lines(),
            (std::vector<std::string>{
                kConnectedLine, "Draft started.", "Draft ended.", takenMessage(2),
                std::string(kGameStartedLine), std::string(kGameEndedLine), takenMessage(5),
                "Draft started.", "Draft ended.", takenMessage(5), std::string(kGameStartedLine),
                std::string(kGameEndedLine), takenMessage(12)}));
}

TEST_F(RunTest, NoLivePollWhileWaitingOutsideTheGame) {
  lcu_.SetPhase("ChampSelect");
  recorder_.LivePollInterval = 1ms;
  recorder_.TickInterval = 2ms;
  Start();
  ASSERT_TRUE(obs_.WaitForStatus({"connected", "ChampSelect"}));
  lcu_.Stop();
  ASSERT_TRUE(obs_.WaitForLine(kWaitingLine));
  std::size_t rounds = obs_.statuses().size();
  // Five further rounds without a client, with a poll due after 1 ms: following is for a game in
  // progress, so a client lost in champ select leads to plain waiting.
  ASSERT_TRUE(obs_.WaitForStatuses(rounds + 5));
  EXPECT_TRUE(Stop());
  EXPECT_EQ(live_.Polls(), 0u);
  EXPECT_EQ(obs_.lines(),
            (std::vector<std::string>{kConnectedLine, disconnectMessage(20ms), kWaitingLine}));
}

TEST_F(RunTest, WorksWithoutASender) {
  testing::PlacesEnv env;
  env.places.places = {lcu_.lockfile()};
  Recorder alone(&env, nullptr, "s");
  alone.Log = obs_.Log();
  alone.LiveHost = live_.host();
  std::thread t([&] { alone.Run(ctx_); });
  ASSERT_TRUE(obs_.WaitForLine(kConnectedLine));
  ASSERT_TRUE(lcu_.WaitForSocketMessages(1, kWait));
  lcu_.PushEvent(kSessionURI, "Create", SessionDoc(1));
  EXPECT_TRUE(obs_.WaitForLine("Draft started."));
  ctx_.Cancel();
  t.join();
  EXPECT_TRUE(obs_.events().empty());
  EXPECT_TRUE(obs_.statuses().empty());
}

// ---- Restarts: what the next run sends ----

// A session of champion select `room` for game `game`.
Value RoomSession(int champion, const char* room, std::int64_t game) {
  Value doc = SessionDoc(champion);
  std::vector<Object::Member> m(doc.object().begin(), doc.object().end());
  for (auto& [key, value] : m) {
    if (key == "chatDetails") value = Value::Obj({{"multiUserChatId", Value::String(room)}});
  }
  m.emplace_back("gameId", Value::Int(game));
  return Value::Obj(std::move(m));
}

std::string GameflowBody(std::int64_t game) {
  return R"({"gameData":{"gameId":)" + std::to_string(game) +
         R"(,"queue":{"id":420}},"map":{"id":11}})";
}

// Runs of the recorder one after the other with one state file, against one
// client whose state the test sets between them.
class RestartTest : public ::testing::Test {
 protected:
  RestartTest() { env_.places.places = {lcu_.lockfile()}; }

  // One run: started, `act` once connected, stopped once `events` records
  // came. What it said and sent stays in *obs.
  void RunOnce(Observed* obs, std::size_t events, const std::function<void()>& act = {}) {
    Recorder r(&env_, obs, "run-" + std::to_string(++runs_));
    r.Log = obs->Log();
    r.LiveHost = live_.host();
    r.RetryDelay = 20ms;
    r.LivePollInterval = 1h;
    r.TickInterval = 10ms;
    r.StatePath = dir_.File(std::string(kStateFileName));
    Context ctx;
    std::thread t([&] { r.Run(ctx); });
    EXPECT_TRUE(obs->WaitForLine(kConnectedLine));
    EXPECT_TRUE(lcu_.WaitForSocketMessages(runs_, kWait));
    // The snapshot's reads are done once it reports the phase.
    EXPECT_TRUE(obs->WaitForStatuses(2));
    if (act) act();
    EXPECT_TRUE(obs->WaitForEvents(events));
    ctx.Cancel();
    t.join();
  }

  // Each record as "type draft[ seq][ next_phase]", drafts named D1, D2...
  // in the order they appear over every rendering of this test.
  std::vector<std::string> Render(const Observed& obs) {
    std::vector<std::string> out;
    for (const Value& e : obs.events()) {
      const std::string id(asString(e["draft"]).value_or(""));
      auto [it, added] = names_.emplace(id, "D" + std::to_string(names_.size() + 1));
      std::string line = std::string(asString(e["type"]).value_or("?")) + " " + it->second;
      if (auto seq = asInt(e["seq"])) line += " " + std::to_string(*seq);
      if (e.object().contains("next_phase")) {
        line += " " + std::string(asString(e["next_phase"]).value_or("null"));
      }
      if (auto resumed = e["resumed"]; resumed.is_bool()) {
        line += resumed.bool_value() ? " resumed" : " fresh";
      }
      out.push_back(line);
    }
    return out;
  }

  // Waits until the state file holds `text`.
  bool WaitForState(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      std::ifstream in(dir_.File(std::string(kStateFileName)));
      std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (contents.find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      Notification().WaitFor(5ms);
    }
  }

  void Gameflow(std::int64_t game) {
    lcu_.SetDocument(std::string(kGameflowSessionURI), 200, GameflowBody(game));
  }

  TempDir dir_;
  FakeLcu lcu_;
  FakeLiveGame live_;
  testing::PlacesEnv env_;
  std::size_t runs_ = 0;
  std::map<std::string, std::string> names_;
};

TEST_F(RestartTest, ADraftGoesOnInItsChampionSelect) {
  lcu_.SetPhase("ChampSelect");
  lcu_.SetSession(RoomSession(1, "c1~a", 7));
  Observed first;
  RunOnce(&first, 3, [&] { lcu_.PushEvent(kSessionURI, "Update", RoomSession(2, "c1~a", 7)); });
  EXPECT_EQ(Render(first), (std::vector<std::string>{"draft_start D1 resumed", "draft_state D1 1",
                                                     "draft_state D1 2"}));
  Observed second;
  RunOnce(&second, 2, [&] { lcu_.PushEvent(kSessionURI, "Update", RoomSession(3, "c1~a", 7)); });
  EXPECT_EQ(Render(second), (std::vector<std::string>{"draft_state D1 3", "draft_state D1 4"}));
  EXPECT_EQ(second.lines(),
            (std::vector<std::string>{kConnectedLine, std::string(kDraftContinuedLine)}));

  // Another champion select at the next start: the draft ends, a new one opens.
  lcu_.SetSession(RoomSession(4, "c1~b", 8));
  Observed third;
  RunOnce(&third, 3);
  EXPECT_EQ(Render(third), (std::vector<std::string>{"draft_end D1 null", "draft_start D2 resumed",
                                                     "draft_state D2 1"}));
}

TEST_F(RestartTest, AHeldEndIsSentOnceThePhaseSaysWhereItWent) {
  struct Case {
    const char* name;
    const char* phase;  // at the second start
    std::vector<std::string> want;
  } cases[] = {
      {"a dodge: back in the lobby", "Lobby", {"draft_end D1 Lobby"}},
      {"the game", "InProgress", {"draft_end D1 InProgress"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    names_.clear();
    std::remove(dir_.File(std::string(kStateFileName)).c_str());
    lcu_.SetPhase("ChampSelect");
    lcu_.SetSession(RoomSession(1, "c1~a", 7));
    Observed first;
    RunOnce(&first, 2, [&] {
      lcu_.SetDocument(std::string(kSessionURI), 404, "");
      lcu_.PushEvent(kSessionURI, "Delete", Value());
      // No record: the end is held back for the phase, and kept.
      EXPECT_TRUE(WaitForState("held_end"));
    });
    EXPECT_EQ(Render(first).size(), 2u);
    lcu_.SetPhase(c.phase);
    Observed second;
    RunOnce(&second, c.want.size());
    EXPECT_EQ(Render(second), c.want);
  }
}

TEST_F(RestartTest, TheGameOfTheDraftGoesOnAndAnotherGameIsRecordedAllTheSame) {
  // The draft, its end with the game, and the game's start.
  lcu_.SetPhase("ChampSelect");
  lcu_.SetSession(RoomSession(1, "c1~a", 7));
  live_.SetGame(LiveDoc(95));
  Observed first;
  RunOnce(&first, 5, [&] {
    lcu_.SetDocument(std::string(kSessionURI), 404, "");
    lcu_.PushEvent(kSessionURI, "Delete", Value());
    lcu_.SetPhase("InProgress");
    lcu_.PushEvent(kPhaseURI, "Update", Value::String("InProgress"));
  });
  EXPECT_EQ(Render(first), (std::vector<std::string>{"draft_start D1 resumed", "draft_state D1 1",
                                                     "draft_end D1 InProgress",
                                                     "game_live_start D1", "game_live_update D1"}));

  // Started again during that game: it goes on under its draft, no second start.
  Gameflow(7);
  live_.SetGame(LiveDoc(200));
  Observed second;
  RunOnce(&second, 2);
  EXPECT_EQ(Render(second), (std::vector<std::string>{"game_info D1", "game_live_update D1"}));
  EXPECT_EQ(second.lines(),
            (std::vector<std::string>{kConnectedLine, std::string(kGameJoinedLine)}));

  // Started during another game: recorded under a draft of its own.
  Gameflow(9);
  Observed third;
  RunOnce(&third, 5);
  EXPECT_EQ(Render(third), (std::vector<std::string>{"draft_start D2 resumed", "game_info D2",
                                                     "draft_end D2 InProgress",
                                                     "game_live_start D2", "game_live_update D2"}));
  EXPECT_EQ(third.lines(),
            (std::vector<std::string>{kConnectedLine, std::string(kGameStartedLine)}));
}

}  // namespace
}  // namespace corvane
