// The system facilities on Windows: kernel32 for the console, environment,
// clock and own path; BCrypt for random bytes; the session window
// (session_windows.cc, user32) beside the console's handler; the background
// mode's message box (user32).
#include "platform/windows/windows_h.h"
// After windows.h, which it needs.
#include <bcrypt.h>
// windows.h maps these names to their W or A forms; here they are ours.
#undef SetConsoleTitle

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>

#include "platform/system.h"
#include "platform/windows/console_windows.h"
#include "platform/windows/session_windows.h"
#include "platform/windows/unicode_windows.h"

namespace corvane::platform {

namespace {

// Console output goes through WriteConsoleW, which shows any character the
// console font has whatever the console's code page; bytes written to a
// console would be read in its code page. Files and pipes get the UTF-8
// bytes unchanged.
std::atomic<bool> g_background{false};

// A start failure in the background mode: a message box with the console's
// text, or, for tests, that text added to the file CORVANE_MESSAGE_BOX_FILE
// names.
void ShowMessage(std::string_view text) {
  std::string_view shown = text;
  while (!shown.empty() && (shown.front() == '\n')) shown.remove_prefix(1);
  std::wstring wide = windows::WidenLossy(shown);
  if (std::string file = GetEnv("CORVANE_MESSAGE_BOX_FILE"); !file.empty()) {
    std::wstring path;
    if (!windows::Widen(file, &path)) return;
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string bytes = std::string(shown) + "\x1e";  // one box ends here
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
    return;
  }
  ::MessageBoxW(nullptr, wide.c_str(), L"corvane recorder",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

class StdWriter : public Writer {
 public:
  explicit StdWriter(DWORD which) : which_(which) {}

  void Write(std::string_view text) override {
    if (text.empty()) return;
    if (which_ == STD_ERROR_HANDLE && g_background.load()) {
      ShowMessage(text);
      return;
    }
    HANDLE h = ::GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
      std::wstring wide = windows::WidenLossy(text);
      std::wstring_view rest(wide);
      while (!rest.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteConsoleW(h, rest.data(), chunk, &written, nullptr) || written == 0) return;
        rest.remove_prefix(written);
      }
      return;
    }
    while (!text.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
      text.remove_prefix(written);
    }
  }

 private:
  DWORD which_;
};

std::mutex g_signal_mu;
Context* g_signal_ctx = nullptr;  // guarded by g_signal_mu
// A closing console, logoff or shutdown came while a SignalCapture was on.
std::atomic<bool> g_ending{false};

// How long a handler holds the process for the orderly stop, from the event:
// Windows ends it 5 s after a close whatever the handler does.
constexpr DWORD kHoldMs = 4500;

// Set once the orderly stop is over; a handler holding the process waits for
// it. Made once and never closed: a handler may still wait on it while the
// process ends.
HANDLE StopCompleteEvent() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Set by the handler for a Ctrl+C or Ctrl+Break while WaitForEnter waits.
// Made once and never closed, like the stop's event.
std::atomic<bool> g_waiting_for_enter{false};
HANDLE EnterInterruptEvent() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// The console input mode from before the first DisableQuickEdit since the
// last RestoreConsoleMode. The handler thread restores it too, so a lock.
std::mutex g_mode_mu;
bool g_mode_kept = false;    // guarded by g_mode_mu
HANDLE g_mode_in = nullptr;  // guarded by g_mode_mu
DWORD g_mode = 0;            // guarded by g_mode_mu

BOOL WINAPI OnConsoleEvent(DWORD event) { return windows::HandleConsoleEvent(event); }

// Before main, for the whole process: a drive without a medium, or a file
// that cannot be opened, fails the call that asked instead of raising a
// message box ("There is no disk in the drive") that stops the program
// until a click. The modes the process was started with are kept.
[[maybe_unused]] const bool g_quiet_errors = [] {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  return true;
}();

}  // namespace

namespace windows {

ConsoleEventAction ActionForConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return ConsoleEventAction::kEndRun;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return ConsoleEventAction::kEndRunHold;
    default:
      return ConsoleEventAction::kNotOurs;
  }
}

