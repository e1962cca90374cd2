// The hidden window that hears the end of the session (user32): its thread,
// its message loop and what it does with the end of the session; the tray
// icon on it (shell32: Shell_NotifyIconW, ShellExecuteW).
#include "platform/windows/session_windows.h"

#include "platform/windows/windows_h.h"
// After windows.h, which they need.
#include <shellapi.h>

#include <mutex>
#include <utility>

#include "core/room_address.h"
#include "core/text.h"
#include "platform/system.h"
#include "platform/windows/console_windows.h"
#include "platform/windows/unicode_windows.h"

namespace corvane::platform::windows {

namespace {

// Posted by the destructor: the window goes and its loop ends.
constexpr UINT kEndLoop = WM_APP;
// Posted by ShowTray and SetTrayTip: the icon is added or its tip changed.
constexpr UINT kTrayUpdate = WM_APP + 1;
// The icon's own messages (a click, the menu key).
constexpr UINT kTrayCallback = WM_APP + 2;
// Posted by ShowTrayNotice: the notification is shown.
constexpr UINT kTrayNotice = WM_APP + 3;
// The tray's icon among this window's.
constexpr UINT kTrayIconId = 1;

// What the program gave the tray, for the window's thread.
std::mutex g_tray_mu;
HWND g_window = nullptr;     // the live session window; guarded by g_tray_mu
bool g_tray_wanted = false;  // guarded by g_tray_mu
TrayPlaces g_places;         // guarded by g_tray_mu
std::wstring g_tip;          // guarded by g_tray_mu
std::string g_room;          // guarded by g_tray_mu
std::wstring g_notice;       // guarded by g_tray_mu
std::function<void(const std::wstring&)> g_open_for_tests;  // guarded by g_tray_mu
// Only the window's thread: is the icon in the tray now.
bool g_icon_added = false;
// Sent to every top-level window when Explorer has made the taskbar again.
const UINT kTaskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");

void ShellOpen(const std::wstring& target) {
  std::function<void(const std::wstring&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_tray_mu);
    hook = g_open_for_tests;
  }
  if (hook) {
    hook(target);
    return;
  }
  ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The room's address when the shell may open it, else empty.
std::string OpenableRoom() {
  std::lock_guard<std::mutex> lock(g_tray_mu);
  return IsOpenableRoomAddress(g_room) ? g_room : std::string();
}

std::wstring WidePlace(std::string TrayPlaces::*place) {
  std::lock_guard<std::mutex> lock(g_tray_mu);
  return WidenLossy(g_places.*place);
}

// Is Start with Windows on for this copy.
bool AutostartIsOurs() {
  std::string command;
  return ReadAutostart(&command) &&
         text::EqualsIgnoreCase(command, AutostartCommand(ProgramPath()));
}

void RunTrayCommand(UINT command) {
  switch (command) {
    case kTrayAutostart:
      // Another copy's value, or a garbled one, is replaced by this copy's.
      SetAutostart(!AutostartIsOurs(), ProgramPath(), nullptr);
      break;
    case kTrayOpenRoom:
      // Checked again here, where it is handed to the shell.
      if (std::string room = OpenableRoom(); !room.empty()) ShellOpen(WidenLossy(room));
      break;
    case kTrayShowLog:
      ShellOpen(WidePlace(&TrayPlaces::log_path));
      break;
    case kTrayOpenFolder:
      ShellOpen(WidePlace(&TrayPlaces::folder));
      break;
    case kTrayQuit:
      // The same orderly stop as Ctrl+C; a second one changes nothing.
      HandleConsoleEvent(CTRL_C_EVENT);
      break;
    default:
      break;
  }
}

// The program's one icon of `hwnd`, to be added, changed or removed.
NOTIFYICONDATAW TrayIcon(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kTrayIconId;
  return nid;
}

// Adds the icon, or changes its tip, as the program last said.
void UpdateTray(HWND hwnd) {
  NOTIFYICONDATAW nid = TrayIcon(hwnd);
  nid.uFlags = NIF_TIP | NIF_SHOWTIP;
  {
    std::lock_guard<std::mutex> lock(g_tray_mu);
    if (!g_tray_wanted) return;
    std::wstring tip = g_tip.substr(0, std::size(nid.szTip) - 1);
    tip.copy(nid.szTip, tip.size());
  }
  if (g_icon_added) {
    ::Shell_NotifyIconW(NIM_MODIFY, &nid);
    return;
  }
  nid.uFlags |= NIF_ICON | NIF_MESSAGE;
  nid.uCallbackMessage = kTrayCallback;
  // The program's own icon (the .rc's first), else Windows' generic one.
  nid.hIcon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                              IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                              ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (nid.hIcon == nullptr)
    nid.hIcon = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  if (!::Shell_NotifyIconW(NIM_ADD, &nid)) return;  // no taskbar (yet): TaskbarCreated adds it
  g_icon_added = true;
  nid.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &nid);
}

void ShowNotice(HWND hwnd) {
  if (!g_icon_added) return;
  NOTIFYICONDATAW nid = TrayIcon(hwnd);
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_WARNING;
  std::wstring(L"corvane recorder").copy(nid.szInfoTitle, std::size(nid.szInfoTitle) - 1);
  {
    std::lock_guard<std::mutex> lock(g_tray_mu);
    std::wstring text = g_notice.substr(0, std::size(nid.szInfo) - 1);
    text.copy(nid.szInfo, text.size());
  }
  ::Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void RemoveTray(HWND hwnd) {
  if (!g_icon_added) return;
  NOTIFYICONDATAW nid = TrayIcon(hwnd);
  ::Shell_NotifyIconW(NIM_DELETE, &nid);
  g_icon_added = false;
}

void ShowTrayMenu(HWND hwnd, int x, int y) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  const UINT room = OpenableRoom().empty() ? MF_GRAYED : MF_ENABLED;
  ::AppendMenuW(menu, MF_STRING | room, kTrayOpenRoom, L"Open the room");
  ::AppendMenuW(menu, MF_STRING, kTrayShowLog, L"Show the log");
  ::AppendMenuW(menu, MF_STRING, kTrayOpenFolder, L"Open the folder");
  ::AppendMenuW(menu, MF_STRING | (AutostartIsOurs() ? MF_CHECKED : MF_UNCHECKED), kTrayAutostart,
                L"Start with Windows");
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, MF_STRING, kTrayQuit, L"Quit");
  // The menu closes when the player clicks elsewhere only when its window is
  // in the foreground, and after the message that follows it (Microsoft's
  // TrackPopupMenu notes).
  ::SetForegroundWindow(hwnd);
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, hwnd, nullptr);
  ::PostMessageW(hwnd, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
}

