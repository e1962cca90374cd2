// What decoding a hostile document holds in memory at its peak. The global
// operator new and delete of this test program count the bytes allocated
// (each block carries its size in front of it), so the peak during one
// Decode is measured, not guessed from the budget's own counting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// Room in front of each block for its size, keeping the alignment of new.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = n;
  const std::size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(raw) + kHeader;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kHeader;
  g_live.fetch_sub(*static_cast<std::size_t*>(raw), std::memory_order_relaxed);
  std::free(raw);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace corvane {
namespace {

std::string Repeat(std::string_view part, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + part.size());
  while (s.size() < bytes) s += part;
  return s;
}

// Documents of 40 MiB, each far above the default budget in its own way,
// hold at most a few times the budget while they are read and refused (a
// decoder without the budget takes 0.5 to 1.3 GB for the first four).
TEST(DecodeMemoryTest, AHostileDocumentHoldsAFewTimesTheBudgetAtMost) {
  constexpr std::size_t kBudget = kMaxDecodedBytes;
  constexpr std::size_t kSize = std::size_t{40} << 20;
  const std::string cases[] = {
      "[" + Repeat("0,", kSize) + "0]",
      "[" + Repeat("[0],", kSize) + "0]",
      "[" + Repeat("{},", kSize) + "0]",
      "{" + Repeat("\"k\":1,", kSize) + "\"k\":1}",
      "{" + Repeat("\"\\u006b\":1,", kSize) + "\"k\":1}",
      "[" + Repeat("\"a text of more than fifteen bytes\",", kSize) + "0]",
      "[" + Repeat("{\"a long member name\":\"\\u00e9\\u00e9\"},", kSize) + "0]",
      // Lists in lists, each of the most elements the reader allows.
      Repeat("[" + Repeat("0,", kMaxElements - 1), kSize),
      Repeat("{" + Repeat("\"k\":1,", kMaxElements - 1) + "\"k\":", kSize),
      "\"" + Repeat("\\n", kSize) + "\"",
      "\"" + Repeat("a", kSize) + "\"",
      Repeat("1", kSize),
  };
  for (const std::string& doc : cases) {
    SCOPED_TRACE(doc.substr(0, 40));
    const std::size_t before = g_live.load();
    g_peak.store(before);
    std::string err;
    std::optional<Value> v = Decode(doc, &err, false, kBudget);
    const std::size_t peak = g_peak.load() - before;
    EXPECT_FALSE(v.has_value());
    EXPECT_EQ(err.rfind(kTooLargeError, 0), 0u) << err;
    // The stacks double as they grow: about three times at the worst.
    EXPECT_LE(peak, 4 * kBudget);
    // And nothing of it stays behind but the kept building stacks (64 KiB
    // of values and 64 KiB of names at most).
    EXPECT_LE(g_live.load(), before + (std::size_t{128} << 10));
  }
}

}  // namespace
}  // namespace corvane
