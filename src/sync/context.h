// The run context: one cancellation for the whole run. It starts alive, ends
// once (an interrupt, a termination signal, or Cancel from a test) and then
// stays ended. Every wait in the program also waits on it.
#ifndef CORVANE_SYNC_CONTEXT_H_
#define CORVANE_SYNC_CONTEXT_H_

#include "sync/notification.h"

namespace corvane {

class Context : public Notification {
 public:
  // The reason a wait or a request ended because of the context.
  static constexpr const char* kCanceled = "context canceled";

  void Cancel() { Notify(); }
  bool Done() const { return HasBeenNotified(); }
};

}  // namespace corvane

#endif  // CORVANE_SYNC_CONTEXT_H_
