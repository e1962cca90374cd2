// Plays a scenario as a League Client and a running game would: a lockfile,
// the client's REST interface and event socket on one loopback port (TLS,
// Basic auth "riot:PASSWORD", subprotocol "wamp"), and the game's Live
// Client Data on 127.0.0.1:2999.
//
// Threads: Run plays the steps on the calling thread; the two servers answer
// on their own threads and read the simulated state under the simulator's
// lock. Run returns once the scenario has ended or `stop` was raised; the
// servers are stopped and the lockfile is removed by then.
#ifndef CORVANE_TOOLS_LCU_SIM_SIMULATOR_H_
#define CORVANE_TOOLS_LCU_SIM_SIMULATOR_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/test_server.h"
#include "lcu-sim/champ_select.h"
#include "lcu-sim/live_game.h"
#include "lcu-sim/scenario.h"
#include "sync/context.h"

namespace corvane::tools::sim {

struct SimOptions {
  std::string dir;       // where the lockfile goes
  double speed = 1;      // waits are divided by it, the game clock multiplied
  int live_port = 2999;  // 0: any free port (printed)
  // Above 0: every busy step lasts this many seconds (at speed 1) instead
  // of its own length.
  double busy_seconds = 0;
  // A wait for the recorder also waits for this many more subscribed event
  // sockets that read no snapshot (the end-to-end bench's floors), so they
  // hear the scenario from its first push.
  int listeners = 0;
};

class Simulator {
 public:
  Simulator(const Scenario& scenario, SimOptions opts, Context& stop);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Plays every step against the models alone (no servers, no waiting) and
  // reports the first step the scenario cannot take.
  static bool Check(const Scenario& scenario, std::string* err);
  // Starts the client and the game's server and plays the scenario. False
  // with *err when a server cannot start or a step fails; a stop by `stop`
  // is no failure (*stopped tells it).
  bool Run(bool* stopped, std::string* err);

 private:
  enum class GameState { kNone, kLoading, kRunning, kClosed };
  struct Push {
    std::string uri, event_type;
    Value data;
  };

  // Applies one step to the state; fills the pushes it makes and a line
  // describing it. Called with mu_ held.
  bool Apply(const Step& step, std::vector<Push>* pushes, std::string* what, std::string* err);
  bool Play(bool live, bool* stopped, std::string* err);
  // Plays a busy step: pushes its frames on their schedule and prints a
  // machine line after each session update. Fills the frames pushed after
  // the last of those lines and a line describing the step; false when
  // `stop` was raised first.
  bool Busy(const Step& step, std::size_t index, std::vector<std::string>* rest, std::string* what);
  std::string Head(std::size_t index) const;  // "[  12.3s] #07 "
  void PrintStep(const std::string& name, std::size_t index, const std::vector<std::string>& uris);

  // Starts the client's server; the lockfile is written now when `publish`,
  // else by PublishLockfile.
  bool StartClient(bool publish, std::string* err);
  bool PublishLockfile(std::string* err);
  void StopClient();
  testing::Response HandleClient(const testing::Request& r, const std::string& auth);
  int HandleUpgrade(const testing::Request& r, std::string* subprotocol, const std::string& auth);
  testing::Response HandleLive(const testing::Request& r);

  // Interruptible waits; false when `stop` was raised first.
  bool Sleep(std::chrono::steady_clock::duration d);
  bool WaitRecorder(std::chrono::milliseconds timeout, bool* connected);
  bool WaitLivePolls(std::int64_t n, std::chrono::milliseconds timeout, bool* polled);
  double GameTimeLocked() const;
  // The gameflow session's game id: 0 in phases that have no game.
  std::int64_t GameIdLocked() const;
  std::string Who(int cell) const;
  std::string ChampionName(std::int64_t id) const;

  const Scenario& s_;
  SimOptions opts_;
  Context& stop_;
  std::string lockfile_;
  std::string lockfile_text_;  // of the client running now
  std::chrono::steady_clock::time_point started_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Simulated state, under mu_.
  std::string phase_ = "None";
  // The game of the champion select last opened, the one a gameflow step
  // names instead (0: none), and the queue.
  std::int64_t game_id_ = 0;
  std::int64_t game_id_override_ = 0;
  std::int64_t queue_id_ = 0;
  ChampSelect champ_;
  Value session_;  // null while there is none
  std::int64_t scenario_ms_ = 0;
  GameState game_state_ = GameState::kNone;
  std::shared_ptr<const LiveGame> game_;  // answers keep it while they use it
  std::chrono::steady_clock::time_point game_started_;
  std::int64_t live_polls_ = 0;     // answered with data
  std::int64_t session_reads_ = 0;  // of the current client
  std::int64_t noise_n_ = 0;
  bool client_running_ = false;

  // The servers: made and destroyed by the playing thread only.
  std::unique_ptr<testing::TestServer> client_;
  std::unique_ptr<testing::TestServer> live_;
};

}  // namespace corvane::tools::sim

#endif  // CORVANE_TOOLS_LCU_SIM_SIMULATOR_H_
