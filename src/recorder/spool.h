// The spool file: the sender's queue on disk while the service is unreachable
// and across restarts. One encoded event per line, each ended by a line feed,
// oldest first; nothing else. The sender calls these with its lock held, so
// writes never overlap within the process; nothing guards against a second
// process using the same path.
#ifndef CORVANE_RECORDER_SPOOL_H_
#define CORVANE_RECORDER_SPOOL_H_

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

// The temporary file of a rewrite: the spool path plus ".tmp".
std::string spoolTempPath(const std::string& spool);

// The events of the file in file order. A missing or unreadable file gives
// none. Blank lines, lines that are not one whole JSON object, and lines
// above kSpoolMaxLine are skipped. Each event's raw text is the line with the
// white space around it trimmed, to be sent byte for byte as it stands.
std::vector<queued> readSpool(const std::string& spool);

// Appends one line (raw plus a line feed) in one write, creating the file
// owner-only. False when the file could not be opened or written.
bool spoolAppend(const std::string& spool, std::string_view raw);

// Replaces the file with the queue: writes the temporary file owner-only and
// renames it over the spool file. On failure returns false with the cause in
// *err; a failed write leaves the old spool file as it was.
bool spoolRewrite(const std::string& spool, const std::deque<queued>& pending, std::string* err);

}  // namespace corvane

#endif  // CORVANE_RECORDER_SPOOL_H_
