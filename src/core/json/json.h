// JSON value model shared by every reader of client, game and spool documents,
// the encoder that produces the text the event service receives, and that
// encoder's string escaping as the quoting of outside text in messages.
//
// Values are immutable once made and cheap to copy, so records may hold the
// very values of the documents they were built from. A value is 16 bytes:
// null, booleans and texts (strings and number texts) of up to 15 bytes are
// held in the value itself; lists, objects and longer texts live in a shared
// node whose reference count is atomic, so copies of one value may be made
// and dropped on any thread. Numbers are kept as their exact text; conversions
// to machine numbers happen only when asked for (asInt, asNumber) and never
// fail loudly.
#ifndef CORVANE_CORE_JSON_JSON_H_
#define CORVANE_CORE_JSON_JSON_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

class Value;
class Key;
struct Prune;
class Object;
using List = std::vector<Value>;

// Deepest nesting of arrays and objects that Decode accepts. Real client and
// game documents stay below 20 levels; the bound keeps hostile input from
// exhausting the stack while building, encoding or destroying a value.
inline constexpr std::size_t kMaxDepth = 512;

// What a decoded document may cost by default, in bytes of its decoded form:
// each value 16 bytes, each object member 16 more for its name, each
// non-empty list and object 64 more, each text or name above 15 bytes its
// length and 32 more, and a name with escapes its length and 64 more. That
// is about two and a half times the document's text for the client's and the
// game's documents: a champion-select session costs about 30 KB, the live
// data of a game with 500 events 300 KB. A message of zeros under the event
// socket's 64 MiB would otherwise decode to a gigabyte.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{16} * 1024 * 1024;
// The most elements of one list or members of one object that Decode
// accepts, whatever its budget: far more than the few hundred of any real
// document, and a quarter of what the default budget has room for.
inline constexpr std::size_t kMaxElements = kMaxDecodedBytes / 64;

class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kList, kObject };

  Value() = default;  // null
  Value(const Value& o) noexcept : w_{o.w_[0], o.w_[1]} {
    if (shared()) Retain(node());
  }
  Value(Value&& o) noexcept : w_{o.w_[0], o.w_[1]} { o.w_[0] = o.w_[1] = 0; }
  Value& operator=(const Value& o) noexcept {
    Value copy(o);
    Swap(copy);
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    Value taken(std::move(o));
    Swap(taken);
    return *this;
  }
  ~Value() {
    if (shared()) Release(node());
  }

  static Value Bool(bool b);
  // A number given by its JSON text; the text is trusted to be a JSON number.
  static Value Number(std::string text);
  static Value Int(std::int64_t n);
  // The shortest text that reads back as f (the form of Go's encoding/json).
  // A NaN or infinity makes a value that the encoder refuses.
  static Value Float(double f);
  static Value String(std::string s);
  static Value Array(List elements);
  static Value Obj(Object members);
  static Value Obj(std::vector<std::pair<Key, Value>> members);

  Kind kind() const { return static_cast<Kind>(tag() & kKindMask); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_bool() const { return kind() == Kind::kBool; }

  // Member lookup: null when this is not an object or has no such member, so
  // chains such as doc["scores"]["kills"] never fail.
  const Value& operator[](std::string_view key) const;
  // Element lookup: null when this is not a list or i is out of range.
  const Value& at(std::size_t i) const;

  // Raw access for the encoder and tests; each gives an empty default when
  // the value is of another kind. A text's view stays valid while this value
  // is alive and unchanged (or, for a member or element, while its container
  // is).
  bool bool_value() const;
  std::string_view text() const;  // string contents or number text
  const List& list() const;
  const Object& object() const;

 private:
  struct Node;
  struct Builder;
  friend class Key;
  friend std::optional<Value> Decode(std::string_view, std::string*, bool, std::size_t);
  friend std::optional<Value> Decode(std::string_view, const Prune&, bool*, std::string*);

  static Key KeyOf(Value text);  // the key holding that text value

  // The tag, the last of the 16 bytes: the kind in the low bits, kShared
  // when the first 8 bytes are a node pointer, otherwise the length of the
  // text held from the first byte on in the high bits.
  static constexpr std::uint8_t kKindMask = 0x07;
  static constexpr std::uint8_t kShared = 0x08;
  static constexpr unsigned kLengthShift = 4;
  static constexpr std::size_t kInlineCapacity = 15;

  // The text value of `kind` (kString or kNumber), inline when it fits.
  static Value Text(Kind kind, std::string_view s) {
    Value v;
    v.SetText(kind, s);
    return v;
  }
  // Makes this null value the text value of `kind`.
  void SetText(Kind kind, std::string_view s);
  // A value holding a node whose one reference it takes over.
  static Value Shared(Kind kind, const Node* n);

  std::uint8_t tag() const { return reinterpret_cast<const unsigned char*>(w_)[15]; }
  bool shared() const { return (tag() & kShared) != 0; }
  const char* chars() const { return reinterpret_cast<const char*>(w_); }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(w_); }
  const Node* node() const {
    return reinterpret_cast<const Node*>(static_cast<std::uintptr_t>(w_[0]));
  }
  void Swap(Value& o) noexcept {
    std::swap(w_[0], o.w_[0]);
    std::swap(w_[1], o.w_[1]);
  }
  static void Retain(const Node* n);
  static void Release(const Node* n);

  std::uint64_t w_[2] = {0, 0};  // all zero: null
};

