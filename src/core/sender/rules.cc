#include "core/sender/rules.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/text.h"
#include "core/version.h"

namespace corvane {

std::string eventType(const Value& event) {
  return std::string(asString(event["type"]).value_or(""));
}

namespace sender_internal {

const char* outcomeName(postOutcome o) {
  switch (o) {
    case postOutcome::postDelivered:
      return "postDelivered";
    case postOutcome::postDropped:
      return "postDropped";
    case postOutcome::postOffline:
      return "postOffline";
    case postOutcome::postRelogin:
      return "postRelogin";
    case postOutcome::postTooBig:
      return "postTooBig";
    case postOutcome::postSplit:
      return "postSplit";
  }
  return "?";
}

postOutcome OutcomeOf(int status, std::size_t batch_len) {
  switch (status) {
    case 200:
      return postOutcome::postDelivered;
    case 400:
      return batch_len >= 2 ? postOutcome::postSplit : postOutcome::postDropped;
    case 413:
      return batch_len >= 2 ? postOutcome::postTooBig : postOutcome::postDropped;
    case 401:
    case 403:
      return postOutcome::postRelogin;
    default:
      return postOutcome::postOffline;
  }
}

Options withDefaults(Options opts) {
  using std::chrono::milliseconds;
  auto fill = [](milliseconds* d, milliseconds def) {
    if (d->count() == 0) *d = def;
  };
  fill(&opts.BaseBackoff, kDefaultBaseBackoff);
  fill(&opts.MaxBackoff, kDefaultMaxBackoff);
  fill(&opts.Timeout, kDefaultTimeout);
  fill(&opts.HeartbeatInterval, kDefaultHeartbeatInterval);
  fill(&opts.ReminderInterval, kDefaultReminderInterval);
  fill(&opts.HeartbeatMinGap, kDefaultHeartbeatMinGap);
  fill(&opts.SettingsCheck, kDefaultSettingsCheck);
  if (!opts.Log) opts.Log = [](std::string_view) {};
  return opts;
}

bool loginRefused(int status) { return status == 400 || status == 401 || status == 403; }

bool usableToken(std::string_view token, std::string* why) {
  if (token.empty()) {
    *why = "is empty";
    return false;
  }
  if (token.size() > kMaxTokenBytes) {
    *why = "is " + std::to_string(token.size()) + " bytes long";
    return false;
  }
  for (char ch : token) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      *why = "holds a line break or another control character";
      return false;
    }
    if (c >= 0x80) {
      *why = "holds characters outside ASCII";
      return false;
    }
  }
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(token.front()) || blank(token.back())) {
    *why = "begins or ends with white space";
    return false;
  }
  return true;
}

std::string trimTrailingSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::size_t batchCut(const std::deque<queued>& queue, std::size_t limit) {
  std::size_t n = 0;
  std::size_t size = 0;
  for (const queued& q : queue) {
    if (n >= limit) break;
    std::size_t next = size + q.raw.size() + 1;
    if (n > 0 && next > kMaxBatchBytes) break;
    size = next;
    ++n;
  }
  return n;
}

std::size_t limitAfterTooBig(std::size_t batch_len) {
  return std::max<std::size_t>(1, batch_len / 2);
}

std::chrono::milliseconds nextBackoff(std::chrono::milliseconds current,
                                      std::chrono::milliseconds max) {
  using Rep = std::chrono::milliseconds::rep;
  constexpr Rep kHi = std::numeric_limits<Rep>::max() / 2;
  constexpr Rep kLo = std::numeric_limits<Rep>::min() / 2;
  Rep c = current.count();
  // Saturate instead of overflowing (a negative wait doubles downwards).
  Rep doubled = c > kHi ? std::numeric_limits<Rep>::max()
                        : (c < kLo ? std::numeric_limits<Rep>::min() : c * 2);
  return std::min(std::chrono::milliseconds(doubled), max);
}

std::string envelope(std::string_view recorder_session, std::span<const queued> batch) {
  // The id as a JSON string; for the id the entry makes (hexadecimal digits
  // and hyphens) this is the same text as a Go-quoted one.
  std::string session_json = Encode(Value::String(std::string(recorder_session))).value_or("\"\"");
  std::size_t size = session_json.size() + 48;
  for (const queued& q : batch) size += q.raw.size() + 1;
  std::string body;
  body.reserve(size);
  body.append("{\"v\":1,\"recorder_session\":").append(session_json).append(",\"events\":[");
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) body.push_back(',');
    body.append(batch[i].raw);
  }
  body.append("]}");
  return body;
}

Value heartbeatRecord(std::int64_t client_ts, std::string_view state, std::string_view phase) {
  return Value::Obj({
      {"type", Value::String("heartbeat")},
      {"client_ts", Value::Int(client_ts)},
      {"lcu", Value::String(std::string(state))},
      {"phase", phase.empty() ? Value() : Value::String(std::string(phase))},
      {"version", Value::String(kVersion)},
  });
}

std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!t.empty()) return t;
  }
  return {};
}

}  // namespace sender_internal

}  // namespace corvane
