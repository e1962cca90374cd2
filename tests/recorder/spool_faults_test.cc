// The spool file under file system faults: one scenario of two runs of the
// sender against the fake service, run once to count its file operations,
// then again with a fault at each of them in turn (a failure, a short write,
// a full disk from there on). Whatever fails, what the sender said it kept
// is delivered or in the file, the file holds nothing it was not given and
// no event cut short, and a loss is said on the console with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_lcu.h"
#include "fakes/fake_service.h"
#include "recorder/sender_internal.h"
#include "recorder/spool.h"
#include "support/fault_env.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::FakeService;
using testing::FaultEnv;
using testing::TempDir;
using Effect = FaultEnv::Effect;
using postOutcome = sender_internal::postOutcome;

const char kSession[] = "6f1c2a8e-3b4d-4c5e-9f60-718293a4b5c6";

Value Event(std::int64_t n, std::size_t pad) {
  std::vector<Object::Member> m = {
      {"type", Value::String("draft_state")},
      {"client_ts", Value::Int(1700000000000 + n)},
      {"draft", Value::String("0123456789abcde")},
      {"n", Value::Int(n)},
  };
  if (pad > 0) m.emplace_back("pad", Value::String(std::string(pad, 'p')));
  return Value::Obj(std::move(m));
}

std::vector<std::string> Raws(const std::vector<queued>& q) {
  std::vector<std::string> out;
  for (const queued& e : q) out.push_back(e.raw);
  return out;
}

std::size_t CountOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

// What one run of the scenario left.
struct Outcome {
  std::vector<std::string> sent;        // every event given to a sender, in order
  std::vector<std::string> log;         // the console, both runs
  std::set<std::string> claimed;        // events a "N events kept in" line covered
  std::vector<std::string> at_stop;     // the first run's queue when it stopped
  bool stop_kept = false;               // its Close said all was kept
  std::vector<std::string> file1;       // the file after the first run
  std::vector<std::string> restarted;   // the second run's queue as it started
  std::vector<std::string> delivered1;  // taken by the service in the first run
  std::vector<std::string> delivered;   // taken by the service in all
  std::vector<std::string> file2;       // the file after the second run
  bool file2_exists = false;
  std::size_t bad_outcomes = 0;          // a post that did not go as the step needs
  std::vector<std::string> not_in_file;  // events a "kept" line covered, missing from the file then
};

