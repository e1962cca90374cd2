// The system facilities the program takes from its surroundings: standard
// output and error, the environment, secure random bytes, SHA-256, the local
// time of day, its own path, the console and the interrupt signals.
// One implementation per platform (posix/, windows/), chosen at build time.
#ifndef CORVANE_PLATFORM_SYSTEM_H_
#define CORVANE_PLATFORM_SYSTEM_H_

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sync/context.h"

namespace corvane::platform {

// A sink for text. Each Write is one write to the underlying file where the
// OS allows it, so lines written from several threads do not mix. Failures
// are ignored.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view text) = 0;
};

// The process's standard output and standard error (UTF-8 text).
Writer& Stdout();
Writer& Stderr();

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// The value of an environment variable, empty when unset.
std::string GetEnv(std::string_view name);

// The running executable's full path, empty when it cannot be found.
std::string ProgramPath();

// Fills `buf` from the platform's cryptographically secure random source.
// On failure returns false and describes the cause in *err.
bool SecureRandom(void* buf, std::size_t n, std::string* err);

struct TimeOfDay {
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 59 (60 for a leap second where the OS reports one)
  // The date of that moment, for the log file.
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};
TimeOfDay LocalTimeOfDay();

// Console adjustments: the window title and leaving quick-edit mode, so a
// click into the window does not freeze the program. Silent on every failure;
// they do nothing where there is no Windows console.
void SetConsoleTitle(std::string_view title);
void DisableQuickEdit();
// Gives the console input back the mode it had before the first
// DisableQuickEdit (since the last restore), so the window the program was
// started from keeps its quick-edit setting. Call it when the process ends.
void RestoreConsoleMode();

// True when the console window belongs to this process alone, as one that a
// double-click opened (Windows); false with no console or on other systems.
bool ConsoleOwnedAlone();

// The tray icon while the program runs (Windows; nothing elsewhere): the
// program's icon with a tooltip, on the thread of SignalCapture's session
// window, so call these while a SignalCapture lives. Its menu: Open the room
// (once a room address is known, and only one IsOpenableRoomAddress of
// core/room_address.h takes), Show the log (the program Windows uses for text
// files), Open the folder, and Quit, which ends the run as Ctrl+C does. A
// double-click shows the console window, or the log when there is none.
// When Explorer starts again the icon comes back. Silent on every failure.
struct TrayPlaces {
  std::string log_path;  // the log file
  std::string folder;    // the folder of the settings and the spool file
};
void ShowTray(const TrayPlaces& places, std::string_view tip);
void SetTrayTip(std::string_view tip);
void SetTrayRoom(std::string_view address);
// A notification of the tray icon (a balloon, or a toast where Windows
// shows those instead) for what needs the player.
void ShowTrayNotice(std::string_view text);

// True where the tray, Start with Windows and the background mode exist:
// on Windows.
bool HasTray();

// The background mode (Windows): the process leaves its console, so no
// console window stays open, and from then on what it writes to standard
// error (a start failure, one write each) is shown in a message box, since
// nobody would see a console; standard output still goes where it went (a
// file or pipe; nowhere when it was the console). For tests, a
// CORVANE_MESSAGE_BOX_FILE in the environment names a file the boxes' text
// is added to instead. False, changing nothing, where there is no
// background mode.
bool EnterBackground();
// True once EnterBackground has succeeded: nobody will read a console.
bool InBackground();

// Start with Windows, for this user and without administrator rights: the
// value "corvane recorder" under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, nothing
// else. On other systems there is none: reads find nothing and changes fail
// with "only on Windows".
//
// The command the value holds for `program`: its full path in quotes (a
// path with spaces must not be read as a shorter one, which another program
// could be) and the background option.
std::string AutostartCommand(const std::string& program);
// The value's text, false when there is none. A value of another type, or
// longer than 2,048 characters, reads as empty text: not this program's.
bool ReadAutostart(std::string* command);
// Writes the value for `program` (on), or removes it (off; no value is no
// error). False with *err on failure.
bool SetAutostart(bool on, const std::string& program, std::string* err);

// Reads standard input up to and including the next line break, or until it
// ends or fails.
void ReadLineFromStdin();

// Delivers the interrupt and termination signals into `ctx` instead of ending
// the process, from construction until destruction. Make it first thing in
// main, before any other thread exists. A second signal is absorbed too.
//
// A closing console window, logoff or shutdown (Windows) ends the process as
// soon as the handler returns, so the handler holds it, for a bounded time,
// until StopComplete: call that once the orderly stop is over. The
// destructor says so too.
class SignalCapture {
 public:
  explicit SignalCapture(Context& ctx);
  ~SignalCapture();
  // The orderly stop is over: a held process may end now.
  void StopComplete();
  // True once the console is closing (or the session ending): the process is
  // about to end, so nothing may wait for the player.
  bool Ending() const;
  // The wait after a failed start ("Press Enter to close this window."):
  // until a line on standard input, its end, or an interrupt (Ctrl+C,
  // Ctrl+Break on Windows) that comes during the wait; one from before it,
  // which ended the run, does not end it.
  void WaitForEnter();
  SignalCapture(const SignalCapture&) = delete;
  SignalCapture& operator=(const SignalCapture&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_SYSTEM_H_
