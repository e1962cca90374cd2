#include "recorder/settings.h"

#include <vector>

#include "platform/fs.h"

namespace corvane {

std::string FindConfig(const EnvLookup& env, const std::string& program_path) {
  std::vector<std::string> candidates;
  candidates.push_back(env("CORVANE_CONFIG"));
  if (!program_path.empty()) {
    candidates.push_back(platform::PathJoin(platform::PathDir(program_path), kSettingsFileName));
  }
  candidates.push_back(kSettingsFileName);
  for (const std::string& c : candidates) {
    if (!c.empty() && platform::IsNonDirectory(c)) return c;
  }
  return "";
}

LoadedSettings LoadSettings(const EnvLookup& env, const std::string& path) {
  Settings from_file;
  if (!path.empty()) {
    std::string contents, err;
    bool missing = false;
    if (platform::ReadWholeFile(path, &contents, &err, &missing, kMaxSettingsBytes)) {
      if (!DecodeSettings(contents, &from_file, &err)) {
        LoadedSettings out;
        out.error = path + " is not valid: " + err;
        return out;
      }
    } else if (!missing) {
      LoadedSettings out;
      out.error = "cannot read " + path + ": " + err;
      return out;
    }
  }
  return ResolveSettings(env, std::move(from_file));
}

}  // namespace corvane
