// The demo tools end to end: the built recorder against lcu-sim (a scripted
// League Client and game) and dev-service (a local event service), for each
// shipped scenario, checked event by event in what the service received;
// and each tool's own interface, spoken to by real clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/champions.h"
#include "core/client/lockfile.h"
#include "core/json/json.h"
#include "fakes/fake_service.h"
#include "fakes/test_server.h"
#include "platform/http.h"
#include "platform/websocket.h"
#include "support/process.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::Process;

constexpr milliseconds kWait(30000);
constexpr const char* kSessionUri = "/lol-champ-select/v1/session";

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Value Json(std::string_view text) {
  std::string err;
  std::optional<Value> v = Decode(text, &err, true);
  EXPECT_TRUE(v.has_value()) << err << ": " << text;
  return v.value_or(Value());
}

std::string Text(const Value& v) { return std::string(v.text()); }
std::int64_t Int(const Value& v) { return asInt(v).value_or(-1); }

std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The simulator's machine-readable lines: one object per step played.
std::vector<Value> Steps(const std::string& out) {
  std::vector<Value> steps;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("@step ", 0) == 0) steps.push_back(Json(line.substr(6)));
  }
  return steps;
}

// Champion-select documents the client pushed with these steps ("Create" or
// "Update"; a "Delete" carries none).
std::size_t SessionPushes(const std::vector<Value>& steps, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i < steps.size(); ++i) {
    for (const Value& p : steps[i]["pushed"].list()) {
      std::string s = Text(p);
      if (s == std::string("Create ") + kSessionUri || s == std::string("Update ") + kSessionUri) {
        ++n;
      }
    }
  }
  return n;
}

// The champion of each cell in a draft state, trades included.
std::map<std::int64_t, std::int64_t> ChampionsByCell(const Value& state) {
  std::map<std::int64_t, std::int64_t> out;
  for (const char* team : {"myTeam", "theirTeam"}) {
    for (const Value& m : state[team].list()) out[Int(m["cellId"])] = Int(m["championId"]);
  }
  return out;
}

class ToolsE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    std::filesystem::create_directory(dir_ + "/client");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Lockfile() const { return dir_ + "/client/lockfile"; }
  std::string Spool() const { return dir_ + "/corvane-recorder-spool.jsonl"; }
  std::string Jsonl() const { return dir_ + "/events.jsonl"; }
  std::string ServiceUrl() const { return "http://127.0.0.1:" + port_; }

  // The service on a free port, with the account below; waits until it listens.
  std::unique_ptr<Process> StartService(std::vector<std::string> extra = {}) {
    Process::Options o;
    o.args = {"--user",  kUser,  "--password", kPassword, "--port-file", dir_ + "/service.port",
              "--jsonl", Jsonl()};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env = testing::Environment({});
    auto p = std::make_unique<Process>(CORVANE_DEV_SERVICE_BIN, o);
    EXPECT_TRUE(WaitUntil([&] { return Exists(dir_ + "/service.port"); }, kWait)) << p->Stderr();
    port_ = Lines(ReadFile(dir_ + "/service.port")).at(0);
    return p;
  }

  std::unique_ptr<Process> StartSim(const std::string& scenario, double speed,
                                    std::vector<std::string> extra = {}) {
    Process::Options o;
    o.args = {"--scenario", scenario, "--dir", dir_ + "/client", "--speed", std::to_string(speed)};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env = testing::Environment({});
    auto p = std::make_unique<Process>(CORVANE_LCU_SIM_BIN, o);
    EXPECT_TRUE(WaitUntil([&] { return Exists(Lockfile()); }, kWait)) << p->Stderr();
    return p;
  }

  std::unique_ptr<Process> StartRecorder() {
    Process::Options o;
    // The settings come from the environment; the path places the spool file.
    o.args = {"-config", dir_ + "/corvane-recorder.json"};
    o.env = testing::Environment(
        {"LCU_LOCKFILE=" + Lockfile(), "CORVANE_URL=" + ServiceUrl(),
         "CORVANE_USER=" + std::string(kUser), "CORVANE_PASSWORD=" + std::string(kPassword)},
        {"CORVANE_CONFIG"});
    o.cwd = dir_;
    return std::make_unique<Process>(CORVANE_RECORDER_BIN, o);
  }

  // Stops the recorder and the service the way a user does, both cleanly.
  void StopAll(Process& recorder, Process& service) {
    recorder.Signal(SIGINT);
    testing::ProcessResult r = recorder.Wait(kWait);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" | Stopping...\n"), std::string::npos) << r.out;
    service.Signal(SIGINT);
    testing::ProcessResult s = service.Wait(kWait);
    EXPECT_EQ(s.exit_code, 0) << s.out << s.err;
  }

  // Plays the scenario file `scenario` at speed 8 with the service and the recorder until the
  // service holds two draft ends, then stops both; the steps the simulator
  // played, and what the recorder printed.
  void PlayTwoDrafts(const std::string& scenario, std::vector<Value>* steps, std::string* log) {
    auto service = StartService();
    auto sim = StartSim(scenario, 8);
    auto recorder = StartRecorder();
    testing::ProcessResult played = sim->Wait(milliseconds(90000));
    ASSERT_EQ(played.exit_code, 0) << played.out << played.err;
    ASSERT_TRUE(
        WaitUntil([&] { return Count(ReadFile(Jsonl()), "\"type\":\"draft_end\"") == 2; }, kWait))
        << recorder->Stdout();
    StopAll(*recorder, *service);
    *steps = Steps(played.out);
    *log = recorder->Stdout();
  }

  // What the service kept, in arrival order: the events and the heartbeats.
  void Received(std::vector<Value>* events, std::vector<Value>* heartbeats) {
    std::vector<std::string> lines = Lines(ReadFile(Jsonl()));
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), lines.size()) << "an event arrived twice";
    for (const std::string& line : lines) {
      Value v = Json(line);
      (Text(v["type"]) == "heartbeat" ? heartbeats : events)->push_back(v);
    }
  }

  static constexpr const char* kUser = "demo-recorder";
  static constexpr const char* kPassword = "pa<ss> \"word\"&1";
  std::string dir_;
  std::string port_;
};

std::string Scenario(const std::string& name) {
  return std::string(CORVANE_SCENARIO_DIR) + "/" + name + ".json";
}