// A double-click: the console window when there is one, else the log.
void ShowConsoleOrLog() {
  HWND console = ::GetConsoleWindow();
  if (console != nullptr) {
    ::ShowWindow(console, SW_RESTORE);
    ::SetForegroundWindow(console);
    return;
  }
  RunTrayCommand(kTrayShowLog);
}
// The reason Windows shows while the stop holds the end of the session.
constexpr const wchar_t* kBlockReason = L"Saving the events not yet delivered";
// How long the destructor waits for the window's thread; past it the
// process is ending anyway.
constexpr DWORD kJoinMs = 1000;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      // Never in the way: what is not delivered goes to the spool at the end.
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        // Windows may end the process as soon as this returns: the orderly
        // stop runs first, as for a console's logoff or shutdown.
        ::ShutdownBlockReasonCreate(hwnd, kBlockReason);
        HandleConsoleEvent((static_cast<DWORD>(lparam) & ENDSESSION_LOGOFF) != 0
                               ? CTRL_LOGOFF_EVENT
                               : CTRL_SHUTDOWN_EVENT);
        ::ShutdownBlockReasonDestroy(hwnd);
      }
      return 0;
    case WM_CLOSE:
      HandleConsoleEvent(CTRL_C_EVENT);
      return 0;
    case WM_COMMAND:
      RunTrayCommand(LOWORD(wparam));
      return 0;
    case kTrayUpdate:
      UpdateTray(hwnd);
      return 0;
    case kTrayNotice:
      ShowNotice(hwnd);
      return 0;
    case kTrayCallback:
      // NOTIFYICON_VERSION_4: the event in lParam's low word, the place of
      // the pointer in wParam.
      switch (LOWORD(lparam)) {
        case WM_CONTEXTMENU:
          ShowTrayMenu(hwnd, static_cast<short>(LOWORD(wparam)),
                       static_cast<short>(HIWORD(wparam)));
          break;
        case WM_LBUTTONDBLCLK:
          ShowConsoleOrLog();
          break;
        default:
          break;
      }
      return 0;
    case kEndLoop:
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      RemoveTray(hwnd);
      ::PostQuitMessage(0);
      return 0;
    default:
      if (msg == kTaskbarCreated && kTaskbarCreated != 0) {
        // Explorer started again: the old icon went with it.
        g_icon_added = false;
        UpdateTray(hwnd);
        return 0;
      }
      return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

}  // namespace

