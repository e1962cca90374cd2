#include "platform/windows/windows_h.h"
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/system.h"
#include "platform/windows/console_windows.h"
#include "platform/windows/session_windows.h"
#include "platform/windows/unicode_windows.h"
#include "sync/context.h"
#include "windows/child_process_windows.h"
#include "windows/peer_protocol.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

TEST(SecureRandomTest, FillsEveryByteWithFreshValues) {
  std::set<std::string> draws;
  for (int i = 0; i < 50; ++i) {
    std::string buf(32, '\0');
    std::string err;
    ASSERT_TRUE(SecureRandom(buf.data(), buf.size(), &err)) << err;
    draws.insert(buf);
  }
  EXPECT_EQ(draws.size(), 50u);
  // A large request comes back filled: no byte value is missing from 1 MiB.
  std::vector<unsigned char> big(1 << 20, 0);
  std::string err;
  ASSERT_TRUE(SecureRandom(big.data(), big.size(), &err)) << err;
  std::set<unsigned char> seen(big.begin(), big.end());
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_TRUE(SecureRandom(nullptr, 0, &err));
}

TEST(EnvironmentTest, ReadsUnicodeAndLongValues) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;  // null: unset
    std::string want;
  } cases[] = {
      {L"CORVANE_TEST_PLAIN", L"https://corvane.example", "https://corvane.example"},
      {L"CORVANE_TEST_UNICODE", L"C:\\Users\\Zo\u00eb\\\u65e5\u672c\\settings.json",
       "C:\\Users\\Zo\xc3\xab\\\xe6\x97\xa5\xe6\x9c\xac\\settings.json"},
      {L"CORVANE_TEST_UNSET", nullptr, ""},
      {L"CORVANE_TEST_EMPTY", L"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(windows::Narrow(c.name));
    ASSERT_TRUE(::SetEnvironmentVariableW(c.name, c.value) || c.value == nullptr);
    EXPECT_EQ(GetEnv(windows::Narrow(c.name)), c.want);
  }
  // Names ignore case on Windows.
  EXPECT_EQ(GetEnv("corvane_test_plain"), "https://corvane.example");
  std::wstring long_value(5000, L'x');
  long_value += L"\u00eb";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"CORVANE_TEST_LONG", long_value.c_str()));
  EXPECT_EQ(GetEnv("CORVANE_TEST_LONG"), std::string(5000, 'x') + "\xc3\xab");
  EXPECT_EQ(GetEnv(""), "");
  EXPECT_EQ(GetEnv("\xff"), "");
}

TEST(ProgramPathTest, IsThisExecutable) {
  std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(IsNonDirectory(path)) << path;
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(lower.find("system_windows_test.exe"), std::string::npos) << path;
}

TEST(LocalTimeTest, IsTheSystemsLocalTime) {
  auto seconds = [](int h, int m, int s) { return h * 3600 + m * 60 + s; };
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME before;
    ::GetLocalTime(&before);
    TimeOfDay t = LocalTimeOfDay();
    SYSTEMTIME after;
    ::GetLocalTime(&after);
    int b = seconds(before.wHour, before.wMinute, before.wSecond);
    int a = seconds(after.wHour, after.wMinute, after.wSecond);
    if (a < b) continue;  // midnight passed: try again
    int got = seconds(t.hour, t.minute, t.second);
    EXPECT_GE(got, b);
    EXPECT_LE(got, a);
    return;
  }
  FAIL() << "midnight three times";
}

