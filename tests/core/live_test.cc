#include "core/live.h"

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

std::string Enc(const Value& v) { return Encode(v).value_or("<unencodable>"); }

// Joins the parts; appending keeps gcc's -Wrestrict false positive on
// "literal" + std::string away.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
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
       R"("ward_score":12.5})"},
      {"older patch", kOlderPlayer,
       R"({"assists":0,"champion_name":"Annie","creep_score":0,"deaths":0,"items":[],)"
       R"("kills":0,"level":1,"position":"","raw_champion_name":"game_character_displayname_Annie",)"
       R"("riot_id_game_name":"","riot_id_tag_line":"","team":"CHAOS","ward_score":0})"},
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
      // Float members as the shortest text that reads back as the same double.
      {"ward score with trailing zeros", R"({"scores":{"wardScore":3.750}})",
       R"({"assists":0,"champion_name":"","creep_score":0,"deaths":0,"items":[],"kills":0,)"
       R"("level":1,"position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":"","ward_score":3.75})"},
      {"ward score in exponent form", R"({"scores":{"wardScore":-2.50e1}})",
       R"({"assists":0,"champion_name":"","creep_score":0,"deaths":0,"items":[],"kills":0,)"
       R"("level":1,"position":"","raw_champion_name":"","riot_id_game_name":"",)"
       R"("riot_id_tag_line":"","team":"","ward_score":-25})"},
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
       R"("event_time":130.5,"killer_name":"Killer","victim_name":"Victim"})"},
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
       R"({"event_id":9,"event_name":"Multikill","event_time":2000,"kill_streak":3,)"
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
      {R"({"EventID":15,"EventName":"Ace","AcingTeam":"CHAOS","EventTime":1E+2})",
       R"({"acing_team":"CHAOS","event_id":15,"event_name":"Ace","event_time":100})"},
      {R"({"EventID":16,"EventName":"Ace","AcingTeam":"CHAOS","EventTime":0.1000000000000000055511151231257827})",
       R"({"acing_team":"CHAOS","event_id":16,"event_name":"Ace","event_time":0.1})"},
      {R"({"EventID":12,"EventName":"Ace","AcingTeam":"ORDER","Acer":"A","EventTime":1501})",
       R"({"acing_team":"ORDER","event_id":12,"event_name":"Ace","event_time":1501})"},
      {R"({"EventID":13,"EventName":"GameEnd","Result":"Win","EventTime":1890.1})",
       R"({"event_id":13,"event_name":"GameEnd","event_time":1890.1,"result":"Win"})"},
      {R"({"EventID":14,"EventName":"FirstBlood","Recipient":"Killer","EventTime":130.50})",
       R"({"event_id":14,"event_name":"FirstBlood","event_time":130.5})"},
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

TEST(HasGameEndTest, LooksForTheEndAmongTheGameEvents) {
  struct Case {
    const char* doc;
    bool want;
  } cases[] = {
      {R"({"events":{"Events":[{"EventID":0,"EventName":"GameStart"},
                               {"EventID":9,"EventName":"GameEnd","Result":"Win"}]}})",
       true},
      // Whatever its id: an end the tracker does not take still ends the game.
      {R"({"events":{"Events":[{"EventName":"GameEnd"}]}})", true},
      {R"({"events":{"Events":[{"EventID":1,"EventName":"ChampionKill"}]}})", false},
      {R"({"events":{"Events":[{"EventName":"gameend"},{"EventName":"GameEnd "}]}})", false},
      {R"({"events":{"Events":["GameEnd",null,{"EventName":["GameEnd"]}]}})", false},
      {R"({"events":{"Events":{"EventName":"GameEnd"}}})", false},
      {R"({"events":[{"EventName":"GameEnd"}]})", false},
      {R"({"EventName":"GameEnd"})", false},
      {R"({})", false},
      {R"(null)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(HasGameEnd(Doc(c.doc)), c.want);
  }
}

}  // namespace
}  // namespace corvane
