// The program shell: everything between main and the recorder loop.
#ifndef CORVANE_APP_RUN_H_
#define CORVANE_APP_RUN_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "platform/env.h"
#include "platform/system.h"
#include "recorder/log_file.h"
#include "recorder/settings.h"
#include "sync/context.h"

namespace corvane {

// Runs the program with what main gathered from the process: the run
// context (ended by Ctrl+C or a termination signal), the system's Env, the
// arguments after the program name, the environment lookup, the program's own path (may be
// empty), standard output and standard error. Returns the exit code, 0 or 1.
//
// `ending` (may be empty) tells at the stop whether the process is about to
// be ended by the system (a closing console window, logoff, shutdown), which
// leaves the stop less time. Returns 1 also when the run ended with events
// that could not be kept; *events_lost (when given) then says so.
int run(Context& ctx, platform::Env* env, const std::vector<std::string>& args,
        const EnvLookup& vars, const std::string& program_path, platform::Writer& out,
        platform::Writer& err, const std::function<bool()>& ending = {},
        bool* events_lost = nullptr);

// The console log function: "HH:MM:SS | line" in local time, one write a
// line, and the same line with its date into `file` when given.
// The time of day is the Env's.
LogFn ConsoleLog(platform::Env* env, platform::Writer& out, LogFile* file = nullptr);

// The room for the team, as the service last gave it: said when it is new,
// and again after each "Draft started." that RecorderLog passes on, so a
// player finds it at the draft, not only at sign-in, long scrolled away.
// Thread-safe: Set comes from the sender's worker, the recorder's lines
// from the loop.
class RoomLines {
 public:
  explicit RoomLines(LogFn log);
  // The sender's OnRoom: `address` is safe for the console.
  void Set(std::string_view address);
  // `log` for the recorder, with the room line after the draft's start.
  LogFn RecorderLog() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A random version-4 UUID in lower-case 8-4-4-4-12 form: the recorder
// session id. False with *err when the system has no random bytes to give.
bool newSession(platform::Env* env, std::string* id, std::string* err);

// The line said at the start when Start with Windows holds a command that
// is not this copy's (it was moved, or the value was written by hand);
// empty when there is no value or it is this copy's.
std::string AutostartReport(const std::string& program_path);

// "corvane-recorder-spool.jsonl" in the settings file's folder, else in the
// program's folder, else in the working folder.
std::string spoolPath(const std::string& settings_path, const std::string& program_path);

}  // namespace corvane

#endif  // CORVANE_APP_RUN_H_
