// The console control events and what the program does with each. Internal
// to src/platform/windows/ and its tests.
#ifndef CORVANE_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H_
#define CORVANE_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H_

namespace corvane::platform::windows {

enum class ConsoleEventAction {
  kNotOurs,     // not handled: the next handler (or the system default) runs
  kEndRun,      // Ctrl+C, Ctrl+Break: end the run context, report it handled
  kEndRunHold,  // window closed, logoff, shutdown: end the run context and
                // hold the process (Windows ends it once the handler returns)
                // until SignalCapture::StopComplete or for 4.5 s, well inside
                // the 5 s Windows gives; then restore the console mode and
                // report it handled
};

ConsoleEventAction ActionForConsoleEvent(unsigned long event);

// The handler SignalCapture installs, callable directly by tests. Returns
// nonzero when the event was handled; a held event returns once the stop is
// complete (at once when it already is) or the hold's time is up.
int HandleConsoleEvent(unsigned long event);

// DisableQuickEdit on the console input handle `in`: turns quick-edit off and
// keeps the mode it had for RestoreConsoleMode, unless one is kept already.
// False, keeping nothing, when `in` is no console or its mode cannot be set.
bool DisableQuickEditOn(void* in);

}  // namespace corvane::platform::windows

#endif  // CORVANE_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H_
