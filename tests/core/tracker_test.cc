#include "core/tracker.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/fixtures/tracker/steps.h"
#include "core/json/json.h"

namespace corvane {
namespace {

using tracker_testing::Doc;
using tracker_testing::Gameflow;
using tracker_testing::Lines;
using tracker_testing::Live;
using tracker_testing::Phase;
using tracker_testing::RunSteps;
using tracker_testing::Session;
using tracker_testing::Step;

// A value that can't be encoded becomes a text that is not JSON, so the comparison fails with a
// readable message instead of reading an empty result.
std::string Enc(const Value& v) { return Encode(v).value_or("<unencodable>"); }

// ---------------------------------------------------------------------------
// Draft id

TEST(DraftIDTest, IsTheStartOfTheSha256OfSessionColonTime) {
  // Digests from sha256sum of "sess:123" and "sess:-5".
  EXPECT_EQ(DraftID("sess", 123), "3f473ca31a0d290");
  // The minus sign is part of the hashed text. Fixed digests are needed because the next test
  // would pass for any stable function that tells its inputs apart.
  EXPECT_EQ(DraftID("sess", -5), "a2f8f1c4f6998f6");
  EXPECT_EQ(DraftID("6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64", 1718000300000), "c937e1849ce4528");
}

// A change of 1 in the time or of one letter in the session must give another id. The loop adds
// the edge inputs, an empty session with time 0 and the smallest 64-bit time, which must still
// give a full-length id.
TEST(DraftIDTest, SameInputsSameIdOtherInputsOtherId) {
  const std::string id = DraftID("s", 1718000000000);
  EXPECT_EQ(DraftID("s", 1718000000000), id);
  EXPECT_NE(DraftID("s", 1718000000001), id);
  EXPECT_NE(DraftID("t", 1718000000000), id);
  for (const std::string& d : {id, DraftID("", 0), DraftID("x", INT64_MIN)}) {
    SCOPED_TRACE(d);
    ASSERT_EQ(d.size(), 15u);
    // The id has 15 lowercase hex digits, the front part of the 64 that a SHA-256 digest has.
    EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// State trimming

TEST(TrimListTest, KeepsTheObjectsReducedToTheKeys) {
  // Input that is not a list gives an empty list, and list elements that are not objects are
  // dropped. An object without a kept member stays as {}, so the third result of the last case
  // still stands for its own player. A kept member whose value is null is kept too.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(null)", "[]"},
      {R"({"cellId":1})", "[]"},
      {R"("[{}]")", "[]"},
      {R"([])", "[]"},
      {R"([1,null,"x",[{"cellId":1}],true])", "[]"},
      {R"([{"cellId":1,"team":1},7,{"other":2},{"puuid":null,"tagLine":"EUW"}])",
       R"([{"cellId":1},{},{"puuid":null,"tagLine":"EUW"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Enc(trimList(Doc(c.in), teamMemberKeys)), c.want);
  }
}

TEST(TrimStateTest, KeepsOnlyTheDraftMembers) {
  struct Case {
    const char* name;
    const char* session;
    const char* want;
  } cases[] = {
      {"client session",
       R"({"actions":[[{"actorCellId":0,"championId":0,"completed":false,"id":1,
            "isAllyAction":true,"isInProgress":true,"pickTurn":1,"type":"ban"}]],
          "allowBattleBoost":false,"bans":{"myTeamBans":[],"numBans":10,"theirTeamBans":[]},
          "benchChampionIds":[],"chatDetails":{"mucJwtDto":{"jwt":"x"}},"gameId":0,
          "localPlayerCellId":0,
          "myTeam":[{"assignedPosition":"top","cellId":0,"championId":0,"championPickIntent":266,
            "gameName":"Ahri Main","nameVisibilityType":"VISIBLE","puuid":"p-1","spell1Id":4,
            "spell2Id":12,"summonerId":123,"tagLine":"EUW","team":1,"wardSkinId":-1}],
          "theirTeam":[{"cellId":5,"championId":0,"puuid":"","team":2}],
          "timer":{"adjustedTimeLeftInPhase":29875,"internalNowInEpochMs":1718000001234,
            "isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000},"trades":[]})",
       R"({"actions":[[{"actorCellId":0,"championId":0,"completed":false,"id":1,)"
       R"("isInProgress":true,"type":"ban"}]],"bans":{"numBans":10},"benchChampionIds":[],)"
       R"("localPlayerCellId":0,"myTeam":[{"assignedPosition":"top","cellId":0,"championId":0,)"
       R"("championPickIntent":266,"gameName":"Ahri Main","puuid":"p-1","tagLine":"EUW"}],)"
       R"("theirTeam":[{"cellId":5,"championId":0,"puuid":""}],"timer":{)"
       R"("adjustedTimeLeftInPhase":29875,"internalNowInEpochMs":1718000001234,)"
       R"("isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}})"},
      {"none of the kept members", R"({"gameId":5,"isSpectating":false})",
       R"({"actions":[],"myTeam":[],"theirTeam":[]})"},
      {"null timer kept", R"({"timer":null})",
       R"({"actions":[],"myTeam":[],"theirTeam":[],"timer":null})"},
      {"timer of another kind copied", R"({"timer":"soon"})",
       R"({"actions":[],"myTeam":[],"theirTeam":[],"timer":"soon"})"},
      {"timer without kept members", R"({"timer":{"x":1}})",
       R"({"actions":[],"myTeam":[],"theirTeam":[],"timer":{}})"},
      {"bans without numBans", R"({"bans":{"myTeamBans":[1]}})",
       R"({"actions":[],"myTeam":[],"theirTeam":[]})"},
      {"null numBans", R"({"bans":{"numBans":null}})",
       R"({"actions":[],"bans":{"numBans":null},"myTeam":[],"theirTeam":[]})"},
      {"numBans of another kind", R"({"bans":{"numBans":"10"}})",
       R"({"actions":[],"bans":{"numBans":"10"},"myTeam":[],"theirTeam":[]})"},
      {"bans not an object", R"({"bans":[{"numBans":1}]})",
       R"({"actions":[],"myTeam":[],"theirTeam":[]})"},
      {"team elements of other kinds",
       R"({"myTeam":[1,null,[{"cellId":1}],{"x":1},{"cellId":2}],"theirTeam":"x"})",
       R"({"actions":[],"myTeam":[{},{"cellId":2}],"theirTeam":[]})"},
      {"action groups", R"({"actions":[[{"id":1,"pickTurn":3},7],7,[]]})",
       R"({"actions":[[{"id":1}],[]],"myTeam":[],"theirTeam":[]})"},
      {"actions not a list", R"({"actions":{"0":[{"id":1}]}})",
       R"({"actions":[],"myTeam":[],"theirTeam":[]})"},
      {"number texts kept",
       R"({"localPlayerCellId":1.50,"timer":{"adjustedTimeLeftInPhase":2.5e3},
          "myTeam":[{"championId":1.50}],"benchChampionIds":[10,1E2]})",
       R"({"actions":[],"benchChampionIds":[10,1E2],"localPlayerCellId":1.50,)"
       R"("myTeam":[{"championId":1.50}],"theirTeam":[],"timer":{"adjustedTimeLeftInPhase":2.5e3}})"},
      // The ARAM bench as today's clients send it: entries cut to the two
      // members, other elements dropped; beside the older ids list.
      {"today's bench",
       R"({"benchChampions":[{"championId":22,"isPriority":false,"skinId":22001},)"
       R"({"championId":875,"isPriority":true},7,{"other":1}],"benchChampionIds":[22,875]})",
       R"({"actions":[],"benchChampionIds":[22,875],"benchChampions":[{"championId":22,)"
       R"("isPriority":false},{"championId":875,"isPriority":true},{}],"myTeam":[],"theirTeam":[]})"},
      {"a bench that is not a list", R"({"benchChampions":null})",
       R"({"actions":[],"benchChampions":[],"myTeam":[],"theirTeam":[]})"},
      {"null members present", R"({"localPlayerCellId":null,"benchChampionIds":null})",
       R"({"actions":[],"benchChampionIds":null,"localPlayerCellId":null,"myTeam":[],)"
       R"("theirTeam":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enc(TrimState(Doc(c.session))), c.want);
  }
}

// ---------------------------------------------------------------------------
// Game facts

