// Runs the built program and checks what a user sees: its exit codes, its
// messages on standard output and standard error, and its stop on a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "support/process.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::Process;
using testing::ProcessResult;

constexpr milliseconds kWait(10000);
const char* const kBanner = "corvane recorder 2.0 | read-only | Ctrl+C to stop\n";
const char* const kEnterPrompt = "\nPress Enter to close this window.\n";
const char* const kNoSettings =
    "\nNo settings found. Make a recorder on your corvane /user page, download "
    "corvane-recorder.json and put it\nnext to this program (or set CORVANE_URL, CORVANE_USER "
    "and CORVANE_PASSWORD).\n";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  Process::Options Opts(std::vector<std::string> args, std::vector<std::string> env = {}) {
    Process::Options o;
    o.args = std::move(args);
    o.env = testing::Environment(
        env, {"CORVANE_URL", "CORVANE_USER", "CORVANE_PASSWORD", "CORVANE_CONFIG", "LCU_LOCKFILE"});
    o.cwd = dir_;
    return o;
  }
  ProcessResult Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return testing::RunProcess(CORVANE_RECORDER_BIN, Opts(std::move(args), std::move(env)), kWait);
  }
  // A streaming run with its settings in `folder` (and its spool file
  // there), the service at an address nothing listens on.
  Process::Options Streaming(const std::string& folder) {
    return Opts({"-config", folder + "/corvane-recorder.json"},
                {"CORVANE_URL=https://127.0.0.1:9", "CORVANE_USER=u", "CORVANE_PASSWORD=p"});
  }
  std::string Write(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::string dir_;
};

TEST_F(ProgramTest, VersionPrintsOneLineAndNothingElse) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"-version"}, {"--version"}, {"-config", "nowhere.json", "-version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("corvane-recorder 2\\.0 \\(([0-9a-f]{4,40}|unknown)\\)\n")))
        << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Standard output into a pipe whose reader is gone: the write fails with
// EPIPE, and the program goes on to its end instead of dying of SIGPIPE.
TEST_F(ProgramTest, OutputIntoAClosedPipeDoesNotEndTheProgram) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char prog[] = CORVANE_RECORDER_BIN;
  char flag[] = "-version";
  char* argv[] = {prog, flag, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, prog, &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The folders searched and the files there that look like the settings
// file under another name follow the no-settings message.
TEST_F(ProgramTest, WithoutSettingsExplainsWhatIsMissing) {
  const std::string searched = "Looked for corvane-recorder.json in " +
                               std::filesystem::path(CORVANE_RECORDER_BIN).parent_path().string() +
                               " and in the working folder, " + dir_ + ".\n";
  ProcessResult r = Run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, std::string(kNoSettings) + searched + kEnterPrompt);

  Write("corvane-recorder (1).json", "{}");
  Write("corvane-recorder.json.txt", "{}");
  r = Run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      std::string(kNoSettings) + searched + dir_ +
          " holds \"corvane-recorder (1).json\": rename it to corvane-recorder.json.\n" + dir_ +
          " holds \"corvane-recorder.json.txt\": rename it to corvane-recorder.json (its name "
          "ends in \".txt\", which Windows may hide).\n" +
          kEnterPrompt);
}

