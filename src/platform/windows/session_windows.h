// The hidden window that hears the end of the session. Internal to
// src/platform/windows/ and its tests.
//
// A process that has loaded user32.dll (or gdi32.dll) is no longer sent
// logoff and shutdown as console events: Windows sends WM_QUERYENDSESSION
// and WM_ENDSESSION to its top-level windows instead, and ends it soon after
// it has answered WM_ENDSESSION. A message-only window is never sent them.
#ifndef CORVANE_PLATFORM_WINDOWS_SESSION_WINDOWS_H_
#define CORVANE_PLATFORM_WINDOWS_SESSION_WINDOWS_H_

#include <functional>
#include <memory>
#include <string>

namespace corvane::platform::windows {

// The class of the window, by which a test finds it among a process's.
inline constexpr const wchar_t* kSessionWindowClass = L"corvane-recorder-session";

// The tray menu's commands, as the WM_COMMAND identifiers the window takes
// (platform/system.h, ShowTray).
enum TrayCommand : unsigned {
  kTrayOpenRoom = 1,
  kTrayShowLog = 2,
  kTrayOpenFolder = 3,
  kTrayQuit = 4,
  kTrayAutostart = 5,  // Start with Windows: on when it is not this copy's, else off
};

// For tests: what the tray hands to the shell (ShellExecuteW's "open") goes
// to `open` instead while it is set; an empty one gives it back to the shell.
void SetShellOpenForTests(std::function<void(const std::wstring& target)> open);

// A hidden top-level window with a thread and a message loop of its own,
// from construction until destruction. At WM_ENDSESSION with a true wParam
// it does what a console's logoff or shutdown event does
// (HandleConsoleEvent): ends the run and, under ShutdownBlockReasonCreate,
// holds the answer until the orderly stop is complete or the hold's time is
// up. WM_CLOSE from another program (taskkill without /f) ends the run like
// Ctrl+C. The tray icon and its menu live on it too (ShowTray). Nothing
// fails when the window cannot be made: the console events still come.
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
