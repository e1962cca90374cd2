/*
 * Exercises the path from a lockfile on disk to decoded events: candidate places are listed, the
 * first usable lockfile is picked or found through running processes, its port and password are
 * read, and these feed HTTP reads and an event socket. The file searches run on temporary folders,
 * with the environment and the process table replaced by small fakes, so no real client is needed.
 * Network tests talk over real sockets to in-process servers owned by the fixtures, and each test
 * makes its own set. Most checks are tables of cases run through one loop, with SCOPED_TRACE
 * naming the failing row. Threaded tests first wait until the other side has reached a known
 * state, then cancel, drop or close, and every such wait has a deadline.
 */
#include "recorder/lcu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_lcu.h"
#include "fakes/test_server.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeLcu;
using testing::TempDir;
using testing::TestServer;

constexpr auto kWait = 10s;  // generous bound for things that should happen at once

// Truncates on open, so a loop may write the same path again for each case without old bytes
// staying behind. ASSERT_TRUE needs a void function and returns from this helper alone: after a
// failed write the calling test is marked failed but runs on.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  ASSERT_TRUE(out.good()) << path;
}

// The returned lookup owns the map, so it stays valid after the argument is gone. An unknown name
// gives an empty string, which makes an unset variable and one set to "" look the same to the code
// under test.
EnvLookup EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

// ---- Lockfile places ----

TEST(LockfileLocationsTest, ListsThreeInstallsPerDriveFromCToZ) {
  std::vector<std::string> list = LockfileLocations(EnvOf({}));
  // 24 drive letters from C to Z times three install folders give 72.
  ASSERT_EQ(list.size(), 72u);
  EXPECT_EQ(list[0], "C:\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(list[1], "C:\\Program Files\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(list[2], "C:\\Program Files (x86)\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(list[3], "D:\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(list[71], "Z:\\Program Files (x86)\\Riot Games\\League of Legends\\lockfile");
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i]);
    // Each letter covers three entries in a row: index 3 gives 'C' + 1 = 'D', and index 71 gives
    // 'C' + 23 = 'Z'.
    EXPECT_EQ(list[i][0], static_cast<char>('C' + i / 3));
    EXPECT_EQ(list[i].substr(1, 2), ":\\");
    EXPECT_EQ(list[i].find('/'), std::string::npos);
  }
}

// An empty value counts as unset and adds no entry, leaving 72. Any other value is put in front as
// it stands, giving 73: forward slashes are not turned round and blanks at the ends are not
// trimmed.
TEST(LockfileLocationsTest, PutsLcuLockfileFirstUnchanged) {
  struct Case {
    const char* value;
    std::size_t size;
  } cases[] = {{"", 72}, {"D:/Games/LoL/lockfile", 73}, {" relative lockfile ", 73}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> list = LockfileLocations(EnvOf({{"LCU_LOCKFILE", c.value}}));
    ASSERT_EQ(list.size(), c.size);
    EXPECT_EQ(list[0],
              c.size == 73 ? std::string(c.value) : "C:\\Riot Games\\League of Legends\\lockfile");
  }
  // A default-constructed lookup holds no function to call. It has to be accepted and to give the
  // drive list alone.
  EXPECT_EQ(LockfileLocations(EnvLookup()).size(), 72u);
}

// Order decides, so the same two files give different answers when swapped. Empty names, missing
// paths and folders are passed over, and a path whose status cannot be read counts as missing
// instead of raising an error. An empty result means nothing was found.
TEST(FindLockfileTest, TakesTheFirstCandidateThatIsNotADirectory) {
  TempDir dir;
  std::string file = dir.File("lockfile");
  std::string other = dir.File("other");
  std::string folder = dir.File("folder");
  WriteFile(file, "x");
  WriteFile(other, "y");
  std::filesystem::create_directory(folder);
  std::string missing = dir.File("missing");
  std::string under_file = file + "/inside";  // a path through a file: no status

  struct Case {
    std::vector<std::string> candidates;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{missing, folder, under_file}, ""},
      {{missing, folder, file, other}, file},
      {{other, file}, other},
      {{"", file}, file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.candidates));
    EXPECT_EQ(findLockfile(c.candidates), c.want);
  }
}

TEST(FindLockfileTest, LcuLockfileGoesFirstAndIsSkippedWhenUnusable) {
  TempDir dir;
  std::string file = dir.File("lockfile");
  WriteFile(file, "x");
  // Drive paths do not exist on the test machine, so only the variable counts.
  EXPECT_EQ(findLockfile(LockfileLocations(EnvOf({{"LCU_LOCKFILE", file}}))), file);
  // The variable names an existing folder here and a missing file in the next check. Neither ends
  // the search: it goes on to the drive paths and comes back empty.
  EXPECT_EQ(findLockfile(LockfileLocations(EnvOf({{"LCU_LOCKFILE", dir.path()}}))), "");
  EXPECT_EQ(findLockfile(LockfileLocations(EnvOf({{"LCU_LOCKFILE", dir.File("none")}}))), "");
}

// A process table for the client search: processes by executable name.
// Records every name asked for.
struct FakeProcesses {
  std::map<std::string, std::vector<platform::RunningProcess>> table;
  // Kept in the order of the calls, so a test can check both which names were asked for and that
  // none were.
  std::vector<std::string> asked;

  // The lambda keeps a pointer to this object, so the FakeProcesses must outlive the returned
  // search and must not be moved while it is in use. Fields not set here keep their defaults until
  // a test fills them in.
  ClientSearch Search(std::vector<std::string> names) {
    ClientSearch s;
    s.processes = std::move(names);
    s.find_processes = [this](std::string_view name) {
      // Noted before the lookup, so names without a running process are recorded too.
      asked.emplace_back(name);
      auto it = table.find(std::string(name));
      return it == table.end() ? std::vector<platform::RunningProcess>{} : it->second;
    };
    return s;
  }
};

