/*
 * Holds JSON documents as trees of shared nodes, and reads, queries and writes them. Decode drives
 * Boost.JSON's event parser over a Builder, which makes each container once its children are
 * complete; Encode walks the finished tree back into text. Numbers stay as text the whole way, so
 * a decoded number is written back digit for digit, and only asInt and asNumber turn it into a
 * machine value. Objects keep their members sorted by key and free of duplicates, which lookup
 * relies on and which fixes the order of the output. Reading the wrong kind or a missing member
 * gives null or an empty result, not an error.
 */
#include "recorder/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <variant>

#include <boost/json/basic_parser_impl.hpp>

namespace corvane {

// A null value has no node at all, so kind() answers kNull for an empty pointer. Numbers and
// strings both hold a std::string in `data`; only `kind` tells them apart.
struct Value::Node {
  Kind kind;
  std::variant<bool, std::string, List, Object> data;
};

namespace {

// The accessors return references, so they need objects that outlive the call for a wrong kind or
// a missing member; these serve that purpose.
const Value kNull;
const List kEmptyList;
const Object kEmptyObject;
const std::string kEmptyString;

bool IsContainer(Value::Kind k) {
  return k == Value::Kind::kList || k == Value::Kind::kObject;
}

}  // namespace

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  // Documents of the client and the game, and our own records, come with
  // their keys in order already: then there is nothing to sort or drop.
  auto strictly_ascending = [](const Member& a, const Member& b) { return !(a.first < b.first); };
  // The predicate holds for a pair that is out of order or has equal keys. Finding no such pair
  // proves the keys sorted and unique, which the binary search in find requires.
  if (std::adjacent_find(members_.begin(), members_.end(), strictly_ascending) == members_.end()) {
    return;
  }
  auto less = [](const Member& a, const Member& b) { return a.first < b.first; };
  if (members_.size() <= 16) {
    // Records and picked members: a few members, where std::stable_sort's
    // buffer allocation costs more than the sorting. Insertion sort is stable.
    for (std::size_t i = 1; i < members_.size(); ++i) {
      // Swapping only on a strict less keeps equal keys in the order given; the pass below needs
      // that to know which one came last.
      for (std::size_t j = i; j > 0 && less(members_[j], members_[j - 1]); --j) {
        std::swap(members_[j], members_[j - 1]);
      }
    }
  } else {
    std::stable_sort(members_.begin(), members_.end(), less);
  }
  // Of equal keys keep the last one given, as a JSON reader does.
  std::size_t out = 0;
  // For a:1, b:2, a:3 the sort gives a:1, a:3, b:2. Index 0 is skipped because the next key is
  // equal, a:3 moves to slot 0 and b:2 to slot 1, and `out` ends at 2.
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i + 1].first == members_[i].first) continue;
    // The test avoids moving a member onto itself, which could empty its string.
    if (out != i) members_[out] = std::move(members_[i]);
    ++out;
  }
  members_.resize(out);
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(
      members_.begin(), members_.end(), key,
      [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
  if (it == members_.end() || it->first != key) return nullptr;
  return &it->second;
}

Value::~Value() {
  // Destroy deep values without recursion: while this value is the only owner
  // of a container, move the containers it solely owns onto a local stack.
  if (!node_ || !IsContainer(node_->kind) || node_.use_count() != 1) return;
  std::vector<std::shared_ptr<const Node>> stack;
  stack.push_back(std::move(node_));
  while (!stack.empty()) {
    // `n` dies at the end of each round. By then its solely owned containers have moved to the
    // stack, so the child destructors find no container to descend into and the call depth stays
    // flat. A child with other owners just loses one reference.
    std::shared_ptr<const Node> n = std::move(stack.back());
    stack.pop_back();
    // Sole owner of a node that was made non-const: stealing is safe.
    Node* m = const_cast<Node*>(n.get());
    auto take = [&stack](Value& child) {
      if (child.node_ && IsContainer(child.node_->kind) && child.node_.use_count() == 1) {
        stack.push_back(std::move(child.node_));
      }
    };
    if (auto* l = std::get_if<List>(&m->data)) {
      for (Value& c : *l) take(c);
    } else if (auto* o = std::get_if<Object>(&m->data)) {
      for (auto& member : o->members_) take(member.second);
    }
  }
}

Value Value::Bool(bool b) {
  // Both nodes are made once and shared by all bool values. They are truly const, which the
  // destructor's const_cast tolerates because it only touches containers.
  static const auto kTrue = std::make_shared<const Node>(Node{Kind::kBool, true});
  static const auto kFalse = std::make_shared<const Node>(Node{Kind::kBool, false});
  return Value(b ? kTrue : kFalse);
}

// Takes the text as it is, without a check; the caller must pass a valid JSON number, since the
// encoder writes it unchanged.
Value Value::Number(std::string text) {
  return Value(std::make_shared<Node>(Node{Kind::kNumber, std::move(text)}));
}

Value Value::Int(std::int64_t n) {
  // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room here.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return Number(std::string(buf, r.ptr));
}

Value Value::Float(double f) {
  if (!std::isfinite(f)) {
    // Kept as a number text the encoder recognises and refuses.
    std::string t = std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf");
    return Value(std::make_shared<Node>(Node{Kind::kNumber, std::move(t)}));
  }
  // Go's float64 form: shortest round-trip digits, plain notation unless the
  // magnitude is below 1e-6 or at least 1e21, and "e-07" shortened to "e-7".
  double a = std::fabs(f);
  // Zero is excluded by hand, as it is below 1e-6 but must be written plainly as 0.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string t(buf, r.ptr);
  if (exp) {
    std::size_t n = t.size();
    // to_chars writes at least two exponent digits. 1e-07 has n = 5, so the 0 at index 3 goes and
    // 1e-7 is left; 1e-10 has a 1 in that place and stays.
    if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') t.erase(n - 2, 1);
  }
  return Number(std::move(t));
}

Value Value::String(std::string s) {
  return Value(std::make_shared<Node>(Node{Kind::kString, std::move(s)}));
}

Value Value::Array(List elements) {
  return Value(std::make_shared<Node>(Node{Kind::kList, std::move(elements)}));
}

Value Value::Obj(Object members) {
  return Value(std::make_shared<Node>(Node{Kind::kObject, std::move(members)}));
}

Value::Kind Value::kind() const { return node_ ? node_->kind : Kind::kNull; }

// Lookups can be chained without checks, since a missing step yields null and indexing null yields
// null again. A missing member and an explicit null look the same. The reference points into the
// node, so it must not outlive it.
const Value& Value::operator[](std::string_view key) const {
  if (!is_object()) return kNull;
  const Value* v = std::get<Object>(node_->data).find(key);
  return v ? *v : kNull;
}

const Value& Value::at(std::size_t i) const {
  if (!is_list()) return kNull;
  const List& l = std::get<List>(node_->data);
  return i < l.size() ? l[i] : kNull;
}

bool Value::bool_value() const { return is_bool() && std::get<bool>(node_->data); }

// The view points into the node and is valid only while some value keeps that node alive.
std::string_view Value::text() const {
  if (!is_string() && !is_number()) return kEmptyString;
  return std::get<std::string>(node_->data);
}

const List& Value::list() const { return is_list() ? std::get<List>(node_->data) : kEmptyList; }

const Object& Value::object() const {
  return is_object() ? std::get<Object>(node_->data) : kEmptyObject;
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

namespace bj = boost::json;

// Builds values from the reader's events. The values and keys of every open
// container wait on two flat stacks; at a container's end the reader gives
// its size, so each list or object is made once at its final size, and
// building never recurses.
class Builder {
 public:
  // The parser requires these four limits from its handler. The largest size_t switches them off,
  // which leaves nesting depth as the bound set here.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::optional<Value> result;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) {
    // Every closed container has been folded into one value, so the only entry left is the root.
    result = std::move(values_.back());
    values_.clear();
    return true;
  }
  bool on_object_begin(bj::error_code&) { return true; }
  // The last n entries of both stacks belong to this object. For {"a":1,"b":[2,3]} the array's end
  // turns values 1, 2, 3 into 1, [2,3]; the object's end then takes two keys and two values.
  // Object may keep fewer than n members when keys repeat.
  bool on_object_end(std::size_t n, bj::error_code&) {
    std::vector<Object::Member> members;
    members.reserve(n);
    auto k = keys_.end() - static_cast<std::ptrdiff_t>(n);
    auto v = values_.end() - static_cast<std::ptrdiff_t>(n);
    for (std::size_t i = 0; i < n; ++i) members.emplace_back(std::move(k[i]), std::move(v[i]));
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
  // A key, string or number may arrive in pieces, for instance around an escape. They gather in
  // `buf_`, which all three share because only one token is open at a time; the closing event adds
  // the last piece.
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    keys_.push_back(std::move(buf_));
    // A moved-from string has an unspecified content, so it is cleared before the next token
    // appends to it.
    buf_.clear();
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    values_.push_back(Value::String(std::move(buf_)));
    buf_.clear();
    return true;
  }
  bool on_number_part(bj::string_view s, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  // The parsed number is ignored in favour of its text, so integers beyond 64 bits and long
  // fractions lose no digits.
  bool on_int64(std::int64_t, bj::string_view s, bj::error_code&) { return Number(s); }
  bool on_uint64(std::uint64_t, bj::string_view s, bj::error_code&) { return Number(s); }
  bool on_double(double, bj::string_view s, bj::error_code&) { return Number(s); }
  bool on_bool(bool b, bj::error_code&) {
    values_.push_back(Value::Bool(b));
    return true;
  }
  bool on_null(bj::error_code&) {
    values_.push_back(Value());
    return true;
  }
  // Options leaves comments disallowed, so these are not called, but the parser template needs
  // them to compile.
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  bool Number(bj::string_view s) {
    buf_.append(s.data(), s.size());
    values_.push_back(Value::Number(std::move(buf_)));
    buf_.clear();
    return true;
  }

  std::vector<Value> values_;
  std::vector<std::string> keys_;
  std::string buf_;
};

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

// Parses one document from the start of `bytes`. With `whole`, only white space may follow it: "{}
// x" fails with extra data at offset 3. Without it, whatever follows the document is ignored.
std::optional<Value> Decode(std::string_view bytes, std::string* err, bool whole) {
  bj::basic_parser<Builder> p(Options());
  bj::error_code ec;
  // The false says that no more input will come, so a document cut short is an error rather than a
  // pause.
  std::size_t n = p.write_some(false, bytes.data(), bytes.size(), ec);
  // The handler's result is set only at the document's end, so an unfinished parse must not reach
  // the return below.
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

// ---------------------------------------------------------------------------
// Conversions

const Object* asMap(const Value& v) { return v.is_object() ? &v.object() : nullptr; }

const List* asList(const Value& v) { return v.is_list() ? &v.list() : nullptr; }

std::optional<std::string_view> asString(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.text();
}

// An empty string gives nullopt just as a wrong kind does, so callers need one test for both.
std::optional<std::string_view> nonEmpty(const Value& v) {
  if (!v.is_string() || v.text().empty()) return std::nullopt;
  return v.text();
}

std::optional<std::int64_t> asInt(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  std::string_view t = v.text();
  std::int64_t n = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), n, 10);
  // The whole text must be an integer that fits: 3.0 and 1e3 stop early at the point or the e, and
  // 9223372036854775808 is out of range; all give nullopt.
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
    // from_chars leaves `d` unset on a range error, so strtod decides: 1e-400 becomes 0 and is
    // accepted, 1e400 becomes infinity and is refused. The copy supplies the terminator strtod
    // needs.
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
  // 0.25 is an exact tie and gives 0.2, while 0.35 is stored slightly below its decimal value and
  // gives 0.3. The largest double has 309 digits before the point, so 400 bytes suffice.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  return out;
}

// Names that `src` lacks are left out, while members present with a null value are kept. A source
// that is not an object gives an empty object. The result is in key order, whatever the order of
// `names`.
Value pick(const Value& src, std::span<const std::string_view> names) {
  std::vector<Object::Member> members;
  members.reserve(names.size());
  if (const Object* o = asMap(src)) {
    for (std::string_view name : names) {
      if (const Value* v = o->find(name)) members.emplace_back(std::string(name), *v);
    }
  }
  return Value::Obj(Object(std::move(members)));
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

const char kHex[] = "0123456789abcdef";

// Appends `s` in quotes. Bytes that need no change are not copied one by one: `start` marks where
// the pending run begins, and flush copies it up to `i`, so flush has to come before `i` moves
// past an escaped byte.
void EscapeString(std::string_view s, std::string& out) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t start = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + start, i - start); };
  auto unicode = [&out](unsigned c) {
    out.append("\\u");
    out.push_back(kHex[(c >> 12) & 0xF]);
    out.push_back(kHex[(c >> 8) & 0xF]);
    out.push_back(kHex[(c >> 4) & 0xF]);
    out.push_back(kHex[c & 0xF]);
  };
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: unicode(c); break;
      }
      start = ++i;
      continue;
    }
    // A multi-byte sequence: keep it when it is valid UTF-8.
    std::size_t len = 0;
    unsigned cp = 0;
    // Stray continuation bytes, C0 and C1 (which could only begin overlong forms) and F5 upwards
    // match no branch, so `len` stays 0 and the byte counts as invalid.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // The length test comes first so that a sequence cut off at the end of the string is not read
    // past it.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82 and then
        // 0x20AC.
        cp = (cp << 6) | (p[i + k] & 0x3F);
      }
    }
    if (ok) {
      // Reject overlong forms, surrogates and code points above U+10FFFF.
      if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
          (cp >= 0xD800 && cp <= 0xDFFF)) {
        ok = false;
      }
    }
    if (!ok) {
      flush();
      out.append("\\ufffd");
      // Only one byte is skipped, so a valid character right after a broken sequence survives: E2
      // 82 41 gives two replacements and then A.
      start = ++i;
      continue;
    }
    // These two line separators are valid in JSON strings, but older JavaScript does not accept
    // them raw in a string literal.
    if (cp == 0x2028 || cp == 0x2029) {
      flush();
      unicode(cp);
      i += len;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out.push_back('"');
}