// Checks that `events` from `from` on are the draft states 1, 2, ... of
// `draft`, and gives how many there are.
std::size_t ExpectDraftStates(const std::vector<Value>& events, std::size_t from,
                              const std::string& draft) {
  std::size_t n = 0;
  while (from + n < events.size() && Text(events[from + n]["type"]) == "draft_state") {
    const Value& e = events[from + n];
    EXPECT_EQ(Text(e["draft"]), draft);
    EXPECT_EQ(Int(e["seq"]), static_cast<std::int64_t>(n + 1)) << "draft_state out of order";
    EXPECT_TRUE(e["state"]["myTeam"].is_list());
    ++n;
  }
  return n;
}

TEST_F(ToolsE2ETest, RecordsTheWholeRankedDraftAndGameThroughAnOutage) {
  auto service = StartService({"--outage", "16:1000"});
  auto sim = StartSim(Scenario("ranked-draft"), 8);
  auto recorder = StartRecorder();

  // The service goes away mid-draft; what cannot be sent waits in the spool.
  ASSERT_TRUE(recorder->WaitForStdout("Sender: server not reachable, ", kWait))
      << recorder->Stdout() << service->Stdout();
  std::string spooled = ReadFile(Spool());
  ASSERT_FALSE(spooled.empty()) << "the spool file holds the queue while the service is away";
  for (const std::string& line : Lines(spooled)) {
    // Blank lines stand where delivered events were.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    EXPECT_TRUE(Json(line).is_object()) << line;
  }
  ASSERT_TRUE(recorder->WaitForStdout("Sender: caught up, the spool file is empty again", kWait))
      << recorder->Stdout();
  EXPECT_TRUE(service->WaitForStdout("service UP again", kWait));

  testing::ProcessResult played = sim->Wait(milliseconds(90000));
  ASSERT_EQ(played.exit_code, 0) << played.out << played.err;
  EXPECT_NE(played.out.find("scenario finished"), std::string::npos);
  EXPECT_FALSE(Exists(Lockfile())) << "the client's lockfile goes when it closes";
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(Jsonl()).find("\"GameEnd\"") != std::string::npos; }, kWait))
      << recorder->Stdout();
  StopAll(*recorder, *service);
  EXPECT_FALSE(Exists(Spool())) << "everything was delivered";

  std::vector<Value> steps = Steps(played.out);
  ASSERT_FALSE(steps.empty());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(Int(steps[i]["i"]), static_cast<std::int64_t>(i));
    if (i > 0) {
      EXPECT_GE(Int(steps[i]["t_ms"]), Int(steps[i - 1]["t_ms"]));
    }
  }

  std::vector<Value> events, heartbeats;
  Received(&events, &heartbeats);
  ASSERT_GE(events.size(), 6u);
  std::string draft = Text(events[0]["draft"]);
  EXPECT_EQ(draft.size(), 15u);
  for (const Value& e : events) EXPECT_EQ(Text(e["draft"]), draft) << Text(e["type"]);

  // draft_start, the game facts gathered in the lobby and champ select, then
  // one state for every session the client pushed, in order, then the end.
  EXPECT_EQ(Text(events[0]["type"]), "draft_start");
  EXPECT_FALSE(events[0]["resumed"].bool_value());
  EXPECT_EQ(Text(events[1]["type"]), "game_info");
  EXPECT_EQ(Int(events[1]["queue_id"]), 420);
  EXPECT_EQ(Int(events[1]["map_id"]), 11);
  EXPECT_EQ(Int(events[1]["game_id"]), 7214530981);
  std::size_t states = ExpectDraftStates(events, 2, draft);
  EXPECT_EQ(states, SessionPushes(steps));
  EXPECT_GE(states, 30u);
  std::size_t at = 2 + states;
  ASSERT_LT(at + 2, events.size());
  const Value& last_state = events[at - 1]["state"];
  EXPECT_EQ(Text(last_state["timer"]["phase"]), "GAME_STARTING");
  EXPECT_EQ(Text(events[at]["type"]), "draft_end");
  EXPECT_EQ(Text(events[at]["next_phase"]), "GameStart");

  // The game: its players are the draft's, with the champions the draft
  // ended with (the trade in finalization included).
  const Value& start = events[at + 1];
  ASSERT_EQ(Text(start["type"]), "game_live_start");
  EXPECT_EQ(Text(start["game_mode"]), "CLASSIC");
  EXPECT_EQ(Int(start["map_number"]), 11);
  std::map<std::int64_t, std::int64_t> champions = ChampionsByCell(last_state);
  ASSERT_EQ(start["players"].list().size(), 10u);
  ASSERT_EQ(champions.size(), 10u);
  std::set<std::int64_t> distinct;
  for (std::int64_t cell = 0; cell < 10; ++cell) {
    SCOPED_TRACE(cell);
    const tools::Champion* c = tools::ChampionById(champions[cell]);
    ASSERT_NE(c, nullptr);
    distinct.insert(c->id);
    EXPECT_EQ(Text(start["players"].at(static_cast<std::size_t>(cell))["champion_name"]), c->name);
  }
  EXPECT_EQ(distinct.size(), 10u);
  for (const Value& member : last_state["myTeam"].list()) {
    const Value& player = start["players"].at(static_cast<std::size_t>(Int(member["cellId"])));
    EXPECT_EQ(Text(player["riot_id_game_name"]), Text(member["gameName"]));
  }
  EXPECT_EQ(Text(start["active_riot_id"]), Text(last_state["myTeam"].at(2)["gameName"]) + "#" +
                                               Text(last_state["myTeam"].at(2)["tagLine"]));

  // The updates follow the game clock; every game event comes once, in order.
  std::int64_t last_time = -1, last_id = -1;
  std::set<std::string> names;
  std::string final_result;
  std::size_t updates = 0;
  for (std::size_t i = at + 2; i < events.size(); ++i) {
    const Value& u = events[i];
    ASSERT_EQ(Text(u["type"]), "game_live_update") << i;
    ++updates;
    EXPECT_GT(Int(u["game_time_s"]), last_time);
    last_time = Int(u["game_time_s"]);
    EXPECT_EQ(u["players"].list().size(), 10u);
    if (!u["new_events"].is_list()) continue;
    for (const Value& ev : u["new_events"].list()) {
      EXPECT_GT(Int(ev["event_id"]), last_id);
      last_id = Int(ev["event_id"]);
      names.insert(Text(ev["event_name"]));
      if (Text(ev["event_name"]) == "GameEnd") final_result = Text(ev["result"]);
    }
  }
  EXPECT_GE(updates, 1u);
  EXPECT_EQ(last_time, 1860);
  EXPECT_EQ(final_result, "Win");
  for (const char* name :
       {"FirstBlood", "ChampionKill", "Multikill", "Ace", "TurretKilled", "FirstBrick",
        "InhibKilled", "DragonKill", "HordeKill", "HeraldKill", "BaronKill", "GameEnd"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }

  // Heartbeats told the service where the client was.
  std::set<std::string> phases;
  for (const Value& h : heartbeats) {
    EXPECT_EQ(Text(h["version"]), "2.0");
    if (Text(h["lcu"]) == "connected") phases.insert(Text(h["phase"]));
  }
  EXPECT_EQ(phases.count("ChampSelect"), 1u);
  EXPECT_EQ(phases.count("InProgress"), 1u);

  std::string log = recorder->Stdout();
  EXPECT_NE(log.find("Room for your team: " + ServiceUrl() + "/rooms/"), std::string::npos) << log;
  EXPECT_EQ(Count(log, " | Champ select opened.\n"), 0u) << log;
  for (const char* line : {"Connected to the League Client.", "Draft started.", "Draft ended."}) {
    EXPECT_EQ(Count(log, std::string(" | ") + line + "\n"), 1u) << line << "\n" << log;
  }
}

