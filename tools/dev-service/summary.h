// What the local service makes of one event record: the reason it would be
// rejected, and a readable one-line summary (type, draft, seq and what the
// event says, such as the bans and picks so far).
#ifndef CORVANE_TOOLS_DEV_SERVICE_SUMMARY_H_
#define CORVANE_TOOLS_DEV_SERVICE_SUMMARY_H_

#include <string>

#include "core/json/json.h"

namespace corvane::tools::service {

// Empty when the event is well formed; otherwise why it is rejected.
std::string RejectReason(const Value& event);

std::string Summarize(const Value& event);

}  // namespace corvane::tools::service

#endif  // CORVANE_TOOLS_DEV_SERVICE_SUMMARY_H_
