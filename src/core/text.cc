/*
 * Cleans, trims, compares and prints outside text without trusting it to be valid UTF-8. The
 * walking functions decode one sequence at a time with DecodeUtf8 and step on by its length; a
 * length of 0 marks a bad byte, which the rewriting functions replace and the trimming stops at.
 * The functions share no state, so calls may come in any order.
 */
#include "core/text.h"

namespace corvane::text {

// `s` must not be empty: size() - 1 would wrap around and the loop would index out of bounds.
std::size_t LastSequenceStart(std::string_view s) {
  std::size_t start = s.size() - 1;
  // Steps back over continuation bytes (10xxxxxx), three at most. For 61 E3 80 80 start goes 3, 2,
  // 1 and stops at the lead byte E3.
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

bool AppendUtf8(char32_t r, std::string* out) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) return false;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t r;
    std::size_t n = DecodeUtf8(s, i, &r);
    if (n == 0) {
      AppendUtf8(kReplacement, &out);
      // One byte only, so decoding resumes at the very next byte and a valid sequence after a bad
      // byte survives.
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    std::size_t n = DecodeUtf8(s, i, &r);
    // n is tested first because a failed decode leaves r unset.
    if (n == 0 || !IsUnicodeSpace(r)) break;
    i += n;
  }
  s.remove_prefix(i);
  while (!s.empty()) {
    std::size_t start = LastSequenceStart(s);
    char32_t r;
    std::size_t n = DecodeUtf8(s, start, &r);
    // The sequence must reach the end exactly. In 20 80 the candidate is the space, but it decodes
    // to 1 byte of 2, so the stray 80 stops the trimming.
    if (n == 0 || start + n != s.size() || !IsUnicodeSpace(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHex(std::string* out, unsigned long long v, int digits, bool upper) {
  const char* d = upper ? kUpperHexDigits : kLowerHexDigits;
  // With 4 digits the shifts are 12, 8, 4, 0, so 0x85 gives "0085".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out->push_back(d[(v >> shift) & 0xF]);
}

std::string HexBytes(const unsigned char* bytes, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) AppendHex(&out, bytes[i], 2);
  return out;
}

std::string Printable(std::string_view s, std::size_t max_chars) {
  std::string out;
  std::size_t i = 0;
  // n counts decoded characters or bad bytes, not output bytes: an escape such as "\x1b" uses up
  // one.
  for (std::size_t n = 0; i < s.size() && n < max_chars; ++n) {
    char32_t r = 0;
    std::size_t len = DecodeUtf8(s, i, &r);
    if (len == 0) {
      AppendUtf8(kReplacement, &out);
      ++i;
      continue;
    }
    if (r < 0x20 || r == 0x7f) {
      out.append("\\x");
      AppendHex(&out, r, 2);
    } else if ((r >= 0x80 && r <= 0x9f) || r == 0x2028 || r == 0x2029) {
      out.append("\\u");
      AppendHex(&out, r, 4);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  // Input is left over only when max_chars ended the loop.
  if (i < s.size()) out.append("...");
  return out;
}

}  // namespace corvane::text
