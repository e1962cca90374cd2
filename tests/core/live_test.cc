#include "core/live.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/fixtures/tracker/steps.h"
#include "core/json/json.h"
#include "core/tracker.h"

namespace corvane {
namespace {

using tracker_testing::Doc;
using tracker_testing::Lines;
using tracker_testing::Live;
using tracker_testing::Phase;
using tracker_testing::RunSteps;
using tracker_testing::Session;
using tracker_testing::Step;

std::string Enc(const Value& v) { return Encode(v).value_or("<unencodable>"); }

// Joins the parts; appending keeps gcc's -Wrestrict false positive on
// "literal" + std::string away.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// A JSON list of the given element texts.
std::string Arr(std::initializer_list<std::string_view> elements) {
  std::string out = "[";
  for (std::string_view e : elements) {
    if (out.size() > 1) out += ',';
    out += e;
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------
// Riot ids

TEST(SplitRiotIDTest, PrefersThePairThenNameHashTag) {
  struct Case {
    const char* player;
    const char* game_name;
    const char* tag_line;
  } cases[] = {
      {R"({"riotIdGameName":"Hide on bush","riotIdTagLine":"KR1","riotId":"X#Y",
          "summonerName":"Z#W"})",
       "Hide on bush", "KR1"},
      {R"({"riotIdGameName":"Solo"})", "Solo", ""},
      {R"({"riotIdGameName":"Solo","riotIdTagLine":""})", "Solo", ""},
      {R"({"riotIdGameName":"G","riotId":"R#T"})", "R", "T"},
      {R"({"riotId":"Name#TAG#extra"})", "Name", "TAG#extra"},
      {R"({"riotId":"#TAG","summonerName":"Old Name#EUW"})", "Old Name", "EUW"},
      {R"({"riotId":"Name#","summonerName":"Bare"})", "", ""},
      {R"({"riotId":5,"summonerName":"Sum#1"})", "Sum", "1"},
      {R"({"summonerName":"Bare Name"})", "", ""},
      {R"({"riotIdGameName":5,"riotIdTagLine":"T"})", "", ""},
      {R"({"riotIdGameName":"","riotIdTagLine":"T","riotId":"A#B"})", "A", "B"},
      {R"({})", "", ""},
      {R"(null)", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.player);
    RiotID id = splitRiotID(Doc(c.player));
    EXPECT_EQ(id.game_name, c.game_name);
    EXPECT_EQ(id.tag_line, c.tag_line);
  }
}

TEST(ActiveRiotIDTest, NamesTheLocalPlayerWhenTheDocumentDoes) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"({})", ""},
      {R"({"activePlayer":"Faker#KR1"})", ""},
      // A spectator's document.
      {R"({"activePlayer":{"error":"Spectator mode doesn't currently support this feature"}})", ""},
      {R"({"activePlayer":{"summonerName":"Bare"}})", "Bare"},
      {R"({"activePlayer":{"summonerName":"Old Name#EUW","level":3}})", "Old Name#EUW"},
      {R"({"activePlayer":{"riotId":"Hide on bush#KR1","riotIdGameName":"Hide on bush",
          "riotIdTagLine":"KR1","summonerName":"Hide on bush#KR1"}})",
       "Hide on bush#KR1"},
      {R"({"activePlayer":{"riotIdGameName":"G"}})", ""},
      {R"({"activePlayer":{"riotId":"NoTag","summonerName":"S#1"}})", "S#1"},
      {R"({"activePlayer":{"riotId":"NoTag","summonerName":"Other"}})", "NoTag"},
      {R"({"activePlayer":{"riotId":"","summonerName":"Other"}})", "Other"},
      {R"({"activePlayer":{"riotId":"#x","summonerName":7}})", "#x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(activeRiotID(Doc(c.doc)), c.want);
  }
}

// ---------------------------------------------------------------------------
// Small conversions

TEST(LiveConversionsTest, CountStringIntOr) {
  struct Case {
    const char* value;
    const char* count_or_7;
    const char* string_or;
    std::int64_t int_or_7;
  } cases[] = {
      {"3", "3", "", 3},         {"-2", "-2", "", -2}, {"true", "true", "", 7},
      {"false", "false", "", 7}, {"2.5", "7", "", 7},  {"3.0", "7", "", 7},
      {R"("3")", "7", "3", 7},   {"null", "7", "", 7}, {R"("")", "7", "", 7},
      {"[1]", "7", "", 7},       {"1e2", "7", "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Value v = Doc(c.value);
    EXPECT_EQ(Enc(countOr(v, 7)), c.count_or_7);
    EXPECT_EQ(stringOr(v), c.string_or);
    EXPECT_EQ(intOr(v, 7), c.int_or_7);
  }
}

TEST(TreeIntoTest, AddsIdAndNameUnderThePrefix) {
  struct Case {
    const char* tree;
    const char* want;
  } cases[] = {
      {R"({"displayName":"Electrocute","id":8112,"rawDescription":"x"})",
       R"({"keystone":"Electrocute","keystone_id":8112})"},
      {R"({"id":8112})", R"({"keystone_id":8112})"},
      {R"({"displayName":"Electrocute","id":"8112"})", R"({"keystone":"Electrocute"})"},
      {R"({"displayName":"","id":8112.0})", R"({})"},
      {R"([{"id":8112}])", R"({})"},
      {R"(null)", R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    RecordMembers m;
    treeInto(m, Doc(c.tree), "keystone");
    EXPECT_EQ(Enc(Value::Obj(std::move(m))), c.want);
  }
}

// ---------------------------------------------------------------------------
// Player records

// A player of a recent patch, members the records leave out included.
constexpr const char* kModernPlayer = R"({
  "championName":"Ahri","isBot":false,"isDead":true,
  "items":[{"canUse":true,"consumable":false,"count":1,"displayName":"Doran's Ring",
            "itemID":1056,"price":400,"rawDescription":"GeneratedTip_Item_1056_Description",
            "rawDisplayName":"Item_1056_Name","slot":0},
           {"canUse":true,"consumable":true,"count":2,"displayName":"Health Potion",
            "itemID":2003,"price":50,"rawDescription":"d","rawDisplayName":"n","slot":1}],
  "level":11,"position":"MIDDLE","rawChampionName":"game_character_displayname_Ahri",
  "rawSkinName":"game_character_skin_displayname_Ahri_1","respawnTimer":12.35,
  "riotId":"Hide on bush#KR1","riotIdGameName":"Hide on bush","riotIdTagLine":"KR1",
  "runes":{"keystone":{"displayName":"Electrocute","id":8112,"rawDescription":"d",
                       "rawDisplayName":"n"},
           "primaryRuneTree":{"displayName":"Domination","id":8100,"rawDescription":"d"},
           "secondaryRuneTree":{"displayName":"Sorcery","id":8200,"rawDescription":"d"}},
  "scores":{"assists":3,"creepScore":120,"deaths":2,"kills":5,"wardScore":12.50},
  "skinID":1,"skinName":"Dynasty Ahri","summonerName":"Hide on bush#KR1",
  "summonerSpells":{"summonerSpellOne":{"displayName":"Flash","rawDescription":"d"},
                    "summonerSpellTwo":{"displayName":"Ignite","rawDescription":"d"}},
  "team":"ORDER"})";

// A player of an older patch: named only by summonerName.
constexpr const char* kOlderPlayer = R"({
  "championName":"Annie","isBot":false,"isDead":false,"items":[],"level":1,
  "position":"","rawChampionName":"game_character_displayname_Annie","respawnTimer":0.0,
  "runes":{"keystone":{"displayName":"","id":"8214"},"primaryRuneTree":null,
           "secondaryRuneTree":{"id":8300,"displayName":7}},
  "scores":{"assists":0,"creepScore":0,"deaths":0,"kills":0,"wardScore":0.0},
  "skinID":0,"summonerName":"OldName",
  "summonerSpells":{"summonerSpellOne":{"displayName":""},
                    "summonerSpellTwo":{"displayName":"Flash"}},
  "team":"CHAOS"})";

TEST(TrimLiveStartPlayerTest, KeepsNamesChampionSpellsAndRunes) {
  struct Case {
    const char* name;
    const char* player;
    const char* want;
  } cases[] = {
      {"recent patch", kModernPlayer,
       R"({"champion_name":"Ahri","keystone":"Electrocute","keystone_id":8112,)"
       R"("position":"MIDDLE","primary_tree":"Domination","primary_tree_id":8100,)"
       R"("raw_champion_name":"game_character_displayname_Ahri",)"
       R"("riot_id_game_name":"Hide on bush","riot_id_tag_line":"KR1",)"
       R"("secondary_tree":"Sorcery","secondary_tree_id":8200,"spells":["Flash","Ignite"],)"
       R"("team":"ORDER"})"},
      {"older patch", kOlderPlayer,
       R"({"champion_name":"Annie","position":"",)"
       R"("raw_champion_name":"game_character_displayname_Annie","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","secondary_tree_id":8300,"spells":["Flash"],"team":"CHAOS"})"},
      {"empty player", "{}",
       R"({"champion_name":"","position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":""})"},
      {"members of other kinds",
       R"({"championName":5,"team":null,"position":["TOP"],"rawChampionName":true,
          "summonerSpells":[{"displayName":"Flash"}],"runes":"Electrocute"})",
       R"({"champion_name":"","position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":""})"},
      {"spell objects of other kinds",
       R"({"summonerSpells":{"summonerSpellOne":"Flash","summonerSpellTwo":{"displayName":"Heal"}}})",
       R"({"champion_name":"","position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","spells":["Heal"],"team":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enc(trimLiveStartPlayer(Doc(c.player))), c.want);
  }
}

TEST(TrimLiveUpdatePlayerTest, KeepsScoresItemsAndDeathState) {
  struct Case {
    const char* name;
    const char* player;
    const char* want;
  } cases[] = {
      {"recent patch", kModernPlayer,
       R"({"assists":3,"champion_name":"Ahri","creep_score":120,"deaths":2,"is_dead":true,)"
       R"("items":[{"count":1,"id":1056,"name":"Doran's Ring","price":400,"slot":0},)"
       R"({"consumable":true,"count":2,"id":2003,"name":"Health Potion","price":50,"slot":1}],)"
       R"("kills":5,"level":11,"position":"MIDDLE",)"
       R"("raw_champion_name":"game_character_displayname_Ahri","respawn_timer":12.3,)"
       R"("riot_id_game_name":"Hide on bush","riot_id_tag_line":"KR1","team":"ORDER",)"
       R"("ward_score":12.50})"},
      {"older patch", kOlderPlayer,
       R"({"assists":0,"champion_name":"Annie","creep_score":0,"deaths":0,"items":[],)"
       R"("kills":0,"level":1,"position":"","raw_champion_name":"game_character_displayname_Annie",)"
       R"("riot_id_game_name":"","riot_id_tag_line":"","team":"CHAOS","ward_score":0.0})"},
      {"no scores, no level, no items", R"({"team":"ORDER"})",
       R"({"assists":0,"champion_name":"","creep_score":0,"deaths":0,"items":[],"kills":0,)"
       R"("level":1,"position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":"ORDER","ward_score":0})"},
      {"members of other kinds",
       R"({"level":12.0,"scores":[5],"items":{"0":{"itemID":1}},"isDead":"true",
          "respawnTimer":"5"})",
       R"({"assists":0,"champion_name":"","creep_score":0,"deaths":0,"items":[],"kills":0,)"
       R"("level":1,"position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":"","ward_score":0})"},
      {"scores of other kinds",
       R"({"level":"12","scores":{"kills":"5","deaths":1.0,"assists":null,"creepScore":true,
          "wardScore":"3"}})",
       R"({"assists":0,"champion_name":"","creep_score":0,"deaths":0,"items":[],"kills":0,)"
       R"("level":1,"position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":"","ward_score":0})"},
      {"ward score beyond a double", R"({"scores":{"wardScore":1e400}})",
       R"({"assists":0,"champion_name":"","creep_score":0,"deaths":0,"items":[],"kills":0,)"
       R"("level":1,"position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":"","ward_score":0})"},
      {"ward score in exponent form", R"({"scores":{"wardScore":-2.50e1}})",
       R"({"assists":0,"champion_name":"","creep_score":0,"deaths":0,"items":[],"kills":0,)"
       R"("level":1,"position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":"","ward_score":-2.50e1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enc(trimLiveUpdatePlayer(Doc(c.player))), c.want);
  }
}

