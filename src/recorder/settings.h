// The three values the recorder needs to stream: the service address and the
// recorder account. They come from the settings file, the environment, or
// both (the environment wins).
#ifndef CORVANE_RECORDER_SETTINGS_H_
#define CORVANE_RECORDER_SETTINGS_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/env.h"

namespace corvane {

inline constexpr const char* kSettingsFileName = "corvane-recorder.json";

struct Settings {
  std::string URL;  // without trailing "/" once loaded
  std::string User;
  std::string Password;
};

// The first existing non-folder of: CORVANE_CONFIG, the settings file next to
// the program, the settings file in the working folder; empty when none.
std::string FindConfig(const EnvLookup& env, const std::string& program_path);

struct LoadedSettings {
  Settings settings;
  bool found = false;
  std::string error;  // not empty: the settings are not right
};

// Reads the file at `path` (may be empty or missing), merges the environment
// over it, cleans and checks the result. Exactly one outcome: an error; not
// found (no address anywhere); or found with all three values non-empty.
LoadedSettings LoadSettings(const EnvLookup& env, const std::string& path);

// True for an absolute https URL, or an http one whose host is this computer
// (127.0.0.0/8, ::1, localhost): the password must not travel in the clear.
bool IsAcceptableServiceURL(std::string_view url);

}  // namespace corvane

#endif  // CORVANE_RECORDER_SETTINGS_H_
