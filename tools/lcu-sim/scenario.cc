#include "lcu-sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>

#include "core/json/json.h"
#include "core/port.h"
#include "lcu-sim/client_docs.h"
#include "lcu-sim/game_data.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace corvane::tools::sim {

namespace {

// Reads the members of one object of the file, remembering where it is for
// messages and refusing members it was not asked about.
class Members {
 public:
  Members(const Value& v, std::string where, std::string* err)
      : v_(v), where_(std::move(where)), err_(err) {
    if (!v.is_object()) Fail("must be an object");
  }

  bool ok() const { return ok_; }
  const std::string& where() const { return where_; }

  bool Fail(const std::string& what) {
    if (ok_) *err_ = where_ + ": " + what;
    ok_ = false;
    return false;
  }

  // Each getter returns whether the member is present (and right).
  bool Text(std::string_view key, std::string* out, bool required = false) {
    const Value* m = Find(key, required);
    if (m == nullptr) return false;
    if (!m->is_string()) return Fail(std::string(key) + " must be a text");
    *out = std::string(m->text());
    return true;
  }
  bool Int(std::string_view key, std::int64_t* out, bool required = false) {
    const Value* m = Find(key, required);
    if (m == nullptr) return false;
    std::optional<std::int64_t> n = asInt(*m);
    if (!n) return Fail(std::string(key) + " must be a whole number");
    *out = *n;
    return true;
  }
  bool Number(std::string_view key, double* out, bool required = false) {
    const Value* m = Find(key, required);
    if (m == nullptr) return false;
    std::optional<double> n = asNumber(*m);
    if (!n || !std::isfinite(*n)) return Fail(std::string(key) + " must be a number");
    *out = *n;
    return true;
  }
  bool Bool(std::string_view key, bool* out) {
    const Value* m = Find(key, false);
    if (m == nullptr) return false;
    if (!m->is_bool()) return Fail(std::string(key) + " must be true or false");
    *out = m->bool_value();
    return true;
  }
  bool Cell(std::string_view key, int* out, bool required = false) {
    std::int64_t n = 0;
    if (!Int(key, &n, required)) return false;
    if (n < 0 || n >= kPlayers) return Fail(std::string(key) + " must be a cell from 0 to 9");
    *out = static_cast<int>(n);
    return true;
  }
  bool Cells(std::string_view key, std::vector<int>* out) {
    const Value* m = Find(key, false);
    if (m == nullptr) return false;
    if (!m->is_list()) return Fail(std::string(key) + " must be a list of cells");
    for (const Value& e : m->list()) {
      std::optional<std::int64_t> n = asInt(e);
      if (!n || *n < 0 || *n >= kPlayers) {
        return Fail(std::string(key) + " must hold cells from 0 to 9");
      }
      out->push_back(static_cast<int>(*n));
    }
    return true;
  }
  bool ChampionKey(std::string_view key, const Champion** out, bool required = false) {
    std::string name;
    if (!Text(key, &name, required)) return false;
    *out = FindChampion(name);
    if (*out == nullptr) return Fail("unknown champion \"" + name + "\"");
    return true;
  }
  const Value* Raw(std::string_view key, bool required = false) { return Find(key, required); }

  // Fails on any member outside `allowed`.
  bool Only(std::initializer_list<std::string_view> allowed) {
    if (!ok_) return false;
    for (const auto& [key, value] : v_.object()) {
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        return Fail("unknown member \"" + key.str() + "\"");
      }
    }
    return true;
  }

 private:
  const Value* Find(std::string_view key, bool required) {
    if (!ok_) return nullptr;
    const Value* m = v_.object().find(key);
    if (m == nullptr && required) Fail("needs " + std::string(key));
    return m;
  }

  const Value& v_;
  std::string where_;
  std::string* err_;
  bool ok_ = true;
};

struct StepKind {
  std::string_view name;
  Step::Kind kind;
};

