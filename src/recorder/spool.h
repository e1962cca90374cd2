// The spool file: the sender's queue on disk while the service is unreachable
// and across restarts, in the line format of core/sender/spool_lines.h. The
// sender calls these with its lock held, so writes never overlap within the
// process; nothing guards against a second process using the same path.
#ifndef CORVANE_RECORDER_SPOOL_H_
#define CORVANE_RECORDER_SPOOL_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/sender/rules.h"
#include "core/sender/spool_lines.h"

namespace corvane {

// The temporary file of a rewrite: the spool path plus ".tmp".
std::string spoolTempPath(const std::string& spool);

// The events of the file (ParseSpoolLines) into *out; a missing file has
// none. False with the system's reason when the file is there but cannot be
// read; *out then holds the events read whole before the failure.
bool readSpool(const std::string& spool, std::vector<queued>* out, std::string* err);

// Appends the event's line (raw plus a line feed) in one write, creating the
// file owner-only. False with the system's reason in *err (when given) when
// the file could not be opened or written.
bool spoolAppend(const std::string& spool, std::string_view raw, std::string* err);

// Replaces the file with the queue: writes the temporary file owner-only and
// renames it over the spool file. On failure returns false with the cause in
// *err ("cannot write TMP: REASON", "cannot rename TMP to SPOOL: REASON"); a
// failed write leaves the old spool file as it was.
bool spoolRewrite(const std::string& spool, const std::deque<queued>& pending, std::string* err);

}  // namespace corvane

#endif  // CORVANE_RECORDER_SPOOL_H_
