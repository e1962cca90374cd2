// Where the recorder loop hands its client status and event records: the
// Sender in the program, a recording stand-in in tests.
#ifndef CORVANE_CORE_EVENT_SINK_H_
#define CORVANE_CORE_EVENT_SINK_H_

#include <cstdint>
#include <string>

#include "core/json/json.h"

namespace corvane {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues one event record (an object with "type" and "client_ts"). Never
  // waits for the network. Called from the recorder loop's thread.
  virtual void Send(const Value& event) = 0;
  // The client state ("waiting" or "connected") and the gameflow phase.
  virtual void SetStatus(const std::string& state, const std::string& phase) = 0;
  // How many event records the service has taken so far (heartbeats are not
  // counted). Called from the recorder loop's thread.
  virtual std::int64_t Sent() const = 0;
};

}  // namespace corvane

#endif  // CORVANE_CORE_EVENT_SINK_H_