TEST(GameInfoFromGameflowTest, TakesPositiveWholeNumbersOnly) {
  // A fact needs a JSON whole number from 1 to INT64_MAX. So 0, -1, 12.0, 1e1, "420" and true give
  // nothing, and 9223372036854775808, one above the limit, is left out instead of wrapping. An id
  // of null in the map object still blocks the fallback to gameData's mapId, but a map object
  // without an id, or a map of another kind, lets the 12 through.
  struct Case {
    const char* doc;
    GameFacts want;
  } cases[] = {
      {R"("text")", {}},
      {R"(null)", {}},
      {R"([{"gameData":{"gameId":1}}])", {}},
      {R"({})", {}},
      {R"({"gameData":{"gameId":7012345678,"mapId":12,"queue":{"id":420,"mapId":11,
          "gameMode":"CLASSIC"},"teamOne":[]},"map":{"id":11,"name":"Summoner's Rift"},
          "phase":"ChampSelect"})",
       {{"game_id", 7012345678}, {"map_id", 11}, {"queue_id", 420}}},
      // The map object's id decides whenever it is there, null included.
      {R"({"gameData":{"mapId":12},"map":{"id":null}})", {}},
      {R"({"gameData":{"mapId":12},"map":{"name":"x"}})", {{"map_id", 12}}},
      {R"({"gameData":{"mapId":12},"map":5})", {{"map_id", 12}}},
      {R"({"gameData":{"mapId":12}})", {{"map_id", 12}}},
      {R"({"gameData":[{"gameId":1}],"map":{"id":11}})", {{"map_id", 11}}},
      {R"({"gameData":{"queue":7,"mapId":"12"}})", {}},
      {R"({"gameData":{"gameId":0,"queue":{"id":-1}}})", {}},
      {R"({"gameData":{"gameId":12.0,"queue":{"id":"420"}},"map":{"id":1e1}})", {}},
      {R"({"gameData":{"gameId":9223372036854775808}})", {}},
      {R"({"gameData":{"gameId":9223372036854775807}})", {{"game_id", INT64_MAX}}},
      {R"({"gameData":{"gameId":true,"queue":{"id":null}},"map":{"id":[11]}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(gameInfoFromGameflow(Doc(c.doc)), c.want);
  }
}

// The match is by whole text and case, so "inprogress" and "InProgress " with a trailing space
// fail. The phases after a game, such as EndOfGame, are outside the set as well.
TEST(PhaseSetsTest, PostDraftPhasesByExactText) {
  struct Case {
    const char* phase;
    bool want;
  } cases[] = {
      {"GameStart", true},   {"InProgress", true},
      {"Reconnect", true},   {"", false},
      {"inprogress", false}, {"InProgress ", false},
      {"Lobby", false},      {"ChampSelect", false},
      {"EndOfGame", false},  {"WaitingForStats", false},
      {"None", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    EXPECT_EQ(InPostDraftPhase(c.phase), c.want);
  }
}

TEST(NewLiveStateTest, StartsBeforeAnyEvent) {
  liveState s = newLiveState();
  EXPECT_FALSE(s.started);
  // The game's event ids can start at 0, so the mark starts one below it; starting at 0 would hide
  // the first event.
  EXPECT_EQ(s.lastEventID, -1);
  EXPECT_EQ(s.lastUpdateTimeS, 0);
  // The flag is separate from the time because 0 is a valid clock value for an update. Without it,
  // a first poll at second 1 would look like 1 second after an update and would have to wait for
  // the interval.
  EXPECT_FALSE(s.hasLastUpdate);
  EXPECT_TRUE(s.sentMilestonesS.empty());
}

// ---------------------------------------------------------------------------
// The tracker, as series of messages with the records each one gives.

const std::string kS = R"({"myTeam":[],"actions":[]})";
// What trimming makes of kS: theirTeam is added as an empty list though the session has none.
const std::string kEmptyState = R"({"actions":[],"myTeam":[],"theirTeam":[]})";

// Joins the parts; appending keeps gcc's -Wrestrict false positive on
// "literal" + std::string away.
std::string Cat(std::initializer_list<std::string_view> parts) {
  // The views may point into temporaries such as N(ts). Those live until the end of the full
  // expression that calls Cat, and the copy into `out` is done by then.
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}
std::string N(long long n) { return std::to_string(n); }

// In the expected records a draft is called D and the timestamp of its start, so D3 is the draft
// opened at 3. Drafts within one scenario therefore need different start times to be told apart.
// Members are written in alphabetical order because the comparison is on text.
std::string Start(const std::string& d, int ts, bool resumed) {
  return Cat({R"({"client_ts":)", N(ts), R"(,"draft":")", d, R"(","resumed":)",
              resumed ? "true" : "false", R"(,"type":"draft_start"})"});
}
// `seq` counts the states of one draft from 1 and starts again at 1 with the next draft.
std::string State(const std::string& d, int ts, int seq, const std::string& state = kEmptyState) {
  return Cat({R"({"client_ts":)", N(ts), R"(,"draft":")", d, R"(","seq":)", N(seq), R"(,"state":)",
              state, R"(,"type":"draft_state"})"});
}
std::string End(const std::string& d, int ts, const char* next_phase) {
  // A null pointer gives the JSON null of a draft that ended without a phase, while a text gets
  // quotes. The text goes in unescaped, so it must hold nothing that JSON would escape.
  const std::string phase = next_phase ? Cat({"\"", next_phase, "\""}) : "null";
  return Cat({R"({"client_ts":)", N(ts), R"(,"draft":")", d, R"(","next_phase":)", phase,
              R"(,"type":"draft_end"})"});
}
// `facts`: the members game_id, map_id, queue_id as encoded, in that order.
std::string Info(const std::string& d, int ts, const std::string& facts) {
  return Cat(
      {R"({"client_ts":)", N(ts), R"(,"draft":")", d, R"(",)", facts, R"(,"type":"game_info"})"});
}
// Builds a gameflow message, not a record. Since facts must be positive, an argument of 0 stands
// for a fact not known yet: GF(7, 11, 0) gives map_id 11 and queue_id 7 but no game_id.
std::string GF(int queue, int map, long long game) {
  return Cat({R"({"gameData":{"gameId":)", N(game), R"(,"queue":{"id":)", N(queue),
              R"(}},"map":{"id":)", N(map), "}}"});
}
// A live document with one player and the game clock at 0: a game start only.
const std::string kLive0 = R"({"allPlayers":[{}],"gameData":{"gameTime":0}})";
// The one player comes from an empty object, so its texts are all empty. With no gameData members
// beyond the clock, game_mode and map_number are left out of the record instead of being written
// empty.
std::string LiveStart(const std::string& d, int ts) {
  return Cat({R"({"client_ts":)", N(ts), R"(,"draft":")", d,
              R"(","players":[{"champion_name":"","position":"","raw_champion_name":"",)"
              R"("riot_id_game_name":"","riot_id_tag_line":"","team":""}],)"
              R"("type":"game_live_start"})"});
}

// The tables count on each RunSteps call beginning without a draft: the first scenario below
// leaves D10 open, and the next one expects a start with no end before it.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void RunScenarios(const std::vector<Scenario>& scenarios) {
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    RunSteps(s.steps);
  }
}

