// The value type: its shared nodes, objects with their sorted members, and
// the constructors and accessors of values.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "core/json/internal.h"
#include "core/json/json.h"
#include "core/json/node_cache.h"

namespace corvane {

using json_internal::AllocateNode;
using json_internal::CompareKeys;
using json_internal::FindMember;
using json_internal::FreeNode;
using json_internal::kBlockBytes;
using json_internal::kLittleEndian;
using json_internal::Word;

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

const Value kNull;
const List kEmptyList;
const Object kEmptyObject;
constexpr char kNoText[] = "";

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

}  // namespace

const Value::Node* Value::Node::NewText(Kind kind, std::string_view s) {
  void* mem = AllocateNode(sizeof(Text) + s.size());
  Text* t = new (mem) Text(kind, s.size());
  std::memcpy(t->chars(), s.data(), s.size());
  return t;
}

void Value::Node::Destroy(const Node* n) {
  // Sole owner: the node and what it holds may be changed and freed.
  auto free_text = [](const Node* t) {
    const std::size_t bytes = sizeof(Text) + static_cast<const Text*>(t)->size;
    static_cast<const Text*>(t)->~Text();
    FreeNode(const_cast<Node*>(t), bytes);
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
      FreeNode(l, sizeof(ListNode));
    } else {
      auto* o = static_cast<ObjectNode*>(c);
      for (const Object::Member& m : o->object) drop(const_cast<Value&>(m.second));
      o->~ObjectNode();
      FreeNode(o, sizeof(ObjectNode));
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
  static_assert(
      sizeof(Node::ListNode) <= kBlockBytes[0] && sizeof(Node::ObjectNode) <= kBlockBytes[0],
      "containers take the small block");
  if (elements.empty()) {
    Value v;
    v.bytes()[15] = static_cast<std::uint8_t>(Kind::kList);
    return v;
  }
  return Shared(Kind::kList,
                new (AllocateNode(sizeof(Node::ListNode))) Node::ListNode(std::move(elements)));
}

Value Value::Obj(Object members) {
  if (members.empty()) {
    Value v;
    v.bytes()[15] = static_cast<std::uint8_t>(Kind::kObject);
    return v;
  }
  return Shared(Kind::kObject,
                new (AllocateNode(sizeof(Node::ObjectNode))) Node::ObjectNode(std::move(members)));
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

}  // namespace corvane