TEST(ConsoleEventTest, EachEventHasItsAction) {
  using windows::ConsoleEventAction;
  struct Case {
    DWORD event;
    ConsoleEventAction want;
  } cases[] = {
      {CTRL_C_EVENT, ConsoleEventAction::kEndRun},
      {CTRL_BREAK_EVENT, ConsoleEventAction::kEndRun},
      {CTRL_CLOSE_EVENT, ConsoleEventAction::kEndRunHold},
      {CTRL_LOGOFF_EVENT, ConsoleEventAction::kEndRunHold},
      {CTRL_SHUTDOWN_EVENT, ConsoleEventAction::kEndRunHold},
      {77, ConsoleEventAction::kNotOurs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(windows::ActionForConsoleEvent(c.event), c.want);
  }
}

TEST(ConsoleEventTest, InterruptEndsTheRunAndIsHandled) {
  for (DWORD event : {static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
    SCOPED_TRACE(event);
    Context ctx;
    {
      SignalCapture capture(ctx);
      EXPECT_FALSE(windows::HandleConsoleEvent(77));
      EXPECT_FALSE(ctx.Done());
      EXPECT_TRUE(windows::HandleConsoleEvent(event));
      EXPECT_TRUE(ctx.Done());
      // A second one is absorbed as well.
      EXPECT_TRUE(windows::HandleConsoleEvent(event));
    }
    // After the capture ends nothing refers to the context any more.
    EXPECT_TRUE(windows::HandleConsoleEvent(event));
  }
}

// A hold event ends the run and returns once the main thread says the stop
// is over; the console is then known to be closing.
TEST(ConsoleEventTest, CloseHoldsUntilTheStopIsComplete) {
  for (DWORD event : {static_cast<DWORD>(CTRL_CLOSE_EVENT), static_cast<DWORD>(CTRL_LOGOFF_EVENT),
                      static_cast<DWORD>(CTRL_SHUTDOWN_EVENT)}) {
    SCOPED_TRACE(event);
    Context ctx;
    SignalCapture capture(ctx);
    EXPECT_FALSE(capture.Ending());
    std::atomic<int> handled{-1};
    std::thread handler([&] { handled = windows::HandleConsoleEvent(event); });
    // What main does: its run ends with the context, then it says so. Until
    // then the handler holds on (for 4.5 s at most).
    ctx.Wait();
    EXPECT_TRUE(capture.Ending());
    EXPECT_EQ(handled.load(), -1);
    capture.StopComplete();
    handler.join();
    EXPECT_EQ(handled.load(), TRUE);
    // Once the stop is over a further one is let go at once.
    EXPECT_TRUE(windows::HandleConsoleEvent(event));
  }
}

TEST(ConsoleEventTest, EndingOnlyForAClosingConsole) {
  Context ctx;
  SignalCapture capture(ctx);
  capture.StopComplete();
  EXPECT_TRUE(windows::HandleConsoleEvent(CTRL_C_EVENT));
  EXPECT_TRUE(windows::HandleConsoleEvent(CTRL_BREAK_EVENT));
  EXPECT_FALSE(windows::HandleConsoleEvent(77));
  EXPECT_FALSE(capture.Ending());
  EXPECT_TRUE(windows::HandleConsoleEvent(CTRL_CLOSE_EVENT));
  EXPECT_TRUE(capture.Ending());
  EXPECT_TRUE(ctx.Done());
}

TEST(ConsoleEventTest, CloseWithoutACaptureIsNotHeld) {
  {
    // One whose stop is over has gone; its context must not be touched and
    // nothing waits.
    Context ctx;
    SignalCapture capture(ctx);
  }
  EXPECT_TRUE(windows::HandleConsoleEvent(CTRL_CLOSE_EVENT));
}

// The session window of process `pid`, null when it has none.
HWND SessionWindowOf(DWORD pid) {
  for (HWND w = nullptr;
       (w = ::FindWindowExW(nullptr, w, windows::kSessionWindowClass, nullptr)) != nullptr;) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(w, &owner);
    if (owner == pid) return w;
  }
  return nullptr;
}

// Sends `msg` to `w` from this thread and waits for the answer, for 10 s at
// most; false when none came.
bool Send(HWND w, UINT msg, WPARAM wparam, LPARAM lparam, DWORD_PTR* answer) {
  return ::SendMessageTimeoutW(w, msg, wparam, lparam, SMTO_NORMAL, 10000, answer) != 0;
}

// The window is there for as long as the capture, hidden and top-level (a
// message-only one would never hear the end of the session), and each
// message does what its console event does.
TEST(SessionWindowTest, TheEndOfTheSessionIsAConsoleLogoff) {
  struct Case {
    const char* name;
    UINT msg;
    WPARAM wparam;
    LPARAM lparam;
    bool ends_run;
    bool ending;
  } cases[] = {
      {"query: never in the way", WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, false, false},
      {"the session goes on after all", WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, false, false},
      {"logoff", WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF), true, true},
      {"shutdown", WM_ENDSESSION, TRUE, 0, true, true},
      {"closed by another program", WM_CLOSE, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    HWND w = nullptr;
    {
      SignalCapture capture(ctx);
      w = SessionWindowOf(::GetCurrentProcessId());
      ASSERT_NE(w, nullptr);
      EXPECT_FALSE(::IsWindowVisible(w));
      EXPECT_EQ(::GetAncestor(w, GA_PARENT), ::GetDesktopWindow());
      std::atomic<bool> answered{false};
      DWORD_PTR answer = 0;
      std::thread sender([&] {
        EXPECT_TRUE(Send(w, c.msg, c.wparam, c.lparam, &answer));
        answered = true;
      });
      if (c.ending) {
        // What main does: its run ends with the context, then it says so.
        // Until then the window holds its answer.
        ctx.Wait();
        EXPECT_TRUE(capture.Ending());
        EXPECT_FALSE(answered.load());
        capture.StopComplete();
      }
      sender.join();
      EXPECT_EQ(ctx.Done(), c.ends_run);
      EXPECT_EQ(capture.Ending(), c.ending);
      if (c.msg == WM_QUERYENDSESSION) {
        EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
      }
      // The window stays after any of them, for a later end of the session.
      EXPECT_TRUE(::IsWindow(w));
    }
    EXPECT_FALSE(::IsWindow(w));
  }
}

// The tray menu's commands, as the menu sends them to the window: what each
// hands to the shell, and Quit.
TEST(TrayTest, MenuCommands) {
  std::vector<std::wstring> opened;
  std::mutex mu;
  windows::SetShellOpenForTests([&](const std::wstring& target) {
    std::lock_guard<std::mutex> lock(mu);
    opened.push_back(target);
  });
  const std::string log = "C:\\Users\\Zo\xc3\xab\\corvane\\corvane-recorder.log";
  const std::wstring wide_log = L"C:\\Users\\Zo\u00eb\\corvane\\corvane-recorder.log";
  struct Case {
    const char* name;
    const char* room;  // null: none given
    UINT command;
    std::vector<std::wstring> want;
    bool ends_run;
  } cases[] = {
      {"no room yet", nullptr, windows::kTrayOpenRoom, {}, false},
      {"a room",
       "https://corvane.example/room/abc",
       windows::kTrayOpenRoom,
       {L"https://corvane.example/room/abc"},
       false},
      {"a room on this computer",
       "http://127.0.0.1:8080/room",
       windows::kTrayOpenRoom,
       {L"http://127.0.0.1:8080/room"},
       false},
      {"a javascript: room", "javascript:alert(1)", windows::kTrayOpenRoom, {}, false},
      {"a room with a line break",
       "https://corvane.example/room\r\ncalc",
       windows::kTrayOpenRoom,
       {},
       false},
      {"plain http elsewhere", "http://corvane.example/room", windows::kTrayOpenRoom, {}, false},
      {"the log", nullptr, windows::kTrayShowLog, {wide_log}, false},
      {"the folder", nullptr, windows::kTrayOpenFolder, {L"C:\\Users\\Zo\u00eb\\corvane"}, false},
      {"quit", nullptr, windows::kTrayQuit, {}, true},
      {"no such command", nullptr, 99, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    SignalCapture capture(ctx);
    HWND w = SessionWindowOf(::GetCurrentProcessId());
    ASSERT_NE(w, nullptr);
    ShowTray({log, "C:\\Users\\Zo\xc3\xab\\corvane"}, "corvane recorder 2.0 - connected");
    if (c.room != nullptr) SetTrayRoom(c.room);
    opened.clear();
    DWORD_PTR answer = 0;
    ASSERT_TRUE(Send(w, WM_COMMAND, c.command, 0, &answer));
    {
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(opened, c.want);
    }
    EXPECT_EQ(ctx.Done(), c.ends_run);
    EXPECT_FALSE(capture.Ending());
    if (c.ends_run) {
      // Quit again while the stop is under way: still the one stop.
      ASSERT_TRUE(Send(w, WM_COMMAND, c.command, 0, &answer));
      EXPECT_TRUE(ctx.Done());
      EXPECT_FALSE(capture.Ending());
    }
  }
  windows::SetShellOpenForTests(nullptr);
}

// The tray's Start with Windows: a value that is not this copy's (here a
// garbled one) is replaced by this copy's, and the next one turns it off.
TEST(TrayTest, StartWithWindowsTogglesThisCopy) {
  Context ctx;
  SignalCapture capture(ctx);
  HWND w = SessionWindowOf(::GetCurrentProcessId());
  ASSERT_NE(w, nullptr);
  std::string err;
  ASSERT_TRUE(SetAutostart(true, "C:\\elsewhere\\corvane-recorder.exe", &err)) << err;
  DWORD_PTR answer = 0;
  std::string command;
  ASSERT_TRUE(Send(w, WM_COMMAND, windows::kTrayAutostart, 0, &answer));
  ASSERT_TRUE(ReadAutostart(&command));
  EXPECT_EQ(command, AutostartCommand(ProgramPath()));
  ASSERT_TRUE(Send(w, WM_COMMAND, windows::kTrayAutostart, 0, &answer));
  EXPECT_FALSE(ReadAutostart(&command));
  EXPECT_FALSE(ctx.Done());
}

TEST(ConsoleModeTest, NoConsoleNoChange) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
  EXPECT_FALSE(windows::DisableQuickEditOn(r));
  EXPECT_FALSE(windows::DisableQuickEditOn(nullptr));
  EXPECT_FALSE(windows::DisableQuickEditOn(INVALID_HANDLE_VALUE));
  RestoreConsoleMode();  // nothing kept: nothing to do
  ::CloseHandle(r);
  ::CloseHandle(w);
}

// The real program, started as a child: its arguments, environment, files
// and output with names outside ASCII, and its wait for Enter.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = PathJoin(PathDir(ProgramPath()), "corvane-recorder.exe");
    ASSERT_TRUE(IsNonDirectory(exe_)) << exe_;
    wchar_t base[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    ASSERT_GT(n, 0u);
    std::wstring dir = std::wstring(base, n) + L"corvane Zo\u00eb \u65e5\u672c " +
                       std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(dir.c_str(), nullptr);
    dir_ = windows::Narrow(dir);
  }
  ChildProcess::Options Opts(std::vector<std::string> args) {
    ChildProcess::Options o;
    o.args = std::move(args);
    o.env_unset = {"CORVANE_URL", "CORVANE_USER", "CORVANE_PASSWORD", "CORVANE_CONFIG"};
    o.cwd = dir_;
    return o;
  }
  // Starts the program with settings that let it run: a service on this
  // computer (nothing listens there; nothing is sent while no client runs).
  ChildProcess::Options RunningOpts() {
    std::string settings = PathJoin(dir_, "running.json");
    EXPECT_TRUE(WriteFileTruncate(
        settings, "{\"url\":\"http://127.0.0.1:9\",\"user\":\"u\",\"password\":\"p\"}"));
    return Opts({"-config", settings});
  }
  std::string exe_, dir_;
};

