// The decoder: a handler of Boost.JSON's reader that builds values, sharing
// the long member names a document repeats.
#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/internal.h"
#include "core/json/json.h"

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
//
// The budget: what the decoded form costs (see kMaxDecodedBytes) is what
// the containers made so far cost, with their values and names, and the
// long texts and names made (spent_), and the values and names waiting on
// the stacks, 16 bytes each. It is held against the budget where a
// container begins or ends, where a long text or name is made, and at the
// end, where the count is exact. Short values are not counted one
// by one, which would slow down every document; instead the reader allows
// no list or object of more than kMaxElements elements, so that the stacks
// grow by at most a quarter of the default budget between two checks.
struct Value::Builder {
  static constexpr std::size_t max_object_size = kMaxElements;
  static constexpr std::size_t max_array_size = kMaxElements;
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // The stacks of values and keys under construction, kept from one
  // document to the next (a Spare): a client document needs a few hundred
  // places, and fresh stacks for every message would cost large allocations
  // (which make the general allocator tidy its caches) each time.
  // With a Prune, each open container: a list or an object, and how many
  // names of the path lead to it (kOffPath: it is not on the path), and for
  // an object how many of its members were left out.
  struct Open {
    bool list;
    std::size_t step;
    std::size_t left_out;
  };
  static constexpr std::size_t kOffPath = std::size_t(-1);

  struct Stacks {
    std::vector<Value> values;
    std::vector<std::string_view> keys;
    std::vector<Open> open;
  };

