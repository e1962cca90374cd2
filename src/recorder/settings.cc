#include "recorder/settings.h"

#include <algorithm>
#include <vector>

#include "core/json/json.h"
#include "core/text.h"
#include "platform/fs.h"

namespace corvane {

std::string FindConfig(platform::Env& env, const EnvLookup& vars, const std::string& program_path) {
  std::string named = vars("CORVANE_CONFIG");
  if (!named.empty()) return named;
  std::vector<std::string> candidates;
  if (!program_path.empty()) {
    candidates.push_back(platform::PathJoin(platform::PathDir(program_path), kSettingsFileName));
  }
  candidates.push_back(kSettingsFileName);
  for (const std::string& c : candidates) {
    if (env.IsNonDirectory(c)) return c;
  }
  return "";
}

LoadedSettings LoadSettings(platform::Env& env, const EnvLookup& vars, const std::string& path,
                            const std::string& named_by) {
  Settings from_file;
  SettingsFile file;
  file.path = path;
  file.named_by = named_by;
  if (!path.empty()) {
    std::string contents, err;
    bool missing = false;
    if (env.ReadWholeFile(path, &contents, &err, &missing, kMaxSettingsBytes)) {
      file.read = true;
      if (!DecodeSettings(contents, &from_file, &err, &file.null_members)) {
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
  return ResolveSettings(vars, std::move(from_file), file);
}

std::vector<std::string> NearMisses(const std::vector<std::string>& names) {
  static constexpr std::string_view kStem = "corvane-recorder";
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (name == kSettingsFileName || !text::StartsWithIgnoreCase(name, kStem)) continue;
    const bool json_end =
        name.size() >= 5 &&
        text::EqualsIgnoreCase(std::string_view(name).substr(name.size() - 5), ".json");
    // "corvane-recorder.json.txt": Explorer hides the last extension.
    const bool longer = name.size() > std::string_view(kSettingsFileName).size() &&
                        text::StartsWithIgnoreCase(name, kSettingsFileName);
    if (json_end || longer) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  if (out.size() > 5) out.resize(5);
  return out;
}

namespace {

// "rename it to corvane-recorder.json", with the hidden extension if any.
std::string RenameHint(const std::string& name) {
  std::string out = std::string("rename it to ") + kSettingsFileName;
  const std::size_t base = std::string_view(kSettingsFileName).size();
  if (name.size() > base && text::StartsWithIgnoreCase(name, kSettingsFileName)) {
    // Explorer hides the last extension: it reads as the right name.
    out += " (its name ends in " + QuoteText(name.substr(base)) + ", which Windows may hide)";
  }
  return out;
}

}  // namespace

std::string SearchReport(platform::Env& env, const std::string& program_path,
                         const std::string& dropped) {
  std::vector<std::string> folders;
  if (!program_path.empty()) folders.push_back(platform::PathDir(program_path));
  std::string working;
  const bool know_working = env.CurrentFolder(&working, nullptr);
  if (!know_working) working = ".";
  const bool working_too = folders.empty() || folders[0] != working;
  if (working_too) folders.push_back(working);

  std::string out = std::string("Looked for ") + kSettingsFileName + " in ";
  if (!program_path.empty()) out += folders[0];
  if (!program_path.empty() && working_too) out += " and in ";
  if (working_too)
    out += know_working ? "the working folder, " + working : std::string("the working folder");
  out += ".\n";
  for (const std::string& folder : folders) {
    std::vector<std::string> names;
    if (!env.ListFolder(folder, &names, nullptr)) continue;
    for (const std::string& name : NearMisses(names)) {
      out += folder + " holds " + QuoteText(name) + ": " + RenameHint(name) + ".\n";
    }
  }
  if (!dropped.empty() &&
      std::find(folders.begin(), folders.end(), platform::PathDir(dropped)) == folders.end()) {
    // Its name after the last separator of either system: the file comes
    // from Explorer, and a backslash in a POSIX name only misses the hint.
    const std::size_t cut = dropped.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? dropped : dropped.substr(cut + 1);
    if (!NearMisses({name}).empty()) {
      out += "The file dropped onto this program is " + text::Printable(dropped) + ": " +
             RenameHint(name) + ".\n";
    }
  }
  return out;
}

}  // namespace corvane
