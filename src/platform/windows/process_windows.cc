// Process lookup through a Toolhelp snapshot: the process list names each
// executable file; the full path needs the process opened for limited
// query rights, which a process running as administrator refuses to us.
#include "platform/windows/windows_h.h"
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/windows/unicode_windows.h"

namespace corvane::platform {

namespace {

// The full path of the process's executable, empty when it cannot be had.
std::string ImagePath(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return "";
  std::wstring path(MAX_PATH, L'\0');
  std::string out;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(path.size());
    if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
      out = windows::Narrow(std::wstring_view(path.data(), size));
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    path.resize(path.size() * 4);  // long paths (\\?\ prefixed) go up to 32767
  }
  CloseHandle(process);
  return out;
}

}  // namespace

std::vector<RunningProcess> FindProcesses(std::string_view name) {
  std::vector<RunningProcess> out;
  std::wstring wanted;
  if (name.empty() || !windows::Widen(name, &wanted)) return out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    // File names compare without case, the way the file system does.
    if (CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), -1, TRUE) != CSTR_EQUAL) {
      continue;
    }
    out.push_back(RunningProcess{ImagePath(entry.th32ProcessID)});
  }
  CloseHandle(snapshot);
  return out;
}

}  // namespace corvane::platform