  Builder(std::string_view input, std::size_t budget, const Prune* prune = nullptr)
      : prune_(prune),
        budget_(budget),
        input_(input),
        stacks_(spare_stacks.Take()),
        values_(stacks_->values),
        keys_(stacks_->keys),
        open_(stacks_->open) {
    if (values_.capacity() < 64) values_.reserve(64);
    if (keys_.capacity() < 64) keys_.reserve(64);
  }
  ~Builder() {
    // Whatever a failed document left, and the room a huge one took.
    values_.clear();
    keys_.clear();
    open_.clear();
    if (values_.capacity() > kKeptStack) std::vector<Value>().swap(values_);
    if (keys_.capacity() > kKeptStack) std::vector<std::string_view>().swap(keys_);
    spare_stacks.Put(std::move(stacks_));
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  std::optional<Value> result;
  bool too_large = false;  // the document went over the budget
  bool pruned = false;     // a member was left out

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code& ec) {
    if (!Within(0, ec)) return false;
    result = std::move(values_.back());
    values_.clear();
    return true;
  }
  bool on_object_begin(bj::error_code& ec) {
    if (prune_ != nullptr) [[unlikely]] {
      if (SkipBegin()) return true;
      Enter(false);
    }
    return Within(0, ec);
  }
  bool on_object_end(std::size_t n, bj::error_code& ec) {
    if (prune_ != nullptr) [[unlikely]] {
      if (SkipEnd()) return true;
      n -= open_.back().left_out;
      open_.pop_back();
    }
    if (n == 0) {
      values_.push_back(Value::Obj(Object()));
      return true;
    }
    // The object's node and place; its members are on the stacks until now.
    if (!Within(kContainerCost + kValueCost, ec)) return false;
    spent_ += kContainerCost + 2 * kValueCost * n;
    std::vector<Object::Member> members;
    members.reserve(n);
    auto k = keys_.end() - static_cast<std::ptrdiff_t>(n);
    auto v = values_.end() - static_cast<std::ptrdiff_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
      // A long name is charged its node here, shared or not.
      if (k[i].size() > kInlineCapacity && !Spend(kTextCost + k[i].size(), ec)) return false;
      members.emplace_back(MakeKey(k[i]), std::move(v[i]));
    }
    keys_.erase(k, keys_.end());
    values_.erase(v, values_.end());
    values_.push_back(Value::Obj(Object(std::move(members))));
    return true;
  }
  bool on_array_begin(bj::error_code& ec) {
    if (prune_ != nullptr) [[unlikely]] {
      if (SkipBegin()) return true;
      Enter(true);
    }
    return Within(0, ec);
  }
  bool on_array_end(std::size_t n, bj::error_code& ec) {
    if (prune_ != nullptr) [[unlikely]] {
      if (SkipEnd()) return true;
      open_.pop_back();
    }
    if (n > 0) {
      if (!Within(kContainerCost + kValueCost, ec)) return false;
      spent_ += kContainerCost + kValueCost * n;
    }
    auto v = values_.end() - static_cast<std::ptrdiff_t>(n);
    List list(std::make_move_iterator(v), std::make_move_iterator(values_.end()));
    values_.erase(v, values_.end());
    values_.push_back(Value::Array(std::move(list)));
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (prune_ != nullptr && skip_ > 0) [[unlikely]] {
      return true;
    }
    return Gather(s, ec);
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (prune_ != nullptr && !Route(s)) [[unlikely]] {
      return true;
    }
    if (buf_.empty() && InInput(s.data(), s.size())) {
      keys_.emplace_back(s.data(), s.size());
      return true;
    }
    // Unescaped by the reader into a buffer of its own: kept until the end.
    const std::size_t n = buf_.size() + s.size();
    if (!Charge(kCopiedKeyCost + n, ec)) return false;
    buf_.append(s.data(), s.size());
    keys_.push_back(copied_keys_.emplace_back(buf_));
    buf_.clear();
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (prune_ != nullptr && SkipPart()) [[unlikely]] {
      return true;
    }
    return Gather(s, ec);
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (prune_ != nullptr && SkipScalar()) [[unlikely]] {
      return true;
    }
    return Add(Kind::kString, s, ec);
  }
  bool on_number_part(bj::string_view s, bj::error_code& ec) {
    if (prune_ != nullptr && SkipPart()) [[unlikely]] {
      return true;
    }
    return Gather(s, ec);
  }
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code& ec) {
    if (prune_ != nullptr && SkipScalar()) [[unlikely]] {
      return true;
    }
    return Add(Kind::kNumber, s, ec);
  }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code& ec) {
    if (prune_ != nullptr && SkipScalar()) [[unlikely]] {
      return true;
    }
    return Add(Kind::kNumber, s, ec);
  }
  bool on_double(double, bj::string_view s, bj::error_code& ec) {
    if (prune_ != nullptr && SkipScalar()) [[unlikely]] {
      return true;
    }
    return Add(Kind::kNumber, s, ec);
  }
  bool on_bool(bool b, bj::error_code&) {
    if (prune_ != nullptr && SkipScalar()) [[unlikely]] {
      return true;
    }
    values_.push_back(Value::Bool(b));
    return true;
  }
  bool on_null(bj::error_code&) {
    if (prune_ != nullptr && SkipScalar()) [[unlikely]] {
      return true;
    }
    values_.push_back(Value());
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // What the decoded form costs, in bytes, as kMaxDecodedBytes counts it.
  static constexpr std::size_t kValueCost = sizeof(Value);
  // A list's or object's node: one small block of the node cache.
  static constexpr std::size_t kContainerCost = 64;
  // A text node's header and the allocator's rounding, beside the bytes.
  static constexpr std::size_t kTextCost = 32;
  // An escaped name's copy, kept until the end: a list node and a string.
  static constexpr std::size_t kCopiedKeyCost = 64;

  // The Prune's part. A member left out is skipped whole: the value after
  // its name, and for a list or object every event up to its end.

  // A list or object begins: true when it is left out.
  bool SkipBegin() {
    if (skip_ == 0 && !skip_next_) return false;
    skip_next_ = false;
    ++skip_;
    return true;
  }
  // A list or object ends: true when it was left out.
  bool SkipEnd() {
    if (skip_ == 0) return false;
    --skip_;
    return true;
  }
  // A text, number, boolean or null: true when it is left out.
  bool SkipScalar() {
    if (skip_ > 0) return true;
    if (!skip_next_) return false;
    skip_next_ = false;
    return true;
  }
  // A part of a text or number that is left out.
  bool SkipPart() const { return skip_ > 0 || skip_next_; }
  // A list or object begins on the path's terms: a list's elements stand
  // where the list stands, a member's value where its name leads.
  void Enter(bool list) {
    std::size_t step = 0;
    if (!open_.empty()) step = open_.back().list ? open_.back().step : next_step_;
    open_.push_back(Open{list, step, 0});
  }
  // The name of a member (its last part `s`, after any gathered in buf_):
  // false when the member is left out, else where its value stands.
  bool Route(bj::string_view s) {
    if (skip_ > 0) return false;
    Open& o = open_.back();
    if (o.step == kOffPath) {
      next_step_ = kOffPath;
      return true;
    }
    std::string joined;
    std::string_view name(s.data(), s.size());
    if (!buf_.empty()) name = joined.append(buf_).append(name);
    if (o.step == prune_->path.size()) {
      next_step_ = kOffPath;
      if (std::find(prune_->keep.begin(), prune_->keep.end(), name) != prune_->keep.end()) {
        return true;
      }
      skip_next_ = true;
      ++o.left_out;
      pruned = true;
      buf_.clear();
      return false;
    }
    next_step_ = prune_->path[o.step] == name ? o.step + 1 : kOffPath;
    return true;
  }

  // Whether the cost so far and `more` are within the budget; false, with
  // the reader stopped, when not.
  bool Within(std::size_t more, bj::error_code& ec) {
    const std::size_t waiting = kValueCost * (values_.size() + keys_.size());
    if (spent_ + waiting + more > budget_) [[unlikely]] {
      return GiveUp(ec);
    }
    return true;
  }
  // Adds `cost` to what is spent, within the budget.
  bool Charge(std::size_t cost, bj::error_code& ec) {
    if (!Within(cost, ec)) return false;
    spent_ += cost;
    return true;
  }
  // The same without the values waiting, which the next check counts: for
  // the texts, of which there are many.
  bool Spend(std::size_t cost, bj::error_code& ec) {
    spent_ += cost;
    if (spent_ > budget_) [[unlikely]] {
      return GiveUp(ec);
    }
    return true;
  }
  bool GiveUp(bj::error_code& ec) {
    too_large = true;
    ec = bj::error::exception;  // any error: Decode words it from too_large
    return false;
  }
  // A text part the reader gives before the rest: the text may not grow
  // past the budget, so that one huge text stops as early as many values.
  bool Gather(bj::string_view s, bj::error_code& ec) {
    if (!Within(buf_.size() + s.size(), ec)) return false;
    buf_.append(s.data(), s.size());
    return true;
  }

  // Made in place: a value copied right after being written byte by byte
  // would wait for those stores.
  // A text longer than fits a value is charged its node.
  bool Add(Kind kind, bj::string_view s, bj::error_code& ec) {
    if (buf_.empty()) {
      const std::size_t n = s.size();
      if (SetInline(kind, std::string_view(s.data(), n), values_.emplace_back())) return true;
      if (n > kInlineCapacity && !Spend(kTextCost + n, ec)) return false;
      values_.back().SetText(kind, std::string_view(s.data(), n));
    } else {
      const std::size_t n = buf_.size() + s.size();
      if (n > kInlineCapacity && !Spend(kTextCost + n, ec)) return false;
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

  const Prune* const prune_;  // null: nothing is left out
  std::size_t skip_ = 0;      // left-out lists and objects open
  bool skip_next_ = false;    // the next value is left out
  std::size_t next_step_ = 0;

  const std::size_t budget_;
  std::size_t spent_ = 0;  // by containers made, long texts and names
  const std::string_view input_;
  std::unique_ptr<Stacks> stacks_;
  std::vector<Value>& values_;
  std::vector<std::string_view>& keys_;
  std::vector<Open>& open_;
  std::list<std::string> copied_keys_;  // stable: list elements never move
  std::string buf_;
};

Spare<Value::Builder::Stacks> Value::Builder::spare_stacks;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of the \u escape at s[i], or -1 when there is none.
int EscapedUnit(std::string_view s, std::size_t i) {
  if (s.size() - i < 6 || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int u = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int d = HexDigit(s[k]);
    if (d < 0) return -1;
    u = u * 16 + d;
  }
  return u;
}

bool IsHigh(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The \u escapes of surrogates that are not half of a pair, in order. In a
// document that is well-formed but for such escapes a backslash occurs only
// in strings and starts an escape there, so one scan from the start finds
// every escape.
class LoneSurrogates {
 public:
  explicit LoneSurrogates(std::string_view bytes) : bytes_(bytes), i_(bytes.find('\\')) {}

  // Where the next one starts (its backslash), or npos.
  std::size_t Next() {
    while (i_ != std::string_view::npos && i_ + 1 < bytes_.size()) {
      const std::size_t at = i_;
      std::size_t next = at + 2;  // past an escape of one character
      const int u = EscapedUnit(bytes_, at);
      bool lone = false;
      if (u >= 0) {
        next = at + 6;
        if (IsHigh(u) && IsLow(EscapedUnit(bytes_, at + 6))) {
          next = at + 12;  // a pair: one character
        } else {
          lone = IsHigh(u) || IsLow(u);
        }
      }
      i_ = bytes_.find('\\', next);
      if (lone) return at;
    }
    return std::string_view::npos;
  }

 private:
  std::string_view bytes_;
  std::size_t i_;
};

struct Outcome {
  std::optional<Value> value;
  bj::error_code ec;
  std::size_t offset = 0;  // where the reader stopped
  bool too_large = false;
  bool pruned = false;
};

// Decode, with `prune`'s members left out when it is given. `Builder` is
// Value::Builder, which only Decode may name.
template <class Builder>
std::optional<Value> DecodeWith(std::string_view bytes, std::string* err, bool whole,
                                std::size_t max_decoded, const Prune* prune, bool* pruned) {
  if (pruned != nullptr) *pruned = false;
  // Reads the document, with each lone surrogate escape given to the reader
  // as \ufffd in its place when `fix` is set: the input up to it, then the
  // escape, then on. The escapes have the same length, so offsets stay
  // those of `bytes`, and nothing is copied.
  auto read = [bytes, whole, max_decoded, prune](bool fix) {
    static constexpr std::string_view kReplacement = "\\ufffd";
    Outcome r;
    bj::basic_parser<Builder> p(Options(), bytes, max_decoded, prune);
    LoneSurrogates lone(fix ? bytes : std::string_view());
    std::size_t pos = 0;
    for (;;) {
      const std::size_t cut = lone.Next();
      const bool last = cut == std::string_view::npos;
      const std::string_view part = bytes.substr(pos, last ? std::string_view::npos : cut - pos);
      std::size_t n = 0;
      if (last || !part.empty()) n = p.write_some(!last, part.data(), part.size(), r.ec);
      r.offset = pos + n;
      if (r.ec || last || p.done()) break;
      n = p.write_some(true, kReplacement.data(), kReplacement.size(), r.ec);
      r.offset = cut + n;
      if (r.ec || p.done()) break;
      pos = cut + kReplacement.size();
    }
    if (!r.ec && !p.done()) r.ec = bj::error::incomplete;
    if (!r.ec && whole) {
      std::size_t n = r.offset;
      while (n < bytes.size() && IsSpace(bytes[n])) ++n;
      if (n < bytes.size()) r.ec = bj::error::extra_data;
      r.offset = n;
    }
    // A list or object of more elements than the builder allows is too large
    // for any budget the reader is given.
    r.too_large = p.handler().too_large || r.ec == bj::error::array_too_large ||
                  r.ec == bj::error::object_too_large;
    if (!r.ec) r.value = std::move(p.handler().result);
    r.pruned = p.handler().pruned;
    return r;
  };
  Outcome r = read(false);
  // The reader refuses a surrogate escape that is not half of a pair: such
  // a document is read again with those escapes as U+FFFD. Documents that
  // read as they are never take this path.
  if (r.ec && !r.too_large && LoneSurrogates(bytes).Next() != std::string_view::npos) {
    r = read(true);
  }
  if (r.ec) {
    if (err) {
      if (r.too_large) {
        *err = std::string(kTooLargeError) + ": it decodes to over " + std::to_string(max_decoded) +
               " bytes";
      } else if (r.ec == bj::error::too_deep) {
        *err = "the JSON is nested too deeply";
      } else {
        *err = r.ec.message() + " at offset " + std::to_string(r.offset);
      }
    }
    return std::nullopt;
  }
  if (pruned != nullptr) *pruned = r.pruned;
  return std::move(r.value);
}

}  // namespace

std::optional<Value> Decode(std::string_view bytes, std::string* err, bool whole,
                            std::size_t max_decoded) {
  return DecodeWith<Value::Builder>(bytes, err, whole, max_decoded, nullptr, nullptr);
}

std::optional<Value> Decode(std::string_view bytes, const Prune& prune, bool* pruned,
                            std::string* err) {
  return DecodeWith<Value::Builder>(bytes, err, false, kMaxDecodedBytes, &prune, pruned);
}

}  // namespace corvane
