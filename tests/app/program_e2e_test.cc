// The built program end to end: a fake League Client on 127.0.0.1 found
// through LCU_LOCKFILE, and a fake corvane service over verified https.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.h"
#include "fakes/fake_lcu.h"
#include "fakes/fake_service.h"
#include "support/process.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::FakeLcu;
using testing::FakeService;
using testing::Process;

constexpr milliseconds kWait(15000);
constexpr const char* kSessionURI = "/lol-champ-select/v1/session";
constexpr const char* kPhaseURI = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* kGameflowURI = "/lol-gameflow/v1/session";

Value Json(const std::string& text) {
  std::string err;
  std::optional<Value> v = Decode(text, &err);
  EXPECT_TRUE(v.has_value()) << err;
  return v.value_or(Value());
}

// A champion-select session as the client sends it, members the recorder
// ignores included.
Value Session(int picked_champion) {
  return Json(
      R"({"actions":[[{"actorCellId":0,"championId":)" + std::to_string(picked_champion) +
      R"(,"completed":false,"id":1,"isAllyAction":true,"isInProgress":true,"pickTurn":1,"type":"pick"}]],
      "allowRerolling":false,"bans":{"myTeamBans":[],"numBans":0,"theirTeamBans":[]},
      "benchChampions":[],"chatDetails":{"multiUserChatId":"x"},"localPlayerCellId":0,
      "myTeam":[{"assignedPosition":"middle","cellId":0,"championId":)" +
      std::to_string(picked_champion) +
      R"(,"championPickIntent":0,"gameName":"Faker","puuid":"p-1","spell1Id":4,"tagLine":"KR1"}],
      "theirTeam":[],"timer":{"adjustedTimeLeftInPhase":29.50,"internalNowInEpochMs":1734550000000,
      "isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}})");
}

// The game's all-game-data document at `game_time`, with the game events
// given; the members the recorder ignores included.
Value LiveGame(const std::string& game_time, const std::string& events) {
  return Json(R"({"activePlayer":{"abilities":{},"currentGold":512.5,"level":3,"riotId":"Faker#KR1",
      "summonerName":"Faker#KR1"},
      "allPlayers":[{"championName":"Ahri","isBot":false,"isDead":false,"items":[{"canUse":false,
      "consumable":false,"count":1,"displayName":"Doran's Ring","itemID":1056,"price":400,"slot":0}],
      "level":3,"position":"MIDDLE","rawChampionName":"game_character_displayname_Ahri",
      "respawnTimer":0.0,"riotId":"Faker#KR1","riotIdGameName":"Faker","riotIdTagLine":"KR1",
      "runes":{"keystone":{"displayName":"Electrocute","id":8112},
      "primaryRuneTree":{"displayName":"Domination","id":8100},
      "secondaryRuneTree":{"displayName":"Inspiration","id":8300}},
      "scores":{"assists":0,"creepScore":12,"deaths":0,"kills":1,"wardScore":0.50},
      "summonerName":"Faker#KR1","summonerSpells":{"summonerSpellOne":{"displayName":"Flash"},
      "summonerSpellTwo":{"displayName":"Ignite"}},"team":"ORDER"}],
      "events":{"Events":[)" +
              events + R"(]},
      "gameData":{"gameMode":"CLASSIC","gameTime":)" +
              game_time + R"(,"mapName":"Map11","mapNumber":11,"mapTerrain":"Default"}})");
}

// The event text with its client_ts and draft id replaced by T and D.
std::string Normalized(const std::string& event, const std::string& draft) {
  std::string out =
      std::regex_replace(event, std::regex("\"client_ts\":\\d{13}"), "\"client_ts\":T");
  return std::regex_replace(out, std::regex(draft), "D");
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ProgramE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = testing::TrustTestCertificates(); }
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    lcu_.SetPhase("Lobby");
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::unique_ptr<Process> Start() {
    Settings s = service_.settings();
    Process::Options o;
    o.args = {"-config", dir_ + "/corvane-recorder.json"};
    o.env = testing::Environment(
        {"LCU_LOCKFILE=" + lcu_.lockfile(), "CORVANE_URL=" + s.URL, "CORVANE_USER=" + s.User,
         "CORVANE_PASSWORD=" + s.Password, "SSL_CERT_FILE=" + ca_},
        {"CORVANE_CONFIG"});
    o.cwd = dir_;
    auto p = std::make_unique<Process>(CORVANE_RECORDER_BIN, o);
    return p;
  }

  // Waits until the program is connected and subscribed (`n` subscriptions
  // seen in total).
  void WaitConnected(Process& p, std::size_t n) {
    ASSERT_TRUE(lcu_.WaitForSocketMessages(n, kWait)) << p.Stdout();
  }

  std::string SpoolFile() const { return dir_ + "/corvane-recorder-spool.jsonl"; }

  static std::string ca_;
  std::string dir_;
  FakeService service_;
  FakeLcu lcu_;
};

std::string ProgramE2ETest::ca_;

TEST_F(ProgramE2ETest, RecordsADraftAndTheGameAndDeliversEveryEventInOrder) {
  // The program always polls the game on 127.0.0.1:2999.
  std::unique_ptr<testing::FakeLiveGame> game;
  try {
    game = std::make_unique<testing::FakeLiveGame>(2999);
  } catch (const std::exception& e) {
    FAIL() << "127.0.0.1:2999 is taken: " << e.what();
  }
  const std::string kill =
      R"({"EventID":0,"EventName":"GameStart","EventTime":0.0},)"
      R"({"Assisters":[],"EventID":1,"EventName":"ChampionKill","EventTime":90.5,"KillerName":"Faker","VictimName":"Caps"})";
  game->SetGame(LiveGame("95.7", kill));

  service_.SetRoom("room-1", service_.url() + "/room/room-1");
  auto p = Start();
  WaitConnected(*p, 1);
  EXPECT_EQ(lcu_.SocketMessages().at(0), "[5,\"OnJsonApiEvent\"]");

  lcu_.PushEvent(kPhaseURI, "Update", Value::String("ChampSelect"));
  lcu_.PushEvent(kSessionURI, "Create", Session(0));
  ASSERT_TRUE(p->WaitForStdout("Draft started.", kWait)) << p->Stdout();
  lcu_.PushEvent("/lol-chat/v1/me", "Update", Json(R"({"availability":"chat"})"));
  lcu_.PushEvent(kSessionURI, "Update", Session(103));
  lcu_.PushEvent(
      kGameflowURI, "Update",
      Json(
          R"({"gameData":{"gameId":6543210987,"queue":{"id":420,"type":"RANKED_SOLO_5x5"}},"map":{"id":11,"name":"Summoner's Rift"},"phase":"ChampSelect"})"));
  lcu_.PushEvent(kSessionURI, "Delete", Value());
  lcu_.PushEvent(kPhaseURI, "Update", Value::String("GameStart"));
  ASSERT_TRUE(p->WaitForStdout("Draft ended.", kWait)) << p->Stdout();
  // The post-draft phase starts the live polls: the game start and an update.
  ASSERT_TRUE(service_.WaitForEvents(7, kWait)) << p->Stdout();
  ASSERT_TRUE(p->WaitForStdout("Room for your team: " + service_.url() + "/room/room-1", kWait))
      << p->Stdout();
  // The next poll brings a dragon and the end of the game.
  game->SetGame(LiveGame(
      "130.2",
      kill +
          R"(,{"Assisters":["Caps",""],"DragonType":"Fire","EventID":2,"EventName":"DragonKill","EventTime":120.0,"KillerName":"Faker","Stolen":"False"},{"EventID":3,"EventName":"GameEnd","EventTime":130.0,"Result":"Win"})"));
  ASSERT_TRUE(service_.WaitForEvents(8, kWait)) << p->Stdout();

  std::vector<std::string> events = service_.Events();
  ASSERT_EQ(events.size(), 8u) << ::testing::PrintToString(events);
  std::string draft = std::string(Json(events[0])["draft"].text());
  ASSERT_TRUE(std::regex_match(draft, std::regex("[0-9a-f]{15}"))) << draft;
  const std::string update_player =
      R"({"assists":0,"champion_name":"Ahri","creep_score":12,"deaths":0,"items":[{"count":1,"id":1056,"name":"Doran's Ring","price":400,"slot":0}],"kills":1,"level":3,"position":"MIDDLE","raw_champion_name":"game_character_displayname_Ahri","riot_id_game_name":"Faker","riot_id_tag_line":"KR1","team":"ORDER","ward_score":0.5})";
  std::vector<std::string> want = {
      R"({"client_ts":T,"draft":"D","resumed":false,"type":"draft_start"})",
      R"({"client_ts":T,"draft":"D","seq":1,"state":{"actions":[[{"actorCellId":0,"championId":0,"completed":false,"id":1,"isInProgress":true,"type":"pick"}]],"bans":{"numBans":0},"benchChampions":[],"localPlayerCellId":0,"myTeam":[{"assignedPosition":"middle","cellId":0,"championId":0,"championPickIntent":0,"gameName":"Faker","puuid":"p-1","tagLine":"KR1"}],"theirTeam":[],"timer":{"adjustedTimeLeftInPhase":29.50,"internalNowInEpochMs":1734550000000,"isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}},"type":"draft_state"})",
      R"({"client_ts":T,"draft":"D","seq":2,"state":{"actions":[[{"actorCellId":0,"championId":103,"completed":false,"id":1,"isInProgress":true,"type":"pick"}]],"bans":{"numBans":0},"benchChampions":[],"localPlayerCellId":0,"myTeam":[{"assignedPosition":"middle","cellId":0,"championId":103,"championPickIntent":0,"gameName":"Faker","puuid":"p-1","tagLine":"KR1"}],"theirTeam":[],"timer":{"adjustedTimeLeftInPhase":29.50,"internalNowInEpochMs":1734550000000,"isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}},"type":"draft_state"})",
      R"({"client_ts":T,"draft":"D","game_id":6543210987,"map_id":11,"queue_id":420,"type":"game_info"})",
      R"({"client_ts":T,"draft":"D","next_phase":"GameStart","type":"draft_end"})",
      R"({"active_riot_id":"Faker#KR1","client_ts":T,"draft":"D","game_mode":"CLASSIC","map_number":11,"players":[{)"
      R"("champion_name":"Ahri","keystone":"Electrocute","keystone_id":8112,"position":"MIDDLE","primary_tree":"Domination","primary_tree_id":8100,"raw_champion_name":"game_character_displayname_Ahri","riot_id_game_name":"Faker","riot_id_tag_line":"KR1","secondary_tree":"Inspiration","secondary_tree_id":8300,"spells":["Flash","Ignite"],"team":"ORDER"}],"type":"game_live_start"})",
      R"({"active_riot_id":"Faker#KR1","client_ts":T,"draft":"D","game_time_s":95,"map_terrain":"Default","new_events":[{"event_id":1,"event_name":"ChampionKill","event_time":90.5,"killer_name":"Faker","victim_name":"Caps"}],"players":[)" +
          update_player + R"(],"type":"game_live_update"})",
      R"({"active_riot_id":"Faker#KR1","client_ts":T,"draft":"D","game_time_s":130,"map_terrain":"Default","new_events":[{"assisters":["Caps"],"dragon_type":"Fire","event_id":2,"event_name":"DragonKill","event_time":120,"killer_name":"Faker","stolen":false},{"event_id":3,"event_name":"GameEnd","event_time":130,"result":"Win"}],"players":[)" +
          update_player + R"(],"type":"game_live_update"})",
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Normalized(events[i], draft), want[i]);
  }
  EXPECT_TRUE(service_.Problems().empty()) << ::testing::PrintToString(service_.Problems());
  EXPECT_FALSE(service_.Heartbeats().empty());

  p->Signal(SIGINT);
  testing::ProcessResult r = p->Wait(kWait);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" | Stopping...\n"), std::string::npos);
  EXPECT_NE(r.out.find(" | Connected to the League Client.\n"), std::string::npos);
  EXPECT_LT(r.out.find("Draft started."), r.out.find("Draft ended."));
  EXPECT_NE(::access(SpoolFile().c_str(), F_OK), 0) << "no spool file after full delivery";
}