// Follows a draft through its states: none, open, and end pending, where a delete arrived but the
// phase to report isn't known yet. A held end is released by a phase other than ChampSelect, by a
// new session, or by live data with players. The first names that phase in the record, the second
// gives a null next_phase, and the third gives the current phase or, from ChampSelect, InProgress.
TEST(TrackerTest, StateTable) {
  // Traced for the dodge: ChampSelect at 1, Create at 2 opens D2, Lobby at 3 is only remembered,
  // so the delete at 4 can end D2 at once with Lobby. With the delete before the lobby, it gives
  // nothing and the phase message itself writes the end. When one message does several things, the
  // order is end, start, facts, state. Phase texts up to 64 bytes count: the one of 65 leaves the
  // held end waiting, the one of 64 releases it.
  RunScenarios({
      // no draft + session (not Delete) -> open; resumed unless Create.
      {"no draft, update starts a resumed draft",
       {Session("Update", kS, 10, Lines({Start("D10", 10, true), State("D10", 10, 1)}))}},
      {"no draft, snapshot starts a resumed draft",
       {Session("Snapshot", kS, 10, Lines({Start("D10", 10, true), State("D10", 10, 1)}))}},
      {"no draft, empty type starts a resumed draft",
       {Session("", kS, 10, Lines({Start("D10", 10, true), State("D10", 10, 1)}))}},
      {"no draft, create starts a fresh draft",
       {Session("Create", kS, 10, Lines({Start("D10", 10, false), State("D10", 10, 1)}))}},
      {"no draft, waiting facts follow the start",
       {Phase("Lobby", 1, ""), Gameflow(GF(7, 11, 0), 2, ""),
        Session("Create", kS, 3,
                Lines({Start("D3", 3, false), Info("D3", 3, R"("map_id":11,"queue_id":7)"),
                       State("D3", 3, 1)}))}},
      // open + session of another type -> open, next seq.
      {"open, every session document gives the next state",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Session("Update", kS, 2, State("D1", 2, 2)), Session("Update", kS, 3, State("D1", 3, 3)),
        Session("Snapshot", kS, 4, State("D1", 4, 4))}},
      // open + Create -> the old draft ends, a new one opens.
      {"open, create replaces the draft",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Session("Update", kS, 2, State("D1", 2, 2)),
        Session("Create", kS, 3,
                Lines({End("D1", 3, nullptr), Start("D3", 3, false), State("D3", 3, 1)})),
        Session("Update", kS, 4, State("D3", 4, 2))}},
      {"open, create after facts does not send them again",
       {Phase("Lobby", 1, ""), Gameflow(GF(7, 11, 0), 2, ""),
        Session("Create", kS, 3,
                Lines({Start("D3", 3, false), Info("D3", 3, R"("map_id":11,"queue_id":7)"),
                       State("D3", 3, 1)})),
        Session("Create", kS, 4,
                Lines({End("D3", 4, nullptr), Start("D4", 4, false), State("D4", 4, 1)}))}},
      // open + Delete in a phase past champion select -> ends at once.
      {"open, delete in progress ends at once",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Phase("InProgress", 2, ""), Session("Delete", "", 3, End("D1", 3, "InProgress")),
        Phase("Lobby", 4, ""), Session("Delete", "", 5, "")}},
      {"open, delete after a dodge to the lobby ends at once",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Phase("Lobby", 3, ""), Session("Delete", "", 4, End("D2", 4, "Lobby"))}},
      // open + Delete in champion select or before any phase -> end pending.
      {"open, delete in champion select holds the end until the next phase",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Session("Delete", "", 3, ""), Phase("Lobby", 4, End("D2", 4, "Lobby")),
        Phase("Lobby", 5, "")}},
      {"open, delete before any phase holds the end",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Session("Delete", "", 2, ""), Phase("ChampSelect", 3, ""),
        Phase("GameStart", 4, End("D1", 4, "GameStart"))}},
      // end pending + phase ChampSelect -> still pending; + session -> new draft.
      {"pending, champion select again keeps holding; a session ends it without phase",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Session("Delete", "", 3, ""), Phase("ChampSelect", 4, ""),
        Session("Update", kS, 5,
                Lines({End("D2", 5, nullptr), Start("D5", 5, true), State("D5", 5, 1)})),
        Phase("Lobby", 6, "")}},
      {"pending, a session gives end, start, facts and state in that order",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Session("Delete", "", 3, ""), Phase("ChampSelect", 4, ""), Gameflow(GF(420, 11, 0), 5, ""),
        Phase("Lobby", 6, End("D2", 6, "Lobby")), Gameflow(GF(440, 12, 0), 7, ""),
        Session("Create", kS, 8,
                Lines({Start("D8", 8, false), Info("D8", 8, R"("map_id":12,"queue_id":440)"),
                       State("D8", 8, 1)}))}},
      {"pending, a session after facts for the held draft gives end, start and state",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Session("Delete", "", 3, ""),
        Gameflow(GF(420, 11, 9001), 4, Info("D2", 4, R"("game_id":9001)")),
        Session("Create", kS, 5,
                Lines({End("D2", 5, nullptr), Start("D5", 5, false), State("D5", 5, 1)}))}},
      // end pending + Delete -> still pending.
      {"pending, a second delete keeps holding",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Session("Delete", "", 3, ""), Session("Delete", "", 4, ""),
        Phase("GameStart", 5, End("D2", 5, "GameStart")), Phase("InProgress", 6, "")}},
      // no draft + Delete -> nothing.
      {"no draft, delete does nothing",
       {Session("Delete", "", 1, ""), Phase("Lobby", 2, ""),
        Session("Update", kS, 3, Lines({Start("D3", 3, true), State("D3", 3, 1)}))}},
      // open or pending + live data with players -> no draft.
      {"open, live data ends the draft",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Phase("GameStart", 2, ""),
        Live(kLive0, 3, Lines({End("D1", 3, "GameStart"), LiveStart("D1", 3)})),
        Session("Delete", "", 4, ""), Phase("Lobby", 5, "")}},
      {"pending, live data ends the draft",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Session("Delete", "", 3, ""),
        Live(kLive0, 4, Lines({End("D2", 4, "InProgress"), LiveStart("D2", 4)})),
        Phase("Lobby", 5, "")}},
      // any + a document that is not a session -> unchanged.
      {"documents that are not sessions change nothing",
       {Session("Update", "null", 1, ""), Session("Create", "[1]", 2, ""),
        Session("Update", R"({"timer":{},"bans":{}})", 3, ""),
        Session("Snapshot", R"("myTeam")", 4, ""),
        Session("Create", kS, 5, Lines({Start("D5", 5, false), State("D5", 5, 1)})),
        Session("Create", R"({"benchChampionIds":[]})", 6, ""),
        Session("Update", R"({"MyTeam":[]})", 7, ""), Session("Update", kS, 8, State("D5", 8, 2)),
        Phase("ChampSelect", 9, ""), Session("Delete", "", 10, ""), Session("Create", "{}", 11, ""),
        Phase("Lobby", 12, End("D5", 12, "Lobby"))}},
      // A text too long to be a phase is no phase: it is not kept.
      {"pending, a phase text over 64 bytes is ignored",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Session("Delete", "", 2, ""), Phase(std::string(65, 'P'), 3, ""),
        Session("Delete", "", 4, ""),
        Phase(std::string(64, 'P'), 5, End("D1", 5, std::string(64, 'P').c_str()))}},
      {"open, a phase text over 64 bytes does not become the next phase",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Phase("Lobby", 2, ""), Phase(std::string(1000, 'x'), 3, ""),
        Session("Delete", "", 4, End("D1", 4, "Lobby"))}},
      {"presence of myTeam or actions makes a session",
       {Session("Update", R"({"myTeam":null})", 1,
                Lines({Start("D1", 1, true), State("D1", 1, 1)})),
        Session("Update", R"({"actions":"x"})", 2, State("D1", 2, 2))}},
  });
}

// A session document of the champion select with room `chat` and game
// `game` (members left out when empty or negative).
std::string Room(const char* chat, long long game) {
  // The object is left open here and closed in the return, so the optional members can be
  // appended. Both `myTeam` and `actions` are present, though either one would make it a session.
  std::string doc = R"({"myTeam":[],"actions":[])";
  if (*chat != '\0') doc += Cat({R"(,"chatDetails":{"multiUserChatId":")", chat, R"("})"});
  // A game id of 0 is written out and -1 leaves the member away. The two are different inputs, but
  // the tracker must treat both as an unknown game.
  if (game >= 0) doc += Cat({R"(,"gameId":)", N(game)});
  return doc + "}";
}

