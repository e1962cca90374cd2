#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client_places.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"
#include "recorder/client_link.h"
#include "windows/child_process_windows.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::FindProcesses;
using platform::PathDir;
using platform::PathJoin;
using platform::RunningProcess;
using testing::ChildProcess;

// Relative to the ProgramData folder and without a leading separator, so the expected values below
// add one themselves.
constexpr char kMetadata[] =
    "Riot Games\\Metadata\\league_of_legends.live\\league_of_legends.live.product_settings.yaml";

std::string FileName(const std::string& path) {
  // Both separators count, and a path with neither is returned whole.
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Upper(std::string s) {
  // The parameter is unsigned char because std::toupper is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::vector<std::string> Paths(const std::vector<RunningProcess>& found) {
  // Order and duplicates are kept, so a test can see two copies of one program as two equal paths.
  std::vector<std::string> out;
  for (const RunningProcess& p : found) out.push_back(p.path);
  return out;
}

TEST(FindProcessesTest, FindsThisProcessByItsFileNameInAnyCase) {
  const std::string self = platform::ProgramPath();
  ASSERT_FALSE(self.empty());
  const std::string name = FileName(self);
  // The names asked for below rest on this file name, so renaming the test program means changing
  // them as well.
  ASSERT_EQ(Lower(name), "process_windows_test.exe");
  for (const std::string& asked :
       {name, Upper(name), Lower(name), std::string("Process_Windows_Test.EXE")}) {
    SCOPED_TRACE(asked);
    // Exactly one match is expected, so a second copy of this test program must not run at the
    // same time.
    EXPECT_EQ(Paths(FindProcesses(asked)), std::vector<std::string>{self});
  }
}

TEST(FindProcessesTest, OtherNamesFindNothing) {
  const std::string self = platform::ProgramPath();
  const std::string name = FileName(self);
  // Drops the 4 characters of ".exe", which leaves "process_windows_test".
  const std::string stem = name.substr(0, name.size() - 4);
  struct Case {
    const char* what;
    // The names must match as a whole: a name one character short, one with a space added, a full
    // path and a wildcard all find nothing. The byte 0xFF never occurs in UTF-8, so the last name
    // must not be repaired into one that matches.
    std::string name;
  } cases[] = {
      {"empty", ""},
      {"nobody runs it", "corvane-nobody-runs-this.exe"},
      {"without the extension", stem},
      {"a prefix", name.substr(0, name.size() - 1)},
      {"with a trailing space", name + " "},
      {"the full path", self},
      {"a wildcard", "*.exe"},
      {"a wildcard for this one", stem + ".*"},
      {"not UTF-8", "\xff" + name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Paths(FindProcesses(c.name)), std::vector<std::string>{}) << c.name;
  }
}

TEST(LeagueClientPlacesTest, MetadataFollowsProgramData) {
  struct Case {
    const char* what;
    std::string program_data;  // empty: not set
    std::string want;
  } cases[] = {
      {"set", "D:\\Data", std::string("D:\\Data\\") + kMetadata},
      {"with a trailing separator", "D:\\Data\\", std::string("D:\\Data\\") + kMetadata},
      {"outside ASCII", "E:\\Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac",
       std::string("E:\\Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac\\") + kMetadata},
      {"not set", "", std::string("C:\\ProgramData\\") + kMetadata},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    platform::ClientPlaces search = platform::LeagueClientPlaces([&](std::string_view name) {
      asked.emplace_back(name);
      return std::string(name == "ProgramData" ? c.program_data : "");
    });
    EXPECT_EQ(search.install_metadata, c.want);
    EXPECT_EQ(asked, std::vector<std::string>{"ProgramData"});
    EXPECT_EQ(search.processes,
              (std::vector<std::string>{"LeagueClientUx.exe", "LeagueClient.exe"}));
    EXPECT_EQ(search.places.size(), 72u);  // the usual installs on C: to Z:
    EXPECT_FALSE(search.search_upwards);
  }
  // No environment at all reads as an empty one.
  EXPECT_EQ(platform::LeagueClientPlaces(nullptr).install_metadata,
            std::string("C:\\ProgramData\\") + kMetadata);
  // This system's own variable (the name ignores case on Windows).
  std::string own = platform::GetEnv("PROGRAMDATA");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(platform::LeagueClientPlaces([](std::string_view n) {
              return platform::GetEnv(n);
            }).install_metadata,
            PathJoin(own, kMetadata));
}

// Copies of a small idle program, started from folders whose names need
// more than one code page, stand in for the client's processes.
class RunningClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idle_ = PathJoin(PathDir(platform::ProgramPath()), "idle_child_windows.exe");
    // A fatal failure in SetUp skips the test body, but TearDown still runs and then finds `made_`
    // empty.
    ASSERT_TRUE(platform::IsNonDirectory(idle_)) << idle_;
    wchar_t base[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    ASSERT_GT(n, 0u);
    // The counter tells apart the tests of one process and the process ID tells apart runs at the
    // same time. The names must be new because CreateDirectoryW fails on a folder that exists.
    static int counter = 0;
    // GetTempPathW returns the length without the terminating null, and its path ends in a
    // backslash, so the folder name can follow directly.
    root_ = MakeDir(platform::windows::Narrow(
        std::wstring(base, n) + L"corvane client Zo\u00eb \u65e5\u672c \u0416 " +
        std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter)));
    // ProgramData without any Riot metadata: only the processes can tell.
    program_data_ = MakeDir(PathJoin(root_, "ProgramData"));
  }

  void TearDown() override {
    // Newest first, because RemoveDirectoryW only takes an empty folder. DeleteFileW fails on a
    // folder, and that failure is what leads to the second call.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (!::DeleteFileW(it->c_str())) ::RemoveDirectoryW(it->c_str());
    }
  }

  std::string MakeDir(const std::string& path) {
    std::wstring wide = platform::windows::WidenLossy(path);
    // CreateDirectoryW makes only the last part of a path, so the parent has to exist already;
    // SetUp makes `root_` first for this reason.
    EXPECT_TRUE(::CreateDirectoryW(wide.c_str(), nullptr)) << path;
    made_.push_back(wide);
    return path;
  }

  // The idle program copied into a new folder `dir` (under the fixture's)
  // as `exe`; its path.
  std::string Install(const std::string& dir, const std::string& exe) {
    std::string folder = MakeDir(PathJoin(root_, dir));
    std::string path = PathJoin(folder, exe);
    std::wstring wide = platform::windows::WidenLossy(path);
    // TRUE makes the copy fail if the target exists, so one test cannot install the same program
    // twice unnoticed.
    EXPECT_TRUE(::CopyFileW(platform::windows::WidenLossy(idle_).c_str(), wide.c_str(), TRUE))
        << path;
    made_.push_back(wide);
    return path;
  }

  // Writes a lockfile beside `exe`; its path.
  std::string WriteLockfile(const std::string& exe) {
    std::string path = PathJoin(PathDir(exe), "lockfile");
    EXPECT_TRUE(platform::WriteFileTruncate(path, "LeagueClient:1234:50123:secret:https"));
    made_.push_back(platform::windows::WidenLossy(path));
    return path;
  }

  // Starts `exe` and waits until it runs.
  std::unique_ptr<ChildProcess> Start(const std::string& exe) {
    auto child = std::make_unique<ChildProcess>(exe, ChildProcess::Options{});
    // Without this wait a test could look before the process is up. If "ready" does not come
    // within 30 s, the failure shows what the child wrote.
    EXPECT_TRUE(child->WaitForStderr("ready\n", 30s)) << exe << ": " << child->Stderr();
    return child;
  }

  // Ends `child` and waits until it is gone.
  static void End(std::unique_ptr<ChildProcess>& child) {
    // Closing its standard input is what ends the idle program. The wait must follow, or the next
    // lookup could still find the process and TearDown could not delete its file.
    child->CloseStdin();
    EXPECT_TRUE(child->WaitForExit(30s));
    child.reset();
  }

  std::string Search() {
    return findLockfile(*platform::Env::Default(), [this](std::string_view name) {
      return name == "ProgramData" ? program_data_ : std::string();
    });
  }

  std::string idle_, root_, program_data_;
  std::vector<std::wstring> made_;  // files and folders, in the order made
};

