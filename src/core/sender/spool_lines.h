// The spool file's format, without I/O: one encoded event per line, each
// ended by a line feed, oldest first; nothing else. Reading is lenient, so a
// file cut short or edited by hand still gives every whole event in it.
#ifndef CORVANE_CORE_SENDER_SPOOL_LINES_H_
#define CORVANE_CORE_SENDER_SPOOL_LINES_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/sender/rules.h"

namespace corvane {

// Longest line read back, its line end included. A longer line is skipped;
// the lines after it are still read.
inline constexpr std::size_t kSpoolMaxLine = std::size_t{2} * 1024 * 1024;

// Where one event's line stands in the file's text: its first byte and its
// length, the line feed not included (white space, a byte order mark and a
// CR are).
struct SpoolSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The events of a spool file's text, in order. Blank lines, lines that are
// not one whole JSON object, and lines above kSpoolMaxLine are skipped; a CR
// before the line feed is dropped. Each event's raw text is the line with the
// Unicode white space and byte order marks (U+FEFF, as an editor may put at
// the start of a file) around it trimmed, to be sent byte for byte as it
// stands. With `spans`, also where each event's line stands, one per event.
std::vector<queued> ParseSpoolLines(std::string_view text, std::vector<SpoolSpan>* spans = nullptr);

// The line of one event: its raw text and a line feed.
std::string SpoolLine(std::string_view raw);

// The whole file for a queue: the line of each event, in queue order.
std::string SpoolContent(const std::deque<queued>& pending);

}  // namespace corvane

#endif  // CORVANE_CORE_SENDER_SPOOL_LINES_H_
