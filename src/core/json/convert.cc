// The tolerant conversions of values to what readers ask of them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/json/internal.h"
#include "core/json/json.h"

namespace corvane {

using json_internal::FindMember;

const Object* asMap(const Value& v) { return v.is_object() ? &v.object() : nullptr; }

const List* asList(const Value& v) { return v.is_list() ? &v.list() : nullptr; }

std::optional<std::string_view> asString(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.text();
}

std::optional<std::string_view> nonEmpty(const Value& v) {
  if (!v.is_string() || v.text().empty()) return std::nullopt;
  return v.text();
}

std::optional<std::int64_t> asInt(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  std::string_view t = v.text();
  std::int64_t n = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), n, 10);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return n;
}

std::optional<double> asNumber(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  std::string_view t = v.text();
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
  if (r.ptr != t.data() + t.size() && r.ec == std::errc()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; only overflow fails
    // (a value below the smallest double rounds to zero).
    std::string s(t);
    d = std::strtod(s.c_str(), nullptr);
    if (std::isinf(d)) return std::nullopt;
    return d;
  }
  if (r.ec != std::errc()) return std::nullopt;
  return d;
}

double round1(double x) {
  if (!std::isfinite(x)) return x;
  // to_chars with a precision rounds the exact binary value, ties to even.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  return out;
}

Value pick(const Value& src, std::span<const std::string_view> names) {
  const Object* o = asMap(src);
  if (o == nullptr || o->empty()) return Value::Obj(Object());
  // The source's members are in key order, so the found ones, taken in the
  // order of their addresses, are too: no strings to sort or compare.
  constexpr std::size_t kFew = 16;
  const Object::Member* few[kFew];
  std::vector<const Object::Member*> many;
  const Object::Member** found = few;
  if (names.size() > kFew) {
    many.resize(names.size());
    found = many.data();
  }
  std::size_t n = 0;
  for (std::string_view name : names) {
    if (const Object::Member* m = FindMember(*o, name)) found[n++] = m;
  }
  std::sort(found, found + n, std::less<const Object::Member*>());
  n = static_cast<std::size_t>(std::unique(found, found + n) - found);
  std::vector<Object::Member> members;
  members.reserve(n);
  for (std::size_t i = 0; i < n; ++i) members.push_back(*found[i]);
  return Value::Obj(Object(std::move(members)));
}

}  // namespace corvane