TEST_F(ProgramTest, SettingsErrorsAreShownExactly) {
  struct Case {
    const char* name;
    std::string file;  // "-": no file
    std::vector<std::string> env;
    std::string error;  // {} stands for the settings path
  } cases[] = {
      {"an empty object", "{}", {}, "{} has no \"url\" (the service address)"},
      {"null", "null", {}, "{} has no \"url\" (the service address)"},
      {"user and password only",
       R"({"user":"x","password":"y"})",
       {},
       "{} has no \"url\" (the service address)"},
      {"only an address",
       R"({"url":"https://c.example"})",
       {},
       "the settings have an address but no user or password: {} has no \"user\" or \"password\""},
      {"no password",
       R"({"url":"https://c.example","user":"u"})",
       {},
       "the settings have an address but no password: {} has no \"password\""},
      {"the environment short, no file",
       "-",
       {"CORVANE_URL=https://c.example", "CORVANE_PASSWORD=p"},
       "the settings have an address but no user: {} does not exist (named by -config)"},
      {"nothing but a missing -config", "-", {}, "{} does not exist (named by -config)"},
      {"plain http elsewhere",
       R"({"url":"http://c.example","user":"u","password":"p"})",
       {},
       "the settings address must start with https:// (plain http:// only for this computer); it "
       "comes from "
       "\"url\" in {}"},
      {"a fragment",
       R"({"url":"https://c.example/#x","user":"u","password":"p"})",
       {},
       "cannot use URL \"https://c.example/#x\": a service address holds no query (?) or fragment "
       "(#); it "
       "comes from \"url\" in {}"},
      {"a query from the environment",
       R"({"user":"u","password":"p"})",
       {"CORVANE_URL=https://c.example?x=1"},
       "cannot use URL \"https://c.example?x=1\": a service address holds no query (?) or fragment "
       "(#); it "
       "comes from CORVANE_URL"},
      {"a trailing comma",
       "{\n  \"url\": \"https://c.example\",\n  \"user\": \"u\",\n}\n",
       {},
       "{} is not valid: syntax error at line 4, column 1 (a comma before } or ]?)"},
      {"a wrong kind",
       R"({"url":"https://c.example","user":7,"password":"p"})",
       {},
       "{} is not valid: \"user\" must be a text in double quotes, not a number"},
      {"UTF-16",
       std::string("\xFF\xFE{\0}\0", 6),
       {},
       "{} is not valid: it is saved as UTF-16 (\"Unicode\"); save it as UTF-8 (in Notepad: File, "
       "Save as, Encoding UTF-8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/settings.json";
    std::remove(path.c_str());
    if (c.file != "-") Write("settings.json", c.file);
    ProcessResult r = Run({"-config", path}, c.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kBanner);
    std::string want = c.error;
    for (std::size_t at; (at = want.find("{}")) != std::string::npos;) want.replace(at, 2, path);
    EXPECT_EQ(r.err, "\nThe settings are not right: " + want + "\n" + kEnterPrompt);
  }
}

// A failed start leaves its message in the log too, after the banner:
// beside the settings file when there is one, else beside the program.
TEST_F(ProgramTest, AFailedStartIsKeptInTheLog) {
  // A copy of the program in a folder of its own, for the log beside it.
  const std::string bin = dir_ + "/bin";
  std::filesystem::create_directory(bin);
  const std::string program = bin + "/corvane-recorder";
  std::filesystem::copy_file(CORVANE_RECORDER_BIN, program);
  const std::string settings = dir_ + "/corvane-recorder.json";
  struct Case {
    const char* name;
    std::string file;  // the settings file's text; "-": none
    std::string log;   // the folder of the log
    std::vector<std::string> lines;
  } cases[] = {
      {"bad JSON",
       "{\"url\": ",
       dir_,
       {"The settings are not right: " + settings +
        " is not valid: incomplete JSON at line 1, column 9 (the file ends too early: a missing "
        "} or \"?)"}},
      {"UTF-16",
       std::string("\xFF\xFE{\0}\0", 6),
       dir_,
       {"The settings are not right: " + settings +
        " is not valid: it is saved as UTF-16 (\"Unicode\"); save it as UTF-8 (in Notepad: File, "
        "Save as, Encoding UTF-8)"}},
      {"no settings",
       "-",
       bin,
       {"No settings found. Make a recorder on your corvane /user page, download "
        "corvane-recorder.json and put it",
        "Looked for corvane-recorder.json in " + bin + " and in the working folder, " + dir_ +
            "."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ + "/corvane-recorder.log");
    std::filesystem::remove(bin + "/corvane-recorder.log");
    std::filesystem::remove(settings);
    if (c.file != "-") Write("corvane-recorder.json", c.file);
    Process::Options o = Opts(c.file == "-" ? std::vector<std::string>{}
                                            : std::vector<std::string>{"-config", settings});
    ProcessResult r = testing::RunProcess(program, o, kWait);
    EXPECT_EQ(r.exit_code, 1);
    std::ifstream in(c.log + "/corvane-recorder.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(" | corvane recorder 2.0 | read-only | Ctrl+C to stop\n"), std::string::npos)
        << log;
    for (const std::string& line : c.lines) {
      EXPECT_NE(log.find(" | " + line + "\n"), std::string::npos) << line << "\n" << log;
    }
  }
}

// A CORVANE_CONFIG naming nothing is said, even with a settings file in
// the working folder; with the whole environment no file is needed.
TEST_F(ProgramTest, AMissingCorvaneConfigIsNamed) {
  Write("corvane-recorder.json", R"({"url":"https://c.example","user":"u","password":"p"})");
  const std::string missing = dir_ + "/elsewhere/settings.json";
  ProcessResult r = Run({}, {"CORVANE_CONFIG=" + missing});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\nThe settings are not right: " + missing +
                       " does not exist (named by CORVANE_CONFIG)\n" + kEnterPrompt);

  Process p(CORVANE_RECORDER_BIN,
            Opts({}, {"CORVANE_CONFIG=" + missing, "CORVANE_URL=https://127.0.0.1:9",
                      "CORVANE_USER=u", "CORVANE_PASSWORD=p"}));
  EXPECT_TRUE(p.WaitForStdout("Streaming drafts to https://127.0.0.1:9\n", kWait)) << p.Stderr();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(kWait).exit_code, 0);
}

// Explorer starts a program with the file dropped onto it as its one
// argument: an existing .json file is the settings file.
TEST_F(ProgramTest, ASettingsFileDroppedOntoTheProgramIsUsed) {
  std::string path =
      Write("my settings.JSON", R"({"url":"http://c.example","user":"u","password":"p"})");
  ProcessResult r = Run({path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(
      r.err,
      "\nThe settings are not right: the settings address must start with https:// (plain http:// "
      "only for this computer); it comes from \"url\" in " +
          path + "\n" + kEnterPrompt);
  // One from another folder that only looks like it in Explorer is named.
  std::filesystem::create_directory(dir_ + "/Downloads");
  const std::string txt = Write("Downloads/corvane-recorder.json.txt", "{}");
  r = Run({txt});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\nThe file dropped onto this program is " + txt +
                       ": rename it to corvane-recorder.json (its name ends in \".txt\", which "
                       "Windows may hide).\n"),
            std::string::npos)
      << r.err;
  // Anything else stays an argument after the options, and is ignored.
  for (const std::vector<std::string>& args : {std::vector<std::string>{dir_ + "/missing.json"},
                                               {Write("notes.txt", "{}")},
                                               {path, path}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult other = Run(args);
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.err.rfind(kNoSettings, 0), 0u) << other.err;
  }
}

TEST_F(ProgramTest, SettingsFileFoundThroughTheEnvironment) {
  std::string path =
      Write("elsewhere.json", R"({"url":"http://c.example","user":"u","password":"p"})");
  ProcessResult r = Run({}, {"CORVANE_CONFIG=" + path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("must start with https://"), std::string::npos) << r.err;
}

TEST_F(ProgramTest, OptionProblemsPrintTheUsage) {
  ProcessResult help = Run({"-h"});
  EXPECT_EQ(help.exit_code, 1);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err.rfind("Usage of corvane-recorder:\n  -autostart string\n", 0), 0u) << help.err;
  EXPECT_NE(help.err.find("\n  -config string\n"), std::string::npos) << help.err;
  EXPECT_NE(help.err.find(kEnterPrompt), std::string::npos);

  ProcessResult bad = Run({"-nope"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -nope\nUsage of corvane-recorder:\n", 0),
            0u)
      << bad.err;
}

// Start with Windows and the tray exist on Windows alone.
TEST_F(ProgramTest, WindowsOnlyOptionsSaySo) {
  for (auto args : std::vector<std::vector<std::string>>{{"-autostart", "on"},
                                                         {"-autostart", "off"},
                                                         {"-background"},
                                                         {"-background", "-config", "x.json"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("-") + args[0].substr(1) + " is only on Windows\n" + kEnterPrompt);
  }
}

// After a failed start the window waits for Enter, or for Ctrl+C, which
// ends the program with the failed start's exit code as Enter does.
TEST_F(ProgramTest, FailedStartWaitsForEnterOrCtrlC) {
  for (bool enter : {true, false}) {
    SCOPED_TRACE(enter ? "Enter" : "Ctrl+C");
    Process::Options o = Opts({});
    o.stdin_data.reset();  // standard input stays open
    Process p(CORVANE_RECORDER_BIN, o);
    ASSERT_TRUE(p.WaitForStderr("Press Enter to close this window.", kWait));
    EXPECT_FALSE(p.WaitForExit(milliseconds(300)));  // still waiting
    if (enter) {
      p.WriteStdin("\n");
    } else {
      p.Signal(SIGINT);
    }
    ProcessResult r = p.Wait(kWait);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.signal, 0);
  }
}

TEST_F(ProgramTest, StreamsUntilInterruptedThenStops) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Process::Options o =
        Opts({"-config", dir_ + "/missing.json"},
             {"CORVANE_URL= https://127.0.0.1:9/// ", "CORVANE_USER=u", "CORVANE_PASSWORD=p"});
    Process p(CORVANE_RECORDER_BIN, o);
    ASSERT_TRUE(p.WaitForStdout("Streaming drafts to https://127.0.0.1:9\n", kWait)) << p.Stdout();
    p.Signal(sig);
    ProcessResult r = p.Wait(kWait);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out,
        std::regex("\n\\d\\d:\\d\\d:\\d\\d \\| Streaming drafts to https://127\\.0\\.0\\.1:9\n")))
        << r.out;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("\n\\d\\d:\\d\\d:\\d\\d \\| Stopping\\.\\.\\.\n$")))
        << r.out;
  }
}

