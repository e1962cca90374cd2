#include "core/tracker.h"

#include <algorithm>
#include <utility>

#include "core/port.h"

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

}  // namespace

std::string DraftID(std::string_view session, std::int64_t time_ms) {
  std::string text(session);
  text += ':';
  text += std::to_string(time_ms);
  const auto digest = port::Sha256(text);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0f];
  }
  return hex.substr(0, 15);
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

Value TrimState(const Value& session) {
  std::vector<Object::Member> out;
  const Object* s = asMap(session);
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
  out.emplace_back("myTeam", trimList(session["myTeam"], teamMemberKeys));
  out.emplace_back("theirTeam", trimList(session["theirTeam"], teamMemberKeys));
  List actions;
  if (const List* groups = asList(session["actions"])) {
    for (const Value& group : *groups) {
      if (group.is_list()) actions.push_back(trimList(group, actionKeys));
    }
  }
  out.emplace_back("actions", Value::Array(std::move(actions)));
  if (const Object* bans = asMap(session["bans"])) {
    if (const Value* n = bans->find("numBans")) {
      out.emplace_back("bans", Value::Obj({{"numBans", *n}}));
    }
  }
  return Value::Obj(std::move(out));
}

GameFacts gameInfoFromSession(const Value& doc) {
  GameFacts facts;
  if (!doc.is_object()) return facts;
  // Lookups in a missing or non-object member give null.
  const Value& game_data = doc["gameData"];
  const Value& map = doc["map"];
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

liveState newLiveState() { return liveState{}; }

Tracker::Tracker(std::string session) : session_(std::move(session)), live_(newLiveState()) {}

bool Tracker::isSession(const Value& doc) {
  const Object* o = asMap(doc);
  return o != nullptr && (o->contains("myTeam") || o->contains("actions"));
}

Events Tracker::OnSession(std::string_view kind, const Value& doc, std::int64_t client_ts) {
  if (kind == "Delete") return deleteDraft(client_ts);
  if (!isSession(doc)) return {};
  Events out;
  if (kind == "Create" && !draft_.empty()) out.push_back(end(client_ts, std::nullopt));
  if (auto pending = flushPending(client_ts)) out.push_back(std::move(*pending));
  if (draft_.empty()) {
    draft_ = DraftID(session_, client_ts);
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
  ++seq_;
  out.push_back(Value::Obj({
      {"type", Value::String("draft_state")},
      {"draft", Value::String(draft_)},
      {"seq", Value::Int(seq_)},
      {"client_ts", Value::Int(client_ts)},
      {"state", TrimState(doc)},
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

std::optional<Value> Tracker::flushPending(std::int64_t client_ts) {
  if (pendingEnd_.empty()) return std::nullopt;
  std::string id = std::move(pendingEnd_);
  pendingEnd_.clear();
  return endEvent(id, client_ts, std::nullopt);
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
  phase_ = std::string(phase);
  if (pendingEnd_.empty() || phase == kChampSelect) return {};
  std::string id = std::move(pendingEnd_);
  pendingEnd_.clear();
  Events out;
  out.push_back(endEvent(id, client_ts, phase));
  return out;
}

Events Tracker::OnGameflowSession(const Value& doc, std::int64_t client_ts) {
  GameFacts facts = gameInfoFromSession(doc);
  if (facts.empty()) return {};
  if (!draft_.empty()) {
    for (const auto& [name, value] : facts) latestInfo_[name] = value;
    return infoEvents(client_ts);
  }
  if (InPostDraftPhase(phase_)) {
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

}  // namespace corvane