TEST(TrackerTest, AnotherChampionSelectEndsTheOpenDraft) {
  // Each case: the open draft's session, then a document of type `kind`;
  // `other` tells whether it belongs to another champion select.
  struct Case {
    const char* name;
    std::string first, then;
    const char* kind;
    bool other;
  } cases[] = {
      {"snapshot of another room", Room("c1~a", 7), Room("c1~b", 8), "Snapshot", true},
      {"update of another room", Room("c1~a", 7), Room("c1~b", 8), "Update", true},
      {"another room, same game id", Room("c1~a", 7), Room("c1~b", 7), "Snapshot", true},
      {"another game, same room", Room("c1~a", 7), Room("c1~a", 8), "Snapshot", true},
      {"another room, custom games (game id 0)", Room("c1~a", 0), Room("c1~b", 0), "Snapshot",
       true},
      {"another game, no rooms", Room("", 7), Room("", 8), "Snapshot", true},
      {"the same champion select read again", Room("c1~a", 7), Room("c1~a", 7), "Snapshot", false},
      {"room missing now, game id 0 now", Room("c1~a", 7), Room("", 0), "Snapshot", false},
      {"room missing before, no game id now", Room("", 7), Room("c1~b", -1), "Snapshot", false},
      {"custom game without rooms", Room("", 0), Room("", 0), "Snapshot", false},
      {"an id of another kind is missing", Room("c1~a", 7),
       R"({"myTeam":[],"chatDetails":{"multiUserChatId":5},"gameId":"8"})", "Snapshot", false},
      {"a room id over 256 bytes is missing", Room("c1~a", 7),
       Room(std::string(257, 'r').c_str(), 7), "Snapshot", false},
      {"a room id that is not UTF-8 is missing", Room("c1~a", 7), Room("c1~\xff", 7), "Snapshot",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps = {
        Phase("ChampSelect", 1, ""),
        Session("Create", c.first, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Session(c.kind, c.then, 3,
                c.other ? Lines({End("D2", 3, nullptr), Start("D3", 3, true), State("D3", 3, 1)})
                        : State("D2", 3, 2)),
        Session("Update", c.then, 4, State(c.other ? "D3" : "D2", 4, c.other ? 2 : 3))};
    RunSteps(steps);
  }
  RunScenarios({
      // Only the last session of the draft counts.
      {"an update without a room id makes the next snapshot continue",
       {Session("Create", Room("c1~a", 0), 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Session("Update", Room("", 0), 2, State("D1", 2, 2)),
        Session("Snapshot", Room("c1~b", 0), 3, State("D1", 3, 3)),
        Session("Snapshot", Room("c1~c", 0), 4,
                Lines({End("D1", 4, nullptr), Start("D4", 4, true), State("D4", 4, 1)}))}},
      // The new draft starts afresh: facts of the old one are not sent again.
      {"the facts of the old draft stay with it",
       {Phase("Lobby", 1, ""), Gameflow(GF(420, 11, 0), 2, ""),
        Session("Create", Room("c1~a", 7), 3,
                Lines({Start("D3", 3, false), Info("D3", 3, R"("map_id":11,"queue_id":420)"),
                       State("D3", 3, 1)})),
        Session("Snapshot", Room("c1~b", 8), 4,
                Lines({End("D3", 4, nullptr), Start("D4", 4, true), State("D4", 4, 1)})),
        Gameflow(GF(420, 11, 8), 5, Info("D4", 5, R"("game_id":8,"map_id":11,"queue_id":420)"))}},
      // A held-back end is ended by any session document, as before.
      {"pending, another room ends it without phase",
       {Phase("ChampSelect", 1, ""),
        Session("Create", Room("c1~a", 7), 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Session("Delete", "", 3, ""),
        Session("Snapshot", Room("c1~b", 8), 4,
                Lines({End("D2", 4, nullptr), Start("D4", 4, true), State("D4", 4, 1)}))}},
  });
}

// What happens to a game fact depends on the moment it arrives. In the lobby it is stored and
// merged by name until a draft opens. During an open draft it is sent at once if it changed. While
// the end is held back, and in the post-draft phases after it, only a new game id is reported, for
// the draft that ended or is about to. Outside these moments facts are dropped, so none may turn
// up in a later draft.
TEST(TrackerTest, LifeOfTheGameFacts) {
  // Traced for the first scenario: queue 420 and map 11 are sent at 3, the repeat at 4 gives
  // nothing, 777 at 5 sends the game id alone, and 450 with 12 at 6 sends those two. The zeros at
  // 7 are unknown values, not changes. After a draft, id 556 is reported without the queue 450 and
  // map 12 that came with it, and once only, until 557 replaces it.
  RunScenarios({
      {"during a draft only changed facts are sent",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Gameflow(GF(420, 11, 0), 3, Info("D2", 3, R"("map_id":11,"queue_id":420)")),
        Gameflow(GF(420, 11, 0), 4, ""),
        Gameflow(GF(420, 11, 777), 5, Info("D2", 5, R"("game_id":777)")),
        Gameflow(GF(450, 12, 777), 6, Info("D2", 6, R"("map_id":12,"queue_id":450)")),
        Gameflow(GF(0, 0, 0), 7, "")}},
      {"facts collected in the lobby merge by name",
       {Phase("Lobby", 1, ""), Gameflow(GF(7, 11, 0), 2, ""),
        Gameflow(R"({"gameData":{"queue":{"id":9}}})", 3, ""), Phase("ChampSelect", 4, ""),
        Session("Create", kS, 5,
                Lines({Start("D5", 5, false), Info("D5", 5, R"("map_id":11,"queue_id":9)"),
                       State("D5", 5, 1)}))}},
      {"after the draft a new game id is reported once per id",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Gameflow(GF(420, 11, 555), 3, Info("D2", 3, R"("game_id":555,"map_id":11,"queue_id":420)")),
        Phase("InProgress", 4, ""), Session("Delete", "", 5, End("D2", 5, "InProgress")),
        Gameflow(GF(420, 11, 555), 6, ""),
        Gameflow(GF(450, 12, 556), 7, Info("D2", 7, R"("game_id":556)")),
        Gameflow(GF(420, 11, 556), 8, ""), Gameflow(GF(420, 11, 0), 9, ""),
        Phase("Reconnect", 10, ""),
        Gameflow(GF(420, 11, 557), 11, Info("D2", 11, R"("game_id":557)"))}},
      {"a game id not sent during the draft is sent after it",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Gameflow(GF(420, 11, 0), 2, Info("D1", 2, R"("map_id":11,"queue_id":420)")),
        Phase("ChampSelect", 3, ""), Session("Delete", "", 4, ""),
        Phase("GameStart", 5, End("D1", 5, "GameStart")),
        Gameflow(GF(420, 11, 555), 6, Info("D1", 6, R"("game_id":555)"))}},
      {"post-draft facts do not reach the next draft",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Phase("InProgress", 2, ""), Session("Delete", "", 3, End("D1", 3, "InProgress")),
        Gameflow(GF(450, 12, 556), 4, Info("D1", 4, R"("game_id":556)")), Phase("Lobby", 5, ""),
        Session("Create", kS, 6, Lines({Start("D6", 6, false), State("D6", 6, 1)}))}},
      // The gameflow session names the game while the draft's end is held
      // back in champion select: the game id is the held draft's, reported
      // once, and nothing of it waits for the next draft.
      {"facts while the end is held back belong to the held draft",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Gameflow(GF(420, 11, 0), 3, Info("D2", 3, R"("map_id":11,"queue_id":420)")),
        Session("Delete", "", 4, ""),
        Gameflow(GF(420, 11, 555), 5, Info("D2", 5, R"("game_id":555)")),
        Gameflow(GF(420, 11, 555), 6, ""), Phase("InProgress", 7, End("D2", 7, "InProgress")),
        Gameflow(GF(420, 11, 555), 8, ""), Phase("EndOfGame", 9, ""), Phase("Lobby", 10, ""),
        Gameflow(GF(440, 11, 0), 11, ""),
        Session("Create", kS, 12,
                Lines({Start("D12", 12, false), Info("D12", 12, R"("map_id":11,"queue_id":440)"),
                       State("D12", 12, 1)}))}},
      {"a game id already sent during the held draft is not sent again",
       {Phase("ChampSelect", 1, ""),
        Session("Create", kS, 2, Lines({Start("D2", 2, false), State("D2", 2, 1)})),
        Gameflow(GF(420, 11, 555), 3, Info("D2", 3, R"("game_id":555,"map_id":11,"queue_id":420)")),
        Session("Delete", "", 4, ""), Gameflow(GF(450, 12, 555), 5, ""),
        Gameflow(GF(420, 11, 0), 6, ""), Phase("Lobby", 7, End("D2", 7, "Lobby")),
        Session("Create", kS, 8, Lines({Start("D8", 8, false), State("D8", 8, 1)}))}},
      {"facts in neither phase set are dropped",
       {Gameflow(GF(7, 11, 0), 1, ""), Phase("None", 2, ""), Gameflow(GF(8, 12, 0), 3, ""),
        Phase("EndOfGame", 4, ""), Gameflow(GF(9, 12, 0), 5, ""), Phase("Lobby", 6, ""),
        Session("Create", kS, 7, Lines({Start("D7", 7, false), State("D7", 7, 1)}))}},
      {"facts in a post-draft phase without an ended draft are dropped",
       {Phase("InProgress", 1, ""), Gameflow(GF(420, 11, 555), 2, ""), Phase("Lobby", 3, ""),
        Session("Create", kS, 4, Lines({Start("D4", 4, false), State("D4", 4, 1)}))}},
      {"an ended draft clears the facts gathered for it",
       {Phase("Lobby", 1, ""), Gameflow(GF(7, 11, 0), 2, ""),
        Session("Update", kS, 3,
                Lines({Start("D3", 3, true), Info("D3", 3, R"("map_id":11,"queue_id":7)"),
                       State("D3", 3, 1)})),
        Session("Delete", "", 4, End("D3", 4, "Lobby")),
        Session("Create", kS, 5, Lines({Start("D5", 5, false), State("D5", 5, 1)})),
        Gameflow(GF(7, 11, 0), 6, Info("D5", 6, R"("map_id":11,"queue_id":7)"))}},
      {"gameflow sessions without positive whole numbers are ignored",
       {Session("Create", kS, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
        Gameflow(R"({"gameData":{"gameId":0,"queue":{"id":-1}},"map":{"id":null}})", 2, ""),
        Gameflow("{}", 3, ""), Gameflow(R"("InProgress")", 4, ""),
        Gameflow(R"({"gameData":{"gameId":12.0,"mapId":"11"}})", 5, "")}},
  });
}

