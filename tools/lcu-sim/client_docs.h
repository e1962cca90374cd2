// Documents of the League Client other than the champion-select session:
// the gameflow session, the event socket's frames, and the unrelated events
// a real client sends all the time (chat, friends, hovercards, inventories).
#ifndef CORVANE_TOOLS_LCU_SIM_CLIENT_DOCS_H_
#define CORVANE_TOOLS_LCU_SIM_CLIENT_DOCS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "lcu-sim/scenario.h"

namespace corvane::tools::sim {

// "/lol-gameflow/v1/session" in `phase`; `game_id` 0 while none is known;
// the queue `queue_id` with the scenario's type and name.
Value GameflowSession(const Scenario& s, const std::string& phase, std::int64_t game_id,
                      std::int64_t queue_id);

// One frame of the event socket: [8,"OnJsonApiEvent",{data, eventType, uri}].
std::string EventFrame(std::string_view uri, std::string_view event_type, const Value& data);

struct ClientEvent {
  std::string uri;
  std::string event_type;
  Value data;
};

// The kinds of unrelated events: chat, friend, hovercard, summoner,
// team-builder, settings, champions (large), patcher.
bool IsNoiseKind(std::string_view kind);
// The `n`th event of that kind. `bytes` above 0 asks the "champions"
// inventory to grow to about that size; `session` is the champion-select
// session now (null when none), which "team-builder" mirrors.
ClientEvent Noise(const Scenario& s, std::string_view kind, std::int64_t n, std::int64_t bytes,
                  const Value& session);

}  // namespace corvane::tools::sim

#endif  // CORVANE_TOOLS_LCU_SIM_CLIENT_DOCS_H_