// Appends the text of `v` to `out`, recursing once per container level. On failure `out` keeps the
// part already written, so the caller must discard it.
bool EncodeTo(const Value& v, std::string& out, std::size_t depth, std::string* err) {
  // Values come from Decode (bounded) plus a few levels of records around
  // them; anything deeper was built by mistake and is refused, not recursed.
  if (depth > kMaxDepth + 64) {
    if (err) *err = "json: value nested too deeply";
    return false;
  }
  switch (v.kind()) {
    case Value::Kind::kNull:
      out.append("null");
      return true;
    case Value::Kind::kBool:
      out.append(v.bool_value() ? "true" : "false");
      return true;
    case Value::Kind::kNumber:
      // These are the spellings Float stores for non-finite values; JSON has no form for them, so
      // the whole encoding fails.
      if (v.text().empty() || v.text() == "NaN" || v.text() == "+Inf" || v.text() == "-Inf") {
        if (err) *err = "json: unsupported value: " + std::string(v.text());
        return false;
      }
      out.append(v.text());
      return true;
    case Value::Kind::kString:
      EscapeString(v.text(), out);
      return true;
    case Value::Kind::kList: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out.push_back(',');
        first = false;
        if (!EncodeTo(e, out, depth + 1, err)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Value::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.object()) {
        if (!first) out.push_back(',');
        first = false;
        EscapeString(key, out);
        out.push_back(':');
        if (!EncodeTo(member, out, depth + 1, err)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  return true;
}

}  // namespace

// Gives either the complete text or nullopt; partial output is dropped with the local string.
std::optional<std::string> Encode(const Value& v, std::string* err) {
  std::string out;
  if (!EncodeTo(v, out, 0, err)) return std::nullopt;
  return out;
}

}  // namespace corvane
