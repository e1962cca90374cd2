// Where the settings come from: the settings file, found and read here, and
// the environment; core/settings.h reads and checks them.
#ifndef CORVANE_RECORDER_SETTINGS_H_
#define CORVANE_RECORDER_SETTINGS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/settings.h"
#include "platform/env.h"

namespace corvane {

inline constexpr const char* kSettingsFileName = "corvane-recorder.json";

// The most read of a settings file (three short values); anything larger,
// or anything but a regular file, is not one.
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// CORVANE_CONFIG when it is set, as it is, whether or not it exists (the
// player meant that file: the settings then say when it is missing);
// otherwise the first existing non-folder of the settings file next to the
// program and the settings file in the working folder; empty when none.
std::string FindConfig(platform::Env& env, const EnvLookup& vars, const std::string& program_path);

// Reads the file at `path` (may be empty or missing; the error names it),
// then DecodeSettings and ResolveSettings: exactly one outcome, an error; not
// found (no address anywhere, no file); or found with all three values
// non-empty. `named_by` ("-config", "CORVANE_CONFIG" or empty) says that the
// path was given rather than found, so that a missing file is named when
// the settings are not whole without it.
LoadedSettings LoadSettings(platform::Env& env, const EnvLookup& vars, const std::string& path,
                            const std::string& named_by = "");

// Names in `names` that look like a settings file that did not keep its
// name: "corvane-recorder (1).json", "corvane-recorder.json.txt", any other
// "corvane-recorder*.json" (letter case aside), sorted, at most five.
std::vector<std::string> NearMisses(const std::vector<std::string>& names);

// For the player when no settings were found: the folders FindConfig
// looked in (the program's, the working folder) and the near misses there,
// one line each, every line ending in a line break. `dropped` (may be
// empty): a file dropped onto the program, named too when it is a near miss
// in another folder.
std::string SearchReport(platform::Env& env, const std::string& program_path,
                         const std::string& dropped = "");

}  // namespace corvane

#endif  // CORVANE_RECORDER_SETTINGS_H_
