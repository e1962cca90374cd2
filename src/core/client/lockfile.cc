#include "core/client/lockfile.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/text.h"

namespace corvane {

bool ParseLockfile(std::string_view contents, credentials* out, std::string* err) {
  std::string_view rest = text::TrimUnicodeSpace(contents);
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts.size() != 5 || parts[2].empty() || parts[3].empty() ||
      parts[3].size() > kMaxLockfilePassword) {
    if (err) *err = "unexpected League Client lockfile format";
    return false;
  }
  out->port = std::string(parts[2]);
  out->password = std::string(parts[3]);
  return true;
}

namespace {

// A YAML double-quoted scalar's contents (after the opening quote) up to
// its closing quote; the escapes a path may hold are understood.
std::optional<std::string> doubleQuoted(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    std::size_t digits = 0;
    switch (s[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case '/':
        out.push_back('/');
        break;
      case ' ':
        out.push_back(' ');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;  // nothing a folder name would need
    }
    if (digits == 0) continue;
    if (s.size() - i - 1 < digits) return std::nullopt;
    char32_t cp = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      int v = text::HexValue(s[++i]);
      if (v < 0) return std::nullopt;
      cp = cp * 16 + static_cast<char32_t>(v);
    }
    if (!text::AppendUtf8(cp, &out)) return std::nullopt;
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::string> singleQuoted(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\'') {
      out.push_back(s[i]);
    } else if (i + 1 < s.size() && s[i + 1] == '\'') {
      out.push_back('\'');
      ++i;
    } else {
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> installPathFromMetadata(std::string_view yaml) {
  constexpr std::string_view kKey = "product_install_full_path:";
  if (yaml.substr(0, 3) == "\xEF\xBB\xBF") yaml.remove_prefix(3);  // a byte order mark
  while (!yaml.empty()) {
    std::size_t eol = yaml.find('\n');
    std::string_view line = yaml.substr(0, eol);
    yaml = eol == std::string_view::npos ? std::string_view() : yaml.substr(eol + 1);
    // Only the top-level key: nested settings may reuse the name.
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view value = line.substr(kKey.size());
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    if (!value.empty() && value.front() != ' ' && value.front() != '\t') continue;  // a longer key
    std::size_t start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;  // empty, or a block below
    value.remove_prefix(start);
    std::optional<std::string> out;
    if (value.front() == '"') {
      out = doubleQuoted(value.substr(1));
    } else if (value.front() == '\'') {
      out = singleQuoted(value.substr(1));
    } else if (value.front() == '|' || value.front() == '>' || value.front() == '&' ||
               value.front() == '*' || value.front() == '!') {
      return std::nullopt;  // block scalars, anchors, tags: not what the Riot Client writes
    } else {
      // A plain scalar ends at a comment (" #") and loses trailing blanks.
      std::size_t comment = value.find(" #");
      if (comment == std::string_view::npos) comment = value.find("\t#");
      value = value.substr(0, comment);
      value = value.substr(0, value.find_last_not_of(" \t") + 1);
      out = std::string(value);
    }
    if (!out || out->empty() || out->find('\0') != std::string::npos) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                      (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                      std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string basicAuth(const credentials& c) {
  return "Basic " + base64Encode("riot:" + c.password);
}

}  // namespace corvane