TEST_F(ToolsE2ETest, PicksUpADraftUnderWayAndFollowsItAcrossReconnects) {
  auto service = StartService();
  auto sim = StartSim(Scenario("join-mid-draft"), 8);
  auto recorder = StartRecorder();
  testing::ProcessResult played = sim->Wait(milliseconds(90000));
  ASSERT_EQ(played.exit_code, 0) << played.out << played.err;
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadFile(Jsonl()).find("\"type\":\"draft_end\"") != std::string::npos; }, kWait))
      << recorder->Stdout();
  StopAll(*recorder, *service);

  std::vector<Value> steps = Steps(played.out);
  std::size_t joined = 0, snapshots = 0, bans_before = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string kind = Text(steps[i]["do"]);
    if (kind == "wait_recorder") {
      if (snapshots++ == 0) joined = i;
    }
    if (snapshots == 0 && kind == "ban") ++bans_before;
  }
  ASSERT_EQ(snapshots, 3u) << played.out;
  ASSERT_GT(bans_before, 0u);

  std::vector<Value> events, heartbeats;
  Received(&events, &heartbeats);
  ASSERT_GE(events.size(), 4u);
  std::string draft = Text(events[0]["draft"]);
  // The session already existed when the recorder came: it joins the draft.
  EXPECT_EQ(Text(events[0]["type"]), "draft_start");
  EXPECT_TRUE(events[0]["resumed"].bool_value());
  ASSERT_EQ(Text(events[1]["type"]), "draft_state");
  std::size_t completed_bans = 0;
  for (const Value& group : events[1]["state"]["actions"].list()) {
    for (const Value& a : group.list()) {
      if (Text(a["type"]) == "ban" && a["completed"].bool_value()) ++completed_bans;
    }
  }
  EXPECT_EQ(completed_bans, bans_before) << "the first state is the snapshot of the draft so far";

  // The game facts come with the gameflow session pushed after joining.
  std::size_t at = 1;
  std::size_t states = 0;
  while (at < events.size() && Text(events[at]["type"]) != "draft_end") {
    if (Text(events[at]["type"]) == "game_info") {
      EXPECT_EQ(Int(events[at]["game_id"]), 7214577702);
      EXPECT_EQ(Int(events[at]["queue_id"]), 420);
    } else {
      EXPECT_EQ(Text(events[at]["type"]), "draft_state");
      EXPECT_EQ(Int(events[at]["seq"]), static_cast<std::int64_t>(++states));
    }
    EXPECT_EQ(Text(events[at]["draft"]), draft);
    ++at;
  }
  // One state per snapshot (joining and each reconnect) and per session the
  // client pushed while the recorder listened: nothing lost, nothing doubled.
  EXPECT_EQ(states, snapshots + SessionPushes(steps, joined));
  ASSERT_EQ(at + 1, events.size()) << "the draft_end comes last";
  EXPECT_EQ(Text(events[at]["next_phase"]), "GameStart");

  std::string log = recorder->Stdout();
  EXPECT_EQ(Count(log, " | Connected to the League Client.\n"), 3u) << log;
  EXPECT_GE(Count(log, " | Disconnected from the League Client; retrying in 3 seconds...\n"), 2u);
  EXPECT_EQ(Count(log, " | Draft started.\n"), 1u) << log;
  EXPECT_NE(played.out.find("client restarted on 127.0.0.1:"), std::string::npos);
}

