#include "core/tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/live.h"
#include "core/port.h"
#include "core/text.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 4> preDraftPhases = {"Lobby", "Matchmaking", "ReadyCheck",
                                                            "ChampSelect"};
constexpr std::array<std::string_view, 3> postDraftPhases = {"GameStart", "InProgress",
                                                             "Reconnect"};

constexpr std::string_view kChampSelect = "ChampSelect";

bool inPreDraftPhase(std::string_view phase) {
  return std::find(preDraftPhases.begin(), preDraftPhases.end(), phase) != preDraftPhases.end();
}

Value gameInfoEvent(std::string_view draft, std::int64_t client_ts, const GameFacts& facts) {
  std::vector<Object::Member> m;
  m.emplace_back("type", Value::String("game_info"));
  m.emplace_back("draft", Value::String(std::string(draft)));
  m.emplace_back("client_ts", Value::Int(client_ts));
  for (const auto& [name, value] : facts) m.emplace_back(name, Value::Int(value));
  return Value::Obj(std::move(m));
}

// Whole game seconds, 0 for a missing, negative or non-number game time. A
// time beyond the integer range is no real game clock and counts as missing.
std::int64_t gameTimeS(const Value& game_data) {
  auto t = asNumber(game_data["gameTime"]);
  if (!t || !(*t >= 0) || *t >= 9223372036854775808.0) return 0;
  return static_cast<std::int64_t>(std::trunc(*t));
}

// The champion select a session document belongs to.
struct champSelectID {
  std::string chat;       // chatDetails.multiUserChatId; empty when missing
  std::int64_t game = 0;  // gameId; 0 when missing (custom games have 0)
};

champSelectID champSelectOf(const Value& champ_select) {
  champSelectID id;
  if (auto chat = nonEmpty(champ_select["chatDetails"]["multiUserChatId"])) {
    if (chat->size() <= kMaxChatIDBytes) id.chat = std::string(*chat);
  }
  id.game = asInt(champ_select["gameId"]).value_or(0);
  return id;
}

// Another champion select for certain: both carry a room id and the ids
// differ, or both carry a game id and those differ. Missing ids never tell.
bool otherChampSelect(const champSelectID& a, const champSelectID& b) {
  if (!a.chat.empty() && !b.chat.empty() && a.chat != b.chat) return true;
  return a.game != 0 && b.game != 0 && a.game != b.game;
}

}  // namespace

std::string DraftID(std::string_view recorder_session, std::int64_t time_ms) {
  std::string text(recorder_session);
  text += ':';
  text += std::to_string(time_ms);
  const auto digest = port::Sha256(text);
  // 8 bytes give 16 digits, the first 15 of which are the id.
  return text::HexBytes(digest.data(), 8).substr(0, 15);
}

Value trimList(const Value& v, std::span<const std::string_view> keys) {
  List out;
  if (const List* l = asList(v)) {
    for (const Value& e : *l) {
      if (e.is_object()) out.push_back(pick(e, keys));
    }
  }
  return Value::Array(std::move(out));
}

Value TrimState(const Value& champ_select) {
  std::vector<Object::Member> out;
  const Object* s = asMap(champ_select);
  // Copied as they stand, except an object timer, which is reduced.
  for (std::string_view key : {std::string_view("localPlayerCellId"), std::string_view("timer"),
                               std::string_view("benchChampionIds")}) {
    const Value* v = s != nullptr ? s->find(key) : nullptr;
    if (v == nullptr) continue;
    if (key == "timer" && v->is_object()) {
      out.emplace_back(std::string(key), pick(*v, timerKeys));
    } else {
      out.emplace_back(std::string(key), *v);
    }
  }
  out.emplace_back("myTeam", trimList(champ_select["myTeam"], teamMemberKeys));
  out.emplace_back("theirTeam", trimList(champ_select["theirTeam"], teamMemberKeys));
  List actions;
  if (const List* groups = asList(champ_select["actions"])) {
    for (const Value& group : *groups) {
      if (group.is_list()) actions.push_back(trimList(group, actionKeys));
    }
  }
  out.emplace_back("actions", Value::Array(std::move(actions)));
  // The bench of today's clients, beside the older list of ids when present.
  if (const Value* bench = s != nullptr ? s->find("benchChampions") : nullptr) {
    out.emplace_back("benchChampions", trimList(*bench, benchChampionKeys));
  }
  if (const Object* bans = asMap(champ_select["bans"])) {
    if (const Value* n = bans->find("numBans")) {
      out.emplace_back("bans", Value::Obj({{"numBans", *n}}));
    }
  }
  return Value::Obj(std::move(out));
}

