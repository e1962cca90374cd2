// The sender worker's decisions over time, run as transcripts: each row asks
// the machine for its next step at an explicit time and answers it as the
// worker would (a login, an upload's outcome), or changes what the worker
// sees (events queued, a status set, the stop).
#include "core/sender/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sender_internal {
namespace {

using std::chrono::milliseconds;
using Clock = SenderMachine::Clock;
using Step = SenderMachine::Step;
using Act = SenderMachine::Act;
using Line = SenderMachine::Line;
using ::testing::ElementsAreArray;

// Far from the clock's zero, as a steady clock is.
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1000);

Clock::time_point At(int ms) { return kStart + milliseconds(ms); }

// The durations of a run; zero takes the default, as for the sender.
Options Durations(int base, int max, int heartbeat, int min_gap, int reminder) {
  Options o;
  o.BaseBackoff = milliseconds(base);
  o.MaxBackoff = milliseconds(max);
  o.HeartbeatInterval = milliseconds(heartbeat);
  o.HeartbeatMinGap = milliseconds(min_gap);
  o.ReminderInterval = milliseconds(reminder);
  return withDefaults(o);
}

// Back-off 20 ms to 80 ms, heartbeat every 1 s, changes 300 ms apart at
// least, reminders after 1 s.
const Options kShort = Durations(20, 80, 1000, 300, 1000);

const char* LineName(Line l) {
  switch (l) {
    case Line::kNone:
      return "none";
    case Line::kSignedIn:
      return "signed in";
    case Line::kCannotReach:
      return "cannot reach";
    case Line::kLoginRefused:
      return "refused";
    case Line::kUnusableAnswer:
      return "unusable answer";
    case Line::kSpoolEntry:
      return "spool entry";
    case Line::kReminder:
      return "reminder";
    case Line::kRefusedEntry:
      return "refused entry";
    case Line::kRefusedReminder:
      return "refused reminder";
    case Line::kCaughtUp:
      return "caught up";
  }
  return "?";
}

// A step as the rows spell it; a wait by its length from the time asked,
// the service away with the line Away gave.
std::string Describe(const Step& s, Clock::time_point now, Line away) {
  switch (s.act) {
    case Act::kLogIn:
      return "log in";
    case Act::kBeat:
      return "beat";
    case Act::kPost:
      return "post " + std::to_string(s.events);
    case Act::kAway:
      return away == Line::kNone ? "away" : std::string("away: ") + LineName(away);
    case Act::kWait: {
      auto ms = std::chrono::duration_cast<milliseconds>(s.until - now).count();
      return (s.wake_on_event ? "idle " : "wait ") + std::to_string(ms) + "ms";
    }
    case Act::kReread:
      return "read settings";
    case Act::kEnd:
      return "end";
  }
  return "?";
}

// The answer to a step: the login's result, or the upload's outcome;
// `refused`: the login, or the one an upload or heartbeat made, refused the
// account; the settings read again the same or changed.
enum class A {
  none,
  ok,
  fail,
  delivered,
  dropped,
  offline,
  relogin,
  too_big,
  split,
  refused,
  same,
  changed
};

postOutcome OutcomeOf(A a) {
  switch (a) {
    case A::delivered:
      return postOutcome::postDelivered;
    case A::dropped:
      return postOutcome::postDropped;
    case A::relogin:
      return postOutcome::postRelogin;
    case A::too_big:
      return postOutcome::postTooBig;
    case A::split:
      return postOutcome::postSplit;
    default:
      return postOutcome::postOffline;
  }
}

// One line of a transcript. `text` is one of:
//   a step the machine must give at `at` ("log in", "post 3", "wait 20ms",
//   "idle 5000ms", "away: spool entry", "beat", "end"), answered with
//   `answer`;
//   "> queue N" (N events of 10 bytes), "> queue N of B" (of B bytes),
//   "> status" (a new status), "> stop";
//   "< LINE": the line the last answer called for (only "caught up" here).
struct Row {
  int at;
  std::string text;
  A answer = A::none;
};

// Plays the worker around a machine: it keeps the queue, takes what an
// answer says leaves it, and clears the status change a heartbeat takes.
class Worker {
 public:
  explicit Worker(const Options& opts) : m_(opts) {}