// Every console line goes into corvane-recorder.log beside the settings
// file too, with its date; never the password.
TEST_F(ProgramTest, KeepsTheConsoleLinesInALogFile) {
  const std::string kPassword = "pw-Secret-93f1";
  Process p(CORVANE_RECORDER_BIN, Opts({"-config", dir_ + "/corvane-recorder.json"},
                                       {"CORVANE_URL=https://127.0.0.1:9", "CORVANE_USER=u",
                                        "CORVANE_PASSWORD=" + kPassword}));
  ASSERT_TRUE(p.WaitForStdout("Streaming drafts to", kWait)) << p.Stdout();
  std::this_thread::sleep_for(milliseconds(300));  // a login attempt or two
  p.Signal(SIGINT);
  ProcessResult r = p.Wait(kWait);
  ASSERT_EQ(r.exit_code, 0);
  std::ifstream in(dir_ + "/corvane-recorder.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\| ";
  EXPECT_TRUE(std::regex_search(
      log, std::regex("^" + stamp + "corvane recorder 2\\.0 \\| read-only \\| Ctrl\\+C to stop\n" +
                      stamp + "Streaming drafts to https://127\\.0\\.0\\.1:9\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + "Stopping\\.\\.\\.\n$"))) << log;
  // Each console line, in the same order, after its date.
  std::string console = r.out.substr(std::string(kBanner).size());
  std::string from_log;
  for (std::size_t at = log.find('\n') + 1; at < log.size();) {
    std::size_t end = log.find('\n', at);
    from_log += log.substr(at + 11, end + 1 - at - 11);  // without the date and its blank
    at = end + 1;
  }
  EXPECT_EQ(from_log, console);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

// Two copies in one folder would upload every event twice and share one
// spool file; the second refuses to start before it touches either, and
// starts once the first is gone. The folder's lock is the first taken, so
// its message is the one said.
TEST_F(ProgramTest, OneRecorderPerFolder) {
  Process first(CORVANE_RECORDER_BIN, Streaming(dir_));
  ASSERT_TRUE(first.WaitForStdout("Streaming drafts to", kWait)) << first.Stdout();

  ProcessResult second = testing::RunProcess(CORVANE_RECORDER_BIN, Streaming(dir_), kWait);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "\nAnother corvane recorder is already running from this folder (" + dir_ +
                            "). Close it first.\n" + kEnterPrompt);
  EXPECT_EQ(second.out.find("Streaming"), std::string::npos) << second.out;
  // The log the first one writes keeps the second's message too.
  std::ifstream in(dir_ + "/corvane-recorder.log", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find(" | Another corvane recorder is already running from this folder (" + dir_ +
                     "). Close it first.\n"),
            std::string::npos)
      << log;

  // Killed outright, the first leaves its lock to the system, which frees it.
  first.Signal(SIGKILL);
  first.Wait(kWait);
  Process third(CORVANE_RECORDER_BIN, Streaming(dir_));
  EXPECT_TRUE(third.WaitForStdout("Streaming drafts to", kWait)) << third.Stderr();
  third.Signal(SIGINT);
  EXPECT_EQ(third.Wait(kWait).exit_code, 0);
}

// `o` with the environment variable `name` set to `value` (or left out
// when `value` is null) instead of what it had.
Process::Options WithVar(Process::Options o, const std::string& name, const char* value) {
  std::vector<std::string> env;
  for (const std::string& e : o.env) {
    if (e.compare(0, name.size() + 1, name + "=") != 0) env.push_back(e);
  }
  if (value) env.push_back(name + "=" + value);
  o.env = std::move(env);
  return o;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two copies of one user in two folders would record every draft twice,
// under draft ids the service cannot merge: the second one names the
// folder of the first and stops before it records anything; once the first
// is gone, killed outright, another starts. Another user is another recorder.
TEST_F(ProgramTest, OneRecorderPerUser) {
  // Names of any kind: spaces, letters outside ASCII, a control character.
  const std::string first_dir = dir_ + "/Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\x1b[2J";
  const std::string shown = dir_ + "/Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\\x1b[2J";
  const std::string second_dir = dir_ + "/second";
  std::filesystem::create_directory(first_dir);
  std::filesystem::create_directory(second_dir);
  Process first(CORVANE_RECORDER_BIN, Streaming(first_dir));
  ASSERT_TRUE(first.WaitForStdout("Streaming drafts to", kWait)) << first.Stdout();
  EXPECT_EQ(ReadAll(testing::UserRuntimeDir() + "/corvane/recorder.lock"), first_dir + "\n");

  const std::string refused =
      "\nAnother corvane recorder is already running (from " + shown + "). Close it first.\n";
  ProcessResult second = testing::RunProcess(CORVANE_RECORDER_BIN, Streaming(second_dir), kWait);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, refused + kEnterPrompt);
  EXPECT_EQ(second.out.find("Streaming"), std::string::npos) << second.out;
  EXPECT_FALSE(std::filesystem::exists(second_dir + "/corvane-recorder-spool.jsonl"));
  // Its own log, beside its settings, keeps the message.
  EXPECT_NE(ReadAll(second_dir + "/corvane-recorder.log").find(" | " + refused.substr(1)),
            std::string::npos);

  // Another user (another runtime folder) records beside the first.
  const std::string other_user = dir_ + "/other-user";
  std::filesystem::create_directory(other_user);
  Process other(CORVANE_RECORDER_BIN,
                WithVar(Streaming(second_dir), "XDG_RUNTIME_DIR", other_user.c_str()));
  EXPECT_TRUE(other.WaitForStdout("Streaming drafts to", kWait)) << other.Stderr();
  other.Signal(SIGINT);
  EXPECT_EQ(other.Wait(kWait).exit_code, 0);

  first.Signal(SIGKILL);
  first.Wait(kWait);
  // Its settings named from its working folder: the lock names the folder
  // in full.
  Process::Options relative = Streaming(second_dir);
  relative.args = {"-config", "corvane-recorder.json"};
  relative.cwd = second_dir;
  Process third(CORVANE_RECORDER_BIN, relative);
  EXPECT_TRUE(third.WaitForStdout("Streaming drafts to", kWait)) << third.Stderr();
  EXPECT_EQ(ReadAll(testing::UserRuntimeDir() + "/corvane/recorder.lock"), second_dir + "\n");
  third.Signal(SIGINT);
  EXPECT_EQ(third.Wait(kWait).exit_code, 0);
}

// A holder whose folder cannot be read (it has not written it yet) is
// still another copy, said without the folder.
TEST_F(ProgramTest, AnotherCopyWhoseFolderIsUnknownIsStillRefused) {
  const std::string runtime = dir_ + "/runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((runtime + "/corvane").c_str(), 0700), 0);
  const int fd = ::open((runtime + "/corvane/recorder.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ProcessResult r = testing::RunProcess(
      CORVANE_RECORDER_BIN, WithVar(Streaming(dir_), "XDG_RUNTIME_DIR", runtime.c_str()), kWait);
  ::close(fd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, std::string("\nAnother corvane recorder is already running. Close it first.\n") +
                       kEnterPrompt);
}

// Where the lock lies, by the environment, and what is never followed: a
// folder or a file that is a link, or a folder of another user. A lock that
// cannot be taken for a reason other than another copy does not stop the
// recording: the run says why and goes on.
TEST_F(ProgramTest, TheUserLocksPlaceAndWhatIsNotFollowed) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const char* const kGoesOn = "); this one records all the same.\n";
  struct Case {
    const char* name;
    std::vector<std::string> env;  // the runtime and cache folders, HOME; {} stands for dir_
    void (*make)(const std::string& dir, const std::string& elsewhere);
    std::string lock;     // where the lock is taken ({} for dir_), or ""
    std::string problem;  // the reason said, when it is not taken
  } cases[] = {
      {"the runtime folder",
       {"XDG_RUNTIME_DIR={}/run"},
       [](const std::string& d, const std::string&) { ::mkdir((d + "/run").c_str(), 0700); },
       "{}/run/corvane/recorder.lock",
       ""},
      {"the cache folder",
       {"XDG_CACHE_HOME={}/cache", "HOME={}/home"},
       nullptr,
       "{}/cache/corvane/recorder.lock",
       ""},
      {"a relative runtime folder is none",
       {"XDG_RUNTIME_DIR=run", "HOME={}/home"},
       [](const std::string& d, const std::string&) { ::mkdir((d + "/home").c_str(), 0700); },
       "{}/home/.cache/corvane/recorder.lock",
       ""},
      {"no folder at all",
       {},
       nullptr,
       "",
       "no folder for it: XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME are not set"},
      {"the folder a link",
       {"XDG_RUNTIME_DIR={}"},
       [](const std::string& d, const std::string& e) {
         ::symlink(e.c_str(), (d + "/corvane").c_str());
       },
       "",
       "{}/corvane: it is a symbolic link"},
      {"the file a link",
       {"XDG_RUNTIME_DIR={}"},
       [](const std::string& d, const std::string& e) {
         ::mkdir((d + "/corvane").c_str(), 0700);
         ::symlink((e + "/recorder.lock").c_str(), (d + "/corvane/recorder.lock").c_str());
       },
       "",
       "{}/corvane/recorder.lock: it is a symbolic link"},
      {"the folder another user's",
       {"XDG_RUNTIME_DIR={}"},
       [](const std::string& d, const std::string&) {
         ::mkdir((d + "/corvane").c_str(), 0700);
         if (::geteuid() == 0) (void)::chown((d + "/corvane").c_str(), 65534, 65534);
       },
       "",
       "{}/corvane: it belongs to another user"},
  };
  auto fill = [&](std::string s) {
    for (std::size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, dir_ + "/u");
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "the folder another user's" && ::geteuid() != 0) continue;
    std::filesystem::remove_all(dir_ + "/u");
    ASSERT_EQ(::mkdir((dir_ + "/u").c_str(), 0700), 0);
    if (c.make) c.make(dir_ + "/u", elsewhere);
    Process::Options o = Streaming(dir_);
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
      o = WithVar(std::move(o), name, nullptr);
    }
    for (const std::string& e : c.env) o.env.push_back(fill(e));
    Process p(CORVANE_RECORDER_BIN, o);
    ASSERT_TRUE(p.WaitForStdout("Streaming drafts to", kWait)) << p.Stderr();
    if (!c.problem.empty()) {
      const std::string line =
          "Cannot take the lock that keeps a second corvane recorder from starting in another "
          "folder (" +
          fill(c.problem) + kGoesOn;
      EXPECT_TRUE(p.WaitForStdout(line, kWait)) << p.Stdout();
    }
    if (!c.lock.empty()) {
      const std::string lock = fill(c.lock);
      EXPECT_EQ(ReadAll(lock), dir_ + "\n");
      struct stat st {};
      ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      ASSERT_EQ(::lstat(platform::PathDir(lock).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    p.Signal(SIGINT);
    ProcessResult r = p.Wait(kWait);
    EXPECT_EQ(r.exit_code, 0);
    if (c.problem.empty()) {
      EXPECT_EQ(r.out.find("Cannot take the lock"), std::string::npos) << r.out;
    }
    // Nothing was made through a link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  }
}

// A lock that cannot be taken in a folder that takes files would let two
// copies share one spool file: the run refuses and says what to remove.
TEST_F(ProgramTest, ALockThatCannotBeTakenStopsTheStart) {
  const std::string lock = dir_ + "/corvane-recorder.lock";
  struct Case {
    const char* what;
    void (*make)(const std::string& lock);
    const char* reason;
  } cases[] = {
      {"a folder", [](const std::string& l) { ASSERT_EQ(::mkdir(l.c_str(), 0700), 0); },
       "it is a folder"},
      {"a dangling link",
       [](const std::string& l) { ASSERT_EQ(::symlink("/nonexistent/lock", l.c_str()), 0); },
       "it is a symbolic link"},
      {"a link to a file",
       [](const std::string& l) { ASSERT_EQ(::symlink("/etc/hostname", l.c_str()), 0); },
       "it is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(lock);
    c.make(lock);
    ProcessResult r = testing::RunProcess(CORVANE_RECORDER_BIN, Streaming(dir_), kWait);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\nCannot take the lock " + lock + " (" + c.reason +
                         "), which keeps a second corvane recorder from using the same spool "
                         "file.\nRemove " +
                         lock + " and start again.\n" + kEnterPrompt);
    EXPECT_EQ(r.out.find("Streaming"), std::string::npos) << r.out;
  }
  // Removed, the run starts.
  std::filesystem::remove_all(lock);
  Process p(CORVANE_RECORDER_BIN, Streaming(dir_));
  EXPECT_TRUE(p.WaitForStdout("Streaming drafts to", kWait)) << p.Stderr();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(kWait).exit_code, 0);
}

// A folder the recorder cannot write is said at start, with the reason,
// not found out when events are lost. Root writes anywhere but in /proc.
TEST_F(ProgramTest, AnUnwritableFolderIsToldAtStart) {
  Process p(CORVANE_RECORDER_BIN, Streaming("/proc"));
  ASSERT_TRUE(p.WaitForStdout("(for example Documents or Downloads).\n", kWait)) << p.Stdout();
  EXPECT_TRUE(std::regex_search(
      p.Stdout(), std::regex("\n\\d\\d:\\d\\d:\\d\\d \\| Cannot write in /proc: [A-Z][^;\n]+; "
                             "events that cannot be delivered will be lost\\. Move the program "
                             "and its settings file to a folder of yours \\(for example "
                             "Documents or Downloads\\)\\.\n")))
      << p.Stdout();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(kWait).exit_code, 0);

  // A folder it can write says nothing of the kind.
  Process q(CORVANE_RECORDER_BIN, Streaming(dir_));
  ASSERT_TRUE(q.WaitForStdout("Streaming drafts to", kWait));
  q.Signal(SIGINT);
  ProcessResult r = q.Wait(kWait);
  EXPECT_EQ(r.out.find("Cannot write"), std::string::npos) << r.out;
}

// A service that takes connections and never answers.
class SilentService {
 public:
  SilentService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    }
    port_ = ntohs(a.sin_port);
    // Connections are taken and held open, unanswered, until the end.
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        held_.push_back(c);
      }
    });
  }
  ~SilentService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> held_;
  std::thread thread_;
};