// The id of the running corvane-recorder.exe started by this process
// (ChildProcess keeps its handle to itself); 0 when there is none.
DWORD RecorderChildId() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD found = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId() &&
        ::_wcsicmp(entry.szExeFile, L"corvane-recorder.exe") == 0) {
      found = entry.th32ProcessID;
    }
  }
  ::CloseHandle(snapshot);
  return found;
}

// Delivers console event `event` to process `pid` as Windows does, through
// tests/windows/send_console_event_windows.cc. With `wait`, the exit code is
// 0 when the process's handler returned within it and 2 when it had not.
int SendConsoleEvent(DWORD pid, DWORD event, std::chrono::milliseconds wait = 0ms) {
  std::string helper = PathJoin(PathDir(ProgramPath()), "send_console_event_windows.exe");
  ChildProcess::Options o;
  o.args = {std::to_string(pid), std::to_string(event)};
  if (wait > 0ms) o.args.push_back(std::to_string(wait.count()));
  ChildProcess p(helper, o);
  if (!p.WaitForExit(wait + 60s)) return -1;
  EXPECT_EQ(p.Stderr(), "");
  return p.ExitCode();
}

// Waits for `needle` in the child's standard output.
bool WaitForStdout(ChildProcess& p, const std::string& needle) {
  for (int i = 0; i < 600; ++i) {
    if (p.Stdout().find(needle) != std::string::npos) return true;
    if (!p.Running()) return p.Stdout().find(needle) != std::string::npos;
    ::Sleep(100);
  }
  return false;
}

