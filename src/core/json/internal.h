// Helpers shared by the units of the JSON value model (value, decode,
// convert, encode): byte-wise key comparison, member lookup, and a spare
// buffer kept across documents. Not part of the public interface.
#ifndef CORVANE_CORE_JSON_INTERNAL_H_
#define CORVANE_CORE_JSON_INTERNAL_H_

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace corvane::json_internal {

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// The first m (at most 8) bytes at p as a number whose byte k (counted from
// the lowest) is p[k], zero above: one or two loads that stay inside the
// bytes, without a call to memcpy. Little-endian machines only.
inline std::uint64_t Word(const char* p, std::size_t m) {
  auto load8 = [](const char* q) {
    std::uint64_t x;
    std::memcpy(&x, q, 8);
    return x;
  };
  auto load4 = [](const char* q) {
    std::uint32_t x;
    std::memcpy(&x, q, 4);
    return std::uint64_t{x};
  };
  auto byte = [p](std::size_t k) {
    return std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  };
  if (m >= 8) return load8(p);
  if (m >= 4) return load4(p) | (load4(p + m - 4) << (8 * (m - 4)));
  if (m == 0) return 0;
  return byte(0) | byte(m / 2) | byte(m - 1);
}

// Byte order, like std::string's, but inline and eight bytes at a time:
// keys are short, where a call to memcmp costs more than the comparison.
inline int CompareKeys(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if constexpr (kLittleEndian) {
    for (std::size_t i = 0; i < n; i += 8) {
      const std::size_t m = std::min<std::size_t>(n - i, 8);
      const std::uint64_t x = Word(a.data() + i, m);
      const std::uint64_t y = Word(b.data() + i, m);
      if (x != y) {
        // The lowest differing bit is in the first differing byte.
        const int k = std::countr_zero(x ^ y) / 8 * 8;
        return ((x >> k) & 0xFF) < ((y >> k) & 0xFF) ? -1 : 1;
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) {
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
      }
    }
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Whether a and b, of the same size n, hold the same bytes.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n < 8) return Word(a, n) == Word(b, n);
  std::uint64_t x;
  std::uint64_t y;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  // The last eight bytes, overlapping what was compared already.
  std::memcpy(&x, a + n - 8, 8);
  std::memcpy(&y, b + n - 8, 8);
  return x == y;
}

inline bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if constexpr (kLittleEndian) {
    return SameBytes(a.data(), b.data(), a.size());
  } else {
    return a == b;
  }
}

// The member of `o` named `key`, or nullptr.
inline const Object::Member* FindMember(const Object& o, std::string_view key) {
  const Object::Member* lo = o.empty() ? nullptr : &*o.begin();
  std::size_t n = o.size();
  if (n <= 32) {
    // Client objects have a few dozen members at most: a scan that skips
    // keys of another length beats the unpredictable turns of a search.
    for (std::size_t i = 0; i < n; ++i) {
      if (SameKey(lo[i].first, key)) return &lo[i];
    }
    return nullptr;
  }
  while (n > 0) {
    const std::size_t half = n / 2;
    const int c = CompareKeys(lo[half].first, key);
    if (c == 0) return &lo[half];
    if (c < 0) {
      lo += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return nullptr;
}

// One spare T for the whole process, taken by whoever needs one and put
// back after; a taker who finds none makes its own, and of two put back the
// later is kept. Buffers that grow to a message's size are reused this way
// without being kept per thread (MinGW runs thread_local destructors on
// storage that is already gone). What the spare holds stays reachable until
// the process ends.
template <class T>
class Spare {
 public:
  std::unique_ptr<T> Take() {
    T* t = spare_.exchange(nullptr, std::memory_order_acq_rel);
    return std::unique_ptr<T>(t != nullptr ? t : new T());
  }
  void Put(std::unique_ptr<T> t) { delete spare_.exchange(t.release(), std::memory_order_acq_rel); }

 private:
  std::atomic<T*> spare_{nullptr};
};

}  // namespace corvane::json_internal

#endif  // CORVANE_CORE_JSON_INTERNAL_H_