TEST_F(ToolsE2ETest, FollowsTheGameAfterTheClientClosesDuringIt) {
  auto service = StartService();
  auto sim = StartSim(Scenario("client-closes-in-game"), 4);
  auto recorder = StartRecorder();
  testing::ProcessResult played = sim->Wait(milliseconds(90000));
  ASSERT_EQ(played.exit_code, 0) << played.out << played.err << recorder->Stdout();
  ASSERT_NE(played.out.find("scenario finished"), std::string::npos) << played.out;
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(Jsonl()).find("\"GameEnd\"") != std::string::npos; }, kWait))
      << recorder->Stdout();
  // After the game the recorder still runs, waiting for the client.
  ASSERT_TRUE(recorder->WaitForStdout(" | Waiting for the League Client", kWait))
      << recorder->Stdout();
  std::string log = recorder->Stdout();
  StopAll(*recorder, *service);

  std::int64_t closed_at = -1;
  for (const Value& step : Steps(played.out)) {
    if (Text(step["do"]) == "client_close") closed_at = Int(step["t_ms"]);
  }
  ASSERT_GT(closed_at, 0) << played.out;

  std::vector<Value> events, heartbeats;
  Received(&events, &heartbeats);
  std::size_t at = 0;
  while (at < events.size() && Text(events[at]["type"]) != "draft_end") ++at;
  ASSERT_LT(at + 2, events.size()) << "the draft, then the game";
  EXPECT_EQ(Text(events[0]["type"]), "draft_start");
  EXPECT_EQ(Text(events[at]["next_phase"]), "GameStart");
  ASSERT_EQ(Text(events[at + 1]["type"]), "game_live_start");
  EXPECT_LT(Int(events[at + 1]["client_ts"]), closed_at) << "seen while the client ran";

  // The updates go on after the client closed, through the game's end.
  std::int64_t last_time = -1;
  std::size_t after_close = 0;
  std::set<std::string> names;
  for (std::size_t i = at + 2; i < events.size(); ++i) {
    const Value& u = events[i];
    ASSERT_EQ(Text(u["type"]), "game_live_update") << i;
    EXPECT_EQ(Text(u["draft"]), Text(events[0]["draft"]));
    EXPECT_GT(Int(u["game_time_s"]), last_time);
    last_time = Int(u["game_time_s"]);
    if (Int(u["client_ts"]) > closed_at) ++after_close;
    for (const Value& ev : u["new_events"].list()) names.insert(Text(ev["event_name"]));
  }
  EXPECT_GE(after_close, 1u);
  EXPECT_EQ(last_time, 1200);
  for (const char* name : {"ChampionKill", "DragonKill", "BaronKill", "InhibKilled", "GameEnd"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }

  // What the player saw: the game was recorded, the client went, the game
  // was still recorded to its end, and only then did the recorder go back to
  // waiting for the client.
  std::size_t ended = log.find(" | Draft ended.\n");
  std::size_t game = log.find(" | The game has started and is being recorded.\n", ended);
  std::size_t lost =
      log.find(" | Disconnected from the League Client; retrying in 3 seconds...\n", game);
  std::size_t following =
      log.find(" | Following the game without the League Client; it is still recorded.\n", lost);
  std::size_t game_over = log.find(" | The game has ended.\n", following);
  std::size_t taken = log.find(" | The service has taken ", game_over);
  std::size_t waiting =
      log.find(" | Waiting for the League Client (start League of Legends)...\n", following);
  EXPECT_NE(ended, std::string::npos) << log;
  EXPECT_NE(game, std::string::npos) << log;
  EXPECT_NE(lost, std::string::npos) << log;
  EXPECT_NE(following, std::string::npos) << log;
  EXPECT_NE(game_over, std::string::npos) << log;
  EXPECT_NE(taken, std::string::npos) << log;
  EXPECT_NE(waiting, std::string::npos) << log;
  EXPECT_LT(game_over, waiting) << "no waiting line while the game is followed\n" << log;
  EXPECT_EQ(Count(log, " | Waiting for the League Client (start League of Legends)...\n"), 1u)
      << log;
  EXPECT_EQ(Count(log, " | The game has ended.\n"), 1u) << log;
  EXPECT_EQ(Count(log, " | Following the game without the League Client; it is still recorded.\n"),
            1u)
      << log;
}

// The index of the first event from `from` on that is not a draft_state.
std::size_t AfterStates(const std::vector<Value>& events, std::size_t from) {
  while (from < events.size() && Text(events[from]["type"]) == "draft_state") ++from;
  return from;
}

// The members of a game_info other than type, draft and client_ts.
std::map<std::string, std::int64_t> Facts(const Value& info) {
  std::map<std::string, std::int64_t> out;
  for (const auto& [key, value] : info.object()) {
    if (key != "type" && key != "draft" && key != "client_ts") out[key.str()] = Int(value);
  }
  return out;
}

