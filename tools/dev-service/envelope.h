// The raw text of each event in an upload body, exactly as the recorder sent
// it, for the service's JSONL file.
#ifndef CORVANE_TOOLS_DEV_SERVICE_ENVELOPE_H_
#define CORVANE_TOOLS_DEV_SERVICE_ENVELOPE_H_

#include <string_view>
#include <vector>

namespace corvane::tools::service {

// Finds the top-level member "events" of `body` (the last one when it occurs
// twice, as the JSON reader takes it) and, when it is an array, the text of
// each element. `body` must already have decoded as one JSON object; false
// when there is no such array. The views point into `body`.
bool RawEvents(std::string_view body, std::vector<std::string_view>* out);

}  // namespace corvane::tools::service

#endif  // CORVANE_TOOLS_DEV_SERVICE_ENVELOPE_H_
