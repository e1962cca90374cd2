#include "core/json/json.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>

#include "core/port.h"

// Under AddressSanitizer, cached node blocks are marked as freed memory.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_JSON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_JSON_ASAN 1
#endif
#endif
#ifdef CORVANE_JSON_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace corvane {

static_assert(sizeof(Value) == 16, "a value is a node pointer or 15 bytes of text, and a tag");

// The shared part of a value: a long text, or a non-empty list or object.
// One allocation each; a text's bytes follow its header.
struct Value::Node {
  struct Text;
  struct Container;
  struct ListNode;
  struct ObjectNode;

  explicit Node(Kind k) : kind(k) {}

  mutable std::atomic<std::size_t> refs{1};
  const Kind kind;

  // Memory for nodes: small blocks come from a per-thread cache.
  static void* Allocate(std::size_t bytes);
  static void Free(void* p, std::size_t bytes);

  static const Node* NewText(Kind kind, std::string_view s);
  // Frees n, whose last reference is gone, and every node only it held.
  static void Destroy(const Node* n);
};

struct Value::Node::Text : Node {
  Text(Kind k, std::size_t n) : Node(k), size(n) {}
  const char* chars() const { return reinterpret_cast<const char*>(this + 1); }
  char* chars() { return reinterpret_cast<char*>(this + 1); }
  const std::size_t size;
};

struct Value::Node::Container : Node {
  using Node::Node;
  // Links the containers waiting to be freed, so that freeing a deep value
  // needs neither recursion nor memory.
  Container* next_dead = nullptr;
};

struct Value::Node::ListNode : Container {
  explicit ListNode(List l) : Container(Kind::kList), list(std::move(l)) {}
  List list;
};

struct Value::Node::ObjectNode : Container {
  explicit ObjectNode(Object o) : Container(Kind::kObject), object(std::move(o)) {}
  Object object;
};

namespace {

// Copies n bytes. Short texts, the most common, take two fixed-size copies
// that may overlap, cheaper than a call to memcpy.
inline void CopyText(char* d, const char* p, std::size_t n) {
  if (n > 16) {
    std::memcpy(d, p, n);
  } else if (n >= 8) {
    std::memcpy(d, p, 8);
    std::memcpy(d + n - 8, p + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, p, 4);
    std::memcpy(d + n - 4, p + n - 4, 4);
  } else if (n > 0) {
    d[0] = p[0];
    d[n / 2] = p[n / 2];
    d[n - 1] = p[n - 1];
  }
}

const Value kNull;
const List kEmptyList;
const Object kEmptyObject;
constexpr char kNoText[] = "";

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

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
int CompareKeys(std::string_view a, std::string_view b) {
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

bool KeyLess(const Object::Member& a, const Object::Member& b) {
  return CompareKeys(a.first, b.first) < 0;
}

// The first 8 bytes of a key (zeros past its end) as a number that orders
// like the bytes do. Keys whose prefixes differ are ordered by them alone.
std::uint64_t KeyPrefix(std::string_view k) {
  std::uint64_t x = Word(k.data(), std::min<std::size_t>(k.size(), 8));
  // Byte-swapped so the first byte is the most significant.
  x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
  return (x << 32) | (x >> 32);
}

// Whether a and b, of the same size n, hold the same bytes.
bool SameBytes(const char* a, const char* b, std::size_t n) {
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

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if constexpr (kLittleEndian) {
    return SameBytes(a.data(), b.data(), a.size());
  } else {
    return a == b;
  }
}

// Whether the keys of `members` are strictly ascending.
bool StrictlyAscending(const std::vector<Object::Member>& members) {
  if (members.size() < 2) return true;
  if constexpr (kLittleEndian) {
    std::uint64_t prev = KeyPrefix(members[0].first);
    for (std::size_t i = 1; i < members.size(); ++i) {
      const std::uint64_t cur = KeyPrefix(members[i].first);
      if (prev > cur || (prev == cur && !KeyLess(members[i - 1], members[i]))) return false;
      prev = cur;
    }
    return true;
  } else {
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!KeyLess(members[i - 1], members[i])) return false;
    }
    return true;
  }
}

