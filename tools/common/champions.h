// The champion table shared by the demo tools: the simulator names champions
// in its scenarios by their key ("LeeSin") and the local service prints
// picks and bans by their display name ("Lee Sin"). Ids are the game's.
#ifndef CORVANE_TOOLS_COMMON_CHAMPIONS_H_
#define CORVANE_TOOLS_COMMON_CHAMPIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::tools {

struct Champion {
  std::int64_t id;
  std::string_view key;   // the game's internal name, e.g. "MonkeyKing"
  std::string_view name;  // shown to players, e.g. "Wukong"
};

std::span<const Champion> Champions();

// Looks a champion up by key or display name (letter case, blanks, "'" and
// "." ignored); nullptr when there is none.
const Champion* FindChampion(std::string_view key_or_name);
// nullptr for an id the table does not hold (0 included: "no champion").
const Champion* ChampionById(std::int64_t id);

// The comparison form of a key or name: lower case, letters and digits only.
std::string Folded(std::string_view s);

}  // namespace corvane::tools

#endif  // CORVANE_TOOLS_COMMON_CHAMPIONS_H_
