// The core's port as each platform supplies it: SHA-256 and the thread-end
// hook behind the JSON node cache.
#include "core/port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/text.h"

namespace corvane::port {
namespace {

std::string Hex(const std::array<unsigned char, 32>& d) {
  return text::HexBytes(d.data(), d.size());
}

// Each thread's releases run once when it ends, with the latest pointer
// given for each release function.
std::vector<std::pair<int, void*>> released;
std::mutex released_mu;
void ReleaseA(void* p) {
  std::lock_guard<std::mutex> lock(released_mu);
  released.emplace_back(1, p);
}
void ReleaseB(void* p) {
  std::lock_guard<std::mutex> lock(released_mu);
  released.emplace_back(2, p);
}

TEST(AtThreadEndTest, RunsEachReleaseOnceWithItsLatestPointer) {
  int a1 = 0, a2 = 0, b = 0;
  std::thread t([&] {
    ASSERT_TRUE(AtThreadEnd(&ReleaseA, &a1));
    ASSERT_TRUE(AtThreadEnd(&ReleaseB, &b));
    ASSERT_TRUE(AtThreadEnd(&ReleaseA, &a2));
    std::lock_guard<std::mutex> lock(released_mu);
    EXPECT_TRUE(released.empty());
  });
  t.join();
  std::lock_guard<std::mutex> lock(released_mu);
  ASSERT_EQ(released.size(), 2u);
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released[0], std::make_pair(1, static_cast<void*>(&a2)));
  EXPECT_EQ(released[1], std::make_pair(2, static_cast<void*>(&b)));
}

TEST(Sha256Test, MatchesTheStandardVectors) {
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 20));
    EXPECT_EQ(Hex(Sha256(c.data)), c.digest);
  }
}

TEST(Sha256Test, ServesSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] {
      for (int k = 0; k < 200; ++k) got[i] = Hex(Sha256("abc"));
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& g : got) {
    EXPECT_EQ(g, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

// A thread that decodes and frees JSON values keeps freed nodes in a cache
// of its own, which the thread-end hook must hand back; under the leak
// checker a lost cache shows as a leak.
TEST(AtThreadEndTest, ReleasesTheJsonNodeCacheOfEndedThreads) {
  for (int round = 0; round < 4; ++round) {
    std::thread t([] {
      for (int k = 0; k < 50; ++k) {
        std::optional<Value> v =
            Decode(R"({"a":[1,2,{"b":"a text longer than the inline room"}]})");
        ASSERT_TRUE(v.has_value());
      }
    });
    t.join();
  }
}

}  // namespace
}  // namespace corvane::port