// The stop is bounded whatever is in flight: a request the service never
// answers is abandoned, not waited for until its time-out. With nothing to
// deliver the stop takes a moment only; with events waiting it gives them
// the drain time and no more.
TEST_F(ProgramTest, StopIsBoundedWhenTheServiceNeverAnswers) {
  SilentService service;
  for (bool with_events : {false, true}) {
    SCOPED_TRACE(with_events ? "events waiting" : "nothing to deliver");
    std::string folder = testing::MakeTempDir();
    if (with_events) {
      std::ofstream(folder + "/corvane-recorder-spool.jsonl")
          << R"({"type":"draft_state","client_ts":1,"draft":"abc","seq":1})"
          << "\n";
    }
    Process p(CORVANE_RECORDER_BIN,
              Opts({"-config", folder + "/corvane-recorder.json"},
                   {"CORVANE_URL=" + service.url(), "CORVANE_USER=u", "CORVANE_PASSWORD=p"}));
    ASSERT_TRUE(p.WaitForStdout("Streaming drafts to", kWait)) << p.Stdout();
    std::this_thread::sleep_for(milliseconds(1500));  // a request is in flight by now
    p.Signal(SIGINT);
    // 5 s to deliver and 2 s for the worker at the very most; far less here.
    ASSERT_TRUE(p.WaitForExit(milliseconds(with_events ? 7500 : 3000))) << p.Stdout();
    ProcessResult r = p.Wait(kWait);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    if (with_events) {
      EXPECT_NE(r.out.find("Sender: 1 event kept in " + folder + "/corvane-recorder-spool.jsonl\n"),
                std::string::npos)
          << r.out;
      std::ifstream in(folder + "/corvane-recorder-spool.jsonl");
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line, R"({"type":"draft_state","client_ts":1,"draft":"abc","seq":1})");
    }
    std::system(("rm -rf '" + folder + "'").c_str());
  }
}