  void Play(const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      SCOPED_TRACE("row " + std::to_string(i) + " at " + std::to_string(r.at) + ": " + r.text);
      if (r.text.rfind("< ", 0) == 0) {
        EXPECT_EQ(LineName(said_), r.text.substr(2));
        said_ = Line::kNone;
        continue;
      }
      EXPECT_EQ(LineName(said_), std::string("none")) << "a line was due before this row";
      said_ = Line::kNone;
      if (r.text.rfind("> ", 0) == 0) {
        Input(r.text.substr(2));
        continue;
      }
      Step s = m_.Next({At(r.at), queue_, status_, changed_, stopped_});
      // The worker asks Away at once, with the queue of that moment.
      Line away = s.act == Act::kAway ? m_.Away(queue_.size(), At(r.at)) : Line::kNone;
      ASSERT_EQ(Describe(s, At(r.at), away), r.text);
      Answer(s, r.answer, At(r.at));
    }
    EXPECT_EQ(LineName(said_), std::string("none")) << "a line was due at the end";
  }

  SenderMachine& machine() { return m_; }
  std::size_t queued_events() const { return queue_.size(); }

 private:
  void Input(const std::string& what) {
    if (what == "status") {
      status_ = true;
      changed_ = true;
    } else if (what == "stop") {
      stopped_ = true;
    } else {
      std::istringstream in(what);
      std::string word;
      std::size_t n = 0, bytes = 10;
      ASSERT_TRUE(in >> word >> n && word == "queue") << what;
      if (in >> word) {
        ASSERT_TRUE(word == "of" && in >> bytes) << what;
      }
      for (std::size_t i = 0; i < n; ++i) {
        queue_.push_back(queued{"draft_state", std::string(bytes, 'x')});
      }
    }
  }

  void Answer(const Step& s, A a, Clock::time_point now) {
    // The worker words the refusal's line, as its login tells it.
    if (a == A::refused) said_ = m_.LoggedInLine(SenderMachine::Login::kRefused, false);
    switch (s.act) {
      case Act::kLogIn:
        ASSERT_TRUE(a == A::ok || a == A::fail || a == A::refused)
            << "a login is answered ok, fail or refused";
        m_.LoggedIn(a == A::ok);
        break;
      case Act::kReread:
        ASSERT_TRUE(a == A::same || a == A::changed) << "a read is answered same or changed";
        m_.Reread(a == A::changed, now);
        break;
      case Act::kBeat:
        changed_ = false;  // the worker takes the status of now
        ASSERT_NE(a, A::none) << "a heartbeat needs its outcome";
        m_.Beaten(OutcomeOf(a));
        break;
      case Act::kPost: {
        ASSERT_NE(a, A::none) << "an upload needs its outcome";
        ASSERT_LE(s.events, queue_.size());
        std::size_t taken = m_.Posted(OutcomeOf(a), s.events);
        bool leaves = a == A::delivered || a == A::dropped;
        EXPECT_EQ(taken, leaves ? s.events : 0u);
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken > 0) said_ = m_.Taken(queue_.size());
        break;
      }
      default:
        ASSERT_EQ(a, A::none) << "only logins, heartbeats and uploads are answered";
    }
  }

  SenderMachine m_;
  std::deque<queued> queue_;
  bool status_ = false;
  bool changed_ = false;
  bool stopped_ = false;
  Line said_ = Line::kNone;
};

struct Case {
  const char* name;
  Options opts;
  std::vector<Row> rows;
};

void PlayAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Worker w(c.opts);
    w.Play(c.rows);
  }
}

// ---------------------------------------------------------------------------
// The start, the batches and the idle wait