// Stopped mid-draft and started again, then killed mid-game and started
// again: the service gets one draft with one run of seqs, and one game to
// its end with no event twice.
TEST_F(ToolsE2ETest, RestartsSplitNothingAndDropNothing) {
  auto service = StartService();
  auto sim = StartSim(Scenario("ranked-draft"), 1.5);
  auto count = [&](const char* type) {
    return Count(ReadFile(Jsonl()), std::string("\"type\":\"") + type + "\"");
  };
  // The room the service gave, as the recorder says it.
  auto room = [](const std::string& out) {
    std::size_t at = out.rfind("Room for your team: ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  auto recorder = StartRecorder();
  ASSERT_TRUE(WaitUntil([&] { return count("draft_state") >= 5; }, kWait)) << recorder->Stdout();
  recorder->Signal(SIGINT);
  ASSERT_EQ(recorder->Wait(kWait).exit_code, 0);
  const std::string first_room = room(recorder->Stdout());
  ASSERT_NE(first_room, "");
  recorder = StartRecorder();
  ASSERT_TRUE(recorder->WaitForStdout(" | Draft continued.\n", kWait)) << recorder->Stdout();
  // The service keeps a draft that goes on in its room: teammates' links hold.
  ASSERT_TRUE(recorder->WaitForStdout(first_room, kWait)) << recorder->Stdout();
  ASSERT_TRUE(WaitUntil([&] { return count("game_live_update") >= 1; }, kWait))
      << recorder->Stdout();
  recorder->Signal(SIGKILL);
  recorder->Wait(kWait);
  recorder = StartRecorder();
  ASSERT_TRUE(recorder->WaitForStdout(" | The game is under way and is being recorded.\n", kWait))
      << recorder->Stdout();
  ASSERT_TRUE(
      WaitUntil([&] { return ReadFile(Jsonl()).find("\"GameEnd\"") != std::string::npos; }, kWait))
      << recorder->Stdout();
  StopAll(*recorder, *service);
  sim->Signal(SIGINT);
  sim->Wait(kWait);

  std::vector<Value> events, heartbeats;
  Received(&events, &heartbeats);
  std::map<std::string, int> types;
  std::set<std::string> drafts;
  std::int64_t last_seq = 0;
  std::set<std::int64_t> game_events;
  for (const Value& e : events) {
    ++types[Text(e["type"])];
    drafts.insert(Text(e["draft"]));
    if (Text(e["type"]) == "draft_state") {
      EXPECT_EQ(Int(e["seq"]), last_seq + 1) << "after an orderly stop the seqs go on unbroken";
      last_seq = Int(e["seq"]);
    }
    if (e.object().contains("new_events")) {
      for (const Value& g : e["new_events"].list()) {
        EXPECT_TRUE(game_events.insert(Int(g["event_id"])).second)
            << "game event " << Int(g["event_id"]) << " sent twice";
      }
    }
  }
  EXPECT_EQ(drafts.size(), 1u) << "one draft across the restarts";
  EXPECT_EQ(types["draft_start"], 1);
  EXPECT_EQ(types["draft_end"], 1);
  EXPECT_EQ(types["game_live_start"], 1);
  EXPECT_GE(types["game_live_update"], 2);
}

TEST_F(ToolsE2ETest, GivesTheGameIdToTheDraftWhoseEndWasHeldBack) {
  std::vector<Value> steps;
  std::string log;
  PlayTwoDrafts(Scenario("held-end-game-id"), &steps, &log);
  if (HasFatalFailure()) return;

  // Sessions pushed for each champion select: up to the first end, and after.
  std::size_t second = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (Text(steps[i]["do"]) == "champ_select_end") {
      second = i + 1;
      break;
    }
  }
  ASSERT_GT(second, 0u);
  const std::size_t first_pushes = SessionPushes(steps) - SessionPushes(steps, second);

  std::vector<Value> events, heartbeats;
  Received(&events, &heartbeats);
  using F = std::map<std::string, std::int64_t>;
  // The first draft: its facts, its states, then the game id the gameflow
  // session gave while the end was held back, then the end.
  ASSERT_GE(events.size(), 2u);
  const std::string a = Text(events[0]["draft"]);
  EXPECT_EQ(Text(events[0]["type"]), "draft_start");
  EXPECT_FALSE(events[0]["resumed"].bool_value());
  ASSERT_EQ(Text(events[1]["type"]), "game_info");
  EXPECT_EQ(Facts(events[1]), (F{{"game_id", 7214530997}, {"map_id", 11}, {"queue_id", 420}}));
  EXPECT_EQ(ExpectDraftStates(events, 2, a), first_pushes);
  std::size_t at = AfterStates(events, 2);
  ASSERT_LT(at + 7, events.size());
  EXPECT_EQ(Text(events[at]["type"]), "game_info");
  EXPECT_EQ(Text(events[at]["draft"]), a);
  EXPECT_EQ(Facts(events[at]), (F{{"game_id", 7214530998}}));
  EXPECT_EQ(Text(events[at + 1]["type"]), "draft_end");
  EXPECT_EQ(Text(events[at + 1]["draft"]), a);
  EXPECT_EQ(Text(events[at + 1]["next_phase"]), "InProgress");

  // The next draft: the lobby's facts only, none of the first game.
  at += 2;
  const std::string b = Text(events[at]["draft"]);
  EXPECT_NE(b, a);
  EXPECT_EQ(Text(events[at]["type"]), "draft_start");
  EXPECT_FALSE(events[at]["resumed"].bool_value());
  ASSERT_EQ(Text(events[at + 1]["type"]), "game_info");
  EXPECT_EQ(Text(events[at + 1]["draft"]), b);
  EXPECT_EQ(Facts(events[at + 1]), (F{{"map_id", 11}, {"queue_id", 440}}));
  EXPECT_EQ(ExpectDraftStates(events, at + 2, b), SessionPushes(steps, second));
  at = AfterStates(events, at + 2);
  ASSERT_EQ(at + 2, events.size());
  EXPECT_EQ(Text(events[at]["type"]), "game_info");
  EXPECT_EQ(Text(events[at]["draft"]), b);
  EXPECT_EQ(Facts(events[at]), (F{{"game_id", 7214530999}}));
  EXPECT_EQ(Text(events[at + 1]["type"]), "draft_end");
  EXPECT_EQ(Text(events[at + 1]["draft"]), b);
  EXPECT_EQ(Text(events[at + 1]["next_phase"]), "GameStart");

  EXPECT_EQ(Count(log, " | Draft started.\n"), 2u) << log;
  EXPECT_EQ(Count(log, " | Draft ended.\n"), 2u) << log;
  EXPECT_EQ(Count(log, " | The service has taken "), 2u) << log;
}

TEST_F(ToolsE2ETest, StartsANewDraftForAnotherChampionSelectMetOnReconnecting) {
  std::vector<Value> steps;
  std::string log;
  PlayTwoDrafts(Scenario("new-champ-select-while-away"), &steps, &log);
  if (HasFatalFailure()) return;

  std::size_t closed = 0, back = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (Text(steps[i]["do"]) == "client_close" && closed == 0) closed = i;
    if (Text(steps[i]["do"]) == "wait_recorder") back = i;
  }
  ASSERT_GT(closed, 0u);
  ASSERT_GT(back, closed);

  std::vector<Value> events, heartbeats;
  Received(&events, &heartbeats);
  using F = std::map<std::string, std::int64_t>;
  // The draft seen before the client went: every session it pushed.
  ASSERT_GE(events.size(), 2u);
  const std::string a = Text(events[0]["draft"]);
  EXPECT_EQ(Text(events[0]["type"]), "draft_start");
  EXPECT_FALSE(events[0]["resumed"].bool_value());
  EXPECT_EQ(Text(events[1]["type"]), "game_info");
  EXPECT_EQ(Facts(events[1]), (F{{"game_id", 7214577790}, {"map_id", 11}, {"queue_id", 420}}));
  EXPECT_EQ(ExpectDraftStates(events, 2, a), SessionPushes(steps) - SessionPushes(steps, closed));
  std::size_t at = AfterStates(events, 2);
  ASSERT_LT(at + 3, events.size());
  // The snapshot after the reconnect is another champion select: the old
  // draft ends without a phase and a new, resumed one starts with it.
  EXPECT_EQ(Text(events[at]["type"]), "draft_end");
  EXPECT_EQ(Text(events[at]["draft"]), a);
  EXPECT_TRUE(events[at]["next_phase"].is_null());
  const std::string b = Text(events[at + 1]["draft"]);
  EXPECT_NE(b, a);
  EXPECT_EQ(Text(events[at + 1]["type"]), "draft_start");
  EXPECT_TRUE(events[at + 1]["resumed"].bool_value());
  EXPECT_EQ(Int(events[at]["client_ts"]), Int(events[at + 1]["client_ts"]));
  // Its states: the snapshot (with the ban made while the client was away),
  // then every session pushed after the reconnect.
  std::size_t states = ExpectDraftStates(events, at + 2, b);
  EXPECT_EQ(states, 1 + SessionPushes(steps, back));
  std::size_t bans = 0;
  for (const Value& group : events[at + 2]["state"]["actions"].list()) {
    for (const Value& action : group.list()) {
      if (Text(action["type"]) == "ban" && action["completed"].bool_value()) ++bans;
    }
  }
  EXPECT_EQ(bans, 1u) << "the other champion select's own first ban";
  at = AfterStates(events, at + 2);
  ASSERT_EQ(at + 2, events.size());
  EXPECT_EQ(Text(events[at]["type"]), "game_info");
  EXPECT_EQ(Text(events[at]["draft"]), b);
  EXPECT_EQ(Facts(events[at]), (F{{"game_id", 7214577799}, {"map_id", 11}, {"queue_id", 420}}));
  EXPECT_EQ(Text(events[at + 1]["type"]), "draft_end");
  EXPECT_EQ(Text(events[at + 1]["draft"]), b);
  EXPECT_EQ(Text(events[at + 1]["next_phase"]), "GameStart");

  EXPECT_EQ(Count(log, " | Connected to the League Client.\n"), 2u) << log;
  EXPECT_EQ(Count(log, " | Draft started.\n"), 2u) << log;
  EXPECT_EQ(Count(log, " | Draft ended.\n"), 2u) << log;
}

