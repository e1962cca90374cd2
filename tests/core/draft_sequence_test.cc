// Whole drafts and the games that follow them, message by message, as the
// League Client and the game report them. Every record is compared, encoded,
// with the text the event service is to receive.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/tracker.h"

namespace corvane {
namespace {

constexpr std::string_view kSession = "6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64";

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

Value Doc(const std::string& json) {
  std::string err;
  auto v = Decode(json, &err, /*whole=*/true);
  if (!v) ADD_FAILURE() << "bad test document: " << err << "\n" << json;
  return v.value_or(Value());
}

enum class Op { kSession, kPhase, kGameflow, kLive };

struct Message {
  Op op;
  std::string arg;  // event type of a session, or the phase
  std::string doc;
  std::int64_t ts;
  std::vector<std::string> want;  // the encoded records, in order
};

void Feed(const std::vector<Message>& messages) {
  Tracker tracker{std::string(kSession)};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    SCOPED_TRACE(testing::Message() << "message " << i + 1 << " at " << m.ts);
    Events got;
    switch (m.op) {
      case Op::kSession:
        got = tracker.OnSession(m.arg, m.doc.empty() ? Value() : Doc(m.doc), m.ts);
        break;
      case Op::kPhase:
        got = tracker.OnPhase(m.arg, m.ts);
        break;
      case Op::kGameflow:
        got = tracker.OnGameflowSession(Doc(m.doc), m.ts);
        break;
      case Op::kLive:
        got = tracker.OnLiveGame(Doc(m.doc), m.ts);
        break;
    }
    std::vector<std::string> texts;
    for (const Value& e : got) texts.push_back(Encode(e).value_or("<unencodable>"));
    EXPECT_EQ(texts, m.want);
  }
}

// ---------------------------------------------------------------------------
// Documents of a recent patch, shaped like the client's and the game's own.

// A champion-select team member; the state keeps seven of its members.
std::string Member(int cell, const char* position, int champion, int intent, const char* name,
                   const char* tag, const char* puuid, int team) {
  return Cat({R"({"assignedPosition":")",
              position,
              R"(","cellId":)",
              std::to_string(cell),
              R"(,"championId":)",
              std::to_string(champion),
              R"(,"championPickIntent":)",
              std::to_string(intent),
              R"(,"entitledFeatureType":"NONE","gameName":")",
              name,
              R"(","internalName":"","isHumanoid":false,"nameVisibilityType":")",
              team == 1 ? "VISIBLE" : "HIDDEN",
              R"(","obfuscatedPuuid":"","obfuscatedSummonerId":0,"pickMode":0,"pickTurn":0,)"
              R"("playerAlias":"","playerType":"PLAYER","puuid":")",
              puuid,
              R"(","selectedSkinId":0,"spell1Id":4,"spell2Id":14,"summonerId":)",
              team == 1 ? "1001" : "0",
              R"(,"tagLine":")",
              tag,
              R"(","team":)",
              std::to_string(team),
              R"(,"wardSkinId":-1})"});
}

std::string Action(int id, int actor, int champion, bool completed, bool in_progress,
                   const char* type) {
  return Cat({R"({"actorCellId":)", std::to_string(actor), R"(,"championId":)",
              std::to_string(champion), R"(,"completed":)", completed ? "true" : "false",
              R"(,"id":)", std::to_string(id), R"(,"isAllyAction":)", actor < 5 ? "true" : "false",
              R"(,"isInProgress":)", in_progress ? "true" : "false", R"(,"pickTurn":1,"type":")",
              type, R"("})"});
}

// The session around its changing parts: actions, teams and timer.
std::string ChampSelect(const std::string& actions, const std::string& my_team,
                        const std::string& their_team, const std::string& timer,
                        const char* my_bans) {
  return Cat({R"({"actions":)", actions,
              R"(,"allowBattleBoost":false,"allowDuplicatePicks":false,"allowLockedEvents":false,)"
              R"("allowRerolling":false,"allowSkinSelection":true,)"
              R"("bans":{"myTeamBans":)",
              my_bans,
              R"(,"numBans":2,"theirTeamBans":[]},)"
              R"("benchChampionIds":[],"benchEnabled":false,"boostableSkinCount":1,)"
              R"("chatDetails":{"mucJwtDto":{"channelClaim":"","domain":"champ-select",)"
              R"("jwt":"eyJhbGciOi","targetRegion":"euw1"},"multiUserChatId":"c1~4f2e",)"
              R"("multiUserChatPassword":"p4ss"},"counter":7,"gameId":7012345678,)"
              R"("hasSimultaneousBans":true,"hasSimultaneousPicks":false,"isCustomGame":false,)"
              R"("isSpectating":false,"localPlayerCellId":0,"lockedEventIndex":-1,"myTeam":)",
              my_team,
              R"(,"pickOrderSwaps":[],"recoveryCounter":0,"rerollsRemaining":0,)"
              R"("skipChampionSelect":false,"theirTeam":)",
              their_team, R"(,"timer":)", timer, R"(,"trades":[]})"});
}

std::string Timer(const char* phase, const char* left, const char* total, const char* now) {
  return Cat({R"({"adjustedTimeLeftInPhase":)", left, R"(,"internalNowInEpochMs":)", now,
              R"(,"isInfinite":false,"phase":")", phase, R"(","totalTimeInPhase":)", total, "}"});
}

std::string Teams(int me, int me_intent, int ally, int enemy1, int enemy2, bool mine) {
  if (mine) {
    return Cat({"[", Member(0, "middle", me, me_intent, "Hide on bush", "KR1", "0b1c7e2d-me", 1),
                ",", Member(1, "jungle", ally, 0, "Ally", "EUW", "5f3a9c10-ally", 1), "]"});
  }
  return Cat({"[", Member(5, "", enemy1, 0, "", "", "", 2), ",",
              Member(6, "", enemy2, 0, "", "", "", 2), "]"});
}