TEST(SenderMachineTest, StartsWithALoginThenPostsWhatWaitsOrIdles) {
  PlayAll({
      {"an empty queue: the safety wake of 5 s",
       kShort,
       {{0, "log in", A::ok}, {0, "idle 5000ms"}, {5000, "idle 5000ms"}}},
      {"events queued before the start go first, 200 at most in a batch",
       kShort,
       {{0, "> queue 450"},
        {0, "log in", A::ok},
        {10, "post 200", A::delivered},
        {20, "post 200", A::delivered},
        {30, "post 50", A::delivered},
        {40, "idle 5000ms"},
        {900, "> queue 1"},
        {900, "post 1", A::delivered},
        {900, "idle 5000ms"}}},
      {"the byte bound of a batch",
       kShort,
       {{0, "> queue 1 of 950000"},
        {0, "> queue 2 of 460000"},
        {0, "> queue 2"},
        {0, "log in", A::ok},
        {0, "post 1", A::delivered},
        {0, "post 1", A::delivered},
        {0, "post 3", A::delivered}}},
      {"a failed start with nothing queued: the back-off, no spool mode",
       kShort,
       {{0, "log in", A::fail},
        {0, "wait 20ms"},
        {20, "idle 5000ms"},
        {30, "> queue 1"},
        // The upload logs in itself; the back-off grew from the start's.
        {30, "post 1", A::offline},
        {30, "away: spool entry"},
        {30, "wait 40ms"}}},
      {"a failed start, then a heartbeat taken: the next outage waits from the start",
       kShort,
       {{0, "> status"},
        {0, "log in", A::fail},
        {0, "wait 20ms"},
        {20, "beat", A::delivered},
        {20, "idle 1000ms"},
        {30, "> queue 1"},
        {30, "post 1", A::offline},
        {30, "away: spool entry"},
        {30, "wait 20ms"}}},
      {"a failed start with events queued: spool mode, then the back-off",
       kShort,
       {{0, "> queue 2"},
        {0, "log in", A::fail},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 2", A::delivered},
        {20, "< caught up"},
        {20, "idle 5000ms"}}},
  });
}

// ---------------------------------------------------------------------------
// The back-off

TEST(SenderMachineTest, BackoffDoublesToTheMostAndStartsOverAfterADeliveryOrADrop) {
  PlayAll({
      {"doubling up to MaxBackoff, then BaseBackoff after a delivery",
       kShort,
       {{0, "> queue 1"},
        {0, "log in", A::ok},
        {0, "post 1", A::offline},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 1", A::offline},
        {20, "away"},
        {20, "wait 40ms"},
        {60, "post 1", A::offline},
        {60, "away"},
        {60, "wait 80ms"},
        {140, "post 1", A::offline},
        {140, "away"},
        {140, "wait 80ms"},
        {220, "post 1", A::delivered},
        {220, "< caught up"},
        {220, "idle 5000ms"},
        {300, "> queue 1"},
        {300, "post 1", A::offline},
        {300, "away: spool entry"},
        {300, "wait 20ms"}}},
      {"a dropped event starts it over too",
       kShort,
       {{0, "> queue 2"},
        {0, "log in", A::ok},
        {0, "post 2", A::offline},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 2", A::offline},
        {20, "away"},
        {20, "wait 40ms"},
        {60, "post 2", A::too_big},
        {60, "post 1", A::dropped},
        {60, "post 1", A::offline},
        {60, "away"},
        {60, "wait 20ms"}}},
      {"a 413 or a split keeps the back-off where it is",
       kShort,
       {{0, "> queue 4"},
        {0, "log in", A::ok},
        {0, "post 4", A::offline},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 4", A::split},
        {20, "post 2", A::too_big},
        {20, "post 1", A::offline},
        {20, "away"},
        {20, "wait 40ms"}}},
      {"the default durations: 1 s doubling to 30 s",
       Durations(0, 0, 0, 0, 0),
       {{0, "> queue 1"},
        {0, "log in", A::fail},
        {0, "away: spool entry"},
        {0, "wait 1000ms"},
        {1000, "post 1", A::offline},
        {1000, "away"},
        {1000, "wait 2000ms"},
        {3000, "post 1", A::offline},
        {3000, "away"},
        {3000, "wait 4000ms"},
        {7000, "post 1", A::offline},
        {7000, "away"},
        {7000, "wait 8000ms"},
        {15000, "post 1", A::offline},
        {15000, "away"},
        {15000, "wait 16000ms"},
        {31000, "post 1", A::offline},
        {31000, "away"},
        {31000, "wait 30000ms"}}},
  });
}