// Every process whose command line mentions `dir`: what a run left behind.
std::vector<std::string> ProcessesUsing(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(dir) != std::string::npos) found.push_back(pid + ": " + cmdline);
  }
  return found;
}

TEST_F(ToolsE2ETest, DemoStopsEverythingAndCleansUpWhenInterrupted) {
  Process::Options o;
  o.args = {"--no-build", "--speed", "4"};
  o.env = testing::Environment(
      {"TMPDIR=" + dir_,
       "CORVANE_BUILD_DIR=" + std::filesystem::path(CORVANE_RECORDER_BIN).parent_path().string()});
  o.cwd = CORVANE_SOURCE_DIR;
  Process demo(std::string(CORVANE_SOURCE_DIR) + "/scripts/demo.sh", o);
  ASSERT_TRUE(demo.WaitForStdout("draft_state", kWait)) << demo.Stdout() << demo.Stderr();
  EXPECT_NE(demo.Stdout().find("recorder | "), std::string::npos);
  EXPECT_EQ(demo.Stdout().find("@step "), std::string::npos) << "machine lines are filtered";

  demo.Signal(SIGINT);
  testing::ProcessResult r = demo.Wait(kWait);
  EXPECT_EQ(r.exit_code, 130) << r.out << r.err;
  EXPECT_NE(r.out.find("demo: interrupted; stopping everything"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("recorder | "), std::string::npos);
  std::vector<std::string> left = ProcessesUsing(dir_);
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind("corvane-demo.", 0), 0u)
        << "left behind: " << entry.path();
  }
}

// ---------------------------------------------------------------------------
// The simulator's own interface, spoken to as the recorder would.

class SimulatorTest : public ToolsE2ETest {
 protected:
  std::string WriteScenario(const std::string& steps) {
    std::string players;
    for (int i = 0; i < 10; ++i) {
      static const char* positions[] = {"top", "jungle", "middle", "bottom", "utility"};
      players += std::string(i ? "," : "") + R"({"name":"P)" + std::to_string(i) +
                 R"(","tag":"T","position":")" + positions[i % 5] + R"(","champion":")" +
                 std::string(tools::Champions()[static_cast<std::size_t>(i)].key) + "\"}";
    }
    std::string text = R"({"name":"probe","game_id":42,"local_cell":1,"players":[)" + players +
                       R"(],"game":{"rate":100,"end_s":600,"winner":"red","events":[)"
                       R"({"t":100,"kill":6,"victim":1}]},"steps":[)" +
                       steps + "]}";
    std::string path = dir_ + "/probe.json";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(SimulatorTest, ServesTheClientAndTheGameAsTheRecorderReadsThem) {
  auto sim = StartSim(WriteScenario(R"(
      {"do":"wait_recorder","timeout_ms":20000},
      {"do":"phase","phase":"ChampSelect"},
      {"do":"champ_select_start"},
      {"do":"noise","kind":"chat"},
      {"do":"game","state":"running"},
      {"do":"wait_live_polls","count":1,"timeout_ms":20000},
      {"do":"champ_select_end"},
      {"do":"wait_live_polls","count":1000,"timeout_ms":20000})"),
                      1, {"--live-port", "0"});

  // The lockfile: LeagueClient:PID:PORT:PASSWORD:https.
  std::vector<std::string> fields;
  std::istringstream lockfile(ReadFile(Lockfile()));
  for (std::string field; std::getline(lockfile, field, ':');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 5u) << ReadFile(Lockfile());
  EXPECT_EQ(fields[0], "LeagueClient");
  EXPECT_EQ(fields[1], std::to_string(sim->pid()));
  EXPECT_EQ(fields[4], "https");
  EXPECT_EQ(fields[3].size(), 22u);
  std::string base = "https://127.0.0.1:" + fields[2];
  std::string auth = basicAuth(credentials{fields[2], fields[3]});

  auto client = platform::NewHttpClient({platform::TlsMode::kLoopbackInsecure, milliseconds(5000)});
  auto get = [&](const std::string& url, const std::string& authorization) {
    platform::HttpRequest req{"GET", url, {}, "", false};
    if (!authorization.empty()) req.headers.emplace_back("Authorization", authorization);
    platform::HttpResponse resp;
    std::string err;
    EXPECT_TRUE(client->Do(req, nullptr, &resp, &err)) << err;
    return resp;
  };
  struct Case {
    std::string path, authorization;
    int status;
    std::string body;
  } cases[] = {
      {"/lol-gameflow/v1/gameflow-phase", "", 401, ""},
      {"/lol-gameflow/v1/gameflow-phase", "Basic " + base64Encode("riot:wrong"), 401, ""},
      {"/lol-gameflow/v1/gameflow-phase", auth, 200, "\"None\""},
      {"/lol-unknown/v1/thing", auth, 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.authorization);
    platform::HttpResponse r = get(base + c.path, c.authorization);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }

  // The event socket wants the client's password and the "wamp" subprotocol.
  std::string err;
  platform::WebSocketOptions no_wamp{
      platform::TlsMode::kLoopbackInsecure, {{"Authorization", auth}}, "", milliseconds(5000)};
  EXPECT_EQ(platform::DialWebSocket("wss://127.0.0.1:" + fields[2] + "/", no_wamp, nullptr, &err),
            nullptr);
  platform::WebSocketOptions bad_auth{platform::TlsMode::kLoopbackInsecure,
                                      {{"Authorization", "Basic " + base64Encode("riot:x")}},
                                      "wamp",
                                      milliseconds(5000)};
  EXPECT_EQ(platform::DialWebSocket("wss://127.0.0.1:" + fields[2] + "/", bad_auth, nullptr, &err),
            nullptr);
  platform::WebSocketOptions good = bad_auth;
  good.headers = {{"Authorization", auth}};
  std::unique_ptr<platform::WebSocket> ws =
      platform::DialWebSocket("wss://127.0.0.1:" + fields[2] + "/", good, nullptr, &err);
  ASSERT_NE(ws, nullptr) << err;
  ASSERT_TRUE(ws->SendText("[5,\"OnJsonApiEvent\"]", nullptr, &err)) << err;
  // Subscribed and the session read: the simulator goes on from its first step.
  EXPECT_EQ(get(base + kSessionUri, auth).status, 404) << "no session yet";

  // Frames [8,"OnJsonApiEvent",{data,eventType,uri}] in the order of the steps.
  std::vector<std::pair<std::string, std::string>> want = {
      {"Update", "/lol-gameflow/v1/gameflow-phase"},
      {"Update", "/lol-gameflow/v1/session"},
      {"Create", kSessionUri},
  };
  for (const auto& [type, uri] : want) {
    std::string msg;
    ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
    Value frame = Json(msg);
    ASSERT_EQ(frame.list().size(), 3u);
    EXPECT_EQ(Text(frame.at(0)), "8");
    EXPECT_EQ(Text(frame.at(1)), "OnJsonApiEvent");
    EXPECT_EQ(Text(frame.at(2)["eventType"]), type);
    EXPECT_EQ(Text(frame.at(2)["uri"]), uri);
    if (uri == kSessionUri) {
      EXPECT_EQ(Int(frame.at(2)["data"]["localPlayerCellId"]), 1);
      EXPECT_EQ(frame.at(2)["data"]["myTeam"].list().size(), 5u);
      EXPECT_EQ(Int(frame.at(2)["data"]["gameId"]), 42);
    }
  }
  std::string msg;
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  EXPECT_NE(msg.find("/lol-chat/v1/conversations/"), std::string::npos) << msg;
  EXPECT_EQ(get(base + "/lol-gameflow/v1/gameflow-phase", auth).body, "\"ChampSelect\"");
  platform::HttpResponse session = get(base + kSessionUri, auth);
  EXPECT_EQ(session.status, 200);
  EXPECT_EQ(Text(Json(session.body)["timer"]["phase"]), "PLANNING");

  // The game's live data: no authorization, all ten players, its events.
  std::string live;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& line : Lines(sim->Stdout())) {
          if (line.rfind("game live data on ", 0) == 0) live = line.substr(18);
        }
        return !live.empty() && sim->Stdout().find("#04 game running") != std::string::npos;
      },
      kWait))
      << sim->Stdout();
  platform::HttpResponse data = get(live, "");
  ASSERT_EQ(data.status, 200) << data.body;
  Value doc = Json(data.body);
  EXPECT_EQ(doc["allPlayers"].list().size(), 10u);
  EXPECT_EQ(Text(doc["activePlayer"]["riotId"]), "P1#T");
  EXPECT_EQ(Text(doc["allPlayers"].at(0)["championName"]), tools::Champions()[0].name);
  EXPECT_EQ(Text(doc["events"]["Events"].at(0)["EventName"]), "GameStart");
  EXPECT_TRUE(doc["gameData"]["gameTime"].is_number());

  // The session ends ("Delete", no data).
  ASSERT_TRUE(ws->Read(&msg, nullptr, &err)) << err;
  Value end = Json(msg);
  EXPECT_EQ(Text(end.at(2)["eventType"]), "Delete");
  EXPECT_TRUE(end.at(2)["data"].is_null());
  EXPECT_EQ(get(base + kSessionUri, auth).status, 404);

  // Interrupted: the simulator removes its lockfile and ends cleanly.
  sim->Signal(SIGINT);
  testing::ProcessResult r = sim->Wait(kWait);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("stopped before the scenario ended"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(Lockfile()));
}