// The two runs, on `env`:
//   1. the service is away: two events are appended and kept; it is back:
//      they are delivered and blanked, the queue empties and the file is
//      written from its start again with two shorter events; the service
//      goes away again and the stop keeps them by a rewrite (the file holds
//      blank lines besides them), renamed over the spool file;
//   2. a fresh sender reads them back; someone else adds a line to the file
//      before its first write, so its next event finds the file out of step;
//      the first event taken makes it rewrite the file with the rest, the
//      rest taken empties it, and the stop with nothing left removes it.
void Scenario(FaultEnv* env, Outcome* out) {
  FakeService svc;
  TempDir dir;
  const std::string spool = dir.File("corvane-recorder-spool.jsonl");
  std::mutex mu;
  std::vector<std::string> log;
  Options opts;
  opts.Log = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    log.emplace_back(line);
  };
  opts.BaseBackoff = milliseconds(20);
  opts.MaxBackoff = milliseconds(80);
  opts.Timeout = milliseconds(1000);
  opts.HeartbeatInterval = milliseconds(3600 * 1000);

  // A "kept" line covers the whole queue of its moment.
  std::size_t told = 0;
  static const std::regex kKept(R"(^Sender: (server not reachable, )?(\d+) events kept in )");
  auto claims = [&](SenderImpl& s) {
    // The sender logs with its lock held: ours is let go before asking it.
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(mu);
      lines.assign(log.begin() + static_cast<std::ptrdiff_t>(told), log.end());
      told = log.size();
    }
    for (const std::string& line : lines) {
      std::smatch m;
      if (!std::regex_search(line, m, kKept)) continue;
      std::vector<std::string> queue = Raws(s.peek());
      EXPECT_EQ(std::stoul(m[2].str()), queue.size()) << line;
      out->claimed.insert(queue.begin(), queue.end());
      // Kept means in the file now: the process may be killed next.
      std::vector<queued> now;
      std::string err;
      EXPECT_TRUE(readSpool(spool, &now, &err)) << err;
      const std::vector<std::string> file = Raws(now);
      for (const std::string& e : queue) {
        if (CountOf(file, e) == 0) out->not_in_file.push_back(line + ": " + e);
      }
    }
  };
  auto send = [&](SenderImpl& s, std::int64_t n, std::size_t pad) {
    const Value v = Event(n, pad);
    out->sent.push_back(*Encode(v));
    s.Send(v);
  };
  auto post = [&](SenderImpl& s, std::vector<queued> batch, postOutcome want) {
    if (batch.empty()) return;
    postOutcome got = s.post(batch);
    if (got != want) ++out->bad_outcomes;
    if (got == postOutcome::postDelivered) s.consume(batch.size(), true);
    if (got == postOutcome::postOffline) s.goOffline();
    claims(s);
  };

  {
    SenderImpl s(env, svc.settings(), kSession, spool, opts);
    svc.SetMode(FakeService::Mode::kClose);
    send(s, 1, 40);
    send(s, 2, 40);
    post(s, s.peek(), postOutcome::postOffline);
    svc.SetMode(FakeService::Mode::kUp);
    post(s, s.peek(), postOutcome::postDelivered);
    send(s, 3, 0);
    send(s, 4, 0);
    svc.SetMode(FakeService::Mode::kClose);
    post(s, s.peek(), postOutcome::postOffline);
    out->at_stop = Raws(s.peek());
    out->stop_kept = s.Close(milliseconds(0));
    claims(s);
  }
  std::string err;
  std::vector<queued> read;
  EXPECT_TRUE(readSpool(spool, &read, &err)) << err;
  out->file1 = Raws(read);
  out->delivered1 = svc.Events();

  {
    SenderImpl s(env, svc.settings(), kSession, spool, opts);
    out->restarted = Raws(s.peek());
    std::ofstream(spool, std::ios::binary | std::ios::app) << "written by someone else\n";
    svc.SetMode(FakeService::Mode::kUp);
    send(s, 5, 0);
    std::vector<queued> queue = s.peek();
    if (!queue.empty()) queue.resize(1);
    post(s, queue, postOutcome::postDelivered);
    post(s, s.peek(), postOutcome::postDelivered);
    EXPECT_TRUE(s.Close(milliseconds(0)));
    claims(s);
  }
  read.clear();
  EXPECT_TRUE(readSpool(spool, &read, &err)) << err;
  out->file2 = Raws(read);
  out->file2_exists = env->target()->IsNonDirectory(spool);
  out->delivered = svc.Events();
  std::lock_guard<std::mutex> lock(mu);
  out->log = log;
}

bool Mentions(const std::vector<std::string>& log, const std::string& what,
              const std::string& reason) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
    return l.find(what) != l.npos && l.find(reason) != l.npos;
  });
}

class SpoolFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::TrustTestCertificates(); }
};