// ---------------------------------------------------------------------------
// The live game tracker, as series of polls.

// A JSON list of the given element texts.
std::string Arr(std::initializer_list<std::string_view> elements) {
  std::string out = "[";
  for (std::string_view e : elements) {
    // A length above 1 means something already follows the bracket. An element may itself be
    // several texts joined by commas, as `first4` is further down.
    if (out.size() > 1) out += ',';
    out += e;
  }
  out += ']';
  return out;
}

// One player, a spectator's activePlayer (so no active_riot_id).
std::string LiveDoc(const std::string& game_time, const std::string& events = "[]") {
  // Both values are inserted as raw JSON text, so a test can pass a clock like "1e400" or
  // "\"100\"" that no number type would carry. The player has a summonerName but no Riot ID
  // members, which is why the expected records have empty riot_id texts. The values set here must
  // match the ones in kStartPlayer, kUpdatePlayer, LStart and LUpdate.
  return Cat(
      {R"({"activePlayer":{"error":"Spectator mode doesn't currently support this feature"},)"
       R"("allPlayers":[{"championName":"Ahri","summonerName":"Bare","team":"ORDER"}],)"
       R"("events":{"Events":)",
       events, R"(},"gameData":{"gameMode":"CLASSIC","gameTime":)", game_time,
       R"(,"mapName":"Map11","mapNumber":11,"mapTerrain":"Default"}})"});
}
constexpr const char* kStartPlayer =
    R"({"champion_name":"Ahri","position":"","raw_champion_name":"","riot_id_game_name":"",)"
    R"("riot_id_tag_line":"","team":"ORDER"})";
// Counts missing from the document are written as 0 and items as an empty list, but a missing
// level becomes 1.
constexpr const char* kUpdatePlayer =
    R"({"assists":0,"champion_name":"Ahri","creep_score":0,"deaths":0,"items":[],"kills":0,)"
    R"("level":1,"position":"","raw_champion_name":"","riot_id_game_name":"",)"
    R"("riot_id_tag_line":"","team":"ORDER","ward_score":0})";

std::string LStart(const std::string& d, int ts) {
  return Cat({R"({"client_ts":)", std::to_string(ts), R"(,"draft":")", d,
              R"(","game_mode":"CLASSIC","map_number":11,"players":[)", kStartPlayer,
              R"(],"type":"game_live_start"})"});
}
// `events`: the encoded list of new event records, or "" for none.
std::string LUpdate(const std::string& d, int ts, int game_time_s, const std::string& events = "") {
  std::string new_events = events.empty() ? "" : Cat({R"(,"new_events":)", events});
  return Cat({R"({"client_ts":)", std::to_string(ts), R"(,"draft":")", d, R"(","game_time_s":)",
              std::to_string(game_time_s), R"(,"map_terrain":"Default")", new_events,
              R"(,"players":[)", kUpdatePlayer, R"(],"type":"game_live_update"})"});
}
std::string Ev(int id, const char* name, const char* time) {
  return Cat({R"({"EventID":)", std::to_string(id), R"(,"EventName":")", name, R"(","EventTime":)",
              time, "}"});
}
// The record's event_time: the shortest text that reads back as the same double.
std::string EvRec(int id, const char* name, const char* time) {
  return Cat({R"({"event_id":)", std::to_string(id), R"(,"event_name":")", name,
              R"(","event_time":)", Enc(Value::Float(std::strtod(time, nullptr))), "}"});
}

// Equals the start and first state of D1 written out by hand, with the newline that separates two
// records of one step.
const std::string kStartAndState1 =
    R"({"client_ts":1,"draft":"D1","resumed":false,"type":"draft_start"})"
    "\n"
    R"({"client_ts":1,"draft":"D1","seq":1,"state":{"actions":[],"myTeam":[],"theirTeam":[]},)"
    R"("type":"draft_state"})";

