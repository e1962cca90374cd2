#include "lcu-sim/client_docs.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "common/champions.h"
#include "common/cli.h"

namespace corvane::tools::sim {

namespace {

// Fixed parts of the documents, written as the client writes them. A text
// that does not decode is a fault of this file, not of any input.
Value Fixed(const char* json) {
  std::string err;
  std::optional<Value> v = Decode(json, &err, true);
  if (!v) {
    std::fprintf(stderr, "lcu-sim: built-in document does not decode: %s\n", err.c_str());
    std::abort();
  }
  return *v;
}

// A copy of `obj` with `members` set (replacing those of the same name).
Value With(const Value& obj, std::vector<Object::Member> members) {
  std::vector<Object::Member> all(obj.object().begin(), obj.object().end());
  all.insert(all.end(), std::make_move_iterator(members.begin()),
             std::make_move_iterator(members.end()));
  return Value::Obj(Object(std::move(all)));
}

const Value& GameClient() {
  static const Value v = Fixed(R"({"observerServerIp":"","observerServerPort":0,"running":false,
    "serverIp":"","serverPort":0,"visible":false})");
  return v;
}

const Value& RiftMap() {
  static const Value v = Fixed(R"({"assets":{"champ-select-background-sound":
    "lol-game-data/assets/ASSETS/Sounds/Music/sru_champ_select.ogg",
    "champ-select-flyout-background":"lol-game-data/assets/content/src/LeagueClient/GameModeAssets/Classic_SRU/img/champ-select-flyout-background.jpg",
    "game-select-icon-active":"lol-game-data/assets/content/src/LeagueClient/GameModeAssets/Classic_SRU/img/game-select-icon-active.png",
    "icon-victory":"lol-game-data/assets/content/src/LeagueClient/GameModeAssets/Classic_SRU/img/icon-victory.png",
    "map-north":"lol-game-data/assets/content/src/LeagueClient/GameModeAssets/Classic_SRU/img/map-north.png"},
    "categorizedContentBundles":{},"description":"The newest and most venerated battleground is known as Summoner's Rift.",
    "gameMode":"CLASSIC","gameModeName":"Summoner's Rift","gameModeShortName":"Summoner's Rift",
    "gameMutator":"","id":11,"isRGM":false,"mapStringId":"SR","name":"Summoner's Rift",
    "perPositionDisallowedSummonerSpells":{},"perPositionRequiredSummonerSpells":{},
    "platformId":"","platformName":"","properties":{"suppressRunesMasteriesPerks":false}})");
  return v;
}

const Value& QueueDoc() {
  static const Value v = Fixed(R"({"allowablePremadeSizes":[1,2],"areFreeChampionsAllowed":false,
    "assetMutator":"","category":"PvP","championsRequiredToPlay":20,"description":"Ranked Solo/Duo",
    "detailedDescription":"","gameMode":"CLASSIC","gameTypeConfig":{"advancedLearningQuests":false,
    "allowTrades":true,"banMode":"StandardBanStrategy","banTimerDuration":30,"battleBoost":false,
    "crossTeamChampionPool":false,"deathMatch":false,"doNotRemove":false,"duplicatePick":false,
    "exclusivePick":true,"id":18,"learningQuests":false,"mainPickTimerDuration":30,"maxAllowableBans":10,
    "name":"GAME_CFG_DRAFT_STD","numPlayersPerTeam":5,"onboardCoopBeginner":false,
    "pickMode":"SimulPickStrategy","postPickTimerDuration":30,"reroll":false,"teamChampionPool":false},
    "id":420,"isRanked":true,"isTeamBuilderManaged":true,"lastToggledOffTime":0,"lastToggledOnTime":0,
    "mapId":11,"maximumParticipantListSize":2,"minLevel":30,"minimumParticipantListSize":1,
    "name":"Ranked Solo/Duo","numPlayersPerTeam":5,"queueAvailability":"Available",
    "queueRewards":{"isChampionPointsEnabled":true,"isIpEnabled":true,"isXpEnabled":true,"partySizeIpRewards":[]},
    "removalFromGameAllowed":false,"removalFromGameDelayMinutes":0,"shortName":"Solo/Duo",
    "showPositionSelector":true,"spectatorEnabled":true,"type":"RANKED_SOLO_5x5"})");
  return v;
}

const std::set<std::string_view> kNoiseKinds = {"chat",         "friend",   "hovercard", "summoner",
                                                "team-builder", "settings", "champions", "patcher"};