TEST(TrimLiveUpdatePlayerTest, DeathState) {
  struct Case {
    const char* members;
    const char* want;  // is_dead and respawn_timer members as encoded, or ""
  } cases[] = {
      {R"("isDead":true,"respawnTimer":12.35)", R"("is_dead":true,"respawn_timer":12.3)"},
      {R"("isDead":false,"respawnTimer":13.65)", R"("respawn_timer":13.7)"},
      {R"("isDead":true,"respawnTimer":0.04)", R"("is_dead":true,"respawn_timer":0)"},
      {R"("isDead":1,"respawnTimer":0)", ""},
      {R"("respawnTimer":-3.5)", ""},
      {R"("respawnTimer":9.96)", R"("respawn_timer":10)"},
      {R"("respawnTimer":0.25)", R"("respawn_timer":0.2)"},
      {R"("respawnTimer":null)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    Value rec = trimLiveUpdatePlayer(Doc(Cat({"{", c.members, "}"})));
    std::vector<Object::Member> death;
    for (const char* name : {"is_dead", "respawn_timer"}) {
      if (const Value* v = rec.object().find(name)) death.emplace_back(name, *v);
    }
    std::string got = Enc(Value::Obj(std::move(death)));
    EXPECT_EQ(got.substr(1, got.size() - 2), c.want);
  }
}

TEST(TrimLiveUpdatePlayerTest, ItemRecords) {
  struct Case {
    const char* item;
    const char* want;  // the item record, or "" for none
  } cases[] = {
      {R"({"canUse":true,"consumable":false,"count":1,"displayName":"Doran's Blade",
          "itemID":1055,"price":450,"rawDescription":"d","rawDisplayName":"n","slot":0})",
       R"({"count":1,"id":1055,"name":"Doran's Blade","price":450,"slot":0})"},
      {R"({"consumable":true,"count":2,"displayName":"Health Potion","itemID":2003,"price":50,
          "slot":6})",
       R"({"consumable":true,"count":2,"id":2003,"name":"Health Potion","price":50,"slot":6})"},
      {R"({"itemID":0,"displayName":"Nothing"})", ""},
      {R"({"itemID":"1055"})", ""},
      {R"({"itemID":-5})", ""},
      {R"({"itemID":1055.0})", ""},
      {R"({"displayName":"No id"})", ""},
      {R"(1055)", ""},
      {R"(null)", ""},
      {R"({"itemID":3340})", R"({"count":1,"id":3340,"name":"","price":0})"},
      {R"({"itemID":3340,"count":true,"price":false})",
       R"({"count":true,"id":3340,"name":"","price":false})"},
      {R"({"itemID":3340,"count":"2","price":2.5,"consumable":"true","displayName":5})",
       R"({"count":1,"id":3340,"name":"","price":0})"},
      {R"({"itemID":3340,"slot":-1})", R"({"count":1,"id":3340,"name":"","price":0})"},
      {R"({"itemID":3340,"slot":"1"})", R"({"count":1,"id":3340,"name":"","price":0})"},
      {R"({"itemID":3340,"slot":0})", R"({"count":1,"id":3340,"name":"","price":0,"slot":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Value rec = trimLiveUpdatePlayer(Doc(Cat({R"({"items":[)", c.item, "]}"})));
    std::string want = Cat({"[", c.want, "]"});
    EXPECT_EQ(Enc(rec["items"]), want);
  }
}

