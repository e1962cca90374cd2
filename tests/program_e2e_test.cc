// The built program end to end: a fake League Client on 127.0.0.1 found
// through LCU_LOCKFILE, and a fake corvane service over verified https.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_lcu.h"
#include "fakes/fake_service.h"
#include "recorder/json.h"
#include "support/process.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::FakeLcu;
using testing::FakeService;
using testing::Process;

// Bound handed to the waits in this file, so a program that hangs fails its test instead of
// blocking the whole run.
constexpr milliseconds kWait(15000);
constexpr const char* kSessionURI = "/lol-champ-select/v1/session";
constexpr const char* kPhaseURI = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* kGameflowURI = "/lol-gameflow/v1/session";

// Bad JSON is recorded as a test failure and yields a default Value. EXPECT is needed here because
// an ASSERT can only return from a void function.
Value Json(const std::string& text) {
  std::string err;
  std::optional<Value> v = Decode(text, &err);
  EXPECT_TRUE(v.has_value()) << err;
  return v.value_or(Value());
}

// A champion-select session as the client sends it, members the recorder
// ignores included.
Value Session(int picked_champion) {
  // The champion goes into both the pick action and the player's own team entry, so Session(103)
  // holds "championId":103 twice. The 29.50 keeps its trailing zero on purpose: the expected event
  // must carry the number's text unchanged.
  return Json(R"({"actions":[[{"actorCellId":0,"championId":)" + std::to_string(picked_champion) +
              R"(,"completed":false,"id":1,"isAllyAction":true,"isInProgress":true,"pickTurn":1,"type":"pick"}]],
      "allowRerolling":false,"bans":{"myTeamBans":[],"numBans":0,"theirTeamBans":[]},
      "benchChampions":[],"chatDetails":{"multiUserChatId":"x"},"localPlayerCellId":0,
      "myTeam":[{"assignedPosition":"middle","cellId":0,"championId":)" +
              std::to_string(picked_champion) +
              R"(,"championPickIntent":0,"gameName":"Faker","puuid":"p-1","spell1Id":4,"tagLine":"KR1"}],
      "theirTeam":[],"timer":{"adjustedTimeLeftInPhase":29.50,"internalNowInEpochMs":1734550000000,
      "isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}})");
}

// A file that is missing gives an empty vector, so a poll may start before the program has created
// it. A last line without a newline still counts as a line.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ProgramE2ETest : public ::testing::Test {
 protected:
  // Made once for the suite. Start passes the path as SSL_CERT_FILE, which lets the program verify
  // the fake service's certificate.
  static void SetUpTestSuite() { ca_ = testing::TrustTestCertificates(); }
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    lcu_.SetPhase("Lobby");
  }
  // Runs after the test body's locals are gone, so the Process objects are destroyed before their
  // folder is removed.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // No test writes the config file named here, so the addresses and login come from the
  // environment. Each call uses the same folder, which is how a second program finds the spool
  // file left by the first.
  std::unique_ptr<Process> Start() {
    Settings s = service_.settings();
    Process::Options o;
    o.args = {"-config", dir_ + "/corvane-recorder.json"};
    o.env = testing::Environment({"LCU_LOCKFILE=" + lcu_.lockfile(), "CORVANE_URL=" + s.URL,
                                  "CORVANE_USER=" + s.User, "CORVANE_PASSWORD=" + s.Password,
                                  "SSL_CERT_FILE=" + ca_},
                                 {"CORVANE_CONFIG"});
    o.cwd = dir_;
    auto p = std::make_unique<Process>(CORVANE_RECORDER_BIN, o);
    return p;
  }

  // Waits until the program is connected and subscribed (`n` subscriptions
  // seen in total).
  void WaitConnected(Process& p, std::size_t n) {
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(lcu_.WaitForSocketMessages(n, kWait)) << p.Stdout();
  }

  std::string SpoolFile() const { return dir_ + "/corvane-recorder-spool.jsonl"; }

  static std::string ca_;
  std::string dir_;
  FakeService service_;
  FakeLcu lcu_;
};

std::string ProgramE2ETest::ca_;

