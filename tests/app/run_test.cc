#include "app/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "support/fault_env.h"

namespace corvane {
namespace {

class StringWriter : public platform::Writer {
 public:
  // Counts calls as well as text, so a test can tell one whole-line write from several partial
  // ones.
  void Write(std::string_view text) override {
    text_.append(text);
    ++writes_;
  }
  std::string text_;
  int writes_ = 0;
};

TEST(SessionTest, IsARandomVersion4UUID) {
  std::set<std::string> seen;
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    std::string id, err;
    ASSERT_TRUE(newSession(platform::Env::Default(), &id, &err)) << err;
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// A bare settings name gives a bare spool name, not the program's folder. Only an empty settings
// path falls back to that folder, and with both empty the bare name remains.
TEST(SpoolPathTest, LiesBesideTheSettingsFile) {
  const std::string kName = "corvane-recorder-spool.jsonl";
  struct Case {
    const char* settings;
    const char* program;
    std::string want;
  } cases[] = {
      {"/home/p/corvane/corvane-recorder.json", "/opt/rec/corvane-recorder",
       platform::PathJoin("/home/p/corvane", kName)},
      {"conf/missing.json", "/opt/rec/corvane-recorder", platform::PathJoin("conf", kName)},
      {"corvane-recorder.json", "/opt/rec/corvane-recorder", kName},
      {"", "/opt/rec/corvane-recorder", platform::PathJoin("/opt/rec", kName)},
      {"", "", kName},
      {"/settings.json", "", platform::PathJoin("/", kName)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(spoolPath(c.settings, c.program), c.want);
  }
}

TEST(ConsoleLogTest, WritesTheTimeAndTheLineInOneWrite) {
  StringWriter out;
  LogFn log = ConsoleLog(platform::Env::Default(), out);
  log("Draft started.");
  log("");
  EXPECT_EQ(out.writes_, 2);
  EXPECT_TRUE(std::regex_match(
      out.text_, std::regex("([01]\\d|2[0-3]):[0-5]\\d:[0-6]\\d \\| Draft started\\.\n"
                            "([01]\\d|2[0-3]):[0-5]\\d:[0-6]\\d \\| \n")))
      << out.text_;
}

// The room line comes when the service gives a new room, and again after
// each "Draft started." once a room is known; other lines pass as they are.
TEST(RoomLinesTest, TheRoomIsSaidAgainAtEachDraftStart) {
  const std::string room = "Room for your team: https://c.example/room/r1";
  struct Step {
    const char* room;  // the sender's OnRoom; null: a recorder line
    const char* line;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"no room yet: the draft's line alone",
       {{nullptr, "Draft started."}, {nullptr, "Draft ended."}},
       {"Draft started.", "Draft ended."}},
      {"known at sign-in: again at each draft",
       {{"https://c.example/room/r1", nullptr},
        {nullptr, "Connected to the League Client."},
        {nullptr, "Draft started."},
        {nullptr, "Draft ended."},
        {nullptr, "Draft started."}},
       {room, "Connected to the League Client.", "Draft started.", room, "Draft ended.",
        "Draft started.", room}},
      {"a new room is said, and is the one after the next draft",
       {{"https://c.example/room/r1", nullptr},
        {"https://c.example/room/r2", nullptr},
        {nullptr, "Draft started."}},
       {room, "Room for your team: https://c.example/room/r2", "Draft started.",
        "Room for your team: https://c.example/room/r2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    RoomLines rooms([&](std::string_view line) { got.emplace_back(line); });
    LogFn recorder = rooms.RecorderLog();
    for (const Step& s : c.steps) {
      if (s.room) {
        rooms.Set(s.room);
      } else {
        recorder(s.line);
      }
    }
    EXPECT_EQ(got, c.want);
  }
}

// The lambda owns the map, so it can outlive this call. A missing name gives an empty string, the
// same as a variable set to nothing.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

// One run with settings from the environment (plus `more`) and the
// settings path in `dir`, on a context that has already ended: the start
// and the stop, nothing in between.
int RunStopped(platform::Env* env, const std::string& dir, StringWriter& out, StringWriter& err,
               std::map<std::string, std::string> more = {}) {
  std::map<std::string, std::string> vars = {
      {"CORVANE_URL", "https://127.0.0.1:9/"}, {"CORVANE_USER", "u"}, {"CORVANE_PASSWORD", "p"}};
  vars.insert(more.begin(), more.end());
  Context ctx;
  ctx.Cancel();
  return run(ctx, env, {"-config", platform::PathJoin(dir, "corvane-recorder.json")},
             Env(std::move(vars)), "", out, err);
}

TEST(RunTest, AnInterruptDuringStartUpStopsNormally) {
  // The context has ended before run starts: start-up completes, the loop
  // returns at once and the program stops with exit code 0.
  Context ctx;
  ctx.Cancel();
  StringWriter out, err;
  int code = run(ctx, platform::Env::Default(), {"-config", "/nonexistent/corvane-recorder.json"},
                 Env({{"CORVANE_URL", "https://127.0.0.1:9/"},
                      {"CORVANE_USER", "u"},
                      {"CORVANE_PASSWORD", "p"}}),
                 "", out, err);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err.text_, "");
  EXPECT_EQ(out.text_.rfind("corvane recorder 2.0 | read-only | Ctrl+C to stop\n", 0), 0u);
  EXPECT_NE(out.text_.find(" | Streaming drafts to https://127.0.0.1:9\n"), std::string::npos)
      << out.text_;
  EXPECT_NE(out.text_.find(" | Stopping...\n"), std::string::npos) << out.text_;
}

// The lock file of another user, which this one may not open (as root in
// CI no file is that, so the Env says so): a folder that takes files
// refuses the run; one that takes none runs unguarded, as it keeps no spool.
class NoLockEnv : public platform::EnvWrapper {
 public:
  explicit NoLockEnv(bool folder_writable)
      : EnvWrapper(platform::Env::Default()), writable_(folder_writable) {}
  bool LockFile(const std::string&, std::unique_ptr<platform::FileLock>*, bool* held_elsewhere,
                std::string* err) override {
    if (held_elsewhere) *held_elsewhere = false;
    if (err) *err = "Permission denied";
    return false;
  }
  bool CanCreateFileIn(const std::string& folder, std::string* err) override {
    if (writable_) return target()->CanCreateFileIn(folder, err);
    if (err) *err = "Read-only file system";
    return false;
  }

 private:
  bool writable_;
};

// A new folder under the system's temporary folder, removed with its
// contents at the end of the test.
struct TempFolder {
  TempFolder()
      : path((std::filesystem::temp_directory_path() /
              ("corvane-run-test-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                 .string()) {
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path;
};

TEST(RunTest, ALockOfAnotherUserStopsTheStartWhereTheSpoolCouldBeKept) {
  const TempFolder made;
  const std::string& dir = made.path;
  for (bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "a folder that takes files" : "a folder that takes none");
    NoLockEnv env(writable);
    StringWriter out, err;
    int code = RunStopped(&env, dir, out, err);
    if (writable) {
      EXPECT_EQ(code, 1);
      const std::string lock = platform::PathJoin(dir, "corvane-recorder.lock");
      EXPECT_EQ(err.text_, "\nCannot take the lock " + lock +
                               " (Permission denied), which keeps a second corvane recorder from "
                               "using the same spool file.\nRemove " +
                               lock + " and start again.\n");
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(err.text_, "");
      EXPECT_NE(out.text_.find("Cannot write in " + dir + ": Read-only file system"),
                std::string::npos)
          << out.text_;
    }
  }
}

// The user's lock that cannot be taken for a reason other than another
// copy (here an I/O error, after the folder's lock) does not stop the run.
TEST(RunTest, AUserLockThatCannotBeTakenIsSaidAndTheRunGoesOn) {
  const TempFolder made;
  const std::string& dir = made.path;
  testing::FaultEnv env;
  env.Arm({testing::FaultEnv::Op::kLock, 2});
  StringWriter out, err;
  int code = RunStopped(&env, dir, out, err, {{"XDG_RUNTIME_DIR", dir}, {"LOCALAPPDATA", dir}});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err.text_, "");
  EXPECT_TRUE(env.Struck());
  EXPECT_NE(out.text_.find(" | Cannot take the lock that keeps a second corvane recorder from "
                           "starting in another folder (the user's lock: Input/output error); "
                           "this one records all the same.\n"),
            std::string::npos)
      << out.text_;
}

TEST(RunTest, VersionDoesNothingElse) {
  Context ctx;
  StringWriter out, err;
  EXPECT_EQ(
      run(ctx, platform::Env::Default(), {"-version", "-config", "x.json"}, Env({}), "", out, err),
      0);
  EXPECT_TRUE(
      std::regex_match(out.text_, std::regex("corvane-recorder 2\\.0 \\(([0-9a-f]+|unknown)\\)\n")))
      << out.text_;
  EXPECT_EQ(out.writes_, 1);
  EXPECT_EQ(err.text_, "");
}

}  // namespace
}  // namespace corvane
