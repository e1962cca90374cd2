// Runs a program as a child process for the tests of the built binaries:
// captures standard output and error, controls its environment, its
// standard input and its signals.
#ifndef CORVANE_TESTS_SUPPORT_PROCESS_H_
#define CORVANE_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not exit by itself in time (then killed)
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

class Process {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program name
    // The whole environment, "NAME=value" each; nothing is inherited.
    std::vector<std::string> env;
    std::string cwd;  // empty: the test's working folder
    // Written to standard input, which is then closed. Without it standard
    // input stays an open pipe until CloseStdin (or the end).
    std::optional<std::string> stdin_data = std::string();
  };

  Process(const std::string& path, Options opts);
  ~Process();  // kills the process if it still runs, and reaps it
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until standard output (or error) holds `needle`; false on time-out.
  bool WaitForStdout(const std::string& needle, std::chrono::milliseconds timeout);
  bool WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout);
  void WriteStdin(const std::string& data);
  void CloseStdin();
  void Signal(int sig);
  // True when the process ends within `timeout`; it is not killed otherwise.
  bool WaitForExit(std::chrono::milliseconds timeout);
  // Waits for the end; kills it after `timeout` (exit_code -1 then).
  ProcessResult Wait(std::chrono::milliseconds timeout);

  std::string Stdout() const;
  std::string Stderr() const;
  pid_t pid() const { return pid_; }

 private:
  void Pump(int fd, std::string* sink);
  // Reaps the process if it has ended; true when it has.
  bool TryReap();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  std::thread out_thread_, err_thread_;
  bool reaped_ = false;
  ProcessResult result_;
};

// Runs the program to its end (or kills it after `timeout`).
ProcessResult RunProcess(const std::string& path, Process::Options opts,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The current environment with `overrides` ("NAME=value") set and every
// variable named in `unset` removed. XDG_RUNTIME_DIR, where the recorder
// keeps its lock of one recorder per user, is UserRuntimeDir() unless one of
// them names it: each test process stands for a user of its own, so programs
// that tests run at the same time do not take each other for a second copy.
std::vector<std::string> Environment(const std::vector<std::string>& overrides,
                                     const std::vector<std::string>& unset = {});
// A folder of this process's own, made at the first call and removed at its
// end.
std::string UserRuntimeDir();

// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir();

// A "Name:  N kB" figure of /proc/PID/status (VmRSS, VmHWM, ...) in KiB;
// -1 when the process or the line is not there.
long ProcStatusKb(pid_t pid, const std::string& name);

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_PROCESS_H_
