// Runs a Windows program as a child process for the Windows tests: its
// command line from UTF-8 arguments, its environment changed by name, its
// standard input a pipe, its standard output and error captured.
#ifndef CORVANE_TESTS_WINDOWS_CHILD_PROCESS_WINDOWS_H_
#define CORVANE_TESTS_WINDOWS_CHILD_PROCESS_WINDOWS_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// Quotes one argument so that the system's command-line splitting gives it
// back unchanged.
std::wstring QuoteArgument(const std::wstring& arg);

// A folder of this process's own under the temporary folder, made at the
// first call: the LOCALAPPDATA of every ChildProcess (unless its options set
// or unset it), where the recorder keeps its lock of one recorder per user,
// so that programs started by tests running at the same time do not take
// each other for a second copy.
std::string UserAppDataDir();

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;               // after the program name, UTF-8
    std::map<std::string, std::string> env_set;  // added to this process's environment
    std::vector<std::string> env_unset;          // removed from it
    std::string cwd;                             // empty: this process's
  };

  // Starts `exe`; throws std::runtime_error when it cannot.
  ChildProcess(const std::string& exe, const Options& opts);
  ~ChildProcess();  // ends the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void WriteStdin(const std::string& data);
  void CloseStdin();
  bool WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout);
  // True when the process ended within `timeout`; its output is then complete.
  bool WaitForExit(std::chrono::milliseconds timeout);
  bool Running();
  int ExitCode();  // after WaitForExit returned true
  std::string Stdout();
  std::string Stderr();

 private:
  void Pump(void* pipe, std::string* sink);

  void* process_ = nullptr;
  void* stdin_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  std::thread out_thread_, err_thread_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_WINDOWS_CHILD_PROCESS_WINDOWS_H_