std::string GameflowSession(const char* phase, const char* game_id) {
  return Cat({R"({"gameClient":{"observerServerIp":"","observerServerPort":0,"running":false,)"
              R"("serverIp":"","serverPort":0,"visible":false},"gameData":{"gameId":)",
              game_id,
              R"(,"gameName":"","isCustomGame":false,"password":"","playerChampionSelections":[],)"
              R"("queue":{"allowablePremadeSizes":[1,2],"areFreeChampionsAllowed":true,)"
              R"("description":"Ranked Solo/Duo","gameMode":"CLASSIC","id":420,"isRanked":true,)"
              R"("mapId":11,"name":"Ranked Solo/Duo","type":"RANKED_SOLO_5x5"},)"
              R"("spectatorsAllowed":false,"teamOne":[],"teamTwo":[]},)"
              R"("gameDodge":{"dodgeIds":[],"phase":"None","state":"Invalid"},)"
              R"("map":{"assets":{"game-select-icon-active":"/lol-game-data/assets/x.png"},)"
              R"("description":"","gameMode":"CLASSIC","id":11,"isRGM":false,"mapStringId":"SR",)"
              R"("name":"Summoner's Rift","platformId":"","platformName":""},"phase":")",
              phase, R"("})"});
}

std::string Item(const char* id, const char* name, const char* count, const char* price,
                 const char* slot, bool consumable) {
  return Cat({R"({"canUse":)", consumable ? "true" : "false", R"(,"consumable":)",
              consumable ? "true" : "false", R"(,"count":)", count, R"(,"displayName":")", name,
              R"(","itemID":)", id, R"(,"price":)", price,
              R"(,"rawDescription":"GeneratedTip_Item_)", id,
              R"(_Description","rawDisplayName":"Item_)", id, R"(_Name","slot":)", slot, "}"});
}

std::string Rune(const char* name, const char* id) {
  return Cat({R"({"displayName":")", name, R"(","id":)", id, R"(,"rawDescription":"perk_tooltip_)",
              id, R"(","rawDisplayName":"perk_displayname_)", id, R"("})"});
}

// A float member's text as records carry it: the shortest that reads back
// as the same double.
std::string Shortest(const char* number) {
  return Encode(Value::Float(std::strtod(number, nullptr))).value_or("<unencodable>");
}

struct Stats {
  const char* level;
  const char* kills;
  const char* deaths;
  const char* assists;
  const char* cs;
  const char* ward;
  const char* dead;
  const char* respawn;
};

std::string Player(const char* champion, const char* position, const char* name, const char* tag,
                   const std::string& items, const Stats& s, const std::string& runes,
                   const char* spell2, const char* team) {
  return Cat({R"({"championName":")",
              champion,
              R"(","isBot":false,"isDead":)",
              s.dead,
              R"(,"items":)",
              items,
              R"(,"level":)",
              s.level,
              R"(,"position":")",
              position,
              R"(","rawChampionName":"game_character_displayname_)",
              champion,
              R"(","rawSkinName":"game_character_skin_displayname_)",
              champion,
              R"(_1","respawnTimer":)",
              s.respawn,
              R"(,"riotId":")",
              name,
              "#",
              tag,
              R"(","riotIdGameName":")",
              name,
              R"(","riotIdTagLine":")",
              tag,
              R"(","runes":)",
              runes,
              R"(,"scores":{"assists":)",
              s.assists,
              R"(,"creepScore":)",
              s.cs,
              R"(,"deaths":)",
              s.deaths,
              R"(,"kills":)",
              s.kills,
              R"(,"wardScore":)",
              s.ward,
              R"(},"skinID":1,"skinName":"Dynasty","summonerName":")",
              name,
              "#",
              tag,
              R"(","summonerSpells":{"summonerSpellOne":{"displayName":"Flash",)"
              R"("rawDescription":"GeneratedTip_SummonerSpell_SummonerFlash_Description",)"
              R"("rawDisplayName":"GeneratedTip_SummonerSpell_SummonerFlash_DisplayName"},)"
              R"("summonerSpellTwo":{"displayName":")",
              spell2,
              R"(","rawDescription":"d","rawDisplayName":"n"}},"team":")",
              team,
              R"("})"});
}

const std::string kAhriRunes =
    Cat({R"({"keystone":)", Rune("Electrocute", "8112"), R"(,"primaryRuneTree":)",
         Rune("Domination", "8100"), R"(,"secondaryRuneTree":)", Rune("Sorcery", "8200"), "}"});
const std::string kYasuoRunes =
    Cat({R"({"keystone":)", Rune("Conqueror", "8010"), R"(,"primaryRuneTree":)",
         Rune("Precision", "8000"), R"(,"secondaryRuneTree":)", Rune("Resolve", "8400"), "}"});

const std::string kAhriEarlyItems =
    Cat({"[", Item("1056", "Doran's Ring", "1", "400", "0", false), ",",
         Item("2003", "Health Potion", "2", "50", "1", true), ",",
         Item("3340", "Stealth Ward", "1", "0", "6", false), "]"});
const std::string kAhriMidItems =
    Cat({"[", Item("1056", "Doran's Ring", "1", "400", "0", false), ",",
         Item("6655", "Luden's Companion", "1", "2750", "1", false), ",",
         Item("3340", "Stealth Ward", "1", "0", "6", false), "]"});
const std::string kAhriLateItems =
    Cat({"[", Item("1056", "Doran's Ring", "1", "400", "0", false), ",",
         Item("6655", "Luden's Companion", "1", "2750", "1", false), ",",
         Item("3020", "Sorcerer's Shoes", "1", "1100", "2", false), ",",
         Item("3340", "Stealth Ward", "1", "0", "6", false), "]"});
const std::string kYasuoItems = Cat({"[", Item("1055", "Doran's Blade", "1", "450", "0", false),
                                     ",", Item("1001", "Boots", "1", "300", "1", false), "]"});

const char* kActivePlayer =
    R"({"abilities":{"E":{"abilityLevel":0,"displayName":"Charm","id":"AhriE"}},)"
    R"("championStats":{"abilityPower":0.0,"armor":21.0,"attackRange":550.0},)"
    R"("currentGold":500.0,"fullRunes":{"generalRunes":[]},"level":1,)"
    R"("riotId":"Hide on bush#KR1","riotIdGameName":"Hide on bush","riotIdTagLine":"KR1",)"
    R"("summonerName":"Hide on bush#KR1","teamRelativeColors":true})";