GameFacts gameInfoFromGameflow(const Value& gameflow) {
  GameFacts facts;
  if (!gameflow.is_object()) return facts;
  // Lookups in a missing or non-object member give null.
  const Value& game_data = gameflow["gameData"];
  const Value& map = gameflow["map"];
  // The map object's id decides whenever it is there, even as null.
  const Value* map_id = map.object().find("id");
  const Value& map_candidate = map_id != nullptr ? *map_id : game_data["mapId"];
  const std::pair<const char*, const Value*> candidates[] = {
      {"queue_id", &game_data["queue"]["id"]},
      {"map_id", &map_candidate},
      {"game_id", &game_data["gameId"]},
  };
  for (const auto& [name, value] : candidates) {
    if (auto n = asInt(*value); n && *n > 0) facts[name] = *n;
  }
  return facts;
}

bool InPostDraftPhase(std::string_view phase) {
  return std::find(postDraftPhases.begin(), postDraftPhases.end(), phase) != postDraftPhases.end();
}

bool IsPhaseText(std::string_view phase) { return phase.size() <= kMaxPhaseBytes; }

liveState newLiveState() { return liveState{}; }

Tracker::Tracker(std::string recorder_session)
    : recorder_session_(std::move(recorder_session)), live_(newLiveState()) {}

bool Tracker::isChampSelect(const Value& doc) {
  const Object* o = asMap(doc);
  return o != nullptr && (o->contains("myTeam") || o->contains("actions"));
}

Events Tracker::OnSession(std::string_view kind, const Value& champ_select,
                          std::int64_t client_ts) {
  if (kind == "Delete") return deleteDraft(client_ts);
  if (!isChampSelect(champ_select)) return {};
  Events out;
  champSelectID id = champSelectOf(champ_select);
  // A "Create" always begins another champion select; any other document
  // (a snapshot after a reconnect, say) when it names another one than the
  // open draft's.
  if (!draft_.empty() && (kind == "Create" || otherChampSelect({draftChat_, draftGameID_}, id))) {
    out.push_back(end(client_ts, std::nullopt));
  }
  if (auto pending = endPending(client_ts, std::nullopt)) out.push_back(std::move(*pending));
  if (draft_.empty()) {
    draft_ = DraftID(recorder_session_, client_ts);
    seq_ = 0;
    sentInfo_ = GameFacts();
    live_ = newLiveState();
    // latestInfo_ stays: facts gathered before the draft belong to it.
    out.push_back(Value::Obj({
        {"type", Value::String("draft_start")},
        {"draft", Value::String(draft_)},
        {"client_ts", Value::Int(client_ts)},
        {"resumed", Value::Bool(kind != "Create")},
    }));
    for (Value& e : infoEvents(client_ts)) out.push_back(std::move(e));
  }
  draftChat_ = std::move(id.chat);
  draftGameID_ = id.game;
  ++seq_;
  out.push_back(Value::Obj({
      {"type", Value::String("draft_state")},
      {"draft", Value::String(draft_)},
      {"seq", Value::Int(seq_)},
      {"client_ts", Value::Int(client_ts)},
      {"state", TrimState(champ_select)},
  }));
  return out;
}

