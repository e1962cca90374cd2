// The sender's decisions, without I/O: the option defaults, how a batch is
// cut, the next wait, the upload body and the heartbeat, the quoting of
// service text in messages, and the service's answers.
//
// Glossary names (docs/DESIGN.md), kept as the system's description has
// them: `queued`, `postOutcome`, `OutcomeOf`, `batchCut`, `nextBackoff`,
// `heartbeatRecord`; the rest is house style.
#ifndef CORVANE_CORE_SENDER_RULES_H_
#define CORVANE_CORE_SENDER_RULES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/log.h"
#include "core/settings.h"

namespace corvane {

// One queued event: its "type" (what eventType gives), read only for the
// message about an event the service rejected, and its encoded text, which is
// what is sent and spooled. The record itself is not kept, so the worker
// thread never frees the trees the loop thread builds.
struct queued {
  std::string type;
  std::string raw;
};

// The type a queued event keeps: the text of the record's "type", or "" when
// that is absent or not a text.
std::string eventType(const Value& event);

struct Options {
  LogFn Log;                                     // absent: messages are dropped
  std::function<void(std::string_view)> OnRoom;  // absent: rooms not reported
  // Exactly zero takes the default (1 s, 30 s, 10 s, 30 s, 5 min, 1 s, 5 s);
  // negative stays.
  std::chrono::milliseconds BaseBackoff{0};
  std::chrono::milliseconds MaxBackoff{0};
  std::chrono::milliseconds Timeout{0};
  std::chrono::milliseconds HeartbeatInterval{0};
  // While the service stays away, how often at most the count of waiting
  // events is told again (only when it changed).
  std::chrono::milliseconds ReminderInterval{0};
  // The least time between two heartbeats that status changes make.
  std::chrono::milliseconds HeartbeatMinGap{0};
  // Reads the settings again (the file, with the environment over it, as at
  // the start): at each login and, while logins are refused, every
  // SettingsCheck. Absent: the settings stay those the sender was given.
  std::function<LoadedSettings()> ReadSettings;
  std::chrono::milliseconds SettingsCheck{0};
};

namespace sender_internal {

// The option defaults, taken by a duration that is exactly zero.
inline constexpr std::chrono::milliseconds kDefaultBaseBackoff{1000};
inline constexpr std::chrono::milliseconds kDefaultMaxBackoff{30000};
inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};
inline constexpr std::chrono::milliseconds kDefaultHeartbeatInterval{30000};
inline constexpr std::chrono::milliseconds kDefaultReminderInterval{5 * 60 * 1000};
inline constexpr std::chrono::milliseconds kDefaultHeartbeatMinGap{1000};
inline constexpr std::chrono::milliseconds kDefaultSettingsCheck{5000};

// The most of an answer of the service that is read: its answers are a few
// hundred bytes; a longer one is a failed exchange, not memory taken.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;
// The longest login token that is used; a longer one is a failed login.
inline constexpr std::size_t kMaxTokenBytes = 16 * 1024;

// Most events in one batch at the start; a 413 lowers it for the whole run.
inline constexpr std::size_t kStartLimit = 200;
// Event text per batch (each event's length plus one separator); keeps an
// upload well below the service's request size limit.
inline constexpr std::size_t kMaxBatchBytes = 900000;
// An idle worker looks at the heartbeat at least this often. It wakes for
// every event, status and stop anyway, and waits exactly until a heartbeat
// is due: this is only a safety net, kept long so that an idle recorder
// wakes seldom.
inline constexpr std::chrono::milliseconds kIdleWait{5000};
// How long Close waits for the worker after raising stop.
inline constexpr std::chrono::milliseconds kCloseWorkerWait{2000};
// How long Close gives the queue to drain while the service is known to be
// away.
inline constexpr std::chrono::milliseconds kCloseUnreachableWait{1000};
// Logins tried at once after 401/403 before the batch is treated as
// undeliverable for this round.
inline constexpr int kMaxImmediateRelogins = 2;

inline constexpr const char* kLoginPath = "/api/collections/recorders/auth-with-password";
inline constexpr const char* kEventsPath = "/api/corvane/lcu/events";

// What became of one upload; the worker decides what that means for the batch.
enum class postOutcome {
  postDelivered,  // 200
  postDropped,    // 400 or 413 on a single event
  postOffline,    // no login, no answer, or any other status
  postRelogin,    // 401 or 403; the token has been cleared
  postTooBig,     // 413 on two or more events
  postSplit,      // 400 on two or more events: halves are tried until the
                  // refused event stands alone
};
const char* outcomeName(postOutcome o);

// The status that stands for no answer at all (transport failure, time-out).
inline constexpr int kNoAnswer = 0;

// What the events upload's status means for a batch of `batch_len` events:
// 200 delivered; 400 dropped when the batch is one event, split when it is
// more; 413 dropped when the batch is one event, too big when it is more;
// 401 and 403 relogin; any other status, and kNoAnswer, offline.
postOutcome OutcomeOf(int status, std::size_t batch_len);

// A login answered with this status is refused for the account (400, 401,
// 403); any other status is the service being away.
bool loginRefused(int status);

// True when `token` can be sent as it is as the Authorization header: 1 to
// kMaxTokenBytes bytes of visible ASCII and inner spaces or tabs (a header
// value holds no line break or other control character, WinHTTP sends only
// ASCII unchanged, and white space at either end would be trimmed away).
// Otherwise false with the reason in *why.
bool usableToken(std::string_view token, std::string* why);

// Options with every zero duration replaced by its default and an absent Log
// replaced by one that drops the line. Negative durations stay.
Options withDefaults(Options opts);

// The URL without any trailing "/".
std::string trimTrailingSlashes(std::string_view url);

// How many events from the front of the queue form the next batch: at most
// `limit` events, and no more once the running size (each raw plus one)
// would pass kMaxBatchBytes. The first event is always taken.
std::size_t batchCut(const std::deque<queued>& queue, std::size_t limit);

// The batch limit after a 413 on a batch of `batch_len` events: half of it,
// at least 1.
std::size_t limitAfterTooBig(std::size_t batch_len);

// The wait after `current`: twice it, at most `max`, without overflow.
std::chrono::milliseconds nextBackoff(std::chrono::milliseconds current,
                                      std::chrono::milliseconds max);

// The upload body: {"v":1,"recorder_session":...,"events":[raw,raw,...]}.
// The raw texts are joined unchanged.
std::string envelope(std::string_view recorder_session, std::span<const queued> batch);

// The heartbeat record; an empty phase is sent as null.
Value heartbeatRecord(std::int64_t client_ts, std::string_view state, std::string_view phase);

// The %q and %.120q of the messages: QuoteText of at most the first
// `max_runes` characters.
inline std::string quote(std::string_view s, std::size_t max_runes = std::string_view::npos) {
  return QuoteText(s, max_runes);
}

std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts);

// The service's answers, read by the rules of a conventional struct decoder
// (Go's encoding/json; core/json/struct_reader.h): member names match without
// regard to ASCII case, unknown members are ignored, null leaves a member as
// it was (and clears the list of rejections or the room), of two spellings of
// one name the later counts, and a member of the wrong kind anywhere,
// malformed JSON, or text after the value make the whole answer fail
// (nullopt). Texts that are not valid UTF-8 get U+FFFD for each bad byte.
struct loginAnswer {
  std::string Token;
};
struct rejection {
  std::int64_t Index = 0;
  std::string Reason;
};
struct roomAnswer {
  std::string ID;
  std::string URL;
};
struct uploadAnswer {
  std::vector<rejection> Rejected;
  std::optional<roomAnswer> Room;
};
std::optional<loginAnswer> decodeLoginAnswer(std::string_view body);
std::optional<uploadAnswer> decodeUploadAnswer(std::string_view body);

}  // namespace sender_internal

}  // namespace corvane

#endif  // CORVANE_CORE_SENDER_RULES_H_