// Every console event ends a running program through its orderly stop, by
// itself. After a close, logoff or shutdown Windows ends the process 5 s
// after the event whatever it does, so the stop must be over before.
TEST_F(ProgramTest, ConsoleEventsStopTheRunningProgram) {
  struct Case {
    const char* name;
    DWORD event;
  } cases[] = {
      {"Ctrl+C", CTRL_C_EVENT},
      {"Ctrl+Break", CTRL_BREAK_EVENT},
      {"window closed", CTRL_CLOSE_EVENT},
      {"logoff", CTRL_LOGOFF_EVENT},
      {"shutdown", CTRL_SHUTDOWN_EVENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess p(exe_, RunningOpts());
    ASSERT_TRUE(WaitForStdout(p, " | Streaming drafts to http://127.0.0.1:9\n"))
        << p.Stdout() << p.Stderr();
    DWORD pid = RecorderChildId();
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(SendConsoleEvent(pid, c.event), 0);
    ASSERT_TRUE(p.WaitForExit(5s)) << "still running after the grace period\n" << p.Stdout();
    EXPECT_EQ(p.ExitCode(), 0);
    std::string out = p.Stdout();
    EXPECT_NE(out.find(" | Stopping...\n"), std::string::npos) << out;
    EXPECT_EQ(p.Stderr(), "");
  }
}

// Events waiting while the service is away: a closing window still ends
// the program within the grace period, after the spool file has been
// written and the line said.
TEST_F(ProgramTest, AClosingWindowKeepsTheWaitingEvents) {
  const std::string spool = PathJoin(dir_, "corvane-recorder-spool.jsonl");
  const std::string event = "{\"type\":\"draft_state\",\"client_ts\":1,\"draft\":\"d\",\"seq\":1}";
  ASSERT_TRUE(WriteFileTruncate(spool, event + "\n"));
  ChildProcess p(exe_, RunningOpts());
  ASSERT_TRUE(WaitForStdout(p, " | Streaming drafts to http://127.0.0.1:9\n"))
      << p.Stdout() << p.Stderr();
  DWORD pid = RecorderChildId();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(SendConsoleEvent(pid, CTRL_CLOSE_EVENT), 0);
  ASSERT_TRUE(p.WaitForExit(5s)) << "still running after the grace period\n" << p.Stdout();
  std::string out = p.Stdout();
  EXPECT_NE(out.find(" | Sender: 1 event kept in " + spool + "\n"), std::string::npos) << out;
  std::string contents, err;
  ASSERT_TRUE(ReadWholeFile(spool, &contents, &err)) << err;
  EXPECT_EQ(contents, event + "\n");
}

// The end of the session with four events waiting and the service away: the
// session window's answer waits for the orderly stop, whose short drain
// leaves the events in the spool file and says so on the console and in the
// log; then the process ends by itself, well inside Windows' time.
TEST_F(ProgramTest, TheEndOfTheSessionKeepsTheWaitingEvents) {
  const std::string spool = PathJoin(dir_, "corvane-recorder-spool.jsonl");
  std::string events;
  for (int seq = 1; seq <= 4; ++seq) {
    events +=
        "{\"type\":\"draft_state\",\"client_ts\":1,\"draft\":\"d\",\"seq\":" + std::to_string(seq) +
        "}\n";
  }
  ASSERT_TRUE(WriteFileTruncate(spool, events));
  ChildProcess p(exe_, RunningOpts());
  ASSERT_TRUE(WaitForStdout(p, " | Streaming drafts to http://127.0.0.1:9\n"))
      << p.Stdout() << p.Stderr();
  DWORD pid = RecorderChildId();
  ASSERT_NE(pid, 0u);
  HWND w = SessionWindowOf(pid);
  ASSERT_NE(w, nullptr);
  DWORD_PTR answer = 0;
  ASSERT_TRUE(Send(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, &answer));
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
  const std::string kept = " | Sender: 4 events kept in " + spool + "\n";
  EXPECT_EQ(p.Stdout().find(" | Stopping...\n"), std::string::npos);
  ASSERT_TRUE(Send(w, WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF), &answer));
  // Answered only once the stop was over.
  EXPECT_NE(p.Stdout().find(kept), std::string::npos) << p.Stdout();
  ASSERT_TRUE(p.WaitForExit(5s)) << "still running after the end of the session\n" << p.Stdout();
  EXPECT_EQ(p.ExitCode(), 0);
  EXPECT_EQ(p.Stderr(), "");
  std::string contents, err;
  ASSERT_TRUE(ReadWholeFile(spool, &contents, &err)) << err;
  EXPECT_EQ(contents, events);
  std::string log;
  ASSERT_TRUE(ReadWholeFile(PathJoin(dir_, "corvane-recorder.log"), &log, &err)) << err;
  EXPECT_NE(log.find(" | Stopping...\n"), std::string::npos) << log;
  EXPECT_NE(log.find(kept), std::string::npos) << log;
}