TEST_F(ProgramE2ETest, RecordsADraftAndDeliversEveryEventInOrder) {
  service_.SetRoom("room-1", service_.url() + "/room/room-1");
  auto p = Start();
  WaitConnected(*p, 1);
  EXPECT_EQ(lcu_.SocketMessages().at(0), "[5,\"OnJsonApiEvent\"]");

  lcu_.PushEvent(kPhaseURI, "Update", Value::String("ChampSelect"));
  // The phase change must be handled before the first session arrives: the draft then counts as
  // new and draft_start says resumed false. The reconnect test sends a session without this step
  // and expects true.
  ASSERT_TRUE(p->WaitForStdout("Champ select opened.", kWait)) << p->Stdout();
  lcu_.PushEvent(kSessionURI, "Create", Session(0));
  // An event the recorder ignores; it must add nothing to the five events counted below.
  lcu_.PushEvent("/lol-chat/v1/me", "Update", Json(R"({"availability":"chat"})"));
  lcu_.PushEvent(kSessionURI, "Update", Session(103));
  lcu_.PushEvent(kGameflowURI, "Update",
                 Json(R"({"gameData":{"gameId":6543210987,"queue":{"id":420,"type":"RANKED_SOLO_5x5"}},"map":{"id":11,"name":"Summoner's Rift"},"phase":"ChampSelect"})"));
  // The session's end carries no data. The expected draft_end names GameStart, which comes only
  // with the phase update that follows.
  lcu_.PushEvent(kSessionURI, "Delete", Value());
  lcu_.PushEvent(kPhaseURI, "Update", Value::String("GameStart"));
  ASSERT_TRUE(p->WaitForStdout("Draft ended.", kWait)) << p->Stdout();
  // Five events: draft_start, one draft_state for each of the two sessions, game_info and
  // draft_end.
  ASSERT_TRUE(service_.WaitForEvents(5, kWait)) << p->Stdout();
  ASSERT_TRUE(p->WaitForStdout("Room for your team: " + service_.url() + "/room/room-1", kWait))
      << p->Stdout();

  std::vector<std::string> events = service_.Events();
  ASSERT_EQ(events.size(), 5u) << ::testing::PrintToString(events);
  // The draft id differs between runs, so it is read from the first event and built into every
  // pattern. An event with another id then fails to match.
  std::string draft = std::string(Json(events[0])["draft"].text());
  ASSERT_TRUE(std::regex_match(draft, std::regex("[0-9a-f]{15}"))) << draft;
  const std::string ts = "\"client_ts\":\\d{13}";
  const std::string d = "\"draft\":\"" + draft + "\"";
  // regex_match must cover the whole event, so the second pattern also proves what is left out:
  // pickTurn, isAllyAction, benchChampions, chatDetails and spell1Id were sent but may not appear.
  // Members are expected in alphabetical order. The third pattern checks only that the new
  // champion, 103, arrived.
  std::vector<std::string> want = {
      "\\{" + ts + "," + d + ",\"resumed\":false,\"type\":\"draft_start\"\\}",
      "\\{" + ts + "," + d + ",\"seq\":1,\"state\":\\{\"actions\":\\[\\[\\{\"actorCellId\":0,"
          "\"championId\":0,\"completed\":false,\"id\":1,\"isInProgress\":true,\"type\":\"pick\"\\}\\]\\],"
          "\"bans\":\\{\"numBans\":0\\},\"localPlayerCellId\":0,\"myTeam\":\\[\\{\"assignedPosition\":"
          "\"middle\",\"cellId\":0,\"championId\":0,\"championPickIntent\":0,\"gameName\":\"Faker\","
          "\"puuid\":\"p-1\",\"tagLine\":\"KR1\"\\}\\],\"theirTeam\":\\[\\],\"timer\":\\{"
          "\"adjustedTimeLeftInPhase\":29\\.50,\"internalNowInEpochMs\":1734550000000,"
          "\"isInfinite\":false,\"phase\":\"BAN_PICK\",\"totalTimeInPhase\":30000\\}\\},"
          "\"type\":\"draft_state\"\\}",
      "\\{" + ts + "," + d + ",\"seq\":2,\"state\":\\{.*\"championId\":103,.*\\},\"type\":\"draft_state\"\\}",
      "\\{" + ts + "," + d + ",\"game_id\":6543210987,\"map_id\":11,\"queue_id\":420,\"type\":\"game_info\"\\}",
      "\\{" + ts + "," + d + ",\"next_phase\":\"GameStart\",\"type\":\"draft_end\"\\}",
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::regex_match(events[i], std::regex(want[i]))) << events[i];
  }
  EXPECT_TRUE(service_.Problems().empty()) << ::testing::PrintToString(service_.Problems());
  EXPECT_FALSE(service_.Heartbeats().empty());

  p->Signal(SIGINT);
  testing::ProcessResult r = p->Wait(kWait);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" | Stopping...\n"), std::string::npos);
  EXPECT_NE(r.out.find(" | Connected to the League Client.\n"), std::string::npos);
  // find gives npos, the largest value, for text that is absent, so a missing "Draft started."
  // fails here too.
  EXPECT_LT(r.out.find("Draft started."), r.out.find("Draft ended."));
  EXPECT_NE(::access(SpoolFile().c_str(), F_OK), 0) << "no spool file after full delivery";
}