TEST_F(RunningClientTest, FindsAChildByItsNameOutsideAsciiInAnyCase) {
  std::string exe = Install("Zo\xc3\xab", "Zo\xc3\xab \xd0\xb6.exe");
  auto child = Start(exe);
  // The second name uses the capital forms of both letters outside ASCII, so ignoring case has to
  // work beyond A to Z.
  for (const char* asked :
       {"Zo\xc3\xab \xd0\xb6.exe", "ZO\xc3\x8b \xd0\x96.EXE", "zo\xc3\xab \xd0\xb6.exe"}) {
    SCOPED_TRACE(asked);
    EXPECT_EQ(Paths(FindProcesses(asked)), std::vector<std::string>{exe});
  }
  // A plain "e" is not taken for the accented letter: case is ignored, accents are not.
  EXPECT_EQ(Paths(FindProcesses("Zoe \xd0\xb6.exe")), std::vector<std::string>{});
  // Two copies of one program: both, each with its path.
  auto second = Start(exe);
  EXPECT_EQ(Paths(FindProcesses("Zo\xc3\xab \xd0\xb6.exe")), (std::vector<std::string>{exe, exe}));
  End(second);
  EXPECT_EQ(Paths(FindProcesses("Zo\xc3\xab \xd0\xb6.exe")), std::vector<std::string>{exe});
  End(child);
  EXPECT_EQ(Paths(FindProcesses("Zo\xc3\xab \xd0\xb6.exe")), std::vector<std::string>{});
}

