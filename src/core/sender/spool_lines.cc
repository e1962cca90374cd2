#include "core/sender/spool_lines.h"

#include <optional>
#include <utility>

#include "core/json/json.h"
#include "core/text.h"

namespace corvane {

std::vector<queued> ParseSpoolLines(std::string_view text) {
  std::vector<queued> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    bool has_end = nl != std::string_view::npos;
    std::string_view line = rest.substr(0, has_end ? nl : rest.size());
    rest.remove_prefix(has_end ? nl + 1 : rest.size());
    // The line end counts towards the limit; a last line without one is held
    // to the same bound.
    if (line.size() + 1 > kSpoolMaxLine) continue;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Unicode white space, so a line padded by an editor still reads.
    line = text::TrimUnicodeSpace(line);
    if (line.empty()) continue;
    // The whole line must be the one value: its text goes into the envelope
    // unchanged, and trailing bytes would make the batch malformed.
    std::optional<Value> v = Decode(line, nullptr, /*whole=*/true);
    if (!v || !v->is_object()) continue;
    out.push_back(queued{std::move(*v), std::string(line)});
  }
  return out;
}

std::string SpoolLine(std::string_view raw) {
  std::string line;
  line.reserve(raw.size() + 1);
  line.append(raw).push_back('\n');
  return line;
}

std::string SpoolContent(const std::deque<queued>& pending) {
  std::size_t size = 0;
  for (const queued& q : pending) size += q.raw.size() + 1;
  std::string content;
  content.reserve(size);
  for (const queued& q : pending) content.append(q.raw).push_back('\n');
  return content;
}

}  // namespace corvane
