// The console input mode the program changes and gives back. Needs a
// console: Wine gives a program started from a terminal one
// (tests/windows.cmake runs this under script(1)'s pseudo-terminal).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/system.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"
#include "windows/child_process_windows.h"

namespace corvane::platform {
namespace {

constexpr DWORD kQuickEdit = ENABLE_QUICK_EDIT_MODE;

class ConsoleModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    in_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in_, INVALID_HANDLE_VALUE) << "no console: run this test from a terminal";
    ASSERT_TRUE(::GetConsoleMode(in_, &before_));
    // DisableQuickEdit works on standard input, which must be this console.
    DWORD mode = 0;
    ASSERT_TRUE(::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode))
        << "standard input is no console";
  }
  void TearDown() override {
    if (in_ == INVALID_HANDLE_VALUE) return;
    ::SetConsoleMode(in_, before_ | ENABLE_EXTENDED_FLAGS);
    ::CloseHandle(in_);
  }
  DWORD Mode() {
    DWORD mode = 0;
    EXPECT_TRUE(::GetConsoleMode(in_, &mode));
    return mode;
  }
  void SetMode(DWORD mode) { ASSERT_TRUE(::SetConsoleMode(in_, mode | ENABLE_EXTENDED_FLAGS)); }

  HANDLE in_ = INVALID_HANDLE_VALUE;
  DWORD before_ = 0;
};

TEST_F(ConsoleModeTest, QuickEditOffUntilRestored) {
  for (bool quick_edit : {true, false}) {
    SCOPED_TRACE(quick_edit);
    SetMode(quick_edit ? (before_ | kQuickEdit) : (before_ & ~kQuickEdit));
    DWORD start = Mode();
    DisableQuickEdit();
    EXPECT_EQ(Mode(), (start & ~kQuickEdit) | ENABLE_EXTENDED_FLAGS);
    // A second time keeps the mode from before the first.
    DisableQuickEdit();
    RestoreConsoleMode();
    EXPECT_EQ(Mode(), start);
    // Restoring again, with nothing kept, changes nothing.
    SetMode(start & ~kQuickEdit);
    RestoreConsoleMode();
    EXPECT_EQ(Mode(), (start & ~kQuickEdit) | ENABLE_EXTENDED_FLAGS);
  }
}

// Starts the program with this console as its standard input and its output
// thrown away; returns its process, or null.
HANDLE StartOnThisConsole(HANDLE in, const std::vector<std::string>& args) {
  std::string exe = PathJoin(PathDir(ProgramPath()), "corvane-recorder.exe");
  std::wstring line = testing::QuoteArgument(windows::WidenLossy(exe));
  for (const std::string& a : args) line += L" " + testing::QuoteArgument(windows::WidenLossy(a));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return nullptr;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = null;
  si.hStdError = null;
  PROCESS_INFORMATION pi{};
  std::wstring wexe = windows::WidenLossy(exe);
  // The user's lock of this test's own (it inherits this environment).
  ::SetEnvironmentVariableW(L"LOCALAPPDATA",
                            windows::WidenLossy(testing::UserAppDataDir()).c_str());
  BOOL ok = ::CreateProcessW(wexe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi);
  ::CloseHandle(null);
  if (!ok) return nullptr;
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Delivers console event `event` to `process` through
// tests/windows/send_console_event_windows.cc.
int SendConsoleEvent(HANDLE process, DWORD event) {
  std::string helper = PathJoin(PathDir(ProgramPath()), "send_console_event_windows.exe");
  testing::ChildProcess::Options o;
  o.args = {std::to_string(::GetProcessId(process)), std::to_string(event)};
  testing::ChildProcess p(helper, o);
  if (!p.WaitForExit(std::chrono::seconds(60))) return -1;
  return p.ExitCode();
}

// Types Enter into the console.
void PressEnter(HANDLE in) {
  INPUT_RECORD keys[2]{};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
  }
  DWORD written = 0;
  ::WriteConsoleInputW(in, keys, 2, &written);
}

// However the program ends, by itself, the console has its mode back.
TEST_F(ConsoleModeTest, TheProgramGivesTheModeBack) {
  wchar_t base[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  ASSERT_GT(n, 0u);
  std::wstring wdir =
      std::wstring(base, n) + L"corvane console " + std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(wdir.c_str(), nullptr);
  std::string dir = windows::Narrow(wdir);
  std::string running = PathJoin(dir, "running.json");
  ASSERT_TRUE(WriteFileTruncate(
      running, "{\"url\":\"http://127.0.0.1:9\",\"user\":\"u\",\"password\":\"p\"}"));
  enum class End { kEnter, kEvent };
  struct Case {
    const char* name;
    std::string settings;
    End end;
    DWORD event;
    DWORD code;
  } cases[] = {
      {"failed start, then Enter", PathJoin(dir, "missing.json"), End::kEnter, 0, 1},
      {"Ctrl+C", running, End::kEvent, CTRL_C_EVENT, 0},
      {"window closed", running, End::kEvent, CTRL_CLOSE_EVENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(before_ | kQuickEdit);
    DWORD start = Mode();
    ASSERT_NE(start & kQuickEdit, 0u);
    HANDLE process = StartOnThisConsole(in_, {"-config", c.settings});
    ASSERT_NE(process, nullptr);
    // Quick-edit goes off once the program runs.
    bool off = false;
    for (int i = 0; i < 600 && !off; ++i) {
      off = (Mode() & kQuickEdit) == 0;
      if (!off) ::Sleep(100);
    }
    EXPECT_TRUE(off);
    if (c.end == End::kEnter) {
      PressEnter(in_);
    } else {
      EXPECT_EQ(SendConsoleEvent(process, c.event), 0);
    }
    // Windows ends a closing console's process 5 s after the event.
    bool ended = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended);
    if (!ended) ::TerminateProcess(process, 99);
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Mode(), start);
  }
  RemoveFile(running);
  ::RemoveDirectoryW(wdir.c_str());
}

}  // namespace
}  // namespace corvane::platform
