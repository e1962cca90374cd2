// The decoder: a handler of Boost.JSON's reader that builds values, sharing
// the long member names a document repeats.
#include "core/json/json.h"

#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "core/json/internal.h"

namespace corvane {

using json_internal::kLittleEndian;
using json_internal::SameKey;
using json_internal::Spare;

namespace {

namespace bj = boost::json;

bj::parse_options Options() {
  bj::parse_options o;
  o.max_depth = kMaxDepth;
  // Tolerant like the rest of the reading: bad UTF-8 inside a string does not
  // cost the whole document; the encoder writes such bytes as U+FFFD.
  o.allow_invalid_utf8 = true;
  return o;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Builds values from the reader's events. The values and keys of every open
// container wait on flat stacks; at a container's end the reader gives its
// size, so each list or object is made once at its final size, and building
// never recurses. A key waits as a view, of the input where the reader gives
// one (keys without escapes) or else of a copy kept here, and becomes a
// string only in its object's member. Texts the reader gives whole go
// straight into their values; only texts split across escapes are gathered
// in buf_ first.
struct Value::Builder {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // The stacks of values and keys under construction, kept from one
  // document to the next (a Spare): a client document needs a few hundred
  // places, and fresh stacks for every message would cost large allocations
  // (which make the general allocator tidy its caches) each time.
  struct Stacks {
    std::vector<Value> values;
    std::vector<std::string_view> keys;
  };

  explicit Builder(std::string_view input)
      : input_(input), stacks_(spare_stacks.Take()), values_(stacks_->values), keys_(stacks_->keys) {
    if (values_.capacity() < 64) values_.reserve(64);
    if (keys_.capacity() < 64) keys_.reserve(64);
  }
  ~Builder() {
    // Whatever a failed document left, and the room a huge one took.
    values_.clear();
    keys_.clear();
    if (values_.capacity() > kKeptStack) std::vector<Value>().swap(values_);
    if (keys_.capacity() > kKeptStack) std::vector<std::string_view>().swap(keys_);
    spare_stacks.Put(std::move(stacks_));
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  std::optional<Value> result;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) {
    result = std::move(values_.back());
    values_.clear();
    return true;
  }
  bool on_object_begin(bj::error_code&) { return true; }
  bool on_object_end(std::size_t n, bj::error_code&) {
    if (n == 0) {
      values_.push_back(Value::Obj(Object()));
      return true;
    }
    std::vector<Object::Member> members;
    members.reserve(n);
    auto k = keys_.end() - static_cast<std::ptrdiff_t>(n);
    auto v = values_.end() - static_cast<std::ptrdiff_t>(n);
    for (std::size_t i = 0; i < n; ++i) members.emplace_back(MakeKey(k[i]), std::move(v[i]));
    keys_.erase(k, keys_.end());
    values_.erase(v, values_.end());
    values_.push_back(Value::Obj(Object(std::move(members))));
    return true;
  }
  bool on_array_begin(bj::error_code&) { return true; }
  bool on_array_end(std::size_t n, bj::error_code&) {
    auto v = values_.end() - static_cast<std::ptrdiff_t>(n);
    List list(std::make_move_iterator(v), std::make_move_iterator(values_.end()));
    values_.erase(v, values_.end());
    values_.push_back(Value::Array(std::move(list)));
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    if (buf_.empty() && InInput(s.data(), s.size())) {
      keys_.emplace_back(s.data(), s.size());
      return true;
    }
    // Unescaped by the reader into a buffer of its own: kept until the end.
    buf_.append(s.data(), s.size());
    keys_.push_back(copied_keys_.emplace_back(buf_));
    buf_.clear();
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) { return Add(Kind::kString, s); }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code&) { return Add(Kind::kNumber, s); }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code&) {
    return Add(Kind::kNumber, s);
  }
  bool on_double(double, bj::string_view s, bj::error_code&) { return Add(Kind::kNumber, s); }
  bool on_bool(bool b, bj::error_code&) {
    values_.push_back(Value::Bool(b));
    return true;
  }
  bool on_null(bj::error_code&) {
    values_.push_back(Value());
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // Made in place: a value copied right after being written byte by byte
  // would wait for those stores.
  bool Add(Kind kind, bj::string_view s) {
    if (buf_.empty()) {
      const std::size_t n = s.size();
      if (SetInline(kind, std::string_view(s.data(), n), values_.emplace_back())) return true;
      values_.back().SetText(kind, std::string_view(s.data(), n));
    } else {
      buf_.append(s.data(), s.size());
      values_.emplace_back().SetText(kind, buf_);
      buf_.clear();
    }
    return true;
  }

  // Makes null v the short text s when s lies in the input with 16 bytes
  // from its start: two loads and masks, with no turns that depend on its
  // length. False (v unchanged) otherwise.
  bool SetInline(Kind kind, std::string_view s, Value& v) const {
    if constexpr (kLittleEndian) {
      const std::size_t n = s.size();
      if (n <= kInlineCapacity && InInput(s.data(), 16)) {
        std::uint64_t lo;
        std::uint64_t hi;
        std::memcpy(&lo, s.data(), 8);
        std::memcpy(&hi, s.data() + 8, 8);
        const unsigned bits = static_cast<unsigned>(8 * n);
        lo &= bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (bits & 63)) - 1;
        hi &= bits > 64 ? (std::uint64_t{1} << ((bits - 64) & 63)) - 1 : 0;
        const auto tag =
            static_cast<std::uint64_t>(static_cast<std::uint8_t>(kind) | (n << kLengthShift));
        v.w_[0] = lo;
        v.w_[1] = hi | (tag << 56);
        return true;
      }
    }
    return false;
  }