TEST(TrimPlayersTest, TrimsTheObjectsInOrder) {
  Value players = Doc(R"([{"team":"ORDER"},1,null,[{"team":"X"}],{"team":"CHAOS"}])");
  Value out = trimPlayers(players, &trimLiveStartPlayer);
  ASSERT_EQ(out.list().size(), 2u);
  EXPECT_EQ(out.at(0)["team"].text(), "ORDER");
  EXPECT_EQ(out.at(1)["team"].text(), "CHAOS");
  EXPECT_EQ(Enc(trimPlayers(Doc(R"({"team":"ORDER"})"), &trimLiveUpdatePlayer)), "[]");
  EXPECT_EQ(Enc(trimPlayers(Value(), &trimLiveUpdatePlayer)), "[]");
}

// ---------------------------------------------------------------------------
// Game event records

TEST(TrimLiveEventTest, KeepsNotableEvents) {
  struct Case {
    const char* event;
    const char* want;  // the record, or "" for none
  } cases[] = {
      {R"({"Assisters":["Bot A","","Bot C",5],"EventID":3,"EventName":"ChampionKill",
          "EventTime":130.50,"KillerName":"Killer","VictimName":"Victim"})",
       R"({"assisters":["Bot A","Bot C"],"event_id":3,"event_name":"ChampionKill",)"
       R"("event_time":130.50,"killer_name":"Killer","victim_name":"Victim"})"},
      {R"({"EventID":0,"EventName":"GameStart","EventTime":0.0})", ""},
      {R"({"EventID":1,"EventName":"MinionsSpawning","EventTime":65.0})", ""},
      {R"({"EventID":3,"EventName":"championkill"})", ""},
      {R"({"EventID":3,"EventName":5})", ""},
      {R"({"EventID":"3","EventName":"ChampionKill"})", ""},
      {R"({"EventID":3.0,"EventName":"ChampionKill"})", ""},
      {R"({"EventName":"ChampionKill"})", ""},
      {R"({"EventID":4,"EventName":"DragonKill","DragonType":"Fire","Stolen":"False",
          "KillerName":"Killer","Assisters":[],"EventTime":612.2})",
       R"({"dragon_type":"Fire","event_id":4,"event_name":"DragonKill","event_time":612.2,)"
       R"("killer_name":"Killer","stolen":false})"},
      {R"({"EventID":9,"EventName":"Multikill","KillStreak":3,"KillerName":"K",
          "EventTime":2e3})",
       R"({"event_id":9,"event_name":"Multikill","event_time":2e3,"kill_streak":3,)"
       R"("killer_name":"K"})"},
      {R"({"EventID":9,"EventName":"Multikill","KillStreak":"3","KillerName":""})",
       R"({"event_id":9,"event_name":"Multikill","event_time":0})"},
      {R"({"EventID":10,"EventName":"TurretKilled","TurretKilled":"Turret_T2_R_03_A",
          "KillerName":"Minion_T100L1S11N0121","Assisters":"x","EventTime":"12"})",
       R"({"event_id":10,"event_name":"TurretKilled","event_time":0,)"
       R"("killer_name":"Minion_T100L1S11N0121","turret_killed":"Turret_T2_R_03_A"})"},
      {R"({"EventID":11,"EventName":"InhibKilled","InhibKilled":"Barracks_T2_L1",
          "EventTime":1e400})",
       R"({"event_id":11,"event_name":"InhibKilled","event_time":0,)"
       R"("inhib_killed":"Barracks_T2_L1"})"},
      {R"({"EventID":12,"EventName":"Ace","AcingTeam":"ORDER","Acer":"A","EventTime":1501})",
       R"({"acing_team":"ORDER","event_id":12,"event_name":"Ace","event_time":1501})"},
      {R"({"EventID":13,"EventName":"GameEnd","Result":"Win","EventTime":1890.1})",
       R"({"event_id":13,"event_name":"GameEnd","event_time":1890.1,"result":"Win"})"},
      {R"({"EventID":14,"EventName":"FirstBlood","Recipient":"Killer","EventTime":130.50})",
       R"({"event_id":14,"event_name":"FirstBlood","event_time":130.50})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    auto rec = trimLiveEvent(Doc(c.event));
    EXPECT_EQ(rec ? Enc(*rec) : "", c.want);
  }
}

