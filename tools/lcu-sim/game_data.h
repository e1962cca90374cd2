// Fixed game data the simulator's documents are made of: summoner spells,
// runes, items and the defaults each position gets.
#ifndef CORVANE_TOOLS_LCU_SIM_GAME_DATA_H_
#define CORVANE_TOOLS_LCU_SIM_GAME_DATA_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::tools::sim {

struct Spell {
  std::int64_t id;
  std::string_view key;  // "SummonerFlash"
  std::string_view name;
};

struct RuneTree {
  std::int64_t id;
  std::string_view name;
};

struct Keystone {
  std::int64_t id;
  std::string_view key;  // "Electrocute"
  std::string_view name;
  std::int64_t tree;  // RuneTree id
};

struct Item {
  std::int64_t id;
  std::string_view name;
  std::int64_t price;
  bool consumable;
};

// One item a position buys, and when (game seconds); `sold_s` above 0 is
// when it leaves the inventory again (potions drunk, starting items sold).
struct Purchase {
  std::int64_t item;
  double bought_s;
  double sold_s;
  std::int64_t count;
};

struct PositionDefaults {
  std::string_view position;  // "top", ...
  std::string_view spell1, spell2, keystone, secondary_tree;
  double cs_per_minute;
  double wards_per_minute;
  double seconds_per_level;
};

const Spell* FindSpell(std::string_view name);
const Keystone* FindKeystone(std::string_view name);
const RuneTree* FindTree(std::string_view name);
const RuneTree* TreeById(std::int64_t id);
const Item* ItemById(std::int64_t id);
const PositionDefaults* FindPosition(std::string_view position);
// The build of a position, in buying order.
std::span<const Purchase> BuildFor(std::string_view position);

// The position as the game writes it ("middle" -> "MIDDLE").
std::string_view LivePosition(std::string_view position);

}  // namespace corvane::tools::sim

#endif  // CORVANE_TOOLS_LCU_SIM_GAME_DATA_H_