// A League of Legends folder with its client executables (never run here)
// and, when asked, the lockfile the running client writes beside them.
class ClientFolder {
 public:
  // Makes missing parent folders as well, which lets tests pass nested paths. The lockfile is left
  // out until WriteLockfile is called, because a folder without one is a case of its own.
  explicit ClientFolder(const std::string& path) : path_(path) {
    std::filesystem::create_directories(path);
  }
  const std::string& path() const { return path_; }
  // Builds the path alone and creates no file. The search needs just the folder part of what a
  // process reports.
  std::string Exe(const std::string& name) const { return path_ + "/" + name; }
  std::string Lockfile() const { return path_ + "/lockfile"; }
  void WriteLockfile() const { WriteFile(Lockfile(), "LeagueClient:1:50123:pw:https"); }

 private:
  std::string path_;
};

TEST(ClientSearchTest, FindsTheLockfileOfARunningClient) {
  TempDir dir;
  ClientFolder ux(dir.File("D Games/League of Legends"));
  ClientFolder other(dir.File("Other/League of Legends"));
  ux.WriteLockfile();
  other.WriteLockfile();
  std::string fixed = dir.File("fixed-lockfile");
  WriteFile(fixed, "x");
  ClientFolder empty(dir.File("Empty"));  // a client whose lockfile is not written yet

  using P = platform::RunningProcess;
  // The rows fix the order of preference: first the fixed list, then the process names in the
  // order given, then the processes under one name in their listed order. A candidate without a
  // lockfile hands over to the next instead of ending the search. P{} has an empty path and stands
  // for a process whose executable could not be read.
  struct Case {
    const char* name;
    std::vector<std::string> fixed_list;
    std::map<std::string, std::vector<P>> table;
    std::string want;
  } cases[] = {
      {"the fixed list wins when one of its places exists",
       {dir.File("missing"), fixed},
       {{"LeagueClientUx.exe", {P{ux.Exe("LeagueClientUx.exe")}}}},
       fixed},
      {"the lockfile beside LeagueClientUx.exe",
       {dir.File("missing")},
       {{"LeagueClientUx.exe", {P{ux.Exe("LeagueClientUx.exe")}}},
        {"LeagueClient.exe", {P{other.Exe("LeagueClient.exe")}}}},
       ux.Lockfile()},
      {"LeagueClient.exe when no LeagueClientUx.exe runs",
       {},
       {{"LeagueClient.exe", {P{other.Exe("LeagueClient.exe")}}}},
       other.Lockfile()},
      {"the next process when the first has no lockfile yet",
       {},
       {{"LeagueClientUx.exe", {P{empty.Exe("LeagueClientUx.exe")}}},
        {"LeagueClient.exe", {P{other.Exe("LeagueClient.exe")}}}},
       other.Lockfile()},
      {"a process that could not be opened is passed over",
       {},
       {{"LeagueClientUx.exe", {P{}, P{ux.Exe("LeagueClientUx.exe")}}}},
       ux.Lockfile()},
      {"no running client", {}, {}, ""},
      {"a running client without a lockfile",
       {},
       {{"LeagueClientUx.exe", {P{empty.Exe("LeagueClientUx.exe")}}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row with its own copy of the table and an empty record, so no row sees
    // the names asked by another.
    FakeProcesses procs{c.table, {}};
    EXPECT_EQ(findLockfile(c.fixed_list, procs.Search({"LeagueClientUx.exe", "LeagueClient.exe"})),
              c.want);
  }
}

// Listing processes is a fallback, so it must not happen when a fixed place already answers. The
// second half uses a missing place and expects both names to be asked, once each and in the given
// order.
TEST(ClientSearchTest, AsksForNothingWhenTheFixedListHasTheLockfile) {
  TempDir dir;
  WriteFile(dir.File("lockfile"), "x");
  FakeProcesses procs;
  EXPECT_EQ(findLockfile({dir.File("lockfile")}, procs.Search({"LeagueClientUx.exe"})),
            dir.File("lockfile"));
  EXPECT_TRUE(procs.asked.empty());
  EXPECT_EQ(
      findLockfile({dir.File("none")}, procs.Search({"LeagueClientUx.exe", "LeagueClient.exe"})),
      "");
  EXPECT_EQ(procs.asked, (std::vector<std::string>{"LeagueClientUx.exe", "LeagueClient.exe"}));
}

// Both folders hold a lockfile, so the answer shows which source was used. With the app folder
// among the places it wins; once the places hold just a missing path, the folder of the running
// process is found.
TEST(ClientSearchTest, FurtherPlacesComeBeforeTheProcesses) {
  TempDir dir;
  ClientFolder app(dir.File("League of Legends.app/Contents/LoL"));
  ClientFolder custom(dir.File("custom"));
  app.WriteLockfile();
  custom.WriteLockfile();
  FakeProcesses procs;
  procs.table["LeagueClientUx"] = {{custom.Exe("LeagueClientUx")}};
  ClientSearch search = procs.Search({"LeagueClientUx"});
  search.places = {dir.File("missing"), app.Lockfile()};
  EXPECT_EQ(findLockfile({}, search), app.Lockfile());
  // Replaces the places in the same search object, so nothing but this list differs between the
  // two calls.
  search.places = {dir.File("missing")};
  EXPECT_EQ(findLockfile({}, search), custom.Lockfile());
}

TEST(ClientSearchTest, SearchesUpwardsOnlyWhenAsked) {
  // The macOS client runs from inside nested app bundles; its lockfile lies
  // several folders above the executable.
  TempDir dir;
  ClientFolder lol(dir.File("Games/League of Legends.app/Contents/LoL"));
  lol.WriteLockfile();
  std::string exe = dir.File(
      "Games/League of Legends.app/Contents/LoL/LeagueClient.app/Contents/Frameworks/"
      "LeagueClientUx.app/Contents/MacOS/LeagueClientUx");
  // Just the folders are made and the executable itself does not exist: the search works from the
  // path the process reports.
  std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
  FakeProcesses procs;
  procs.table["LeagueClientUx"] = {{exe}};
  ClientSearch search = procs.Search({"LeagueClientUx"});
  // Without the flag just the executable's own folder, MacOS, is tried, and it holds no lockfile.
  EXPECT_EQ(findLockfile({}, search), "");
  search.search_upwards = true;
  // The climb passes Contents, LeagueClientUx.app, Frameworks, Contents and LeagueClient.app
  // before it reaches LoL, six levels above the starting folder.
  EXPECT_EQ(findLockfile({}, search), lol.Lockfile());
  // Up to the root and no further, when there is none.
  std::filesystem::remove(lol.Lockfile());
  EXPECT_EQ(findLockfile({}, search), "");
}

TEST(ClientSearchTest, AClientThatCannotBeOpenedIsFoundThroughTheInstallMetadata) {
  TempDir dir;
  ClientFolder install(dir.File("Riot Games/League of Legends"));
  install.WriteLockfile();
  std::string metadata = dir.File("league_of_legends.live.product_settings.yaml");
  // The two path keys differ on purpose: the full path leads to the folder with the lockfile,
  // while the root has no lockfile directly in it. Reading the wrong key would therefore find
  // nothing and fail the first row.
  WriteFile(metadata,
            "auto_patching_enabled_by_player: false\n"
            "dependencies:\n"
            "    Direct X 9:\n"
            "        hash: \"0a1b\"\n"
            "product_install_full_path: \"" +
                install.path() +
                "\"\n"
                "product_install_root: \"" +
                dir.path() + "\"\n");

  using P = platform::RunningProcess;
  // The metadata is a last resort for a client that is seen running but reports no path. The row
  // with an empty process list has valid metadata and a lockfile in place and still expects
  // nothing, so an installed client that is not running is not reported.
  struct Case {
    const char* name;
    std::vector<P> running;
    std::string metadata;
    std::string want;
  } cases[] = {
      {"an elevated client: the recorded install folder", {P{}}, metadata, install.Lockfile()},
      {"no client runs: the metadata is not read", {}, metadata, ""},
      {"the metadata file is missing", {P{}}, dir.File("missing.yaml"), ""},
      {"no metadata file is known", {P{}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcesses procs;
    procs.table["LeagueClientUx.exe"] = c.running;
    ClientSearch search = procs.Search({"LeagueClientUx.exe", "LeagueClient.exe"});
    search.install_metadata = c.metadata;
    EXPECT_EQ(findLockfile({}, search), c.want);
  }
  // The folder is recorded but the client has not written its lockfile.
  std::filesystem::remove(install.Lockfile());
  // A recorded folder is no proof of a lockfile: the file in it must exist before its path is
  // returned.
  FakeProcesses procs;
  procs.table["LeagueClient.exe"] = {P{}};
  ClientSearch search = procs.Search({"LeagueClientUx.exe", "LeagueClient.exe"});
  search.install_metadata = metadata;
  EXPECT_EQ(findLockfile({}, search), "");
}

TEST(InstallMetadataTest, ReadsTheTopLevelInstallPath) {
  struct Case {
    std::string yaml;
    std::optional<std::string> want;
  } cases[] = {
      {"product_install_full_path: \"C:/Riot Games/League of Legends\"\n",
       "C:/Riot Games/League of Legends"},
      {"a: 1\r\nproduct_install_full_path: \"D:/Games/LoL\"\r\nb: 2\r\n", "D:/Games/LoL"},
      {"\xEF\xBB\xBFproduct_install_full_path: \"E:/LoL\"", "E:/LoL"},
      {"product_install_full_path: 'F:/It''s here'\n", "F:/It's here"},
      {"product_install_full_path: G:/Plain Folder  # a comment\n", "G:/Plain Folder"},
      {"product_install_full_path:\t\"C:\\\\Riot Games\\\\LoL\"\n", "C:\\Riot Games\\LoL"},
      {"product_install_full_path: \"C:/Spiele/\\u00dcbung \\x41\\/x\"\n",
       "C:/Spiele/\xC3\x9C"
       "bung A/x"},
      {"product_install_full_path: \"C:/\xE6\xB8\xB8\xE6\x88\x8F\"\n",
       "C:/\xE6\xB8\xB8\xE6\x88\x8F"},
      // Nested settings and longer keys with the same beginning are not it.
      {"settings:\n  product_install_full_path: \"C:/nested\"\n", std::nullopt},
      {"product_install_full_path_old: \"C:/old\"\nproduct_install_full_path: \"C:/new\"\n",
       "C:/new"},
      {"product_install_root: \"C:/Riot Games\"\n", std::nullopt},
      {"", std::nullopt},
      {"product_install_full_path:\n", std::nullopt},
      {"product_install_full_path: \"\"\n", std::nullopt},
      {"product_install_full_path: \"C:/unterminated\n", std::nullopt},
      {"product_install_full_path: \"C:/bad \\q escape\"\n", std::nullopt},
      {"product_install_full_path: \"C:/\\ud800\"\n", std::nullopt},
      {"product_install_full_path: \"C:/\\u00\"\n", std::nullopt},
      {"product_install_full_path: \"C:/nul\\x00\"\n", std::nullopt},
      {"product_install_full_path: |\n  C:/block\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(installPathFromMetadata(c.yaml), c.want);
  }
}

// ---- Credentials ----

TEST(ReadCredentialsTest, TakesPortAndPasswordOfFiveFields) {
  // White space is trimmed from the ends of the whole text and not from each field. " a:b: 99 : pw
  // :e " thus loses its outer blanks, then splits at the colons into five parts, of which the
  // third, " 99 ", and the fourth, " pw ", are kept with their blanks.
  struct Case {
    std::string contents;
    std::string port, password;
  } cases[] = {
      {"LeagueClient:1234:50123:s3cr3t:https", "50123", "s3cr3t"},
      {"LeagueClient:1234:50123:s3cr3t:https\n", "50123", "s3cr3t"},
      {"\t LeagueClient:1234:50123:s3cr3t:https\r\n\r\n", "50123", "s3cr3t"},
      {"::7:p:", "7", "p"},                   // the other fields are not looked at
      {" a:b: 99 : pw :e ", " 99 ", " pw "},  // inner white space stays
      // Unicode white space at the ends: NBSP, U+3000, U+2028, NEL.
      {"\xC2\xA0"
       "a:b:1:p:e\xE3\x80\x80\xE2\x80\xA8\xC2\x85",
       "1", "p"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    std::string path = dir.File("lockfile");
    WriteFile(path, c.contents);
    credentials creds;
    std::string err;
    ASSERT_TRUE(readCredentials(path, &creds, &err)) << err;
    EXPECT_EQ(creds.port, c.port);
    EXPECT_EQ(creds.password, c.password);
  }
}

// Exactly five parts are needed, and an empty part still counts: "...:https:\n" loses its line end
// in the trim and then splits into six. A colon in the password also makes six parts, so it is
// refused instead of being cut short.
TEST(ReadCredentialsTest, RejectsOtherShapes) {
  const char* cases[] = {
      "",
      "\r\n",
      "LeagueClient:1234:50123:s3cr3t",           // four parts
      "LeagueClient:1234:50123:s3:cr3t:https",    // a ":" inside the password
      "LeagueClient:1234::s3cr3t:https",          // empty port
      "LeagueClient:1234:50123::https",           // empty password
      "LeagueClient:1234:50123:s3cr3t:https:\n",  // six parts
      "LeagueClient 1234 50123 s3cr3t https",
  };
  TempDir dir;
  for (const char* c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c)));
    std::string path = dir.File("lockfile");
    WriteFile(path, c);
    // Filled beforehand to show that a failed read leaves the caller's credentials as they were.
    credentials creds{"old", "old"};
    std::string err;
    EXPECT_FALSE(readCredentials(path, &creds, &err));
    EXPECT_EQ(err, "unexpected League Client lockfile format");
    EXPECT_EQ(creds.port, "old");
  }
}

TEST(ReadCredentialsTest, ReportsReadFailures) {
  TempDir dir;
  // The missing file fails on opening, while a folder may open on some systems and fail later on
  // reading. Both must be reported as read failures and not as a wrong format.
  for (const std::string& path : {dir.File("missing"), dir.path()}) {
    SCOPED_TRACE(path);
    credentials creds;
    std::string err;
    EXPECT_FALSE(readCredentials(path, &creds, &err));
    // A search backwards from position 0 can match at the start alone, so this is a prefix test.
    // The size check after it demands that some reason follows the prefix.
    EXPECT_EQ(err.rfind("cannot read " + path + ": ", 0), 0u) << err;
    EXPECT_GT(err.size(), ("cannot read " + path + ": ").size());
  }
}

TEST(BasicAuthTest, EncodesStandardBase64) {
  // The long row packs the values 0 to 63 into 48 bytes, giving 64 letters without padding. Its
  // length is passed explicitly because the first byte is zero and would otherwise end the string.
  // The last row has two bytes, so three letters and one "=" come out.
  struct Case {
    std::string in, out;
  } cases[] = {
      // RFC 4648 section 10.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Every 6-bit value, the two last letters of the alphabet included.
      {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                   "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                   "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
      {"\xff\xfe", "//4="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(base64Encode(c.in), c.out);
  }
  // The text encoded is "riot:secret". The port is not part of it.
  EXPECT_EQ(basicAuth(credentials{"1", "secret"}), "Basic cmlvdDpzZWNyZXQ=");
  // Basic authentication splits at the first colon, so further colons belong to the password and
  // are not escaped. readCredentials would refuse such a password, so this case can be reached
  // just by building the credentials directly.
  EXPECT_EQ(basicAuth(credentials{"1", "pw:with:colons"}),
            "Basic " + base64Encode("riot:pw:with:colons"));
}

// ---- Pre-filter and frames ----

bool NaiveWanted(std::string_view bytes) {
  // A slow but obvious search that serves as the reference: wanted() may take any shortcut as long
  // as its answer equals this one.
  for (std::string_view w : wantedURIs) {
    if (bytes.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The check is on raw bytes, before any JSON is read, so text that is not JSON can pass and longer
// paths that contain a wanted one pass too. Case matters. "/lol-/lol-gameflow/v1/session" needs
// care: after the false start at the first "/lol-" the search must still see the match that begins
// inside the text already looked at. The NUL row gives its length, 25, so that the zero byte and
// the tail after it are kept.
TEST(WantedTest, FindsAWantedPathAnywhere) {
  struct Case {
    std::string bytes;
    bool want;
  } cases[] = {
      {"", false},
      {"/lol-champ-select/v1/session", true},
      {"/lol-gameflow/v1/gameflow-phase", true},
      {"/lol-gameflow/v1/session", true},
      {"x/lol-gameflow/v1/sessionx", true},
      {"/lol-champ-select/v1/session/my-selection", true},
      {"/lol-gameflow/v1/sessio", false},
      {"/lol-champ-select/v1/sessio", false},
      {"/lol-gameflow/v1/gameflow-phas", false},
      {"/LOL-gameflow/v1/session", false},
      {"/lol-gameflow/v2/session", false},
      {"/lol-lol-gameflow/v1/session", false},
      {"/lol-/lol-gameflow/v1/session", true},
      {"not json at all /lol-gameflow/v1/session {{{", true},
      {std::string(1000, '/') + "/lol-gameflow/v1/session", true},
      {"/lol-gameflow/v1/session" + std::string(1000, 's'), true},
      {std::string(5000, 's') + "/lol-chat/v1/session", false},
      {std::string("/lol-gameflow\0/v1/session", 25), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    EXPECT_EQ(wanted(c.bytes), c.want);
    // The reference is run on the same rows, so the tables also vouch for the search that the
    // random test relies on.
    EXPECT_EQ(NaiveWanted(c.bytes), c.want);
  }
}

TEST(WantedTest, AgreesWithAPlainSearchOnRandomText) {
  // Text built from pieces of the wanted paths, so near misses abound.
  const std::vector<std::string> pieces = {"/",
                                           "lol-",
                                           "/lol-",
                                           "gameflow",
                                           "champ-select",
                                           "/v1/",
                                           "session",
                                           "sessio",
                                           "-phase",
                                           "gameflow-phas",
                                           "v1",
                                           "\"",
                                           "x",
                                           "/lol-gameflow/v1/",
                                           "/lol-champ-select/v1/",
                                           "ss"};
  // With a fixed seed and plain remainders in place of a standard distribution, every run and
  // every standard library produces the same texts, so a failure can be repeated.
  std::mt19937 rng(12345);
  int hits = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Gives 0 to 11 pieces, the empty text included. "/lol-gameflow/v1/" followed by "session"
    // makes a hit, while the same start followed by "sessio" makes a near miss.
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    bool want = NaiveWanted(text);
    hits += want;
    ASSERT_EQ(wanted(text), want) << text;
  }
  EXPECT_GT(hits, 100);  // the table covers both answers
}

// The last bytes of a message are searched first: a path anywhere around the
// edge of that stretch, inside, across or before it, is found all the same.
TEST(WantedTest, FindsAPathAtEveryDistanceFromTheEnd) {
  for (std::string_view w : wantedURIs) {
    // Starts with the path flush against the end and moves it back one byte at a time. A path of
    // 24 bytes with from_end 24 begins at 976 of the 1000 bytes and ends 0 bytes before the end.
    for (std::size_t from_end = w.size(); from_end <= 400; ++from_end) {
      std::string text(1000, 's');
      // Swaps in as many bytes as it takes out, so the text keeps its length of 1000 and the
      // distance to the end stays exact.
      text.replace(text.size() - from_end, w.size(), w);
      ASSERT_TRUE(wanted(text)) << w << " ending " << from_end - w.size() << " bytes before the end";
      // The same text with the path broken by one byte is refused.
      text[text.size() - from_end + w.size() / 2] = '#';
      ASSERT_FALSE(wanted(text)) << w << " " << from_end;
    }
  }
}

TEST(ParseMessageTest, TakesEventFrames) {
  // Spaces, key order, a null event name and elements after the third do not matter, and neither
  // does text after the closing bracket. An eventType that is absent or not a string becomes "",
  // and absent data becomes null. Numbers keep their spelling, so 1.50 is not shortened to 1.5.
  struct Case {
    std::string frame;
    std::string uri, kind, data;  // data encoded
  } cases[] = {
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/gameflow-phase","eventType":"Update","data":"ChampSelect"}])",
       "/lol-gameflow/v1/gameflow-phase", "Update", R"("ChampSelect")"},
      {R"( [ 8 , "x" , {"data":{"myTeam":[],"n":1.50},"eventType":"Create","uri":"/lol-champ-select/v1/session"} , 4 ] )",
       "/lol-champ-select/v1/session", "Create", R"({"myTeam":[],"n":1.50})"},
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-champ-select/v1/session"}])",
       "/lol-champ-select/v1/session", "", "null"},
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session","eventType":7,"data":null}])",
       "/lol-gameflow/v1/session", "", "null"},
      // A longer path keeps its own uri; routing decides later.
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-champ-select/v1/session/timer","eventType":"Update","data":1}])",
       "/lol-champ-select/v1/session/timer", "Update", "1"},
      // Another resource that merely mentions a wanted path passes.
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-chat/v1/me","data":"/lol-gameflow/v1/session"}])",
       "/lol-chat/v1/me", "", R"("/lol-gameflow/v1/session")"},
      {R"([8,null,{"uri":"","data":"/lol-gameflow/v1/session"}])", "", "",
       R"("/lol-gameflow/v1/session")"},
      {R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session","data":[]}] trailing)",
       "/lol-gameflow/v1/session", "", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    std::optional<message> m = parseMessage(c.frame);
    // Fatal, because the checks below read through the optional.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->uri, c.uri);
    EXPECT_EQ(m->kind, c.kind);
    // "?" is no valid JSON and so matches no expected value: a failed encoding shows up as a
    // mismatch.
    EXPECT_EQ(Encode(m->data).value_or("?"), c.data);
  }
}

// Apart from the first and the empty one, these frames contain a wanted path, so they get through
// the byte search and must be refused for their shape. The first element has to be the integer 8
// as written: 8.0, 8e0 and "8" do not count. The third has to be an object with a string "uri".
TEST(ParseMessageTest, DropsEverythingElse) {
  const char* cases[] = {
      R"([8,"OnJsonApiEvent",{"uri":"/lol-chat/v1/me","eventType":"Update","data":1}])",
      R"([8.0,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session"}])",
      R"([8e0,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session"}])",
      R"(["8","OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session"}])",
      R"([5,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session"}])",
      R"([8,"OnJsonApiEvent"] /lol-gameflow/v1/session)",
      R"([8,"OnJsonApiEvent",["/lol-gameflow/v1/session"]])",
      R"([8,"OnJsonApiEvent",{"uri":7,"data":"/lol-gameflow/v1/session"}])",
      R"([8,"OnJsonApiEvent",{"data":"/lol-gameflow/v1/session"}])",
      R"({"0":8,"2":{"uri":"/lol-gameflow/v1/session"}})",
      R"([8,"OnJsonApiEvent",{"uri":"/lol-gameflow/v1/session")",
      "/lol-gameflow/v1/session",
      "",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(parseMessage(c).has_value());
  }
}

