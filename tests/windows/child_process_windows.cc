#include "windows/child_process_windows.h"

#include <cwctype>
#include <stdexcept>

#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"

namespace corvane::testing {

using platform::windows::Narrow;
using platform::windows::WidenLossy;

namespace {

std::wstring Upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// This process's environment with the changes, as a block for CreateProcessW.
std::wstring EnvironmentBlock(const ChildProcess::Options& opts) {
  std::map<std::wstring, std::wstring> vars;  // by upper-cased name: names ignore case
  std::map<std::wstring, std::wstring> names;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
    std::wstring entry(p);
    std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\x" entries begin with '='
    if (eq == std::wstring::npos) continue;
    std::wstring name = entry.substr(0, eq);
    vars[Upper(name)] = entry.substr(eq + 1);
    names[Upper(name)] = name;
  }
  ::FreeEnvironmentStringsW(env);
  // Each test process stands for a user of its own (UserAppDataDir).
  vars[L"LOCALAPPDATA"] = WidenLossy(UserAppDataDir());
  names[L"LOCALAPPDATA"] = L"LOCALAPPDATA";
  for (const std::string& n : opts.env_unset) {
    vars.erase(Upper(WidenLossy(n)));
  }
  for (const auto& [n, v] : opts.env_set) {
    std::wstring name = WidenLossy(n);
    vars[Upper(name)] = WidenLossy(v);
    names[Upper(name)] = name;
  }
  std::wstring block;
  for (const auto& [key, value] : vars) {
    block.append(names[key]).append(L"=").append(value).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace

std::string UserAppDataDir() {
  static const std::string dir = [] {
    wchar_t base[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    std::wstring d =
        std::wstring(base, n) + L"corvane-user-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(d.c_str(), nullptr);
    return Narrow(d);
  }();
  return dir;
}

// Quotes one argument so that the usual Windows command-line parsing gives it back unchanged.
// Backslashes are special there only in front of a quote, so a run is counted until the next
// character decides: a\"b becomes "a\\\"b", with 1 * 2 + 1 = 3 backslashes before the inner quote.
std::wstring QuoteArgument(const std::wstring& arg) {
  // An empty argument must become "" or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out.push_back(L'"');
    } else {
      out.append(slashes, L'\\');
      out.push_back(c);
    }
    slashes = 0;
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

ChildProcess::ChildProcess(const std::string& exe, const Options& opts) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&in_r, &in_w, &inherit, 0) || !::CreatePipe(&out_r, &out_w, &inherit, 0) ||
      !::CreatePipe(&err_r, &err_w, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the child's ends are inherited.
  ::SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

  std::wstring wexe = WidenLossy(exe);
  std::wstring line = QuoteArgument(wexe);
  for (const std::string& a : opts.args) line.append(L" ").append(QuoteArgument(WidenLossy(a)));
  std::wstring env = EnvironmentBlock(opts);
  std::wstring cwd = WidenLossy(opts.cwd);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_r;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  BOOL ok = FALSE;
  DWORD code = 0;
  // Wine on a loaded machine now and then loses a child while it is being
  // set up and reports ERROR_INTERNAL_ERROR; nothing of the child ran, so
  // starting it again is safe. Any other failure is the test's answer.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    ok = ::CreateProcessW(wexe.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT, env.data(),
                          cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    code = ::GetLastError();
    if (ok || code != ERROR_INTERNAL_ERROR) break;
  }
  ::CloseHandle(in_r);
  ::CloseHandle(out_w);
  ::CloseHandle(err_w);
  if (!ok) {
    ::CloseHandle(in_w);
    ::CloseHandle(out_r);
    ::CloseHandle(err_r);
    throw std::runtime_error("cannot start " + exe + ": error " + std::to_string(code));
  }
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  stdin_ = in_w;
  out_thread_ = std::thread([this, out_r] { Pump(out_r, &out_); });
  err_thread_ = std::thread([this, err_r] { Pump(err_r, &err_); });
}

ChildProcess::~ChildProcess() {
  CloseStdin();
  if (Running()) ::TerminateProcess(process_, 99);
  // Joins the readers, as destroying a joinable std::thread would terminate the program. INFINITE
  // survives the trip through milliseconds and back to DWORD.
  WaitForExit(std::chrono::milliseconds(INFINITE));
  ::CloseHandle(process_);
}

// Runs until the read fails or returns nothing, which happens once every write end is closed; the
// constructor has by then closed this process's copies. Owns the pipe handle and closes it.
void ChildProcess::Pump(void* pipe, std::string* sink) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) break;
    // Locked only after the read, so a silent child never blocks callers that need the mutex.
    std::lock_guard<std::mutex> lock(mu_);
    sink->append(buf, n);
    cv_.notify_all();
  }
  ::CloseHandle(pipe);
}

void ChildProcess::WriteStdin(const std::string& data) {
  if (stdin_ == nullptr) return;
  DWORD written = 0;
  ::WriteFile(stdin_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

void ChildProcess::CloseStdin() {
  if (stdin_ == nullptr) return;
  ::CloseHandle(stdin_);
  // Makes a second call, such as the destructor's, and later writes do nothing.
  stdin_ = nullptr;
}

bool ChildProcess::WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Searches all the text so far, so a needle split across two reads, or already there before the
  // call, is found.
  return cv_.wait_for(lock, timeout, [&] { return err_.find(needle) != std::string::npos; });
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return false;
  // The pipes end with the process (it starts no others), so all its output
  // is in once the readers are done.
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  return true;
}

bool ChildProcess::Running() { return ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

// Meaningful once the process has ended; until then Windows reports STILL_ACTIVE (259).
int ChildProcess::ExitCode() {
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

// Returns a copy taken under the lock, as the reader may still be appending.
std::string ChildProcess::Stdout() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string ChildProcess::Stderr() {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

}  // namespace corvane::testing