TEST(TrimLiveEventTest, StolenAsBooleanOrTheGamesText) {
  struct Case {
    const char* stolen;
    const char* want;  // the stolen member as encoded, or "" for none
  } cases[] = {
      {"true", "true"},
      {"false", "false"},
      {R"("True")", "true"},
      {R"("False")", "false"},
      {R"("TRUE")", "true"},
      {R"("false")", "false"},
      {R"("yes")", ""},
      {R"("")", ""},
      {"1", ""},
      {"null", ""},
      {R"(" True")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stolen);
    auto rec = trimLiveEvent(
        Doc(Cat({R"({"EventID":1,"EventName":"BaronKill","Stolen":)", c.stolen, "}"})));
    ASSERT_TRUE(rec.has_value());
    const Value* v = rec->object().find("stolen");
    EXPECT_EQ(v ? Enc(*v) : "", c.want);
  }
  auto without = trimLiveEvent(Doc(R"({"EventID":1,"EventName":"BaronKill"})"));
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->object().contains("stolen"));
}

TEST(TrimLiveEventTest, ThirteenNamesGiveRecords) {
  ASSERT_EQ(liveEventNames.size(), 13u);
  for (std::string_view name : liveEventNames) {
    SCOPED_TRACE(name);
    auto rec = trimLiveEvent(
        Value::Obj({{"EventID", Value::Int(1)}, {"EventName", Value::String(std::string(name))}}));
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ((*rec)["event_name"].text(), name);
  }
  for (const char* other : {"GameStart", "MinionsSpawning", "FirstBrickk", "Baronkill",
                            "InhibRespawningSoon", "InhibRespawned", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(trimLiveEvent(
        Value::Obj({{"EventID", Value::Int(1)}, {"EventName", Value::String(other)}})));
  }
}

// ---------------------------------------------------------------------------
// The live game tracker, as series of polls.

// One player, a spectator's activePlayer (so no active_riot_id).
std::string LiveDoc(const std::string& game_time, const std::string& events = "[]") {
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
std::string End(const std::string& d, int ts, const char* next_phase) {
  return Cat({R"({"client_ts":)", std::to_string(ts), R"(,"draft":")", d, R"(","next_phase":")",
              next_phase, R"(","type":"draft_end"})"});
}
std::string Ev(int id, const char* name, const char* time) {
  return Cat({R"({"EventID":)", std::to_string(id), R"(,"EventName":")", name, R"(","EventTime":)",
              time, "}"});
}
std::string EvRec(int id, const char* name, const char* time) {
  return Cat({R"({"event_id":)", std::to_string(id), R"(,"event_name":")", name,
              R"(","event_time":)", time, "}"});
}

