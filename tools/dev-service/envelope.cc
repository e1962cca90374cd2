#include "dev-service/envelope.h"

#include <optional>
#include <string>

#include "core/json/json.h"

namespace corvane::tools::service {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// The end of the string that starts at s[i] (a quote), past its closing quote.
std::size_t SkipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the value that starts at s[i]. Nesting is counted, not
// recursed into, so depth costs nothing here.
std::size_t SkipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
    return i;
  }
  std::size_t depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = SkipString(s, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return i;
}

}  // namespace

bool RawEvents(std::string_view body, std::vector<std::string_view>* out) {
  std::size_t i = SkipSpace(body, 0);
  if (i >= body.size() || body[i] != '{') return false;
  std::optional<std::string_view> events;
  i = SkipSpace(body, i + 1);
  while (i < body.size() && body[i] != '}') {
    std::size_t key_end = SkipString(body, i);
    std::optional<Value> key = Decode(body.substr(i, key_end - i));
    i = SkipSpace(body, key_end);
    if (i >= body.size() || body[i] != ':') return false;
    i = SkipSpace(body, i + 1);
    std::size_t value_end = SkipValue(body, i);
    if (value_end == i) return false;
    if (key && key->is_string() && key->text() == "events") {
      events = body.substr(i, value_end - i);
    }
    i = SkipSpace(body, value_end);
    if (i < body.size() && body[i] == ',') i = SkipSpace(body, i + 1);
  }
  if (!events || events->empty() || events->front() != '[') return false;
  std::string_view a = *events;
  out->clear();
  std::size_t j = SkipSpace(a, 1);
  while (j < a.size() && a[j] != ']') {
    std::size_t end = SkipValue(a, j);
    if (end == j) return false;
    out->push_back(a.substr(j, end - j));
    j = SkipSpace(a, end);
    if (j < a.size() && a[j] == ',') j = SkipSpace(a, j + 1);
  }
  return true;
}

}  // namespace corvane::tools::service
