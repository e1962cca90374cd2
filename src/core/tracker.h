// The draft tracker and the live game tracker: turn the League Client's
// champion-select sessions, gameflow phases and gameflow sessions, and the
// game's live data, into event records. No I/O; used by the recorder loop's
// thread only, so no lock.
//
// Glossary names (docs/DESIGN.md), kept as the system's description has
// them: `liveState`, `pendingEnd_`, `latestInfo_`; the rest is house style.
#ifndef CORVANE_CORE_TRACKER_H_
#define CORVANE_CORE_TRACKER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace corvane {

// Event records, in the order in which they are to be logged and sent.
using Events = std::vector<Value>;

// Game facts by name ("queue_id", "map_id", "game_id"), each above 0.
using GameFacts = std::map<std::string, std::int64_t>;

// The members of a champion-select session a draft state keeps, in the order
// they are looked up.
inline constexpr std::array<std::string_view, 7> champSelectKeys = {
    "localPlayerCellId", "timer",         "myTeam", "theirTeam", "actions",
    "benchChampionIds",  "benchChampions"};
inline constexpr std::array<std::string_view, 5> timerKeys = {
    "phase", "adjustedTimeLeftInPhase", "totalTimeInPhase", "internalNowInEpochMs", "isInfinite"};
inline constexpr std::array<std::string_view, 7> teamMemberKeys = {
    "cellId",   "championId", "championPickIntent", "assignedPosition", "puuid",
    "gameName", "tagLine"};
// Today's clients name the ARAM bench "benchChampions", a list of objects.
inline constexpr std::array<std::string_view, 2> benchChampionKeys = {"championId", "isPriority"};
inline constexpr std::array<std::string_view, 6> actionKeys = {
    "id", "actorCellId", "championId", "type", "completed", "isInProgress"};

// The 15 lower-case hexadecimal characters under which a draft is known: the
// start of the SHA-256 of "recorder_session:time_ms". Same inputs, same id.
std::string DraftID(std::string_view recorder_session, std::int64_t time_ms);
// Whether `id` has the form of a DraftID.
bool IsDraftID(std::string_view id);
// The compact draft state of a champion-select session object. Member values
// are the input's own (numbers keep their text); never fails, whatever the
// members hold.
Value TrimState(const Value& champ_select);
// The objects among the elements of list `v`, each reduced to `keys`; other
// elements are skipped. Always a list, empty when `v` is not a list.
Value trimList(const Value& v, std::span<const std::string_view> keys);
// The queue, map and game ids of a gameflow session that are whole numbers
// above 0; empty for anything else.
GameFacts gameInfoFromGameflow(const Value& gameflow);

// "GameStart", "InProgress" or "Reconnect" (exact text): the phases in which
// the game runs and live data is polled.
bool InPostDraftPhase(std::string_view phase);

// The longest text taken as a gameflow phase. The client's phases are short
// words; a longer text is no phase, so it is neither kept nor sent again in
// draft ends and heartbeats.
inline constexpr std::size_t kMaxPhaseBytes = 64;
bool IsPhaseText(std::string_view phase);

// The longest multiUserChatId kept to tell champion selects apart; a longer
// one, or one that is not UTF-8, counts as missing.
inline constexpr std::size_t kMaxChatIDBytes = 256;

// Progress of the live game that follows the last ended draft.
struct liveState {
  bool started = false;
  std::int64_t lastEventID = -1;
  std::int64_t lastUpdateTimeS = 0;
  bool hasLastUpdate = false;
  std::set<std::int64_t> sentMilestonesS;
  bool operator==(const liveState&) const = default;
};
liveState newLiveState();

// What a later run needs to go on where this one stopped: the open draft
// (its id, last seq, champion select and the facts sent for it), a draft
// whose end is held back, and the last draft with its game. Kept beside the
// spool file between runs.
struct TrackerMemory {
  std::string draft;  // the open draft; empty: none
  std::int64_t seq = 0;
  std::string chat;            // its champion select's multiUserChatId
  std::int64_t champGame = 0;  // and gameId
  GameFacts sentInfo;
  GameFacts latestInfo;
  std::string heldEnd;  // a draft whose end is held back; empty: none
  std::string lastDraft;
  std::int64_t lastGameID = 0;     // the game id its facts named
  std::int64_t lastChampGame = 0;  // its champion select's gameId
  liveState live;                  // the progress of its game
  bool operator==(const TrackerMemory&) const = default;
};
// The memory as a JSON object, and back. DecodeMemory takes only what a
// run could have written (draft ids of 15 hexadecimal digits, whole numbers
// where numbers go); false with the reason for anything else. Members it
// does not know are ignored.
Value EncodeMemory(const TrackerMemory& m);
bool DecodeMemory(const Value& v, TrackerMemory* m, std::string* err);

// Game seconds at which an update is made once per game (10, 14, 20, 25 and
// 30 minutes), in the order they are examined.
inline constexpr std::array<std::int64_t, 5> milestonesS = {600, 840, 1200, 1500, 1800};
// Game seconds after the last update at which the next one is due.
inline constexpr std::int64_t kLiveUpdateIntervalS = 30;
// Game event ids count up from 0 one by one. An id more than this far above
// the last one taken (or the largest integer) cannot be the next one: it is
// skipped and leaves the mark alone, so it cannot hide the events that
// follow. Real ids further ahead are taken in later polls as the mark
// catches up.
inline constexpr std::int64_t kMaxEventIDStep = 1000;
// The draft's next phase when live data ends it outside a post-draft phase.
inline constexpr std::string_view kLiveFallbackPhase = "InProgress";

