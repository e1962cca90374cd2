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

#include "core/event_sink.h"
#include "core/json/json.h"
#include "core/log.h"
#include "core/sender/rules.h"
#include "platform/env.h"
#include "recorder/settings.h"

namespace corvane {

class SenderImpl;  // recorder/sender_internal.h

class Sender : public EventSink {
 public:
  // NewSender: fills in the option defaults and reads the spool file; does
  // not start the worker.
  // `env` is the system (files, network, clocks) and must outlive it.
  Sender(platform::Env* env, Settings settings, std::string session, std::string spool,
         Options opts);
  ~Sender() override;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Starts the worker thread. Called once, right after construction.
  void Start();
  // Encodes the record once, queues it and appends it to the spool file.
  void Send(const Value& event) override;
  void SetStatus(const std::string& state, const std::string& phase) override;
  std::size_t Pending() const;
  std::int64_t Sent() const override;
  // Gives the queue `timeout` to drain (no time at all while the service is
  // known to be away), then stops the worker, abandoning a request still in
  // flight (waiting at most 2 s for it), and keeps what is left in the spool
  // file. Called once; after it nothing writes the file again. True when
  // nothing was left or all that was left is in the file.
  bool Close(std::chrono::milliseconds timeout);

 private:
  std::unique_ptr<SenderImpl> impl_;
};

std::unique_ptr<Sender> NewSender(platform::Env* env, Settings settings, std::string session,
                                  std::string spool, Options opts);

}  // namespace corvane

#endif  // CORVANE_RECORDER_SENDER_H_