// A draft D1 that ended at ts 3 in "InProgress".
std::vector<Step> EndedDraft(std::vector<Step> then) {
  // The phase must come before the delete: InProgress is past champion select, so the delete at 3
  // ends the draft at once. Live records after that still carry D1, the last draft. The callers'
  // own steps begin at 10, clear of the three timestamps used here.
  std::vector<Step> steps = {Session("Create", kS, 1, kStartAndState1), Phase("InProgress", 2, ""),
                             Session("Delete", "", 3, End("D1", 3, "InProgress"))};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

TEST(OnLiveGameTest, DraftEndAndWhoseGameItIs) {
  RunScenarios({
      {"no draft known: the game gets a draft of its own",
       {Live(LiveDoc("100.0"), 1,
             Lines({Start("D1", 1, true), End("D1", 1, "InProgress"), LStart("D1", 1),
                    LUpdate("D1", 1, 100)})),
        Phase("InProgress", 2, ""), Live(LiveDoc("130.0"), 3, LUpdate("D1", 3, 130))}},
      {"no draft known: its own draft has the gameflow session's facts",
       {Phase("GameStart", 1, ""), Gameflow(GF(420, 11, 77), 2, ""),
        Live(LiveDoc("0"), 3,
             Lines({Start("D3", 3, true),
                    Info("D3", 3, R"("game_id":77,"map_id":11,"queue_id":420)"),
                    End("D3", 3, "GameStart"), LStart("D3", 3)}))}},
      {"documents without players change nothing",
       {Session("Create", kS, 1, kStartAndState1), Phase("GameStart", 2, ""), Live("[]", 3, ""),
        Live(R"("x")", 4, ""),
        Live(R"({"allPlayers":[],"playerList":[{}],"gameData":{"gameTime":100}})", 5, ""),
        Live(R"({"gameData":{"gameTime":100}})", 6, ""),
        Live(R"({"allPlayers":{"0":{}},"playerList":"x"})", 7, ""),
        Live(LiveDoc("95.7"), 8,
             Lines({End("D1", 8, "GameStart"), LStart("D1", 8), LUpdate("D1", 8, 95)}))}},
      {"playerList serves when allPlayers is not a list",
       {Session("Create", kS, 1, kStartAndState1), Phase("InProgress", 2, ""),
        Live(R"({"allPlayers":null,"playerList":[{"team":"CHAOS"}],"gameData":{"gameTime":0}})", 3,
             Lines({End("D1", 3, "InProgress"),
                    R"({"client_ts":3,"draft":"D1","players":[{"champion_name":"",)"
                    R"("position":"","raw_champion_name":"","riot_id_game_name":"",)"
                    R"("riot_id_tag_line":"","team":"CHAOS"}],"type":"game_live_start"})"}))}},
      {"draft still open in GameStart",
       {Session("Create", kS, 1, kStartAndState1), Phase("GameStart", 2, ""),
        Live(LiveDoc("95.7"), 3,
             Lines({End("D1", 3, "GameStart"), LStart("D1", 3), LUpdate("D1", 3, 95)})),
        Live(LiveDoc("100.0"), 4, "")}},
      {"draft still open in Reconnect",
       {Session("Create", kS, 1, kStartAndState1), Phase("Reconnect", 2, ""),
        Live(LiveDoc("0"), 3, Lines({End("D1", 3, "Reconnect"), LStart("D1", 3)}))}},
      {"draft still open in champion select ends in InProgress",
       {Phase("ChampSelect", 0, ""), Session("Create", kS, 1, kStartAndState1),
        Live(LiveDoc("0"), 3, Lines({End("D1", 3, "InProgress"), LStart("D1", 3)}))}},
      {"draft still open before any phase ends in InProgress",
       {Session("Create", kS, 1, kStartAndState1),
        Live(LiveDoc("0"), 3, Lines({End("D1", 3, "InProgress"), LStart("D1", 3)}))}},
      {"a new draft gives the next game a new live state",
       EndedDraft(
           {Live(LiveDoc("100.0", Arr({Ev(2, "FirstBlood", "90.5")})), 10,
                 Lines({LStart("D1", 10),
                        LUpdate("D1", 10, 100, Arr({EvRec(2, "FirstBlood", "90.5")}))})),
            Phase("ChampSelect", 11, ""),
            Session("Create", kS, 12,
                    Lines({R"({"client_ts":12,"draft":"D12","resumed":false,"type":"draft_start"})",
                           R"({"client_ts":12,"draft":"D12","seq":1,"state":{"actions":[],)"
                           R"("myTeam":[],"theirTeam":[]},"type":"draft_state"})"})),
            Phase("GameStart", 13, ""),
            Live(LiveDoc("100.0", Arr({Ev(2, "FirstBlood", "90.5")})), 14,
                 Lines({End("D12", 14, "GameStart"), LStart("D12", 14),
                        LUpdate("D12", 14, 100, Arr({EvRec(2, "FirstBlood", "90.5")}))}))})},
      {"a second game without a new draft continues the live state",
       EndedDraft({Live(LiveDoc("100.0", Arr({Ev(3, "ChampionKill", "95")})), 10,
                        Lines({LStart("D1", 10),
                               LUpdate("D1", 10, 100, Arr({EvRec(3, "ChampionKill", "95")}))})),
                   Live(LiveDoc("10.0", Arr({Ev(0, "GameStart", "0"), Ev(2, "ChampionKill", "8")})),
                        11, ""),
                   Live(LiveDoc("200.0", Arr({Ev(4, "ChampionKill", "150")})), 12,
                        LUpdate("D1", 12, 200, Arr({EvRec(4, "ChampionKill", "150")})))})},
  });
}

// An update is due when the clock reads above 0 and none was made before, when 30 whole seconds
// have passed since the last one, when a milestone was crossed, or when there are new events to
// report. Whatever caused it, an update restarts the 30 seconds. Polls in between give nothing,
// and the start record comes once, with the first poll.
TEST(OnLiveGameTest, UpdatesFollowTheGameClock) {
  // Seconds are cut before they are compared: after 125.2, the poll at 154.9 counts as 29 seconds
  // later and 155 as 30. At 601 and 840 only 11 and 10 seconds have passed, so a milestone caused
  // those updates. Starting at 1510 gives one update for the milestones already behind it, not one
  // each. After the event update at 110, 130 is too early and 140 is due; counted from 100, 130
  // would have been enough.
  RunScenarios({
      {"periodic updates every 30 game seconds",
       EndedDraft({Live(LiveDoc("0"), 10, LStart("D1", 10)),
                   Live(LiveDoc("95.7"), 11, LUpdate("D1", 11, 95)), Live(LiveDoc("120"), 12, ""),
                   Live(LiveDoc("125.2"), 13, LUpdate("D1", 13, 125)),
                   Live(LiveDoc("154.9"), 14, ""),
                   Live(LiveDoc("155"), 15, LUpdate("D1", 15, 155))})},
      {"first poll above 0 gives start and update",
       EndedDraft({Live(LiveDoc("95.7"), 10, Lines({LStart("D1", 10), LUpdate("D1", 10, 95)}))})},
      {"a milestone gives an update between periodic ones",
       EndedDraft({Live(LiveDoc("590"), 10, Lines({LStart("D1", 10), LUpdate("D1", 10, 590)})),
                   Live(LiveDoc("601"), 11, LUpdate("D1", 11, 601)), Live(LiveDoc("630.9"), 12, ""),
                   Live(LiveDoc("631"), 13, LUpdate("D1", 13, 631)),
                   Live(LiveDoc("830"), 14, LUpdate("D1", 14, 830)),
                   Live(LiveDoc("840"), 15, LUpdate("D1", 15, 840)),
                   Live(LiveDoc("841"), 16, "")})},
      {"a late first poll passes earlier milestones at once",
       EndedDraft(
           {Live(LiveDoc("1510"), 10, Lines({LStart("D1", 10), LUpdate("D1", 10, 1510)})),
            Live(LiveDoc("1539"), 11, ""), Live(LiveDoc("1775"), 12, LUpdate("D1", 12, 1775)),
            Live(LiveDoc("1800"), 13, LUpdate("D1", 13, 1800)), Live(LiveDoc("1829"), 14, ""),
            Live(LiveDoc("1830"), 15, LUpdate("D1", 15, 1830))})},
      {"game time that is not a usable number counts as 0",
       EndedDraft({Live(LiveDoc(R"("100")"), 10, LStart("D1", 10)), Live(LiveDoc("-5.5"), 11, ""),
                   Live(LiveDoc("null"), 12, ""), Live(LiveDoc("1e400"), 13, ""),
                   Live(LiveDoc("1e300"), 14, ""), Live(LiveDoc("0.9"), 15, ""),
                   Live(LiveDoc("1.0"), 16, LUpdate("D1", 16, 1))})},
      {"the interval counts from an update made for events",
       EndedDraft({Live(LiveDoc("100"), 10, Lines({LStart("D1", 10), LUpdate("D1", 10, 100)})),
                   Live(LiveDoc("110", Arr({Ev(1, "FirstBlood", "109")})), 11,
                        LUpdate("D1", 11, 110, Arr({EvRec(1, "FirstBlood", "109")}))),
                   Live(LiveDoc("130"), 12, ""),
                   Live(LiveDoc("140"), 13, LUpdate("D1", 13, 140))})},
  });
}

// The tracker remembers the highest event id it has taken, and later polls skip ids up to that
// mark, since the game sends its event list again with each poll. Some event kinds are not
// reported but still move the mark. An id more than 1000 above the mark is skipped without moving
// it; otherwise one huge id would hide the rest of the game's events.
TEST(OnLiveGameTest, NewGameEvents) {
  // Ids 0 to 4 in one text. GameStart was seen in the poll before and MinionsSpawning is not a
  // reported kind, so three records are left. FirstBrick at 600.1 lies far ahead of the poll's
  // clock of 40, and event times aren't checked against it.
  const std::string first4 = Ev(0, "GameStart", "0.02") + "," + Ev(1, "MinionsSpawning", "65") +
                             "," + Ev(2, "FirstBlood", "130.50") + "," +
                             Ev(3, "ChampionKill", "130.50") + "," + Ev(4, "FirstBrick", "600.1");
  // The distance is measured from the mark as it stood before the poll. From -1, id 999 is exactly
  // 1000 away and taken, 1000 is 1001 away and skipped, even though 999 came just before it in the
  // list. The next poll starts from 999: 1000 and 1999 pass, 2001 doesn't, and it follows a poll
  // later, when the mark is 1999. The same rule lets 7 and then 6 both pass after mark 5, in
  // document order.
  RunScenarios({
      {"ids above the last one are new; dropped ones still count",
       EndedDraft(
           {Live(LiveDoc("30", Arr({Ev(0, "GameStart", "0.02")})), 10,
                 Lines({LStart("D1", 10), LUpdate("D1", 10, 30)})),
            Live(LiveDoc("40", Arr({first4})), 11,
                 LUpdate("D1", 11, 40,
                         Arr({EvRec(2, "FirstBlood", "130.50"), EvRec(3, "ChampionKill", "130.50"),
                              EvRec(4, "FirstBrick", "600.1")}))),
            // 3 and 4 were seen; 5 is not reported but is seen.
            Live(LiveDoc("45", Arr({Ev(3, "ChampionKill", "130.50"), Ev(4, "FirstBrick", "600.1"),
                                    Ev(5, "InhibRespawningSoon", "44")})),
                 12, ""),
            Live(LiveDoc("50", Arr({Ev(5, "ChampionKill", "49")})), 13, ""),
            // Out of order, both above the last id: both, in document order.
            Live(LiveDoc("55", Arr({Ev(7, "DragonKill", "54"), Ev(6, "ChampionKill", "53")})), 14,
                 LUpdate("D1", 14, 55,
                         Arr({EvRec(7, "DragonKill", "54"), EvRec(6, "ChampionKill", "53")}))),
            Live(LiveDoc("56", Arr({Ev(6, "ChampionKill", "53"), Ev(7, "DragonKill", "54")})), 15,
                 "")})},
      // An id that cannot be the next one is skipped and moves no mark.
      {"the largest id does not hide later events",
       EndedDraft({Live(LiveDoc("30", Arr({Ev(0, "GameStart", "0.02")})), 10,
                        Lines({LStart("D1", 10), LUpdate("D1", 10, 30)})),
                   Live(LiveDoc("40", Arr({R"({"EventID":9223372036854775807,"EventName":"Ace",)"
                                           R"("EventTime":39})",
                                           Ev(1, "FirstBlood", "39.5")})),
                        11, LUpdate("D1", 11, 40, Arr({EvRec(1, "FirstBlood", "39.5")}))),
                   Live(LiveDoc("45", Arr({Ev(2, "ChampionKill", "44")})), 12,
                        LUpdate("D1", 12, 45, Arr({EvRec(2, "ChampionKill", "44")})))})},
      {"ids far beyond the last are taken only as the mark comes near",
       EndedDraft(
           {Live(LiveDoc("30", Arr({Ev(999, "FirstBlood", "1"), Ev(1000, "ChampionKill", "2")})),
                 10,
                 Lines({LStart("D1", 10),
                        LUpdate("D1", 10, 30, Arr({EvRec(999, "FirstBlood", "1")}))})),
            Live(LiveDoc("40", Arr({Ev(1000, "ChampionKill", "2"), Ev(1999, "Ace", "3"),
                                    Ev(2001, "DragonKill", "4")})),
                 11,
                 LUpdate("D1", 11, 40,
                         Arr({EvRec(1000, "ChampionKill", "2"), EvRec(1999, "Ace", "3")}))),
            Live(LiveDoc("45", Arr({Ev(2001, "DragonKill", "4"), Ev(5000, "BaronKill", "5")})), 12,
                 LUpdate("D1", 12, 45, Arr({EvRec(2001, "DragonKill", "4")})))})},
      {"an event taken at game time 0 still gives an update",
       EndedDraft({Live(
           LiveDoc("0", Arr({Ev(0, "FirstBlood", "0")})), 10,
           Lines({LStart("D1", 10), LUpdate("D1", 10, 0, Arr({EvRec(0, "FirstBlood", "0")}))}))})},
      {"malformed event lists and elements give no events",
       EndedDraft({Live(LiveDoc("0", R"("x")"), 10, LStart("D1", 10)),
                   Live(LiveDoc("1", R"([1,null,"x",{"EventID":"9","EventName":"Ace"},
                                        {"EventName":"Ace"}])"),
                        11, LUpdate("D1", 11, 1)),
                   Live(R"({"allPlayers":[{"championName":"Ahri","team":"ORDER"}],
                            "events":[{"EventID":9,"EventName":"Ace"}],
                            "gameData":{"gameTime":2,"mapTerrain":"Default"}})",
                        12, ""),
                   // The id 9 above was not taken, so it is new here.
                   Live(LiveDoc("3", Arr({Ev(9, "Ace", "2.5")})), 13,
                        LUpdate("D1", 13, 3, Arr({EvRec(9, "Ace", "2.5")})))})},
  });
}