const Object::Member* FindMember(const Object& o, std::string_view key) {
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

// Freed node blocks, kept for reuse by the thread that freed them: a
// document's nodes are made and freed by the hundred, and the general
// allocator keeps only a few blocks of a size at hand. Two sizes: containers
// and number texts fit the first, most other texts the second. The bound
// matters where one thread frees what another made (the recorder's loop
// drops what the socket reader decoded): that thread's cache only fills.
constexpr std::size_t kBlockBytes[] = {64, 128};
constexpr std::size_t kMaxCachedBlocks = 256;  // of each size, per thread

struct FreeBlock {
  FreeBlock* next;
};

// A thread's cache: the free blocks of each size.
struct BlockCache {
  FreeBlock* head[2];
  std::size_t count[2];
};

void EmptyCache(BlockCache* c) {
  for (std::size_t k = 0; k < 2; ++k) {
    while (FreeBlock* b = c->head[k]) {
#ifdef CORVANE_JSON_ASAN
      ASAN_UNPOISON_MEMORY_REGION(b, kBlockBytes[k]);
#endif
      c->head[k] = b->next;
      ::operator delete(b);
    }
    c->count[k] = 0;
  }
}

// The cache lives on the heap behind a plain, trivially destructible
// thread-local pointer, and the port's thread-end hook, handed the cache
// itself, releases it when the thread ends (MinGW runs thread_local
// destructors after the thread's storage is gone, so a destructor of our own
// could find a fresh, empty cache there). Once it is released, blocks freed
// later on the thread (by thread_local objects destroyed after it) go
// straight back.
thread_local BlockCache* tls_cache = nullptr;
thread_local bool tls_cache_released = false;

void ReleaseCache(void* p) {
  auto* c = static_cast<BlockCache*>(p);
  EmptyCache(c);
  delete c;
  tls_cache = nullptr;
  tls_cache_released = true;
}

// The thread's cache, made at its first allocation or free (so its release
// is arranged while the thread runs, not while it ends); null once released
// or when none can be had: blocks then come from and go straight back to
// the heap.
BlockCache* ThreadCache() {
  if (tls_cache != nullptr) return tls_cache;
  if (tls_cache_released) return nullptr;
  auto* c = new (std::nothrow) BlockCache{{nullptr, nullptr}, {0, 0}};
  if (c == nullptr) return nullptr;
  if (!port::AtThreadEnd(&ReleaseCache, c)) {
    delete c;
    return nullptr;
  }
  tls_cache = c;
  return c;
}

int BlockSize(std::size_t bytes) {
  return bytes <= kBlockBytes[0] ? 0 : bytes <= kBlockBytes[1] ? 1 : -1;
}

}  // namespace

void* Value::Node::Allocate(std::size_t bytes) {
  static_assert(sizeof(ListNode) <= kBlockBytes[0] && sizeof(ObjectNode) <= kBlockBytes[0],
                "containers take the small block");
  const int k = BlockSize(bytes);
  if (k < 0) return ::operator new(bytes);
  if (BlockCache* c = ThreadCache()) {
    if (FreeBlock* b = c->head[k]) {
#ifdef CORVANE_JSON_ASAN
      ASAN_UNPOISON_MEMORY_REGION(b, kBlockBytes[k]);
#endif
      c->head[k] = b->next;
      --c->count[k];
      return b;
    }
  }
  return ::operator new(kBlockBytes[k]);
}

void Value::Node::Free(void* p, std::size_t bytes) {
  const int k = BlockSize(bytes);
  BlockCache* c = k < 0 ? nullptr : ThreadCache();
  if (c == nullptr || c->count[k] >= kMaxCachedBlocks) {
    ::operator delete(p);
    return;
  }
  auto* b = static_cast<FreeBlock*>(p);
  b->next = c->head[k];
  c->head[k] = b;
  ++c->count[k];
#ifdef CORVANE_JSON_ASAN
  // A cached block is still freed memory to whoever held its node.
  ASAN_POISON_MEMORY_REGION(b, kBlockBytes[k]);
#endif
}

const Value::Node* Value::Node::NewText(Kind kind, std::string_view s) {
  void* mem = Allocate(sizeof(Text) + s.size());
  Text* t = new (mem) Text(kind, s.size());
  std::memcpy(t->chars(), s.data(), s.size());
  return t;
}