TEST_F(RunningClientTest, FindsTheLockfileBesideTheRunningClient) {
  struct Case {
    const char* what;
    std::string dir, exe;
  } cases[] = {
      {"LeagueClientUx", "Riot Games \xe6\x97\xa5\xe6\x9c\xac", "LeagueClientUx.exe"},
      {"LeagueClient only", "League of Legends Zo\xc3\xab", "LeagueClient.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string exe = Install(c.dir, c.exe);
    std::string lockfile = WriteLockfile(exe);
    EXPECT_EQ(Search(), "");  // not running yet
    auto child = Start(exe);
    EXPECT_EQ(Search(), lockfile);
    // The child must end within its own case; if it kept running, the next case's first search
    // would find this lockfile and not "".
    End(child);
    EXPECT_EQ(Search(), "");  // the lockfile is still there, the client is not
  }
}

TEST_F(RunningClientTest, AsksForLeagueClientUxFirst) {
  std::string ux = Install("Ux \xd0\x96", "LeagueClientUx.exe");
  std::string client = Install("Client \xd0\x96", "LeagueClient.exe");
  std::string client_lockfile = WriteLockfile(client);
  auto ux_child = Start(ux);
  auto client_child = Start(client);
  // Nothing beside LeagueClientUx.exe: LeagueClient.exe's folder.
  EXPECT_EQ(Search(), client_lockfile);
  // A folder named "lockfile" is no lockfile.
  MakeDir(PathJoin(PathDir(ux), "lockfile"));
  EXPECT_EQ(Search(), client_lockfile);
  ::RemoveDirectoryW(made_.back().c_str());
  // MakeDir had just added the folder, so it was the last entry. It is taken out because
  // WriteLockfile below makes a file of the same path and adds that path again.
  made_.pop_back();
  // Once there is one beside LeagueClientUx.exe, that one.
  std::string ux_lockfile = WriteLockfile(ux);
  EXPECT_EQ(Search(), ux_lockfile);
  End(ux_child);
  // The lockfile beside LeagueClientUx.exe still exists, but its process is gone, so the search
  // moves on to the other client.
  EXPECT_EQ(Search(), client_lockfile);
  End(client_child);
  EXPECT_EQ(Search(), "");
}

}  // namespace
}  // namespace corvane