// Members that are absent, empty or of the wrong kind are left out of the records instead of being
// written as empty values. A map number must be a JSON whole number, so "11" and 11.0 are left
// out, but unlike the game facts it may be 0 or negative. A gameData that is a list counts as
// missing, its clock of 100 included, so that case gives a start and no update.
TEST(OnLiveGameTest, GameDataMembers) {
  struct Case {
    const char* name;
    // A whole live document, polled once at timestamp 10 after D1 has ended. A clock of 31.5 adds
    // an update for second 31, and a missing clock counts as 0 and gives the start alone.
    const char* doc;
    const char* start;   // game_live_start
    const char* update;  // game_live_update, or "" for none
  } cases[] = {
      {"no gameData", R"({"allPlayers":[{}]})",
       R"({"client_ts":10,"draft":"D1","players":[{"champion_name":"","position":"",)"
       R"("raw_champion_name":"","riot_id_game_name":"","riot_id_tag_line":"","team":""}],)"
       R"("type":"game_live_start"})",
       ""},
      {"gameData of another kind", R"({"allPlayers":[{}],"gameData":[{"gameTime":100}]})",
       R"({"client_ts":10,"draft":"D1","players":[{"champion_name":"","position":"",)"
       R"("raw_champion_name":"","riot_id_game_name":"","riot_id_tag_line":"","team":""}],)"
       R"("type":"game_live_start"})",
       ""},
      {"empty texts and mistyped numbers left out",
       R"({"allPlayers":[{}],"activePlayer":{"summonerName":""},
           "gameData":{"gameMode":"","mapNumber":"11","mapTerrain":"","gameTime":31.5}})",
       R"({"client_ts":10,"draft":"D1","players":[{"champion_name":"","position":"",)"
       R"("raw_champion_name":"","riot_id_game_name":"","riot_id_tag_line":"","team":""}],)"
       R"("type":"game_live_start"})",
       R"({"client_ts":10,"draft":"D1","game_time_s":31,"players":[{"assists":0,)"
       R"("champion_name":"","creep_score":0,"deaths":0,"items":[],"kills":0,"level":1,)"
       R"("position":"","raw_champion_name":"","riot_id_game_name":"","riot_id_tag_line":"",)"
       R"("team":"","ward_score":0}],"type":"game_live_update"})"},
      {"map number with a fraction left out",
       R"({"allPlayers":[{}],"gameData":{"mapNumber":11.0}})",
       R"({"client_ts":10,"draft":"D1","players":[{"champion_name":"","position":"",)"
       R"("raw_champion_name":"","riot_id_game_name":"","riot_id_tag_line":"","team":""}],)"
       R"("type":"game_live_start"})",
       ""},
      {"map number 0, active player, terrain",
       R"({"activePlayer":{"riotIdGameName":"Me","riotIdTagLine":"EUW","level":1},
           "allPlayers":[{}],
           "gameData":{"gameMode":"ARAM","mapNumber":0,"mapTerrain":"Infernal","gameTime":31.5}})",
       R"({"active_riot_id":"Me#EUW","client_ts":10,"draft":"D1","game_mode":"ARAM",)"
       R"("map_number":0,"players":[{"champion_name":"","position":"","raw_champion_name":"",)"
       R"("riot_id_game_name":"","riot_id_tag_line":"","team":""}],"type":"game_live_start"})",
       R"({"active_riot_id":"Me#EUW","client_ts":10,"draft":"D1","game_time_s":31,)"
       R"("map_terrain":"Infernal","players":[{"assists":0,"champion_name":"","creep_score":0,)"
       R"("deaths":0,"items":[],"kills":0,"level":1,"position":"","raw_champion_name":"",)"
       R"("riot_id_game_name":"","riot_id_tag_line":"","team":"","ward_score":0}],)"
       R"("type":"game_live_update"})"},
      {"negative map number", R"({"allPlayers":[{}],"gameData":{"mapNumber":-1}})",
       R"({"client_ts":10,"draft":"D1","map_number":-1,"players":[{"champion_name":"",)"
       R"("position":"","raw_champion_name":"","riot_id_game_name":"","riot_id_tag_line":"",)"
       R"("team":""}],"type":"game_live_start"})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two records are joined only when an update is expected, so a case without one compares
    // with the start record alone.
    std::string want = std::string_view(c.update).empty() ? c.start : Lines({c.start, c.update});
    RunSteps(EndedDraft({Live(c.doc, 10, want)}));
  }
}