// The name of an object member. Held like a text value: up to 15 bytes in
// place, longer ones in a shared node, so that copies of a member (a record
// picking members from a client document) and the many repeats of one long
// name in a document share its bytes instead of copying them.
class Key {
 public:
  Key() = default;
  Key(std::string_view s) { v_.SetText(Value::Kind::kString, s); }  // NOLINT: implicit
  Key(const std::string& s) : Key(std::string_view(s)) {}           // NOLINT: implicit
  Key(const char* s) : Key(std::string_view(s)) {}                  // NOLINT: implicit

  // Valid while this key is alive and unchanged (or, for a member's key,
  // while its object is).
  std::string_view view() const {
    if (!v_.shared()) return std::string_view(v_.chars(), v_.tag() >> Value::kLengthShift);
    return v_.text();
  }
  operator std::string_view() const { return view(); }  // NOLINT: implicit
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }

  friend bool operator==(const Key& a, const Key& b) { return a.view() == b.view(); }
  friend bool operator==(const Key& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Key& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Key& a, const char* b) { return a.view() == b; }

 private:
  friend class Value;
  explicit Key(Value text) : v_(std::move(text)) {}
  Value v_;  // always a text
};

inline Key Value::KeyOf(Value text) { return Key(std::move(text)); }

// The members of an object, sorted by key in ascending byte order, each key
// once. The order is what the encoder writes, so it needs no sorting there.
class Object {
 public:
  using Member = std::pair<Key, Value>;

  Object() = default;
  // Takes members in any order; when a key occurs twice the later one counts.
  explicit Object(std::vector<Member> members);

  // The member's value, or nullptr when the object has no such member.
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }

 private:
  friend class Value;
  std::vector<Member> members_;
};

inline Value Value::Obj(std::vector<Object::Member> members) {
  return Obj(Object(std::move(members)));
}

// Parses the first JSON value of `bytes` (white space around it allowed).
// What follows that value is not examined unless `whole` is set, in which
// case anything but white space after it is an error. Returns nullopt and
// fills *err on malformed, truncated, empty or too deeply nested input, and
// on a document whose decoded form would cost more than `max_decoded` bytes
// (counted as kMaxDecodedBytes says) or that holds a list or object of more
// than kMaxElements (*err then starts with kTooLargeError). Such a document
// is given up before it holds more than a few times the larger of
// max_decoded and kMaxDecodedBytes / 4 in memory: one list or object grows
// that far before the budget is looked at again.
// A \u escape of a lone or mismatched UTF-16 surrogate decodes as U+FFFD,
// as bytes that are not UTF-8 are kept and encoded as U+FFFD.
std::optional<Value> Decode(std::string_view bytes, std::string* err = nullptr, bool whole = false,
                            std::size_t max_decoded = kMaxDecodedBytes);

// The members of a document's objects that a Decode leaves out: the
// objects reached from the document's top by `path`, one member name for
// each object on the way (a list, on the way or at its end, stands for each
// of its elements), keep only the members named in `keep`. The rest are read
// as JSON, so the document must still be one, but are not made and cost none
// of the budget (a list or object in them still holds at most kMaxElements).
struct Prune {
  std::span<const std::string_view> path;
  std::span<const std::string_view> keep;
};

// Decode with `prune`'s members left out; *pruned (when given) tells
// whether any was.
std::optional<Value> Decode(std::string_view bytes, const Prune& prune, bool* pruned,
                            std::string* err = nullptr);

// The start of Decode's error for a document over its budget.
inline constexpr std::string_view kTooLargeError = "the JSON document is too large";

// The tolerant conversions. None looks across kinds: a text holding digits is
// not a number, a number is not a text, a boolean is neither.
const Object* asMap(const Value& v);
const List* asList(const Value& v);
std::optional<std::string_view> asString(const Value& v);
std::optional<std::string_view> nonEmpty(const Value& v);
// A number text that is a plain base-10 integer in the signed 64-bit range.
std::optional<std::int64_t> asInt(const Value& v);
// A number text converted to the nearest double; fails above the double range.
std::optional<double> asNumber(const Value& v);
// x rounded to one decimal from its exact binary value, ties to even.
double round1(double x);
// A new object with those of `names` that `src` has (null members included).
// A src that is not an object counts as an empty one.
Value pick(const Value& src, std::span<const std::string_view> names);
inline Value pick(const Value& src, std::initializer_list<std::string_view> names) {
  return pick(src, std::span<const std::string_view>(names.begin(), names.size()));
}

// Encodes a value as the service expects it: members in ascending key order,
// no white space, < > & U+2028 U+2029 and control characters escaped, invalid
// UTF-8 replaced by U+FFFD, number texts unchanged. Fails (nullopt, *err) only
// for a number that has no JSON form, such as a NaN.
std::optional<std::string> Encode(const Value& v, std::string* err = nullptr);

// Outside text (a service's answer, say) in double quotes for a message, by
// the encoder's string escaping in a form for reading: valid UTF-8 stays as
// it is, < > & included, but for these escapes: \" and \\; \a \b \f \n \r \t
// \v, or \x and two hexadecimal digits, for the other ASCII control
// characters and DEL; \u escapes for the C1 control characters (U+0080 to
// U+009F) and U+2028 U+2029; \x and its value for each byte that is not
// UTF-8. Only the first `max_chars` characters are quoted, a byte that is
// not UTF-8 counting as one; the rest is left out.
std::string QuoteText(std::string_view s, std::size_t max_chars = std::string_view::npos);

}  // namespace corvane

#endif  // CORVANE_CORE_JSON_JSON_H_