TEST_F(ProgramE2ETest, ReconnectsAfterTheClientRestarts) {
  auto p = Start();
  WaitConnected(*p, 1);
  lcu_.Restart();
  ASSERT_TRUE(
      p->WaitForStdout("Disconnected from the League Client; retrying in 3 seconds...", kWait))
      << p->Stdout();
  ASSERT_TRUE(lcu_.WaitForSocketMessages(1, kWait)) << p->Stdout();
  lcu_.PushEvent(kSessionURI, "Update", Session(7));
  ASSERT_TRUE(p->WaitForStdout("Draft started.", kWait)) << p->Stdout();
  ASSERT_TRUE(service_.WaitForEvents(2, kWait));
  std::vector<std::string> events = service_.Events();
  EXPECT_NE(events[0].find("\"resumed\":true"), std::string::npos) << events[0];
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(kWait).exit_code, 0);
}

TEST_F(ProgramE2ETest, KeepsEventsWhileTheServiceIsDownAndSendsThemFirstNextTime) {
  service_.SetMode(FakeService::Mode::kUnavailable);
  auto p = Start();
  WaitConnected(*p, 1);
  lcu_.PushEvent(kSessionURI, "Create", Session(1));
  lcu_.PushEvent(kSessionURI, "Update", Session(2));
  ASSERT_TRUE(p->WaitForStdout("Sender: server not reachable, ", kWait)) << p->Stdout();
  // In spool mode every event is appended at once: wait for all three.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (Lines(SpoolFile()).size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_EQ(Lines(SpoolFile()).size(), 3u) << p->Stdout();
  p->Signal(SIGINT);
  testing::ProcessResult r = p->Wait(kWait);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Sender: 3 events kept in " + SpoolFile() + "\n"), std::string::npos)
      << r.out;
  std::vector<std::string> spooled = Lines(SpoolFile());
  ASSERT_EQ(spooled.size(), 3u);
  EXPECT_TRUE(service_.Events().empty());

  service_.SetMode(FakeService::Mode::kUp);
  auto next = Start();
  ASSERT_TRUE(next->WaitForStdout("Sender: 3 events from the spool file will be sent first", kWait))
      << next->Stdout();
  ASSERT_TRUE(service_.WaitForEvents(3, kWait)) << next->Stdout();
  EXPECT_EQ(service_.Events(), spooled);
  ASSERT_TRUE(next->WaitForStdout("Sender: caught up, the spool file is empty again", kWait));
  next->Signal(SIGINT);
  EXPECT_EQ(next->Wait(kWait).exit_code, 0);
  // A clean stop with nothing left removes the file.
  EXPECT_NE(::access(SpoolFile().c_str(), F_OK), 0);
}

}  // namespace
}  // namespace corvane
