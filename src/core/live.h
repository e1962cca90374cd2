// The live game records: pure functions that turn the players and game events
// of the game's all-game-data document into the compact records of the
// game_live_start and game_live_update events (Tracker::OnLiveGame decides
// when those are made). They keep no state and never fail: a missing or
// mistyped member gives a fixed default or is left out. Member values copied
// from the document are its own values, so numbers keep their exact text.
#ifndef CORVANE_CORE_LIVE_H_
#define CORVANE_CORE_LIVE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace corvane {

// The members of a record being built; Value::Obj makes the record.
using RecordMembers = std::vector<Object::Member>;

// The game event names that give event records (exact, case-sensitive).
inline constexpr std::array<std::string_view, 13> liveEventNames = {
    "FirstBlood",  "ChampionKill", "Multikill",  "Ace",       "TurretKilled",
    "FirstBrick",  "InhibKilled",  "DragonKill", "HordeKill", "HeraldKill",
    "AtakhanKill", "BaronKill",    "GameEnd"};

struct RiotID {
  std::string game_name;
  std::string tag_line;
};

// The game name and tag line of a player (or the active player): the
// riotIdGameName/riotIdTagLine pair, else a "name#tag" riotId or
// summonerName, else riotIdGameName alone; empty texts when none serves.
RiotID splitRiotID(const Value& player);
// "name#tag" of the document's activePlayer, or its bare riotId/summonerName;
// empty when the document does not name the local player (a spectator's
// activePlayer holds only an error text).
std::string activeRiotID(const Value& doc);

// The player record of a game_live_start: names, champion, team, position,
// summoner spells and rune trees.
Value trimLiveStartPlayer(const Value& player);
// The player record of a game_live_update: names, champion, team, position,
// level, scores, items and death state.
Value trimLiveUpdatePlayer(const Value& player);
// The record of one game event, or nullopt unless its EventName is one of
// liveEventNames and its EventID an integer.
std::optional<Value> trimLiveEvent(const Value& event);

// The document's game event list (events.Events) holds a "GameEnd" event:
// the game is over, whether or not that event was recorded.
bool HasGameEnd(const Value& game);

// The trimmed record of every object in list `players`, in order; other
// elements are skipped. Always a list.
Value trimPlayers(const Value& players, Value (*trim)(const Value&));

// Adds `prefix`_id (an integer id) and `prefix` (a non-empty displayName) of
// rune tree object `tree` to `record`; nothing when it is not an object.
void treeInto(RecordMembers& record, const Value& tree, std::string_view prefix);
// The integer itself (its own value), a boolean as it is, else Int(def).
Value countOr(const Value& v, std::int64_t def);
// The text, or the empty text for anything else.
std::string stringOr(const Value& v);
// The integer (asInt), or `def`.
std::int64_t intOr(const Value& v, std::int64_t def);

}  // namespace corvane

#endif  // CORVANE_CORE_LIVE_H_