constexpr StepKind kStepKinds[] = {
    {"phase", Step::Kind::kPhase},
    {"gameflow", Step::Kind::kGameflow},
    {"champ_select_start", Step::Kind::kChampSelectStart},
    {"timer", Step::Kind::kTimer},
    {"intent", Step::Kind::kIntent},
    {"hover", Step::Kind::kHover},
    {"ban", Step::Kind::kBan},
    {"pick", Step::Kind::kPick},
    {"trade_request", Step::Kind::kTradeRequest},
    {"trade_accept", Step::Kind::kTradeAccept},
    {"touch", Step::Kind::kTouch},
    {"champ_select_end", Step::Kind::kChampSelectEnd},
    {"noise", Step::Kind::kNoise},
    {"game", Step::Kind::kGame},
    {"wait_recorder", Step::Kind::kWaitRecorder},
    {"wait_game_time", Step::Kind::kWaitGameTime},
    {"wait_live_polls", Step::Kind::kWaitLivePolls},
    {"socket_drop", Step::Kind::kSocketDrop},
    {"client_restart", Step::Kind::kClientRestart},
    {"client_close", Step::Kind::kClientClose},
    {"client_start", Step::Kind::kClientStart},
    {"publish_lockfile", Step::Kind::kPublishLockfile},
    {"busy", Step::Kind::kBusy},
};

const std::set<std::string, std::less<>> kPhases = {
    "None",
    "Lobby",
    "Matchmaking",
    "CheckedIntoTournament",
    "ReadyCheck",
    "ChampSelect",
    "GameStart",
    "FailedToLaunch",
    "InProgress",
    "Reconnect",
    "WaitingForStats",
    "PreEndOfGame",
    "EndOfGame",
    "TerminatedInError",
};
const std::set<std::string, std::less<>> kTimerPhases = {"PLANNING", "BAN_PICK", "FINALIZATION",
                                                         "GAME_STARTING"};
const std::set<std::string, std::less<>> kPositionNames = {"top", "jungle", "middle", "bottom",
                                                           "utility"};
const std::set<std::string, std::less<>> kDragonTypes = {"Fire",    "Earth",    "Water", "Air",
                                                         "Hextech", "Chemtech", "Elder"};

