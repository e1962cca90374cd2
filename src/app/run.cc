#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/build_info.h"
#include "app/flags.h"
#include "app/status.h"
#include "core/http_syntax.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/fs.h"
#include "recorder/client_link.h"
#include "recorder/recorder.h"
#include "recorder/sender.h"
#include "recorder/state_file.h"

namespace corvane {

namespace {

constexpr const char* kSpoolFileName = "corvane-recorder-spool.jsonl";
// Held for the run beside the spool file: one recorder per folder.
constexpr const char* kLockFileName = "corvane-recorder.lock";
// How long the queue may take to drain at the stop before it is spooled.
constexpr std::chrono::seconds kCloseTimeout(5);
// The same when the system is about to end the process (Windows gives a
// closing console 5 s in all, and the sender's worker takes a moment more).
constexpr std::chrono::milliseconds kHurriedCloseTimeout(1500);

// A settings file dropped onto the program, which Windows passes as its one
// argument: an existing file whose name ends in ".json".
bool IsDroppedSettingsFile(platform::Env& env, const std::string& arg) {
  static constexpr std::string_view kEnd = ".json";
  return arg.size() > kEnd.size() &&
         text::EqualsIgnoreCase(std::string_view(arg).substr(arg.size() - kEnd.size()), kEnd) &&
         env.IsNonDirectory(arg);
}

// -autostart on|off: says what it did. 0, or 1 with the reason.
int SetAutostartOption(const std::string& value, const std::string& program_path,
                       platform::Writer& out, platform::Writer& err) {
  if (!platform::HasTray()) {
    err.Write("-autostart is only on Windows\n");
    return 1;
  }
  if (value != "on" && value != "off") {
    err.Write("-autostart takes on or off, not " + text::Printable(value, 100) + "\n");
    return 1;
  }
  const bool on = value == "on";
  std::string before, why;
  const bool was = platform::ReadAutostart(&before);
  if (!platform::SetAutostart(on, program_path, &why)) {
    err.Write("Cannot turn Start with Windows " + value + ": " + why + "\n");
    return 1;
  }
  if (on) {
    out.Write(
        "Start with Windows is on: " + text::Printable(platform::AutostartCommand(program_path)) +
        " starts when you sign in.\n");
  } else {
    out.Write(was ? "Start with Windows is off.\n" : "Start with Windows was already off.\n");
  }
  return 0;
}

}  // namespace

std::string AutostartReport(const std::string& program_path) {
  std::string command;
  if (!platform::ReadAutostart(&command)) return "";
  if (text::EqualsIgnoreCase(command, platform::AutostartCommand(program_path))) return "";
  return "Start with Windows starts " +
         (command.empty() ? std::string("something else") : text::Printable(command, 300)) +
         ", not this copy; turn it on again (-autostart on, or the tray's menu) to start this one.";
}

LogFn ConsoleLog(platform::Env* env, platform::Writer& out, LogFile* file) {
  return [env, &out, file](std::string_view line) {
    platform::TimeOfDay t = env->LocalTime();
    if (file) file->Add(t, line);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    std::string text;
    text.reserve(line.size() + 12);
    text.append(clock).append(" | ").append(line).push_back('\n');
    out.Write(text);
  };
}

struct RoomLines::State {
  LogFn log;
  std::mutex mu;
  std::string address;  // guarded by mu
};

RoomLines::RoomLines(LogFn log) : state_(std::make_shared<State>()) {
  state_->log = std::move(log);
}

void RoomLines::Set(std::string_view address) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->address = std::string(address);
  }
  state_->log("Room for your team: " + std::string(address));
}

LogFn RoomLines::RecorderLog() const {
  return [state = state_](std::string_view line) {
    state->log(line);
    if (line != kDraftStartedLine && line != kDraftContinuedLine) return;
    std::string address;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      address = state->address;
    }
    if (!address.empty()) state->log("Room for your team: " + address);
  };
}

bool newSession(platform::Env* env, std::string* id, std::string* err) {
  unsigned char b[16];
  if (!env->SecureRandom(b, sizeof b, err)) return false;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string hex = text::HexBytes(b, sizeof b);
  id->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id->push_back('-');
    id->append(hex, i, 2);
  }
  return true;
}

std::string spoolPath(const std::string& settings_path, const std::string& program_path) {
  std::string dir = ".";
  if (!settings_path.empty()) {
    dir = platform::PathDir(settings_path);
  } else if (!program_path.empty()) {
    dir = platform::PathDir(program_path);
  }
  return platform::PathJoin(dir, kSpoolFileName);
}

