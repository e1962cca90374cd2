// The entry: captures the signals first, gathers what the process was given,
// runs the program and, after a failed start, keeps the window open; the
// console mode goes back to what it was.
#if defined(__linux__)
#include <malloc.h>
#endif

#include "app/run.h"
#include "platform/system.h"
#include "sync/context.h"

int main(int argc, char** argv) {
#if defined(M_ARENA_MAX)
  // glibc gives every thread that allocates a malloc arena of its own, each
  // holding on to its own freed memory; the few threads here allocate
  // little and rarely at once, so one shared arena is enough.
  mallopt(M_ARENA_MAX, 1);
#endif
  corvane::Context ctx;
  corvane::platform::SignalCapture signals(ctx);
  std::string program_path = corvane::platform::ProgramPath();
  bool events_lost = false;
  int code = corvane::run(
      ctx, corvane::platform::Arguments(argc, argv), corvane::platform::GetEnv, program_path,
      corvane::platform::Stdout(), corvane::platform::Stderr(),
      [&signals] { return signals.Ending(); }, &events_lost);
  // A closing window holds the process until here, and ends it after.
  signals.StopComplete();
  // A failed start waits for Enter. So does a run that lost events, when the
  // window is this program's alone (it was started by a double-click and
  // would close with the message); a terminal the player typed in stays.
  if (code != 0 && (!events_lost || corvane::platform::ConsoleOwnedAlone())) {
    corvane::platform::Stderr().Write("\nPress Enter to close this window.\n");
    // Not while the window closes: the process ends without the player.
    if (!signals.Ending()) corvane::platform::ReadLineFromStdin();
  }
  corvane::platform::RestoreConsoleMode();
  return code;
}