struct SessionWindow::Impl {
  HANDLE thread = nullptr;
  // Set by the thread once the window is made (or could not be).
  HANDLE ready = nullptr;
  HWND hwnd = nullptr;  // written by the thread before `ready`

  static DWORD WINAPI Loop(void* arg) {
    auto* self = static_cast<Impl*>(arg);
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kSessionWindowClass;
    // Already registered by an earlier window of this process: as good.
    ::RegisterClassExW(&wc);
    // Top-level (no parent, not HWND_MESSAGE) and never shown.
    self->hwnd = ::CreateWindowExW(0, kSessionWindowClass, L"corvane recorder", WS_OVERLAPPED, 0, 0,
                                   0, 0, nullptr, nullptr, instance, nullptr);
    if (self->hwnd != nullptr) {
      std::lock_guard<std::mutex> lock(g_tray_mu);
      g_window = self->hwnd;
    }
    ::SetEvent(self->ready);
    if (self->hwnd == nullptr) return 0;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return 0;
  }
};

SessionWindow::SessionWindow() : impl_(std::make_unique<Impl>()) {
  impl_->ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl_->ready == nullptr) return;
  impl_->thread = ::CreateThread(nullptr, 0, &Impl::Loop, impl_.get(), 0, nullptr);
  // Made before the run starts, so that no end of the session comes unheard.
  if (impl_->thread != nullptr) ::WaitForSingleObject(impl_->ready, INFINITE);
}

SessionWindow::~SessionWindow() {
  {
    std::lock_guard<std::mutex> lock(g_tray_mu);
    if (g_window == impl_->hwnd) g_window = nullptr;
  }
  if (impl_->thread != nullptr) {
    if (impl_->hwnd != nullptr) ::PostMessageW(impl_->hwnd, kEndLoop, 0, 0);
    // A thread still holding the end of the session is left to it: the
    // process is being ended, and Impl stays with it.
    if (::WaitForSingleObject(impl_->thread, kJoinMs) != WAIT_OBJECT_0) {
      static_cast<void>(impl_.release());
      return;
    }
    ::CloseHandle(impl_->thread);
  }
  if (impl_->ready != nullptr) ::CloseHandle(impl_->ready);
}

void* SessionWindow::Handle() const { return impl_->hwnd; }

void SetShellOpenForTests(std::function<void(const std::wstring& target)> open) {
  std::lock_guard<std::mutex> lock(g_tray_mu);
  g_open_for_tests = std::move(open);
}

}  // namespace corvane::platform::windows

namespace corvane::platform {

namespace {

void PostTrayUpdate() {
  // Under the lock: the window cannot go in between.
  std::lock_guard<std::mutex> lock(windows::g_tray_mu);
  if (windows::g_window != nullptr) ::PostMessageW(windows::g_window, windows::kTrayUpdate, 0, 0);
}

}  // namespace

bool HasTray() { return true; }

void ShowTray(const TrayPlaces& places, std::string_view tip) {
  {
    std::lock_guard<std::mutex> lock(windows::g_tray_mu);
    windows::g_tray_wanted = true;
    windows::g_places = places;
    windows::g_tip = windows::WidenLossy(tip);
    windows::g_room.clear();
  }
  PostTrayUpdate();
}

void SetTrayTip(std::string_view tip) {
  {
    std::lock_guard<std::mutex> lock(windows::g_tray_mu);
    windows::g_tip = windows::WidenLossy(tip);
  }
  PostTrayUpdate();
}

void ShowTrayNotice(std::string_view text) {
  std::lock_guard<std::mutex> lock(windows::g_tray_mu);
  windows::g_notice = windows::WidenLossy(text);
  if (windows::g_window != nullptr) ::PostMessageW(windows::g_window, windows::kTrayNotice, 0, 0);
}

void SetTrayRoom(std::string_view address) {
  std::lock_guard<std::mutex> lock(windows::g_tray_mu);
  windows::g_room = std::string(address);
}

}  // namespace corvane::platform
