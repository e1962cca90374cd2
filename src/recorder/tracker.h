// The draft tracker and the live game tracker: turn the League Client's
// champion-select sessions, gameflow phases and gameflow sessions, and the
// game's live data, into event records. No I/O; used by the recorder loop's
// thread only, so no lock.
#ifndef CORVANE_RECORDER_TRACKER_H_
#define CORVANE_RECORDER_TRACKER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/json.h"

namespace corvane {

// Event records, in the order in which they are to be logged and sent.
using Events = std::vector<Value>;

// Game facts by name ("queue_id", "map_id", "game_id"), each above 0.
using GameFacts = std::map<std::string, std::int64_t>;

// The 15 lower-case hexadecimal characters under which a draft is known.
std::string DraftID(std::string_view session, std::int64_t time_ms);
// The compact draft state of a champion-select session object.
Value TrimState(const Value& session);
Value trimList(const Value& v, std::span<const std::string_view> keys);
GameFacts gameInfoFromSession(const Value& doc);

bool InPostDraftPhase(std::string_view phase);

// Progress of the live game that follows the last ended draft.
struct liveState {
  bool started = false;
  std::int64_t lastEventID = -1;
  std::int64_t lastUpdateTimeS = 0;
  bool hasLastUpdate = false;
  std::set<std::int64_t> sentMilestonesS;
};
liveState newLiveState();

class Tracker {
 public:
  // NewTracker: `session` is the recorder session id, input to every draft id.
  explicit Tracker(std::string session);

  Events OnSession(std::string_view kind, const Value& doc, std::int64_t client_ts);
  Events OnPhase(std::string_view phase, std::int64_t client_ts);
  Events OnGameflowSession(const Value& doc, std::int64_t client_ts);
  Events OnLiveGame(const Value& doc, std::int64_t client_ts);

 private:
  std::string session_;
  std::string draft_;
  std::int64_t seq_ = 0;
  std::string phase_;
  std::string pendingEnd_;
  GameFacts latestInfo_;
  GameFacts sentInfo_;
  std::string lastDraft_;
  std::int64_t lastGameID_ = 0;
  liveState live_;
};

}  // namespace corvane

#endif  // CORVANE_RECORDER_TRACKER_H_