TEST_F(SimulatorTest, RefusesAScenarioItCannotPlayAndSaysWhere) {
  struct Case {
    std::string steps;
    std::string message;
  } cases[] = {
      {R"({"do":"dance"})", "steps[0]: unknown step \"dance\""},
      {R"({"do":"champ_select_start"},{"do":"ban","cell":3,"champion":"Yasou"})",
       "steps[1] (ban): unknown champion \"Yasou\""},
      {R"({"do":"champ_select_start"},{"do":"timer","phase":"BAN_PICK"},
          {"do":"pick","cell":3,"champion":"Ahri"})",
       "step 2 (pick): cell 3 has no pick in progress"},
      {R"({"do":"phase","phase":"Lobby","extra":1})", "steps[0] (phase): unknown member \"extra\""},
      {R"({"do":"wait_game_time","s":10})", "step 0 (wait_game_time): no game is running"},
      {R"({"do":"client_start"})", "step 0 (client_start): the client is running already"},
      {R"({"do":"gameflow","queue_id":0})", "steps[0] (gameflow): queue_id must be above 0"},
      {R"({"do":"champ_select_start","game_id":-5})",
       "steps[0] (champ_select_start): game_id must be above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Process::Options o;
    o.args = {"--scenario", WriteScenario(c.steps), "--check"};
    o.env = testing::Environment({});
    testing::ProcessResult r = testing::RunProcess(CORVANE_LCU_SIM_BIN, o);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  for (const char* name : {"ranked-draft", "join-mid-draft", "client-closes-in-game", "busy-draft",
                           "held-end-game-id", "new-champ-select-while-away"}) {
    Process::Options o;
    o.args = {"--scenario", Scenario(name), "--check"};
    o.env = testing::Environment({});
    testing::ProcessResult r = testing::RunProcess(CORVANE_LCU_SIM_BIN, o);
    EXPECT_EQ(r.exit_code, 0) << name << r.err;
  }
}

// ---------------------------------------------------------------------------
// The local service's own interface.

class DevServiceTest : public ToolsE2ETest {
 protected:
  platform::HttpResponse Post(const std::string& path, const std::string& body,
                              const std::string& authorization, bool* answered = nullptr) {
    platform::HttpRequest req{
        "POST", ServiceUrl() + path, {{"Content-Type", "application/json"}}, body, false};
    if (!authorization.empty()) req.headers.emplace_back("Authorization", authorization);
    platform::HttpResponse resp;
    std::string err;
    bool ok = client_->Do(req, nullptr, &resp, &err);
    if (answered != nullptr) {
      *answered = ok;
    } else {
      EXPECT_TRUE(ok) << err;
    }
    return resp;
  }
  std::string Login() {
    platform::HttpResponse r =
        Post("/api/collections/recorders/auth-with-password",
             R"({"identity":"demo-recorder","password":"pa<ss> \"word\"&1"})", "");
    EXPECT_EQ(r.status, 200) << r.body;
    return Text(Json(r.body)["token"]);
  }
  std::unique_ptr<platform::HttpClient> client_ =
      platform::NewHttpClient({platform::TlsMode::kLoopbackInsecure, milliseconds(5000)});
};