// The game's event list up to and including event `last`.
std::string EventsUpTo(int last) {
  static const char* const kAll[] = {
      R"({"EventID":0,"EventName":"GameStart","EventTime":0.034})",
      R"({"EventID":1,"EventName":"MinionsSpawning","EventTime":65.0})",
      R"({"EventID":2,"EventName":"FirstBlood","EventTime":130.5,"Recipient":"Hide on bush"})",
      R"({"Assisters":["Ally"],"EventID":3,"EventName":"ChampionKill","EventTime":130.5,)"
      R"("KillerName":"Hide on bush","VictimName":"Enemy"})",
      R"({"Assisters":[],"DragonType":"Fire","EventID":4,"EventName":"DragonKill",)"
      R"("EventTime":151.2,"KillerName":"Ally","Stolen":"False"})",
      R"({"Assisters":["Hide on bush"],"EventID":5,"EventName":"HordeKill","EventTime":420.4,)"
      R"("KillerName":"Ally","Stolen":"False"})",
      R"({"EventID":6,"EventName":"FirstBrick","EventTime":845.0,"KillerName":"Hide on bush"})",
      R"({"Assisters":[],"EventID":7,"EventName":"TurretKilled","EventTime":845.0,)"
      R"("KillerName":"Hide on bush","TurretKilled":"Turret_T2_C_05_A"})",
      R"({"Assisters":["Hide on bush"],"EventID":8,"EventName":"BaronKill","EventTime":1240.2,)"
      R"("KillerName":"Ally","Stolen":"True"})",
      R"({"EventID":9,"EventName":"Multikill","EventTime":1245.0,"KillStreak":2,)"
      R"("KillerName":"Hide on bush"})",
      R"({"Assisters":[],"EventID":10,"EventName":"InhibKilled","EventTime":1249.9,)"
      R"("InhibKilled":"Barracks_T2_C1","KillerName":"Hide on bush"})",
      R"({"Acer":"Hide on bush","AcingTeam":"ORDER","EventID":11,"EventName":"Ace",)"
      R"("EventTime":1801.5})",
      R"({"EventID":12,"EventName":"GameEnd","EventTime":1802.0,"Result":"Win"})",
  };
  std::string out = "[";
  for (int i = 0; i <= last; ++i) {
    if (i > 0) out += ',';
    out += kAll[i];
  }
  out += ']';
  return out;
}

std::string Poll(const char* game_time, const char* terrain, int last_event,
                 const std::string& ahri_items, const Stats& ahri, const Stats& yasuo) {
  return Cat({R"({"activePlayer":)", kActivePlayer, R"(,"allPlayers":[)",
              Player("Ahri", "MIDDLE", "Hide on bush", "KR1", ahri_items, ahri, kAhriRunes,
                     "Ignite", "ORDER"),
              ",",
              Player("Yasuo", "MIDDLE", "Enemy", "NA1", kYasuoItems, yasuo, kYasuoRunes, "Teleport",
                     "CHAOS"),
              R"(],"events":{"Events":)", EventsUpTo(last_event),
              R"(},"gameData":{"gameMode":"CLASSIC","gameTime":)", game_time,
              R"(,"mapName":"Map11","mapNumber":11,"mapTerrain":")", terrain, R"("}})"});
}

