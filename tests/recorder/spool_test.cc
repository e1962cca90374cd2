#include "recorder/spool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-spool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (fs::path(dir_) / "corvane-recorder-spool.jsonl").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& contents) {
    std::ofstream f(path_, std::ios::binary);
    f << contents;
  }
  std::string Read(const std::string& p) const {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static std::vector<std::string> Raws(const std::vector<queued>& q) {
    std::vector<std::string> out;
    for (const queued& e : q) out.push_back(e.raw);
    return out;
  }
  static mode_t Mode(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  static std::deque<queued> Queue(std::initializer_list<const char*> raws) {
    std::deque<queued> q;
    for (const char* r : raws) q.push_back(queued{*Decode(r), r});
    return q;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(SpoolTest, MissingFileGivesNothing) { EXPECT_TRUE(readSpool(path_).empty()); }

TEST_F(SpoolTest, ReadsLinesInOrderAndSkipsWhatIsNotAnObject) {
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::string> want;
  } cases[] = {
      {"three good lines, a blank line and garbage",
       "{\"type\":\"a\"}\n\n{\"type\":\"b\"}\nnot json at all\n{\"type\":\"c\"}\n",
       {"{\"type\":\"a\"}", "{\"type\":\"b\"}", "{\"type\":\"c\"}"}},
      {"CR LF line ends", "{\"a\":1}\r\n{\"b\":2}\r\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"last line without a line end", "{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}},
      {"last line cut short", "{\"a\":1}\n{\"type\":\"dra", {"{\"a\":1}"}},
      {"arrays, numbers, strings and null are skipped",
       "[1,2]\n42\n\"x\"\nnull\n{\"ok\":true}\n",
       {"{\"ok\":true}"}},
      {"white space around an object is trimmed",
       "  \t{\"a\":1}  \n\v{\"b\":2}\f\n",
       {"{\"a\":1}", "{\"b\":2}"}},
      {"Unicode spaces are trimmed too", "\xC2\xA0{\"a\":1}\xE3\x80\x80\n", {"{\"a\":1}"}},
      {"a line with text after the object is skipped",
       "{\"a\":1}garbage\n{\"a\":1} {\"b\":2}\n{\"c\":3}\n",
       {"{\"c\":3}"}},
      {"only unusable lines", "\n\nxx\n[]\n", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.contents);
    EXPECT_THAT(Raws(readSpool(path_)), ElementsAreArray(c.want));
  }
}

TEST_F(SpoolTest, KeepsNumbersAndTextExactlyAsTheFileHoldsThem) {
  const std::string line = R"({"client_ts":1700000000123,"n":1.50,"e":2E3,"s":"a\u003cb"})";
  Write(line + "\n");
  std::vector<queued> got = readSpool(path_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].raw, line);
  EXPECT_EQ(got[0].event["n"].text(), "1.50");
  EXPECT_EQ(got[0].event["e"].text(), "2E3");
  EXPECT_EQ(got[0].event["s"].text(), "a<b");
}

TEST_F(SpoolTest, OversizedLineIsSkippedAndTheLinesAfterItAreRead) {
  // The limit counts the line end: kSpoolMaxLine - 1 bytes plus "\n" fit.
  auto object_of = [](std::size_t size) {
    std::string prefix = "{\"pad\":\"";
    return prefix + std::string(size - prefix.size() - 2, 'x') + "\"}";
  };
  std::string fits = object_of(kSpoolMaxLine - 1);
  std::string too_long = object_of(kSpoolMaxLine);
  Write("{\"a\":1}\n" + too_long + "\n{\"b\":2}\n" + fits + "\n{\"c\":3}\n" + too_long);
  std::vector<queued> got = readSpool(path_);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].raw, "{\"a\":1}");
  EXPECT_EQ(got[1].raw, "{\"b\":2}");
  EXPECT_EQ(got[2].raw, fits);
  EXPECT_EQ(got[3].raw, "{\"c\":3}");
}

TEST_F(SpoolTest, AppendAddsOneLineAndCreatesTheFileOwnerOnly) {
  ASSERT_TRUE(spoolAppend(path_, "{\"a\":1}"));
  ASSERT_TRUE(spoolAppend(path_, "{\"b\":2}"));
  EXPECT_EQ(Read(path_), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(Mode(path_), 0600u);
}

TEST_F(SpoolTest, AppendToAnUnwritablePlaceFails) {
  EXPECT_FALSE(spoolAppend((fs::path(dir_) / "missing" / "spool.jsonl").string(), "{}"));
}

TEST_F(SpoolTest, RewriteReplacesTheFileWithTheQueue) {
  Write("{\"old\":1}\ngarbage\n");
  std::string err;
  ASSERT_TRUE(spoolRewrite(path_, Queue({"{\"a\":1}", "{\"b\":2}"}), &err)) << err;
  EXPECT_EQ(Read(path_), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(Mode(path_), 0600u);
  EXPECT_FALSE(fs::exists(spoolTempPath(path_)));
  EXPECT_EQ(spoolTempPath(path_), path_ + ".tmp");
  EXPECT_THAT(Raws(readSpool(path_)), ElementsAre("{\"a\":1}", "{\"b\":2}"));
}

TEST_F(SpoolTest, RewriteThatCannotWriteLeavesTheOldFileAndSaysWhy) {
  Write("{\"old\":1}\n");
  fs::create_directory(spoolTempPath(path_));  // the temporary file cannot be made
  std::string err;
  EXPECT_FALSE(spoolRewrite(path_, Queue({"{\"a\":1}"}), &err));
  EXPECT_THAT(err, HasSubstr(spoolTempPath(path_)));
  EXPECT_EQ(Read(path_), "{\"old\":1}\n");
}

TEST_F(SpoolTest, RewriteThatCannotRenameFails) {
  fs::create_directory(path_);  // a non-empty folder cannot be replaced by a file
  std::ofstream(fs::path(path_) / "keep") << "x";
  std::string err;
  EXPECT_FALSE(spoolRewrite(path_, Queue({"{\"a\":1}"}), &err));
  EXPECT_THAT(err, HasSubstr("rename"));
}

}  // namespace
}  // namespace corvane