// Windows runs the handler on a thread of its own, so unlike a POSIX signal
// handler it may take locks. It runs the handlers under the console's lock,
// which SetConsoleCtrlHandler takes as well: while one holds the process the
// main thread must not add or remove a handler.
int HandleConsoleEvent(unsigned long event) {
  ConsoleEventAction action = ActionForConsoleEvent(event);
  if (action == ConsoleEventAction::kNotOurs) return FALSE;
  if (action == ConsoleEventAction::kEndRun && g_waiting_for_enter.load()) {
    if (HANDLE interrupt = EnterInterruptEvent(); interrupt != nullptr) ::SetEvent(interrupt);
  }
  bool hold = false;
  {
    std::lock_guard<std::mutex> lock(g_signal_mu);
    if (g_signal_ctx != nullptr) {
      hold = action == ConsoleEventAction::kEndRunHold;
      // Before the context ends, so that a stop seeing it ended sees this.
      if (hold) g_ending.store(true);
      g_signal_ctx->Cancel();
    }
  }
  if (action == ConsoleEventAction::kEndRunHold) {
    // Returning lets Windows end the process at once: first the main
    // thread's orderly stop, within the grace period.
    if (hold) {
      HANDLE done = StopCompleteEvent();
      if (done != nullptr) {
        ::WaitForSingleObject(done, kHoldMs);
      } else {
        ::Sleep(kHoldMs);
      }
    }
    RestoreConsoleMode();
  }
  return TRUE;
}

bool DisableQuickEditOn(void* handle) {
  HANDLE in = static_cast<HANDLE>(handle);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!::GetConsoleMode(in, &mode)) return false;  // not a console
  DWORD quick_off = (mode & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS;
  std::lock_guard<std::mutex> lock(g_mode_mu);
  if (!::SetConsoleMode(in, quick_off)) return false;
  if (!g_mode_kept) {
    g_mode_kept = true;
    g_mode_in = in;
    g_mode = mode;
  }
  return true;
}

}  // namespace windows

Writer& Stdout() {
  static StdWriter w(STD_OUTPUT_HANDLE);
  return w;
}

Writer& Stderr() {
  static StdWriter w(STD_ERROR_HANDLE);
  return w;
}

// The C runtime's argv is in the ANSI code page, which cannot hold every
// name; the UTF-16 command line can.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  const wchar_t* line = ::GetCommandLineW();
  if (line == nullptr) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  std::vector<std::wstring> parts = windows::SplitCommandLine(line);
  for (std::size_t i = 1; i < parts.size(); ++i) args.push_back(windows::Narrow(parts[i]));
  return args;
}

std::string GetEnv(std::string_view name) {
  std::wstring wname;
  if (name.empty() || !windows::Widen(name, &wname) || wname.find(L'\0') != std::wstring::npos) {
    return "";
  }
  std::wstring buf(256, L'\0');
  for (;;) {
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";  // unset, or set to nothing
    if (n < buf.size()) {
      buf.resize(n);
      return windows::Narrow(buf);
    }
    buf.resize(n);  // too small: n is the size needed, terminator included
  }
}

std::string ProgramPath() {
  // Paths can exceed MAX_PATH; the API truncates silently, so grow until the
  // whole path fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return windows::Narrow(buf);
    }
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
}

bool SecureRandom(void* buf, std::size_t n, std::string* err) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    NTSTATUS status = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      if (err) {
        char text[64];
        std::snprintf(text, sizeof text, "BCryptGenRandom: status 0x%08lx",
                      static_cast<unsigned long>(status));
        *err = text;
      }
      return false;
    }
    p += chunk;
    n -= chunk;
  }
  return true;
}

TimeOfDay LocalTimeOfDay() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  return TimeOfDay{t.wHour, t.wMinute, t.wSecond, t.wYear, t.wMonth, t.wDay};
}