TEST_F(DevServiceTest, ChecksLoginsAndUploadsAndKeepsEveryEventAsSent) {
  auto service = StartService({"--statuses", "200,503,413"});
  const std::string login = "/api/collections/recorders/auth-with-password";
  const std::string upload = "/api/corvane/lcu/events";
  EXPECT_EQ(Post(login, R"({"identity":"demo-recorder","password":"nope"})", "").status, 400);
  EXPECT_EQ(Post(login, R"({"identity":"someone","password":"pa<ss> \"word\"&1"})", "").status,
            400);
  EXPECT_EQ(Post(login, "not json", "").status, 400);
  std::string token = Login();
  ASSERT_EQ(token.size(), 64u);

  // Raw texts as the service must keep them: odd spacing, exact numbers,
  // escapes, a rejected event among them.
  std::string first =
      R"({"client_ts":1717272000000,"draft":"0123456789abcde","resumed":false,"type":"draft_start"})";
  std::string second =
      R"({ "type" : "draft_state", "draft":"0123456789abcde", "seq":1, "client_ts":1717272000001, "state":{"myTeam":[], "x":1.50, "s":"\u003c\u00e9"} })";
  std::string third = R"({"client_ts":1717272000002,"type":"mystery"})";
  std::string good_body =
      R"({"v":1,"recorder_session":"s-1","events":[)" + first + " , " + second + "," + third + "]}";
  // The first scripted status is a normal answer: accepted, with one event
  // rejected, and the room of this recorder session.
  platform::HttpResponse ok = Post(upload, good_body, token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  Value answer = Json(ok.body);
  ASSERT_EQ(answer["rejected"].list().size(), 1u);
  EXPECT_EQ(Int(answer["rejected"].at(0)["index"]), 2);
  std::string room = Text(answer["room"]["id"]);
  EXPECT_EQ(Text(answer["room"]["url"]), ServiceUrl() + "/rooms/" + room);
  // Then the scripted failures, then normal again.
  std::string heartbeat =
      R"({"client_ts":1717272000003,"lcu":"waiting","phase":null,"type":"heartbeat","version":"2.0"})";
  std::string beat_body = R"({"v":1,"recorder_session":"s-1","events":[)" + heartbeat + "]}";
  EXPECT_EQ(Post(upload, beat_body, token).status, 503);
  EXPECT_EQ(Post(upload, beat_body, token).status, 413);
  platform::HttpResponse again = Post(upload, beat_body, token);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(Text(Json(again.body)["room"]["id"]), room) << "one room per recorder session";

  // Once the script is through, requests are checked like the service does.
  struct Case {
    std::string what, body, authorization;
    int status;
  } cases[] = {
      {"no token", good_body, "", 401},
      {"a wrong token", good_body, "Bearer " + token, 401},
      {"not JSON", "{\"v\":1,", token, 400},
      {"another version", R"({"v":2,"recorder_session":"s-1","events":[{}]})", token, 400},
      {"no events", R"({"v":1,"recorder_session":"s-1","events":[]})", token, 400},
      {"an event that is no object", R"({"v":1,"recorder_session":"s-1","events":[1]})", token,
       400},
      {"no session", R"({"v":1,"events":[{"type":"heartbeat"}]})", token, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Post(upload, c.body, c.authorization).status, c.status);
  }

  platform::HttpRequest page{"GET", ServiceUrl() + "/rooms/" + room, {}, "", false};
  platform::HttpResponse resp;
  std::string err;
  ASSERT_TRUE(client_->Do(page, nullptr, &resp, &err)) << err;
  EXPECT_EQ(resp.status, 200);
  EXPECT_NE(resp.body.find("draft_start      0123456789abcde"), std::string::npos) << resp.body;

  // Down on SIGUSR1: no answers; back on SIGUSR2.
  service->Signal(SIGUSR1);
  ASSERT_TRUE(service->WaitForStdout("service DOWN", kWait));
  bool answered = true;
  EXPECT_TRUE(WaitUntil(
      [&] {
        Post(upload, beat_body, token, &answered);
        return !answered;
      },
      kWait));
  service->Signal(SIGUSR2);
  ASSERT_TRUE(service->WaitForStdout("service UP again", kWait)) << service->Stdout();
  EXPECT_EQ(Post(upload, beat_body, token).status, 200) << "the token outlives the outage";

  service->Signal(SIGTERM);
  testing::ProcessResult r = service->Wait(kWait);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Jsonl()),
            first + "\n" + second + "\n" + third + "\n" + heartbeat + "\n" + heartbeat + "\n");
  EXPECT_NE(r.out.find("rejected: unknown event type \"mystery\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pa<ss>"), std::string::npos) << "the password is never printed";
  EXPECT_EQ(r.out.find(token), std::string::npos) << "nor the token";
}

TEST_F(DevServiceTest, ServesHttpsWithTheGivenCertificate) {
  std::string ca = testing::TrustTestCertificates();
  testing::TestCert cert = testing::MakeTestCert();
  std::string cert_file = testing::WriteTempFile(cert.cert_pem);
  std::string key_file = testing::WriteTempFile(cert.key_pem);
  auto service = StartService({"--tls-cert", cert_file, "--tls-key", key_file});
  auto verified = platform::NewHttpClient({platform::TlsMode::kVerified, milliseconds(5000)});
  platform::HttpRequest req{
      "POST",
      "https://127.0.0.1:" + port_ + "/api/collections/recorders/auth-with-password",
      {{"Content-Type", "application/json"}},
      R"({"identity":"demo-recorder","password":"pa<ss> \"word\"&1"})",
      false};
  platform::HttpResponse resp;
  std::string err;
  ASSERT_TRUE(verified->Do(req, nullptr, &resp, &err)) << err << " (CA " << ca << ")";
  EXPECT_EQ(resp.status, 200);
  EXPECT_FALSE(Text(Json(resp.body)["token"]).empty());
  EXPECT_NE(service->Stdout().find("listening on https://127.0.0.1:" + port_), std::string::npos);
}

}  // namespace
}  // namespace corvane
