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
    // One that is not UTF-8 could not be kept for a later run as it is.
    if (chat->size() <= kMaxChatIDBytes && text::ToValidUtf8(*chat) == *chat) {
      id.chat = std::string(*chat);
    }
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

// The same champion select for certain: an id both carry is the same, and
// none differs.
bool sameChampSelect(const champSelectID& a, const champSelectID& b) {
  if (otherChampSelect(a, b)) return false;
  return (!a.chat.empty() && a.chat == b.chat) || (a.game != 0 && a.game == b.game);
}

std::int64_t gameIDOf(const GameFacts& facts) {
  auto it = facts.find("game_id");
  return it != facts.end() ? it->second : 0;
}

Value factsValue(const GameFacts& facts) {
  std::vector<Object::Member> m;
  for (const auto& [name, value] : facts) m.emplace_back(name, Value::Int(value));
  return Value::Obj(std::move(m));
}

// Readers of the memory's members: absent members keep the default.
struct memoryReader {
  const Object& o;
  std::string* err;

  bool id(std::string_view name, std::string* out) const {
    const Value* v = o.find(name);
    if (v == nullptr) return true;
    auto s = asString(*v);
    if (!s || (!s->empty() && !IsDraftID(*s))) return fail(name, "is not a draft id");
    *out = std::string(*s);
    return true;
  }
  bool number(std::string_view name, std::int64_t* out, std::int64_t min = 0) const {
    const Value* v = o.find(name);
    if (v == nullptr) return true;
    auto n = asInt(*v);
    if (!n || *n < min) return fail(name, "is not a whole number in range");
    *out = *n;
    return true;
  }
  bool facts(std::string_view name, GameFacts* out) const {
    const Value* v = o.find(name);
    if (v == nullptr) return true;
    const Object* f = asMap(*v);
    if (f == nullptr) return fail(name, "is not an object");
    for (const auto& [fact, value] : *f) {
      if (fact != "queue_id" && fact != "map_id" && fact != "game_id") continue;
      auto n = asInt(value);
      if (!n || *n <= 0) return fail(name, "holds a fact that is not a positive whole number");
      (*out)[fact.str()] = *n;
    }
    return true;
  }
  bool fail(std::string_view name, std::string_view why) const {
    *err = "\"" + std::string(name) + "\" " + std::string(why);
    return false;
  }
};

}  // namespace

std::string DraftID(std::string_view recorder_session, std::int64_t time_ms) {
  std::string text(recorder_session);
  text += ':';
  text += std::to_string(time_ms);
  const auto digest = port::Sha256(text);
  // 8 bytes give 16 digits, the first 15 of which are the id.
  return text::HexBytes(digest.data(), 8).substr(0, 15);
}