void Value::Node::Destroy(const Node* n) {
  // Sole owner: the node and what it holds may be changed and freed.
  auto free_text = [](const Node* t) {
    const std::size_t bytes = sizeof(Text) + static_cast<const Text*>(t)->size;
    static_cast<const Text*>(t)->~Text();
    Free(const_cast<Node*>(t), bytes);
  };
  if (n->kind != Kind::kList && n->kind != Kind::kObject) {
    free_text(n);
    return;
  }
  Container* pending = static_cast<Container*>(const_cast<Node*>(n));
  pending->next_dead = nullptr;
  while (pending != nullptr) {
    Container* c = pending;
    pending = c->next_dead;
    // Each child gives up its reference here and is left null, so that the
    // container's own destruction below does not recurse into it.
    auto drop = [&pending, &free_text](Value& child) {
      if (!child.shared()) return;
      const Node* k = child.node();
      child.w_[0] = child.w_[1] = 0;
      if (k->refs.load(std::memory_order_acquire) != 1 &&
          k->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
      }
      if (k->kind != Kind::kList && k->kind != Kind::kObject) {
        free_text(k);
        return;
      }
      Container* kc = static_cast<Container*>(const_cast<Node*>(k));
      kc->next_dead = pending;
      pending = kc;
    };
    if (c->kind == Kind::kList) {
      auto* l = static_cast<ListNode*>(c);
      for (Value& e : l->list) drop(e);
      l->~ListNode();
      Free(l, sizeof(ListNode));
    } else {
      auto* o = static_cast<ObjectNode*>(c);
      for (const Object::Member& m : o->object) drop(const_cast<Value&>(m.second));
      o->~ObjectNode();
      Free(o, sizeof(ObjectNode));
    }
  }
}

void Value::Retain(const Node* n) { n->refs.fetch_add(1, std::memory_order_relaxed); }

void Value::Release(const Node* n) {
  // A count of one is this value's own reference: no other can copy it
  // meanwhile, so the node is freed without an atomic write.
  if (n->refs.load(std::memory_order_acquire) == 1 ||
      n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Node::Destroy(n);
  }
}

Value Value::Shared(Kind kind, const Node* n) {
  Value v;
  v.w_[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n));
  v.bytes()[15] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | kShared);
  return v;
}

void Value::SetText(Kind kind, std::string_view s) {
  const std::size_t n = s.size();
  if (n > kInlineCapacity) {
    w_[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(Node::NewText(kind, s)));
    bytes()[15] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | kShared);
    return;
  }
  const auto tag = static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | (n << kLengthShift));
  if constexpr (kLittleEndian) {
    // Both words made in registers, then stored once each.
    w_[0] = Word(s.data(), std::min<std::size_t>(n, 8));
    w_[1] = (n > 8 ? Word(s.data() + 8, n - 8) : 0) | (std::uint64_t{tag} << 56);
  } else {
    std::memcpy(bytes(), s.data(), n);
    bytes()[15] = tag;
  }
}

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  // Documents of the client and the game, and our own records, come with
  // their keys in order already: then there is nothing to sort or drop.
  if (StrictlyAscending(members_)) return;
  auto less = KeyLess;
  if (members_.size() <= 16) {
    // Records and picked members: a few members, where std::stable_sort's
    // buffer allocation costs more than the sorting. Insertion sort is stable.
    for (std::size_t i = 1; i < members_.size(); ++i) {
      for (std::size_t j = i; j > 0 && less(members_[j], members_[j - 1]); --j) {
        std::swap(members_[j], members_[j - 1]);
      }
    }
  } else {
    std::stable_sort(members_.begin(), members_.end(), less);
  }
  // Of equal keys keep the last one given, as a JSON reader does.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i + 1].first == members_[i].first) continue;
    if (out != i) members_[out] = std::move(members_[i]);
    ++out;
  }
  members_.resize(out);
}

const Value* Object::find(std::string_view key) const {
  const Member* m = FindMember(*this, key);
  return m != nullptr ? &m->second : nullptr;
}

Value Value::Bool(bool b) {
  Value v;
  v.bytes()[0] = b ? 1 : 0;
  v.bytes()[15] = static_cast<std::uint8_t>(Kind::kBool);
  return v;
}

Value Value::Number(std::string text) { return Text(Kind::kNumber, text); }

