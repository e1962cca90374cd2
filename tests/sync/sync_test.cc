#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sync/channel.h"
#include "sync/context.h"
#include "sync/notification.h"
#include "sync/wake_signal.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kLong(5000);

TEST(NotificationTest, RaisedOnceForEveryWaiter) {
  Notification n;
  EXPECT_FALSE(n.HasBeenNotified());
  EXPECT_FALSE(n.WaitFor(milliseconds(10)));
  std::vector<std::thread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      n.Wait();
      ++woke;
    });
  }
  n.Notify();
  n.Notify();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke, 4);
  EXPECT_TRUE(n.WaitFor(milliseconds(0)));
}

TEST(NotificationTest, CallbacksRunOnceAndCanBeRemoved) {
  Notification n;
  int a = 0, b = 0;
  auto id_a = n.OnNotify([&] { ++a; });
  auto id_b = n.OnNotify([&] { ++b; });
  n.Remove(id_b);
  n.Notify();
  n.Notify();
  n.Remove(id_a);  // already ran: nothing to wait for
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  int late = 0;
  EXPECT_EQ(n.OnNotify([&] { ++late; }), 0u);
  EXPECT_EQ(late, 1);
}

TEST(NotificationTest, RemoveWaitsForARunningCallback) {
  Notification n;
  std::atomic<bool> in_callback{false}, finished{false};
  auto id = n.OnNotify([&] {
    in_callback = true;
    std::this_thread::sleep_for(milliseconds(50));
    finished = true;
  });
  std::thread raiser([&] { n.Notify(); });
  while (!in_callback) std::this_thread::yield();
  n.Remove(id);
  EXPECT_TRUE(finished);
  raiser.join();
}

TEST(ContextTest, CancelEndsWaits) {
  Context ctx;
  EXPECT_FALSE(ctx.Done());
  std::thread t([&] { ctx.Cancel(); });
  ctx.Wait();
  t.join();
  EXPECT_TRUE(ctx.Done());
}

TEST(WakeSignalTest, KeepsOnePendingSignal) {
  WakeSignal w;
  Notification stop;
  w.Signal();
  w.Signal();
  w.Signal();
  EXPECT_EQ(w.WaitFor(kLong, stop), WakeSignal::Result::kSignaled);
  EXPECT_EQ(w.WaitFor(milliseconds(20), stop), WakeSignal::Result::kTimeout);
}

TEST(WakeSignalTest, WakesAWaiterAndEndsOnStop) {
  WakeSignal w;
  Notification stop;
  std::thread t([&] { w.Signal(); });
  EXPECT_EQ(w.WaitFor(kLong, stop), WakeSignal::Result::kSignaled);
  t.join();

  std::thread s([&] { stop.Notify(); });
  auto start = Clock::now();
  EXPECT_EQ(w.WaitFor(kLong, stop), WakeSignal::Result::kStopped);
  EXPECT_LT(Clock::now() - start, kLong);
  s.join();
  w.Signal();
  EXPECT_EQ(w.WaitFor(kLong, stop), WakeSignal::Result::kStopped);
}

TEST(ChannelTest, KeepsOrderAndMakesTheWriterWaitWhenFull) {
  Channel<int> ch(64);
  Context ctx;
  std::atomic<int> sent{0};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(ch.Send(i, ctx));
      ++sent;
    }
  });
  // The writer fills the channel and then waits for room.
  auto deadline = Clock::now() + kLong;
  while (sent < 64 && Clock::now() < deadline) std::this_thread::yield();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(sent, 64);
  EXPECT_EQ(ch.size(), 64u);
  for (int i = 0; i < 200; ++i) {
    int v = -1;
    ASSERT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<int>::Recv::kValue);
    EXPECT_EQ(v, i);
  }
  writer.join();
}

TEST(ChannelTest, CloseDeliversWhatWasQueuedFirst) {
  Channel<std::string> ch(4);
  Context ctx;
  ASSERT_TRUE(ch.Send("a", ctx));
  ASSERT_TRUE(ch.Send("b", ctx));
  ch.Close();
  EXPECT_FALSE(ch.Send("c", ctx));
  std::string v;
  EXPECT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<std::string>::Recv::kValue);
  EXPECT_EQ(v, "a");
  EXPECT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<std::string>::Recv::kValue);
  EXPECT_EQ(v, "b");
  EXPECT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<std::string>::Recv::kClosed);
}

TEST(ChannelTest, WaitsEndWithTheContextOrTheDeadline) {
  Channel<int> ch(1);
  Context ctx;
  int v = 0;
  auto start = Clock::now();
  EXPECT_EQ(ch.Receive(&v, ctx, start + milliseconds(30)), Channel<int>::Recv::kTimeout);
  EXPECT_GE(Clock::now() - start, milliseconds(30));

  ASSERT_TRUE(ch.Send(1, ctx));
  std::atomic<bool> writer_returned{false};
  bool second_send = true;
  std::thread writer([&] {
    second_send = ch.Send(2, ctx);  // full: waits until the context ends
    writer_returned = true;
  });
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(writer_returned);
  ctx.Cancel();
  writer.join();
  EXPECT_FALSE(second_send);
  // A canceled context wins over a waiting value.
  EXPECT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<int>::Recv::kCanceled);

  Channel<int> empty(1);
  Context later;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(20));
    later.Cancel();
  });
  EXPECT_EQ(empty.Receive(&v, later, Clock::now() + kLong), Channel<int>::Recv::kCanceled);
  canceller.join();
}

// With a cost budget the writer waits once the next value would go over
// it; a value costing more than the whole budget still passes alone.
TEST(ChannelTest, CostBudgetHoldsTheWriter) {
  Channel<int> ch(64, 10);
  Context ctx;
  std::atomic<int> sent{0};
  const std::size_t costs[] = {4, 4, 4, 25, 1};
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(ch.Send(i, ctx, costs[i]));
      ++sent;
    }
  });
  auto wait_for = [&](int n) {
    auto deadline = Clock::now() + kLong;
    while (sent < n && Clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));
    return sent.load();
  };
  EXPECT_EQ(wait_for(2), 2);  // 4 + 4; a third 4 would make 12
  EXPECT_EQ(ch.cost(), 8u);
  int v = -1;
  ASSERT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<int>::Recv::kValue);
  EXPECT_EQ(wait_for(3), 3);  // 4 + 4 again; the 25 waits for an empty channel
  ASSERT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<int>::Recv::kValue);
  EXPECT_EQ(wait_for(3), 3);
  ASSERT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<int>::Recv::kValue);
  EXPECT_EQ(wait_for(4), 4);  // alone, above the budget
  EXPECT_EQ(ch.cost(), 25u);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(sent, 4);  // nothing joins it
  for (int want = 3; want < 5; ++want) {
    ASSERT_EQ(ch.Receive(&v, ctx, Clock::now() + kLong), Channel<int>::Recv::kValue);
    EXPECT_EQ(v, want);
  }
  writer.join();
  EXPECT_EQ(ch.cost(), 0u);
}

}  // namespace
}  // namespace corvane