// Durations far beyond any real one wait a year, without overflowing the
// clock.
TEST(SenderMachineTest, DurationsAboveAYearAreAYear) {
  Options o = kShort;
  o.BaseBackoff = milliseconds::max();
  o.MaxBackoff = milliseconds::max();
  o.HeartbeatInterval = milliseconds::max();
  o.HeartbeatMinGap = milliseconds::max();
  const std::string year = std::to_string(milliseconds(std::chrono::hours(24 * 365)).count());
  PlayAll({{"the back-off and the heartbeat",
            o,
            {{0, "> status"},
             {0, "> queue 1"},
             {0, "log in", A::fail},
             {0, "away: spool entry"},
             {0, "wait " + year + "ms"},
             {10, "beat", A::delivered},
             {10, "post 1", A::offline},
             {10, "away"},
             {10, "wait " + year + "ms"},
             {20, "> status"},
             {20, "post 1", A::delivered},
             {20, "< caught up"},
             {20, "idle 5000ms"}}}});
}

// ---------------------------------------------------------------------------
// Refused tokens

TEST(SenderMachineTest, TwoReloginsAtOnceThenTheBatchWaitsLikeAnOutage) {
  PlayAll({
      {"three refused tokens in a row",
       kShort,
       {{0, "> queue 2"},
        {0, "log in", A::ok},
        {0, "post 2", A::relogin},
        {0, "post 2", A::relogin},
        {0, "post 2", A::relogin},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        // The back-off gives two more at once.
        {20, "post 2", A::relogin},
        {20, "post 2", A::relogin},
        {20, "post 2", A::relogin},
        {20, "away"},
        {20, "wait 40ms"},
        {60, "post 2", A::delivered},
        {60, "< caught up"}}},
      {"a delivery, a drop, a 413 or a split starts the count over",
       kShort,
       {{0, "> queue 6"},
        {0, "log in", A::ok},
        {0, "post 6", A::relogin},
        {0, "post 6", A::relogin},
        {0, "post 6", A::split},
        {0, "post 3", A::relogin},
        {0, "post 3", A::relogin},
        {0, "post 3", A::too_big},
        {0, "post 1", A::relogin},
        {0, "post 1", A::relogin},
        {0, "post 1", A::dropped},
        {0, "post 1", A::relogin},
        {0, "post 1", A::relogin},
        {0, "post 1", A::delivered},
        {0, "post 1", A::relogin},
        {0, "post 1", A::relogin},
        {0, "post 1", A::relogin},
        {0, "away: spool entry"},
        {0, "wait 20ms"}}},
      {"a refused heartbeat does not count",
       kShort,
       {{0, "> status"},
        {0, "> queue 1"},
        {0, "log in", A::ok},
        {0, "beat", A::relogin},
        {0, "post 1", A::relogin},
        {0, "post 1", A::relogin},
        {0, "post 1", A::relogin},
        {0, "away: spool entry"},
        {0, "wait 20ms"}}},
  });
}

// While the account is refused the settings are read again every
// SettingsCheck (50 ms here), within back-offs and idle waits; settings that
// changed log in at once, and a refusal of them is told again.
TEST(SenderMachineTest, ARefusedAccountReadsTheSettingsAgainUntilTheyChange) {
  Options check = kShort;
  check.SettingsCheck = milliseconds(50);
  PlayAll({
      {"events waiting: the checks cut the back-offs short",
       check,
       {{0, "> queue 2"},
        {0, "log in", A::refused},
        {0, "< refused"},
        {0, "away: refused entry"},
        {0, "wait 20ms"},
        {20, "post 2", A::refused},
        {20, "away"},
        {20, "wait 30ms"},
        {50, "read settings", A::same},
        {50, "wait 10ms"},  // the rest of the back-off
        {60, "post 2", A::refused},
        {60, "away"},
        {60, "wait 40ms"},
        {100, "read settings", A::changed},
        {100, "log in", A::ok},
        {100, "post 2", A::delivered},
        {100, "< caught up"}}},
      {"nothing waiting: the idle wait checks too; signed in, the checks end",
       check,
       {{0, "> status"},
        {0, "log in", A::refused},
        {0, "< refused"},
        {0, "wait 20ms"},
        {20, "beat", A::refused},
        {20, "idle 30ms"},
        {50, "read settings", A::same},
        {50, "idle 50ms"},
        {100, "read settings", A::changed},
        {100, "log in", A::ok},
        {100, "idle 220ms"},
        {320, "beat", A::delivered}}},
      {"new settings refused too: told again, and checked on",
       check,
       {{0, "log in", A::refused},
        {0, "< refused"},
        {0, "wait 20ms"},
        {20, "idle 30ms"},
        {50, "read settings", A::changed},
        {50, "log in", A::refused},
        {50, "< refused"},
        {50, "wait 20ms"},
        {70, "idle 30ms"},
        {100, "read settings", A::same},
        {100, "idle 50ms"}}},
      {"a reminder of what waits names the refusal",
       check,
       {{0, "> queue 1"},
        {0, "log in", A::refused},
        {0, "< refused"},
        {0, "away: refused entry"},
        {0, "wait 20ms"},
        {20, "> queue 1"},
        {1000, "post 2", A::refused},
        {1000, "away: refused reminder"},
        {1000, "read settings", A::same},  // due since 50
        {1000, "wait 40ms"}}},
  });
}