TEST_F(SpoolFaultsTest, WhatWasKeptSurvivesAFaultAtEveryFileOperation) {
  // Unfaulted: the scenario goes as described, and its operations are
  // counted.
  std::vector<FaultEnv::Seen> ops;
  {
    FaultEnv env;
    Outcome o;
    Scenario(&env, &o);
    ops = env.Log();
    ASSERT_EQ(o.sent.size(), 5u);
    EXPECT_EQ(o.bad_outcomes, 0u);
    EXPECT_THAT(o.not_in_file, ::testing::IsEmpty());
    EXPECT_EQ(o.delivered, o.sent);
    EXPECT_EQ(o.file1, (std::vector<std::string>{o.sent[2], o.sent[3]}));
    EXPECT_EQ(o.restarted, o.file1);
    EXPECT_TRUE(o.stop_kept);
    EXPECT_EQ(o.claimed, std::set<std::string>(o.sent.begin(), o.sent.begin() + 4));
    EXPECT_FALSE(o.file2_exists);
    std::vector<std::string> names;
    for (const FaultEnv::Seen& s : ops) names.push_back(s.name);
    // The writes in place, the two rewrites and the removal are all there.
    EXPECT_GE(CountOf(names, "WriteAt"), 6u);
    EXPECT_EQ(CountOf(names, "RenameFile"), 2u);
    EXPECT_EQ(CountOf(names, "Append"), 2u);
    EXPECT_EQ(CountOf(names, "RemoveFile"), 1u);
  }
  ASSERT_GT(ops.size(), 10u);

  struct Row {
    const char* name;
    Effect effect;
    const char* reason;  // what the console must name when a loss is told
  };
  // A short write of what writes no data is a plain failure.
  auto reason_of = [&](const Row& row, const FaultEnv::Seen& op) -> std::string {
    const bool data_write = op.kind == FaultEnv::Op::kWrite && op.name != "Truncate";
    return row.effect == Effect::kShort && !data_write ? testing::kIoError : row.reason;
  };
  const Row rows[] = {
      {"fails", Effect::kFail, testing::kIoError},
      {"writes in part", Effect::kShort, testing::kNoSpace},
      {"fills the disk", Effect::kDiskFull, testing::kNoSpace},
  };
  for (const Row& row : rows) {
    for (std::size_t k = 1; k <= ops.size(); ++k) {
      SCOPED_TRACE(std::string("operation ") + std::to_string(k) + " (" + ops[k - 1].name + " of " +
                   ops[k - 1].path.substr(ops[k - 1].path.rfind('/') + 1) + ") " + row.name);
      FaultEnv env;
      env.Arm({FaultEnv::Op::kAny, k, row.effect, testing::kIoError});
      Outcome o;
      Scenario(&env, &o);
      EXPECT_TRUE(env.Struck());
      EXPECT_EQ(o.bad_outcomes, 0u);
      EXPECT_THAT(o.not_in_file, ::testing::IsEmpty());
      const std::set<std::string> sent(o.sent.begin(), o.sent.end());
      auto sent_whole = [&](const std::vector<std::string>& file) {
        // Nothing the senders were not given, nothing cut, nothing twice.
        for (const std::string& e : file) {
          EXPECT_TRUE(sent.count(e)) << "read back: " << e;
          EXPECT_EQ(CountOf(file, e), 1u) << "twice in the file: " << e;
        }
      };
      sent_whole(o.file1);
      sent_whole(o.file2);
      // A fresh sender reads exactly what the file holds.
      EXPECT_EQ(o.restarted, o.file1);
      for (const std::string& e : o.claimed) {
        EXPECT_TRUE(CountOf(o.delivered1, e) > 0 || CountOf(o.file1, e) > 0)
            << "kept, then lost by the first run: " << e;
        EXPECT_TRUE(CountOf(o.delivered, e) > 0 || CountOf(o.file2, e) > 0)
            << "kept, then lost: " << e;
      }
      // What the stop left in the file is taken by the next run.
      for (const std::string& e : o.file1) EXPECT_GT(CountOf(o.delivered, e), 0u) << e;
      EXPECT_GT(CountOf(o.delivered, o.sent.back()), 0u);
      // At least once, and only as often as a file not brought up to date
      // allows: an event the service took goes again only when the first
      // run's file still held it (a blanking that failed, then a cut that
      // failed too), so at most twice, and only then.
      for (const std::string& e : sent) {
        const std::size_t again = CountOf(o.delivered1, e) > 0 && CountOf(o.file1, e) > 0 ? 1 : 0;
        EXPECT_LE(CountOf(o.delivered, e), 1 + again) << "delivered too often: " << e;
      }
      // An event the stop did not leave in the file was told lost, with the
      // reason; so was any stop that could not keep its queue.
      bool lost = false;
      for (const std::string& e : o.at_stop) lost = lost || CountOf(o.file1, e) == 0;
      if (lost) {
        EXPECT_FALSE(o.stop_kept);
      }
      if (!o.stop_kept) {
        EXPECT_TRUE(Mentions(o.log, "events could not be kept in", reason_of(row, ops[k - 1])))
            << ::testing::PrintToString(o.log);
      }
    }
  }
}

}  // namespace
}  // namespace corvane