// ---- REST reads against a real TLS server ----

class RestGetTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the client goes before the context and the server
  // it used.
  TestServer server_;
  Context ctx_;
  std::unique_ptr<platform::HttpClient> client_ = localClient(2s);
};

TEST_F(RestGetTest, ReturnsStatusAndDecodedValue) {
  // A status other than 200 is passed on but its body is dropped, even when it is valid JSON. With
  // status 200, a body that is empty or cannot be decoded gives null, so a caller cannot tell it
  // from a real JSON null.
  struct Case {
    int status;
    std::string body;
    int want_status;
    std::string want_value;  // encoded
  } cases[] = {
      {200, R"("ChampSelect")", 200, R"("ChampSelect")"},
      {200, R"({"myTeam":[{"cellId":1.50}]})", 200, R"({"myTeam":[{"cellId":1.50}]})"},
      {200, "", 200, "null"},
      {200, "not json", 200, "null"},
      {200, "null", 200, "null"},
      {404, R"({"errorCode":"RPC_ERROR"})", 404, "null"},
      {401, "", 401, "null"},
      {503, R"("busy")", 503, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SCOPED_TRACE(c.body);
    // Captures the row by reference. That holds because restGet returns within the same turn of
    // the loop, and the next turn installs a new handler before it sends anything.
    server_.SetHandler([&](const testing::Request&) {
      testing::Response r;
      r.status = c.status;
      r.body = c.body;
      return r;
    });
    restAnswer a =
        restGet(ctx_, *client_, server_.url(), credentials{}, "/lol-gameflow/v1/gameflow-phase");
    EXPECT_EQ(a.status, c.want_status);
    EXPECT_EQ(Encode(a.value).value_or("?"), c.want_value);
  }
  // The server keeps the requests of all rows, so one pass at the end checks them together.
  for (const testing::Request& r : server_.Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/lol-gameflow/v1/gameflow-phase");
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(RestGetTest, SendsAuthorizationOnlyWithAPassword) {
  server_.SetHandler([](const testing::Request&) { return testing::Response{200, "1", {}}; });
  EXPECT_EQ(restGet(ctx_, *client_, server_.url(), credentials{"1", "s3cr3t"}, "/a").status, 200);
  EXPECT_EQ(restGet(ctx_, *client_, server_.url(), credentials{}, "/b").status, 200);
  std::vector<testing::Request> seen = server_.Requests();
  // Fatal, because the lines below index both requests.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header_count("authorization"), 1);
  EXPECT_EQ(seen[0].header("authorization"), "Basic " + base64Encode("riot:s3cr3t"));
  EXPECT_EQ(seen[1].header_count("authorization"), 0);
}

TEST_F(RestGetTest, EveryFailureIsStatusZero) {
  // The false option makes this server speak without TLS, so an https request to it fails in the
  // TLS handshake.
  testing::TestServer plain(testing::TestServer::Options{false, std::nullopt});
  plain.SetHandler([](const testing::Request&) { return testing::Response{200, "1", {}}; });
  // The short limit is there for the "/hang" row, which ends by time-out alone.
  std::unique_ptr<platform::HttpClient> quick = localClient(300ms);
  server_.SetHandler([](const testing::Request& r) {
    testing::Response resp;
    if (r.target == "/hang") resp.hang = true;
    if (r.target == "/close") resp.close = true;
    return resp;
  });
  // Callers get one sign for every way of not being answered: status 0 with a null value. Even a
  // URL that cannot be parsed takes this route instead of throwing.
  struct Case {
    const char* what;
    std::string base, path;
  } cases[] = {
      {"refused", "https://127.0.0.1:" + std::to_string(testing::UnusedPort()), "/"},
      {"time-out", server_.url(), "/hang"},
      {"closed without answer", server_.url(), "/close"},
      {"no TLS on the other side", "https://" + plain.host(), "/"},
      {"unusable URL", "https://127.0.0.1:notaport", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restAnswer a = restGet(ctx_, *quick, c.base, credentials{"1", "pw"}, c.path);
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.value.is_null());
  }
}

TEST_F(RestGetTest, EndsWhenTheContextEnds) {
  server_.SetHandler([](const testing::Request&) {
    testing::Response r;
    r.hang = true;
    return r;
  });
  // A limit of 0 stands for no time limit, so cancelling the context is what can end this read.
  std::unique_ptr<platform::HttpClient> patient = localClient(0ms);
  // Declared after the client: a future from std::async waits for its thread when destroyed, so
  // the client is still alive while that thread may be using it.
  auto answer = std::async(std::launch::async, [&] {
    return restGet(ctx_, *patient, server_.url(), credentials{}, "/");
  });
  // Cancelling before the request had arrived could end the call before it was really waiting.
  // Once the server has seen the request, the client is blocked on the answer.
  ASSERT_TRUE(server_.WaitForRequests(1, kWait));
  ctx_.Cancel();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get().status, 0);
}

TEST_F(RestGetTest, ABodyAboveTheCapIsNoAnswer) {
  // The digit 1 followed by spaces is valid JSON, one byte longer than the cap. The size is thus
  // the one ground for refusing it, not the content.
  std::string big(platform::kMaxBodyBytes + 1, ' ');
  big.front() = '1';
  server_.SetHandler([&](const testing::Request&) { return testing::Response{200, big, {}}; });
  // A generous limit, since a time-out would also give status 0 and the test would then pass for
  // the wrong reason.
  std::unique_ptr<platform::HttpClient> patient = localClient(60s);
  restAnswer a = restGet(ctx_, *patient, server_.url(), credentials{}, "/");
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(a.value.is_null());
}

TEST_F(RestGetTest, LiveGameTakesOnlyAnObjectWithStatus200) {
  // liveGame returns a bare value without a status, so null has to cover every failure. "{}" is
  // accepted with status 200 and refused with 503 or 404, and arrays and strings are refused
  // although they decode.
  struct Case {
    int status;
    std::string body;
    bool object;
  } cases[] = {
      {200, R"({"allPlayers":[],"gameData":{"gameTime":1.5}})", true},
      {200, "{}", true},
      {200, "[1,2]", false},
      {200, R"("text")", false},
      {200, "", false},
      {503, "{}", false},
      {404, "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.SetHandler([&](const testing::Request&) {
      return testing::Response{c.status, c.body, {}};
    });
    Value v = liveGame(ctx_, *client_, server_.host());
    EXPECT_EQ(v.is_object(), c.object);
    EXPECT_EQ(Encode(v).value_or("?"), c.object ? c.body : "null");
  }
  for (const testing::Request& r : server_.Requests()) {
    // No credentials are passed in here, so the request must go out without an authorization
    // header.
    EXPECT_EQ(r.target, "/liveclientdata/allgamedata");
    EXPECT_EQ(r.header_count("authorization"), 0);
  }
}

// ---- The event socket against a fake client ----

class EventSocketTest : public ::testing::Test {
 protected:
  // Returns after the fake has received the subscription, so events pushed next meet a subscribed
  // connection. The checks inside are not fatal and the result may be null, which is why callers
  // assert on it before use.
  std::unique_ptr<lcuConn> Connect() {
    std::string err;
    std::unique_ptr<lcuConn> conn = connectLCU(ctx_, lcu_.host(), lcu_.creds(), &err);
    EXPECT_TRUE(conn) << err;
    EXPECT_TRUE(lcu_.WaitForSocketMessages(1, kWait));  // subscribed
    return conn;
  }

  // What the loop does: the next message, or why there is none.
  Channel<received>::Recv Next(lcuConn& conn, received* out) {
    // The deadline is a point in time worked out at each call, so every receive gets the full
    // wait, and a missing message fails the test instead of hanging it.
    return conn.events.Receive(out, ctx_, std::chrono::steady_clock::now() + kWait);
  }

  // True once at least n messages are queued, false when the deadline passes. A caller that needs
  // an exact count has to check the size itself.
  static bool WaitForSize(lcuConn& conn, std::size_t n) {
    Notification never;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (conn.events.size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Nothing to wait on in the channel for a writer's progress; a short
      // poll with a deadline.
      never.WaitFor(1ms);
    }
    return true;
  }

  FakeLcu lcu_;
  Context ctx_;
};

TEST_F(EventSocketTest, SubscribesWithTheClientsCredentials) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // Compares the whole list, so the subscription must be the one message sent after connecting.
  EXPECT_EQ(lcu_.SocketMessages(), std::vector<std::string>{R"([5,"OnJsonApiEvent"])"});
  std::vector<testing::Request> up = lcu_.UpgradeRequests();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].target, "/");
  EXPECT_EQ(up[0].header("authorization"), basicAuth(lcu_.creds()));
  EXPECT_EQ(up[0].header_count("authorization"), 1);
  EXPECT_EQ(up[0].header("sec-websocket-protocol"), "wamp");
}

