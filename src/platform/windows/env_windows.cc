// Env::Default() on Windows.
#include "platform/system_env.h"

namespace corvane::platform {

Env* Env::Default() {
  // Never destroyed, so threads still running at exit may use it.
  static Env* const env = new SystemEnv;
  return env;
}

}  // namespace corvane::platform