const char* const kChatLines[] = {
    "gl hf",         "can i get mid pls",       "ban yasuo",   "jg here, play for drags",
    "ff15 already?", "i can trade if you want", "who is supp", "lets go",
};

const Player& Friend(const Scenario& s, std::int64_t n) {
  // The local player's team mates are the friends who show up.
  int cell = static_cast<int>(n % 5) + (s.local_cell < 5 ? 0 : 5);
  return s.players[static_cast<std::size_t>(cell)];
}

Value ChampionInventory(std::int64_t bytes) {
  List champions;
  int skins_per_champion = 6;
  if (bytes > 0) {
    // About 400 bytes a skin entry; enough of them to reach the size asked.
    std::int64_t champions_n = static_cast<std::int64_t>(Champions().size());
    std::int64_t per = std::max<std::int64_t>(1, bytes / 400 / champions_n);
    skins_per_champion = static_cast<int>(std::min<std::int64_t>(per, 4000));
  }
  for (const Champion& c : Champions()) {
    List skins;
    for (int k = 0; k < skins_per_champion; ++k) {
      std::int64_t skin = c.id * 1000 + k;
      skins.push_back(Value::Obj({
          {"championId", Value::Int(c.id)},
          {"chromaPath", Value()},
          {"disabled", Value::Bool(false)},
          {"id", Value::Int(skin)},
          {"isBase", Value::Bool(k == 0)},
          {"lastSelected", Value::Bool(k == 0)},
          {"name", Value::String(k == 0 ? std::string(c.name)
                                        : std::string(c.name) + " skin " + std::to_string(k))},
          {"ownership", Value::Obj({{"owned", Value::Bool(k % 3 == 0)},
                                    {"rental", Value::Obj({{"rented", Value::Bool(false)}})}})},
          {"splashPath",
           Value::String("/lol-game-data/assets/ASSETS/Characters/" + std::string(c.key) +
                         "/Skins/Skin" + std::to_string(k) + "/Images/" + std::string(c.key) +
                         "_splash_centered_" + std::to_string(k) + ".jpg")},
          {"stillObtainable", Value::Bool(true)},
      }));
    }
    champions.push_back(Value::Obj({
        {"active", Value::Bool(true)},
        {"alias", Value::String(std::string(c.key))},
        {"banVoPath", Value::String("/lol-game-data/assets/v1/champion-ban-vo/" +
                                    std::to_string(c.id) + ".ogg")},
        {"baseLoadScreenPath",
         Value::String("/lol-game-data/assets/ASSETS/Characters/" + std::string(c.key) +
                       "/Skins/Base/" + std::string(c.key) + "LoadScreen.jpg")},
        {"botEnabled", Value::Bool(c.id % 4 == 0)},
        {"disabledQueues", Value::Array({})},
        {"freeToPlay", Value::Bool(c.id % 17 == 0)},
        {"id", Value::Int(c.id)},
        {"name", Value::String(std::string(c.name))},
        {"ownership",
         Value::Obj({{"freeToPlayReward", Value::Bool(false)},
                     {"owned", Value::Bool(c.id % 5 != 0)},
                     {"rental", Value::Obj({{"endDate", Value::Int(0)},
                                            {"purchaseDate", Value::Int(1600000000000)},
                                            {"rented", Value::Bool(false)},
                                            {"winCountRemaining", Value::Int(0)}})}})},
        {"purchased", Value::Int(1600000000000 + c.id * 86400000)},
        {"rankedPlayEnabled", Value::Bool(true)},
        {"roles", Value::Array({Value::String("fighter")})},
        {"skins", Value::Array(std::move(skins))},
        {"squarePortraitPath",
         Value::String("/lol-game-data/assets/v1/champion-icons/" + std::to_string(c.id) + ".png")},
        {"title", Value::String("the " + std::string(c.name))},
    }));
  }
  return Value::Array(std::move(champions));
}

}  // namespace

