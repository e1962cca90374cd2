// Start with Windows (advapi32): the one value of this program under the
// user's Run key.
#include <string>

#include "platform/system.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"

namespace corvane::platform {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"corvane recorder";
// Longer than any command this program writes; a longer value is not ours.
constexpr DWORD kMaxChars = 2048;

std::string Reason(LSTATUS status) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide =
      n > 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(status);
  if (text != nullptr) ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
    wide.pop_back();
  return windows::Narrow(wide);
}

}  // namespace

std::string AutostartCommand(const std::string& program) {
  return "\"" + program + "\" -background";
}

bool ReadAutostart(std::string* command) {
  command->clear();
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  std::wstring buf(kMaxChars + 1, L'\0');
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  LSTATUS status = ::RegQueryValueExW(key, kValueName, nullptr, &type,
                                      reinterpret_cast<BYTE*>(buf.data()), &bytes);
  ::RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  // There, but too long (ERROR_MORE_DATA), unreadable or of another type:
  // someone else's text, which only turning it on replaces.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return true;
  buf.resize(bytes / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  *command = windows::Narrow(buf);
  return true;
}

bool SetAutostart(bool on, const std::string& program, std::string* err) {
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    if (err)
      *err = "cannot open HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run: " +
             Reason(status);
    return false;
  }
  if (on) {
    std::wstring command;
    if (program.empty() || !windows::Widen(AutostartCommand(program), &command)) {
      ::RegCloseKey(key);
      if (err) *err = "the program's own path is not known";
      return false;
    }
    status =
        ::RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                         static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = ::RegDeleteValueW(key, kValueName);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    if (err)
      *err =
          std::string(on ? "cannot write" : "cannot remove") + " the Run value: " + Reason(status);
    return false;
  }
  return true;
}

}  // namespace corvane::platform
