#include "recorder/state_file.h"

#include <memory>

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
  const std::string tmp = path + ".tmp";
  std::string reason;
  std::unique_ptr<platform::WritableFile> out;
  bool exists = false;
  bool made = env->OpenWritable(tmp, platform::OpenMode::kCreateNew, &out, &reason, &exists);
  if (!made && exists) {
    // Left by a write that did not finish, or put there by someone else:
    // removed (a link goes, not its target) and made new.
    made = env->RemoveFile(tmp, &reason) &&
           env->OpenWritable(tmp, platform::OpenMode::kCreateNew, &out, &reason);
  }
  if (!made || !out->Append(text, &reason) || !out->Close(&reason)) {
    if (made) {
      out.reset();
      env->RemoveFile(tmp);
    }
    if (err) *err = "cannot write " + tmp + ": " + reason;
    return false;
  }
  if (!env->RenameFile(tmp, path, &reason)) {
    env->RemoveFile(tmp);
    if (err) *err = "cannot rename " + tmp + " to " + path + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace corvane