// Each failure gives a null connection and a non-empty error text. The 300 ms limit is what ends
// the wait on the silent peer, which accepts and says nothing.
TEST_F(EventSocketTest, HandshakeFailuresAreErrors) {
  testing::SilentListener silent;
  TestServer no_wamp;  // accepts, but answers without the subprotocol
  struct Case {
    const char* what;
    std::string host;
    credentials creds;
  } cases[] = {
      {"wrong password", lcu_.host(), credentials{lcu_.creds().port, "wrong"}},
      {"refused", "127.0.0.1:" + std::to_string(testing::UnusedPort()), lcu_.creds()},
      {"silent peer", silent.host(), lcu_.creds()},
      {"no subprotocol chosen", no_wamp.host(), lcu_.creds()},
      {"bad port", "127.0.0.1:notaport", lcu_.creds()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    std::unique_ptr<lcuConn> conn = connectLCU(ctx_, c.host, c.creds, &err, 300ms);
    EXPECT_FALSE(conn);
    EXPECT_FALSE(err.empty());
  }
  // After the refused password the fake must hold no open socket and must have seen no
  // subscription.
  EXPECT_EQ(lcu_.OpenSockets(), 0u);
  EXPECT_TRUE(lcu_.SocketMessages().empty());
}

TEST_F(EventSocketTest, HandshakeEndsWhenTheContextEnds) {
  testing::SilentListener silent;
  // Run on its own thread because the handshake blocks. The limit of 0 leaves the context as the
  // way out, and the lambda reduces the result to whether no connection was made.
  auto result = std::async(std::launch::async, [&] {
    std::string err;
    return connectLCU(ctx_, silent.host(), lcu_.creds(), &err, 0ms) == nullptr;
  });
  Notification never;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (silent.Accepted() == 0 && std::chrono::steady_clock::now() < deadline) never.WaitFor(1ms);
  // Sent once the peer has accepted, so that it reaches a handshake already under way.
  ctx_.Cancel();
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST_F(EventSocketTest, DeliversWantedFramesInOrderTextAndBinary) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // Taken before the first push. With the time taken after each receive it encloses the stamp on
  // the message, which shows that the reader sets it on arrival from the system clock.
  auto before = std::chrono::system_clock::now();
  lcu_.PushEvent(kPhaseURI, "Update", Value::String("ChampSelect"));
  lcu_.PushText(R"([8,"OnJsonApiEvent",{"uri":"/lol-chat/v1/me","data":{}}])");  // not wanted
  lcu_.PushText("{{{ /lol-gameflow/v1/session");                                 // not JSON
  lcu_.PushBinary(
      testing::EventFrame(kSessionURI, "Create", Value::Obj({{"myTeam", Value::Array({})}})));
  // Contains a wanted path in its data, so it passes the byte search and is dropped later because
  // its uri is a number.
  lcu_.PushText(R"([8,"OnJsonApiEvent",{"uri":5,"data":"/lol-gameflow/v1/session"}])");
  lcu_.PushEvent(kGameflowSessionURI, "Delete", Value());

  struct Want {
    std::string_view uri;
    const char* kind;
    const char* data;
  } wants[] = {
      {kPhaseURI, "Update", R"("ChampSelect")"},
      {kSessionURI, "Create", R"({"myTeam":[]})"},
      {kGameflowSessionURI, "Delete", "null"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.uri);
    received r;
    ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue);
    auto after = std::chrono::system_clock::now();
    EXPECT_EQ(r.uri, w.uri);
    EXPECT_EQ(r.kind, w.kind);
    EXPECT_EQ(Encode(r.data).value_or("?"), w.data);
    EXPECT_LE(before, r.at);
    EXPECT_LE(r.at, after);
  }
  // The last event was pushed after the three frames to be dropped, and order is kept. Having
  // received it, the reader is past all of them, so an empty queue proves they were not delivered.
  EXPECT_EQ(conn->events.size(), 0u);
  // Bad frames are skipped without ending the connection.
  EXPECT_FALSE(conn->done.HasBeenNotified());
}

