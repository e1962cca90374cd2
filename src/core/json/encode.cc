// The encoder: values as the service's JSON text, and the same string
// escaping, in its quoting form, for service text shown in messages.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/json/internal.h"
#include "core/json/json.h"
#include "core/text.h"

namespace corvane {

using json_internal::Spare;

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

// The two forms of a text between double quotes. kJson is what the service
// receives: < > & U+2028 U+2029 and the ASCII control characters as \u
// escapes (\b \f \n \r \t for those that have one), invalid UTF-8 as
// U+FFFD. kQuote shows outside text in a message: < > & stay as they are,
// the ASCII control characters and DEL take Go's one-letter escapes or \x
// and two hexadecimal digits, the C1 control characters and U+2028 U+2029
// are \u escapes, and each byte that is not UTF-8 is \x and its value.
enum class Style { kJson, kQuote };

// The bytes a text keeps as they are: ASCII from the space up but for the
// quote and the backslash, and for JSON < > & (DEL stays), for quoting DEL.
// Control characters, those and every byte of a multi-byte sequence take
// the slow path.
template <Style style>
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\'}) t[c] = false;
  if constexpr (style == Style::kJson) {
    for (unsigned char c : {'<', '>', '&'}) t[c] = false;
  } else {
    t[0x7F] = false;
  }
  return t;
}();

// Writes s between double quotes, escaped in the given style.
template <Style style>
void EscapeText(std::string_view s, Writer& w) {
  constexpr const std::array<bool, 256>& plain_byte = kPlain<style>;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Most keys and texts need no escape at all.
  std::size_t plain = 0;
  while (plain < n && plain_byte[p[plain]]) ++plain;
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
  constexpr const char* kHex = text::kLowerHexDigits;
  auto unicode = [&d](char32_t c) {
    d[0] = '\\';
    d[1] = 'u';
    d[2] = kHex[(c >> 12) & 0xF];
    d[3] = kHex[(c >> 8) & 0xF];
    d[4] = kHex[(c >> 4) & 0xF];
    d[5] = kHex[c & 0xF];
    d += 6;
  };
  auto byte = [&d](unsigned char c) {
    d[0] = '\\';
    d[1] = 'x';
    d[2] = kHex[c >> 4];
    d[3] = kHex[c & 0xF];
    d += 4;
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
    while (i < limit && plain_byte[p[i]]) ++i;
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
          if constexpr (style == Style::kQuote) {
            if (c == '\a') {
              two('a');
            } else if (c == '\v') {
              two('v');
            } else {
              byte(c);
            }
          } else {
            unicode(c);
          }
          break;
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: kept when it is valid UTF-8.
    char32_t cp = 0;
    const std::size_t len = text::DecodeUtf8(s, i, &cp);
    if (len == 0) {
      if constexpr (style == Style::kQuote) {
        byte(c);
      } else {
        unicode(text::kReplacement);
      }
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029 || (style == Style::kQuote && cp < 0xA0)) {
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
  while (plain < n && kPlain<Style::kJson>[p[plain]]) ++plain;
  if (plain != n) {
    if (comma) w.Put(',');
    EscapeText<Style::kJson>(key, w);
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
      EscapeText<Style::kJson>(v.text(), out);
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

// The buffer Encode writes into, kept from one call to the next.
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

std::string QuoteText(std::string_view s, std::size_t max_chars) {
  // The cut first: the bytes of the first max_chars characters.
  std::size_t end = 0;
  for (std::size_t k = 0; k < max_chars && end < s.size(); ++k) {
    char32_t r;
    const std::size_t n = text::DecodeUtf8(s, end, &r);
    end += n == 0 ? 1 : n;
  }
  std::string out;
  Writer w(out);
  EscapeText<Style::kQuote>(s.substr(0, end), w);
  out.resize(w.written().size());
  return out;
}

}  // namespace corvane