// ---------------------------------------------------------------------------
// A 400 on several events, and a 413

TEST(SenderMachineTest, ARefusedBatchIsHalvedUntilTheRefusedEventStandsAlone) {
  PlayAll({
      {"e3 of five refused",
       kShort,
       {{0, "> queue 5"},
        {0, "log in", A::ok},
        {0, "post 5", A::split},
        {0, "post 2", A::delivered},
        {0, "post 2", A::split},
        {0, "post 1", A::delivered},
        {0, "post 1", A::dropped},
        {0, "post 1", A::delivered},
        // Done: batches are whole again.
        {0, "> queue 3"},
        {0, "post 3", A::delivered}}},
      {"events queued during the split wait behind it",
       kShort,
       {{0, "> queue 4"},
        {0, "log in", A::ok},
        {0, "post 4", A::split},
        {0, "> queue 10"},
        // The first half was refused: its events go one by one.
        {0, "post 2", A::split},
        {0, "post 1", A::dropped},
        {0, "post 1", A::delivered},
        {0, "post 1", A::delivered},
        {0, "post 1", A::delivered},
        {0, "post 10", A::delivered}}},
      {"an outage in the middle keeps the split",
       kShort,
       {{0, "> queue 8"},
        {0, "log in", A::ok},
        {0, "post 8", A::split},
        {0, "post 4", A::offline},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 4", A::delivered},
        {20, "post 4", A::split},
        {20, "post 2", A::delivered},
        {20, "post 2", A::split},
        {20, "post 1", A::delivered},
        {20, "post 1", A::dropped},
        {20, "< caught up"}}},
      {"a full batch of 200; the split ends where that batch ended",
       kShort,
       {{0, "> queue 250"},
        {0, "log in", A::ok},
        {0, "post 200", A::split},
        {0, "post 100", A::split},
        {0, "post 50", A::delivered},
        {0, "post 50", A::delivered},
        {0, "post 50", A::delivered},
        {0, "post 50", A::delivered},
        {0, "post 50", A::delivered}}},
  });
}

TEST(SenderMachineTest, TheSplitAndTheLimitOfTheRun) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::size_t limit;  // afterwards
  } cases[] = {
      {"a split leaves the limit alone",
       {{0, "> queue 3"},
        {0, "log in", A::ok},
        {0, "post 3", A::split},
        {0, "post 1", A::dropped},
        {0, "post 1", A::delivered},
        {0, "post 1", A::delivered}},
       200},
      {"a 413 halves the limit for the run",
       {{0, "> queue 5"},
        {0, "log in", A::ok},
        {0, "post 5", A::too_big},
        {0, "post 2", A::delivered},
        {0, "post 2", A::delivered},
        {0, "post 1", A::delivered},
        {0, "> queue 3"},
        {0, "post 2", A::delivered},
        {0, "post 1", A::delivered}},
       2},
      {"a split within the lower limit",
       {{0, "> queue 9"},
        {0, "log in", A::ok},
        {0, "post 9", A::too_big},
        {0, "post 4", A::split},
        {0, "post 2", A::delivered},
        {0, "post 2", A::split},
        {0, "post 1", A::dropped},
        {0, "post 1", A::delivered},
        {0, "post 4", A::delivered},
        {0, "post 1", A::delivered}},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Worker w(kShort);
    w.Play(c.rows);
    EXPECT_EQ(w.machine().limit(), c.limit);
    EXPECT_EQ(w.machine().cap(), c.limit);
    EXPECT_EQ(w.queued_events(), 0u);
  }
}