bool IsDraftID(std::string_view id) {
  return id.size() == 15 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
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
  // open draft's. A draft of an earlier run goes on only in a champion
  // select shown to be its own.
  bool other = kind == "Create" || otherChampSelect({draftChat_, draftGameID_}, id);
  if (!draft_.empty() && restoredOpen_ && !other) {
    other = !sameChampSelect({draftChat_, draftGameID_}, id);
    if (!other) {
      restoredOpen_ = false;
      continued_ = true;
    }
  }
  if (!draft_.empty() && other) out.push_back(end(client_ts, std::nullopt));
  if (auto pending = endPending(client_ts, std::nullopt)) out.push_back(std::move(*pending));
  if (draft_.empty()) {
    draft_ = DraftID(recorder_session_, client_ts);
    seq_ = 0;
    sentInfo_ = GameFacts();
    live_ = newLiveState();
    gameFacts_ = GameFacts();
    restoredLast_ = false;
    // latestInfo_ stays: facts gathered before the draft belong to it.
    out.push_back(startEvent(draft_, client_ts, kind != "Create"));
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
  lastGameID_ = gameIDOf(sentInfo_);
  lastChampGame_ = draftGameID_;
  latestInfo_ = GameFacts();
  live_ = newLiveState();
  // A draft of an earlier run that ends unproven leaves its game unproven.
  restoredLast_ = restoredOpen_;
  restoredOpen_ = false;
}

void Tracker::forgetLast() {
  lastDraft_.clear();
  lastGameID_ = 0;
  lastChampGame_ = 0;
  live_ = newLiveState();
  restoredLast_ = false;
}

void Tracker::ownDraft(Events& out, std::int64_t client_ts, std::string_view next_phase) {
  lastDraft_ = DraftID(recorder_session_, client_ts);
  lastGameID_ = gameIDOf(gameFacts_);
  lastChampGame_ = 0;
  live_ = newLiveState();
  restoredLast_ = false;
  out.push_back(startEvent(lastDraft_, client_ts, true));
  if (!gameFacts_.empty()) out.push_back(gameInfoEvent(lastDraft_, client_ts, gameFacts_));
  out.push_back(endEvent(lastDraft_, client_ts, next_phase));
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

Value Tracker::startEvent(std::string_view id, std::int64_t client_ts, bool resumed) {
  return Value::Obj({
      {"type", Value::String("draft_start")},
      {"draft", Value::String(std::string(id))},
      {"client_ts", Value::Int(client_ts)},
      {"resumed", Value::Bool(resumed)},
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
  // A draft of an earlier run, now outside champion select: it ended there.
  // In a game the gameflow session or the live data tells whether it is the
  // draft's game.
  if (!draft_.empty() && restoredOpen_ && !InPostDraftPhase(phase)) {
    out.push_back(end(client_ts, phase));
  }
  if (auto pending = endPending(client_ts, phase)) out.push_back(std::move(*pending));
  return out;
}

Events Tracker::OnGameflowSession(const Value& gameflow, std::int64_t client_ts) {
  GameFacts facts = gameInfoFromGameflow(gameflow);
  if (facts.empty()) return {};
  const std::int64_t game_id = gameIDOf(facts);
  Events out;
  // A draft of an earlier run still open while a game runs: the game is its
  // own when it has its champion select's game id; another game's id ends it
  // unproven, and the game gets a draft of its own.
  if (!draft_.empty() && restoredOpen_ && InPostDraftPhase(phase_) && game_id != 0) {
    const bool its_game = game_id == draftGameID_;
    out.push_back(end(client_ts, its_game ? std::optional<std::string_view>(phase_)
                                          : std::optional<std::string_view>()));
    if (its_game) restoredLast_ = false;
  }
  if (!draft_.empty()) {
    for (const auto& [name, value] : facts) latestInfo_[name] = value;
    return infoEvents(client_ts);
  }
  // A draft whose end is held back has been remembered as lastDraft_ and is
  // still the one the client is about: as after the draft, only a new game id
  // is reported against it, and nothing is kept for the next draft.
  if (!pendingEnd_.empty() || InPostDraftPhase(phase_)) {
    for (const auto& [name, value] : facts) gameFacts_[name] = value;
    if (restoredLast_ && game_id != 0) {
      if (game_id == lastGameID_ || game_id == lastChampGame_) {
        restoredLast_ = false;
      } else {
        forgetLast();
      }
    }
    if (lastDraft_.empty() || restoredLast_ || game_id == 0 || game_id == lastGameID_) {
      return out;
    }
    lastGameID_ = game_id;
    out.push_back(gameInfoEvent(lastDraft_, client_ts, GameFacts{{"game_id", game_id}}));
    return out;
  }
  if (inPreDraftPhase(phase_)) {
    for (const auto& [name, value] : facts) latestInfo_[name] = value;
  }
  return out;
}

Events Tracker::OnLiveGame(const Value& game, std::int64_t client_ts) {
  if (!game.is_object()) return {};
  const Value& players = game["allPlayers"].is_list() ? game["allPlayers"] : game["playerList"];
  const List* player_list = asList(players);
  if (player_list == nullptr || player_list->empty()) return {};

  const std::string_view next_phase =
      InPostDraftPhase(phase_) ? std::string_view(phase_) : kLiveFallbackPhase;
  Events out;
  // The game has started, so a draft still open or held back has ended. One
  // of an earlier run that nothing showed to be this game's ends unproven.
  if (!draft_.empty()) {
    out.push_back(end(client_ts, restoredOpen_ ? std::optional<std::string_view>()
                                               : std::optional<std::string_view>(next_phase)));
  } else if (auto pending = endPending(client_ts, next_phase)) {
    out.push_back(std::move(*pending));
  }
  // Nothing the player plays is dropped for want of a draft.
  if (restoredLast_) forgetLast();
  if (lastDraft_.empty()) ownDraft(out, client_ts, next_phase);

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

TrackerMemory Tracker::Memory() const {
  TrackerMemory m;
  m.draft = draft_;
  if (!draft_.empty()) {
    m.seq = seq_;
    m.chat = draftChat_;
    m.champGame = draftGameID_;
    m.sentInfo = sentInfo_;
  }
  m.latestInfo = latestInfo_;
  m.heldEnd = pendingEnd_;
  m.lastDraft = lastDraft_;
  if (!lastDraft_.empty()) {
    m.lastGameID = lastGameID_;
    m.lastChampGame = lastChampGame_;
    m.live = live_;
  }
  return m;
}

bool Tracker::MemoryIsBut(const TrackerMemory& m, std::int64_t* seq) const {
  *seq = draft_.empty() ? 0 : seq_;
  if (m.draft != draft_ || m.heldEnd != pendingEnd_ || m.lastDraft != lastDraft_ ||
      m.latestInfo != latestInfo_) {
    return false;
  }
  if (!draft_.empty() &&
      (m.chat != draftChat_ || m.champGame != draftGameID_ || m.sentInfo != sentInfo_)) {
    return false;
  }
  if (!lastDraft_.empty() &&
      (m.lastGameID != lastGameID_ || m.lastChampGame != lastChampGame_ || !(m.live == live_))) {
    return false;
  }
  return true;
}

void Tracker::Restore(const TrackerMemory& m) {
  draft_ = m.draft;
  seq_ = m.seq;
  draftChat_ = m.chat;
  draftGameID_ = m.champGame;
  sentInfo_ = m.sentInfo;
  latestInfo_ = m.latestInfo;
  pendingEnd_ = m.heldEnd;
  lastDraft_ = m.lastDraft;
  lastGameID_ = m.lastGameID;
  lastChampGame_ = m.lastChampGame;
  live_ = m.live;
  restoredOpen_ = !draft_.empty();
  restoredLast_ = !lastDraft_.empty();
}

bool Tracker::TakeContinued() { return std::exchange(continued_, false); }

Value EncodeMemory(const TrackerMemory& m) {
  std::vector<Object::Member> out;
  if (!m.draft.empty()) {
    out.emplace_back("draft", Value::String(m.draft));
    out.emplace_back("seq", Value::Int(m.seq));
    if (!m.chat.empty()) out.emplace_back("chat_id", Value::String(m.chat));
    if (m.champGame != 0) out.emplace_back("champ_select_game_id", Value::Int(m.champGame));
    if (!m.sentInfo.empty()) out.emplace_back("sent_info", factsValue(m.sentInfo));
  }
  if (!m.latestInfo.empty()) out.emplace_back("latest_info", factsValue(m.latestInfo));
  if (!m.heldEnd.empty()) out.emplace_back("held_end", Value::String(m.heldEnd));
  if (!m.lastDraft.empty()) {
    out.emplace_back("last_draft", Value::String(m.lastDraft));
    if (m.lastGameID != 0) out.emplace_back("last_game_id", Value::Int(m.lastGameID));
    if (m.lastChampGame != 0) {
      out.emplace_back("last_champ_select_game_id", Value::Int(m.lastChampGame));
    }
    if (m.live.started) {
      List milestones;
      for (std::int64_t s : m.live.sentMilestonesS) milestones.push_back(Value::Int(s));
      std::vector<Object::Member> live;
      live.emplace_back("last_event_id", Value::Int(m.live.lastEventID));
      if (m.live.hasLastUpdate) {
        live.emplace_back("last_update_s", Value::Int(m.live.lastUpdateTimeS));
      }
      live.emplace_back("milestones_s", Value::Array(std::move(milestones)));
      out.emplace_back("live", Value::Obj(std::move(live)));
    }
  }
  return Value::Obj(std::move(out));
}

bool DecodeMemory(const Value& v, TrackerMemory* out, std::string* err) {
  const Object* o = asMap(v);
  if (o == nullptr) {
    *err = "it is not a JSON object";
    return false;
  }
  TrackerMemory m;
  const memoryReader r{*o, err};
  if (!r.id("draft", &m.draft) || !r.number("seq", &m.seq) ||
      !r.number("champ_select_game_id", &m.champGame) || !r.facts("sent_info", &m.sentInfo) ||
      !r.facts("latest_info", &m.latestInfo) || !r.id("held_end", &m.heldEnd) ||
      !r.id("last_draft", &m.lastDraft) || !r.number("last_game_id", &m.lastGameID) ||
      !r.number("last_champ_select_game_id", &m.lastChampGame)) {
    return false;
  }
  if (const Value* chat = o->find("chat_id")) {
    auto s = asString(*chat);
    if (!s || s->size() > kMaxChatIDBytes) return r.fail("chat_id", "is not a room id");
    m.chat = std::string(*s);
  }
  if (const Value* live = o->find("live")) {
    const Object* l = asMap(*live);
    if (l == nullptr) return r.fail("live", "is not an object");
    const memoryReader lr{*l, err};
    m.live.started = true;
    if (!lr.number("last_event_id", &m.live.lastEventID, -1)) return false;
    if (l->contains("last_update_s")) {
      if (!lr.number("last_update_s", &m.live.lastUpdateTimeS)) return false;
      m.live.hasLastUpdate = true;
    }
    if (const Value* ms = l->find("milestones_s")) {
      const List* list = asList(*ms);
      if (list == nullptr) return r.fail("milestones_s", "is not a list");
      for (const Value& e : *list) {
        auto n = asInt(e);
        if (!n || *n < 0) return r.fail("milestones_s", "holds a value that is not a time");
        m.live.sentMilestonesS.insert(*n);
      }
    }
  }
  // A game's progress belongs to the last draft.
  if (m.live.started && m.lastDraft.empty()) return r.fail("live", "has no draft");
  *out = std::move(m);
  return true;
}

}  // namespace corvane
