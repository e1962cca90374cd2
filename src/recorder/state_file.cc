#include "recorder/state_file.h"

#include "core/json/json.h"
#include "core/text.h"
#include "recorder/move_aside.h"

namespace corvane {

bool ReadStateFile(platform::Env* env, const std::string& path, TrackerMemory* m,
                   std::string* line) {
  *m = TrackerMemory();
  std::string text, why;
  bool missing = false;
  if (env->ReadFileNoFollow(path, &text, &why, &missing)) {
    std::string decode_err;
    if (text.size() > kMaxStateBytes) {
      why = "it is larger than a state file can be";
    } else if (auto v = Decode(text, &decode_err, /*whole=*/true)) {
      if (DecodeMemory(*v, m, &why)) return true;
      *m = TrackerMemory();
    } else {
      why = "it is not JSON: " + decode_err;
    }
  } else if (missing) {
    return true;
  }
  std::string aside, move_err;
  if (MoveAside(env, path, &aside, &move_err)) {
    *line = "The state file " + text::Printable(path) + " could not be read (" +
            text::Printable(why) + "); it was moved to " + text::Printable(aside) +
            " and the recorder starts afresh.";
  } else {
    *line = "The state file " + text::Printable(path) + " could not be read (" +
            text::Printable(why) + ") nor moved aside (" + text::Printable(move_err) +
            "); the recorder starts afresh.";
  }
  return false;
}

bool WriteStateFile(platform::Env* env, const std::string& path, const TrackerMemory& m,
                    std::string* err) {
  std::string text = Encode(EncodeMemory(m)).value_or("{}");
  text += '\n';
  return ReplaceWhole(env, path, path + ".tmp", text, {}, err);
}

}  // namespace corvane