// ---------------------------------------------------------------------------
// Heartbeats

TEST(SenderMachineTest, HeartbeatsByIntervalAndByStatusChangeWithTheLeastGap) {
  PlayAll({
      {"no status, no heartbeat",
       kShort,
       {{0, "> queue 1"}, {0, "log in", A::ok}, {0, "post 1", A::delivered}, {0, "idle 5000ms"}}},
      {"the first at once, then every interval; the idle wait ends when one is due",
       kShort,
       {{0, "> status"},
        {0, "log in", A::ok},
        {0, "beat", A::delivered},
        {0, "idle 1000ms"},
        {400, "idle 600ms"},
        {1000, "beat", A::delivered},
        {1000, "idle 1000ms"},
        // A late wake-up: the heartbeat goes, and the next is an interval on.
        {2300, "beat", A::delivered},
        {2300, "idle 1000ms"}}},
      {"a heartbeat before the batch of the same round",
       kShort,
       {{0, "> status"},
        {0, "> queue 2"},
        {0, "log in", A::ok},
        {0, "beat", A::delivered},
        {0, "post 2", A::delivered},
        {0, "idle 1000ms"}}},
      {"a change once the least gap has passed: at once",
       kShort,
       {{0, "> status"},
        {0, "log in", A::ok},
        {0, "beat", A::delivered},
        {0, "idle 1000ms"},
        {500, "> status"},
        {500, "beat", A::delivered},
        {500, "idle 1000ms"}}},
      {"changes within the least gap: one heartbeat when it has passed",
       kShort,
       {{0, "> status"},
        {0, "log in", A::ok},
        {0, "beat", A::delivered},
        {0, "idle 1000ms"},
        {100, "> status"},
        {100, "idle 200ms"},
        {150, "> status"},
        {150, "idle 150ms"},
        {300, "beat", A::delivered},
        {300, "idle 1000ms"},
        {1300, "beat", A::delivered}}},
      {"a change is not held back by events going out",
       kShort,
       {{0, "> status"},
        {0, "log in", A::ok},
        {0, "beat", A::delivered},
        {0, "idle 1000ms"},
        {100, "> status"},
        {100, "> queue 1"},
        {100, "post 1", A::delivered},
        {100, "idle 200ms"},
        {300, "> queue 1"},
        {300, "beat", A::delivered},
        {300, "post 1", A::delivered}}},
      {"a least gap longer than the interval: the interval",
       Durations(20, 80, 1000, 3000, 1000),
       {{0, "> status"},
        {0, "log in", A::ok},
        {0, "beat", A::delivered},
        {100, "> status"},
        {100, "idle 900ms"},
        {1000, "beat", A::delivered}}},
      {"the default interval of 30 s under the 5 s safety wake",
       Durations(20, 80, 0, 0, 0),
       {{0, "> status"},
        {0, "log in", A::ok},
        {0, "beat", A::delivered},
        {0, "idle 5000ms"},
        {5000, "idle 5000ms"},
        {27000, "idle 3000ms"},
        {30000, "beat", A::delivered}}},
      {"a refused token: made again after the least gap",
       kShort,
       {{0, "> status"},
        {0, "log in", A::ok},
        {0, "beat", A::relogin},
        {0, "idle 300ms"},
        {300, "beat", A::delivered},
        {300, "idle 1000ms"}}},
      {"a heartbeat that meets an outage: no spool mode, no back-off",
       kShort,
       {{0, "> status"},
        {0, "log in", A::fail},
        {0, "wait 20ms"},
        {20, "beat", A::offline},
        {20, "idle 1000ms"},
        {1020, "beat", A::delivered}}},
      {"a heartbeat lost in an outage goes again once the service answers",
       kShort,
       {{0, "> status"},
        {0, "log in", A::ok},
        {0, "beat", A::delivered},
        {0, "idle 1000ms"},
        {400, "> status"},
        {400, "> queue 1"},
        {400, "beat", A::offline},
        {400, "post 1", A::offline},
        {400, "away: spool entry"},
        {400, "wait 20ms"},
        {420, "post 1", A::delivered},
        {420, "< caught up"},
        // Not at 1400 only: once the least gap since the lost one has passed.
        {420, "idle 280ms"},
        {700, "beat", A::delivered},
        {700, "idle 1000ms"}}},
  });
}

