// The sender's decisions without I/O: option defaults, the outcome of an
// upload's status, how a batch is cut, the next wait, the upload body and the
// heartbeat.
#include "core/sender/rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace corvane {
namespace {

using namespace sender_internal;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

const char kSession[] = "6f1c2a8e-3b4d-4c5e-9f60-718293a4b5c6";

Value Event(const std::string& type, std::int64_t n) {
  return Value::Obj({
      {"type", Value::String(type)},
      {"client_ts", Value::Int(1700000000000 + n)},
      {"draft", Value::String("0123456789abcde")},
      {"n", Value::Int(n)},
  });
}

std::string Raw(const Value& v) { return *Encode(v); }

queued Q(const Value& v) { return queued{eventType(v), Raw(v)}; }

TEST(OutcomeTest, EveryStatusClassForOneEventAndForMore) {
  struct Case {
    int status;
    postOutcome one;   // a batch of one event
    postOutcome more;  // a batch of two or more
  } cases[] = {
      {200, postOutcome::postDelivered, postOutcome::postDelivered},
      // A refused batch of several is split until the refused event stands
      // alone; only that one is dropped.
      {400, postOutcome::postDropped, postOutcome::postSplit},
      {413, postOutcome::postDropped, postOutcome::postTooBig},
      {401, postOutcome::postRelogin, postOutcome::postRelogin},
      {403, postOutcome::postRelogin, postOutcome::postRelogin},
      // Every other status is the service not taking the batch now.
      {kNoAnswer, postOutcome::postOffline, postOutcome::postOffline},
      {100, postOutcome::postOffline, postOutcome::postOffline},
      {201, postOutcome::postOffline, postOutcome::postOffline},
      {204, postOutcome::postOffline, postOutcome::postOffline},
      {302, postOutcome::postOffline, postOutcome::postOffline},
      {404, postOutcome::postOffline, postOutcome::postOffline},
      {408, postOutcome::postOffline, postOutcome::postOffline},
      {429, postOutcome::postOffline, postOutcome::postOffline},
      {500, postOutcome::postOffline, postOutcome::postOffline},
      {503, postOutcome::postOffline, postOutcome::postOffline},
      {-1, postOutcome::postOffline, postOutcome::postOffline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_STREQ(outcomeName(OutcomeOf(c.status, 1)), outcomeName(c.one));
    for (std::size_t n : {std::size_t{2}, std::size_t{3}, std::size_t{200}}) {
      SCOPED_TRACE(n);
      EXPECT_STREQ(outcomeName(OutcomeOf(c.status, n)), outcomeName(c.more));
    }
  }
}

TEST(OutcomeTest, NamesForMessages) {
  EXPECT_STREQ(outcomeName(postOutcome::postDelivered), "postDelivered");
  EXPECT_STREQ(outcomeName(postOutcome::postDropped), "postDropped");
  EXPECT_STREQ(outcomeName(postOutcome::postOffline), "postOffline");
  EXPECT_STREQ(outcomeName(postOutcome::postRelogin), "postRelogin");
  EXPECT_STREQ(outcomeName(postOutcome::postTooBig), "postTooBig");
  EXPECT_STREQ(outcomeName(postOutcome::postSplit), "postSplit");
}

// A refusal of the login is the account's problem; every other status is
// the service being away.
TEST(OutcomeTest, OnlyTheAccountStatusesRefuseALogin) {
  for (int status : {400, 401, 403}) EXPECT_TRUE(loginRefused(status)) << status;
  for (int status : {kNoAnswer, 200, 201, 404, 407, 408, 413, 429, 500, 502, 503, 504}) {
    EXPECT_FALSE(loginRefused(status)) << status;
  }
}

TEST(TokenTest, OnlyWhatGoesOutUnchangedAsAHeaderIsUsable) {
  struct Case {
    const char* name;
    std::string token;
    const char* why;  // "" when usable
  } cases[] = {
      {"a token of the service", "eyJhbGciOiJIUzI1NiJ9.eyJpZCI6InIxIn0.c2ln-_", ""},
      {"inner spaces and every visible character", "a b\tc!~\"#", ""},
      {"the longest", std::string(kMaxTokenBytes, 't'), ""},
      {"empty", "", "is empty"},
      {"one byte too long", std::string(kMaxTokenBytes + 1, 't'), "is 16385 bytes long"},
      {"65,535 bytes", std::string(65535, 't'), "is 65535 bytes long"},
      {"CR LF", "tok\r\nX-Evil: 1", "holds a line break or another control character"},
      {"a lone LF", "tok\n", "holds a line break or another control character"},
      {"NUL", std::string("to\0k", 4), "holds a line break or another control character"},
      {"ESC", "tok\x1b[2J", "holds a line break or another control character"},
      {"DEL", "tok\x7f", "holds a line break or another control character"},
      {"UTF-8", "caf\xc3\xa9", "holds characters outside ASCII"},
      {"a leading space", " tok", "begins or ends with white space"},
      {"a trailing tab", "tok\t", "begins or ends with white space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(usableToken(c.token, &why), std::string(c.why).empty());
    EXPECT_EQ(why, c.why);
  }
}

TEST(SenderOptionsTest, ZeroDurationsTakeTheDefaultsNegativeOnesStay) {
  Options zero = withDefaults(Options{});
  EXPECT_EQ(zero.BaseBackoff, milliseconds(1000));
  EXPECT_EQ(zero.MaxBackoff, milliseconds(30000));
  EXPECT_EQ(zero.Timeout, milliseconds(10000));
  EXPECT_EQ(zero.HeartbeatInterval, milliseconds(30000));
  EXPECT_EQ(zero.ReminderInterval, milliseconds(300000));
  EXPECT_EQ(zero.HeartbeatMinGap, milliseconds(1000));
  EXPECT_EQ(zero.SettingsCheck, milliseconds(5000));
  EXPECT_FALSE(zero.ReadSettings);
  ASSERT_TRUE(zero.Log);
  zero.Log("dropped without a sink");
  EXPECT_FALSE(zero.OnRoom);

  Options o;
  o.BaseBackoff = milliseconds(-5);
  o.MaxBackoff = milliseconds(7);
  o.Timeout = milliseconds(-1);
  o.HeartbeatInterval = milliseconds(9);
  o.ReminderInterval = milliseconds(-3);
  o.HeartbeatMinGap = milliseconds(4);
  o.SettingsCheck = milliseconds(-2);
  Options got = withDefaults(o);
  EXPECT_EQ(got.BaseBackoff, milliseconds(-5));
  EXPECT_EQ(got.MaxBackoff, milliseconds(7));
  EXPECT_EQ(got.Timeout, milliseconds(-1));
  EXPECT_EQ(got.HeartbeatInterval, milliseconds(9));
  EXPECT_EQ(got.ReminderInterval, milliseconds(-3));
  EXPECT_EQ(got.HeartbeatMinGap, milliseconds(4));
  EXPECT_EQ(got.SettingsCheck, milliseconds(-2));
}

TEST(SenderOptionsTest, TrimTrailingSlashes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://corvane.example", "https://corvane.example"},
      {"https://corvane.example/", "https://corvane.example"},
      {"https://corvane.example/app///", "https://corvane.example/app"},
      {"", ""},
      {"///", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimTrailingSlashes(c.in), c.want);
  }
}

std::deque<queued> QueueOfSizes(std::initializer_list<std::size_t> raw_sizes) {
  std::deque<queued> q;
  for (std::size_t n : raw_sizes) q.push_back(queued{"", std::string(n, 'x')});
  return q;
}

TEST(BatchCutTest, TakesUpTo200EventsOrAbout900000Bytes) {
  std::deque<queued> small;
  for (int i = 0; i < 450; ++i) small.push_back(Q(Event("draft_state", i)));
  struct Case {
    const char* name;
    std::deque<queued> queue;
    std::size_t limit;
    std::size_t want;
  } cases[] = {
      {"empty queue", {}, 200, 0},
      {"450 small events", small, 200, 200},
      {"a lowered limit", small, 2, 2},
      {"a single event above 900,000 bytes goes alone", QueueOfSizes({950000, 10}), 200, 1},
      {"two events each above half go one by one", QueueOfSizes({450000, 450000}), 200, 1},
      {"exactly 900,000 bytes with separators", QueueOfSizes({449999, 449999, 1}), 200, 2},
      {"one byte more stops", QueueOfSizes({449999, 450000}), 200, 1},
      {"the first event is taken even when larger than everything", QueueOfSizes({5000000}), 200,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(batchCut(c.queue, c.limit), c.want);
  }
}

TEST(BatchCutTest, LimitAfterTooBigIsHalfTheBatchAtLeastOne) {
  struct Case {
    std::size_t batch, want;
  } cases[] = {{200, 100}, {5, 2}, {3, 1}, {2, 1}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    EXPECT_EQ(limitAfterTooBig(c.batch), c.want);
  }
}

TEST(BackoffTest, DoublesUpToTheMaximum) {
  std::vector<long> waits;
  milliseconds w = kDefaultBaseBackoff;
  for (int i = 0; i < 8; ++i) {
    waits.push_back(static_cast<long>(w.count()));
    w = nextBackoff(w, kDefaultMaxBackoff);
  }
  EXPECT_THAT(waits, ElementsAre(1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000));
  // The first wait is the base even above the maximum; then the maximum.
  EXPECT_EQ(nextBackoff(milliseconds(500), milliseconds(100)), milliseconds(100));
  // Saturates instead of overflowing, either way.
  milliseconds big(std::numeric_limits<milliseconds::rep>::max() / 2 + 1);
  EXPECT_EQ(nextBackoff(big, milliseconds::max()), milliseconds::max());
  milliseconds neg(-1);
  for (int i = 0; i < 80; ++i) neg = nextBackoff(neg, milliseconds(100));
  EXPECT_EQ(neg, milliseconds::min());
}

TEST(EventTypeTest, TheTopLevelTypeTextOrNothing) {
  struct Case {
    const char* record;
    const char* want;
  } cases[] = {
      {R"({"client_ts":1,"type":"draft_state"})", "draft_state"},
      {R"({"type":"draft\u005fend"})", "draft_end"},  // the decoded text
      {R"({"type":""})", ""},
      {R"({"client_ts":1})", ""},
      {R"({"type":7})", ""},
      {R"({"type":null})", ""},
      {R"({"type":["draft_state"]})", ""},
      {R"({"inner":{"type":"draft_state"}})", ""},
      {R"(["draft_state"])", ""},
      {R"("draft_state")", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    std::optional<Value> v = Decode(c.record);
    ASSERT_TRUE(v);
    EXPECT_EQ(eventType(*v), c.want);
  }
  EXPECT_EQ(eventType(heartbeatRecord(1, "waiting", "")), "heartbeat");
}

TEST(EnvelopeTest, JoinsTheRawTextsUnchanged) {
  std::vector<queued> b = {queued{"", R"({"a":1.50})"}, queued{"", R"({"b":"\u003c"})"},
                           queued{"", R"({"c":[]})"}};
  EXPECT_EQ(envelope(kSession, b), std::string(R"({"v":1,"recorder_session":")") + kSession +
                                       R"(","events":[{"a":1.50},{"b":"\u003c"},{"c":[]}]})");
}

TEST(HeartbeatTest, RecordAndItsEncoding) {
  EXPECT_EQ(
      Raw(heartbeatRecord(1700000000123, "waiting", "")),
      R"({"client_ts":1700000000123,"lcu":"waiting","phase":null,"type":"heartbeat","version":"2.0"})");
  EXPECT_EQ(
      Raw(heartbeatRecord(5, "connected", "ChampSelect")),
      R"({"client_ts":5,"lcu":"connected","phase":"ChampSelect","type":"heartbeat","version":"2.0"})");
}

TEST(FirstNonEmptyTest, GivesTheFirstText) {
  EXPECT_EQ(firstNonEmpty({"", "b", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({"a", "b"}), "a");
  EXPECT_EQ(firstNonEmpty({"", ""}), "");
}

}  // namespace
}  // namespace corvane
