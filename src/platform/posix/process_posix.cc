// Process lookup on macOS through libproc; Linux has none (the League
// Client does not run there), so it reports no process.
#include "platform/process.h"

#ifdef __APPLE__
#include <libproc.h>
#include <sys/param.h>
#include <sys/proc_info.h>

#include <cerrno>
#include <vector>
#endif

namespace corvane::platform {

#ifdef __APPLE__

std::vector<RunningProcess> FindProcesses(std::string_view name) {
  std::vector<RunningProcess> out;
  // The list may grow between sizing and reading; leave room and retry.
  std::vector<pid_t> pids;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int n = proc_listallpids(nullptr, 0);
    if (n <= 0) return out;
    pids.resize(static_cast<std::size_t>(n) + 64);
    int got = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (got <= 0) return out;
    if (static_cast<std::size_t>(got) < pids.size()) {
      pids.resize(static_cast<std::size_t>(got));
      break;
    }
  }
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    char path[PROC_PIDPATHINFO_MAXSIZE];
    int len = proc_pidpath(pid, path, sizeof path);
    if (len <= 0) {
      // Without the path only the short command name is left; it is cut at
      // 16 bytes but enough to tell a process we could not open.
      char short_name[2 * MAXCOMLEN + 1];
      int n = proc_name(pid, short_name, sizeof short_name);
      if (n > 0 && std::string_view(short_name, static_cast<std::size_t>(n)) == name) {
        out.push_back(RunningProcess{});
      }
      continue;
    }
    std::string_view full(path, static_cast<std::size_t>(len));
    std::size_t slash = full.rfind('/');
    std::string_view base = slash == std::string_view::npos ? full : full.substr(slash + 1);
    if (base == name) out.push_back(RunningProcess{std::string(full)});
  }
  return out;
}

#else

std::vector<RunningProcess> FindProcesses(std::string_view) { return {}; }

#endif

}  // namespace corvane::platform