// The draft and live-game state of one run. Each operation takes one client
// message with its arrival time (`client_ts`, milliseconds since the Unix
// epoch, used as the records' client_ts) and returns the new event records in
// the order in which they are to be logged and sent; the caller owns them.
// No operation fails: documents of an unexpected shape give no records.
// One thread only (the recorder loop); no lock.
class Tracker {
 public:
  // NewTracker: `recorder_session` is the recorder session id, input to every
  // draft id.
  explicit Tracker(std::string recorder_session);

  // A champion-select session document with the client's event type ("Create",
  // "Delete", "Snapshot" for the read on connect, anything else for updates).
  // A document of another champion select than the open draft's (told by
  // chatDetails.multiUserChatId or gameId) ends that draft, like a "Create".
  Events OnSession(std::string_view kind, const Value& champ_select, std::int64_t client_ts);
  // The gameflow phase text. May end a draft whose champion-select session was
  // deleted. A text that is not IsPhaseText is ignored.
  Events OnPhase(std::string_view phase, std::int64_t client_ts);
  // The gameflow session document: reports queue, map and game ids. While a
  // draft's end is held back, a new game id is reported against that draft.
  Events OnGameflowSession(const Value& gameflow, std::int64_t client_ts);
  // The game's all-game-data document: ends a draft still open or held back,
  // then the game_live_start and game_live_update records of the last draft.
  Events OnLiveGame(const Value& game, std::int64_t client_ts);

  // The phase last given to OnPhase; empty before the first.
  const std::string& phase() const { return phase_; }

  // What a later run needs (TrackerMemory); changes with the records.
  TrackerMemory Memory() const;
  // Memory() would equal `m` but for the seq, whose value it gives in *seq;
  // without copying anything (the recorder asks after every message).
  bool MemoryIsBut(const TrackerMemory& m, std::int64_t* seq) const;
  // Before the first operation: goes on from what an earlier run kept. Its
  // open draft goes on only in the same champion select (the same room id
  // or game id, told by the first session document), else it ends; its last
  // draft's game goes on only in a game whose gameflow session names that
  // draft's game id. Anything unproven ends (draft_end with next_phase
  // null) and a game it cannot place is recorded under a draft of its own.
  void Restore(const TrackerMemory& m);
  // True once after a restored draft went on in its champion select.
  bool TakeContinued();
  // The game of the last draft is being recorded (its game_live_start sent,
  // in this run or, for a game shown to be the same, in an earlier one).
  bool RecordingGame() const { return !lastDraft_.empty() && live_.started && !restoredLast_; }

 private:
  static bool isChampSelect(const Value& doc);
  // `delete`: the client removed the champion-select session.
  Events deleteDraft(std::int64_t client_ts);
  // Ends the open draft: the draft_end record, after remembering the draft.
  Value end(std::int64_t client_ts, std::optional<std::string_view> next_phase);
  void remember(const std::string& id);
  // Ends the held-back draft, if there is one, with `next_phase`: its
  // draft_end record. Clears it.
  std::optional<Value> endPending(std::int64_t client_ts,
                                  std::optional<std::string_view> next_phase);
  static Value endEvent(std::string_view id, std::int64_t client_ts,
                        std::optional<std::string_view> next_phase);
  static Value startEvent(std::string_view id, std::int64_t client_ts, bool resumed);
  // A game_info with the facts of latestInfo_ not yet sent for the open draft.
  Events infoEvents(std::int64_t client_ts);
  // The last draft is not the game's: the game will get a draft of its own.
  void forgetLast();
  // A draft of its own for a game no known draft led to: draft_start
  // (resumed), game_info of the facts seen for the game, draft_end.
  void ownDraft(Events& out, std::int64_t client_ts, std::string_view next_phase);

  std::string recorder_session_;
  std::string draft_;
  std::int64_t seq_ = 0;
  // Which champion select the open draft's last session document was: its
  // multiUserChatId (empty when missing) and gameId (0 when missing).
  std::string draftChat_;
  std::int64_t draftGameID_ = 0;
  std::string phase_;
  // A draft whose champion-select session was deleted in champion select: its
  // end waits for the phase that follows (a dodge and a game start look alike).
  std::string pendingEnd_;
  GameFacts latestInfo_;
  GameFacts sentInfo_;
  std::string lastDraft_;
  std::int64_t lastGameID_ = 0;
  std::int64_t lastChampGame_ = 0;
  liveState live_;
  // The gameflow session's facts seen outside a draft, for a game's own draft.
  GameFacts gameFacts_;
  // Restored from an earlier run and not yet shown to be this champion
  // select's (the open draft) or this game's (the last draft).
  bool restoredOpen_ = false;
  bool restoredLast_ = false;
  bool continued_ = false;
};

}  // namespace corvane

#endif  // CORVANE_CORE_TRACKER_H_
