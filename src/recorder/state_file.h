// The state file beside the spool file: what the tracker needs to go on
// where the last run stopped (TrackerMemory), so that a restart during a
// champion select continues its draft, a held-back end is still sent and a
// game running at the start is recorded under its draft. One JSON object,
// written whole and renamed into place, owner-only; links at the path are
// never followed. A file that cannot be read is moved aside, as an
// unreadable spool file is, and never stops the run.
#ifndef CORVANE_RECORDER_STATE_FILE_H_
#define CORVANE_RECORDER_STATE_FILE_H_

#include <string>
#include <string_view>

#include "core/tracker.h"
#include "platform/env.h"

namespace corvane {

inline constexpr std::string_view kStateFileName = "corvane-recorder-state.json";
// The largest state file read; a run writes well under a kilobyte.
inline constexpr std::size_t kMaxStateBytes = 64 * 1024;

// The memory kept at `path` into *m. True with an empty memory when there
// is no file. False when there is one that cannot be read or holds no
// memory: it is moved aside and *line says so for the console.
bool ReadStateFile(platform::Env* env, const std::string& path, TrackerMemory* m,
                   std::string* line);
// Writes `m` at `path`: a new "PATH.tmp" renamed over the old file. False
// with the reason when the file at the path is still the one before.
bool WriteStateFile(platform::Env* env, const std::string& path, const TrackerMemory& m,
                    std::string* err);

}  // namespace corvane

#endif  // CORVANE_RECORDER_STATE_FILE_H_
