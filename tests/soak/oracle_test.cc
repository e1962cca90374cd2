// The soak's oracle on small made-up runs: one client draft of three session
// pushes, the service's log of what it took, and the recorder runs.
#include "soak/oracle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::soak {
namespace {

constexpr const char* kUpload = "/api/corvane/lcu/events";

std::string Start(const std::string& draft, std::int64_t ts, bool resumed = false) {
  return R"({"client_ts":)" + std::to_string(ts) + R"(,"draft":")" + draft + R"(","resumed":)" +
         (resumed ? "true" : "false") + R"(,"type":"draft_start"})";
}

// The state of a session stamped `stamp` with `bans` completed bans.
std::string State(const std::string& draft, int seq, std::int64_t ts, std::int64_t stamp, int bans,
                  const std::string& timer) {
  std::string actions;
  for (int i = 0; i < 2; ++i) {
    actions += std::string(i > 0 ? "," : "") + R"({"completed":)" + (i < bans ? "true" : "false") +
               R"(,"id":)" + std::to_string(i + 1) + R"(,"type":"ban"})";
  }
  return R"({"client_ts":)" + std::to_string(ts) + R"(,"draft":")" + draft + R"(","seq":)" +
         std::to_string(seq) + R"(,"state":{"actions":[[)" + actions +
         R"(]],"myTeam":[],"theirTeam":[],"timer":{"internalNowInEpochMs":)" +
         std::to_string(stamp) + R"(,"phase":")" + timer + R"("}},"type":"draft_state"})";
}

ServiceRequest Upload(std::vector<std::string> events, const std::string& answer = "200",
                      const std::string& session = "s1") {
  ServiceRequest q;
  q.path = kUpload;
  q.session = session;
  q.answer = answer;
  q.fault = answer == "200" ? "" : "413";
  q.events = std::move(events);
  return q;
}

// Steps: 0 phase, 1 Create, 2 BAN_PICK, 3 one ban, 4 end; step i is played
// at (i + 1) s and its session stamped half a second before.
class OracleTest : public ::testing::Test {
 protected:
  OracleTest() {
    const char* kinds[] = {"phase", "champ_select_start", "timer", "ban", "champ_select_end"};
    for (int i = 0; i < 5; ++i) {
      PlannedStep p;
      p.kind = kinds[i];
      p.session_push = i >= 1 && i <= 3;
      p.draft = p.session_push ? 0 : -1;
      p.completed = i == 3 ? 1 : 0;
      p.timer = i == 1 ? "PLANNING" : "BAN_PICK";
      in.planned.push_back(p);
      in.played.push_back({i, (i + 1) * 1000, p.session_push});
    }
    RecorderLife life;
    life.spawn_ms = 0;
    life.end_ms = 100000;
    life.connected_ms = {500};
    in.lives.push_back(life);
  }

  std::string S(int step, int seq, const std::string& draft = "d1") {
    const PlannedStep& p = in.planned[static_cast<std::size_t>(step)];
    return State(draft, seq, (step + 1) * 1000 + 1, (step + 1) * 1000 - 500, p.completed, p.timer);
  }

  // A failure that contains `part`, or "" when all passed.
  std::string Failure(const std::string& part) {
    OracleReport r = Judge(in);
    for (const std::string& f : r.failures) {
      if (f.find(part) != std::string::npos) return f;
    }
    return r.failures.empty() ? "" : "other: " + r.failures[0];
  }

