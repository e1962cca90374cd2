// The POSIX file operations: what is read, what is refused, and that every
// failure says the system's reason.
#include "platform/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"

namespace corvane::platform {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FsTest, ReadsRegularFilesWithinTheBound) {
  ASSERT_TRUE(WriteFileTruncate(Path("f"), "12345678"));
  std::string contents, err;
  ASSERT_TRUE(ReadWholeFile(Path("f"), &contents, &err, nullptr, 8)) << err;
  EXPECT_EQ(contents, "12345678");
  ASSERT_TRUE(ReadWholeFile(Path("f"), &contents, &err)) << err;
  EXPECT_EQ(contents, "12345678");
}

TEST_F(FsTest, RefusesWhatIsNotARegularFileOrTooLongWithTheReason) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(WriteFileTruncate(Path("long"), std::string(4097, 'x')));
  struct Case {
    const char* name;
    std::string path;
    std::size_t max;
    bool want_missing;
    const char* want_err;
  } cases[] = {
      {"missing file", Path("nothing"), kNoReadLimit, true, "No such file or directory"},
      {"missing folder", Path("none/file"), kNoReadLimit, true, "No such file or directory"},
      {"a folder", dir_, kNoReadLimit, false, "it is a folder"},
      // Opening a FIFO for reading would block until a writer came.
      {"a FIFO", Path("fifo"), kNoReadLimit, false, "it is not a regular file"},
      // A device that never ends would fill the memory.
      {"a device", "/dev/zero", kNoReadLimit, false, "it is not a regular file"},
      {"longer than the bound", Path("long"), 4096, false, "it is larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string contents = "old", err;
    bool missing = !c.want_missing;
    EXPECT_FALSE(ReadWholeFile(c.path, &contents, &err, &missing, c.max));
    EXPECT_EQ(missing, c.want_missing);
    EXPECT_EQ(contents, "");
    EXPECT_EQ(err, c.want_err);
  }
}

TEST_F(FsTest, WriteFailuresSayTheSystemsReason) {
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  std::string err;
  EXPECT_FALSE(WriteFileTruncate(Path("folder"), "x", &err));
  EXPECT_EQ(err, "Is a directory");
  EXPECT_FALSE(AppendToFile(Path("none/spool.jsonl"), "x\n", &err));
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_FALSE(RenameFile(Path("gone"), Path("other"), &err));
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_FALSE(RemoveFile(Path("gone"), &err));
  EXPECT_EQ(err, "No such file or directory");
  // A success leaves *err alone and the file as written.
  err = "untouched";
  ASSERT_TRUE(AppendToFile(Path("spool"), "a\n", &err));
  ASSERT_TRUE(AppendToFile(Path("spool"), "b\n", &err));
  EXPECT_EQ(err, "untouched");
  std::string contents;
  ASSERT_TRUE(ReadWholeFile(Path("spool"), &contents, &err));
  EXPECT_EQ(contents, "a\nb\n");
  struct stat st;
  ASSERT_EQ(::stat(Path("spool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsTest, LockIsExclusiveUntilReleased) {
  std::unique_ptr<FileLock> first, second;
  bool held = true;
  std::string err;
  ASSERT_TRUE(LockFile(Path("run.lock"), &first, &held, &err)) << err;
  EXPECT_FALSE(held);
  // A second holder, also in this process, is refused while the first lives.
  EXPECT_FALSE(LockFile(Path("run.lock"), &second, &held, &err));
  EXPECT_TRUE(held);
  EXPECT_EQ(second, nullptr);
  first.reset();
  EXPECT_TRUE(LockFile(Path("run.lock"), &second, &held, &err)) << err;
  // A lock file that cannot be made is not held by anyone.
  EXPECT_FALSE(LockFile(Path("none/run.lock"), &first, &held, &err));
  EXPECT_FALSE(held);
  EXPECT_EQ(err, "No such file or directory");
}

TEST_F(FsTest, TellsWhetherAFolderTakesNewFiles) {
  std::string err;
  EXPECT_TRUE(CanCreateFileIn(dir_, &err)) << err;
  // The check leaves nothing behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  EXPECT_FALSE(CanCreateFileIn(Path("none"), &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace corvane::platform
