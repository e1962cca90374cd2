#include "recorder/spool.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/fs.h"
#include "core/json/json.h"

namespace corvane {

namespace {

// One UTF-8 sequence at s[i]: its code point and length, or length 0 when
// the bytes there are not a valid sequence.
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t* r) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  char32_t v;
  if (c < 0x80) {
    *r = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    v = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF)) {
    return 0;
  }
  *r = v;
  return n;
}

// White space as Unicode defines it (the ASCII six, U+0085, U+00A0 and the
// Z category spaces), so a line padded by an editor still reads.
bool IsSpaceRune(char32_t r) {
  constexpr char32_t kSpaces[] = {'\t', '\n',   '\v',   '\f',   '\r',   ' ',    0x85,
                                  0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::find(std::begin(kSpaces), std::end(kSpaces), r) != std::end(kSpaces) ||
         (r >= 0x2000 && r <= 0x200A);
}

std::string_view TrimSpace(std::string_view s) {
  // Leading: rune by rune from the front.
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    std::size_t n = DecodeRune(s, i, &r);
    if (n == 0 || !IsSpaceRune(r)) break;
    i += n;
  }
  s.remove_prefix(i);
  // Trailing: find the start of the last sequence (at most 4 bytes back).
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t r;
    std::size_t n = DecodeRune(s, start, &r);
    if (n == 0 || start + n != s.size() || !IsSpaceRune(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

std::string spoolTempPath(const std::string& spool) { return spool + ".tmp"; }

std::vector<queued> readSpool(const std::string& spool) {
  std::vector<queued> out;
  std::string contents, err;
  // A read error keeps what was read before it; a cut last line then fails
  // to decode and is skipped like any other damaged line.
  bool missing = false;
  if (!platform::ReadWholeFile(spool, &contents, &err, &missing) && missing) return out;
  std::string_view rest = contents;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    bool has_end = nl != std::string_view::npos;
    std::string_view line = rest.substr(0, has_end ? nl : rest.size());
    rest.remove_prefix(has_end ? nl + 1 : rest.size());
    // The line end counts towards the limit; a last line without one is held
    // to the same bound.
    if (line.size() + 1 > kSpoolMaxLine) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimSpace(line);
    if (line.empty()) continue;
    // The whole line must be the one value: its text goes into the envelope
    // unchanged, and trailing bytes would make the batch malformed.
    std::optional<Value> v = Decode(line, nullptr, /*whole=*/true);
    if (!v || !v->is_object()) continue;
    out.push_back(queued{std::move(*v), std::string(line)});
  }
  return out;
}

bool spoolAppend(const std::string& spool, std::string_view raw) {
  std::string line;
  line.reserve(raw.size() + 1);
  line.append(raw).push_back('\n');
  return platform::AppendToFile(spool, line);
}

bool spoolRewrite(const std::string& spool, const std::deque<queued>& pending, std::string* err) {
  std::size_t size = 0;
  for (const queued& q : pending) size += q.raw.size() + 1;
  std::string content;
  content.reserve(size);
  for (const queued& q : pending) content.append(q.raw).push_back('\n');
  std::string tmp = spoolTempPath(spool);
  if (!platform::WriteFileTruncate(tmp, content)) {
    if (err) *err = "cannot write " + tmp;
    return false;
  }
  if (!platform::RenameFile(tmp, spool)) {
    if (err) *err = "cannot rename " + tmp + " to " + spool;
    return false;
  }
  return true;
}

}  // namespace corvane
