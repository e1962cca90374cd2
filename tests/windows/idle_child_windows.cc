// Stands in for another program in the Windows tests, under whatever name
// it is copied to: says "ready" on its standard error once it runs, then
// does nothing until its standard input closes or it is ended.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main() {
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "ready\n", 6, &n, nullptr);
  char buf[64];
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  return 0;
}