TEST_F(ProgramE2ETest, ReconnectsAfterTheClientRestarts) {
  auto p = Start();
  WaitConnected(*p, 1);
  lcu_.Restart();
  // The 3 second pause before the retry fits well inside kWait, which also has to cover the new
  // connection.
  ASSERT_TRUE(p->WaitForStdout("Disconnected from the League Client; retrying in 3 seconds...", kWait))
      << p->Stdout();
  ASSERT_TRUE(lcu_.WaitForSocketMessages(1, kWait)) << p->Stdout();
  // The first thing seen after the restart is a session already under way, with no change to
  // ChampSelect before it. The draft is therefore recorded as resumed, giving draft_start and one
  // draft_state.
  lcu_.PushEvent(kSessionURI, "Update", Session(7));
  ASSERT_TRUE(p->WaitForStdout("Draft started.", kWait)) << p->Stdout();
  ASSERT_TRUE(service_.WaitForEvents(2, kWait));
  std::vector<std::string> events = service_.Events();
  EXPECT_NE(events[0].find("\"resumed\":true"), std::string::npos) << events[0];
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(kWait).exit_code, 0);
}

TEST_F(ProgramE2ETest, KeepsEventsWhileTheServiceIsDownAndSendsThemFirstNextTime) {
  // Set before the program starts, so that no event can be delivered before the outage.
  service_.SetMode(FakeService::Mode::kUnavailable);
  auto p = Start();
  WaitConnected(*p, 1);
  lcu_.PushEvent(kSessionURI, "Create", Session(1));
  lcu_.PushEvent(kSessionURI, "Update", Session(2));
  ASSERT_TRUE(p->WaitForStdout("Sender: server not reachable, ", kWait)) << p->Stdout();
  // In spool mode every event is appended at once: wait for all three.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  // Another process writes the file, so its growth can only be polled. The three lines are
  // draft_start and two draft_state events.
  while (Lines(SpoolFile()).size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(Lines(SpoolFile()).size(), 3u) << p->Stdout();
  p->Signal(SIGINT);
  testing::ProcessResult r = p->Wait(kWait);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Sender: 3 events kept in " + SpoolFile() + "\n"), std::string::npos)
      << r.out;
  // Read again after the exit: stopping must neither drop a spooled event nor write one twice.
  std::vector<std::string> spooled = Lines(SpoolFile());
  ASSERT_EQ(spooled.size(), 3u);
  EXPECT_TRUE(service_.Events().empty());

  service_.SetMode(FakeService::Mode::kUp);
  auto next = Start();
  ASSERT_TRUE(next->WaitForStdout("Sender: 3 events from the spool file will be sent first", kWait))
      << next->Stdout();
  ASSERT_TRUE(service_.WaitForEvents(3, kWait)) << next->Stdout();
  // Whole strings are compared, so the spooled events must arrive unchanged and in order, with
  // nothing added by the second run.
  EXPECT_EQ(service_.Events(), spooled);
  // The service sees the last event before the program has dealt with the file, so wait for this
  // message before checking that the file is gone.
  ASSERT_TRUE(next->WaitForStdout("Sender: caught up, the spool file is empty again", kWait));
  EXPECT_NE(::access(SpoolFile().c_str(), F_OK), 0);
  next->Signal(SIGINT);
  EXPECT_EQ(next->Wait(kWait).exit_code, 0);
}

}  // namespace
}  // namespace corvane
