#include "recorder/spool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

  // The file's events; the read must succeed.
  std::vector<queued> Read() {
    std::vector<queued> out;
    std::string err;
    EXPECT_TRUE(readSpool(path_, &out, &err)) << err;
    return out;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(SpoolTest, MissingFileGivesNothing) { EXPECT_TRUE(Read().empty()); }

TEST_F(SpoolTest, AFileThatCannotBeReadIsAFailureNotAnEmptyQueue) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  std::vector<queued> out{queued{}};
  std::string err;
  EXPECT_FALSE(readSpool(path_, &out, &err));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(err, "it is not a regular file");
}

TEST_F(SpoolTest, ReadsTheFileByItsLineFormat) {
  Write("{\"type\":\"a\"}\r\n\nnot json\n  {\"type\":\"b\"}\xC2\xA0\n{\"type\":\"c\"}");
  EXPECT_THAT(Raws(Read()),
              ElementsAre("{\"type\":\"a\"}", "{\"type\":\"b\"}", "{\"type\":\"c\"}"));
  Write("");
  EXPECT_TRUE(Read().empty());
}

TEST_F(SpoolTest, KeepsNumbersAndTextExactlyAsTheFileHoldsThem) {
  const std::string line = R"({"client_ts":1700000000123,"n":1.50,"e":2E3,"s":"a\u003cb"})";
  Write(line + "\n");
  std::vector<queued> got = Read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].raw, line);
  EXPECT_EQ(got[0].event["n"].text(), "1.50");
  EXPECT_EQ(got[0].event["e"].text(), "2E3");
  EXPECT_EQ(got[0].event["s"].text(), "a<b");
}

TEST_F(SpoolTest, AppendAddsOneLineAndCreatesTheFileOwnerOnly) {
  std::string err;
  ASSERT_TRUE(spoolAppend(path_, "{\"a\":1}", &err)) << err;
  ASSERT_TRUE(spoolAppend(path_, "{\"b\":2}", nullptr));
  EXPECT_EQ(Read(path_), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(Mode(path_), 0600u);
}

TEST_F(SpoolTest, AppendToAnUnwritablePlaceFailsWithTheSystemsReason) {
  const std::string where = (fs::path(dir_) / "missing" / "spool.jsonl").string();
  std::string err;
  EXPECT_FALSE(spoolAppend(where, "{}", &err));
  EXPECT_EQ(err, std::strerror(ENOENT));
  EXPECT_FALSE(spoolAppend(where, "{}", nullptr));
  EXPECT_FALSE(fs::exists(where));
}

TEST_F(SpoolTest, RewriteReplacesTheFileWithTheQueue) {
  Write("{\"old\":1}\ngarbage\n");
  std::string err;
  ASSERT_TRUE(spoolRewrite(path_, Queue({"{\"a\":1}", "{\"b\":2}"}), &err)) << err;
  EXPECT_EQ(Read(path_), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(Mode(path_), 0600u);
  EXPECT_FALSE(fs::exists(spoolTempPath(path_)));
  EXPECT_EQ(spoolTempPath(path_), path_ + ".tmp");
  EXPECT_THAT(Raws(Read()), ElementsAre("{\"a\":1}", "{\"b\":2}"));
}

TEST_F(SpoolTest, RewriteThatCannotWriteLeavesTheOldFileAndSaysWhy) {
  Write("{\"old\":1}\n");
  fs::create_directory(spoolTempPath(path_));  // the temporary file cannot be made
  std::string err;
  EXPECT_FALSE(spoolRewrite(path_, Queue({"{\"a\":1}"}), &err));
  EXPECT_EQ(err, "cannot write " + spoolTempPath(path_) + ": " + std::strerror(EISDIR));
  EXPECT_EQ(Read(path_), "{\"old\":1}\n");
  EXPECT_FALSE(spoolRewrite(path_, Queue({"{\"a\":1}"}), nullptr));
}

TEST_F(SpoolTest, RewriteThatCannotRenameFails) {
  fs::create_directory(path_);  // a non-empty folder cannot be replaced by a file
  std::ofstream(fs::path(path_) / "keep") << "x";
  std::string err;
  EXPECT_FALSE(spoolRewrite(path_, Queue({"{\"a\":1}"}), &err));
  EXPECT_EQ(
      err, "cannot rename " + spoolTempPath(path_) + " to " + path_ + ": " + std::strerror(EISDIR));
}

}  // namespace
}  // namespace corvane