TEST(DraftSequenceTest, RankedDraftAndGame) {
  const std::string lobby = GameflowSession("Lobby", "0");
  const std::string in_select = GameflowSession("ChampSelect", "7012345678");
  const std::string in_game = GameflowSession("GameStart", "7012345678");

  const std::string s1 = ChampSelect(Cat({"[[", Action(1, 0, 0, false, true, "ban"), ",",
                                          Action(2, 5, 0, false, true, "ban"), "]]"}),
                                     Teams(0, 0, 0, 0, 0, true), Teams(0, 0, 0, 0, 0, false),
                                     Timer("BAN_PICK", "29875", "30000", "1718000300000"), "[]");
  const std::string s2 = ChampSelect(Cat({"[[", Action(1, 0, 55, false, true, "ban"), ",",
                                          Action(2, 5, 0, false, true, "ban"), "]]"}),
                                     Teams(0, 103, 0, 0, 0, true), Teams(0, 0, 0, 0, 0, false),
                                     Timer("BAN_PICK", "19875", "30000", "1718000310000"), "[]");
  const std::string s3 = ChampSelect(
      Cat({"[[", Action(1, 0, 55, true, false, "ban"), ",", Action(2, 5, 238, true, false, "ban"),
           "],[", Action(3, 0, 103, false, true, "pick"), "]]"}),
      Teams(103, 103, 0, 0, 0, true), Teams(0, 0, 0, 0, 0, false),
      Timer("BAN_PICK", "29000", "30000", "1718000335000"), "[55]");
  const std::string s4 = ChampSelect(
      Cat({"[[", Action(1, 0, 55, true, false, "ban"), ",", Action(2, 5, 238, true, false, "ban"),
           "],[", Action(3, 0, 103, true, false, "pick"), "],[",
           Action(4, 5, 157, true, false, "pick"), ",", Action(5, 6, 64, true, false, "pick"),
           "],[", Action(6, 1, 120, true, false, "pick"), "]]"}),
      Teams(103, 103, 120, 157, 64, true), Teams(103, 103, 120, 157, 64, false),
      Timer("FINALIZATION", "9875.50", "10000", "1718000380000"), "[55]");

  const Stats ahri0{"1", "0", "0", "0", "0", "0.0", "false", "0.0"};
  const Stats yasuo0{"1", "0", "0", "0", "0", "0.0", "false", "0.0"};
  const Stats ahri3{"3", "1", "0", "0", "12", "0.0", "false", "0.0"};
  const Stats yasuo3{"2", "0", "1", "0", "10", "0.0", "true", "11.996"};
  const Stats ahri5{"4", "1", "0", "0", "20", "1.2154", "false", "0.0"};
  const Stats yasuo5{"3", "0", "1", "0", "18", "0.0", "false", "0.0"};
  const Stats ahri6{"9", "3", "1", "2", "71", "7.839", "false", "0.0"};
  const Stats yasuo6{"9", "1", "3", "0", "80", "3.5", "false", "0.0"};
  const Stats yasuo7{"9", "1", "4", "0", "80", "3.5", "true", "23.45"};
  const Stats ahri8{"14", "6", "2", "5", "160", "15.50", "false", "0.0"};
  const Stats yasuo8{"13", "2", "6", "1", "150", "9.0", "false", "0.0"};
  const Stats ahri9{"16", "8", "2", "7", "210", "22.0", "false", "0.0"};
  const Stats yasuo9{"15", "3", "8", "2", "190", "11.25", "true", "41.7"};

  // The expected records. The draft id is the start of the SHA-256 of
  // "6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64:1718000300000".
  const std::string me_start =
      R"({"champion_name":"Ahri","keystone":"Electrocute","keystone_id":8112,)"
      R"("position":"MIDDLE","primary_tree":"Domination","primary_tree_id":8100,)"
      R"("raw_champion_name":"game_character_displayname_Ahri","riot_id_game_name":"Hide on bush",)"
      R"("riot_id_tag_line":"KR1","secondary_tree":"Sorcery","secondary_tree_id":8200,)"
      R"("spells":["Flash","Ignite"],"team":"ORDER"})";
  const std::string enemy_start =
      R"({"champion_name":"Yasuo","keystone":"Conqueror","keystone_id":8010,)"
      R"("position":"MIDDLE","primary_tree":"Precision","primary_tree_id":8000,)"
      R"("raw_champion_name":"game_character_displayname_Yasuo","riot_id_game_name":"Enemy",)"
      R"("riot_id_tag_line":"NA1","secondary_tree":"Resolve","secondary_tree_id":8400,)"
      R"("spells":["Flash","Teleport"],"team":"CHAOS"})";
  const std::string ring = R"({"count":1,"id":1056,"name":"Doran's Ring","price":400,"slot":0})";
  const std::string ward = R"({"count":1,"id":3340,"name":"Stealth Ward","price":0,"slot":6})";
  const std::string potions =
      R"({"consumable":true,"count":2,"id":2003,"name":"Health Potion","price":50,"slot":1})";
  const std::string luden =
      R"({"count":1,"id":6655,"name":"Luden's Companion","price":2750,"slot":1})";
  const std::string shoes =
      R"({"count":1,"id":3020,"name":"Sorcerer's Shoes","price":1100,"slot":2})";
  const std::string enemy_items =
      R"([{"count":1,"id":1055,"name":"Doran's Blade","price":450,"slot":0},)"
      R"({"count":1,"id":1001,"name":"Boots","price":300,"slot":1}])";
  auto me = [&](const char* scores_a_to_d, const std::string& items, const char* k_l,
                const char* ward_score) {
    // scores_a_to_d: assists..deaths members; k_l: kills and level members.
    return Cat({R"({)", scores_a_to_d, R"(,"items":)", items, ",", k_l,
                R"(,"position":"MIDDLE","raw_champion_name":"game_character_displayname_Ahri",)"
                R"("riot_id_game_name":"Hide on bush","riot_id_tag_line":"KR1","team":"ORDER",)"
                R"("ward_score":)",
                Shortest(ward_score), "}"});
  };
  auto enemy = [&](const char* scores_a_to_d, const char* dead, const char* k_l,
                   const char* respawn, const char* ward_score) {
    return Cat({R"({)", scores_a_to_d, dead, R"(,"items":)", enemy_items, ",", k_l,
                R"(,"position":"MIDDLE","raw_champion_name":"game_character_displayname_Yasuo",)",
                respawn,
                R"("riot_id_game_name":"Enemy","riot_id_tag_line":"NA1","team":"CHAOS",)"
                R"("ward_score":)",
                Shortest(ward_score), "}"});
  };
  const std::string early_items = Cat({"[", ring, ",", potions, ",", ward, "]"});
  const std::string mid_items = Cat({"[", ring, ",", luden, ",", ward, "]"});
  const std::string late_items = Cat({"[", ring, ",", luden, ",", shoes, ",", ward, "]"});
  const std::string players0 =
      Cat({"[",
           me(R"("assists":0,"champion_name":"Ahri","creep_score":0,"deaths":0)", early_items,
              R"("kills":0,"level":1)", "0.0"),
           ",",
           enemy(R"("assists":0,"champion_name":"Yasuo","creep_score":0,"deaths":0)", "",
                 R"("kills":0,"level":1)", "", "0.0"),
           "]"});
  auto update = [](const char* ts, const char* secs, const char* terrain, const std::string& events,
                   const std::string& players) {
    return Cat({R"({"active_riot_id":"Hide on bush#KR1","client_ts":)", ts,
                R"(,"draft":"c937e1849ce4528","game_time_s":)", secs, R"(,"map_terrain":")",
                terrain, R"(",)", events.empty() ? "" : Cat({R"("new_events":)", events, ","}),
                R"("players":)", players, R"(,"type":"game_live_update"})"});
  };
  const std::string enemy_team_trimmed =
      R"([{"assignedPosition":"","cellId":5,"championId":0,"championPickIntent":0,)"
      R"("gameName":"","puuid":"","tagLine":""},{"assignedPosition":"","cellId":6,)"
      R"("championId":0,"championPickIntent":0,"gameName":"","puuid":"","tagLine":""}])";

  Feed({
      {Op::kPhase, "Lobby", "", 1718000000000, {}},
      {Op::kGameflow, "", lobby, 1718000005000, {}},
      {Op::kPhase, "Matchmaking", "", 1718000100000, {}},
      {Op::kPhase, "ReadyCheck", "", 1718000200000, {}},
      {Op::kPhase, "ChampSelect", "", 1718000290000, {}},
      {Op::kGameflow, "", in_select, 1718000295000, {}},
      {Op::kSession,
       "Create",
       s1,
       1718000300000,
       {R"({"client_ts":1718000300000,"draft":"c937e1849ce4528","resumed":false,"type":"draft_start"})",
        R"({"client_ts":1718000300000,"draft":"c937e1849ce4528","game_id":7012345678,"map_id":11,)"
        R"("queue_id":420,"type":"game_info"})",
        R"({"client_ts":1718000300000,"draft":"c937e1849ce4528","seq":1,"state":{"actions":[[)"
        R"({"actorCellId":0,"championId":0,"completed":false,"id":1,"isInProgress":true,"type":"ban"},)"
        R"({"actorCellId":5,"championId":0,"completed":false,"id":2,"isInProgress":true,"type":"ban"}]],)"
        R"("bans":{"numBans":2},"benchChampionIds":[],"localPlayerCellId":0,"myTeam":[)"
        R"({"assignedPosition":"middle","cellId":0,"championId":0,"championPickIntent":0,)"
        R"("gameName":"Hide on bush","puuid":"0b1c7e2d-me","tagLine":"KR1"},)"
        R"({"assignedPosition":"jungle","cellId":1,"championId":0,"championPickIntent":0,)"
        R"("gameName":"Ally","puuid":"5f3a9c10-ally","tagLine":"EUW"}],"theirTeam":)" +
            enemy_team_trimmed +
            R"(,"timer":{"adjustedTimeLeftInPhase":29875,"internalNowInEpochMs":1718000300000,)"
            R"("isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}},"type":"draft_state"})"}},
      {Op::kSession,
       "Update",
       s2,
       1718000310000,
       {R"({"client_ts":1718000310000,"draft":"c937e1849ce4528","seq":2,"state":{"actions":[[)"
        R"({"actorCellId":0,"championId":55,"completed":false,"id":1,"isInProgress":true,"type":"ban"},)"
        R"({"actorCellId":5,"championId":0,"completed":false,"id":2,"isInProgress":true,"type":"ban"}]],)"
        R"("bans":{"numBans":2},"benchChampionIds":[],"localPlayerCellId":0,"myTeam":[)"
        R"({"assignedPosition":"middle","cellId":0,"championId":0,"championPickIntent":103,)"
        R"("gameName":"Hide on bush","puuid":"0b1c7e2d-me","tagLine":"KR1"},)"
        R"({"assignedPosition":"jungle","cellId":1,"championId":0,"championPickIntent":0,)"
        R"("gameName":"Ally","puuid":"5f3a9c10-ally","tagLine":"EUW"}],"theirTeam":)" +
        enemy_team_trimmed +
        R"(,"timer":{"adjustedTimeLeftInPhase":19875,"internalNowInEpochMs":1718000310000,)"
        R"("isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}},"type":"draft_state"})"}},
      {Op::kSession,
       "Update",
       s3,
       1718000335000,
       {R"({"client_ts":1718000335000,"draft":"c937e1849ce4528","seq":3,"state":{"actions":[[)"
        R"({"actorCellId":0,"championId":55,"completed":true,"id":1,"isInProgress":false,"type":"ban"},)"
        R"({"actorCellId":5,"championId":238,"completed":true,"id":2,"isInProgress":false,"type":"ban"}],[)"
        R"({"actorCellId":0,"championId":103,"completed":false,"id":3,"isInProgress":true,"type":"pick"}]],)"
        R"("bans":{"numBans":2},"benchChampionIds":[],"localPlayerCellId":0,"myTeam":[)"
        R"({"assignedPosition":"middle","cellId":0,"championId":103,"championPickIntent":103,)"
        R"("gameName":"Hide on bush","puuid":"0b1c7e2d-me","tagLine":"KR1"},)"
        R"({"assignedPosition":"jungle","cellId":1,"championId":0,"championPickIntent":0,)"
        R"("gameName":"Ally","puuid":"5f3a9c10-ally","tagLine":"EUW"}],"theirTeam":)" +
        enemy_team_trimmed +
        R"(,"timer":{"adjustedTimeLeftInPhase":29000,"internalNowInEpochMs":1718000335000,)"
        R"("isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}},"type":"draft_state"})"}},
      // The same facts again during the draft: nothing new to report.
      {Op::kGameflow, "", in_select, 1718000345000, {}},
      {Op::kSession,
       "Update",
       s4,
       1718000380000,
       {R"({"client_ts":1718000380000,"draft":"c937e1849ce4528","seq":4,"state":{"actions":[[)"
        R"({"actorCellId":0,"championId":55,"completed":true,"id":1,"isInProgress":false,"type":"ban"},)"
        R"({"actorCellId":5,"championId":238,"completed":true,"id":2,"isInProgress":false,"type":"ban"}],[)"
        R"({"actorCellId":0,"championId":103,"completed":true,"id":3,"isInProgress":false,"type":"pick"}],[)"
        R"({"actorCellId":5,"championId":157,"completed":true,"id":4,"isInProgress":false,"type":"pick"},)"
        R"({"actorCellId":6,"championId":64,"completed":true,"id":5,"isInProgress":false,"type":"pick"}],[)"
        R"({"actorCellId":1,"championId":120,"completed":true,"id":6,"isInProgress":false,"type":"pick"}]],)"
        R"("bans":{"numBans":2},"benchChampionIds":[],"localPlayerCellId":0,"myTeam":[)"
        R"({"assignedPosition":"middle","cellId":0,"championId":103,"championPickIntent":103,)"
        R"("gameName":"Hide on bush","puuid":"0b1c7e2d-me","tagLine":"KR1"},)"
        R"({"assignedPosition":"jungle","cellId":1,"championId":120,"championPickIntent":0,)"
        R"("gameName":"Ally","puuid":"5f3a9c10-ally","tagLine":"EUW"}],"theirTeam":[)"
        R"({"assignedPosition":"","cellId":5,"championId":157,"championPickIntent":0,)"
        R"("gameName":"","puuid":"","tagLine":""},{"assignedPosition":"","cellId":6,)"
        R"("championId":64,"championPickIntent":0,"gameName":"","puuid":"","tagLine":""}],)"
        R"("timer":{"adjustedTimeLeftInPhase":9875.50,"internalNowInEpochMs":1718000380000,)"
        R"("isInfinite":false,"phase":"FINALIZATION","totalTimeInPhase":10000}},"type":"draft_state"})"}},
      // The session goes away while the phase is still champion select: the
      // end waits for the phase that tells a dodge from a game.
      {Op::kSession, "Delete", "", 1718000392000, {}},
      {Op::kPhase,
       "GameStart",
       "",
       1718000392500,
       {R"({"client_ts":1718000392500,"draft":"c937e1849ce4528","next_phase":"GameStart","type":"draft_end"})"}},
      {Op::kGameflow, "", in_game, 1718000393000, {}},
      {Op::kPhase, "InProgress", "", 1718000420000, {}},
      {Op::kLive,
       "",
       Poll("0.0", "Default", 0, kAhriEarlyItems, ahri0, yasuo0),
       1718000450000,
       {Cat({R"({"active_riot_id":"Hide on bush#KR1","client_ts":1718000450000,)"
             R"("draft":"c937e1849ce4528","game_mode":"CLASSIC","map_number":11,"players":[)",
             me_start, ",", enemy_start, R"(],"type":"game_live_start"})"})}},
      {Op::kLive,
       "",
       Poll("15.338", "Default", 0, kAhriEarlyItems, ahri0, yasuo0),
       1718000465000,
       {update("1718000465000", "15", "Default", "", players0)}},
      {Op::kLive,
       "",
       Poll("131.2", "Default", 3, kAhriEarlyItems, ahri3, yasuo3),
       1718000581000,
       {update(
           "1718000581000", "131", "Default",
           R"([{"event_id":2,"event_name":"FirstBlood","event_time":130.5},)"
           R"({"assisters":["Ally"],"event_id":3,"event_name":"ChampionKill","event_time":130.5,)"
           R"("killer_name":"Hide on bush","victim_name":"Enemy"}])",
           Cat({"[",
                me(R"("assists":0,"champion_name":"Ahri","creep_score":12,"deaths":0)", early_items,
                   R"("kills":1,"level":3)", "0.0"),
                ",",
                enemy(R"("assists":0,"champion_name":"Yasuo","creep_score":10,"deaths":1)",
                      R"(,"is_dead":true)", R"("kills":0,"level":2)", R"("respawn_timer":12,)",
                      "0.0"),
                "]"}))}},
      {Op::kLive,
       "",
       Poll("140.9", "Default", 3, kAhriEarlyItems, ahri3, yasuo3),
       1718000591000,
       {}},
      {Op::kLive,
       "",
       Poll("152.0", "Default", 4, kAhriEarlyItems, ahri5, yasuo5),
       1718000602000,
       {update(
           "1718000602000", "152", "Default",
           R"([{"dragon_type":"Fire","event_id":4,"event_name":"DragonKill","event_time":151.2,)"
           R"("killer_name":"Ally","stolen":false}])",
           Cat({"[",
                me(R"("assists":0,"champion_name":"Ahri","creep_score":20,"deaths":0)", early_items,
                   R"("kills":1,"level":4)", "1.2154"),
                ",",
                enemy(R"("assists":0,"champion_name":"Yasuo","creep_score":18,"deaths":1)", "",
                      R"("kills":0,"level":3)", "", "0.0"),
                "]"}))}},
      {Op::kLive,
       "",
       Poll("590.0", "Default", 5, kAhriMidItems, ahri6, yasuo6),
       1718001040000,
       {update("1718001040000", "590", "Default",
               R"([{"assisters":["Hide on bush"],"event_id":5,"event_name":"HordeKill",)"
               R"("event_time":420.4,"killer_name":"Ally","stolen":false}])",
               Cat({"[",
                    me(R"("assists":2,"champion_name":"Ahri","creep_score":71,"deaths":1)",
                       mid_items, R"("kills":3,"level":9)", "7.839"),
                    ",",
                    enemy(R"("assists":0,"champion_name":"Yasuo","creep_score":80,"deaths":3)", "",
                          R"("kills":1,"level":9)", "", "3.5"),
                    "]"}))}},
      // Ten minutes: an update only 11 seconds after the last one.
      {Op::kLive,
       "",
       Poll("601.0", "Default", 5, kAhriMidItems, ahri6, yasuo7),
       1718001051000,
       {update("1718001051000", "601", "Default", "",
               Cat({"[",
                    me(R"("assists":2,"champion_name":"Ahri","creep_score":71,"deaths":1)",
                       mid_items, R"("kills":3,"level":9)", "7.839"),
                    ",",
                    enemy(R"("assists":0,"champion_name":"Yasuo","creep_score":80,"deaths":4)",
                          R"(,"is_dead":true)", R"("kills":1,"level":9)",
                          R"("respawn_timer":23.4,)", "3.5"),
                    "]"}))}},
      {Op::kLive,
       "",
       Poll("1250.7", "Infernal", 10, kAhriLateItems, ahri8, yasuo8),
       1718001700000,
       {update(
           "1718001700000", "1250", "Infernal",
           R"([{"event_id":6,"event_name":"FirstBrick","event_time":845,"killer_name":"Hide on bush"},)"
           R"({"event_id":7,"event_name":"TurretKilled","event_time":845,"killer_name":"Hide on bush",)"
           R"("turret_killed":"Turret_T2_C_05_A"},)"
           R"({"assisters":["Hide on bush"],"event_id":8,"event_name":"BaronKill","event_time":1240.2,)"
           R"("killer_name":"Ally","stolen":true},)"
           R"({"event_id":9,"event_name":"Multikill","event_time":1245,"kill_streak":2,)"
           R"("killer_name":"Hide on bush"},)"
           R"({"event_id":10,"event_name":"InhibKilled","event_time":1249.9,)"
           R"("inhib_killed":"Barracks_T2_C1","killer_name":"Hide on bush"}])",
           Cat({"[",
                me(R"("assists":5,"champion_name":"Ahri","creep_score":160,"deaths":2)", late_items,
                   R"("kills":6,"level":14)", "15.50"),
                ",",
                enemy(R"("assists":1,"champion_name":"Yasuo","creep_score":150,"deaths":6)", "",
                      R"("kills":2,"level":13)", "", "9.0"),
                "]"}))}},
      {Op::kLive,
       "",
       Poll("1270.0", "Infernal", 10, kAhriLateItems, ahri8, yasuo8),
       1718001720000,
       {}},
      {Op::kLive,
       "",
       Poll("1802.0", "Infernal", 12, kAhriLateItems, ahri9, yasuo9),
       1718002252000,
       {update("1718002252000", "1802", "Infernal",
               R"([{"acing_team":"ORDER","event_id":11,"event_name":"Ace","event_time":1801.5},)"
               R"({"event_id":12,"event_name":"GameEnd","event_time":1802,"result":"Win"}])",
               Cat({"[",
                    me(R"("assists":7,"champion_name":"Ahri","creep_score":210,"deaths":2)",
                       late_items, R"("kills":8,"level":16)", "22.0"),
                    ",",
                    enemy(R"("assists":2,"champion_name":"Yasuo","creep_score":190,"deaths":8)",
                          R"(,"is_dead":true)", R"("kills":3,"level":15)",
                          R"("respawn_timer":41.7,)", "11.25"),
                    "]"}))}},
      {Op::kPhase, "WaitingForStats", "", 1718002260000, {}},
      {Op::kGameflow, "", GameflowSession("WaitingForStats", "7012345678"), 1718002261000, {}},
      {Op::kPhase, "EndOfGame", "", 1718002280000, {}},
      {Op::kPhase, "Lobby", "", 1718002300000, {}},
  });
}

