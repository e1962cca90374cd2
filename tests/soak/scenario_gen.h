// The soak's client side: a random scenario for lcu-sim (several drafts in
// a row, each ending in a game, a dodge or a requeue, with event socket
// drops, client restarts and unrelated events between the steps), and what
// each step does to the champion-select session, for the oracle.
#ifndef CORVANE_TESTS_SOAK_SCENARIO_GEN_H_
#define CORVANE_TESTS_SOAK_SCENARIO_GEN_H_

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::soak {

// One step of the generated scenario, by its index in "steps".
struct PlannedStep {
  std::string kind;           // the step's "do"
  bool session_push = false;  // pushes a champion-select session ("Create" or "Update")
  int draft = -1;             // the client draft it belongs to (session steps only)
  int completed = 0;          // bans and picks completed in the session it pushes
  std::string timer;          // the timer phase of that session
};

struct GeneratedScenario {
  std::string json;  // the scenario file's text
  std::vector<PlannedStep> steps;
  int drafts = 0;
  int socket_drops = 0;
  int client_restarts = 0;
  int noise = 0;
  std::int64_t planned_ms = 0;  // the sum of the steps' waits
};

// A scenario of about `target_ms` of waits, the same for the same seed.
GeneratedScenario GenerateScenario(std::uint64_t seed, std::int64_t target_ms);

}  // namespace corvane::soak

#endif  // CORVANE_TESTS_SOAK_SCENARIO_GEN_H_
