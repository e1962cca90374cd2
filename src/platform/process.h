// Asking the operating system which programs run: enough to find a program
// by its executable's name and learn where that executable lies. Never
// reads another process's memory or command line.
#ifndef CORVANE_PLATFORM_PROCESS_H_
#define CORVANE_PLATFORM_PROCESS_H_

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// One running process whose executable has the asked-for file name.
struct RunningProcess {
  // The executable's full path (UTF-8); empty when the process could not be
  // opened to ask (another user's, or one running as administrator).
  std::string path;
};

// The running processes whose executable file name is `name` (without case
// on Windows), in the order the system lists them. Empty where there is no
// such lookup (Linux) and on any failure: callers treat both as "none".
std::vector<RunningProcess> FindProcesses(std::string_view name);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_PROCESS_H_
