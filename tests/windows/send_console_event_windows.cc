// Delivers a console control event to one process the way Windows does: a
// thread started in it at CtrlRoutine, with the event as its argument.
//   send_console_event_windows.exe PID EVENT [WAIT_MS]
// EVENT is the number (0 Ctrl+C, 1 Ctrl+Break, 2 close, 5 logoff,
// 6 shutdown). With WAIT_MS it then waits that long for the thread, that is
// for the process's handlers to return. Exit code: 0 delivered (and, with
// WAIT_MS, the thread ended), 2 the thread still runs after WAIT_MS (the
// process had not ended either), 1 anything else, with the reason on
// standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/windows_h.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "send_console_event: %s (error %lu)\n", what, ::GetLastError());
  return 1;
}

// CtrlRoutine lives in kernelbase.dll since Windows 7 (kernel32.dll before,
// and in older Wine). System DLLs sit at the same address in every process
// of a session, so this process's address is the target's too.
LPTHREAD_START_ROUTINE FindCtrlRoutine() {
  for (const wchar_t* dll : {L"kernelbase.dll", L"kernel32.dll"}) {
    HMODULE m = ::GetModuleHandleW(dll);
    if (m == nullptr) continue;
    FARPROC f = ::GetProcAddress(m, "CtrlRoutine");
    if (f != nullptr) return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(f));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: send_console_event_windows PID EVENT [WAIT_MS]\n");
    return 1;
  }
  DWORD pid = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  DWORD event = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  LPTHREAD_START_ROUTINE routine = FindCtrlRoutine();
  if (routine == nullptr) return Fail("no CtrlRoutine in kernelbase.dll or kernel32.dll");
  HANDLE process =
      ::OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                        PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                    FALSE, pid);
  if (process == nullptr) return Fail("cannot open the process");
  HANDLE thread =
      ::CreateRemoteThread(process, nullptr, 0, routine,
                           reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (thread == nullptr) return Fail("cannot start a thread in the process");
  int code = 0;
  if (argc == 4) {
    DWORD wait = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
    HANDLE both[] = {thread, process};
    // The thread's end, or the process's (which ends the thread too).
    DWORD r = ::WaitForMultipleObjects(2, both, FALSE, wait);
    if (r == WAIT_TIMEOUT) {
      code = 2;
    } else if (r != WAIT_OBJECT_0 && r != WAIT_OBJECT_0 + 1) {
      code = Fail("cannot wait for the thread");
    }
  }
  ::CloseHandle(thread);
  ::CloseHandle(process);
  return code;
}