// ---------------------------------------------------------------------------
// An older patch: players known only by summonerName, the active player's
// summonerName in "name#tag" form. The recorder connects in the middle of the
// draft, and the game's data is what ends it.

constexpr const char* kOlderSession = R"({
  "actions":[[{"actorCellId":2,"championId":1,"completed":true,"id":11,"isAllyAction":true,
               "isInProgress":false,"pickTurn":1,"type":"pick"}],
             [{"actorCellId":7,"championId":0,"completed":false,"id":12,"isAllyAction":false,
               "isInProgress":true,"pickTurn":2,"type":"pick"}]],
  "allowBattleBoost":false,"bans":{"myTeamBans":[],"numBans":0,"theirTeamBans":[]},
  "benchChampionIds":[],"chatDetails":{"chatRoomName":"c1~9d","chatRoomPassword":"x"},
  "isSpectating":false,"localPlayerCellId":2,
  "myTeam":[{"assignedPosition":"","cellId":2,"championId":1,"championPickIntent":0,
             "entitledFeatureType":"","playerType":"PLAYER","puuid":"","selectedSkinId":1000,
             "spell1Id":4,"spell2Id":14,"summonerId":2002,"team":1,"wardSkinId":-1}],
  "theirTeam":[{"assignedPosition":"","cellId":7,"championId":0,"championPickIntent":0,
                "summonerId":0,"team":2}],
  "timer":{"adjustedTimeLeftInPhase":27001,"internalNowInEpochMs":1718003400000,
           "isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000},
  "trades":[]})";