  // A member name. Long ones repeat across a document's objects (every
  // player, every action has the same names): each is made once per
  // document and shared by its repeats.
  Key MakeKey(std::string_view s) {
    if (s.size() <= kInlineCapacity) {
      Value v;
      if (SetInline(Kind::kString, s, v)) return Value::KeyOf(std::move(v));
      return Key(s);
    }
    std::size_t h = KeyHash(s);
    for (std::size_t probe = 0; probe < kKeySlots; ++probe, ++h) {
      Key& slot = key_slots_[h & (kKeySlots - 1)];
      if (slot.size() == 0) {
        // A full table leaves further names unshared rather than probing long.
        if (key_slots_used_ >= kKeySlots * 3 / 4) return Key(s);
        ++key_slots_used_;
        slot = Key(s);
        return slot;
      }
      if (SameKey(slot, s)) return slot;
    }
    return Key(s);
  }
  static std::size_t KeyHash(std::string_view s) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, s.data(), 8);  // long names only: at least 16 bytes
    std::memcpy(&b, s.data() + s.size() - 8, 8);
    std::uint64_t x = (a ^ (b * 0x9E3779B97F4A7C15ull) ^ s.size()) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(x >> 32);
  }

  // Whether the k bytes at p lie inside the input.
  bool InInput(const char* p, std::size_t k) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = reinterpret_cast<std::uintptr_t>(input_.data());
    return at >= begin && at - begin <= input_.size() && k <= input_.size() - (at - begin);
  }

  static constexpr std::size_t kKeptStack = 4096;
  static constexpr std::size_t kKeySlots = 128;  // a power of two
  Key key_slots_[kKeySlots];
  std::size_t key_slots_used_ = 0;
  static Spare<Stacks> spare_stacks;

  const std::string_view input_;
  std::unique_ptr<Stacks> stacks_;
  std::vector<Value>& values_;
  std::vector<std::string_view>& keys_;
  std::list<std::string> copied_keys_;  // stable: list elements never move
  std::string buf_;
};

Spare<Value::Builder::Stacks> Value::Builder::spare_stacks;

std::optional<Value> Decode(std::string_view bytes, std::string* err, bool whole) {
  bj::basic_parser<Value::Builder> p(Options(), bytes);
  bj::error_code ec;
  std::size_t n = p.write_some(false, bytes.data(), bytes.size(), ec);
  if (!ec && !p.done()) ec = bj::error::incomplete;
  if (!ec && whole) {
    while (n < bytes.size() && IsSpace(bytes[n])) ++n;
    if (n < bytes.size()) ec = bj::error::extra_data;
  }
  if (ec) {
    if (err) {
      if (ec == bj::error::too_deep) {
        *err = "the JSON is nested too deeply";
      } else {
        *err = ec.message() + " at offset " + std::to_string(n);
      }
    }
    return std::nullopt;
  }
  return std::move(p.handler().result);
}

}  // namespace corvane
