#include "lcu-sim/game_data.h"

#include <string>

#include "common/champions.h"

namespace corvane::tools::sim {

namespace {

constexpr Spell kSpells[] = {
    {1, "SummonerBoost", "Cleanse"},      {3, "SummonerExhaust", "Exhaust"},
    {4, "SummonerFlash", "Flash"},        {6, "SummonerHaste", "Ghost"},
    {7, "SummonerHeal", "Heal"},          {11, "SummonerSmite", "Smite"},
    {12, "SummonerTeleport", "Teleport"}, {14, "SummonerDot", "Ignite"},
    {21, "SummonerBarrier", "Barrier"},
};

constexpr RuneTree kTrees[] = {
    {8000, "Precision"},   {8100, "Domination"}, {8200, "Sorcery"},
    {8300, "Inspiration"}, {8400, "Resolve"},
};

constexpr Keystone kKeystones[] = {
    {8005, "PressTheAttack", "Press the Attack", 8000},
    {8008, "LethalTempo", "Lethal Tempo", 8000},
    {8010, "Conqueror", "Conqueror", 8000},
    {8021, "FleetFootwork", "Fleet Footwork", 8000},
    {8112, "Electrocute", "Electrocute", 8100},
    {8128, "DarkHarvest", "Dark Harvest", 8100},
    {9923, "HailOfBlades", "Hail of Blades", 8100},
    {8214, "SummonAery", "Summon Aery", 8200},
    {8229, "ArcaneComet", "Arcane Comet", 8200},
    {8230, "PhaseRush", "Phase Rush", 8200},
    {8351, "GlacialAugment", "Glacial Augment", 8300},
    {8360, "UnsealedSpellbook", "Unsealed Spellbook", 8300},
    {8369, "FirstStrike", "First Strike", 8300},
    {8437, "GraspOfTheUndying", "Grasp of the Undying", 8400},
    {8439, "VeteranAftershock", "Aftershock", 8400},
    {8465, "Guardian", "Guardian", 8400},
};

constexpr Item kItems[] = {
    {1001, "Boots", 300, false},
    {1054, "Doran's Shield", 450, false},
    {1055, "Doran's Blade", 450, false},
    {1056, "Doran's Ring", 400, false},
    {1101, "Scorchclaw Pup", 450, false},
    {2003, "Health Potion", 50, true},
    {2055, "Control Ward", 75, true},
    {3006, "Berserker's Greaves", 1100, false},
    {3020, "Sorcerer's Shoes", 1100, false},
    {3031, "Infinity Edge", 3450, false},
    {3036, "Lord Dominik's Regards", 3100, false},
    {3047, "Plated Steelcaps", 1200, false},
    {3050, "Zeke's Convergence", 2200, false},
    {3053, "Sterak's Gage", 3200, false},
    {3071, "Black Cleaver", 3000, false},
    {3089, "Rabadon's Deathcap", 3600, false},
    {3094, "Rapid Firecannon", 2650, false},
    {3107, "Redemption", 2300, false},
    {3117, "Mobility Boots", 1000, false},
    {3135, "Void Staff", 3000, false},
    {3157, "Zhonya's Hourglass", 3250, false},
    {3190, "Locket of the Iron Solari", 2200, false},
    {3340, "Stealth Ward", 0, false},
    {3363, "Farsight Alteration", 0, false},
    {3364, "Oracle Lens", 0, false},
    {3865, "World Atlas", 400, false},
    {3866, "Runic Compass", 400, false},
    {3867, "Bounty of Worlds", 400, false},
    {6655, "Luden's Companion", 2750, false},
    {6672, "Kraken Slayer", 3000, false},
    {6692, "Eclipse", 2900, false},
};

constexpr PositionDefaults kPositions[] = {
    {"top", "Flash", "Teleport", "Conqueror", "Resolve", 7.2, 0.35, 100},
    {"jungle", "Smite", "Flash", "Electrocute", "Precision", 5.6, 0.7, 105},
    {"middle", "Flash", "Ignite", "Arcane Comet", "Inspiration", 7.8, 0.35, 95},
    {"bottom", "Flash", "Heal", "Lethal Tempo", "Domination", 8.3, 0.4, 105},
    {"utility", "Flash", "Exhaust", "Guardian", "Inspiration", 1.1, 1.5, 125},
};

// Trinkets (3340, 3363, 3364) go to slot 6; everything else fills 0 to 5.
constexpr Purchase kTop[] = {
    {1054, 0, 1450, 1}, {2003, 0, 260, 1},  {3340, 0, 0, 1},    {3047, 610, 0, 1},
    {6692, 840, 0, 1},  {3071, 1290, 0, 1}, {3053, 1660, 0, 1},
};
constexpr Purchase kJungle[] = {
    {1101, 0, 0, 1},   {2003, 0, 200, 1}, {3340, 0, 880, 1},  {3364, 880, 0, 1},
    {3047, 690, 0, 1}, {6692, 870, 0, 1}, {3071, 1310, 0, 1}, {3053, 1700, 0, 1},
};
constexpr Purchase kMiddle[] = {
    {1056, 0, 1400, 1}, {2003, 0, 320, 2},  {3340, 0, 0, 1},    {3020, 590, 0, 1},
    {6655, 780, 0, 1},  {3089, 1240, 0, 1}, {3157, 1610, 0, 1},
};
constexpr Purchase kBottom[] = {
    {1055, 0, 1500, 1}, {2003, 0, 280, 1},  {3340, 0, 1480, 1},
    {3363, 1480, 0, 1}, {3006, 700, 0, 1},  {6672, 860, 0, 1},
    {3031, 1260, 0, 1}, {3094, 1580, 0, 1}, {3036, 1790, 0, 1},
};
constexpr Purchase kUtility[] = {
    {3865, 0, 450, 1},  {3866, 450, 900, 1}, {3867, 900, 0, 1},  {2003, 0, 300, 2},
    {3340, 0, 900, 1},  {3364, 900, 0, 1},   {2055, 500, 0, 1},  {3117, 720, 0, 1},
    {3190, 1000, 0, 1}, {3107, 1500, 0, 1},  {3050, 1800, 0, 1},
};

template <class T>
const T* FindByName(std::span<const T> table, std::string_view name) {
  std::string want = Folded(name);
  for (const T& t : table) {
    if (Folded(t.name) == want) return &t;
  }
  return nullptr;
}

}  // namespace

const Spell* FindSpell(std::string_view name) { return FindByName<Spell>(kSpells, name); }

const Keystone* FindKeystone(std::string_view name) {
  return FindByName<Keystone>(kKeystones, name);
}

const RuneTree* FindTree(std::string_view name) { return FindByName<RuneTree>(kTrees, name); }

const RuneTree* TreeById(std::int64_t id) {
  for (const RuneTree& t : kTrees) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

const Item* ItemById(std::int64_t id) {
  for (const Item& i : kItems) {
    if (i.id == id) return &i;
  }
  return nullptr;
}

const PositionDefaults* FindPosition(std::string_view position) {
  for (const PositionDefaults& p : kPositions) {
    if (p.position == position) return &p;
  }
  return nullptr;
}

std::span<const Purchase> BuildFor(std::string_view position) {
  if (position == "top") return kTop;
  if (position == "jungle") return kJungle;
  if (position == "middle") return kMiddle;
  if (position == "bottom") return kBottom;
  return kUtility;
}

std::string_view LivePosition(std::string_view position) {
  if (position == "top") return "TOP";
  if (position == "jungle") return "JUNGLE";
  if (position == "middle") return "MIDDLE";
  if (position == "bottom") return "BOTTOM";
  if (position == "utility") return "UTILITY";
  return "NONE";
}

}  // namespace corvane::tools::sim
