// Small text helpers shared by the whole program: UTF-8 decoding and
// encoding, case-blind comparison of ASCII names, white space trimming as
// Unicode defines it, and hexadecimal digits. One of each, so every reader of
// outside text treats the same bytes the same way.
#ifndef CORVANE_CORE_TEXT_H_
#define CORVANE_CORE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::text {

// ---- UTF-8 ----

// The code point that stands for what cannot be decoded.
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the UTF-8 sequence that starts at s[i] (i < s.size()) into *r and
// returns its length (1 to 4). Returns 0, leaving *r alone, when the bytes
// there are not a valid sequence: a stray continuation byte, an overlong
// form, a surrogate, a code point above U+10FFFF, or a sequence cut short.
// Inline: the encoder calls it for every character above ASCII.
inline std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* r);

// The start of the sequence that ends `s`: the last byte, or up to three
// bytes before it when those are the lead of a sequence. Only a candidate:
// DecodeUtf8 at it tells whether it is one whole sequence.
std::size_t LastSequenceStart(std::string_view s);

// Appends code point `r` as UTF-8; false (nothing appended) for surrogates
// and code points above U+10FFFF.
bool AppendUtf8(char32_t r, std::string* out);

// `s` with every byte that is not part of a valid sequence replaced by
// U+FFFD, one for each such byte.
std::string ToValidUtf8(std::string_view s);

// Outside text for a console line: at most `max_chars` characters, each
// control character (C0, DEL, C1, U+2028, U+2029) written as an escape
// ("\x1b", "\u0085") and each byte that is not UTF-8 as U+FFFD, so no text
// from outside can move the cursor, colour or break the line; "..." marks a
// cut. Plain text comes out unchanged.
std::string Printable(std::string_view s, std::size_t max_chars = static_cast<std::size_t>(-1));

// ---- Case and space ----

// ASCII letters folded to lower case, all other bytes compared as they are.
char LowerAscii(char c);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix);

// White space as Unicode defines it: the ASCII six (tab, line feed, vertical
// tab, form feed, carriage return, space), U+0085, U+00A0 and the Z category
// spaces.
bool IsUnicodeSpace(char32_t r);

// `s` without the Unicode white space at either end (bytes that are not
// valid UTF-8 end the trimming).
std::string_view TrimUnicodeSpace(std::string_view s);

// ---- Hexadecimal ----

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1.
int HexValue(char c);

// Appends the `digits` lowest hexadecimal digits of `v`, most significant
// first, in lower case unless `upper`.
void AppendHex(std::string* out, unsigned long long v, int digits, bool upper = false);

// Each byte as two lower-case hexadecimal digits.
std::string HexBytes(const unsigned char* bytes, std::size_t n);

// ---- Definitions of the inline functions ----

inline std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* r) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    *r = c;
    return 1;
  }
  std::size_t n;
  char32_t v;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *r = v;
  return n;
}

}  // namespace corvane::text

#endif  // CORVANE_CORE_TEXT_H_