Value GameflowSession(const Scenario& s, const std::string& phase, std::int64_t game_id,
                      std::int64_t queue_id) {
  bool idle = phase == "None";
  Value queue = idle ? Fixed(R"({"id":-1,"mapId":0,"type":"","gameMode":"","isRanked":false})")
                     : With(QueueDoc(), {{"id", Value::Int(queue_id)},
                                         {"type", Value::String(s.queue_type)},
                                         {"name", Value::String(s.queue_name)},
                                         {"description", Value::String(s.queue_name)},
                                         {"mapId", Value::Int(s.map_id)}});
  bool in_game = phase == "GameStart" || phase == "InProgress" || phase == "Reconnect";
  Value client = in_game ? With(GameClient(), {{"observerServerIp", Value::String("192.0.2.40")},
                                               {"observerServerPort", Value::Int(8088)},
                                               {"running", Value::Bool(true)},
                                               {"serverIp", Value::String("192.0.2.17")},
                                               {"serverPort", Value::Int(7154)},
                                               {"visible", Value::Bool(true)}})
                         : GameClient();
  return Value::Obj({
      {"gameClient", client},
      {"gameData", Value::Obj({{"gameId", Value::Int(game_id)},
                               {"gameName", Value::String("")},
                               {"isCustomGame", Value::Bool(false)},
                               {"password", Value::String("")},
                               {"playerChampionSelections", Value::Array({})},
                               {"queue", queue},
                               {"spectatorsAllowed", Value::Bool(false)},
                               {"teamOne", Value::Array({})},
                               {"teamTwo", Value::Array({})}})},
      {"gameDodge", Fixed(R"({"dodgeIds":[],"phase":"None","state":"Invalid"})")},
      {"map", idle ? Value::Obj(Object()) : With(RiftMap(), {{"id", Value::Int(s.map_id)}})},
      {"phase", Value::String(phase)},
  });
}

std::string EventFrame(std::string_view uri, std::string_view event_type, const Value& data) {
  Value frame = Value::Array({Value::Int(8), Value::String("OnJsonApiEvent"),
                              Value::Obj({{"data", data},
                                          {"eventType", Value::String(std::string(event_type))},
                                          {"uri", Value::String(std::string(uri))}})});
  return Encode(frame).value_or("[]");
}

bool IsNoiseKind(std::string_view kind) { return kNoiseKinds.count(kind) != 0; }

