// The hidden window that hears the end of the session. Internal to
// src/platform/windows/ and its tests.
//
// A process that has loaded user32.dll (or gdi32.dll) is no longer sent
// logoff and shutdown as console events: Windows sends WM_QUERYENDSESSION
// and WM_ENDSESSION to its top-level windows instead, and ends it soon after
// it has answered WM_ENDSESSION. A message-only window is never sent them.
#ifndef CORVANE_PLATFORM_WINDOWS_SESSION_WINDOWS_H_
#define CORVANE_PLATFORM_WINDOWS_SESSION_WINDOWS_H_

#include <memory>

namespace corvane::platform::windows {

// The class of the window, by which a test finds it among a process's.
inline constexpr const wchar_t* kSessionWindowClass = L"corvane-recorder-session";

// A hidden top-level window with a thread and a message loop of its own,
// from construction until destruction. At WM_ENDSESSION with a true wParam
// it does what a console's logoff or shutdown event does
// (HandleConsoleEvent): ends the run and, under ShutdownBlockReasonCreate,
// holds the answer until the orderly stop is complete or the hold's time is
// up. WM_CLOSE from another program (taskkill without /f) ends the run like
// Ctrl+C. Nothing fails when the window cannot be made: the console events
// still come.
class SessionWindow {
 public:
  SessionWindow();
  ~SessionWindow();
  SessionWindow(const SessionWindow&) = delete;
  SessionWindow& operator=(const SessionWindow&) = delete;

  // The window's HWND, null when it could not be made.
  void* Handle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform::windows

#endif  // CORVANE_PLATFORM_WINDOWS_SESSION_WINDOWS_H_