// Quit in the tray's menu, twice: one orderly stop, as for Ctrl+C.
TEST_F(ProgramTest, QuitInTheTrayIsTheOrderlyStop) {
  ChildProcess p(exe_, RunningOpts());
  ASSERT_TRUE(WaitForStdout(p, " | Streaming drafts to http://127.0.0.1:9\n"))
      << p.Stdout() << p.Stderr();
  DWORD pid = RecorderChildId();
  ASSERT_NE(pid, 0u);
  HWND w = SessionWindowOf(pid);
  ASSERT_NE(w, nullptr);
  DWORD_PTR answer = 0;
  ASSERT_TRUE(Send(w, WM_COMMAND, windows::kTrayQuit, 0, &answer));
  Send(w, WM_COMMAND, windows::kTrayQuit, 0, &answer);  // the window may have gone already
  ASSERT_TRUE(p.WaitForExit(10s)) << p.Stdout();
  EXPECT_EQ(p.ExitCode(), 0);
  std::string out = p.Stdout();
  const std::string stopping = " | Stopping...\n";
  ASSERT_NE(out.find(stopping), std::string::npos) << out;
  EXPECT_EQ(out.find(stopping, out.find(stopping) + 1), std::string::npos) << out;
  EXPECT_EQ(p.Stderr(), "");
}

