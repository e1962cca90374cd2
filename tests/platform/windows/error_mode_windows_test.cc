// A program with the platform layer in it starts with the error mode that
// keeps Windows from raising message boxes ("There is no disk in the drive")
// for a drive without a medium or a file that cannot be opened, as
// corvane-recorder.exe does. A plain program rather than a GoogleTest one:
// GoogleTest sets an error mode of its own before the tests run.
#include <string>

#include "platform/system.h"
#include "platform/windows/windows_h.h"

int main() {
  const UINT mode = ::GetErrorMode();
  const UINT want = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  if ((mode & want) != want) {
    corvane::platform::Stderr().Write("error mode " + std::to_string(mode) + " lacks " +
                                      std::to_string(want & ~mode) + "\n");
    return 1;
  }
  corvane::platform::Stdout().Write("error mode " + std::to_string(mode) + ": no message boxes\n");
  return 0;
}