// Events that could not be kept at the stop are a failure, said in the exit
// code; the window waits for Enter only when it is the program's own. What
// is kept is what the file at the path holds: events still in it are kept
// even when it could not be tidied.
TEST_F(ProgramTest, EventsThatCouldNotBeKeptEndTheRunWithExitCode1) {
  const std::string spool = dir_ + "/corvane-recorder-spool.jsonl";
  const std::string no_rewrite = "cannot write " + spool + ".tmp: Is a directory";
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "the file deleted while the program runs" : "the file left as it was");
    // A skipped line, so the stop rewrites the file; and no rewrite can succeed.
    Write("corvane-recorder-spool.jsonl",
          "garbage\n"
          R"({"type":"draft_state","client_ts":1})"
          "\n");
    std::filesystem::create_directories(spool + ".tmp");
    Process p(CORVANE_RECORDER_BIN, Streaming(dir_));
    ASSERT_TRUE(p.WaitForStdout("Streaming drafts to", kWait));
    if (deleted) std::filesystem::remove(spool);
    p.Signal(SIGINT);
    ProcessResult r = p.Wait(kWait);
    EXPECT_EQ(r.exit_code, deleted ? 1 : 0);
    const std::string line =
        deleted ? "Sender: 1 event could not be kept in " + spool + ": " + no_rewrite + "\n"
                : "Sender: 1 event kept in " + spool +
                      " (beside lines of it that could not be cleared: " + no_rewrite + ")\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");  // a terminal, not a window of its own: no wait for Enter
  }
}

}  // namespace
}  // namespace corvane
