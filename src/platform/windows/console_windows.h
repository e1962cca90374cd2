// The console control events and what the program does with each. Internal
// to src/platform/windows/ and its tests.
#ifndef CORVANE_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H_
#define CORVANE_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H_

namespace corvane::platform::windows {

enum class ConsoleEventAction {
  kNotOurs,     // not handled: the next handler (or the system default) runs
  kEndRun,      // Ctrl+C, Ctrl+Break: end the run context, report it handled
  kEndRunHold,  // window closed, logoff, shutdown: end the run context and
                // never return, so the orderly stop goes on until Windows ends
                // the process (returning would end it at once)
};

ConsoleEventAction ActionForConsoleEvent(unsigned long event);

// The handler SignalCapture installs, callable directly by tests for the
// events that return. Returns nonzero when the event was handled.
int HandleConsoleEvent(unsigned long event);

}  // namespace corvane::platform::windows

#endif  // CORVANE_PLATFORM_WINDOWS_CONSOLE_WINDOWS_H_
