// A scenario: the players of one champion select, the game after it, and the
// timed steps the simulator plays. Loaded from a JSON file (the format is
// described in the README's "Demo tools" section); every member is checked
// when the file is loaded, so a typo fails before anything is played.
#ifndef CORVANE_TOOLS_LCU_SIM_SCENARIO_H_
#define CORVANE_TOOLS_LCU_SIM_SCENARIO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/champions.h"

namespace corvane::tools::sim {

inline constexpr int kPlayers = 10;  // cells 0-4 play on the blue side, 5-9 on the red side

struct Player {
  int cell = 0;
  std::string game_name;
  std::string tag_line;
  std::string position;  // "top", "jungle", "middle", "bottom", "utility"
  std::string puuid;
  std::int64_t summoner_id = 0;
  std::string spell1, spell2;  // summoner spells by name ("Flash")
  std::string keystone;        // rune keystone by name ("Electrocute")
  std::string secondary_tree;  // rune tree by name ("Resolve")
  // Played in the game when the draft gave the cell no champion (a scenario
  // whose recorder joins after the draft).
  const Champion* champion = nullptr;
};

struct GameEvent {
  double t = 0;      // game seconds
  std::string kind;  // kill, dragon, horde, herald, baron, atakhan, turret, inhib
  int by = -1;       // the cell that made it
  int victim = -1;   // kill only
  std::vector<int> assist;
  std::string detail;  // dragon type, turret or inhibitor name
  bool stolen = false;
};

struct GameScript {
  bool present = false;
  std::string mode = "CLASSIC";
  std::int64_t map_number = 11;
  double rate = 60;               // game seconds per real second, at speed 1
  double end_s = 0;               // game time of the end
  std::string winner;             // "blue" or "red"
  std::vector<GameEvent> events;  // sorted by time
};

struct Step {
  enum class Kind {
    kPhase,             // text: the gameflow phase
    kGameflow,          // number: the game id of the gameflow session; queue_id
    kChampSelectStart,  // a new session ("Create"); number: its game id (0: as before)
    kTimer,             // text: the timer phase
    kIntent,            // cell, champion: pick intent while planning
    kHover,             // cell, champion
    kBan,               // cell, champion
    kPick,              // cell, champion
    kTradeRequest,      // cell asks other
    kTradeAccept,       // other accepts cell's request: champions swap
    kTouch,             // the same session again (a timer tick)
    kChampSelectEnd,    // the session ends ("Delete")
    kNoise,             // text: kind of unrelated client event; count; number: bytes
    kGame,              // text: "loading", "running" or "closed"
    kWaitRecorder,      // number: time-out in ms
    kWaitGameTime,      // seconds: game time to reach
    kWaitLivePolls,     // count; number: time-out in ms
    kSocketDrop,
    kClientRestart,
    kClientClose,
    kClientStart,
    kPublishLockfile,  // the lockfile appears (scenarios with "lockfile": "late")
    // seconds: how long; rate, noise_rate: session updates and unrelated
    // events a second; number: bytes of each session (0: as it comes)
    kBusy,
  };
  Kind kind = Kind::kTouch;
  std::string name;  // as written in the file ("ban")
  std::int64_t after_ms = 0;
  std::string text;
  int cell = -1;
  int other = -1;
  const Champion* champion = nullptr;
  std::int64_t count = 1;
  std::int64_t number = 0;
  std::int64_t queue_id = 0;  // gameflow: the queue's id from now on (0: unchanged)
  double seconds = 0;
  double rate = 0;
  double noise_rate = 0;
  std::string note;  // printed with the step
};

struct Scenario {
  std::string name;
  std::string description;
  std::int64_t queue_id = 420;
  std::string queue_type = "RANKED_SOLO_5x5";
  std::string queue_name = "Ranked Solo/Duo";
  std::int64_t map_id = 11;
  std::int64_t game_id = 0;
  int local_cell = 0;
  // How many times faster than real time the champion-select timers run
  // down while the scenario plays at speed 1.
  double draft_clock = 4;
  // The client runs from the start, but its lockfile appears only at the
  // "publish_lockfile" step: to a recorder that looks for it, a client met
  // in the middle of things, as when the recorder is started late.
  bool lockfile_late = false;
  std::vector<Player> players;  // kPlayers, by cell
  GameScript game;
  std::vector<Step> steps;

  bool Ally(int cell) const { return (cell < 5) == (local_cell < 5); }
};

// Reads and checks a scenario file. False with *err naming the file, the
// step and the member when anything is wrong.
bool LoadScenario(const std::string& path, Scenario* out, std::string* err);
// The same from the file's text; `origin` names it in messages.
bool ParseScenario(const std::string& text, const std::string& origin, Scenario* out,
                   std::string* err);

}  // namespace corvane::tools::sim

#endif  // CORVANE_TOOLS_LCU_SIM_SCENARIO_H_