constexpr const char* kOlderGameflow = R"j({
  "gameClient":{"running":false},"gameData":{"gameId":0,"isCustomGame":false,
  "queue":{"gameMode":"CLASSIC","id":430,"mapId":11,"name":"Normal (Blind Pick)"}},
  "map":{"id":11,"mapStringId":"SR","name":"Summoner's Rift"},"phase":"ChampSelect"})j";

constexpr const char* kOlderGameflowInGame = R"({
  "gameClient":{"running":true,"serverIp":"127.0.0.1","serverPort":5123},
  "gameData":{"gameId":7012399999,"isCustomGame":false,
  "queue":{"gameMode":"CLASSIC","id":430,"mapId":11}},"map":{"id":11},"phase":"InProgress"})";

std::string OlderPoll(const char* game_time, const char* annie_level, const char* annie_kills,
                      const char* events) {
  return Cat({R"({"activePlayer":{"abilities":{},"championStats":{"currentHealth":594.0},)"
              R"("currentGold":500.0,"fullRunes":{},"level":1,"summonerName":"OldName#EUW"},)"
              R"("allPlayers":[{"championName":"Annie","isBot":false,"isDead":false,)"
              R"("items":[{"canUse":false,"consumable":false,"count":1,"displayName":"Dark Seal",)"
              R"("itemID":1082,"price":350,"rawDescription":"game_item_description_1082",)"
              R"("rawDisplayName":"game_item_displayname_1082","slot":0}],"level":)",
              annie_level,
              R"(,"position":"",)"
              R"("rawChampionName":"game_character_displayname_Annie","respawnTimer":0.0,)"
              R"("runes":{"keystone":{"displayName":"Electrocute","id":8112,)"
              R"("rawDescription":"d","rawDisplayName":"n"},"primaryRuneTree":{)"
              R"("displayName":"Domination","id":8100,"rawDescription":"d","rawDisplayName":"n"},)"
              R"("secondaryRuneTree":{"displayName":"Inspiration","id":8300,"rawDescription":"d",)"
              R"("rawDisplayName":"n"}},"scores":{"assists":0,"creepScore":0,"deaths":0,)"
              R"("kills":)",
              annie_kills,
              R"(,"wardScore":0.0},"skinID":0,"summonerName":"OldName",)"
              R"("summonerSpells":{"summonerSpellOne":{"displayName":"Flash"},)"
              R"("summonerSpellTwo":{"displayName":"Ignite"}},"team":"ORDER"},)"
              R"({"championName":"Garen","isBot":true,"isDead":false,"items":[],"level":1,)"
              R"("position":"","rawChampionName":"game_character_displayname_Garen",)"
              R"("respawnTimer":0.0,"scores":{"assists":0,"creepScore":0,"deaths":0,"kills":0,)"
              R"("wardScore":0.0},"skinID":0,"summonerName":"Garen Bot",)"
              R"("summonerSpells":{"summonerSpellOne":{"displayName":"Ghost"},)"
              R"("summonerSpellTwo":{"displayName":"Heal"}},"team":"CHAOS"}],)"
              R"("events":{"Events":)",
              events, R"(},"gameData":{"gameMode":"CLASSIC","gameTime":)", game_time,
              R"(,"mapName":"Map11","mapNumber":11,"mapTerrain":"Default"}})"});
}

