// The League Client's event socket as documents, without any I/O: the
// resources the recorder follows, the subscription it sends, and the parsing
// of the event frames the client sends back.
//
// Glossary names (docs/DESIGN.md), kept as the system's description has
// them: `message`, `wanted`, `parseMessage`; the rest is house style.
#ifndef CORVANE_CORE_CLIENT_EVENTS_H_
#define CORVANE_CORE_CLIENT_EVENTS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace corvane {

inline constexpr std::string_view kSessionURI = "/lol-champ-select/v1/session";
inline constexpr std::string_view kPhaseURI = "/lol-gameflow/v1/gameflow-phase";
inline constexpr std::string_view kGameflowSessionURI = "/lol-gameflow/v1/session";

// The resources whose events the recorder reads, in pre-filter order.
inline constexpr std::array<std::string_view, 3> wantedURIs = {kSessionURI, kPhaseURI,
                                                               kGameflowSessionURI};

// Subscribes to every JSON API event of the client (WAMP "subscribe").
inline constexpr std::string_view kSubscription = R"([5,"OnJsonApiEvent"])";

// One parsed client event.
struct message {
  std::string uri;
  std::string kind;  // the event's eventType; empty when the client sent none
  Value data;        // null when absent
};

// The cheap pre-filter: true when the bytes contain one of wantedURIs
// anywhere. Does not decode.
bool wanted(std::string_view bytes);

// A client event frame [8, topic, {"uri": text, "eventType"?, "data"?}, ...]
// that passes `wanted`; nullopt for anything else. A champion-select
// session's data is left without the members the tracker does not read when
// the frame ends on its uri, as the client writes it.
std::optional<message> parseMessage(std::string_view bytes);

}  // namespace corvane

#endif  // CORVANE_CORE_CLIENT_EVENTS_H_