// ---------------------------------------------------------------------------
// Spool mode and its lines

TEST(SenderMachineTest, RemindersOnlyWhenTheCountChangedAndTheIntervalPassed) {
  PlayAll({
      {"an outage that lasts",
       kShort,
       {{0, "> queue 1"},
        {0, "log in", A::fail},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 1", A::offline},
        {20, "away"},
        {20, "wait 40ms"},
        // Changed, but too soon.
        {30, "> queue 1"},
        {60, "post 2", A::offline},
        {60, "away"},
        {60, "wait 80ms"},
        // Once the interval has passed.
        {5000, "post 2", A::offline},
        {5000, "away: reminder"},
        {5000, "wait 80ms"},
        // Unchanged, however long.
        {9000, "post 2", A::offline},
        {9000, "away"},
        {9000, "wait 80ms"},
        {9050, "> queue 1"},
        {9080, "post 3", A::offline},
        {9080, "away: reminder"},
        {9080, "wait 80ms"}}},
      {"the interval counts from the last line, entry or reminder",
       kShort,
       {{0, "> queue 1"},
        {0, "log in", A::ok},
        {500, "post 1", A::offline},
        {500, "away: spool entry"},
        {500, "wait 20ms"},
        {600, "> queue 1"},
        {1400, "post 2", A::offline},
        {1400, "away"},
        {1400, "wait 40ms"},
        {1500, "post 2", A::offline},
        {1500, "away: reminder"},
        {1500, "wait 80ms"},
        {1600, "> queue 1"},
        {2499, "post 3", A::offline},
        {2499, "away"},
        {2499, "wait 80ms"},
        {2500, "post 3", A::offline},
        {2500, "away: reminder"},
        {2500, "wait 80ms"}}},
      {"a count back at the one told is no news",
       kShort,
       {{0, "> queue 2"},
        {0, "log in", A::ok},
        {0, "post 2", A::offline},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 2", A::too_big},
        {20, "post 1", A::delivered},
        {20, "> queue 1"},
        {2000, "post 1", A::offline},
        {2000, "away"},
        {2000, "wait 20ms"}}},
      {"caught up ends spool mode; the next outage is an entry again",
       kShort,
       {{0, "> queue 1"},
        {0, "log in", A::fail},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 1", A::delivered},
        {20, "< caught up"},
        {20, "idle 5000ms"},
        {30, "> queue 1"},
        {30, "post 1", A::offline},
        {30, "away: spool entry"},
        {30, "wait 20ms"}}},
      {"a drained batch that leaves events behind is not caught up",
       kShort,
       {{0, "> queue 3"},
        {0, "log in", A::fail},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {20, "post 3", A::split},
        {20, "post 1", A::delivered},
        {20, "post 1", A::dropped},
        {20, "post 1", A::delivered},
        {20, "< caught up"}}},
  });
}

TEST(SenderMachineTest, ARunThatStartsFromTheSpoolFile) {
  Worker w(kShort);
  w.machine().StartSpooled(0, At(0));
  EXPECT_FALSE(w.machine().spool_mode()) << "an empty file changes nothing";
  w.machine().StartSpooled(2, At(0));
  EXPECT_TRUE(w.machine().spool_mode());
  w.Play({{0, "> queue 2"},
          {0, "log in", A::fail},
          // Its count was told at the start: no entry line, and a reminder
          // only once it changed.
          {0, "away"},
          {0, "wait 20ms"},
          {2000, "post 2", A::offline},
          {2000, "away"},
          {2000, "wait 40ms"},
          {2040, "> queue 1"},
          {2040, "post 3", A::offline},
          {2040, "away: reminder"},
          {2040, "wait 80ms"},
          {2120, "post 3", A::delivered},
          {2120, "< caught up"}});
  EXPECT_FALSE(w.machine().spool_mode());
  // Close keeps what is left: spool mode, nothing told.
  w.machine().Kept();
  EXPECT_TRUE(w.machine().spool_mode());
}

// ---------------------------------------------------------------------------
// The stop

