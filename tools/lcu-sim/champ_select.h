// The champion-select session of a ranked draft as one player's client sees
// it: ten simultaneous bans, the reveal, the pick turns 1-2-2-2-2-1, pick
// intents while planning, trades in finalization. Changed one step at a
// time; Session() renders the document the client serves and pushes, with
// every member the client has (most of which the recorder ignores).
//
// Not thread-safe: the simulator guards it with its own lock.
#ifndef CORVANE_TOOLS_LCU_SIM_CHAMP_SELECT_H_
#define CORVANE_TOOLS_LCU_SIM_CHAMP_SELECT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "lcu-sim/scenario.h"

namespace corvane::tools::sim {

class ChampSelect {
 public:
  explicit ChampSelect(const Scenario& scenario);

  bool active() const { return active_; }
  const std::string& timer_phase() const { return timer_phase_; }

  // `now_ms` is the scenario's own clock (the sum of the steps' waits), which
  // drives the timers shown in the session. `game_id` is this champion
  // select's game: the session's gameId, and the seed of its chat room.
  void Start(std::int64_t now_ms, std::int64_t game_id);
  void End();

  // Each returns false with *err when the draft cannot take the step now.
  bool SetTimer(const std::string& phase, std::int64_t now_ms, std::string* err);
  bool Intent(int cell, std::int64_t champion, std::string* err);
  bool Hover(int cell, std::int64_t champion, std::string* err);
  bool Ban(int cell, std::int64_t champion, std::int64_t now_ms, std::string* err);
  bool Pick(int cell, std::int64_t champion, std::int64_t now_ms, std::string* err);
  bool TradeRequest(int cell, int other, std::string* err);
  bool TradeAccept(int cell, int other, std::string* err);

  // The document as the client shows it now. Every call counts as one more
  // update of the session (its "counter" grows). A `size` above the plain
  // document's adds player objects under "benchPadding", a member the
  // recorder does not read, until the document comes to about that many
  // bytes, so that every added byte costs the reader what the rest costs.
  Value Session(std::int64_t now_ms, std::int64_t wall_ms, std::size_t size = 0);
  // The champion each cell plays now (0: none yet), trades applied.
  std::int64_t ChampionOf(int cell) const { return champion_[static_cast<std::size_t>(cell)]; }

 private:
  struct Action {
    std::int64_t id;
    int actor;
    std::string type;  // "ban", "ten_bans_reveal", "pick"
    std::int64_t champion = 0;
    bool completed = false;
    bool in_progress = false;
    int pick_turn;
  };
  struct Trade {
    int cell;
    std::int64_t id;
    std::string state;  // AVAILABLE, SENT, RECEIVED
  };

  Action* Current(int cell, const std::string& type);
  void Complete(std::int64_t now_ms);
  bool Taken(std::int64_t champion) const;
  Value Member(int cell) const;
  Value Actions() const;

  const Scenario& s_;
  std::int64_t game_id_ = 0;
  bool active_ = false;
  std::string timer_phase_;
  std::int64_t phase_start_ms_ = 0;
  std::int64_t counter_ = 0;
  std::vector<std::vector<Action>> groups_;
  std::size_t group_ = 0;  // the group in progress during BAN_PICK
  bool revealed_ = false;
  std::vector<std::int64_t> champion_;
  std::vector<std::int64_t> intent_;
  std::vector<Trade> trades_;
  std::vector<std::pair<int, int>> requests_;  // trade requests: asker, asked
  std::int64_t next_trade_id_ = 1;
  // Made once for the size asked for; the players do not change.
  Value padding_;
  std::size_t padding_for_ = 0;
};

}  // namespace corvane::tools::sim

#endif  // CORVANE_TOOLS_LCU_SIM_CHAMP_SELECT_H_