Events Tracker::deleteDraft(std::int64_t client_ts) {
  if (draft_.empty()) return {};
  if (!phase_.empty() && phase_ != kChampSelect) {
    Events out;
    out.push_back(end(client_ts, phase_));
    return out;
  }
  // Still in champion select (or no phase seen yet): a dodge and the start of
  // the game look alike here, so the end waits for the phase that follows.
  pendingEnd_ = std::move(draft_);
  draft_.clear();
  remember(pendingEnd_);
  return {};
}

Value Tracker::end(std::int64_t client_ts, std::optional<std::string_view> next_phase) {
  std::string id = std::move(draft_);
  draft_.clear();
  remember(id);
  return endEvent(id, client_ts, next_phase);
}

void Tracker::remember(const std::string& id) {
  lastDraft_ = id;
  auto it = sentInfo_.find("game_id");
  lastGameID_ = it != sentInfo_.end() ? it->second : 0;
  latestInfo_ = GameFacts();
  live_ = newLiveState();
}

std::optional<Value> Tracker::endPending(std::int64_t client_ts,
                                         std::optional<std::string_view> next_phase) {
  if (pendingEnd_.empty()) return std::nullopt;
  std::string id = std::move(pendingEnd_);
  pendingEnd_.clear();
  return endEvent(id, client_ts, next_phase);
}

Value Tracker::endEvent(std::string_view id, std::int64_t client_ts,
                        std::optional<std::string_view> next_phase) {
  return Value::Obj({
      {"type", Value::String("draft_end")},
      {"draft", Value::String(std::string(id))},
      {"client_ts", Value::Int(client_ts)},
      {"next_phase", next_phase ? Value::String(std::string(*next_phase)) : Value()},
  });
}

Events Tracker::infoEvents(std::int64_t client_ts) {
  GameFacts changed;
  for (const auto& [name, value] : latestInfo_) {
    auto it = sentInfo_.find(name);
    if (it == sentInfo_.end() || it->second != value) changed[name] = value;
  }
  if (changed.empty()) return {};
  for (const auto& [name, value] : changed) sentInfo_[name] = value;
  Events out;
  out.push_back(gameInfoEvent(draft_, client_ts, changed));
  return out;
}

Events Tracker::OnPhase(std::string_view phase, std::int64_t client_ts) {
  if (!IsPhaseText(phase)) return {};
  phase_ = std::string(phase);
  if (phase == kChampSelect) return {};
  Events out;
  if (auto pending = endPending(client_ts, phase)) out.push_back(std::move(*pending));
  return out;
}

Events Tracker::OnGameflowSession(const Value& gameflow, std::int64_t client_ts) {
  GameFacts facts = gameInfoFromGameflow(gameflow);
  if (facts.empty()) return {};
  if (!draft_.empty()) {
    for (const auto& [name, value] : facts) latestInfo_[name] = value;
    return infoEvents(client_ts);
  }
  // A draft whose end is held back has been remembered as lastDraft_ and is
  // still the one the client is about: as after the draft, only a new game id
  // is reported against it, and nothing is kept for the next draft.
  if (!pendingEnd_.empty() || InPostDraftPhase(phase_)) {
    auto it = facts.find("game_id");
    const std::int64_t game_id = it != facts.end() ? it->second : 0;
    if (lastDraft_.empty() || game_id == 0 || game_id == lastGameID_) return {};
    lastGameID_ = game_id;
    Events out;
    out.push_back(gameInfoEvent(lastDraft_, client_ts, GameFacts{{"game_id", game_id}}));
    return out;
  }
  if (inPreDraftPhase(phase_)) {
    for (const auto& [name, value] : facts) latestInfo_[name] = value;
  }
  return {};
}

