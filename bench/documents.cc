/*
 * Builds the JSON texts that the benchmarks feed to the decoder, the tracker and the socket's
 * pre-filter. Small helpers assemble a tree of Values and Text encodes it once at the end. Each
 * call seeds its own generator and passes it by reference through the builders, so the order and
 * number of draws are part of the result: one extra draw changes what is generated after it. The
 * session and live documents are built twice when they come out too small, first plain to measure
 * them, then with a padding member that fills the difference.
 */
#include "bench/documents.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/json/json.h"

namespace corvane::bench {

namespace {

using Members = std::vector<Object::Member>;

// splitmix64: the same sequence everywhere, unlike the standard
// distributions, whose results the library may choose.
class Rand {
 public:
  explicit Rand(std::uint64_t seed) : s_(seed) {}
  // The state moves by a fixed odd step and the mixed value is not fed back into it, so the nth
  // result depends on the seed and n alone. The arithmetic is unsigned and wraps by definition.
  std::uint64_t Next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Needs lo <= hi, since lo equal to hi + 1 would make the divisor zero. Int(-1, 200) has a span
  // of 202, so the remainder is 0 to 201 and the result -1 to 200. It takes one draw whatever the
  // range.
  std::int64_t Int(std::int64_t lo, std::int64_t hi) {  // inclusive
    return lo + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the 53rd, which
  // gives a fraction from 0 up to but not including 1. One draw is used even when lo equals hi, so
  // a range that shrinks to nothing does not shift later values.
  double Real(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) / 9007199254740992.0;
  }
  // Uses one draw per character, so changing a token's length shifts what is drawn after it.
  std::string Token(std::size_t n) {
    // The alphabet has 64 characters, which divides the generator's range evenly, so the remainder
    // favours none. None of them needs escaping in JSON, so a token of n characters also takes n
    // bytes once encoded.
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out(n, ' ');
    for (char& c : out) c = kChars[Next() % kChars.size()];
    return out;
  }