// A restart at each moment of a draft and its game: what the next run sends.
TEST(TrackerTest, RestartGoesOnWhereTheLastRunStopped) {
  const std::string a = Room("c1~a", 7);
  // Run 1: champion select of room c1~a (game 7) opened at ts 1, two states.
  const std::vector<Step> mid_draft = {
      Phase("ChampSelect", 1, ""),
      Session("Create", a, 1, Lines({Start("D1", 1, false), State("D1", 1, 1)})),
      Session("Update", a, 2, State("D1", 2, 2))};
  std::vector<Step> held = mid_draft;
  held.push_back(Session("Delete", "", 3, ""));
  std::vector<Step> in_game = held;
  in_game.push_back(Phase("InProgress", 4, End("D1", 4, "InProgress")));
  in_game.push_back(
      Live(LiveDoc("100.0", Arr({Ev(2, "FirstBlood", "90.5")})), 5,
           Lines({LStart("D1", 5), LUpdate("D1", 5, 100, Arr({EvRec(2, "FirstBlood", "90.5")}))})));
  struct Case {
    const char* name;
    std::vector<Step> before, after;
  } cases[] = {
      {"same champion select: the draft goes on, seq too",
       mid_draft,
       {Phase("ChampSelect", 10, ""), Session("Snapshot", a, 10, State("D1", 10, 3)),
        Session("Update", a, 11, State("D1", 11, 4))}},
      {"same room, no game id yet: goes on",
       mid_draft,
       {Session("Snapshot", Room("c1~a", 0), 10, State("D1", 10, 3))}},
      {"another champion select: ended, a new draft",
       mid_draft,
       {Session("Snapshot", Room("c1~b", 8), 10,
                Lines({End("D1", 10, nullptr), Start("D10", 10, true), State("D10", 10, 1)}))}},
      {"ids that cannot tell: ended, a new draft",
       mid_draft,
       {Session("Snapshot", kS, 10,
                Lines({End("D1", 10, nullptr), Start("D10", 10, true), State("D10", 10, 1)}))}},
      {"a Create: ended, a new draft",
       mid_draft,
       {Session("Create", a, 10,
                Lines({End("D1", 10, nullptr), Start("D10", 10, false), State("D10", 10, 1)}))}},
      {"back in the lobby: the draft ended there",
       mid_draft,
       {Phase("Lobby", 10, End("D1", 10, "Lobby"))}},
      {"held end, then the lobby: the held end goes",
       held,
       {Phase("Lobby", 10, End("D1", 10, "Lobby"))}},
      {"held end, still in champion select, then the game",
       held,
       {Phase("ChampSelect", 10, ""), Phase("GameStart", 11, End("D1", 11, "GameStart")),
        Gameflow(GF(420, 11, 7), 12, Info("D1", 12, R"("game_id":7)")),
        Live(LiveDoc("0"), 13, LStart("D1", 13))}},
      {"open draft, its game runs: ended, the game under it",
       mid_draft,
       {Phase("InProgress", 10, ""),
        Gameflow(GF(420, 11, 7), 10,
                 Lines({End("D1", 10, "InProgress"), Info("D1", 10, R"("game_id":7)")})),
        Live(LiveDoc("100.0"), 11, Lines({LStart("D1", 11), LUpdate("D1", 11, 100)}))}},
      {"open draft, another game runs: ended, the game has its own draft",
       mid_draft,
       {Phase("InProgress", 10, ""), Gameflow(GF(420, 11, 9), 10, End("D1", 10, nullptr)),
        Live(LiveDoc("0"), 11,
             Lines({Start("D11", 11, true),
                    Info("D11", 11, R"("game_id":9,"map_id":11,"queue_id":420)"),
                    End("D11", 11, "InProgress"), LStart("D11", 11)}))}},
      {"open draft, a game nothing names: ended, the game has its own draft",
       mid_draft,
       {Phase("InProgress", 10, ""),
        Live(LiveDoc("0"), 11,
             Lines({End("D1", 11, nullptr), Start("D11", 11, true), End("D11", 11, "InProgress"),
                    LStart("D11", 11)}))}},
      {"during its game: the game goes on, no second start, no event twice",
       in_game,
       {Phase("InProgress", 10, ""), Gameflow(GF(420, 11, 7), 10, Info("D1", 10, R"("game_id":7)")),
        Live(LiveDoc("110.0", Arr({Ev(2, "FirstBlood", "90.5"), Ev(3, "ChampionKill", "105")})), 11,
             LUpdate("D1", 11, 110, Arr({EvRec(3, "ChampionKill", "105")})))}},
      {"a later game after its game: a draft of its own",
       in_game,
       {Phase("InProgress", 10, ""), Gameflow(GF(420, 11, 8), 10, ""),
        Live(LiveDoc("0"), 11,
             Lines({Start("D11", 11, true),
                    Info("D11", 11, R"("game_id":8,"map_id":11,"queue_id":420)"),
                    End("D11", 11, "InProgress"), LStart("D11", 11)}))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracker_testing::RunRestart(c.before, c.after);
  }
}

TEST(TrackerTest, ContinuedIsTakenOnce) {
  Tracker first{std::string(tracker_testing::kSession)};
  first.OnSession("Create", Doc(Room("c1~a", 7)), 1);
  Tracker second{std::string(tracker_testing::kSession)};
  second.Restore(first.Memory());
  EXPECT_FALSE(second.TakeContinued());
  second.OnSession("Snapshot", Doc(Room("c1~a", 7)), 2);
  EXPECT_TRUE(second.TakeContinued());
  EXPECT_FALSE(second.TakeContinued());
}

TEST(TrackerMemoryTest, ComparedInPlaceButForTheSeq) {
  Tracker t{std::string(tracker_testing::kSession)};
  t.OnSession("Create", Doc(Room("c1~a", 7)), 1);
  t.OnSession("Update", Doc(Room("c1~a", 7)), 2);
  const TrackerMemory kept = t.Memory();
  std::int64_t seq = 0;
  EXPECT_TRUE(t.MemoryIsBut(kept, &seq));
  EXPECT_EQ(seq, 2);
  t.OnSession("Update", Doc(Room("c1~a", 7)), 3);
  EXPECT_TRUE(t.MemoryIsBut(kept, &seq)) << "only the seq moved";
  EXPECT_EQ(seq, 3);
  t.OnGameflowSession(Doc(R"({"gameData":{"queue":{"id":420}}})"), 4);
  EXPECT_FALSE(t.MemoryIsBut(kept, &seq)) << "a fact was sent";
  t.OnSession("Delete", Value(), 5);
  EXPECT_FALSE(t.MemoryIsBut(kept, &seq));
  EXPECT_TRUE(t.MemoryIsBut(t.Memory(), &seq));
  EXPECT_EQ(seq, 0) << "no open draft";
}

TEST(TrackerMemoryTest, DecodeTakesOnlyWhatARunWrites) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: taken
  } cases[] = {
      {"{}", nullptr},
      {R"({"draft":"0123456789abcde","seq":4,"chat_id":"c1~a","champ_select_game_id":7,)"
       R"("sent_info":{"queue_id":420,"other":"x"},"unknown":[1]})",
       nullptr},
      {R"({"last_draft":"0123456789abcde","held_end":"0123456789abcde",)"
       R"("live":{"last_event_id":-1,"milestones_s":[600]}})",
       nullptr},
      {"[]", "it is not a JSON object"},
      {R"({"draft":"../../etc"})", R"("draft" is not a draft id)"},
      {R"({"draft":"0123456789ABCDE"})", R"("draft" is not a draft id)"},
      {R"({"draft":"0123456789abcde","seq":-1})", R"("seq" is not a whole number in range)"},
      {R"({"seq":1.5})", R"("seq" is not a whole number in range)"},
      {R"({"sent_info":{"game_id":0}})",
       R"("sent_info" holds a fact that is not a positive whole number)"},
      {R"({"chat_id":7})", R"("chat_id" is not a room id)"},
      {R"({"held_end":"0123456789abcde"})", nullptr},
      {R"({"live":{"last_event_id":3}})", R"("live" has no draft)"},
      {R"({"last_draft":"0123456789abcde","live":{"milestones_s":["600"]}})",
       R"("milestones_s" holds a value that is not a time)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TrackerMemory m;
    std::string err;
    const bool ok = DecodeMemory(Doc(c.text), &m, &err);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << err;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(err, c.error);
    }
  }
}

}  // namespace
}  // namespace corvane