ClientEvent Noise(const Scenario& s, std::string_view kind, std::int64_t n, std::int64_t bytes,
                  const Value& session) {
  const Player& me = s.players[static_cast<std::size_t>(s.local_cell)];
  const Player& f = Friend(s, n);
  std::string game = std::to_string(s.game_id);
  if (kind == "chat") {
    std::string conv = SeededHex("conv" + game, 32) + "@champ-select.eu1.pvp.net";
    std::string id = std::to_string(1700000000000 + n) + ":" + std::to_string(n);
    return {
        "/lol-chat/v1/conversations/" + conv + "/messages/" + id, "Create",
        Value::Obj({{"body", Value::String(kChatLines[n % 8])},
                    {"fromId", Value::String(f.puuid + "@eu1.pvp.net")},
                    {"fromObfuscatedSummonerId", Value::Int(0)},
                    {"fromPid", Value::String(f.puuid + "@eu1.pvp.net")},
                    {"fromSummonerId", Value::Int(f.summoner_id)},
                    {"id", Value::String(id)},
                    {"isHistorical", Value::Bool(false)},
                    {"timestamp",
                     Value::String("2024-06-01T20:15:" + std::to_string(10 + n % 50) + ".000Z")},
                    {"type", Value::String("groupchat")}})};
  }
  if (kind == "friend") {
    return {
        "/lol-chat/v1/friends/" + f.puuid + "@eu1.pvp.net", "Update",
        Value::Obj(
            {{"availability", Value::String(n % 2 ? "dnd" : "chat")},
             {"gameName", Value::String(f.game_name)},
             {"gameTag", Value::String(f.tag_line)},
             {"groupId", Value::Int(0)},
             {"groupName", Value::String("**Default")},
             {"icon", Value::Int(4568)},
             {"id", Value::String(f.puuid + "@eu1.pvp.net")},
             {"lol", Value::Obj({{"championId", Value::String("")},
                                 {"gameQueueType", Value::String(s.queue_type)},
                                 {"gameStatus", Value::String("championSelect")},
                                 {"isObservable", Value::String("ALL")},
                                 {"level", Value::String("247")},
                                 {"rankedLeagueTier", Value::String("DIAMOND")},
                                 {"regalia", Value::String(R"({"bannerType":2,"crestType":1})")}})},
             {"name", Value::String(f.game_name)},
             {"note", Value::String("")},
             {"patchline", Value::String("live")},
             {"pid", Value::String(f.puuid + "@eu1.pvp.net")},
             {"platformId", Value::String("EUW1")},
             {"product", Value::String("league_of_legends")},
             {"productName", Value::String("League of Legends")},
             {"puuid", Value::String(f.puuid)},
             {"statusMessage", Value::String("")},
             {"summary", Value::String("")},
             {"summonerId", Value::Int(f.summoner_id)},
             {"time", Value::Int(1717272000000 + n)}})};
  }
  if (kind == "hovercard") {
    return {"/lol-hovercard/v1/friend-info/" + f.puuid, "Update",
            Value::Obj({{"availability", Value::String("chat")},
                        {"backgroundSkinId", Value::Int(64001)},
                        {"gameName", Value::String(f.game_name)},
                        {"gameTag", Value::String(f.tag_line)},
                        {"icon", Value::Int(4568)},
                        {"lol", Value::Obj({{"gameStatus", Value::String("championSelect")},
                                            {"masteryScore", Value::String("412")}})},
                        {"name", Value::String(f.game_name)},
                        {"puuid", Value::String(f.puuid)},
                        {"summonerId", Value::Int(f.summoner_id)}})};
  }
  if (kind == "summoner") {
    int cell = static_cast<int>(n % kPlayers);
    const Player& p = s.players[static_cast<std::size_t>(cell)];
    bool ally = s.Ally(cell);
    return {"/lol-champ-select/v1/summoners/" + std::to_string(cell), "Update",
            Value::Obj({{"actingBackgroundAnimationState", Value::String("")},
                        {"activeActionType", Value::String("")},
                        {"areSummonerActionsComplete", Value::Bool(false)},
                        {"assignedPosition", Value::String(ally ? p.position : "")},
                        {"banIntentSquarePortratPath", Value::String("")},
                        {"cellId", Value::Int(cell)},
                        {"championIconStyle", Value()},
                        {"championName", Value::String("")},
                        {"gameName", Value::String(ally ? p.game_name : "")},
                        {"isActingNow", Value::Bool(false)},
                        {"isDonePicking", Value::Bool(false)},
                        {"isOnPlayersTeam", Value::Bool(ally)},
                        {"isPickIntenting", Value::Bool(false)},
                        {"isPlaceholder", Value::Bool(false)},
                        {"isSelf", Value::Bool(cell == s.local_cell)},
                        {"nameVisibilityType", Value::String(ally ? "VISIBLE" : "HIDDEN")},
                        {"pickSnipedClass", Value::String("")},
                        {"puuid", Value::String(ally ? p.puuid : "")},
                        {"showMuted", Value::Bool(false)},
                        {"showSwaps", Value::Bool(false)},
                        {"showTrades", Value::Bool(false)},
                        {"slotId", Value::Int(cell % 5)},
                        {"spell1IconPath", Value::String("")},
                        {"spell2IconPath", Value::String("")},
                        {"statusMessageKey", Value::String("")},
                        {"tagLine", Value::String(ally ? p.tag_line : "")}})};
  }
  if (kind == "team-builder") {
    // The client's older champion-select resource, pushed beside the new one
    // with nearly the same contents.
    return {"/lol-lobby-team-builder/champ-select/v1/session", "Update",
            session.is_null() ? Value::Obj(Object()) : session};
  }
  if (kind == "settings") {
    return {"/lol-settings/v2/account/LCUPreferences/lol-champ-select", "Update",
            Value::Obj({{"data", Value::Obj({{"favoriteChampions",
                                              Value::Array({Value::Int(64), Value::Int(103)})},
                                             {"gridSortType", Value::String("alphabetical")},
                                             {"showSkinsInGrid", Value::Bool(n % 2 == 0)}})},
                        {"schemaVersion", Value::Int(2)}})};
  }
  if (kind == "champions") {
    return {"/lol-champions/v1/inventories/" + std::to_string(me.summoner_id) + "/champions",
            "Update", ChampionInventory(bytes)};
  }
  // patcher
  return {"/patcher/v1/products/league_of_legends/state", "Update",
          Value::Obj({{"action", Value::String("Idle")},
                      {"components", Value::Array({})},
                      {"isCorrupted", Value::Bool(false)},
                      {"isStopped", Value::Bool(false)},
                      {"isUpToDate", Value::Bool(true)},
                      {"isUpdateAvailable", Value::Bool(false)},
                      {"percentPatched", Value::Float(100.0)}})};
}

}  // namespace corvane::tools::sim