TEST_F(EventSocketTest, FullChannelHoldsTheReaderAndLosesNothing) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // Has to be larger than the queue capacity, or the reader would never be held up.
  constexpr int kCount = 100;
  for (int i = 0; i < kCount; ++i) {
    lcu_.PushEvent(kPhaseURI, "Update", Value::String("phase-" + std::to_string(i)));
  }
  ASSERT_TRUE(WaitForSize(*conn, kEventQueueCapacity));
  // The wait accepts a larger size too. This check shows that the reader stops at the capacity
  // instead of going beyond it.
  EXPECT_EQ(conn->events.size(), kEventQueueCapacity);
  // Taking a message makes room for the blocked reader to add the next. The numbers must come out
  // as 0 to 99 without a gap, which shows that nothing was dropped or reordered while it was held.
  for (int i = 0; i < kCount; ++i) {
    received r;
    ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue) << i;
    EXPECT_EQ(Encode(r.data).value_or("?"), "\"phase-" + std::to_string(i) + "\"");
    EXPECT_LE(conn->events.size(), kEventQueueCapacity);
  }
}

TEST_F(EventSocketTest, ReaderWaitingOnAFullChannelEndsWithTheContext) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // The five extra events keep the reader busy after the queue is full: it is then stuck on
  // handing over a message, not on reading the socket. No one receives in this test, so the
  // context has to free it.
  for (std::size_t i = 0; i < kEventQueueCapacity + 5; ++i) {
    lcu_.PushEvent(kPhaseURI, "Update", Value::String("Lobby"));
  }
  ASSERT_TRUE(WaitForSize(*conn, kEventQueueCapacity));
  ctx_.Cancel();
  ASSERT_TRUE(conn->done.WaitFor(kWait));
  // Read after done is notified, when the reader has settled its reason for ending.
  EXPECT_EQ(conn->err(), Context::kCanceled);
}

