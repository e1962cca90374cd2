// The system facilities on Windows: kernel32 for the console, environment,
// clock and own path; BCrypt for random bytes and SHA-256.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
// windows.h maps these names to their W or A forms; here they are ours.
#undef SetConsoleTitle

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <new>

#include "platform/system.h"
#include "platform/windows/console_windows.h"
#include "platform/windows/unicode_windows.h"

namespace corvane::platform {

namespace {

// Console output goes through WriteConsoleW, which shows any character the
// console font has whatever the console's code page; bytes written to a
// console would be read in its code page. Files and pipes get the UTF-8
// bytes unchanged.
class StdWriter : public Writer {
 public:
  explicit StdWriter(DWORD which) : which_(which) {}

  void Write(std::string_view text) override {
    if (text.empty()) return;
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

// Opened once and kept for the life of the process; the handle may be used
// from several threads at once.
class Sha256Provider {
 public:
  Sha256Provider() {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      alg_ = nullptr;
    }
  }
  ~Sha256Provider() {
    if (alg_ != nullptr) ::BCryptCloseAlgorithmProvider(alg_, 0);
  }
  BCRYPT_ALG_HANDLE get() const { return alg_; }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
};

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "corvane-recorder: %s\n", what);
  std::abort();
}

std::mutex g_signal_mu;
Context* g_signal_ctx = nullptr;  // guarded by g_signal_mu

BOOL WINAPI OnConsoleEvent(DWORD event) { return windows::HandleConsoleEvent(event); }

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
// handler it may take locks.
int HandleConsoleEvent(unsigned long event) {
  ConsoleEventAction action = ActionForConsoleEvent(event);
  if (action == ConsoleEventAction::kNotOurs) return FALSE;
  {
    std::lock_guard<std::mutex> lock(g_signal_mu);
    if (g_signal_ctx != nullptr) g_signal_ctx->Cancel();
  }
  if (action == ConsoleEventAction::kEndRunHold) {
    // Returning would let Windows end the process now; the main thread's
    // stop ends it instead (or Windows does when its grace period is over).
    for (;;) ::Sleep(INFINITE);
  }
  return TRUE;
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

std::array<unsigned char, 32> Sha256(std::string_view data) {
  static const Sha256Provider provider;
  if (provider.get() == nullptr) Fatal("cannot open the SHA-256 provider of BCrypt");
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider.get(), &hash, nullptr, 0, nullptr, 0, 0))) {
    Fatal("cannot make a SHA-256 hash with BCrypt");
  }
  bool ok = true;
  while (ok && !data.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    auto* p = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, p, chunk, 0));
    data.remove_prefix(chunk);
  }
  std::array<unsigned char, 32> out{};
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  ::BCryptDestroyHash(hash);
  if (!ok) Fatal("SHA-256 with BCrypt failed");
  return out;
}

TimeOfDay LocalTimeOfDay() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  return TimeOfDay{t.wHour, t.wMinute, t.wSecond};
}

void SetConsoleTitle(std::string_view title) {
  std::wstring wide;
  if (!windows::Widen(title, &wide)) return;
  ::SetConsoleTitleW(wide.c_str());
}

void DisableQuickEdit() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (!::GetConsoleMode(in, &mode)) return;  // not a console
  mode &= ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE);
  mode |= ENABLE_EXTENDED_FLAGS;
  ::SetConsoleMode(in, mode);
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
        // Ctrl+C ends the read with nothing read; it must not end the wait.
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

namespace {

// The releases due when a thread ends, a list per thread in one fiber-local
// slot, whose callback Windows runs with the list when the thread ends.
struct ThreadEndEntry {
  void (*release)(void*);
  void* p;
  ThreadEndEntry* next;
};

void WINAPI RunThreadEnd(void* list) {
  for (auto* e = static_cast<ThreadEndEntry*>(list); e != nullptr;) {
    ThreadEndEntry* next = e->next;
    e->release(e->p);
    delete e;
    e = next;
  }
}

}  // namespace

bool AtThreadEnd(void (*release)(void*), void* p) {
  static const DWORD slot = FlsAlloc(&RunThreadEnd);
  if (slot == FLS_OUT_OF_INDEXES) return false;
  auto* head = static_cast<ThreadEndEntry*>(FlsGetValue(slot));
  for (ThreadEndEntry* e = head; e != nullptr; e = e->next) {
    if (e->release == release) {
      e->p = p;
      return true;
    }
  }
  auto* e = new (std::nothrow) ThreadEndEntry{release, p, head};
  if (e == nullptr) return false;
  if (!FlsSetValue(slot, e)) {
    delete e;
    return false;
  }
  return true;
}

struct SignalCapture::Impl {
  explicit Impl(Context& ctx) {
    {
      std::lock_guard<std::mutex> lock(g_signal_mu);
      g_signal_ctx = &ctx;
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  }
  ~Impl() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    std::lock_guard<std::mutex> lock(g_signal_mu);
    g_signal_ctx = nullptr;
  }
};

SignalCapture::SignalCapture(Context& ctx) : impl_(std::make_unique<Impl>(ctx)) {}

SignalCapture::~SignalCapture() = default;

}  // namespace corvane::platform