Value Value::Int(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return Text(Kind::kNumber, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

Value Value::Float(double f) {
  if (!std::isfinite(f)) {
    // Kept as a number text the encoder recognises and refuses.
    return Text(Kind::kNumber, std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf"));
  }
  // Go's float64 form: shortest round-trip digits, plain notation unless the
  // magnitude is below 1e-6 or at least 1e21, and "e-07" shortened to "e-7".
  double a = std::fabs(f);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(r.ptr - buf);
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  return Text(Kind::kNumber, std::string_view(buf, n));
}

Value Value::String(std::string s) { return Text(Kind::kString, s); }

Value Value::Array(List elements) {
  if (elements.empty()) {
    Value v;
    v.bytes()[15] = static_cast<std::uint8_t>(Kind::kList);
    return v;
  }
  return Shared(Kind::kList,
                new (Node::Allocate(sizeof(Node::ListNode))) Node::ListNode(std::move(elements)));
}

Value Value::Obj(Object members) {
  if (members.empty()) {
    Value v;
    v.bytes()[15] = static_cast<std::uint8_t>(Kind::kObject);
    return v;
  }
  return Shared(Kind::kObject, new (Node::Allocate(sizeof(Node::ObjectNode)))
                                   Node::ObjectNode(std::move(members)));
}

const Value& Value::operator[](std::string_view key) const {
  if (kind() != Kind::kObject || !shared()) return kNull;
  const Value* v = static_cast<const Node::ObjectNode*>(node())->object.find(key);
  return v ? *v : kNull;
}

const Value& Value::at(std::size_t i) const {
  if (kind() != Kind::kList || !shared()) return kNull;
  const List& l = static_cast<const Node::ListNode*>(node())->list;
  return i < l.size() ? l[i] : kNull;
}

bool Value::bool_value() const { return kind() == Kind::kBool && chars()[0] != 0; }

std::string_view Value::text() const {
  Kind k = kind();
  if (k != Kind::kString && k != Kind::kNumber) return std::string_view(kNoText, 0);
  if (shared()) {
    const auto* t = static_cast<const Node::Text*>(node());
    return std::string_view(t->chars(), t->size);
  }
  return std::string_view(chars(), tag() >> kLengthShift);
}

const List& Value::list() const {
  if (kind() != Kind::kList || !shared()) return kEmptyList;
  return static_cast<const Node::ListNode*>(node())->list;
}

const Object& Value::object() const {
  if (kind() != Kind::kObject || !shared()) return kEmptyObject;
  return static_cast<const Node::ObjectNode*>(node())->object;
}

// ---------------------------------------------------------------------------
// Decoding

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
namespace {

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

}  // namespace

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

// ---------------------------------------------------------------------------
// Conversions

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

// ---------------------------------------------------------------------------
// Encoding

namespace {

const char kHex[] = "0123456789abcdef";

// The bytes a string's text keeps as they are: printable ASCII other than
// " \ < > &. Control characters, those five and every byte of a multi-byte
// sequence take the slow path.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

// The text being written: a string whose size runs ahead of what is written,
// so that writing needs one capacity check per piece and no library call.
class Writer {
 public:
  explicit Writer(std::string& s) : s_(s) {}
  std::string_view written() const { return std::string_view(s_.data(), n_); }
  // Room for k more bytes at the returned pointer; Advance says how many
  // were used.
  char* Room(std::size_t k) {
    if (k > s_.size() - n_) Grow(k);
    return s_.data() + n_;
  }
  void Advance(std::size_t k) { n_ += k; }
  void Put(char c) {
    *Room(1) = c;
    ++n_;
  }
  void Put(std::string_view v) {
    CopyText(Room(v.size()), v.data(), v.size());
    n_ += v.size();
  }

 private:
  void Grow(std::size_t k) { s_.resize(std::max({s_.size() * 2, n_ + k, std::size_t(256)})); }
  std::string& s_;
  std::size_t n_ = 0;
};

void EscapeString(std::string_view s, Writer& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Most keys and texts need no escape at all.
  std::size_t plain = 0;
  while (plain < n && kPlain[p[plain]]) ++plain;
  if (plain == n) {
    char* d = w.Room(n + 2);
    d[0] = '"';
    CopyText(d + 1, s.data(), n);
    d[n + 1] = '"';
    w.Advance(n + 2);
    return;
  }
  // Room is taken a piece of the text at a time, for the worst case: every
  // byte written as a six-byte \u escape. A step that starts in a piece
  // consumes up to 4 bytes, so it may end 3 bytes past it.
  constexpr std::size_t kPiece = 4096;
  std::size_t limit = 0;
  char* begin = nullptr;
  char* d = nullptr;
  auto take_room = [&](std::size_t i) {
    if (begin != nullptr) w.Advance(static_cast<std::size_t>(d - begin));
    const std::size_t piece = std::min(n - i, kPiece);
    begin = d = w.Room(6 * (piece + 3) + 2);
    limit = i + piece;
  };
  take_room(0);
  *d++ = '"';
  auto unicode = [&d](unsigned c) {
    d[0] = '\\';
    d[1] = 'u';
    d[2] = kHex[(c >> 12) & 0xF];
    d[3] = kHex[(c >> 8) & 0xF];
    d[4] = kHex[(c >> 4) & 0xF];
    d[5] = kHex[c & 0xF];
    d += 6;
  };
  auto two = [&d](char c) {
    d[0] = '\\';
    d[1] = c;
    d += 2;
  };
  std::size_t i = 0;
  while (i < n) {
    if (i >= limit) take_room(i);
    std::size_t start = i;
    while (i < limit && kPlain[p[i]]) ++i;
    if (i > start) {
      CopyText(d, s.data() + start, i - start);
      d += i - start;
      if (i == limit) continue;
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          two('"');
          break;
        case '\\':
          two('\\');
          break;
        case '\b':
          two('b');
          break;
        case '\f':
          two('f');
          break;
        case '\n':
          two('n');
          break;
        case '\r':
          two('r');
          break;
        case '\t':
          two('t');
          break;
        default:
          unicode(c);
          break;
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: kept when it is valid UTF-8.
    std::size_t len = 0;
    unsigned cp = 0;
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
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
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
      unicode(0xFFFD);
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      unicode(cp);
      i += len;
    } else {
      std::memcpy(d, s.data() + i, len);
      d += len;
      i += len;
    }
  }
  *d++ = '"';
  w.Advance(static_cast<std::size_t>(d - begin));
}

// A member's key and colon, after a comma unless it is the first: in one
// piece when the key needs no escape, as keys seldom do.
void WriteKey(std::string_view key, bool comma, Writer& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t n = key.size();
  std::size_t plain = 0;
  while (plain < n && kPlain[p[plain]]) ++plain;
  if (plain != n) {
    if (comma) w.Put(',');
    EscapeString(key, w);
    w.Put(':');
    return;
  }
  char* d = w.Room(n + 4);
  char* q = d;
  if (comma) *q++ = ',';
  *q++ = '"';
  CopyText(q, key.data(), n);
  q += n;
  *q++ = '"';
  *q++ = ':';
  w.Advance(static_cast<std::size_t>(q - d));
}

bool EncodeTo(const Value& v, Writer& out, std::size_t depth, std::string* err) {
  // Values come from Decode (bounded) plus a few levels of records around
  // them; anything deeper was built by mistake and is refused, not recursed.
  if (depth > kMaxDepth + 64) {
    if (err) *err = "json: value nested too deeply";
    return false;
  }
  switch (v.kind()) {
    case Value::Kind::kNull:
      out.Put("null");
      return true;
    case Value::Kind::kBool:
      out.Put(v.bool_value() ? std::string_view("true") : std::string_view("false"));
      return true;
    case Value::Kind::kNumber: {
      std::string_view t = v.text();
      if (t.empty() || t == "NaN" || t == "+Inf" || t == "-Inf") {
        if (err) *err = "json: unsupported value: " + std::string(t);
        return false;
      }
      out.Put(t);
      return true;
    }
    case Value::Kind::kString:
      EscapeString(v.text(), out);
      return true;
    case Value::Kind::kList: {
      out.Put('[');
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out.Put(',');
        first = false;
        if (!EncodeTo(e, out, depth + 1, err)) return false;
      }
      out.Put(']');
      return true;
    }
    case Value::Kind::kObject: {
      out.Put('{');
      bool first = true;
      for (const auto& [key, member] : v.object()) {
        WriteKey(key, !first, out);
        first = false;
        if (!EncodeTo(member, out, depth + 1, err)) return false;
      }
      out.Put('}');
      return true;
    }
  }
  return true;
}

}  // namespace

namespace {
Spare<std::string> spare_scratch;
}  // namespace

std::optional<std::string> Encode(const Value& v, std::string* err) {
  // Written into a kept buffer, then copied once into a string of the exact
  // size: a record's text grows without reallocations.
  constexpr std::size_t kKeptScratch = 1 << 20;
  std::unique_ptr<std::string> scratch = spare_scratch.Take();
  Writer w(*scratch);
  const bool ok = EncodeTo(v, w, 0, err);
  std::optional<std::string> out;
  if (ok) out.emplace(w.written());
  if (scratch->size() > kKeptScratch) std::string().swap(*scratch);
  spare_scratch.Put(std::move(scratch));
  return out;
}

}  // namespace corvane
