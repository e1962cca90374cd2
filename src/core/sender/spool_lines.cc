#include "core/sender/spool_lines.h"

#include <optional>
#include <utility>

#include "core/json/json.h"
#include "core/text.h"

namespace corvane {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The line without Unicode white space and byte order marks at either end.
std::string_view TrimLine(std::string_view line) {
  for (;;) {
    line = text::TrimUnicodeSpace(line);
    if (line.starts_with(kByteOrderMark)) {
      line.remove_prefix(kByteOrderMark.size());
    } else if (line.ends_with(kByteOrderMark)) {
      line.remove_suffix(kByteOrderMark.size());
    } else {
      return line;
    }
  }
}

}  // namespace

std::vector<queued> ParseSpoolLines(std::string_view text, std::vector<SpoolSpan>* spans) {
  std::vector<queued> out;
  if (spans) spans->clear();
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t offset = text.size() - rest.size();
    std::size_t nl = rest.find('\n');
    bool has_end = nl != std::string_view::npos;
    const std::string_view whole = rest.substr(0, has_end ? nl : rest.size());
    rest.remove_prefix(has_end ? nl + 1 : rest.size());
    // The line end counts towards the limit; a last line without one is held
    // to the same bound.
    if (whole.size() + 1 > kSpoolMaxLine) continue;
    std::string_view line = whole;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Unicode white space, so a line padded by an editor still reads, and
    // byte order marks, which editors write at the start of a file.
    line = TrimLine(line);
    if (line.empty()) continue;
    // The whole line must be the one value: its text goes into the envelope
    // unchanged, and trailing bytes would make the batch malformed.
    std::optional<Value> v = Decode(line, nullptr, /*whole=*/true);
    if (!v || !v->is_object()) continue;
    out.push_back(queued{eventType(*v), std::string(line)});
    if (spans) spans->push_back(SpoolSpan{offset, whole.size()});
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
