// Streams event records to the corvane service in batches on a worker thread
// of its own. A spool file beside the settings holds every event the service
// has not yet taken, so none is lost while the service is unreachable, across
// restarts, or when the process is killed.
#ifndef CORVANE_RECORDER_SENDER_H_
#define CORVANE_RECORDER_SENDER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "recorder/event_sink.h"
#include "recorder/json.h"
#include "recorder/log.h"
#include "recorder/settings.h"

namespace corvane {

class SenderImpl;  // recorder/sender_internal.h

// One queued event: the record (read only for its "type") and its encoded
// text, which is what is sent and spooled.
struct queued {
  Value event;
  std::string raw;
};

struct Options {
  LogFn Log;                                     // absent: messages are dropped
  std::function<void(std::string_view)> OnRoom;  // absent: rooms not reported
  // Exactly zero takes the default (1 s, 30 s, 10 s, 30 s); negative stays.
  std::chrono::milliseconds BaseBackoff{0};
  std::chrono::milliseconds MaxBackoff{0};
  std::chrono::milliseconds Timeout{0};
  std::chrono::milliseconds HeartbeatInterval{0};
};

class Sender : public EventSink {
 public:
  // NewSender: fills in the option defaults and reads the spool file; does
  // not start the worker.
  Sender(Settings settings, std::string session, std::string spool, Options opts);
  ~Sender() override;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Starts the worker thread. Called once, right after construction.
  void Start();
  // Encodes the record once, queues it and appends it to the spool file.
  void Send(const Value& event) override;
  void SetStatus(const std::string& state, const std::string& phase) override;
  std::size_t Pending() const;
  std::int64_t Sent() const;
  // Gives the queue `timeout` to drain, stops the worker (waiting at most 2 s
  // for it) and keeps what is left in the spool file. Called once.
  void Close(std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<SenderImpl> impl_;
};

std::unique_ptr<Sender> NewSender(Settings settings, std::string session, std::string spool,
                                  Options opts);

}  // namespace corvane

#endif  // CORVANE_RECORDER_SENDER_H_