// A version-4 style id made from a name, so a scenario plays the same ids
// every time without writing them out.
std::string IdFrom(std::string_view seed) {
  std::array<unsigned char, 32> d = port::Sha256(seed);
  d[6] = static_cast<unsigned char>((d[6] & 0x0f) | 0x40);
  d[8] = static_cast<unsigned char>((d[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[d[i] >> 4]);
    out.push_back(hex[d[i] & 15]);
  }
  return out;
}

std::int64_t NumberFrom(std::string_view seed) {
  std::array<unsigned char, 32> d = port::Sha256(seed);
  std::int64_t n = 0;
  for (int i = 0; i < 6; ++i) n = (n << 8) | d[i];
  return 100000000 + n % 4000000000;
}

bool ParsePlayer(const Value& v, std::size_t index, Player* p, std::string* err) {
  Members m(v, "players[" + std::to_string(index) + "]", err);
  m.Only(
      {"cell", "name", "tag", "position", "puuid", "spells", "keystone", "secondary", "champion"});
  std::int64_t cell = static_cast<std::int64_t>(index);
  m.Int("cell", &cell);
  if (m.ok() && cell != static_cast<std::int64_t>(index)) {
    m.Fail("players must be listed by cell, 0 to 9");
  }
  p->cell = static_cast<int>(index);
  m.Text("name", &p->game_name, true);
  m.Text("tag", &p->tag_line, true);
  m.Text("position", &p->position, true);
  if (m.ok() && kPositionNames.count(p->position) == 0) {
    m.Fail("position must be top, jungle, middle, bottom or utility");
  }
  if (!m.Text("puuid", &p->puuid)) p->puuid = IdFrom(p->game_name + "#" + p->tag_line);
  p->summoner_id = NumberFrom(p->puuid);
  const PositionDefaults* d = FindPosition(p->position);
  if (m.ok() && d != nullptr) {
    p->spell1 = std::string(d->spell1);
    p->spell2 = std::string(d->spell2);
    p->keystone = std::string(d->keystone);
    p->secondary_tree = std::string(d->secondary_tree);
  }
  if (const Value* spells = m.Raw("spells")) {
    if (!spells->is_list() || spells->list().size() != 2 || !spells->at(0).is_string() ||
        !spells->at(1).is_string()) {
      m.Fail("spells must be a list of two spell names");
    } else {
      p->spell1 = std::string(spells->at(0).text());
      p->spell2 = std::string(spells->at(1).text());
    }
  }
  m.Text("keystone", &p->keystone);
  m.Text("secondary", &p->secondary_tree);
  m.ChampionKey("champion", &p->champion);
  if (!m.ok()) return false;
  for (const std::string& s : {p->spell1, p->spell2}) {
    if (FindSpell(s) == nullptr) return m.Fail("unknown summoner spell \"" + s + "\"");
  }
  const Keystone* k = FindKeystone(p->keystone);
  if (k == nullptr) return m.Fail("unknown keystone \"" + p->keystone + "\"");
  const RuneTree* t = FindTree(p->secondary_tree);
  if (t == nullptr) return m.Fail("unknown rune tree \"" + p->secondary_tree + "\"");
  if (t->id == k->tree) return m.Fail("the secondary tree must differ from the keystone's");
  return true;
}

bool ParseGameEvent(const Value& v, std::size_t index, GameEvent* e, std::string* err) {
  Members m(v, "game.events[" + std::to_string(index) + "]", err);
  m.Only({"t", "kill", "victim", "dragon", "type", "horde", "herald", "baron", "atakhan", "turret",
          "inhib", "name", "assist", "stolen"});
  m.Number("t", &e->t, true);
  if (m.ok() && e->t <= 0) m.Fail("t must be above 0");
  int kinds = 0;
  for (std::string_view kind :
       {"kill", "dragon", "horde", "herald", "baron", "atakhan", "turret", "inhib"}) {
    if (m.Cell(kind, &e->by)) {
      e->kind = std::string(kind);
      ++kinds;
    }
  }
  if (m.ok() && kinds != 1) {
    return m.Fail(
        "needs exactly one of kill, dragon, horde, herald, baron, atakhan, turret, inhib");
  }
  m.Cells("assist", &e->assist);
  m.Bool("stolen", &e->stolen);
  if (e->kind == "kill") {
    m.Cell("victim", &e->victim, true);
    if (m.ok() && (e->victim < 5) == (e->by < 5)) m.Fail("a kill's victim is on the other side");
  } else if (m.Raw("victim") != nullptr) {
    m.Fail("only a kill has a victim");
  }
  if (e->kind == "dragon") {
    m.Text("type", &e->detail, true);
    if (m.ok() && kDragonTypes.count(e->detail) == 0) {
      m.Fail("type must be Fire, Earth, Water, Air, Hextech, Chemtech or Elder");
    }
  } else if (e->kind == "turret" || e->kind == "inhib") {
    m.Text("name", &e->detail, true);
  } else if (m.Raw("type") != nullptr || m.Raw("name") != nullptr) {
    m.Fail("type belongs to dragon, name to turret and inhib");
  }
  for (int a : e->assist) {
    if (m.ok() && ((a < 5) != (e->by < 5) || a == e->by)) {
      m.Fail("assisters are the maker's team mates");
    }
  }
  return m.ok();
}

bool ParseGame(const Value& v, GameScript* g, std::string* err) {
  Members m(v, "game", err);
  m.Only({"mode", "map_number", "rate", "end_s", "winner", "events"});
  g->present = true;
  m.Text("mode", &g->mode);
  m.Int("map_number", &g->map_number);
  m.Number("rate", &g->rate);
  if (m.ok() && g->rate <= 0) m.Fail("rate must be above 0");
  m.Number("end_s", &g->end_s, true);
  if (m.ok() && g->end_s <= 0) m.Fail("end_s must be above 0");
  m.Text("winner", &g->winner, true);
  if (m.ok() && g->winner != "blue" && g->winner != "red") m.Fail("winner must be blue or red");
  if (!m.ok()) return false;
  if (const Value* events = m.Raw("events")) {
    if (!events->is_list()) return m.Fail("events must be a list");
    for (std::size_t i = 0; i < events->list().size(); ++i) {
      GameEvent e;
      if (!ParseGameEvent(events->at(i), i, &e, err)) return false;
      if (e.t >= g->end_s) {
        *err = "game.events[" + std::to_string(i) + "]: comes at or after end_s";
        return false;
      }
      g->events.push_back(std::move(e));
    }
  }
  std::stable_sort(g->events.begin(), g->events.end(),
                   [](const GameEvent& a, const GameEvent& b) { return a.t < b.t; });
  return true;
}

bool ParseStep(const Value& v, std::size_t index, Step* s, std::string* err) {
  std::string where = "steps[" + std::to_string(index) + "]";
  Members m(v, where, err);
  m.Text("do", &s->name, true);
  if (!m.ok()) return false;
  const StepKind* kind = nullptr;
  for (const StepKind& k : kStepKinds) {
    if (k.name == s->name) kind = &k;
  }
  if (kind == nullptr) return m.Fail("unknown step \"" + s->name + "\"");
  s->kind = kind->kind;
  Members n(v, where + " (" + s->name + ")", err);
  if (n.Int("after", &s->after_ms) && s->after_ms < 0) n.Fail("after must not be negative");
  n.Text("note", &s->note);
  using K = Step::Kind;
  switch (s->kind) {
    case K::kPhase:
      n.Only({"do", "after", "note", "phase"});
      n.Text("phase", &s->text, true);
      if (n.ok() && kPhases.count(s->text) == 0) n.Fail("unknown phase \"" + s->text + "\"");
      break;
    case K::kGameflow:
      n.Only({"do", "after", "note", "game_id", "queue_id"});
      if (n.Int("game_id", &s->number) && s->number < 0) n.Fail("game_id must not be negative");
      if (n.Int("queue_id", &s->queue_id) && s->queue_id <= 0) n.Fail("queue_id must be above 0");
      break;
    case K::kChampSelectStart:
      n.Only({"do", "after", "note", "game_id"});
      if (n.Int("game_id", &s->number) && s->number <= 0) n.Fail("game_id must be above 0");
      break;
    case K::kTimer:
      n.Only({"do", "after", "note", "phase"});
      n.Text("phase", &s->text, true);
      if (n.ok() && kTimerPhases.count(s->text) == 0) {
        n.Fail("phase must be PLANNING, BAN_PICK, FINALIZATION or GAME_STARTING");
      }
      break;
    case K::kIntent:
    case K::kHover:
    case K::kBan:
    case K::kPick:
      n.Only({"do", "after", "note", "cell", "champion"});
      n.Cell("cell", &s->cell, true);
      n.ChampionKey("champion", &s->champion, true);
      break;
    case K::kTradeRequest:
    case K::kTradeAccept:
      n.Only({"do", "after", "note", "cell", "with"});
      n.Cell("cell", &s->cell, true);
      n.Cell("with", &s->other, true);
      break;
    case K::kNoise:
      n.Only({"do", "after", "note", "kind", "count", "bytes"});
      n.Text("kind", &s->text, true);
      if (n.ok() && !IsNoiseKind(s->text)) {
        n.Fail(
            "kind must be chat, friend, hovercard, summoner, team-builder, settings, "
            "champions or patcher");
      }
      if (n.Int("count", &s->count) && (s->count < 1 || s->count > 1000)) {
        n.Fail("count must be from 1 to 1000");
      }
      if (n.Int("bytes", &s->number) && (s->number < 0 || s->number > (64 << 20))) {
        n.Fail("bytes must be from 0 to 64 MiB");
      }
      break;
    case K::kGame:
      n.Only({"do", "after", "note", "state"});
      n.Text("state", &s->text, true);
      if (n.ok() && s->text != "loading" && s->text != "running" && s->text != "closed") {
        n.Fail("state must be loading, running or closed");
      }
      break;
    case K::kWaitRecorder:
      n.Only({"do", "after", "note", "timeout_ms"});
      s->number = 30000;
      n.Int("timeout_ms", &s->number);
      break;
    case K::kWaitGameTime:
      n.Only({"do", "after", "note", "s"});
      n.Number("s", &s->seconds, true);
      break;
    case K::kWaitLivePolls:
      n.Only({"do", "after", "note", "count", "timeout_ms"});
      s->number = 20000;
      n.Int("count", &s->count);
      n.Int("timeout_ms", &s->number);
      if (n.ok() && s->count < 1) n.Fail("count must be at least 1");
      break;
    case K::kBusy:
      n.Only({"do", "after", "note", "s", "sessions_per_s", "noise_per_s", "bytes"});
      n.Number("s", &s->seconds, true);
      if (n.ok() && !(s->seconds > 0 && s->seconds <= 3600))
        n.Fail("s must be above 0, at most 3600");
      s->rate = 20;
      s->noise_rate = 200;
      n.Number("sessions_per_s", &s->rate);
      n.Number("noise_per_s", &s->noise_rate);
      if (n.ok() && !(s->rate > 0 && s->rate <= 1000)) {
        n.Fail("sessions_per_s must be above 0, at most 1000");
      }
      if (n.ok() && !(s->noise_rate >= 0 && s->noise_rate <= 10000)) {
        n.Fail("noise_per_s must be from 0 to 10000");
      }
      if (n.Int("bytes", &s->number) && (s->number < 0 || s->number > (16 << 20))) {
        n.Fail("bytes must be from 0 to 16 MiB");
      }
      break;
    case K::kTouch:
    case K::kChampSelectEnd:
    case K::kSocketDrop:
    case K::kClientRestart:
    case K::kClientClose:
    case K::kClientStart:
    case K::kPublishLockfile:
      n.Only({"do", "after", "note"});
      break;
  }
  return n.ok();
}

}  // namespace

