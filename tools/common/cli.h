// Small helpers the demo tools share: a command-line parser, console lines
// that never mix between threads, clocks, and signal handling.
#ifndef CORVANE_TOOLS_COMMON_CLI_H_
#define CORVANE_TOOLS_COMMON_CLI_H_

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sync/context.h"

namespace corvane::tools {

// Options written "--name value" or "--name=value"; switches "--name".
// Every option is declared with a help line; Parse rejects unknown names,
// missing or malformed values and stray arguments with a one-line reason.
class Flags {
 public:
  explicit Flags(std::string program) : program_(std::move(program)) {}

  void String(std::string name, std::string* out, std::string help);
  void Int(std::string name, std::int64_t* out, std::string help);
  void Double(std::string name, double* out, std::string help);
  void Switch(std::string name, bool* out, std::string help);
  // May be given several times; each value is appended.
  void List(std::string name, std::vector<std::string>* out, std::string help);

  // False with *err on a bad command line; *help is set for --help (-h).
  bool Parse(const std::vector<std::string>& args, bool* help, std::string* err);
  std::string Usage() const;

 private:
  enum class Kind { kString, kInt, kDouble, kSwitch, kList };
  struct Option {
    std::string name;
    Kind kind;
    void* out;
    std::string help;
  };
  bool Set(const Option& o, const std::string& value, std::string* err);

  std::string program_;
  std::vector<Option> options_;
};

// Parses a whole decimal integer ("12", "-3"); false for anything else.
bool ParseInt(std::string_view s, std::int64_t* out);
bool ParseDouble(std::string_view s, double* out);
// Splits at `sep`, keeping empty parts.
std::vector<std::string> Split(std::string_view s, char sep);

// One line to standard output (or error) in one write, line end added.
void PrintLine(std::string_view line);
void PrintError(std::string_view line);

// Milliseconds (and microseconds) since the Unix epoch, and the local time
// of day with milliseconds ("21:04:10.123").
std::int64_t NowMs();
std::int64_t NowUs();
// `n` lowercase hex digits made from the SHA-256 of `seed`: stable stand-ins
// for the client's ids and secrets.
std::string SeededHex(std::string_view seed, std::size_t n);
std::string ClockText();

// Takes SIGINT and SIGTERM (they end `stop`) and SIGUSR1/SIGUSR2 (handed to
// `on_user` on the signal thread) off their default actions for the life of
// the object. Make it first thing in main, before any other thread exists,
// so that every thread inherits the blocked mask.
class ToolSignals {
 public:
  ToolSignals(Context& stop, std::function<void(int)> on_user);
  ~ToolSignals();
  ToolSignals(const ToolSignals&) = delete;
  ToolSignals& operator=(const ToolSignals&) = delete;

 private:
  Context& stop_;
  std::function<void(int)> on_user_;
  sigset_t set_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace corvane::tools

#endif  // CORVANE_TOOLS_COMMON_CLI_H_