TEST(SenderMachineTest, AStopEndsTheWorkerInEveryState) {
  PlayAll({
      {"before the start's login", kShort, {{0, "> stop"}, {0, "end"}}},
      {"after a failed start, before spool mode",
       kShort,
       {{0, "> queue 1"}, {0, "log in", A::fail}, {0, "> stop"}, {0, "end"}}},
      {"after an upload that found the service away: its abandoned request says nothing",
       kShort,
       {{0, "> queue 1"},
        {0, "log in", A::ok},
        {0, "post 1", A::offline},
        {0, "> stop"},
        {0, "end"}}},
      {"in spool mode, before the back-off",
       kShort,
       {{0, "> queue 1"},
        {0, "log in", A::ok},
        {0, "post 1", A::offline},
        {0, "away: spool entry"},
        {0, "> stop"},
        {0, "end"}}},
      {"during the back-off",
       kShort,
       {{0, "> queue 1"},
        {0, "log in", A::ok},
        {0, "post 1", A::offline},
        {0, "away: spool entry"},
        {0, "wait 20ms"},
        {5, "> stop"},
        {5, "end"}}},
      {"during the idle wait",
       kShort,
       {{0, "log in", A::ok}, {0, "idle 5000ms"}, {10, "> stop"}, {10, "end"}}},
      {"after a heartbeat, before the batch",
       kShort,
       {{0, "> status"},
        {0, "> queue 1"},
        {0, "log in", A::ok},
        {0, "beat", A::offline},
        {0, "> stop"},
        {0, "end"}}},
      {"after a refused token, before the login again",
       kShort,
       {{0, "> queue 1"},
        {0, "log in", A::ok},
        {0, "post 1", A::relogin},
        {0, "> stop"},
        {0, "end"}}},
      {"after a delivery with more to send",
       kShort,
       {{0, "> queue 201"},
        {0, "log in", A::ok},
        {0, "post 200", A::delivered},
        {0, "> stop"},
        {0, "end"}}},
      {"and it stays ended", kShort, {{0, "> stop"}, {0, "end"}, {0, "end"}, {99, "end"}}},
  });
}

// ---------------------------------------------------------------------------
// What the console says of the login

TEST(SenderMachineTest, LoginLines) {
  using L = SenderMachine::Login;
  struct Try {
    L result;
    bool stopped;
    Line want;
  };
  struct Case {
    const char* name;
    std::vector<Try> tries;
  } cases[] = {
      {"signed in once, not again at each relogin",
       {{L::kSignedIn, false, Line::kSignedIn}, {L::kSignedIn, false, Line::kNone}}},
      {"the service away as the first outcome; later outages say nothing here",
       {{L::kAway, false, Line::kCannotReach},
        {L::kAway, false, Line::kNone},
        {L::kSignedIn, false, Line::kSignedIn},
        {L::kAway, false, Line::kNone},
        {L::kSignedIn, false, Line::kNone}}},
      {"an away the stop abandoned is no outcome",
       {{L::kAway, true, Line::kNone}, {L::kAway, false, Line::kCannotReach}}},
      {"a refusal once per stretch, and signed in again after it",
       {{L::kRefused, false, Line::kLoginRefused},
        {L::kRefused, false, Line::kNone},
        {L::kAway, false, Line::kNone},
        {L::kUnusable, false, Line::kNone},
        {L::kSignedIn, false, Line::kSignedIn},
        {L::kRefused, false, Line::kLoginRefused},
        {L::kSignedIn, false, Line::kSignedIn}}},
      {"an unusable answer the same way",
       {{L::kSignedIn, false, Line::kSignedIn},
        {L::kUnusable, false, Line::kUnusableAnswer},
        {L::kUnusable, false, Line::kNone},
        {L::kRefused, false, Line::kNone},
        {L::kSignedIn, false, Line::kSignedIn}}},
      {"a refusal is told even when stopped, and is the first outcome",
       {{L::kRefused, true, Line::kLoginRefused}, {L::kAway, false, Line::kNone}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderMachine m(kShort);
    std::vector<std::string> got, want;
    for (const Try& t : c.tries) {
      got.push_back(LineName(m.LoggedInLine(t.result, t.stopped)));
      want.push_back(LineName(t.want));
    }
    EXPECT_THAT(got, ElementsAreArray(want));
  }
}

}  // namespace
}  // namespace corvane::sender_internal
