/*
 * Checks how the recorder's settings are found, loaded and reported on, with real files in a
 * temporary folder made afresh for each fixture test. Env stands in for the process environment,
 * so no variable of the machine running the tests gets in. FindConfig picks a path, LoadSettings
 * reads a path and lays the environment over what it holds, and SearchReport and NearMisses build
 * the help for a file that is not there under its exact name. The tests that search also change
 * the working folder of the whole process, so their fixture has to go back before the temporary
 * folder is removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "recorder/settings.h"
#include "support/process.h"

namespace corvane {
namespace {

// The lookup owns its map, so it outlives the caller's argument. A name that is not in the map
// gives an empty string, which makes an unset variable and one set to nothing look the same to the
// code under test.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    // The map has no lookup by string_view with its default ordering, hence the temporary string.
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

// The stream is a temporary, closed at the end of the statement, so the bytes are out before the
// next call reads them. Binary mode keeps line ends and byte order marks as given, and opening
// cuts an existing file to nothing first.
void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // Only builds the name; nothing is created.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// The reading and checking are core/settings_test's; here the file's part.
TEST_F(SettingsFileTest, LoadReadsTheFileThenTheEnvironment) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    std::map<std::string, std::string> env;
    bool found;
    Settings want;
    const char* error;
  } cases[] = {
      {"file only",
       R"({"url":"https://c.example/","user":"rec","password":"pw"})",
       {},
       true,
       {"https://c.example", "rec", "pw"},
       ""},
      {"environment wins",
       R"({"url":"https://old.example","user":"rec","password":"filepw"})",
       {{"CORVANE_URL", "https://new.example"}, {"CORVANE_USER", " env user "}},
       true,
       {"https://new.example", "env user", "filepw"},
       ""},
      {"a byte order mark before the document",
       "\xEF\xBB\xBF{\"url\":\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}",
       {},
       true,
       {"https://c.example", "u", "p"},
       ""},
      {"no file and no environment", nullptr, {}, false, {}, ""},
      {"checked after the merge",
       R"({"url":"http://c.example","user":"u","password":"p"})",
       {},
       false,
       {},
       "the settings address must start with https:// (plain http:// only for this computer); it "
       "comes from "
       "\"url\" in {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so the file of the row before has to go first. Without that, the
    // row with no file would read the complete settings of the byte order mark row and find them.
    std::string path = Path("corvane-recorder.json");
    ::unlink(path.c_str());
    if (c.file) WriteFile(path, c.file);
    LoadedSettings got = LoadSettings(*platform::Env::Default(), Env(c.env), path);
    std::string want = c.error;  // {} stands for the path
    // Only the last row holds the mark, so its message ends in "url" in quotes and then the real
    // path. The other rows keep their empty text, which makes the comparison below demand that
    // there is no error.
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, path);
    EXPECT_EQ(got.error, want);
    EXPECT_EQ(got.found, c.found);
    EXPECT_EQ(got.settings.URL, c.want.URL);
    EXPECT_EQ(got.settings.User, c.want.User);
    EXPECT_EQ(got.settings.Password, c.want.Password);
  }
}

TEST_F(SettingsFileTest, InvalidFilesNameThePath) {
  const char* cases[] = {
      "",
      "   ",
      "{\"url\":",
      "[1,2]",
      "\"text\"",
      "{\"url\":5,\"user\":\"u\",\"password\":\"p\"}",
      "{\"user\":true}",
      "{\"password\":{\"a\":1}}",
      "{\"url\":\"https://c.example\"} trailing",
      // A byte order mark only counts at the very start, and only once.
      "{\"url\":\xEF\xBB\xBF\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}",
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"url\":\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}",
      "\xEF\xBB\xBF",
  };
  std::string path = Path("corvane-recorder.json");
  for (const char* contents : cases) {
    SCOPED_TRACE(contents);
    // Each write replaces the contents before it whole, so a short case keeps no tail of a longer
    // one.
    WriteFile(path, contents);
    LoadedSettings got = LoadSettings(*platform::Env::Default(), Env({}), path);
    EXPECT_FALSE(got.found);
    // Searching backwards from position 0 can only match at 0, so this asks whether the message
    // starts with the prefix.
    EXPECT_EQ(got.error.rfind(path + " is not valid: ", 0), 0u) << got.error;
    // Some reason must follow the prefix; its wording is left open here.
    EXPECT_GT(got.error.size(), (path + " is not valid: ").size());
  }
}

// Even the folder of the path is missing. The three variables make the settings complete, so the
// absent file changes nothing.
TEST_F(SettingsFileTest, MissingFileIsNoError) {
  LoadedSettings got = LoadSettings(
      *platform::Env::Default(),
      Env({{"CORVANE_URL", "https://c.example"}, {"CORVANE_USER", "u"}, {"CORVANE_PASSWORD", "p"}}),
      Path("missing/corvane-recorder.json"));
  EXPECT_TRUE(got.error.empty()) << got.error;
  EXPECT_TRUE(got.found);
}

TEST_F(SettingsFileTest, UnreadableFileIsAnError) {
  // A folder in place of the file cannot be read.
  std::string path = Path("corvane-recorder.json");
  // Reading a folder fails for root too, whom permission bits on a plain file would not stop.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  LoadedSettings got = LoadSettings(*platform::Env::Default(), Env({}), path);
  EXPECT_FALSE(got.found);
  // Only the start is compared, because the rest is the reason for the failed read.
  EXPECT_EQ(got.error.rfind("cannot read " + path + ": ", 0), 0u) << got.error;

  // Nor is a file far larger than any settings file: it is not read at all.
  std::string big = Path("big.json");
  // The text around the x's adds 8 bytes before and 2 after, so the file is 10 bytes over
  // kMaxSettingsBytes whatever its value.
  std::ofstream(big, std::ios::binary)
      << "{\"url\":\"" << std::string(kMaxSettingsBytes, 'x') << "\"}";
  got = LoadSettings(*platform::Env::Default(), Env({}), big);
  EXPECT_FALSE(got.found);
  // The limit is spelled out in the expected text, so changing it means changing this line as
  // well.
  EXPECT_EQ(got.error, "cannot read " + big + ": it is larger than 1048576 bytes");
}

// Keeps the program's folder and the working folder apart, side by side in the temporary folder,
// so that a result shows which of the two it came from.
class FindConfigTest : public SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    // Has to be taken before the chdir below, as TearDown returns to it.
    old_cwd_ = buf;
    ASSERT_EQ(::mkdir(Path("prog").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("work").c_str(), 0700), 0);
    ASSERT_EQ(::chdir(Path("work").c_str()), 0);
  }
  void TearDown() override {
    // Going back comes first: otherwise the process would stand in a deleted folder, and the
    // getcwd of the next SetUp could fail.
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
    SettingsFileTest::TearDown();
  }
  std::string old_cwd_;
};

// Files are added from the weakest candidate to the strongest, so each step shows the new one
// winning over those already there: the working folder, then the program's folder, then
// CORVANE_CONFIG.
TEST_F(FindConfigTest, TriesTheCandidatesInOrder) {
  // No such program is ever created; its path serves only to give the folder.
  std::string program = Path("prog/corvane-recorder");
  // The program's folder joined with the file name, as the platform joins.
  std::string beside = platform::PathJoin(Path("prog"), "corvane-recorder.json");
  std::string explicit_file = Path("mine.json");

  EXPECT_EQ(FindConfig(*platform::Env::Default(), Env({}), program), "");
  // An empty program path leaves only the working folder to search.
  EXPECT_EQ(FindConfig(*platform::Env::Default(), Env({}), ""), "");

  WriteFile(Path("work/corvane-recorder.json"), "{}");
  // A find in the working folder comes back as the bare name, so it holds only while the process
  // stays in that folder.
  EXPECT_EQ(FindConfig(*platform::Env::Default(), Env({}), program), "corvane-recorder.json");

  WriteFile(beside, "{}");
  EXPECT_EQ(FindConfig(*platform::Env::Default(), Env({}), program), beside);
  // The file beside the program still exists, but without a program path it is not considered.
  EXPECT_EQ(FindConfig(*platform::Env::Default(), Env({}), ""), "corvane-recorder.json");

  // A CORVANE_CONFIG that names nothing is the player's mistake, said by
  // LoadSettings; the file next to the program is not taken instead.
  EXPECT_EQ(FindConfig(*platform::Env::Default(), Env({{"CORVANE_CONFIG", Path("nothing.json")}}),
                       program),
            Path("nothing.json"));
  WriteFile(explicit_file, "{}");
  EXPECT_EQ(
      FindConfig(*platform::Env::Default(), Env({{"CORVANE_CONFIG", explicit_file}}), program),
      explicit_file);
}

TEST_F(FindConfigTest, PassesOverFolders) {
  std::string program = Path("prog/corvane-recorder");
  ASSERT_EQ(::mkdir(Path("prog/corvane-recorder.json").c_str(), 0700), 0);
  // A folder with the right name does not count as a find, and the search goes on to the next
  // candidate.
  EXPECT_EQ(FindConfig(*platform::Env::Default(), Env({}), program), "");
  WriteFile(Path("work/corvane-recorder.json"), "{}");
  EXPECT_EQ(FindConfig(*platform::Env::Default(), Env({}), program), "corvane-recorder.json");
  // A folder named by CORVANE_CONFIG is taken as named, and cannot be read.
  ASSERT_EQ(::mkdir(Path("dir.json").c_str(), 0700), 0);
  EXPECT_EQ(
      FindConfig(*platform::Env::Default(), Env({{"CORVANE_CONFIG", Path("dir.json")}}), program),
      Path("dir.json"));
}

TEST_F(SettingsFileTest, AGivenPathThatIsMissingIsNamed) {
  const std::string missing = Path("nope/settings.json");
  // The last argument says who named the path. With it a missing file is an error that repeats
  // that origin; without it, the same absence passes silently.
  LoadedSettings got = LoadSettings(*platform::Env::Default(), Env({}), missing, "-config");
  EXPECT_EQ(got.error, missing + " does not exist (named by -config)");
  // An address alone is not enough, so the message first says what the environment lacks and then
  // why the file could not supply it.
  got = LoadSettings(*platform::Env::Default(), Env({{"CORVANE_URL", "https://c.example"}}),
                     missing, "CORVANE_CONFIG");
  EXPECT_EQ(got.error, "the settings have an address but no user or password: " + missing +
                           " does not exist (named by CORVANE_CONFIG)");
  // The environment alone needs no file.
  got = LoadSettings(
      *platform::Env::Default(),
      Env({{"CORVANE_URL", "https://c.example"}, {"CORVANE_USER", "u"}, {"CORVANE_PASSWORD", "p"}}),
      missing, "-config");
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(got.found);
  // A file that is there but says nothing is named with what it lacks.
  WriteFile(Path("empty.json"), "{}");
  got = LoadSettings(*platform::Env::Default(), Env({}), Path("empty.json"));
  EXPECT_EQ(got.error, Path("empty.json") + " has no \"url\" (the service address)");
  // And its JSON problems with their line and column.
  WriteFile(Path("comma.json"), "{\n  \"url\": \"https://c.example\",\n}\n");
  got = LoadSettings(*platform::Env::Default(), Env({}), Path("comma.json"));
  EXPECT_EQ(got.error,
            Path("comma.json") +
                " is not valid: syntax error at line 3, column 1 (a comma before } or ]?)");
}

TEST(NearMissesTest, NamesThatLookLikeTheSettingsFile) {
  std::vector<std::string> names = {
      "corvane-recorder.json",      // the file itself is no near miss
      "corvane-recorder (1).json",  // a browser's second download
      "corvane-recorder.json.txt",  // Explorer's, with the extension hidden
      "Corvane-Recorder.JSON",      // letter case aside
      "corvane-recorder-old.json",
      "corvane-recorder.json.json",
      "corvane-recorder-spool.jsonl",  // the recorder's own files are not
      "corvane-recorder.log",
      "corvane-recorder.lock",
      "corvane-recorder.exe",
      "corvane-recorder",
      "settings.json",
      "my corvane-recorder.json",
  };
  // The result is sorted by byte value, not left in the order given: capital C comes before small
  // c, and after the common stem a space comes before a hyphen and a hyphen before a dot.
  EXPECT_EQ(NearMisses(names),
            (std::vector<std::string>{"Corvane-Recorder.JSON", "corvane-recorder (1).json",
                                      "corvane-recorder-old.json", "corvane-recorder.json.json",
                                      "corvane-recorder.json.txt"}));
  // At most five.
  std::vector<std::string> many;
  // All nine names qualify, so only the cap can bring the count down to five.
  for (int i = 1; i <= 9; ++i) many.push_back("corvane-recorder (" + std::to_string(i) + ").json");
  EXPECT_EQ(NearMisses(many).size(), 5u);
}

TEST_F(FindConfigTest, SearchReportNamesTheFoldersAndTheNearMisses) {
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  // Taken from getcwd rather than from Path, since the system may spell the folder differently
  // when a symbolic link is on the way.
  const std::string work = buf;
  const std::string prog = platform::PathDir(Path("prog/corvane-recorder"));
  std::string program = Path("prog/corvane-recorder");

  EXPECT_EQ(SearchReport(*platform::Env::Default(), program),
            "Looked for corvane-recorder.json in " + prog + " and in the working folder, " + work +
                ".\n");
  EXPECT_EQ(SearchReport(*platform::Env::Default(), ""),
            "Looked for corvane-recorder.json in the working folder, " + work + ".\n");
  // A program in the working folder: that folder once.
  EXPECT_EQ(SearchReport(*platform::Env::Default(), work + "/corvane-recorder"),
            "Looked for corvane-recorder.json in " + work + ".\n");

  WriteFile(Path("prog/corvane-recorder (1).json"), "{}");
  WriteFile(Path("prog/corvane-recorder.json.txt"), "{}");
  WriteFile(Path("work/corvane-recorder-2.json"), "{}");
  // The program's folder is told before the working folder, with one line for each near miss.
  // Within a folder the order is that of NearMisses, so "(1)" precedes ".json.txt".
  EXPECT_EQ(SearchReport(*platform::Env::Default(), program),
            "Looked for corvane-recorder.json in " + prog + " and in the working folder, " + work +
                ".\n" + prog +
                " holds \"corvane-recorder (1).json\": rename it to corvane-recorder.json.\n" +
                prog +
                " holds \"corvane-recorder.json.txt\": rename it to corvane-recorder.json (its "
                "name ends in "
                "\".txt\", which Windows may hide).\n" +
                work + " holds \"corvane-recorder-2.json\": rename it to corvane-recorder.json.\n");
}

// A file dropped onto the program from another folder is named when it is
// a near miss; one in a folder already searched is told once, by its folder.
TEST_F(FindConfigTest, SearchReportNamesADroppedNearMissFromAnotherFolder) {
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  const std::string work = buf;
  const std::string program = Path("prog/corvane-recorder");
  const std::string prog = platform::PathDir(program);
  const std::string looked =
      "Looked for corvane-recorder.json in " + prog + " and in the working folder, " + work + ".\n";
  const std::string in_prog = Path("prog/corvane-recorder.json.txt");
  const std::string downloads = Path("Downloads/corvane-recorder.json.txt");
  const std::string notes = Path("Downloads/notes.txt");
  WriteFile(in_prog, "{}");
  WriteFile(downloads, "{}");
  WriteFile(notes, "{}");
  // This near miss lies in the program's folder throughout, so all four rows expect the line.
  const std::string prog_line = prog +
                                " holds \"corvane-recorder.json.txt\": rename it to "
                                "corvane-recorder.json (its name ends in \".txt\", which "
                                "Windows may hide).\n";
  // Only the second row adds a line for the dropped path. The third would repeat what the folder's
  // own line says, and notes.txt does not resemble the settings file.
  struct Case {
    const char* name;
    std::string dropped;
    std::string want;
  } cases[] = {
      {"none", "", looked + prog_line},
      {"a near miss from another folder", downloads,
       looked + prog_line + "The file dropped onto this program is " + downloads +
           ": rename it to corvane-recorder.json (its name ends in \".txt\", which Windows may "
           "hide).\n"},
      {"one in the program's folder", in_prog, looked + prog_line},
      {"no settings file by its name", notes, looked + prog_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SearchReport(*platform::Env::Default(), program, c.dropped), c.want);
  }
}

}  // namespace
}  // namespace corvane
