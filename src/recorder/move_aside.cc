#include "recorder/move_aside.h"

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

}  // namespace corvane
