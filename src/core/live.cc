#include "core/live.h"

#include <algorithm>
#include <utility>

#include "core/text.h"

namespace corvane {

namespace {

// A number passed on unrounded: the source value itself, so its text stays.
// Any number as the shortest text that reads back as the same double (so
// "3.750", "1E+2" and "0.0" come out as 3.75, 100 and 0), else 0.
Value floatOr0(const Value& v) {
  std::optional<double> f = asNumber(v);
  return f ? Value::Float(*f) : Value::Int(0);
}

void addNonEmpty(RecordMembers& record, std::string name, const Value& v) {
  if (nonEmpty(v)) record.emplace_back(std::move(name), v);
}

// The game writes Stolen as the text "True" or "False"; a boolean is taken too.
std::optional<bool> stolenFlag(const Value& v) {
  if (v.is_bool()) return v.bool_value();
  if (auto s = asString(v)) {
    if (text::EqualsIgnoreCase(*s, "true")) return true;
    if (text::EqualsIgnoreCase(*s, "false")) return false;
  }
  return std::nullopt;
}

bool isLiveEventName(std::string_view name) {
  return std::find(liveEventNames.begin(), liveEventNames.end(), name) != liveEventNames.end();
}

// The six text members that start and update player records share.
void addPlayerNames(RecordMembers& record, const Value& player) {
  RiotID id = splitRiotID(player);
  record.emplace_back("riot_id_game_name", Value::String(std::move(id.game_name)));
  record.emplace_back("riot_id_tag_line", Value::String(std::move(id.tag_line)));
  record.emplace_back("champion_name", Value::String(stringOr(player["championName"])));
  record.emplace_back("raw_champion_name", Value::String(stringOr(player["rawChampionName"])));
  record.emplace_back("team", Value::String(stringOr(player["team"])));
  record.emplace_back("position", Value::String(stringOr(player["position"])));
}

std::optional<Value> trimItem(const Value& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = asInt(item["itemID"]);
  if (!id || *id <= 0) return std::nullopt;
  RecordMembers m;
  m.emplace_back("id", Value::Int(*id));
  m.emplace_back("name", Value::String(stringOr(item["displayName"])));
  m.emplace_back("count", countOr(item["count"], 1));
  m.emplace_back("price", countOr(item["price"], 0));
  if (auto slot = asInt(item["slot"]); slot && *slot >= 0) {
    m.emplace_back("slot", Value::Int(*slot));
  }
  if (item["consumable"].is_bool() && item["consumable"].bool_value()) {
    m.emplace_back("consumable", Value::Bool(true));
  }
  return Value::Obj(std::move(m));
}

}  // namespace

std::string stringOr(const Value& v) {
  auto s = asString(v);
  return s ? std::string(*s) : std::string();
}

std::int64_t intOr(const Value& v, std::int64_t def) { return asInt(v).value_or(def); }

Value countOr(const Value& v, std::int64_t def) {
  if (auto n = asInt(v)) return Value::Int(*n);
  if (v.is_bool()) return v;
  return Value::Int(def);
}

RiotID splitRiotID(const Value& player) {
  auto game_name = nonEmpty(player["riotIdGameName"]);
  auto tag_line = nonEmpty(player["riotIdTagLine"]);
  if (game_name && tag_line) return RiotID{std::string(*game_name), std::string(*tag_line)};
  for (std::string_view member : {"riotId", "summonerName"}) {
    auto text = asString(player[member]);
    if (!text) continue;
    std::size_t hash = text->find('#');
    if (hash == std::string_view::npos || hash == 0 || hash + 1 == text->size()) continue;
    return RiotID{std::string(text->substr(0, hash)), std::string(text->substr(hash + 1))};
  }
  if (game_name) return RiotID{std::string(*game_name), std::string()};
  return RiotID{};
}

std::string activeRiotID(const Value& doc) {
  const Value& active = doc["activePlayer"];
  if (!active.is_object()) return std::string();
  RiotID id = splitRiotID(active);
  if (!id.game_name.empty() && !id.tag_line.empty()) return id.game_name + "#" + id.tag_line;
  for (std::string_view member : {"riotId", "summonerName"}) {
    if (auto s = nonEmpty(active[member])) return std::string(*s);
  }
  return std::string();
}

void treeInto(RecordMembers& record, const Value& tree, std::string_view prefix) {
  if (!tree.is_object()) return;
  if (auto id = asInt(tree["id"])) {
    record.emplace_back(std::string(prefix) + "_id", Value::Int(*id));
  }
  addNonEmpty(record, std::string(prefix), tree["displayName"]);
}

Value trimLiveStartPlayer(const Value& player) {
  RecordMembers m;
  addPlayerNames(m, player);
  List spells;
  for (std::string_view slot : {"summonerSpellOne", "summonerSpellTwo"}) {
    if (auto name = nonEmpty(player["summonerSpells"][slot]["displayName"])) {
      spells.push_back(Value::String(std::string(*name)));
    }
  }
  if (!spells.empty()) m.emplace_back("spells", Value::Array(std::move(spells)));
  const Value& runes = player["runes"];
  treeInto(m, runes["keystone"], "keystone");
  treeInto(m, runes["primaryRuneTree"], "primary_tree");
  treeInto(m, runes["secondaryRuneTree"], "secondary_tree");
  return Value::Obj(std::move(m));
}

Value trimLiveUpdatePlayer(const Value& player) {
  List items;
  if (const List* l = asList(player["items"])) {
    for (const Value& e : *l) {
      if (auto item = trimItem(e)) items.push_back(std::move(*item));
    }
  }
  const Value& scores = player["scores"];
  RecordMembers m;
  addPlayerNames(m, player);
  m.emplace_back("level", Value::Int(intOr(player["level"], 1)));
  m.emplace_back("kills", Value::Int(intOr(scores["kills"], 0)));
  m.emplace_back("deaths", Value::Int(intOr(scores["deaths"], 0)));
  m.emplace_back("assists", Value::Int(intOr(scores["assists"], 0)));
  m.emplace_back("creep_score", Value::Int(intOr(scores["creepScore"], 0)));
  m.emplace_back("ward_score", floatOr0(scores["wardScore"]));
  m.emplace_back("items", Value::Array(std::move(items)));
  if (player["isDead"].is_bool() && player["isDead"].bool_value()) {
    m.emplace_back("is_dead", Value::Bool(true));
  }
  if (auto t = asNumber(player["respawnTimer"]); t && *t > 0) {
    m.emplace_back("respawn_timer", Value::Float(round1(*t)));
  }
  return Value::Obj(std::move(m));
}

std::optional<Value> trimLiveEvent(const Value& event) {
  auto name = asString(event["EventName"]);
  if (!name || !isLiveEventName(*name)) return std::nullopt;
  auto id = asInt(event["EventID"]);
  if (!id) return std::nullopt;
  RecordMembers m;
  m.emplace_back("event_id", Value::Int(*id));
  m.emplace_back("event_name", Value::String(std::string(*name)));
  m.emplace_back("event_time", floatOr0(event["EventTime"]));
  addNonEmpty(m, "killer_name", event["KillerName"]);
  addNonEmpty(m, "victim_name", event["VictimName"]);
  addNonEmpty(m, "dragon_type", event["DragonType"]);
  addNonEmpty(m, "turret_killed", event["TurretKilled"]);
  addNonEmpty(m, "inhib_killed", event["InhibKilled"]);
  addNonEmpty(m, "acing_team", event["AcingTeam"]);
  addNonEmpty(m, "result", event["Result"]);
  if (auto stolen = stolenFlag(event["Stolen"])) m.emplace_back("stolen", Value::Bool(*stolen));
  if (auto streak = asInt(event["KillStreak"])) m.emplace_back("kill_streak", Value::Int(*streak));
  List assisters;
  if (const List* l = asList(event["Assisters"])) {
    for (const Value& a : *l) {
      if (auto s = nonEmpty(a)) assisters.push_back(Value::String(std::string(*s)));
    }
  }
  if (!assisters.empty()) m.emplace_back("assisters", Value::Array(std::move(assisters)));
  return Value::Obj(std::move(m));
}

bool HasGameEnd(const Value& game) {
  const List* events = asList(game["events"]["Events"]);
  if (events == nullptr) return false;
  return std::any_of(events->begin(), events->end(),
                     [](const Value& e) { return asString(e["EventName"]) == "GameEnd"; });
}

Value trimPlayers(const Value& players, Value (*trim)(const Value&)) {
  List out;
  if (const List* l = asList(players)) {
    for (const Value& p : *l) {
      if (p.is_object()) out.push_back(trim(p));
    }
  }
  return Value::Array(std::move(out));
}

}  // namespace corvane