TEST_F(EventSocketTest, SocketLossEndsTheReaderAfterEveryEarlierMessage) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  for (int i = 0; i < 5; ++i) lcu_.PushEvent(kPhaseURI, "Update", Value::String(std::to_string(i)));
  // Waits until all five are queued. Dropping the socket earlier could cut off messages still on
  // their way and make the count uncertain.
  ASSERT_TRUE(WaitForSize(*conn, 5));
  lcu_.DropSocket();
  ASSERT_TRUE(conn->done.WaitFor(kWait));
  EXPECT_FALSE(conn->err().empty());
  // A lost socket must be told apart from a cancelled context, since both end the reader with an
  // error.
  EXPECT_NE(conn->err(), Context::kCanceled);
  // The reader has already finished here, yet what it queued can still be taken. The closed state
  // is reported after the queue has been emptied.
  for (int i = 0; i < 5; ++i) {
    received r;
    ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue);
    EXPECT_EQ(Encode(r.data).value_or("?"), "\"" + std::to_string(i) + "\"");
  }
  received r;
  EXPECT_EQ(Next(*conn, &r), Channel<received>::Recv::kClosed);
}

TEST_F(EventSocketTest, CloseEndsABlockedRead) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // Called on another thread so that a close that fails to wake the blocked reader is reported as
  // a time-out by the assertion below.
  auto closed = std::async(std::launch::async, [&] { conn->close(); });
  ASSERT_EQ(closed.wait_for(kWait), std::future_status::ready);
  // Checked without waiting: close returns after the reader has ended, so done is already set.
  EXPECT_TRUE(conn->done.HasBeenNotified());
  EXPECT_FALSE(conn->err().empty());
  conn->close();  // idempotent
}