// Writes the Run value by hand, as another program or the player might.
void WriteRunValue(DWORD type, const std::wstring& data) {
  HKEY key = nullptr;
  ASSERT_EQ(
      ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key, L"corvane recorder", 0, type,
                             reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// `reg query` of the Run value: its exit code and output.
int RegQuery(std::string* out) {
  ChildProcess::Options o;
  o.args = {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
            "corvane recorder"};
  ChildProcess p("C:\\windows\\system32\\reg.exe", o);
  if (!p.WaitForExit(60s)) return -1;
  *out = p.Stdout();
  return p.ExitCode();
}

// -autostart on and off with a copy of the program in a folder whose name
// has spaces and letters outside ASCII: the value is its full path in
// quotes and the background option, and off removes it.
TEST_F(ProgramTest, AutostartOnAndOff) {
  std::string copy = PathJoin(dir_, "corvane-recorder.exe");
  std::wstring from, to;
  ASSERT_TRUE(windows::Widen(exe_, &from));
  ASSERT_TRUE(windows::Widen(copy, &to));
  ASSERT_TRUE(::CopyFileW(from.c_str(), to.c_str(), FALSE));
  const std::string command = "\"" + copy + "\" -background";
  struct Case {
    const char* value;
    const char* want_out;
    bool want_value;
  } cases[] = {
      {"on", nullptr, true},
      {"on", nullptr, true},
      {"off", "Start with Windows is off.\n", false},
      {"off", "Start with Windows was already off.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ChildProcess p(copy, Opts({"-autostart", c.value}));
    ASSERT_TRUE(p.WaitForExit(60s));
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_EQ(p.Stdout(), c.want_out != nullptr ? std::string(c.want_out)
                                                : "Start with Windows is on: " + command +
                                                      " starts when you sign in.\n");
    EXPECT_EQ(p.Stderr(), "");
    std::string value;
    EXPECT_EQ(ReadAutostart(&value), c.want_value);
    EXPECT_EQ(value, c.want_value ? command : "");
    std::string shown;
    EXPECT_EQ(RegQuery(&shown), c.want_value ? 0 : 1) << shown;
    if (c.want_value) {
      EXPECT_NE(shown.find("corvane recorder    REG_SZ    \""), std::string::npos) << shown;
      EXPECT_NE(shown.find("\\corvane-recorder.exe\" -background"), std::string::npos) << shown;
    }
  }
  ChildProcess p(copy, Opts({"-autostart", "maybe"}));
  ASSERT_TRUE(p.WaitForStderr("-autostart takes on or off, not maybe\n", 60s)) << p.Stderr();
  p.CloseStdin();
  ASSERT_TRUE(p.WaitForExit(30s));
  EXPECT_EQ(p.ExitCode(), 1);
}

// A Run value that is not this copy's, whatever it holds, is said at the
// start and left as it is; the run goes on.
TEST_F(ProgramTest, AutostartOfAnotherCopyIsSaidAndKept) {
  const std::wstring too_long(5000, L'x');
  struct Case {
    const char* name;
    DWORD type;
    std::wstring data;
    std::string said;
  } cases[] = {
      {"another copy", REG_SZ, L"\"C:\\Old place\\corvane-recorder.exe\" -background",
       "\"C:\\Old place\\corvane-recorder.exe\" -background"},
      {"pointing nowhere", REG_SZ, L"C:\\nowhere\\x.exe", "C:\\nowhere\\x.exe"},
      {"control characters", REG_SZ, L"\"C:\\a\r\nb.exe\"", "\"C:\\a\\x0d\\x0ab.exe\""},
      {"too long", REG_SZ, too_long, "something else"},
      {"not text", REG_BINARY, L"\x0102", "something else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRunValue(c.type, c.data);
    ChildProcess p(exe_, RunningOpts());
    const std::string line = " | Start with Windows starts " + c.said +
                             ", not this copy; turn it on again (-autostart on, or the tray's "
                             "menu) to start this one.\n";
    // Said right after the address.
    ASSERT_TRUE(WaitForStdout(p, line)) << p.Stdout() << p.Stderr();
    std::string out = p.Stdout();
    EXPECT_EQ(out.find("\n", out.find(" | Streaming drafts to http://127.0.0.1:9\n") + 1) + 9,
              out.find(line))
        << out;
    DWORD pid = RecorderChildId();
    ASSERT_NE(pid, 0u);
    ASSERT_EQ(SendConsoleEvent(pid, CTRL_C_EVENT), 0);
    ASSERT_TRUE(p.WaitForExit(10s));
    EXPECT_EQ(p.ExitCode(), 0);
    std::string log, err;
    ASSERT_TRUE(ReadWholeFile(PathJoin(dir_, "corvane-recorder.log"), &log, &err)) << err;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Left as it was.
    std::string shown;
    EXPECT_EQ(RegQuery(&shown), 0);
  }
  std::string err;
  ASSERT_TRUE(SetAutostart(false, exe_, &err)) << err;
}

// The background mode: a start failure is one message box with the
// console's text (read here through the test hook), and the program ends
// without waiting for Enter, which nobody would press; a second copy, in
// the same folder or in another, is one of them.
TEST_F(ProgramTest, BackgroundStartFailuresAreAMessageBox) {
  ChildProcess first(exe_, RunningOpts());
  ASSERT_TRUE(WaitForStdout(first, " | Streaming drafts to http://127.0.0.1:9\n"))
      << first.Stdout();
  const std::string missing = PathJoin(dir_, "missing.json");
  const std::string elsewhere = PathJoin(dir_, "elsewhere \xc3\xbc");
  ::CreateDirectoryW(windows::WidenLossy(elsewhere).c_str(), nullptr);
  ASSERT_TRUE(
      WriteFileTruncate(PathJoin(elsewhere, "running.json"),
                        "{\"url\":\"http://127.0.0.1:9\",\"user\":\"u\",\"password\":\"p\"}"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"no settings",
       {"-background", "-config", missing},
       "The settings are not right: " + missing + " does not exist (named by -config)\n"},
      {"a second copy",
       {"-background", "-config", PathJoin(dir_, "running.json")},
       "Another corvane recorder is already running from this folder (" + dir_ +
           "). Close it first.\n"},
      {"a second copy in another folder",
       {"-background", "-config", PathJoin(elsewhere, "running.json")},
       "Another corvane recorder is already running (from " + dir_ + "). Close it first.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string boxes = PathJoin(dir_, "boxes.txt");
    ::DeleteFileW(windows::WidenLossy(boxes).c_str());
    ChildProcess::Options o = Opts(c.args);
    o.env_set = {{"CORVANE_MESSAGE_BOX_FILE", boxes}};
    ChildProcess p(exe_, o);
    ASSERT_TRUE(p.WaitForExit(30s)) << "waits after a failed start in the background";
    EXPECT_EQ(p.ExitCode(), 1);
    EXPECT_EQ(p.Stderr(), "");
    std::string shown, err;
    ASSERT_TRUE(ReadWholeFile(boxes, &shown, &err)) << err;
    EXPECT_EQ(shown, c.want + "\x1e");
  }
}

// The background mode runs as usual with its lines in the log file, and
// stops by the tray's Quit.
TEST_F(ProgramTest, BackgroundRunWritesTheLog) {
  ChildProcess::Options o = RunningOpts();
  o.args.push_back("-background");
  const std::string log_path = PathJoin(dir_, "corvane-recorder.log");
  ::DeleteFileW(windows::WidenLossy(log_path).c_str());
  ChildProcess p(exe_, o);
  std::string log, err;
  for (int i = 0; i < 300; ++i) {
    if (ReadWholeFile(log_path, &log, &err) &&
        log.find(" | Waiting for the League Client") != std::string::npos)
      break;
    ::Sleep(100);
  }
  EXPECT_NE(log.find(" | corvane recorder 2.0 | read-only | Ctrl+C to stop\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" | Streaming drafts to http://127.0.0.1:9\n"), std::string::npos) << log;
  DWORD pid = RecorderChildId();
  ASSERT_NE(pid, 0u);
  HWND w = SessionWindowOf(pid);
  ASSERT_NE(w, nullptr);
  DWORD_PTR answer = 0;
  ASSERT_TRUE(Send(w, WM_COMMAND, windows::kTrayQuit, 0, &answer));
  ASSERT_TRUE(p.WaitForExit(10s));
  EXPECT_EQ(p.ExitCode(), 0);
  ASSERT_TRUE(ReadWholeFile(log_path, &log, &err)) << err;
  EXPECT_NE(log.find(" | Stopping...\n"), std::string::npos) << log;
  EXPECT_EQ(p.Stderr(), "");
}

// After a failed start the stop is already over: a closing window is let go
// at once (Windows then ends the process; Wine leaves that to its console,
// so here the wait for Enter goes on until a line comes).
TEST_F(ProgramTest, ClosingDuringTheWaitForEnterIsLetGo) {
  ChildProcess p(exe_, Opts({"-config", PathJoin(dir_, "missing.json")}));
  ASSERT_TRUE(p.WaitForStderr("Press Enter to close this window.\n", 60s)) << p.Stderr();
  DWORD pid = RecorderChildId();
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(SendConsoleEvent(pid, CTRL_CLOSE_EVENT, 5s), 0);
  p.WriteStdin("\r\n");
  ASSERT_TRUE(p.WaitForExit(30s));
  EXPECT_EQ(p.ExitCode(), 1);
}

TEST_F(ProgramTest, TakesUnicodeArgumentsAndPaths) {
  std::string settings = PathJoin(dir_, "my settings.json");
  ASSERT_TRUE(WriteFileTruncate(settings, "{\"url\":"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"option", {"-config", settings}, {}},
      {"option with =", {"--config=" + settings}, {}},
      {"environment", {}, {{"CORVANE_CONFIG", settings}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess::Options o = Opts(c.args);
    o.env_set = c.env;
    ChildProcess p(exe_, o);
    p.CloseStdin();
    ASSERT_TRUE(p.WaitForExit(60s));
    EXPECT_EQ(p.ExitCode(), 1);
    EXPECT_EQ(p.Stdout(), "corvane recorder 2.0 | read-only | Ctrl+C to stop\n");
    std::string want = "\nThe settings are not right: " + settings + " is not valid: ";
    EXPECT_EQ(p.Stderr().rfind(want, 0), 0u) << p.Stderr();
    EXPECT_NE(p.Stderr().find("\nPress Enter to close this window.\n"), std::string::npos);
  }
}

TEST_F(ProgramTest, SettingsBesideTheProgramAreFound) {
  // A copy of the program in a folder with a non-ASCII name, with its
  // settings next to it.
  std::string copy = PathJoin(dir_, "corvane-recorder.exe");
  std::wstring from, to;
  ASSERT_TRUE(windows::Widen(exe_, &from));
  ASSERT_TRUE(windows::Widen(copy, &to));
  ASSERT_TRUE(::CopyFileW(from.c_str(), to.c_str(), FALSE));
  ASSERT_TRUE(
      WriteFileTruncate(PathJoin(dir_, "corvane-recorder.json"),
                        "{\"url\":\"http://corvane.example\",\"user\":\"u\",\"password\":\"p\"}"));
  ChildProcess p(copy, Opts({}));
  p.CloseStdin();
  ASSERT_TRUE(p.WaitForExit(60s));
  EXPECT_EQ(p.ExitCode(), 1);
  // The message names the file beside the program, non-ASCII folder and all.
  EXPECT_EQ(p.Stderr(),
            "\nThe settings are not right: the settings address must start with https:// (plain "
            "http:// only "
            "for this computer); it comes from \"url\" in " +
                PathJoin(dir_, "corvane-recorder.json") +
                "\n\nPress Enter to close this window.\n");
}

// The wait for Enter after a failed start ends with a line, or with Ctrl+C
// or Ctrl+Break (the console's handler), with the failed start's exit code.
TEST_F(ProgramTest, WaitsForEnterOrCtrlCAfterAFailedStart) {
  for (DWORD event :
       {DWORD{0}, static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
    SCOPED_TRACE(event);
    ChildProcess p(exe_, Opts({"-config", PathJoin(dir_, "missing.json")}));
    ASSERT_TRUE(p.WaitForStderr("Press Enter to close this window.\n", 60s)) << p.Stderr();
    EXPECT_NE(p.Stderr().find("\nThe settings are not right: " + PathJoin(dir_, "missing.json") +
                              " does not exist (named by -config)\n"),
              std::string::npos)
        << p.Stderr();
    EXPECT_TRUE(p.Running());
    if (event == 0) {
      p.WriteStdin("any text\r\n");
    } else {
      DWORD pid = RecorderChildId();
      ASSERT_NE(pid, 0u);
      EXPECT_EQ(SendConsoleEvent(pid, event), 0);
    }
    ASSERT_TRUE(p.WaitForExit(30s));
    EXPECT_EQ(p.ExitCode(), 1);
  }
}

// Two copies of one user in two folders, with blanks and letters outside
// ASCII in their names: the second names the first's folder and stops;
// once the first has ended (here outright), another starts.
TEST_F(ProgramTest, OneRecorderPerUser) {
  const std::string second_dir = PathJoin(dir_, "second \xc3\xbc \xe6\x97\xa5");
  ::CreateDirectoryW(windows::WidenLossy(second_dir).c_str(), nullptr);
  const std::string second_settings = PathJoin(second_dir, "running.json");
  ASSERT_TRUE(WriteFileTruncate(
      second_settings, "{\"url\":\"http://127.0.0.1:9\",\"user\":\"u\",\"password\":\"p\"}"));
  auto first = std::make_unique<ChildProcess>(exe_, RunningOpts());
  ASSERT_TRUE(WaitForStdout(*first, "Streaming drafts to")) << first->Stdout();

  ChildProcess second(exe_, Opts({"-config", second_settings}));
  ASSERT_TRUE(second.WaitForStderr("Press Enter to close this window.\n", 60s)) << second.Stderr();
  EXPECT_EQ(second.Stderr(), "\nAnother corvane recorder is already running (from " + dir_ +
                                 "). Close it first.\n\nPress Enter to close this window.\n");
  EXPECT_EQ(second.Stdout().find("Streaming"), std::string::npos) << second.Stdout();
  second.WriteStdin("\r\n");
  ASSERT_TRUE(second.WaitForExit(30s));
  EXPECT_EQ(second.ExitCode(), 1);

  first.reset();  // ended outright, as by a crash
  ChildProcess third(exe_, Opts({"-config", second_settings}));
  EXPECT_TRUE(WaitForStdout(third, "Streaming drafts to")) << third.Stderr();
  std::string text, err;
  ASSERT_TRUE(
      ReadWholeFile(PathJoin(testing::UserAppDataDir(), "corvane\\recorder.lock"), &text, &err))
      << err;
  EXPECT_EQ(text, second_dir + "\n");
}

// A service that ends the connection without answering: WinHTTP gives one
// error for that and for an answer that is not HTTP, and the line says what
// is true of both.
TEST_F(ProgramTest, AServiceThatDropsTheConnectionIsSaidTruly) {
  const std::string port = GetEnv(testing::kPeerPlain);
  ASSERT_FALSE(port.empty()) << "run through scripts/test-windows.sh, which starts the peer";
  const std::string url = "http://127.0.0.1:" + port + "/close";
  const std::string settings = PathJoin(dir_, "dropping.json");
  ASSERT_TRUE(
      WriteFileTruncate(settings, "{\"url\":\"" + url + "\",\"user\":\"u\",\"password\":\"p\"}"));
  ChildProcess p(exe_, Opts({"-config", settings}));
  EXPECT_TRUE(WaitForStdout(p, " | Sender: cannot reach the service at " + url +
                                   ": the connection ended before a valid answer\n"))
      << p.Stdout();
  DWORD pid = RecorderChildId();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(SendConsoleEvent(pid, CTRL_C_EVENT), 0);
  ASSERT_TRUE(p.WaitForExit(30s));
  EXPECT_EQ(p.ExitCode(), 0);
}

TEST_F(ProgramTest, VersionPrintsOneLine) {
  ChildProcess p(exe_, Opts({"-version", "-config", "x.json"}));
  ASSERT_TRUE(p.WaitForExit(60s));
  EXPECT_EQ(p.ExitCode(), 0);
  std::string out = p.Stdout();
  EXPECT_EQ(out.rfind("corvane-recorder 2.0 (", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(p.Stderr(), "");
}

}  // namespace
}  // namespace corvane::platform
