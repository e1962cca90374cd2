// The running game's Live Client Data, computed for any game time from the
// scenario's script: the players with their levels, scores, items and
// deaths, the game events so far (with the ones the game adds by itself:
// GameStart, MinionsSpawning, FirstBlood, FirstBrick, Multikill, Ace and
// GameEnd), and the game data with the clock and the map's terrain.
//
// Immutable after construction, so any thread may ask for a document.
#ifndef CORVANE_TOOLS_LCU_SIM_LIVE_GAME_H_
#define CORVANE_TOOLS_LCU_SIM_LIVE_GAME_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/champions.h"
#include "core/json/json.h"
#include "lcu-sim/scenario.h"

namespace corvane::tools::sim {

class LiveGame {
 public:
  // `champions`: the champion of each cell, by cell; none may be null.
  LiveGame(const Scenario& s, std::vector<const Champion*> champions);

  double end_s() const { return end_s_; }
  // The number of game events (GameEnd included) the document holds at `t`.
  std::size_t EventsAt(double t) const;

  // "/liveclientdata/allgamedata" and its parts at game time `t` (capped at
  // the end of the game).
  Value AllGameData(double t) const;
  Value ActivePlayer(double t) const;
  Value PlayerList(double t) const;
  Value EventData(double t) const;
  Value GameStats(double t) const;

 private:
  struct Event {
    double t;
    Value doc;
  };
  struct Death {
    double t;
    double until;
  };

  int LevelAt(int cell, double t) const;
  Value PlayerDoc(int cell, double t) const;
  Value Items(int cell, double t) const;
  std::string Terrain(double t) const;

  const Scenario& s_;
  std::vector<const Champion*> champions_;
  double end_s_;
  std::vector<Event> events_;
  std::vector<std::vector<double>> kills_, assists_;  // by cell: game times
  std::vector<std::vector<Death>> deaths_;
  double terrain_from_ = -1;
  std::string terrain_;
};

}  // namespace corvane::tools::sim

#endif  // CORVANE_TOOLS_LCU_SIM_LIVE_GAME_H_