TEST_F(EventSocketTest, AMessageAboveTheCapEndsTheConnection) {
  std::unique_ptr<lcuConn> conn = Connect();
  ASSERT_TRUE(conn);
  // At the cap exactly it still passes (the pre-filter drops it unread).
  lcu_.PushBinary(std::string(platform::kMaxMessageBytes, 'a'));
  lcu_.PushEvent(kPhaseURI, "Update", Value::String("after"));
  received r;
  // The big message was sent first, so receiving "after" as the next value shows two things: the
  // connection survived a message of exactly the cap, and that message was not delivered.
  ASSERT_EQ(Next(*conn, &r), Channel<received>::Recv::kValue);
  EXPECT_EQ(Encode(r.data).value_or("?"), R"("after")");

  lcu_.PushText(std::string(platform::kMaxMessageBytes + 1, 'a'));
  // Uses a longer limit than the other waits because the oversized message has to be sent first.
  ASSERT_TRUE(conn->done.WaitFor(30s));
  EXPECT_FALSE(conn->err().empty());
  EXPECT_NE(conn->err(), Context::kCanceled);
  // Nothing was left in the queue, so the closed state is reported at once and no part of the
  // oversized message is delivered.
  EXPECT_EQ(Next(*conn, &r), Channel<received>::Recv::kClosed);
}

}  // namespace
}  // namespace corvane
