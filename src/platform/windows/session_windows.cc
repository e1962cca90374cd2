// The hidden window that hears the end of the session (user32): its thread,
// its message loop and what it does with the end of the session.
#include "platform/windows/session_windows.h"

#include "platform/windows/windows_h.h"

#include "platform/windows/console_windows.h"

namespace corvane::platform::windows {

namespace {

// Posted by the destructor: the window goes and its loop ends.
constexpr UINT kEndLoop = WM_APP;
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
        HandleConsoleEvent((static_cast<DWORD>(lparam) & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT
                                                                                   : CTRL_SHUTDOWN_EVENT);
        ::ShutdownBlockReasonDestroy(hwnd);
      }
      return 0;
    case WM_CLOSE:
      HandleConsoleEvent(CTRL_C_EVENT);
      return 0;
    case kEndLoop:
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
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
    self->hwnd = ::CreateWindowExW(0, kSessionWindowClass, L"corvane recorder", WS_OVERLAPPED, 0, 0, 0, 0,
                                   nullptr, nullptr, instance, nullptr);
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

}  // namespace corvane::platform::windows
