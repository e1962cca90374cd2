#include "lcu-sim/live_game.h"

#include <algorithm>
#include <cmath>

#include "lcu-sim/game_data.h"

namespace corvane::tools::sim {

namespace {

constexpr double kGameStartS = 0.021;
constexpr double kMinionsS = 65.0;
constexpr double kMultikillWindowS = 10.0;

const char* Team(int cell) { return cell < 5 ? "ORDER" : "CHAOS"; }

Value Names(const Scenario& s, const std::vector<int>& cells) {
  List l;
  for (int c : cells) l.push_back(Value::String(s.players[static_cast<std::size_t>(c)].game_name));
  return Value::Array(std::move(l));
}

std::string RiftOf(const std::string& dragon) {
  if (dragon == "Fire") return "Infernal";
  if (dragon == "Earth") return "Mountain";
  if (dragon == "Water") return "Ocean";
  if (dragon == "Air") return "Cloud";
  return dragon;  // Hextech, Chemtech
}

Value SpellDoc(const std::string& name) {
  const Spell* sp = FindSpell(name);
  std::string key(sp->key);
  return Value::Obj(
      {{"displayName", Value::String(std::string(sp->name))},
       {"rawDescription", Value::String("GeneratedTip_SummonerSpell_" + key + "_Description")},
       {"rawDisplayName", Value::String("GeneratedTip_SummonerSpell_" + key + "_DisplayName")}});
}

Value Rune(std::int64_t id, std::string_view name, std::string_view key) {
  return Value::Obj({{"displayName", Value::String(std::string(name))},
                     {"id", Value::Int(id)},
                     {"rawDescription", Value::String("perk_tooltip_" + std::string(key))},
                     {"rawDisplayName", Value::String("perk_displayname_" + std::string(key))}});
}

Value Tree(const RuneTree* t) {
  // The game's own numbers for the trees in its texts.
  std::string style = t->id == 8100   ? "7200"
                      : t->id == 8000 ? "7201"
                      : t->id == 8200 ? "7202"
                      : t->id == 8300 ? "7203"
                                      : "7204";
  return Value::Obj({{"displayName", Value::String(std::string(t->name))},
                     {"id", Value::Int(t->id)},
                     {"rawDescription", Value::String("perkstyle_tooltip_" + style)},
                     {"rawDisplayName", Value::String("perkstyle_displayname_" + style)}});
}

Value Runes(const Player& p) {
  const Keystone* k = FindKeystone(p.keystone);
  return Value::Obj({{"keystone", Rune(k->id, k->name, k->key)},
                     {"primaryRuneTree", Tree(TreeById(k->tree))},
                     {"secondaryRuneTree", Tree(FindTree(p.secondary_tree))}});
}

}  // namespace

LiveGame::LiveGame(const Scenario& s, std::vector<const Champion*> champions)
    : s_(s),
      champions_(std::move(champions)),
      end_s_(s.game.end_s),
      kills_(kPlayers),
      assists_(kPlayers),
      deaths_(kPlayers) {
  auto name = [&](int cell) {
    return Value::String(s.players[static_cast<std::size_t>(cell)].game_name);
  };
  struct Pending {
    double t;
    std::string name;
    std::vector<Object::Member> members;
  };
  std::vector<Pending> pending;
  auto add = [&](double t, std::string event_name, std::vector<Object::Member> members) {
    pending.push_back({t, std::move(event_name), std::move(members)});
  };
  add(kGameStartS, "GameStart", {});
  add(kMinionsS, "MinionsSpawning", {});

  bool first_blood = false, first_brick = false;
  int dragons = 0;
  std::vector<std::string> dragon_types;
  for (const GameEvent& e : s.game.events) {
    Value assisters = Names(s, e.assist);
    Value stolen = Value::String(e.stolen ? "True" : "False");  // the game writes a text
    if (e.kind == "kill") {
      add(e.t, "ChampionKill",
          {{"Assisters", assisters}, {"KillerName", name(e.by)}, {"VictimName", name(e.victim)}});
      kills_[static_cast<std::size_t>(e.by)].push_back(e.t);
      for (int a : e.assist) assists_[static_cast<std::size_t>(a)].push_back(e.t);
      double respawn = 6 + 2.4 * LevelAt(e.victim, e.t);
      deaths_[static_cast<std::size_t>(e.victim)].push_back({e.t, e.t + respawn});
      if (!first_blood) {
        first_blood = true;
        add(e.t, "FirstBlood", {{"Recipient", name(e.by)}});
      }
      const std::vector<double>& k = kills_[static_cast<std::size_t>(e.by)];
      int streak = 1;
      for (std::size_t i = k.size() - 1; i > 0 && k[i] - k[i - 1] <= kMultikillWindowS; --i) {
        ++streak;
      }
      if (streak >= 2) {
        add(e.t, "Multikill",
            {{"KillStreak", Value::Int(std::min(streak, 5))}, {"KillerName", name(e.by)}});
      }
      int first = e.victim < 5 ? 0 : 5;
      bool all_dead = true;
      for (int c = first; c < first + 5; ++c) {
        bool dead = false;
        for (const Death& d : deaths_[static_cast<std::size_t>(c)]) {
          dead = dead || (d.t <= e.t && e.t < d.until);
        }
        all_dead = all_dead && dead;
      }
      if (all_dead) {
        add(e.t, "Ace", {{"Acer", name(e.by)}, {"AcingTeam", Value::String(Team(e.by))}});
      }
    } else if (e.kind == "dragon") {
      add(e.t, "DragonKill",
          {{"Assisters", assisters},
           {"DragonType", Value::String(e.detail)},
           {"KillerName", name(e.by)},
           {"Stolen", stolen}});
      if (e.detail != "Elder") {
        ++dragons;
        dragon_types.push_back(e.detail);
        if (dragons == 2) terrain_from_ = e.t;
      }
    } else if (e.kind == "horde" || e.kind == "herald" || e.kind == "baron" ||
               e.kind == "atakhan") {
      std::string n = e.kind == "horde"    ? "HordeKill"
                      : e.kind == "herald" ? "HeraldKill"
                      : e.kind == "baron"  ? "BaronKill"
                                           : "AtakhanKill";
      add(e.t, n, {{"Assisters", assisters}, {"KillerName", name(e.by)}, {"Stolen", stolen}});
    } else if (e.kind == "turret") {
      add(e.t, "TurretKilled",
          {{"Assisters", assisters},
           {"KillerName", name(e.by)},
           {"TurretKilled", Value::String(e.detail)}});
      if (!first_brick) {
        first_brick = true;
        add(e.t, "FirstBrick", {{"KillerName", name(e.by)}});
      }
    } else if (e.kind == "inhib") {
      add(e.t, "InhibKilled",
          {{"Assisters", assisters},
           {"InhibKilled", Value::String(e.detail)},
           {"KillerName", name(e.by)}});
    }
  }
  if (terrain_from_ >= 0) {
    // The rift takes the element of the dragon that comes after the second.
    terrain_ = RiftOf(dragon_types.size() > 2 ? dragon_types[2] : dragon_types[1]);
  }
  bool blue_won = s.game.winner == "blue";
  bool local_blue = s.local_cell < 5;
  add(end_s_, "GameEnd", {{"Result", Value::String(blue_won == local_blue ? "Win" : "Lose")}});

  // The game numbers its events in the order they happen.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending& a, const Pending& b) { return a.t < b.t; });
  for (Pending& p : pending) {
    p.members.emplace_back("EventID", Value::Int(static_cast<std::int64_t>(events_.size())));
    p.members.emplace_back("EventName", Value::String(std::move(p.name)));
    p.members.emplace_back("EventTime", Value::Float(p.t));
    events_.push_back({p.t, Value::Obj(std::move(p.members))});
  }
}

std::size_t LiveGame::EventsAt(double t) const {
  t = std::min(t, end_s_);
  std::size_t n = 0;
  for (const Event& e : events_) n += e.t <= t ? 1 : 0;
  return n;
}

int LiveGame::LevelAt(int cell, double t) const {
  const PositionDefaults* d = FindPosition(s_.players[static_cast<std::size_t>(cell)].position);
  return std::min(18, 1 + static_cast<int>(t / d->seconds_per_level));
}

std::string LiveGame::Terrain(double t) const {
  return terrain_from_ >= 0 && t >= terrain_from_ ? terrain_ : "Default";
}

Value LiveGame::Items(int cell, double t) const {
  const Player& p = s_.players[static_cast<std::size_t>(cell)];
  List items;
  std::int64_t slot = 0;
  for (const Purchase& b : BuildFor(p.position)) {
    if (b.bought_s > t || (b.sold_s > 0 && t >= b.sold_s)) continue;
    const Item* item = ItemById(b.item);
    bool trinket = b.item == 3340 || b.item == 3363 || b.item == 3364;
    std::string id = std::to_string(item->id);
    items.push_back(
        Value::Obj({{"canUse", Value::Bool(item->consumable || trinket)},
                    {"consumable", Value::Bool(item->consumable)},
                    {"count", Value::Int(b.count)},
                    {"displayName", Value::String(std::string(item->name))},
                    {"itemID", Value::Int(item->id)},
                    {"price", Value::Int(item->price)},
                    {"rawDescription", Value::String("GeneratedTip_Item_" + id + "_Description")},
                    {"rawDisplayName", Value::String("Item_" + id + "_Name")},
                    {"slot", Value::Int(trinket ? 6 : slot)}}));
    if (!trinket) ++slot;
  }
  return Value::Array(std::move(items));
}

Value LiveGame::PlayerDoc(int cell, double t) const {
  std::size_t c = static_cast<std::size_t>(cell);
  const Player& p = s_.players[c];
  const Champion* champ = champions_[c];
  const PositionDefaults* d = FindPosition(p.position);
  auto count = [t](const std::vector<double>& times) {
    return static_cast<std::int64_t>(
        std::count_if(times.begin(), times.end(), [t](double x) { return x <= t; }));
  };
  std::int64_t deaths = 0;
  double respawn = 0;
  for (const Death& death : deaths_[c]) {
    if (death.t > t) continue;
    ++deaths;
    if (t < death.until) respawn = death.until - t;
  }
  // The game reports other players' creep score in steps of ten.
  std::int64_t cs =
      static_cast<std::int64_t>(std::max(0.0, t - 90) / 60 * d->cs_per_minute / 10) * 10;
  double wards = std::round(std::max(0.0, t - 60) / 60 * d->wards_per_minute * 1e6) / 1e6;
  std::string riot_id = p.game_name + "#" + p.tag_line;
  std::string key(champ->key);
  return Value::Obj({
      {"championName", Value::String(std::string(champ->name))},
      {"isBot", Value::Bool(false)},
      {"isDead", Value::Bool(respawn > 0)},
      {"items", Items(cell, t)},
      {"level", Value::Int(LevelAt(cell, t))},
      {"position", Value::String(std::string(LivePosition(p.position)))},
      {"rawChampionName", Value::String("game_character_displayname_" + key)},
      {"rawSkinName", Value::String("game_character_skin_displayname_" + key + "_0")},
      {"respawnTimer", Value::Float(respawn)},
      {"riotId", Value::String(riot_id)},
      {"riotIdGameName", Value::String(p.game_name)},
      {"riotIdTagLine", Value::String(p.tag_line)},
      {"runes", Runes(p)},
      {"scores", Value::Obj({{"assists", Value::Int(count(assists_[c]))},
                             {"creepScore", Value::Int(cs)},
                             {"deaths", Value::Int(deaths)},
                             {"kills", Value::Int(count(kills_[c]))},
                             {"wardScore", Value::Float(wards)}})},
      {"screenPositionBottom", Value::String("9223372036854775807")},
      {"screenPositionCenter", Value::String("9223372036854775807")},
      {"skinID", Value::Int(0)},
      {"summonerName", Value::String(riot_id)},
      {"summonerSpells", Value::Obj({{"summonerSpellOne", SpellDoc(p.spell1)},
                                     {"summonerSpellTwo", SpellDoc(p.spell2)}})},
      {"team", Value::String(Team(cell))},
  });
}

Value LiveGame::ActivePlayer(double t) const {
  t = std::min(t, end_s_);
  const Player& p = s_.players[static_cast<std::size_t>(s_.local_cell)];
  const Champion* champ = champions_[static_cast<std::size_t>(s_.local_cell)];
  int level = LevelAt(s_.local_cell, t);
  std::string key(champ->key);
  auto ability = [&](const std::string& slot, int lvl) {
    return Value::Obj(
        {{"abilityLevel", Value::Int(lvl)},
         {"displayName", Value::String(std::string(champ->name) + " " + slot)},
         {"id", Value::String(key + slot)},
         {"rawDescription", Value::String("GeneratedTip_Spell_" + key + slot + "_Description")},
         {"rawDisplayName", Value::String("GeneratedTip_Spell_" + key + slot + "_DisplayName")}});
  };
  int q = std::min(5, (level + 2) / 3), w = std::min(5, (level + 1) / 4),
      e = std::min(5, level / 3);
  int r = level >= 16 ? 3 : level >= 11 ? 2 : level >= 6 ? 1 : 0;
  const Keystone* k = FindKeystone(p.keystone);
  double health = 620 + 95.0 * level;
  return Value::Obj({
      {"abilities",
       Value::Obj(
           {{"E", ability("E", e)},
            {"Passive",
             Value::Obj(
                 {{"displayName", Value::String(std::string(champ->name) + " passive")},
                  {"id", Value::String(key + "Passive")},
                  {"rawDescription", Value::String("GeneratedTip_Passive_" + key + "_Description")},
                  {"rawDisplayName",
                   Value::String("GeneratedTip_Passive_" + key + "_DisplayName")}})},
            {"Q", ability("Q", q)},
            {"R", ability("R", r)},
            {"W", ability("W", w)}})},
      {"championStats", Value::Obj({{"abilityHaste", Value::Float(0.0)},
                                    {"abilityPower", Value::Float(0.0)},
                                    {"armor", Value::Float(32 + 4.2 * level)},
                                    {"attackDamage", Value::Float(64 + 3.5 * level)},
                                    {"attackRange", Value::Float(125.0)},
                                    {"attackSpeed", Value::Float(0.651)},
                                    {"critChance", Value::Float(0.0)},
                                    {"currentHealth", Value::Float(health)},
                                    {"lifeSteal", Value::Float(0.0)},
                                    {"magicResist", Value::Float(32 + 2.05 * level)},
                                    {"maxHealth", Value::Float(health)},
                                    {"moveSpeed", Value::Float(345.0)},
                                    {"resourceMax", Value::Float(200.0)},
                                    {"resourceType", Value::String("ENERGY")},
                                    {"resourceValue", Value::Float(200.0)}})},
      {"currentGold", Value::Float(std::fmod(500 + t * 7.4, 1650.0))},
      {"fullRunes",
       Value::Obj(
           {{"generalRunes", Value::Array({Rune(k->id, k->name, k->key)})},
            {"keystone", Rune(k->id, k->name, k->key)},
            {"primaryRuneTree", Tree(TreeById(k->tree))},
            {"secondaryRuneTree", Tree(FindTree(p.secondary_tree))},
            {"statRunes",
             Value::Array(
                 {Value::Obj({{"id", Value::Int(5008)},
                              {"rawDescription", Value::String("perk_tooltip_StatModAdaptive")}}),
                  Value::Obj({{"id", Value::Int(5008)},
                              {"rawDescription", Value::String("perk_tooltip_StatModAdaptive")}}),
                  Value::Obj({{"id", Value::Int(5011)},
                              {"rawDescription",
                               Value::String("perk_tooltip_StatModHealthScaling")}})})}})},
      {"level", Value::Int(level)},
      {"riotId", Value::String(p.game_name + "#" + p.tag_line)},
      {"riotIdGameName", Value::String(p.game_name)},
      {"riotIdTagLine", Value::String(p.tag_line)},
      {"summonerName", Value::String(p.game_name + "#" + p.tag_line)},
      {"teamRelativeColors", Value::Bool(true)},
  });
}

Value LiveGame::PlayerList(double t) const {
  t = std::min(t, end_s_);
  List players;
  for (int cell = 0; cell < kPlayers; ++cell) players.push_back(PlayerDoc(cell, t));
  return Value::Array(std::move(players));
}

Value LiveGame::EventData(double t) const {
  t = std::min(t, end_s_);
  List events;
  for (const Event& e : events_) {
    if (e.t <= t) events.push_back(e.doc);
  }
  return Value::Obj({{"Events", Value::Array(std::move(events))}});
}

Value LiveGame::GameStats(double t) const {
  t = std::min(t, end_s_);
  return Value::Obj({{"gameMode", Value::String(s_.game.mode)},
                     {"gameTime", Value::Float(t)},
                     {"mapName", Value::String("Map" + std::to_string(s_.game.map_number))},
                     {"mapNumber", Value::Int(s_.game.map_number)},
                     {"mapTerrain", Value::String(Terrain(t))}});
}

Value LiveGame::AllGameData(double t) const {
  return Value::Obj({{"activePlayer", ActivePlayer(t)},
                     {"allPlayers", PlayerList(t)},
                     {"events", EventData(t)},
                     {"gameData", GameStats(t)}});
}

}  // namespace corvane::tools::sim