bool ParseScenario(const std::string& text, const std::string& origin, Scenario* out,
                   std::string* err) {
  std::string decode_err;
  std::optional<Value> doc = Decode(text, &decode_err, true);
  if (!doc) {
    *err = origin + ": not valid JSON: " + decode_err;
    return false;
  }
  std::string inner;
  Scenario s;
  Members m(*doc, "scenario", &inner);
  m.Only({"name", "description", "queue", "map_id", "game_id", "local_cell", "draft_clock",
          "lockfile", "players", "game", "steps"});
  m.Text("name", &s.name, true);
  m.Text("description", &s.description);
  if (const Value* q = m.Raw("queue")) {
    Members qm(*q, "queue", &inner);
    qm.Only({"id", "type", "name"});
    qm.Int("id", &s.queue_id, true);
    qm.Text("type", &s.queue_type);
    qm.Text("name", &s.queue_name);
    if (!qm.ok()) {
      *err = origin + ": " + inner;
      return false;
    }
  }
  m.Int("map_id", &s.map_id);
  m.Int("game_id", &s.game_id, true);
  std::int64_t local = 0;
  m.Int("local_cell", &local, true);
  if (m.ok() && (local < 0 || local >= kPlayers)) m.Fail("local_cell must be from 0 to 9");
  s.local_cell = static_cast<int>(local);
  if (m.Number("draft_clock", &s.draft_clock) && s.draft_clock <= 0) {
    m.Fail("draft_clock must be above 0");
  }
  std::string lockfile = "at_start";
  m.Text("lockfile", &lockfile);
  if (m.ok() && lockfile != "at_start" && lockfile != "late") {
    m.Fail("lockfile must be at_start or late");
  }
  s.lockfile_late = lockfile == "late";
  const Value* players = m.Raw("players", true);
  const Value* steps = m.Raw("steps", true);
  const Value* game = m.Raw("game");
  if (!m.ok()) {
    *err = origin + ": " + inner;
    return false;
  }
  if (!players->is_list() || players->list().size() != kPlayers) {
    *err = origin + ": players must list the ten players";
    return false;
  }
  for (std::size_t i = 0; i < kPlayers; ++i) {
    Player p;
    if (!ParsePlayer(players->at(i), i, &p, &inner)) {
      *err = origin + ": " + inner;
      return false;
    }
    s.players.push_back(std::move(p));
  }
  if (game != nullptr && !ParseGame(*game, &s.game, &inner)) {
    *err = origin + ": " + inner;
    return false;
  }
  if (!steps->is_list() || steps->list().empty()) {
    *err = origin + ": steps must be a list of at least one step";
    return false;
  }
  for (std::size_t i = 0; i < steps->list().size(); ++i) {
    Step step;
    if (!ParseStep(steps->at(i), i, &step, &inner)) {
      *err = origin + ": " + inner;
      return false;
    }
    s.steps.push_back(std::move(step));
  }
  *out = std::move(s);
  return true;
}

bool LoadScenario(const std::string& path, Scenario* out, std::string* err) {
  std::string text, read_err;
  bool missing = false;
  if (!platform::ReadWholeFile(path, &text, &read_err, &missing)) {
    *err = missing ? "no scenario file " + path : "cannot read " + path + ": " + read_err;
    return false;
  }
  return ParseScenario(text, path, out, err);
}

}  // namespace corvane::tools::sim
