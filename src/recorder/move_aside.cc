#include "recorder/move_aside.h"

#include <memory>

namespace corvane {

bool MoveAside(platform::Env* env, const std::string& path, std::string* aside, std::string* err) {
  std::string move_err = "no free name";
  for (int n = 1; n <= 100; ++n) {
    std::string candidate = path + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
    std::string probe, probe_err;
    bool missing = false;
    if (env->ReadWholeFile(candidate, &probe, &probe_err, &missing, 0) || !missing) continue;
    if (env->RenameFile(path, candidate, &move_err)) {
      *aside = candidate;
      return true;
    }
    break;
  }
  if (err) *err = move_err;
  return false;
}

bool ReplaceWhole(platform::Env* env, const std::string& path, const std::string& tmp,
                  std::string_view content, const std::function<void()>& before_rename,
                  std::string* err) {
  std::string reason;
  std::unique_ptr<platform::WritableFile> out;
  bool exists = false;
  bool made = env->OpenWritable(tmp, platform::OpenMode::kCreateNew, &out, &reason, &exists);
  if (!made && exists) {
    made = env->RemoveFile(tmp, &reason) &&
           env->OpenWritable(tmp, platform::OpenMode::kCreateNew, &out, &reason);
  }
  if (!made || !out->Append(content, &reason) || !out->Close(&reason)) {
    if (made) {
      out.reset();
      env->RemoveFile(tmp);
    }
    if (err) *err = "cannot write " + tmp + ": " + reason;
    return false;
  }
  if (before_rename) before_rename();
  if (!env->RenameFile(tmp, path, &reason)) {
    env->RemoveFile(tmp);
    if (err) *err = "cannot rename " + tmp + " to " + path + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace corvane
