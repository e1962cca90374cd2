// The POSIX file operations: what is read, what is refused, and that every
// failure says the system's reason.
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The whole-file writes never go through a link at the path, to a file or
// dangling (where O_CREAT would make the target), and leave the target be.
TEST_F(FsTest, WholeFileWritesRefuseALink) {
  ASSERT_TRUE(WriteFileTruncate(Path("target"), "theirs\n"));
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  struct Case {
    const char* what;
    bool (*write)(const std::string&, std::string_view, std::string*);
    const char* path;
  } cases[] = {
      {"append through a link", AppendToFile, "link"},
      {"truncate through a link", WriteFileTruncate, "link"},
      {"append through a dangling link", AppendToFile, "dangling"},
      {"truncate through a dangling link", WriteFileTruncate, "dangling"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_FALSE(c.write(Path(c.path), "ours\n", &err));
    EXPECT_EQ(err, "it is a symbolic link");
    std::string contents;
    ASSERT_TRUE(ReadWholeFile(Path("target"), &contents, &err)) << err;
    EXPECT_EQ(contents, "theirs\n");
    EXPECT_NE(::access(Path("nowhere").c_str(), F_OK), 0);
  }
}

TEST_F(FsTest, NoFollowReadRefusesALinkAndReadsAFile) {
  ASSERT_TRUE(WriteFileTruncate(Path("target"), "secret\n"));
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
  std::string contents, err;
  bool missing = true;
  EXPECT_FALSE(ReadFileNoFollow(Path("link"), &contents, &err, &missing));
  EXPECT_EQ(err, "it is a symbolic link");
  EXPECT_FALSE(missing);
  EXPECT_EQ(contents, "");
  ASSERT_TRUE(ReadFileNoFollow(Path("target"), &contents, &err, &missing)) << err;
  EXPECT_EQ(contents, "secret\n");
  EXPECT_FALSE(ReadFileNoFollow(Path("nothing"), &contents, &err, &missing));
  EXPECT_TRUE(missing);
  // The ordinary read still follows links.
  ASSERT_TRUE(ReadWholeFile(Path("link"), &contents, &err)) << err;
  EXPECT_EQ(contents, "secret\n");
}

TEST_F(FsTest, WritableFileWritesInPlaceAtTheEndAndCuts) {
  std::unique_ptr<WritableFile> f;
  std::string err;
  ASSERT_TRUE(OpenWritable(Path("spool"), OpenMode::kOpenOrCreate, &f, &err)) << err;
  EXPECT_EQ(f->Size(), 0u);
  ASSERT_TRUE(f->Append("hello\n", &err)) << err;
  ASSERT_TRUE(f->Append("world\n", &err)) << err;
  EXPECT_EQ(f->Size(), 12u);
  ASSERT_TRUE(f->WriteAt(0, "HE", &err)) << err;
  EXPECT_EQ(f->Size(), 12u);
  std::string got;
  ASSERT_TRUE(f->ReadAt(10, 5, &got, &err)) << err;
  EXPECT_EQ(got, "d\n");  // fewer at the end
  // Written through at once: another reader sees it while the file is open.
  std::string contents;
  ASSERT_TRUE(ReadWholeFile(Path("spool"), &contents, &err));
  EXPECT_EQ(contents, "HEllo\nworld\n");
  ASSERT_TRUE(f->WriteAt(14, "!", &err)) << err;  // past the end: the file grows
  EXPECT_EQ(f->Size(), 15u);
  ASSERT_TRUE(f->Truncate(5, &err)) << err;
  EXPECT_EQ(f->Size(), 5u);
  ASSERT_TRUE(f->Append("!", &err)) << err;
  EXPECT_TRUE(f->Close(&err)) << err;
  ASSERT_TRUE(ReadWholeFile(Path("spool"), &contents, &err));
  EXPECT_EQ(contents, "HEllo!");
  // Opened again, it knows its size and writes after it.
  ASSERT_TRUE(OpenWritable(Path("spool"), OpenMode::kOpenOrCreate, &f, &err)) << err;
  EXPECT_EQ(f->Size(), 6u);
  ASSERT_TRUE(f->Append("\n", &err)) << err;
  f.reset();
  ASSERT_TRUE(ReadWholeFile(Path("spool"), &contents, &err));
  EXPECT_EQ(contents, "HEllo!\n");
}

TEST_F(FsTest, WritableFileIsOwnerOnlyAndNeverALink) {
  // An existing file open to all is made owner-only.
  ASSERT_TRUE(WriteFileTruncate(Path("open"), "x"));
  ASSERT_EQ(::chmod(Path("open").c_str(), 0666), 0);
  std::unique_ptr<WritableFile> f;
  std::string err;
  ASSERT_TRUE(OpenWritable(Path("open"), OpenMode::kOpenOrCreate, &f, &err)) << err;
  struct stat st;
  ASSERT_EQ(::stat(Path("open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(OpenWritable(Path("new"), OpenMode::kCreateNew, &f, &err)) << err;
  ASSERT_EQ(::stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(WriteFileTruncate(Path("target"), "keep"));
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string path;
    OpenMode mode;
    bool want_exists;
    const char* want_err;
  } cases[] = {
      {"a link", Path("link"), OpenMode::kOpenOrCreate, false, "it is a symbolic link"},
      {"a dangling link", Path("dangling"), OpenMode::kOpenOrCreate, false,
       "it is a symbolic link"},
      {"a FIFO", Path("fifo"), OpenMode::kOpenOrCreate, false, "it is not a regular file"},
      {"a folder", Path("folder"), OpenMode::kOpenOrCreate, false, "it is a folder"},
      {"a missing folder", Path("none/file"), OpenMode::kOpenOrCreate, false,
       "No such file or directory"},
      {"new: a file", Path("open"), OpenMode::kCreateNew, true, "File exists"},
      {"new: a link", Path("link"), OpenMode::kCreateNew, true, "File exists"},
      {"new: a dangling link", Path("dangling"), OpenMode::kCreateNew, true, "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WritableFile> g;
    bool exists = !c.want_exists;
    EXPECT_FALSE(OpenWritable(c.path, c.mode, &g, &err, &exists));
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(exists, c.want_exists);
    EXPECT_EQ(err, c.want_err);
  }
  std::string contents;
  ASSERT_TRUE(ReadWholeFile(Path("target"), &contents, &err));
  EXPECT_EQ(contents, "keep");
  EXPECT_FALSE(std::filesystem::exists(Path("nowhere")));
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
