// The entry: captures the signals first, gathers what the process was given,
// runs the program and, after a failed start, keeps the window open; the
// console mode goes back to what it was.
#include "app/run.h"
#include "platform/env.h"
#include "platform/system.h"
#include "sync/context.h"

int main(int argc, char** argv) {
  // First, before any other thread: the system's Env tunes the process.
  corvane::platform::Env* env = corvane::platform::Env::Default();
  corvane::Context ctx;
  corvane::platform::SignalCapture signals(ctx);
  std::string program_path = corvane::platform::ProgramPath();
  bool events_lost = false;
  int code = corvane::run(
      ctx, env, corvane::platform::Arguments(argc, argv), corvane::platform::GetEnv, program_path,
      corvane::platform::Stdout(), corvane::platform::Stderr(),
      [&signals] { return signals.Ending(); }, &events_lost);
  // A closing window holds the process until here, and ends it after.
  signals.StopComplete();
  // A failed start waits for Enter. So does a run that lost events, when the
  // window is this program's alone (it was started by a double-click and
  // would close with the message); a terminal the player typed in stays.
  // Nobody reads a console in the background mode: the message box said it.
  if (code != 0 && !corvane::platform::InBackground() &&
      (!events_lost || corvane::platform::ConsoleOwnedAlone())) {
    corvane::platform::Stderr().Write("\nPress Enter to close this window.\n");
    // Not while the window closes: the process ends without the player.
    // Ctrl+C ends the wait too, with the same exit code.
    if (!signals.Ending()) signals.WaitForEnter();
  }
  corvane::platform::RestoreConsoleMode();
  return code;
}