const std::string kS = R"({"myTeam":[],"actions":[]})";
const std::string kStartAndState1 =
    R"({"client_ts":1,"draft":"D1","resumed":false,"type":"draft_start"})"
    "\n"
    R"({"client_ts":1,"draft":"D1","seq":1,"state":{"actions":[],"myTeam":[],"theirTeam":[]},)"
    R"("type":"draft_state"})";

// A draft D1 that ended at ts 3 in "InProgress".
std::vector<Step> EndedDraft(std::vector<Step> then) {
  std::vector<Step> steps = {Session("Create", kS, 1, kStartAndState1), Phase("InProgress", 2, ""),
                             Session("Delete", "", 3, End("D1", 3, "InProgress"))};
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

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

TEST(OnLiveGameTest, DraftEndAndWhoseGameItIs) {
  RunScenarios({
      {"no draft recorded in this run: nothing",
       {Live(LiveDoc("100.0"), 1, ""), Phase("InProgress", 2, ""), Live(LiveDoc("130.0"), 3, "")}},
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

TEST(OnLiveGameTest, UpdatesFollowTheGameClock) {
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

TEST(OnLiveGameTest, NewGameEvents) {
  const std::string first4 = Ev(0, "GameStart", "0.02") + "," + Ev(1, "MinionsSpawning", "65") +
                             "," + Ev(2, "FirstBlood", "130.50") + "," +
                             Ev(3, "ChampionKill", "130.50") + "," + Ev(4, "FirstBrick", "600.1");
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

TEST(OnLiveGameTest, GameDataMembers) {
  struct Case {
    const char* name;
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
    std::string want = std::string_view(c.update).empty() ? c.start : Lines({c.start, c.update});
    RunSteps(EndedDraft({Live(c.doc, 10, want)}));
  }
}

}  // namespace
}  // namespace corvane
