#include "recorder/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/process.h"

namespace corvane {
namespace {

EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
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
      {"file only", R"({"url":"https://c.example/","user":"rec","password":"pw"})", {}, true,
       {"https://c.example", "rec", "pw"}, ""},
      {"environment wins", R"({"url":"https://old.example","user":"rec","password":"filepw"})",
       {{"CORVANE_URL", "https://new.example"}, {"CORVANE_USER", " env user "}}, true,
       {"https://new.example", "env user", "filepw"}, ""},
      {"a byte order mark before the document", "\xEF\xBB\xBF{\"url\":\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}",
       {}, true, {"https://c.example", "u", "p"}, ""},
      {"no file and no environment", nullptr, {}, false, {}, ""},
      {"checked after the merge", R"({"url":"http://c.example","user":"u","password":"p"})", {}, false,
       {}, "the settings address must start with https:// (plain http:// only for this computer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path("corvane-recorder.json");
    ::unlink(path.c_str());
    if (c.file) WriteFile(path, c.file);
    LoadedSettings got = LoadSettings(Env(c.env), path);
    EXPECT_EQ(got.error, c.error);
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
    WriteFile(path, contents);
    LoadedSettings got = LoadSettings(Env({}), path);
    EXPECT_FALSE(got.found);
    EXPECT_EQ(got.error.rfind(path + " is not valid: ", 0), 0u) << got.error;
    EXPECT_GT(got.error.size(), (path + " is not valid: ").size());
  }
}

TEST_F(SettingsFileTest, MissingFileIsNoError) {
  LoadedSettings got = LoadSettings(Env({{"CORVANE_URL", "https://c.example"},
                                         {"CORVANE_USER", "u"},
                                         {"CORVANE_PASSWORD", "p"}}),
                                    Path("missing/corvane-recorder.json"));
  EXPECT_TRUE(got.error.empty()) << got.error;
  EXPECT_TRUE(got.found);
}

TEST_F(SettingsFileTest, UnreadableFileIsAnError) {
  // A folder in place of the file cannot be read.
  std::string path = Path("corvane-recorder.json");
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  LoadedSettings got = LoadSettings(Env({}), path);
  EXPECT_FALSE(got.found);
  EXPECT_EQ(got.error.rfind("cannot read " + path + ": ", 0), 0u) << got.error;

  // Nor is a file far larger than any settings file: it is not read at all.
  std::string big = Path("big.json");
  std::ofstream(big, std::ios::binary) << "{\"url\":\"" << std::string(kMaxSettingsBytes, 'x')
                                       << "\"}";
  got = LoadSettings(Env({}), big);
  EXPECT_FALSE(got.found);
  EXPECT_EQ(got.error, "cannot read " + big + ": it is larger than 1048576 bytes");
}

class FindConfigTest : public SettingsFileTest {
 protected:
  void SetUp() override {
    SettingsFileTest::SetUp();
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(::mkdir(Path("prog").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("work").c_str(), 0700), 0);
    ASSERT_EQ(::chdir(Path("work").c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
    SettingsFileTest::TearDown();
  }
  std::string old_cwd_;
};

TEST_F(FindConfigTest, TriesTheCandidatesInOrder) {
  std::string program = Path("prog/corvane-recorder");
  // The program's folder joined with the file name, as the platform joins.
  std::string beside = platform::PathJoin(Path("prog"), "corvane-recorder.json");
  std::string explicit_file = Path("mine.json");

  EXPECT_EQ(FindConfig(Env({}), program), "");
  EXPECT_EQ(FindConfig(Env({}), ""), "");

  WriteFile(Path("work/corvane-recorder.json"), "{}");
  EXPECT_EQ(FindConfig(Env({}), program), "corvane-recorder.json");

  WriteFile(beside, "{}");
  EXPECT_EQ(FindConfig(Env({}), program), beside);
  EXPECT_EQ(FindConfig(Env({}), ""), "corvane-recorder.json");

  EXPECT_EQ(FindConfig(Env({{"CORVANE_CONFIG", Path("nothing.json")}}), program), beside);
  WriteFile(explicit_file, "{}");
  EXPECT_EQ(FindConfig(Env({{"CORVANE_CONFIG", explicit_file}}), program), explicit_file);
}

TEST_F(FindConfigTest, PassesOverFolders) {
  std::string program = Path("prog/corvane-recorder");
  ASSERT_EQ(::mkdir(Path("prog/corvane-recorder.json").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(Path("dir.json").c_str(), 0700), 0);
  EXPECT_EQ(FindConfig(Env({{"CORVANE_CONFIG", Path("dir.json")}}), program), "");
  WriteFile(Path("work/corvane-recorder.json"), "{}");
  EXPECT_EQ(FindConfig(Env({{"CORVANE_CONFIG", Path("dir.json")}}), program),
            "corvane-recorder.json");
}

}  // namespace
}  // namespace corvane