 private:
  // The whole state. Builders must take the generator by reference: a copy would repeat the same
  // draws in the next builder.
  std::uint64_t s_;
};

// Copies the view into a string of its own, so callers may pass a concatenation that dies at the
// end of the expression.
Value S(std::string_view s) { return Value::String(std::string(s)); }
Value I(std::int64_t n) { return Value::Int(n); }
Value F(double f) { return Value::Float(f); }
Value B(bool b) { return Value::Bool(b); }
Value Obj(Members m) { return Value::Obj(std::move(m)); }

// A value that cannot be encoded becomes an empty text instead of an error. The padding loops
// still end in that case, because they add one to the count for each entry besides its length.
std::string Text(const Value& v) { return Encode(v).value_or(""); }

// The views point at string literals, which live as long as the program, so a Player can be copied
// or referred to freely.
struct Player {
  std::string_view game_name;
  // Text and not a number, so that a tag such as 0001 keeps its zeros.
  std::string_view tag;
  std::string_view champion;  // display name
  std::string_view raw;       // the game's internal name
  std::int64_t champion_id;
  std::string_view position;  // champion select's assignedPosition
  std::string_view lane;      // the game's position
};

// The position in this table carries meaning: the index is the champion-select cell, 0 to 4 are
// one team and 5 to 9 the other, and index modulo 5 is the role, with 1 the jungler and 4 the
// support. Spells, creep scores and teams are derived from it, and entry 2 is also the local
// player of Session and the player written out in ActivePlayer. Reordering the rows breaks these
// links.
constexpr std::array<Player, 10> kPlayers = {{
    {"Blue Sentinel", "EUW", "Aatrox", "Aatrox", 266, "top", "TOP"},
    {"Nightfall Ranger", "EUW", "Lee Sin", "LeeSin", 64, "jungle", "JUNGLE"},
    {"Quiet Storm", "4242", "Ahri", "Ahri", 103, "middle", "MIDDLE"},
    {"Crimson Arrow", "EUW", "Jinx", "Jinx", 222, "bottom", "BOTTOM"},
    {"Hearthguard", "0001", "Thresh", "Thresh", 412, "utility", "UTILITY"},
    {"Moss & Stone", "EUNE", "Ornn", "Ornn", 516, "top", "TOP"},
    {"Vex <Main>", "EUW", "Viego", "Viego", 234, "jungle", "JUNGLE"},
    {"Lune", "FR1", "Syndra", "Syndra", 134, "middle", "MIDDLE"},
    {"Ashen Quill", "EUW", "Kai'Sa", "Kaisa", 145, "bottom", "BOTTOM"},
    {"Tidecaller", "EUW", "Nautilus", "Nautilus", 111, "utility", "UTILITY"},
}};

// ---- Champion select ----

Value TeamMember(Rand& r, const Player& p, std::int64_t cell, bool mine, bool picked) {
  // A champion shows up in one of two members: a picked player has it in championId with an intent
  // of 0, any other has championId 0 and the champion as the intent.
  std::int64_t champ = picked ? p.champion_id : 0;
  return Obj({
      {"assignedPosition", S(p.position)},
      {"cellId", I(cell)},
      {"championId", I(champ)},
      {"championPickIntent", I(picked ? 0 : p.champion_id)},
      {"entitledFeatureType", S("NONE")},
      {"gameName", S(p.game_name)},
      {"internalName", S("")},
      {"isAutofilled", B(false)},
      {"isHumanoid", B(false)},
      {"nameVisibilityType", S(mine ? "VISIBLE" : "HIDDEN")},
      {"obfuscatedPuuid", S(mine ? "" : r.Token(78))},
      {"obfuscatedSummonerId", I(mine ? 0 : r.Int(1, 1ll << 40))},
      {"pickMode", I(0)},
      {"pickTurn", I(0)},
      {"playerAlias", S("")},
      {"playerType", S("PLAYER")},
      {"puuid", S(r.Token(78))},
      {"selectedSkinId", I(champ * 1000 + (picked ? r.Int(0, 30) : 0))},
      {"spell1Id", I(4)},
      {"spell2Id", I(cell % 5 == 1 ? 11 : (cell % 5 == 4 ? 14 : 12))},
      {"summonerId", I(r.Int(10000000, 99999999999))},
      {"tagLine", S(p.tag)},
      {"team", I(mine ? 1 : 2)},
      {"wardSkinId", I(r.Int(-1, 200))},
  });
}

// Ally or enemy follows from the cell alone, which holds because the local player sits in cells 0
// to 4.
Value Action(std::int64_t id, std::int64_t actor, std::int64_t champ, std::string_view type,
             bool completed, bool in_progress, std::int64_t turn) {
  return Obj({
      {"actorCellId", I(actor)},
      {"championId", I(champ)},
      {"completed", B(completed)},
      {"id", I(id)},
      {"isAllyAction", B(actor < 5)},
      {"isInProgress", B(in_progress)},
      {"pickTurn", I(turn)},
      {"type", S(type)},
  });
}

// A ranked draft after the first ban phase, the reveal and four picks, with
// the fifth pick in progress.
Value Actions() {
  // The first three ids are those Session lists in myTeamBans and the next three those in
  // theirTeamBans. Change them in both places, or the actions and the ban summary disagree.
  constexpr std::array<std::int64_t, 10> kBans = {157, 555, 350, 875, 893, 238, 84, 17, 523, 80};
  List groups;
  // Runs on through all groups, so each action has its own id in draft order: bans 1 to 6, the
  // reveal 7, the first picks 8 to 13, the second bans 14 to 17 and the last picks 18 to 21.
  std::int64_t id = 1;
  List bans1;
  for (std::int64_t i = 0; i < 6; ++i) {
    // Maps 0, 1, 2 to cells 0, 1, 2 and 3, 4, 5 to cells 5, 6, 7, so three players of each team
    // have banned.
    std::int64_t actor = i < 3 ? i : i + 2;
    bans1.push_back(Action(id++, actor, kBans[i], "ban", true, false, 1));
  }
  groups.push_back(Value::Array(std::move(bans1)));
  groups.push_back(Value::Array({Action(id++, -1, 0, "ten_bans_reveal", true, false, 1)}));
  // Pick order: 0 | 5 6 | 1 2 | 7 | then the second ban phase and the rest.
  const std::vector<std::vector<std::int64_t>> picks1 = {{0}, {5, 6}, {1, 2}, {7}};
  std::int64_t turn = 1;
  // Counts picks across the groups, not within one, because the draft stops in the middle of a
  // group. Cells 0, 5, 6 and 1 are completed, cell 2 meets a count of 4 and is in progress, and
  // cell 7 has not started.
  std::size_t done = 0;
  for (const auto& group : picks1) {
    List g;
    for (std::int64_t cell : group) {
      bool completed = done < 4;
      bool in_progress = !completed && done == 4;
      // A pick in progress already names its champion, here 103 for cell 2, while one that has not
      // started carries 0. The completed flag, not the champion id, tells a locked pick from a
      // hovered one.
      g.push_back(Action(id++, cell, completed || in_progress ? kPlayers[cell].champion_id : 0,
                         "pick", completed, in_progress, turn));
      ++done;
    }
    groups.push_back(Value::Array(std::move(g)));
    ++turn;
  }
  List bans2;
  for (std::int64_t i = 0; i < 4; ++i) {
    // The four players who have not banned yet: 0 and 1 give cells 8 and 9, then 2 and 3 give
    // cells 3 and 4. They carry champion 0 because this phase is still to come.
    bans2.push_back(Action(id++, i < 2 ? i + 8 : i + 1, 0, "ban", false, false, turn));
  }
  groups.push_back(Value::Array(std::move(bans2)));
  const std::vector<std::vector<std::int64_t>> picks2 = {{8}, {3, 4}, {9}};
  for (const auto& group : picks2) {
    List g;
    for (std::int64_t cell : group) g.push_back(Action(id++, cell, 0, "pick", false, false, turn));
    groups.push_back(Value::Array(std::move(g)));
    ++turn;
  }
  return Value::Array(std::move(groups));
}

// One entry for each teammate of the local player, who cannot swap with himself. With local 2 the
// cells are 0, 1, 3 and 4 and the ids 100, 101, 103 and 104.
Value Swaps(std::string_view state, std::int64_t local) {
  List out;
  for (std::int64_t cell = 0; cell < 5; ++cell) {
    if (cell == local) continue;
    out.push_back(Obj({{"cellId", I(cell)}, {"id", I(cell + 100)}, {"state", S(state)}}));
  }
  return Value::Array(std::move(out));
}

// Player-like objects under a member the tracker does not read, so that the
// message reaches the size the benchmark is meant for while every added byte
// costs the decoder what the rest of the document costs.
Value Padding(Rand& r, std::size_t bytes) {
  // Adds whole entries until the target is reached, so the result goes past it by up to one entry.
  // A target of zero gives an empty array.
  List out;
  std::size_t used = 0;
  for (std::int64_t i = 0; used < bytes; ++i) {
    Value e = TeamMember(r, kPlayers[static_cast<std::size_t>(i) % kPlayers.size()], i % 10,
                         i % 2 == 0, true);
    // Each entry is encoded here just to learn its length; the one more byte stands for the comma
    // that separates it from the next.
    used += Text(e).size() + 1;
    out.push_back(std::move(e));
  }
  return Value::Array(std::move(out));
}

Value Session(int counter, std::size_t padding) {
  Rand r(0x5E55);  // the same players on every update; only the clock moves
  // Must be a cell from 0 to 4. Cell 2 is also the one whose pick is in progress in Actions, so
  // the document shows the local player choosing.
  constexpr std::int64_t kLocal = 2;
  List mine, theirs;
  for (std::int64_t i = 0; i < 5; ++i) {
    bool picked = i < 3;
    mine.push_back(TeamMember(r, kPlayers[i], i, true, picked));
  }
  for (std::int64_t i = 5; i < 10; ++i) {
    bool picked = i < 8;
    theirs.push_back(TeamMember(r, kPlayers[i], i, false, picked));
  }
  // The chat token of the room; real ones are about this long.
  std::string jwt = "eyJhbGciOiJSUzI1NiIsImtpZCI6InMxIn0." + r.Token(1700) + "." + r.Token(342);
  // Each update is a quarter of a second later, and the time left in the timer below falls by the
  // same amount, so their sum is constant. For counter 16 the clock is 4000 ms on and 23345 ms
  // remain. From counter 110 the time left would be negative.
  std::int64_t now = 1734567890123 + counter * 250;
  Members m = {
      {"actions", Actions()},
      {"allowBattleBoost", B(false)},
      {"allowDuplicatePicks", B(false)},
      {"allowLockedEvents", B(false)},
      {"allowRerolling", B(false)},
      {"allowSkinSelection", B(true)},
      {"allowSubsetChampionPicks", B(false)},
      {"bans", Obj({{"myTeamBans", Value::Array({I(157), I(555), I(350)})},
                    {"numBans", I(10)},
                    {"theirTeamBans", Value::Array({I(875), I(893), I(238)})}})},
      {"benchChampions", Value::Array({})},
      {"benchEnabled", B(false)},
      {"boostableSkinCount", I(1)},
      {"chatDetails",
       Obj({{"mucJwtDto", Obj({{"channelClaim", S("")},
                               {"domain", S("champ-select")},
                               {"jwt", S(jwt)},
                               {"targetRegion", S("euw1")}})},
            {"multiUserChatId", S("c1~" + r.Token(40) + "@champ-select.eu1.pvp.net")},
            {"multiUserChatPassword", S(r.Token(32))}})},
      {"counter", I(counter)},
      {"entitledFeatureState",
       Obj({{"additionalRerolls", I(0)}, {"unlockedSkinIds", Value::Array({})}})},
      {"gameId", I(7012345678)},
      {"hasSimultaneousBans", B(true)},
      {"hasSimultaneousPicks", B(false)},
      {"isCustomGame", B(false)},
      {"isLegacyChampSelect", B(false)},
      {"isSpectating", B(false)},
      {"localPlayerCellId", I(kLocal)},
      {"lockedEventIndex", I(-1)},
      {"myTeam", Value::Array(std::move(mine))},
      {"pickOrderSwaps", Swaps("AVAILABLE", kLocal)},
      {"positionSwaps", Swaps("INVALID", kLocal)},
      {"queueId", I(420)},
      {"recoveryCounter", I(0)},
      {"rerollsRemaining", I(0)},
      {"showQuitButton", B(false)},
      {"skipChampionSelect", B(false)},
      {"theirTeam", Value::Array(std::move(theirs))},
      {"timer", Obj({{"adjustedTimeLeftInPhase", I(27345 - counter * 250)},
                     {"internalNowInEpochMs", I(now)},
                     {"isInfinite", B(false)},
                     {"phase", S("BAN_PICK")},
                     {"totalTimeInPhase", I(30000)}})},
      {"trades", Swaps("INVALID", kLocal)},
  };
  // Comes after all other draws, so padding leaves the rest of the document as it was.
  // SessionFrame relies on this when it adds padding to a length measured without it.
  if (padding > 0) m.emplace_back("benchPadding", Padding(r, padding));
  return Obj(std::move(m));
}

// ---- Live game ----

struct Item {
  // Also goes into the raw names, such as Item_3071_Name, and LivePlayer compares it with 3340 to
  // mark that item usable although it is not a consumable.
  std::int64_t id;
  std::string_view name;
  std::int64_t price;
  bool consumable;
};

// Must hold at least seven entries, the most a player carries, or LivePlayer would hand the same
// item to a player twice.
constexpr std::array<Item, 12> kItems = {{
    {3071, "Black Cleaver", 3000, false},
    {3047, "Plated Steelcaps", 1200, false},
    {3340, "Stealth Ward", 0, false},
    {2003, "Health Potion", 50, true},
    {6692, "Eclipse", 2900, false},
    {3157, "Zhonya's Hourglass", 3250, false},
    {3089, "Rabadon's Deathcap", 3600, false},
    {3031, "Infinity Edge", 3400, false},
    {3006, "Berserker's Greaves", 1100, false},
    {3364, "Oracle Lens", 0, false},
    {3190, "Locket of the Iron Solari", 2200, false},
    {1055, "Doran's Blade", 450, false},
}};

// Takes just the ending of the raw names and adds the prefixes itself: Conqueror becomes
// perk_tooltip_Conqueror and perk_displayname_Conqueror.
Value Rune(std::string_view name, std::int64_t id, std::string_view raw) {
  return Obj({{"displayName", S(name)},
              {"id", I(id)},
              {"rawDescription", S(std::string("perk_tooltip_") + std::string(raw))},
              {"rawDisplayName", S(std::string("perk_displayname_") + std::string(raw))}});
}

// As with Rune, raw is a fragment: SummonerFlash becomes
// GeneratedTip_SummonerSpell_SummonerFlash_Description.
Value Spell(std::string_view name, std::string_view raw) {
  return Obj(
      {{"displayName", S(name)},
       {"rawDescription", S("GeneratedTip_SummonerSpell_" + std::string(raw) + "_Description")},
       {"rawDisplayName", S("GeneratedTip_SummonerSpell_" + std::string(raw) + "_DisplayName")}});
}

// The number of draws depends on the index but not on the game time. Two documents of different
// times therefore show the same kills, deaths and assists, while level, creep score and ward score
// grow with the clock.
Value LivePlayer(Rand& r, const Player& p, std::size_t index, double game_time_s) {
  List items;
  // Six items for even indexes, seven for odd ones. The last item goes to slot 6 in both cases, so
  // a player with six items has slots 0 to 4 and 6, with slot 5 missing as for an empty place in
  // the inventory.
  std::size_t n_items = 6 + index % 2;
  for (std::size_t slot = 0; slot < n_items; ++slot) {
    // Starts three items further on for each player and wraps round: index 3 takes entries 9, 10,
    // 11, 0, 1, 2 and 3.
    const Item& it = kItems[(index * 3 + slot) % kItems.size()];
    items.push_back(Obj({
        {"canUse", B(it.consumable || it.id == 3340)},
        {"consumable", B(it.consumable)},
        {"count", I(it.consumable ? 2 : 1)},
        {"displayName", S(it.name)},
        {"itemID", I(it.id)},
        {"price", I(it.price)},
        {"rawDescription", S("GeneratedTip_Item_" + std::to_string(it.id) + "_Description")},
        {"rawDisplayName", S("Item_" + std::to_string(it.id) + "_Name")},
        {"slot", I(slot == n_items - 1 ? 6 : static_cast<std::int64_t>(slot))},
    }));
  }
  // One dead player on each team. Only these two draw a respawn time, the others have 0.
  bool dead = index == 3 || index == 7;
  std::string riot_id = std::string(p.game_name) + "#" + std::string(p.tag);
  // Drives the values that grow with the game. At 1425.5 seconds this is about 23.76, which gives
  // level 15, a creep score of 166, and 35 for the supports at index 4 and 9. Both casts cut off
  // the fraction, and the level stops at 18.
  double minutes = game_time_s / 60;
  return Obj({
      {"championName", S(p.champion)},
      {"isBot", B(false)},
      {"isDead", B(dead)},
      {"items", Value::Array(std::move(items))},
      {"level", I(std::min<std::int64_t>(18, 1 + static_cast<std::int64_t>(minutes * 0.6)))},
      {"position", S(p.lane)},
      {"rawChampionName", S("game_character_displayname_" + std::string(p.raw))},
      {"rawSkinName", S("game_character_skin_displayname_" + std::string(p.raw) + "_3")},
      {"respawnTimer", F(dead ? r.Real(5, 40) : 0.0)},
      {"riotId", S(riot_id)},
      {"riotIdGameName", S(p.game_name)},
      {"riotIdTagLine", S(p.tag)},
      {"runes", Obj({{"keystone", Rune("Conqueror", 8010, "Conqueror")},
                     {"primaryRuneTree", Rune("Precision", 8000, "Precision")},
                     {"secondaryRuneTree", Rune("Resolve", 8400, "Resolve")}})},
      {"scores",
       Obj({{"assists", I(r.Int(0, 15))},
            {"creepScore", I(static_cast<std::int64_t>(minutes * (index % 5 == 4 ? 1.5 : 7)))},
            {"deaths", I(r.Int(0, 8))},
            {"kills", I(r.Int(0, 10))},
            {"wardScore", F(r.Real(0, minutes * 1.3))}})},
      {"skinID", I(3)},
      {"skinName", S("Justicar " + std::string(p.champion))},
      {"summonerName", S(riot_id)},
      {"summonerSpells",
       Obj({{"summonerSpellOne", Spell("Flash", "SummonerFlash")},
            {"summonerSpellTwo", index % 5 == 1 ? Spell("Smite", "SummonerSmite")
                                                : Spell("Teleport", "SummonerTeleport")}})},
      {"team", S(index < 5 ? "ORDER" : "CHAOS")},
  });
}

// A negative level means that the ability has none, and the member is then left out rather than
// written as a number. The passive uses this; a level of 0 would still be written.
Value Ability(std::string_view id, std::string_view name, std::int64_t level) {
  Members m = {{"displayName", S(name)},
               {"id", S(id)},
               {"rawDescription", S("GeneratedTip_Spell_" + std::string(id) + "_Description")},
               {"rawDisplayName", S("GeneratedTip_Spell_" + std::string(id) + "_DisplayName")}};
  if (level >= 0) m.emplace_back("abilityLevel", I(level));
  return Obj(std::move(m));
}

// Describes entry 2 of kPlayers, with the name and the abilities written out by hand, so it has to
// follow when that row changes. Its draws come after those for players and events in LiveDocument.
Value ActivePlayer(Rand& r, double game_time_s) {
  Members stats;
  // The size has to match the number of names. A larger one would compile and fill up with empty
  // views, which would become members with an empty name.
  constexpr std::array<std::string_view, 31> kStats = {"abilityHaste",
                                                       "abilityPower",
                                                       "armor",
                                                       "armorPenetrationFlat",
                                                       "armorPenetrationPercent",
                                                       "attackDamage",
                                                       "attackRange",
                                                       "attackSpeed",
                                                       "bonusArmorPenetrationPercent",
                                                       "bonusMagicPenetrationPercent",
                                                       "critChance",
                                                       "critDamage",
                                                       "currentHealth",
                                                       "healShieldPower",
                                                       "healthRegenRate",
                                                       "lifeSteal",
                                                       "magicLethality",
                                                       "magicPenetrationFlat",
                                                       "magicPenetrationPercent",
                                                       "magicResist",
                                                       "maxHealth",
                                                       "moveSpeed",
                                                       "omnivamp",
                                                       "physicalLethality",
                                                       "physicalVamp",
                                                       "resourceMax",
                                                       "resourceRegenRate",
                                                       "resourceType",
                                                       "resourceValue",
                                                       "spellVamp",
                                                       "tenacity"};
  for (std::string_view s : kStats) {
    // resourceType is the one stat that is text, and it takes no draw. The other thirty get any
    // number below 2500, without regard to what is plausible for the stat.
    stats.emplace_back(std::string(s), s == "resourceType" ? S("MANA") : F(r.Real(0, 2500)));
  }
  List general;
  constexpr std::array<std::pair<std::string_view, std::int64_t>, 6> kRunes = {
      {{"Electrocute", 8112},
       {"Taste of Blood", 8139},
       {"Eyeball Collection", 8138},
       {"Ultimate Hunter", 8106},
       {"Manaflow Band", 8226},
       {"Transcendence", 8210}}};
  for (const auto& [name, id] : kRunes) {
    // The raw name is the first five characters and the id, so Electrocute gives Elect8112. This
    // also keeps the spaces of names such as Taste of Blood out of it.
    general.push_back(Rune(name, id, std::string(name.substr(0, 5)) + std::to_string(id)));
  }
  List stat_runes;
  for (std::int64_t id : {5008, 5008, 5002}) {
    stat_runes.push_back(
        Obj({{"id", I(id)}, {"rawDescription", S("perk_tooltip_StatMod" + std::to_string(id))}}));
  }
  // The same curve as in LivePlayer, where minutes times 0.6 equals seconds divided by 100. At
  // 600.25 seconds both give level 7, so the active player agrees with his entry in allPlayers.
  std::int64_t level = std::min<std::int64_t>(18, 1 + static_cast<std::int64_t>(game_time_s / 100));
  return Obj({
      {"abilities", Obj({{"E", Ability("AhriE", "Charm", 3)},
                         {"Passive", Ability("AhriPassive", "Essence Theft", -1)},
                         {"Q", Ability("AhriQ", "Orb of Deception", 5)},
                         {"R", Ability("AhriR", "Spirit Rush", 2)},
                         {"W", Ability("AhriW", "Fox-Fire", 3)}})},
      {"championStats", Obj(std::move(stats))},
      {"currentGold", F(r.Real(0, 3000))},
      {"fullRunes", Obj({{"generalRunes", Value::Array(std::move(general))},
                         {"keystone", Rune("Electrocute", 8112, "Electrocute")},
                         {"primaryRuneTree", Rune("Domination", 8100, "Domination")},
                         {"secondaryRuneTree", Rune("Sorcery", 8200, "Sorcery")},
                         {"statRunes", Value::Array(std::move(stat_runes))}})},
      {"level", I(level)},
      {"riotId", S("Quiet Storm#4242")},
      {"riotIdGameName", S("Quiet Storm")},
      {"riotIdTagLine", S("4242")},
      {"summonerName", S("Quiet Storm#4242")},
      {"teamRelativeColors", B(true)},
  });
}

// What is drawn does not depend on the time, so the same id has the same name and players in
// documents that differ only in game time. The number of draws does vary with the kind of event,
// so changing one kind alters the events after it.
Value GameEvent(Rand& r, std::int64_t id, double time) {
  // ChampionKill stands here three times so that it comes up in about three of ten draws, and each
  // other name in one of ten.
  static constexpr std::array<std::string_view, 10> kNames = {
      "ChampionKill", "ChampionKill", "ChampionKill", "TurretKilled", "DragonKill",
      "Multikill",    "FirstBlood",   "HordeKill",    "InhibKilled",  "BaronKill"};
  std::string_view name =
      id == 0 ? "GameStart" : (id == 1 ? "MinionsSpawning" : kNames[r.Next() % kNames.size()]);
  // Both players are drawn for every event, even where the kind does not use them. They are drawn
  // independently and may be the same player, as may the assisters below.
  const Player& killer = kPlayers[r.Next() % kPlayers.size()];
  const Player& victim = kPlayers[r.Next() % kPlayers.size()];
  Members m = {{"EventID", I(id)}, {"EventName", S(name)}, {"EventTime", F(time)}};
  auto rid = [](const Player& p) { return S(std::string(p.game_name) + "#" + std::string(p.tag)); };
  // Each kind carries its own members. GameStart and MinionsSpawning match no branch and keep just
  // the id, name and time.
  if (name == "ChampionKill" || name == "FirstBlood") {
    m.emplace_back("KillerName", rid(killer));
    m.emplace_back("VictimName", rid(victim));
    List assisters;
    // The count is drawn once, when the loop starts, and gives zero to three assisters; zero
    // leaves an empty array, not a missing member.
    for (std::int64_t k = r.Int(0, 3); k > 0; --k)
      assisters.push_back(rid(kPlayers[r.Next() % kPlayers.size()]));
    m.emplace_back("Assisters", Value::Array(std::move(assisters)));
  } else if (name == "Multikill") {
    m.emplace_back("KillerName", rid(killer));
    m.emplace_back("KillStreak", I(r.Int(2, 4)));
  } else if (name == "TurretKilled") {
    // The killer is a minion, so this name matches no player's riot id.
    m.emplace_back("KillerName", S("Minion_T200L1S11N0027"));
    m.emplace_back("TurretKilled", S("Turret_T1_R_03_A"));
    m.emplace_back("Assisters", Value::Array({}));
  } else if (name == "InhibKilled") {
    m.emplace_back("KillerName", rid(killer));
    m.emplace_back("InhibKilled", S("Barracks_T2_L1"));
    m.emplace_back("Assisters", Value::Array({rid(victim)}));
  } else if (name == "DragonKill" || name == "BaronKill" || name == "HordeKill") {
    m.emplace_back("KillerName", rid(killer));
    if (name == "DragonKill") m.emplace_back("DragonType", S("Fire"));
    // Written as the text True or False, not as a JSON boolean, and true for about one in five.
    m.emplace_back("Stolen", S(r.Next() % 5 == 0 ? "True" : "False"));
    m.emplace_back("Assisters", Value::Array({rid(victim)}));
  }
  return Obj(std::move(m));
}

}  // namespace

std::string SessionFrame(int counter, std::size_t size) {
  // Called up to twice with the same counter. Session seeds its generator anew each time, so both
  // results agree except for the padding.
  auto frame = [counter](std::size_t padding) {
    return Text(Value::Array({I(8), S("OnJsonApiEvent"),
                              Obj({{"data", Session(counter, padding)},
                                   {"eventType", S("Update")},
                                   {"uri", S("/lol-champ-select/v1/session")}})}));
  };
  std::string plain = frame(0);
  // The size is a minimum: a document that is already large enough is returned whole, never cut.
  // Otherwise the difference is filled with whole player objects, so the frame ends somewhat above
  // the size.
  if (plain.size() >= size) return plain;
  return frame(size - plain.size());
}

std::string LiveDocument(double game_time_s, int events, std::size_t size) {
  auto document = [&](std::size_t padding) {
    // Has to be created inside the lambda. Were it shared by both passes, the second would draw
    // other values and the length measured in the first would no longer apply.
    Rand r(0x11FE);
    List players;
    for (std::size_t i = 0; i < kPlayers.size(); ++i) {
      players.push_back(LivePlayer(r, kPlayers[i], i, game_time_s));
    }
    List evs;
    for (int i = 0; i < events; ++i) {
      // Spreads the events evenly and keeps the last one before the game time: with 100 events at
      // 1425.5 seconds, id 1 falls at about 28.2 and id 99 at about 1411.4. The ids depend on the
      // count alone, so later polls with the same count repeat them.
      double t = i == 0 ? 0.05 : game_time_s * (i + 1) / (events + 1);
      evs.push_back(GameEvent(r, i, t));
    }
    Members m = {
        {"activePlayer", ActivePlayer(r, game_time_s)},
        {"allPlayers", Value::Array(std::move(players))},
        {"events", Obj({{"Events", Value::Array(std::move(evs))}})},
        {"gameData", Obj({{"gameMode", S("CLASSIC")},
                          {"gameTime", F(game_time_s)},
                          {"mapName", S("Map11")},
                          {"mapNumber", I(11)},
                          {"mapTerrain", S("Infernal")}})},
    };
    if (padding > 0) {
      // Player objects under a member the tracker does not read.
      List extra;
      for (std::size_t used = 0, i = 0; used < padding; ++i) {
        // The index is wrapped for the row and for the role alike, so copies past the tenth keep
        // the team, lane and items of their player.
        Value p = LivePlayer(r, kPlayers[i % kPlayers.size()], i % kPlayers.size(), game_time_s);
        used += Text(p).size() + 1;
        extra.push_back(std::move(p));
      }
      m.emplace_back("benchPadding", Value::Array(std::move(extra)));
    }
    return Text(Obj(std::move(m)));
  };
  std::string plain = document(0);
  if (plain.size() >= size) return plain;
  return document(size - plain.size());
}

std::string UnwantedFrame(std::size_t size, int variant) {
  // None of these is the session's uri, but the first contains champ-select in its room name, so a
  // filter that looked for that word alone would let it through.
  static constexpr std::array<std::string_view, 4> kUris = {
      "/lol-chat/v1/conversations/c1~4f0a77c3@champ-select.eu1.pvp.net/messages",
      "/lol-hovercard/v1/friend-info/8b1a6f2e-0c55-5d6a-9c7e-3f1b2a4d5e6f",
      "/lol-patch/v1/products/league_of_legends/state",
      "/lol-store/v1/catalog/sales",
  };
  // The cast makes a negative variant a large unsigned number, so the index stays in range.
  // Variant 4 has the uri of variant 0 again, but other contents, because the variant is also part
  // of the seed.
  std::string_view uri = kUris[static_cast<std::size_t>(variant) % kUris.size()];
  Rand r(0xF00D + static_cast<std::uint64_t>(variant));
  // Each entry points at client resources the way real payloads do.
  List entries;
  // Sets 200 bytes aside for the frame around the entries. The test keeps the unsigned subtraction
  // from wrapping to a huge number; at 200 or less there are no entries and the frame may be
  // larger than asked. The result is near the size, not exact, as nothing is measured and built
  // again.
  std::size_t room = size > 200 ? size - 200 : 0;
  std::size_t used = 0;
  for (std::int64_t id = 1; used < room; ++id) {
    Value e = Obj({
        {"iconPath",
         S("/lol-game-data/assets/v1/profile-icons/" + std::to_string(r.Int(1, 6000)) + ".jpg")},
        {"id", I(id)},
        {"lastUpdate", I(1734567890123 + id)},
        {"link", S("/lol-chat/v1/friends/" + r.Token(36))},
        {"state", S(id % 3 == 0 ? "chat" : "away")},
    });
    used += Text(e).size() + 1;
    entries.push_back(std::move(e));
  }
  // The frame's own uri is listed after the data, so a reader going from front to back meets two
  // resource paths in each entry before it.
  std::string frame =
      Text(Value::Array({I(8), S("OnJsonApiEvent"),
                         Obj({{"data", Obj({{"entries", Value::Array(std::move(entries))}})},
                              {"eventType", S("Update")},
                              {"uri", S(uri)}})}));
  return frame;
}

}  // namespace corvane::bench