Events Tracker::OnLiveGame(const Value& game, std::int64_t client_ts) {
  if (!game.is_object()) return {};
  const Value& players = game["allPlayers"].is_list() ? game["allPlayers"] : game["playerList"];
  const List* player_list = asList(players);
  if (player_list == nullptr || player_list->empty()) return {};

  const std::string_view next_phase =
      InPostDraftPhase(phase_) ? std::string_view(phase_) : kLiveFallbackPhase;
  Events out;
  // The game has started, so a draft still open or held back has ended.
  if (!draft_.empty()) {
    out.push_back(end(client_ts, next_phase));
  } else if (auto pending = endPending(client_ts, next_phase)) {
    out.push_back(std::move(*pending));
  }
  if (lastDraft_.empty()) return out;

  const Value& game_data = game["gameData"];
  const std::string active = activeRiotID(game);

  if (!live_.started) {
    live_.started = true;
    RecordMembers m;
    m.emplace_back("type", Value::String("game_live_start"));
    m.emplace_back("draft", Value::String(lastDraft_));
    m.emplace_back("client_ts", Value::Int(client_ts));
    m.emplace_back("players", trimPlayers(players, &trimLiveStartPlayer));
    if (!active.empty()) m.emplace_back("active_riot_id", Value::String(active));
    if (auto mode = nonEmpty(game_data["gameMode"])) {
      m.emplace_back("game_mode", Value::String(std::string(*mode)));
    }
    if (auto map = asInt(game_data["mapNumber"])) m.emplace_back("map_number", Value::Int(*map));
    out.push_back(Value::Obj(std::move(m)));
  }

  // Ids above the highest seen before this poll are new, in any order; one
  // that gives no record still counts as seen. One too far ahead to be a
  // next id is skipped without counting.
  List new_events;
  const std::int64_t threshold = live_.lastEventID;
  std::int64_t max_id = threshold;
  if (const List* events = asList(game["events"]["Events"])) {
    for (const Value& e : *events) {
      if (!e.is_object()) continue;
      auto id = asInt(e["EventID"]);
      if (!id || *id <= threshold || *id == std::numeric_limits<std::int64_t>::max()) {
        continue;
      }
      // Exact in unsigned arithmetic, as *id > threshold.
      if (static_cast<std::uint64_t>(*id) - static_cast<std::uint64_t>(threshold) >
          static_cast<std::uint64_t>(kMaxEventIDStep)) {
        continue;
      }
      max_id = std::max(max_id, *id);
      if (auto record = trimLiveEvent(e)) new_events.push_back(std::move(*record));
    }
  }
  live_.lastEventID = max_id;

  const std::int64_t game_time = gameTimeS(game_data);
  bool milestone = false;
  for (std::int64_t m : milestonesS) {
    if (game_time >= m && live_.sentMilestonesS.insert(m).second) milestone = true;
  }
  const bool periodic =
      game_time > 0 &&
      (!live_.hasLastUpdate || game_time - live_.lastUpdateTimeS >= kLiveUpdateIntervalS);

  if (!new_events.empty() || milestone || periodic) {
    live_.lastUpdateTimeS = game_time;
    live_.hasLastUpdate = true;
    RecordMembers m;
    m.emplace_back("type", Value::String("game_live_update"));
    m.emplace_back("draft", Value::String(lastDraft_));
    m.emplace_back("client_ts", Value::Int(client_ts));
    m.emplace_back("game_time_s", Value::Int(game_time));
    m.emplace_back("players", trimPlayers(players, &trimLiveUpdatePlayer));
    if (!active.empty()) m.emplace_back("active_riot_id", Value::String(active));
    if (auto terrain = nonEmpty(game_data["mapTerrain"])) {
      m.emplace_back("map_terrain", Value::String(std::string(*terrain)));
    }
    if (!new_events.empty()) m.emplace_back("new_events", Value::Array(std::move(new_events)));
    out.push_back(Value::Obj(std::move(m)));
  }
  return out;
}

}  // namespace corvane