int run(Context& ctx, platform::Env* env, const std::vector<std::string>& args,
        const EnvLookup& vars, const std::string& program_path, platform::Writer& out,
        platform::Writer& err, const std::function<bool()>& ending, bool* events_lost) {
  std::string config;
  bool version = false;
  FlagSet flags("corvane-recorder");
  flags.String("config", &config,
               "path of the settings file (default: corvane-recorder.json next to the program)");
  flags.Bool("version", &version, "print the version and exit");
  std::string autostart;
  flags.String("autostart", &autostart,
               "on or off: start this program in the background when you sign in to Windows");
  bool background = false;
  flags.Bool("background", &background, "run without a console window, in the tray (Windows)");
  if (!flags.Parse(args, err)) return 1;
  // A file dropped onto the program that is not one by its name is named
  // when no settings are found.
  std::string dropped;
  if (config.empty() && args.size() == 1 && flags.rest().size() == 1) {
    if (IsDroppedSettingsFile(*env, args[0])) {
      config = args[0];
    } else if (env->IsNonDirectory(args[0])) {
      dropped = args[0];
    }
  }

  if (version) {
    out.Write(std::string("corvane-recorder ") + kVersion + " (" + kBuildRevision + ")\n");
    return 0;
  }
  if (!autostart.empty()) return SetAutostartOption(autostart, program_path, out, err);
  // Early, so that the console window is gone within a moment of the start;
  // from here a start failure is a message box.
  if (background && !platform::EnterBackground()) {
    err.Write("-background is only on Windows\n");
    return 1;
  }

  // Before everything that logs, so that it outlives them all.
  LogFile log_file(env);
  // The window's title and the tray's tooltip say the version and what the
  // console lines tell.
  // What needs the player is also a notification of the tray.
  LogFn log = FollowStatus(
      ConsoleLog(env, out, &log_file),
      [](const std::string& title) {
        platform::SetConsoleTitle(title);
        platform::SetTrayTip(title);
      },
      [](const std::string& notice) { platform::ShowTrayNotice(notice); },
      [env] { return env->SteadyNow(); });
  platform::SetConsoleTitle(std::string("corvane recorder ") + kVersion);
  platform::DisableQuickEdit();
  const std::string banner =
      std::string("corvane recorder ") + kVersion + " | read-only | Ctrl+C to stop";
  out.Write(banner + "\n");

  std::string named_by;
  if (!config.empty()) {
    named_by = "-config";
  } else if (!vars("CORVANE_CONFIG").empty()) {
    named_by = "CORVANE_CONFIG";
  }
  std::string settings_path = !config.empty() ? config : FindConfig(*env, vars, program_path);
  std::string spool = spoolPath(settings_path, program_path);
  const std::string folder = platform::PathDir(spool);
  // A start that fails says why once on standard error (in the background
  // mode a message box), and in the log where the run would have kept it,
  // when that can be written: the window may be gone when the player looks.
  auto fail = [&](const std::string& message) {
    err.Write(message);
    log_file.Open(platform::PathJoin(folder, kLogFileName));
    const platform::TimeOfDay at = env->LocalTime();
    log_file.Add(at, banner);
    for (std::size_t from = 0; from < message.size();) {
      std::size_t end = message.find('\n', from);
      if (end == std::string::npos) end = message.size();
      if (end > from) log_file.Add(at, std::string_view(message).substr(from, end - from));
      from = end + 1;
    }
    return 1;
  };
  LoadedSettings loaded = LoadSettings(*env, vars, settings_path, named_by);
  if (!loaded.error.empty()) return fail("\nThe settings are not right: " + loaded.error + "\n");
  if (!loaded.found) {
    return fail(std::string("\nNo settings found. Make a recorder on your corvane /user page, "
                            "download ") +
                kSettingsFileName +
                " and put it\nnext to this program (or set CORVANE_URL, CORVANE_USER and "
                "CORVANE_PASSWORD).\n" +
                SearchReport(*env, program_path, dropped));
  }

  std::string session, session_err;
  if (!newSession(env, &session, &session_err)) {
    return fail("\nCannot make a session id: " + session_err + "\n");
  }

  // One recorder per folder: a second one would upload every event again
  // and write the same spool file, where the last writer wins. The system
  // releases the lock when this process ends, however it ends. A folder in
  // which no file can be made cannot keep a spool file either; that is not
  // a reason to refuse the run. But a lock that cannot be taken in a folder
  // that takes files (its name is a folder, a link, another user's file)
  // would leave two copies sharing one spool: the run stops and says what
  // to remove.
  const std::string lock_path = platform::PathJoin(folder, kLockFileName);
  std::unique_ptr<platform::FileLock> folder_lock;
  bool held_elsewhere = false;
  std::string lock_err;
  if (!env->LockFile(lock_path, &folder_lock, &held_elsewhere, &lock_err)) {
    if (held_elsewhere) {
      return fail("\nAnother corvane recorder is already running from this folder (" + folder +
                  "). Close it first.\n");
    }
    if (env->CanCreateFileIn(folder, nullptr)) {
      return fail("\nCannot take the lock " + text::Printable(lock_path) + " (" +
                  text::Printable(lock_err) +
                  "), which keeps a second corvane recorder from using the same spool file.\n"
                  "Remove " +
                  text::Printable(lock_path) + " and start again.\n");
    }
  }
  // One recorder per user, whatever its folder: a second one would record
  // every draft again under other draft ids, which the service cannot
  // merge. Held for the run, and released by the system however the
  // process ends, so a copy that crashed blocks nothing. The running copy
  // names its folder in the lock (in full, so that a second one started
  // elsewhere can say where to look). A lock that cannot be taken for
  // another reason (no home folder, a cache folder that cannot be written)
  // is no reason to record nothing: the run goes on and says why.
  std::string where = folder;
  if (std::string cwd; !platform::IsAbsolutePath(where) && env->CurrentFolder(&cwd, nullptr)) {
    where = where == "." ? cwd : platform::PathJoin(cwd, where);
  }
  std::unique_ptr<platform::FileLock> user_lock;
  std::string holder, user_lock_err;
  if (!env->LockUser(vars, where, &user_lock, &held_elsewhere, &holder, &user_lock_err) &&
      held_elsewhere) {
    return fail(holder.empty() ? std::string("\nAnother corvane recorder is already running. "
                                             "Close it first.\n")
                               : "\nAnother corvane recorder is already running (from " +
                                     text::Printable(holder, 300) + "). Close it first.\n");
  }
  // One writer per folder, like the spool file's. The banner goes first,
  // as on the console.
  log_file.Open(platform::PathJoin(folder, kLogFileName));
  log_file.Add(env->LocalTime(), banner);
  platform::ShowTray({platform::PathJoin(folder, kLogFileName), folder}, StatusTitle(Status()));

  Options opts;
  opts.Log = log;
  // The settings as the start found them, taken again while the run goes
  // on: a new file put in place of one whose account is refused signs in.
  opts.ReadSettings = [env, vars, config, named_by, program_path] {
    const std::string path = !config.empty() ? config : FindConfig(*env, vars, program_path);
    return LoadSettings(*env, vars, path, named_by);
  };
  RoomLines room(log);
  opts.OnRoom = [room](std::string_view address) mutable {
    platform::SetTrayRoom(address);
    room.Set(address);
  };
  std::unique_ptr<Sender> sender = NewSender(env, loaded.settings, session, spool, opts);
  sender->Start();

  Recorder recorder(env, sender.get(), session);
  recorder.Log = room.RecorderLog();
  recorder.Environment = vars;
  // Kept beside the spool file under the same lock: one writer per folder.
  if (folder_lock) recorder.StatePath = platform::PathJoin(folder, kStateFileName);

  // User info in the address, if any, is never shown.
  log("Streaming drafts to " + ShownUrl(loaded.settings.URL));
  // A copy moved elsewhere leaves a value that starts nothing, or another
  // copy: said, and replaced only when the player turns it on again.
  if (std::string line = AutostartReport(program_path); !line.empty()) log(line);
  if (!user_lock) {
    log("Cannot take the lock that keeps a second corvane recorder from starting in another "
        "folder (" +
        text::Printable(user_lock_err) + "); this one records all the same.");
  }
  // Found out now rather than when the first event could not be kept.
  std::string write_err;
  if (!env->CanCreateFileIn(folder, &write_err)) {
    log("Cannot write in " + folder + ": " + write_err +
        "; events that cannot be delivered will be lost. Move the program and its settings file "
        "to a folder of yours (for example Documents or Downloads).");
  }
  recorder.Run(ctx);
  log("Stopping...");
  const bool hurried = ending && ending();
  if (!sender->Close(hurried ? kHurriedCloseTimeout : kCloseTimeout)) {
    if (events_lost) *events_lost = true;
    return 1;
  }
  return 0;
}

}  // namespace corvane
