// The test Envs themselves: the fake clock ends waits only by its own
// moves, a stop or a wake-up, and the fault Env strikes exactly the
// operation it was told to.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "fakes/fake_lcu.h"
#include "support/fake_clock.h"
#include "support/fault_env.h"

namespace corvane::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Result = WakeSignal::Result;

TEST(FakeClockEnvTest, WaitsEndOnAdvanceStopOrWake) {
  struct Case {
    const char* name;
    bool with_wake;
    void (*end)(FakeClockEnv&, Notification&, WakeSignal&);
    Result want;
  };
  const Case cases[] = {
      {"advanced past the deadline", false,
       [](FakeClockEnv& c, Notification&, WakeSignal&) { c.Advance(seconds(31)); },
       Result::kTimeout},
      {"advanced past the deadline, with a wake-up", true,
       [](FakeClockEnv& c, Notification&, WakeSignal&) { c.Advance(seconds(31)); },
       Result::kTimeout},
      {"stopped", false, [](FakeClockEnv&, Notification& stop, WakeSignal&) { stop.Notify(); },
       Result::kStopped},
      {"stopped, with a wake-up", true,
       [](FakeClockEnv&, Notification& stop, WakeSignal&) { stop.Notify(); }, Result::kStopped},
      {"woken", true, [](FakeClockEnv&, Notification&, WakeSignal& w) { w.Signal(); },
       Result::kSignaled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClockEnv clock;
    Notification stop;
    WakeSignal wake;
    const auto start = clock.SteadyNow();
    auto waited = std::async(std::launch::async, [&] {
      return clock.WaitFor(seconds(30), stop, c.with_wake ? &wake : nullptr);
    });
    ASSERT_TRUE(clock.AwaitWaiters(1));
    // Short of the deadline nothing ends the wait.
    clock.Advance(seconds(29));
    EXPECT_EQ(waited.wait_for(milliseconds(20)), std::future_status::timeout);
    c.end(clock, stop, wake);
    ASSERT_EQ(waited.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(waited.get(), c.want);
    EXPECT_EQ(clock.SteadyNow() - start, clock.Elapsed());
  }
}

TEST(FakeClockEnvTest, AdvanceToNextWaitMovesToTheEarliestDeadline) {
  FakeClockEnv clock;
  Notification stop;
  const auto wall = clock.WallNow();
  auto near = std::async(std::launch::async, [&] { return clock.WaitFor(seconds(5), stop); });
  auto far = std::async(std::launch::async, [&] { return clock.WaitFor(seconds(60), stop); });
  ASSERT_TRUE(clock.AwaitWaiters(2));
  EXPECT_EQ(clock.WaitsBegun(), 2u);
  EXPECT_EQ(clock.AdvanceToNextWait(), seconds(5));
  EXPECT_EQ(near.get(), Result::kTimeout);
  EXPECT_EQ(far.wait_for(milliseconds(20)), std::future_status::timeout);
  // The one left is the next; the wall clock moved with the steady one.
  EXPECT_EQ(clock.AdvanceToNextWait(), seconds(55));
  EXPECT_EQ(far.get(), Result::kTimeout);
  EXPECT_EQ(clock.WallNow() - wall, seconds(60));
  EXPECT_EQ(clock.Elapsed(), seconds(60));
  // Nobody waits: AwaitWaiters gives up after its limit.
  EXPECT_FALSE(clock.AwaitWaiters(1, milliseconds(20)));
}

// Six operations of every kind; the fault of each row strikes the one it
// names, and only that one.
TEST(FaultEnvTest, StrikesExactlyTheNthOperation) {
  using Op = FaultEnv::Op;
  using Effect = FaultEnv::Effect;
  struct Step {
    Op kind;
    const char* name;
  };
  const Step steps[] = {{Op::kOpen, "OpenWritable"}, {Op::kWrite, "Append"},
                        {Op::kWrite, "WriteAt"},     {Op::kWrite, "AppendToFile"},
                        {Op::kRename, "RenameFile"}, {Op::kLock, "LockFile"},
                        {Op::kWrite, "Truncate"},    {Op::kRemove, "RemoveFile"}};
  constexpr std::size_t kSteps = std::size(steps);
  // Runs the steps on a fresh folder; the index of each failure, and the
  // reasons given.
  auto run = [&](FaultEnv& env, std::vector<std::string>* reasons, std::string* content) {
    TempDir dir;
    const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
    env.target()->WriteFileTruncate(c, "c");
    std::vector<std::size_t> failed;
    std::unique_ptr<platform::WritableFile> f;
    std::unique_ptr<platform::FileLock> lock;
    for (std::size_t i = 0; i < kSteps; ++i) {
      std::string err;
      bool ok = true;
      switch (i) {
        case 0:
          ok = env.OpenWritable(a, platform::OpenMode::kOpenOrCreate, &f, &err);
          break;
        case 1:
          ok = f && f->Append("0123456789", &err);
          break;
        case 2:
          ok = f && f->WriteAt(10, "abcdef", &err);
          break;
        case 3:
          ok = env.AppendToFile(b, "line\n", &err);
          break;
        case 4:
          ok = env.RenameFile(c, c + ".moved", &err);
          break;
        case 5:
          ok = env.LockFile(dir.File("lock"), &lock, nullptr, &err);
          break;
        case 6:
          ok = f && f->Truncate(12, &err);
          break;
        case 7:
          if (f) {
            env.target()->ReadWholeFile(a, content, nullptr);
            f.reset();
          }
          ok = env.RemoveFile(a, &err);
          break;
      }
      if (!ok) {
        failed.push_back(i + 1);
        reasons->push_back(err);
      }
    }
    return failed;
  };

  FaultEnv counting;
  std::vector<std::string> reasons;
  std::string content;
  EXPECT_TRUE(run(counting, &reasons, &content).empty());
  EXPECT_EQ(content, "0123456789ab");
  ASSERT_EQ(counting.Count(), kSteps);
  std::vector<FaultEnv::Seen> seen = counting.Log();
  for (std::size_t i = 0; i < kSteps; ++i) {
    EXPECT_EQ(seen[i].kind, steps[i].kind) << i;
    EXPECT_EQ(seen[i].name, steps[i].name) << i;
  }
  EXPECT_EQ(counting.Count(Op::kWrite), 4u);
  EXPECT_EQ(counting.Failures(), 0u);

  for (std::size_t k = 1; k <= kSteps; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k));
    FaultEnv env;
    env.Arm({Op::kAny, k, Effect::kFail, kIoError});
    reasons.clear();
    // A file that could not be opened fails its writes too, and is not
    // there to remove.
    const std::vector<std::size_t> want =
        k == 1 ? std::vector<std::size_t>{1, 2, 3, 7, 8} : std::vector<std::size_t>{k};
    EXPECT_EQ(run(env, &reasons, &content), want);
    EXPECT_EQ(reasons.front(), kIoError);
    EXPECT_TRUE(env.Struck());
  }
  // By kind: the third write is the AppendToFile, the second the WriteAt.
  {
    FaultEnv env;
    env.Arm({Op::kWrite, 3, Effect::kFail, kNoSpace});
    reasons.clear();
    EXPECT_EQ(run(env, &reasons, &content), std::vector<std::size_t>{4});
    EXPECT_EQ(reasons, std::vector<std::string>{kNoSpace});
  }
  // A short write leaves the first half of the data: "01234", then the
  // WriteAt at 10 leaves a hole of zeros, then the cut to 12 bytes.
  {
    FaultEnv env;
    env.Arm({Op::kWrite, 1, Effect::kShort});
    reasons.clear();
    EXPECT_EQ(run(env, &reasons, &content), std::vector<std::size_t>{2});
    EXPECT_EQ(reasons, std::vector<std::string>{kNoSpace});
    EXPECT_EQ(content, std::string("01234\0\0\0\0\0ab", 12));
  }
  // A full disk from the second write on refuses the data writes, not the
  // truncation nor the other operations; and is emptied again on demand.
  {
    FaultEnv env;
    env.Arm({Op::kWrite, 2, Effect::kDiskFull});
    reasons.clear();
    EXPECT_EQ(run(env, &reasons, &content), (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(reasons, (std::vector<std::string>{kNoSpace, kNoSpace}));
    EXPECT_TRUE(env.DiskFull());
    env.SetDiskFull(false);
    reasons.clear();
    EXPECT_TRUE(run(env, &reasons, &content).empty());
  }
}

}  // namespace
}  // namespace corvane::testing