void SetConsoleTitle(std::string_view title) {
  std::wstring wide;
  if (!windows::Widen(title, &wide)) return;
  ::SetConsoleTitleW(wide.c_str());
}

void DisableQuickEdit() { windows::DisableQuickEditOn(::GetStdHandle(STD_INPUT_HANDLE)); }

void RestoreConsoleMode() {
  std::lock_guard<std::mutex> lock(g_mode_mu);
  if (!g_mode_kept) return;
  g_mode_kept = false;
  // Without ENABLE_EXTENDED_FLAGS the quick-edit and insert bits would be
  // left as they are; with it they take the kept values.
  ::SetConsoleMode(g_mode_in, g_mode | ENABLE_EXTENDED_FLAGS);
}

bool EnterBackground() {
  // A console this process shares with others (a terminal) closes with the
  // last of them; one of its own (started by the Run value, or by a
  // double-click) closes now.
  ::FreeConsole();
  g_background.store(true);
  return true;
}

bool InBackground() { return g_background.load(); }

bool ConsoleOwnedAlone() {
  // A console opened for a double-clicked program lists that program only;
  // one the player typed the command in also lists the shell.
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void ReadLineFromStdin() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode)) {
    wchar_t buf[256];
    for (;;) {
      DWORD n = 0;
      ::SetLastError(ERROR_SUCCESS);
      BOOL ok = ::ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &n, nullptr);
      if (!ok || n == 0) {
        // Ctrl+C ends the read with nothing read; whether it ends the wait
        // is the handler's to say (SignalCapture::WaitForEnter).
        if (::GetLastError() == ERROR_OPERATION_ABORTED) continue;
        return;
      }
      if (std::wmemchr(buf, L'\n', n) != nullptr) return;
    }
  }
  for (;;) {
    char c = 0;
    DWORD n = 0;
    if (!::ReadFile(in, &c, 1, &n, nullptr) || n == 0) return;
    if (c == '\n') return;
  }
}

struct SignalCapture::Impl {
  explicit Impl(Context& ctx) {
    if (HANDLE done = StopCompleteEvent(); done != nullptr) ::ResetEvent(done);
    {
      std::lock_guard<std::mutex> lock(g_signal_mu);
      g_signal_ctx = &ctx;
      g_ending.store(false);
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    session = std::make_unique<windows::SessionWindow>();
  }
  ~Impl() {
    StopComplete();
    session.reset();
    {
      std::lock_guard<std::mutex> lock(g_signal_mu);
      g_signal_ctx = nullptr;
    }
    // A handler that held the process may still be finishing, under the
    // console's lock; the process is ending anyway, so the handler stays.
    // One coming from now on finds no context and returns at once.
    if (!g_ending.load()) ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  }
  // Logoff and shutdown come here, not to the handler, once user32 is loaded.
  std::unique_ptr<windows::SessionWindow> session;
  static void StopComplete() {
    if (HANDLE done = StopCompleteEvent(); done != nullptr) ::SetEvent(done);
  }
};

SignalCapture::SignalCapture(Context& ctx) : impl_(std::make_unique<Impl>(ctx)) {}

SignalCapture::~SignalCapture() = default;

void SignalCapture::StopComplete() { Impl::StopComplete(); }

bool SignalCapture::Ending() const { return g_ending.load(); }

void SignalCapture::WaitForEnter() {
  HANDLE interrupt = EnterInterruptEvent();
  // Never closed: the reader may still set it when the process ends.
  HANDLE line = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (interrupt == nullptr || line == nullptr) return ReadLineFromStdin();
  ::ResetEvent(interrupt);
  g_waiting_for_enter.store(true);
  // The read (of a console, or of a pipe, which nothing else ends) goes on
  // a thread of its own, which an interrupt leaves behind: the process ends
  // right after the wait.
  std::thread([line] {
    ReadLineFromStdin();
    ::SetEvent(line);
  }).detach();
  HANDLE either[2] = {line, interrupt};
  ::WaitForMultipleObjects(2, either, FALSE, INFINITE);
  g_waiting_for_enter.store(false);
}

}  // namespace corvane::platform