  OracleInput in;
};

TEST_F(OracleTest, EverythingDeliveredPasses) {
  in.requests = {Upload({Start("d1", 2001), S(1, 1)}), Upload({S(2, 2), S(3, 3)})};
  OracleReport r = Judge(in);
  EXPECT_TRUE(r.failures.empty()) << r.failures[0];
  EXPECT_EQ(r.client_states, 3);
  EXPECT_EQ(r.states_received, 3);
  EXPECT_EQ(r.drafts_received, 1);
}

TEST_F(OracleTest, AStateWithTheWrongContentFails) {
  std::string wrong = State("d1", 3, 4001, 3500, 0, "BAN_PICK");  // the ban is missing
  in.requests = {Upload({Start("d1", 2001), S(1, 1), S(2, 2), wrong})};
  EXPECT_NE(Failure("shows 0 bans and picks"), "");
}

TEST_F(OracleTest, AStampOfNoSessionStepFails) {
  std::string stray = State("d1", 2, 4001, 4700, 0, "BAN_PICK");  // during step 4, no push
  in.requests = {Upload({Start("d1", 2001), S(1, 1), stray})};
  EXPECT_NE(Failure("matches no session"), "");
}

// Step 3's state is missing; whether that is allowed depends on how the run
// that saw it ended.
struct LossCase {
  const char* name;
  bool killed;
  std::int64_t end_ms;
  const char* console;
  const char* failure;  // "" when excused
};

TEST_F(OracleTest, OnlyStatesOnTheirWayInAreLostAtAKill) {
  const LossCase cases[] = {
      {"stopped normally", false, 100000, "", "never reached"},
      {"killed long after the push", true, 20000, "", "spool file should have kept it"},
      {"killed in spool mode long after the push", true, 20000,
       "Sender: server not reachable, 1 event kept in the spool\n",
       "spool file should have kept it"},
      {"killed right after the push", true, 4500, "", ""},
      {"killed in spool mode right after the push", true, 4500,
       "Sender: server not reachable, 1 event kept in the spool\n", ""},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    in.lives[0].killed = c.killed;
    in.lives[0].end_ms = c.end_ms;
    in.lives[0].out = c.console;
    in.requests = {Upload({Start("d1", 2001), S(1, 1), S(2, 2)})};
    std::string f = Failure("never reached");
    if (std::string(c.failure).empty()) {
      EXPECT_EQ(f, "");
      EXPECT_EQ(Judge(in).lost_at_kill, 1);
    } else {
      EXPECT_NE(f.find(c.failure), std::string::npos) << f;
    }
  }
}

TEST_F(OracleTest, AGapBeforeADeliveredStateFailsEvenAfterAKill) {
  in.lives[0].killed = true;
  in.lives[0].end_ms = 20000;
  in.requests = {Upload({Start("d1", 2001), S(1, 1), S(3, 2)})};
  EXPECT_NE(Failure("a later state of the same recorder run arrived"), "");
}

TEST_F(OracleTest, StatesPushedWhileNoRecorderWasConnectedAreExcused) {
  in.lives[0].connected_ms = {3500};  // after the first two pushes
  in.requests = {Upload({Start("d1", 4001, true), S(3, 1)})};
  OracleReport r = Judge(in);
  EXPECT_TRUE(r.failures.empty()) << r.failures[0];
  EXPECT_EQ(r.unseen, 2);
}

TEST_F(OracleTest, ASeqHoleNeedsA413OfThatVeryEvent) {
  in.requests = {Upload({Start("d1", 2001), S(1, 1)}), Upload({S(3, 3)})};
  EXPECT_NE(Failure("seq 2 never arrived"), "");

  in.requests.insert(in.requests.begin() + 1, Upload({S(2, 2)}, "413"));
  in.lives[0].out = "Sender: one event is too big for the server and was dropped\n";
  OracleReport r = Judge(in);
  EXPECT_TRUE(r.failures.empty()) << r.failures[0];
  EXPECT_EQ(r.dropped_413, 1);
  EXPECT_EQ(r.drop_lines, 1);
}

TEST_F(OracleTest, DropMessagesAreCountedAgainstThe413s) {
  in.requests = {Upload({Start("d1", 2001), S(1, 1), S(2, 2), S(3, 3)})};
  in.lives[0].out = "Sender: one event is too big for the server and was dropped\n";
  EXPECT_NE(Failure("only 0 uploads of one event"), "");
}

TEST_F(OracleTest, ADuplicateNeedsASpoolFileThatHeldIt) {
  in.requests = {Upload({Start("d1", 2001), S(1, 1), S(2, 2)}), Upload({S(2, 2), S(3, 3)})};
  EXPECT_NE(Failure("never stood in a spool file"), "");

  // The first run was killed with that event still in its spool file; the
  // second sent it again.
  in.lives[0].killed = true;
  in.lives[0].end_ms = 3800;
  in.lives[0].spool_after = {S(2, 2)};
  in.lives[0].spool_file_after = true;
  RecorderLife next;
  next.spawn_ms = 3900;
  next.end_ms = 100000;
  next.connected_ms = {3950};
  next.out = "Sender: 1 event from the spool file will be sent first\n";
  in.lives.push_back(next);
  in.requests[0].events = {Start("d1", 2001), S(1, 1), S(2, 2)};
  in.requests[1] = Upload(
      {S(2, 2), Start("d2", 3960, true), State("d2", 1, 3960, 3500, 1, "BAN_PICK")}, "200", "s2");
  OracleReport r = Judge(in);
  EXPECT_TRUE(r.failures.empty()) << r.failures[0];
  EXPECT_EQ(r.duplicates, 1);
}

TEST_F(OracleTest, TheNextRunMustReportTheSpoolFile) {
  in.lives[0].killed = true;
  in.lives[0].end_ms = 3800;
  in.lives[0].spool_after = {S(3, 3)};
  RecorderLife next;
  next.spawn_ms = 3900;
  next.end_ms = 100000;
  next.connected_ms = {3950};
  in.lives.push_back(next);
  in.requests = {Upload({Start("d1", 2001), S(1, 1), S(2, 2)}), Upload({S(3, 3)}, "200", "s2")};
  EXPECT_NE(Failure("found 0 events in the spool file, which held 1"), "");
}

TEST_F(OracleTest, ANewDraftMustBeginAtTheClientsCreate) {
  in.lives[0].connected_ms = {2500};  // after the Create: the snapshot gives step 2
  in.requests = {Upload({Start("d1", 3001), S(2, 1), S(3, 2)})};
  EXPECT_NE(Failure("began with resumed false"), "");
  in.requests[0].events[0] = Start("d1", 3001, true);
  EXPECT_EQ(Failure(""), "");
}

TEST_F(OracleTest, OrderWithinADraftIsChecked) {
  in.requests = {Upload({Start("d1", 2001), S(1, 1), S(3, 2), S(2, 3)})};
  EXPECT_NE(Failure("older than step 3"), "");
  in.requests = {Upload({Start("d1", 2001), S(1, 2), S(2, 1), S(3, 3)})};
  EXPECT_NE(Failure("seq 1 came after seq 2"), "");
  in.requests = {Upload({S(1, 1), Start("d1", 2001), S(2, 2), S(3, 3)})};
  EXPECT_NE(Failure("its draft_start came after its states"), "");
}

TEST_F(OracleTest, ASpoolFileLeftAtTheEndFails) {
  in.requests = {Upload({Start("d1", 2001), S(1, 1), S(2, 2), S(3, 3)})};
  in.lives[0].spool_file_after = true;
  EXPECT_NE(Failure("spool file is still there"), "");
}

// The recorder keeps a draft across a restart: the next run goes on with
// it. After a kill its seqs go on above a gap; after a stop, unbroken.
TEST_F(OracleTest, ADraftGoesOnInTheNextRun) {
  struct Case {
    const char* name;
    bool killed;
    int next_seq;
    const char* failure;  // "" when it passes
  } cases[] = {
      {"after a stop, the next seq", false, 3, ""},
      {"after a kill, above a gap", true, 34, ""},
      {"after a stop, a gap", false, 34, "seq 3 never arrived"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in.lives[0].end_ms = 3500;
    in.lives[0].killed = c.killed;
    RecorderLife next;
    next.spawn_ms = 3600;
    next.end_ms = 100000;
    next.connected_ms = {3700};
    in.lives.resize(1);
    in.lives.push_back(next);
    in.requests = {Upload({Start("d1", 2001), S(1, 1), S(2, 2)}),
                   Upload({S(3, c.next_seq)}, "200", "s2")};
    std::string f = Failure(c.failure[0] == '\0' ? "draft d1" : c.failure);
    if (c.failure[0] == '\0') {
      EXPECT_EQ(f, "");
    } else {
      EXPECT_NE(f.find(c.failure), std::string::npos) << f;
    }
  }
}

TEST_F(OracleTest, ADraftNeverGoesBackToAnEarlierRun) {
  in.lives[0].end_ms = 3500;
  RecorderLife next;
  next.spawn_ms = 3600;
  next.end_ms = 100000;
  next.connected_ms = {3700};
  in.lives.push_back(next);
  in.requests = {Upload({Start("d1", 2001), S(1, 1), S(3, 2)}, "200", "s2"), Upload({S(2, 3)})};
  EXPECT_NE(Failure("after one of run 2"), "");
}

}  // namespace
}  // namespace corvane::soak