TEST(DraftSequenceTest, OlderPatchJoinedMidDraftEndedByTheGame) {
  // The draft id is the start of the SHA-256 of
  // "6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64:1718003400000".
  const std::string annie_start =
      R"({"champion_name":"Annie","keystone":"Electrocute","keystone_id":8112,"position":"",)"
      R"("primary_tree":"Domination","primary_tree_id":8100,)"
      R"("raw_champion_name":"game_character_displayname_Annie","riot_id_game_name":"",)"
      R"("riot_id_tag_line":"","secondary_tree":"Inspiration","secondary_tree_id":8300,)"
      R"("spells":["Flash","Ignite"],"team":"ORDER"})";
  const std::string garen_start =
      R"({"champion_name":"Garen","position":"","raw_champion_name":"game_character_displayname_Garen",)"
      R"("riot_id_game_name":"","riot_id_tag_line":"","spells":["Ghost","Heal"],"team":"CHAOS"})";
  const std::string players_update =
      R"([{"assists":0,"champion_name":"Annie","creep_score":0,"deaths":0,)"
      R"("items":[{"count":1,"id":1082,"name":"Dark Seal","price":350,"slot":0}],"kills":1,)"
      R"("level":2,"position":"","raw_champion_name":"game_character_displayname_Annie",)"
      R"("riot_id_game_name":"","riot_id_tag_line":"","team":"ORDER","ward_score":0},)"
      R"({"assists":0,"champion_name":"Garen","creep_score":0,"deaths":0,"items":[],"kills":0,)"
      R"("level":1,"position":"","raw_champion_name":"game_character_displayname_Garen",)"
      R"("riot_id_game_name":"","riot_id_tag_line":"","team":"CHAOS","ward_score":0}])";
  // By the second poll Annie has the kill and level 2.
  const std::string second_poll =
      OlderPoll("31.0", "2", "1",
                R"([{"EventID":0,"EventName":"GameStart","EventTime":0.02},)"
                R"({"Assisters":[],"EventID":1,"EventName":"ChampionKill","EventTime":30.1,)"
                R"("KillerName":"OldName","VictimName":"Garen Bot"}])");

  Feed({
      {Op::kPhase, "ChampSelect", "", 1718003390000, {}},
      {Op::kSession,
       "Snapshot",
       kOlderSession,
       1718003400000,
       {R"({"client_ts":1718003400000,"draft":"dd451d494187df3","resumed":true,"type":"draft_start"})",
        R"({"client_ts":1718003400000,"draft":"dd451d494187df3","seq":1,"state":{"actions":[[)"
        R"({"actorCellId":2,"championId":1,"completed":true,"id":11,"isInProgress":false,"type":"pick"}],[)"
        R"({"actorCellId":7,"championId":0,"completed":false,"id":12,"isInProgress":true,"type":"pick"}]],)"
        R"("bans":{"numBans":0},"benchChampionIds":[],"localPlayerCellId":2,"myTeam":[)"
        R"({"assignedPosition":"","cellId":2,"championId":1,"championPickIntent":0,"puuid":""}],)"
        R"("theirTeam":[{"assignedPosition":"","cellId":7,"championId":0,"championPickIntent":0}],)"
        R"("timer":{"adjustedTimeLeftInPhase":27001,"internalNowInEpochMs":1718003400000,)"
        R"("isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}},"type":"draft_state"})"}},
      {Op::kGameflow,
       "",
       kOlderGameflow,
       1718003401000,
       {R"({"client_ts":1718003401000,"draft":"dd451d494187df3","map_id":11,"queue_id":430,"type":"game_info"})"}},
      {Op::kSession,
       "Update",
       kOlderSession,
       1718003420000,
       {R"({"client_ts":1718003420000,"draft":"dd451d494187df3","seq":2,"state":{"actions":[[)"
        R"({"actorCellId":2,"championId":1,"completed":true,"id":11,"isInProgress":false,"type":"pick"}],[)"
        R"({"actorCellId":7,"championId":0,"completed":false,"id":12,"isInProgress":true,"type":"pick"}]],)"
        R"("bans":{"numBans":0},"benchChampionIds":[],"localPlayerCellId":2,"myTeam":[)"
        R"({"assignedPosition":"","cellId":2,"championId":1,"championPickIntent":0,"puuid":""}],)"
        R"("theirTeam":[{"assignedPosition":"","cellId":7,"championId":0,"championPickIntent":0}],)"
        R"("timer":{"adjustedTimeLeftInPhase":27001,"internalNowInEpochMs":1718003400000,)"
        R"("isInfinite":false,"phase":"BAN_PICK","totalTimeInPhase":30000}},"type":"draft_state"})"}},
      // A phase never ends an open draft; the game's data does.
      {Op::kPhase, "GameStart", "", 1718003460000, {}},
      {Op::kLive,
       "",
       OlderPoll("0.0", "1", "0", R"([{"EventID":0,"EventName":"GameStart","EventTime":0.02}])"),
       1718003490000,
       {R"({"client_ts":1718003490000,"draft":"dd451d494187df3","next_phase":"GameStart","type":"draft_end"})",
        Cat({R"({"active_riot_id":"OldName#EUW","client_ts":1718003490000,"draft":"dd451d494187df3",)"
             R"("game_mode":"CLASSIC","map_number":11,"players":[)",
             annie_start, ",", garen_start, R"(],"type":"game_live_start"})"})}},
      {Op::kPhase, "InProgress", "", 1718003491000, {}},
      // The game id was not known during the draft; it is reported once now.
      {Op::kGameflow,
       "",
       kOlderGameflowInGame,
       1718003495000,
       {R"({"client_ts":1718003495000,"draft":"dd451d494187df3","game_id":7012399999,"type":"game_info"})"}},
      {Op::kGameflow, "", kOlderGameflowInGame, 1718003496000, {}},
      {Op::kLive,
       "",
       second_poll,
       1718003520000,
       {Cat(
           {R"({"active_riot_id":"OldName#EUW","client_ts":1718003520000,"draft":"dd451d494187df3",)"
            R"("game_time_s":31,"map_terrain":"Default","new_events":[{"event_id":1,)"
            R"("event_name":"ChampionKill","event_time":30.1,"killer_name":"OldName",)"
            R"("victim_name":"Garen Bot"}],"players":)",
            players_update, R"(,"type":"game_live_update"})"})}},
      // The session's removal arrives late: the draft has already ended.
      {Op::kSession, "Delete", "", 1718003530000, {}},
  });
}

}  // namespace
}  // namespace corvane
