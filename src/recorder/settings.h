// Where the settings come from: the settings file, found and read here, and
// the environment; core/settings.h reads and checks them.
#ifndef CORVANE_RECORDER_SETTINGS_H_
#define CORVANE_RECORDER_SETTINGS_H_

#include <cstddef>
#include <string>

#include "core/env.h"
#include "core/settings.h"

namespace corvane {

inline constexpr const char* kSettingsFileName = "corvane-recorder.json";

// The most read of a settings file (three short values); anything larger,
// or anything but a regular file, is not one.
inline constexpr std::size_t kMaxSettingsBytes = std::size_t{1} << 20;

// The first existing non-folder of: CORVANE_CONFIG, the settings file next to
// the program, the settings file in the working folder; empty when none.
std::string FindConfig(const EnvLookup& env, const std::string& program_path);

// Reads the file at `path` (may be empty or missing; the error names it),
// then DecodeSettings and ResolveSettings: exactly one outcome, an error; not
// found (no address anywhere); or found with all three values non-empty.
LoadedSettings LoadSettings(const EnvLookup& env, const std::string& path);

}  // namespace corvane

#endif  // CORVANE_RECORDER_SETTINGS_H_
