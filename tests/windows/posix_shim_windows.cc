// The part of tests/support/process.h that the core tests built for Windows
// use: MakeTempDir.
#include <random>
#include <stdexcept>

#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"
#include "support/process.h"

namespace corvane::testing {

std::string MakeTempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring dir = std::wstring(base, n) + L"corvane-test-" + std::to_wstring(rd());
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return platform::windows::Narrow(dir);
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

}  // namespace corvane::testing
