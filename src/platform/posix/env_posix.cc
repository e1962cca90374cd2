// Env::Default() on POSIX systems, with the process-wide tuning that goes
// with it.
#if defined(__linux__)
#include <malloc.h>
#endif

#include "platform/system_env.h"

namespace corvane::platform {

namespace {

class PosixEnv : public SystemEnv {
 public:
  PosixEnv() {
#if defined(M_ARENA_MAX)
    // glibc gives every thread that allocates a malloc arena of its own, each
    // holding on to its own freed memory; the few threads here allocate
    // little and rarely at once, so one shared arena is enough.
    mallopt(M_ARENA_MAX, 1);
#endif
  }
};

}  // namespace

Env* Env::Default() {
  // Made at the first call (main makes it before any other thread starts)
  // and never destroyed, so threads still running at exit may use it.
  static Env* const env = new PosixEnv;
  return env;
}

}  // namespace corvane::platform
