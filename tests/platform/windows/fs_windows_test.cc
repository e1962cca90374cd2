#include "platform/windows/windows_h.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/windows/unicode_windows.h"

namespace corvane::platform {
namespace {

// Every case works in a fresh folder whose name needs more than one code
// page, as players' user folders often do.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    ASSERT_GT(n, 0u);
    static int counter = 0;
    std::wstring dir = std::wstring(base, n) + L"corvane Zo\u00eb \u65e5\u672c \u0416 " +
                       std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
    dir_ = windows::Narrow(dir);
  }
  std::string Path(const std::string& name) const { return PathJoin(dir_, name); }
  std::string Read(const std::string& path) {
    std::string contents, err;
    EXPECT_TRUE(ReadWholeFile(path, &contents, &err)) << err;
    return contents;
  }
  std::string dir_;
};

TEST_F(FsTest, WritesAppendsAndReadsBytesUnchanged) {
  // CR LF, NUL and bytes above 0x7F: no text-mode translation anywhere.
  const char raw[] = "line one\r\nline\0two\n\xc3\xab\xff";
  const std::string data(raw, sizeof raw - 1);
  std::string path = Path("corvane-recorder-spool.jsonl");
  ASSERT_TRUE(WriteFileTruncate(path, data));
  EXPECT_EQ(Read(path), data);
  ASSERT_TRUE(WriteFileTruncate(path, "short"));
  EXPECT_EQ(Read(path), "short");
  ASSERT_TRUE(AppendToFile(path, "{\"a\":1}\n"));
  ASSERT_TRUE(AppendToFile(path, "{\"b\":2}\n"));
  EXPECT_EQ(Read(path), "short{\"a\":1}\n{\"b\":2}\n");
  std::string fresh = Path("Zo\xc3\xab-new.jsonl");
  ASSERT_TRUE(AppendToFile(fresh, "first\n"));
  EXPECT_EQ(Read(fresh), "first\n");
  ASSERT_TRUE(WriteFileTruncate(fresh, ""));
  EXPECT_EQ(Read(fresh), "");
}

TEST_F(FsTest, LargeFileReadsWhole) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data.append(std::to_string(i)).push_back('\n');
  std::string path = Path("big.txt");
  ASSERT_TRUE(WriteFileTruncate(path, data));
  EXPECT_EQ(Read(path), data);
}

TEST_F(FsTest, MissingAndUnreadablePathsAreTold) {
  struct Case {
    const char* name;
    std::string path;
    bool want_missing;
    const char* err_part;
  } cases[] = {
      {"missing file", Path("nothing.json"), true, ""},
      {"missing folder", Path("no folder\\corvane-recorder.json"), true, ""},
      {"a folder", dir_, false, "it is a folder"},
      {"not UTF-8", Path("bad\xff.json"), false, "not valid UTF-8"},
      // A device would block or never end.
      {"a device", "NUL", false, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string contents = "old", err;
    bool missing = !c.want_missing;
    EXPECT_FALSE(ReadWholeFile(c.path, &contents, &err, &missing));
    EXPECT_EQ(missing, c.want_missing);
    EXPECT_EQ(contents, "");
    EXPECT_NE(err.find(c.err_part), std::string::npos) << err;
  }
}

TEST_F(FsTest, TellsFilesFromFolders) {
  ASSERT_TRUE(WriteFileTruncate(Path("file"), "x"));
  EXPECT_TRUE(IsNonDirectory(Path("file")));
  EXPECT_FALSE(IsNonDirectory(dir_));
  EXPECT_FALSE(IsNonDirectory(Path("missing")));
  EXPECT_FALSE(IsNonDirectory(""));
  EXPECT_FALSE(IsNonDirectory(Path("bad\xff")));
}

TEST_F(FsTest, RenameReplacesTheTarget) {
  std::string from = Path("spool.tmp"), to = Path("corvane-recorder-spool.jsonl");
  ASSERT_TRUE(WriteFileTruncate(to, "old contents\n"));
  ASSERT_TRUE(WriteFileTruncate(from, "new contents\n"));
  ASSERT_TRUE(RenameFile(from, to));
  EXPECT_EQ(Read(to), "new contents\n");
  EXPECT_FALSE(IsNonDirectory(from));
  EXPECT_FALSE(RenameFile(from, to));  // the source is gone
  EXPECT_EQ(Read(to), "new contents\n");
}

TEST_F(FsTest, RemoveDeletesOnce) {
  ASSERT_TRUE(WriteFileTruncate(Path("gone"), "x"));
  EXPECT_TRUE(RemoveFile(Path("gone")));
  EXPECT_FALSE(IsNonDirectory(Path("gone")));
  EXPECT_FALSE(RemoveFile(Path("gone")));
}

TEST_F(FsTest, LockIsExclusiveUntilReleased) {
  std::unique_ptr<FileLock> first, second;
  bool held = true;
  std::string err;
  ASSERT_TRUE(LockFile(Path("Zo\xc3\xab run.lock"), &first, &held, &err)) << err;
  EXPECT_FALSE(held);
  // A second holder, also in this process, is refused while the first lives.
  EXPECT_FALSE(LockFile(Path("Zo\xc3\xab run.lock"), &second, &held, &err));
  EXPECT_TRUE(held);
  EXPECT_EQ(second, nullptr);
  first.reset();
  EXPECT_TRUE(LockFile(Path("Zo\xc3\xab run.lock"), &second, &held, &err)) << err;
  // A lock file that cannot be made is not held by anyone.
  EXPECT_FALSE(LockFile(Path("no folder\\run.lock"), &first, &held, &err));
  EXPECT_FALSE(held);
  EXPECT_FALSE(err.empty());
}

// The League Client keeps its lockfile open while it runs; reading it must
// neither fail nor get in the client's way.
TEST_F(FsTest, ReadsAFileAnotherProgramHoldsOpen) {
  std::string path = Path("lockfile");
  ASSERT_TRUE(WriteFileTruncate(path, "LeagueClient:1234:54321:secret:https"));
  std::wstring wpath;
  ASSERT_TRUE(windows::Widen(path, &wpath));
  HANDLE held = ::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Read(path), "LeagueClient:1234:54321:secret:https");
  ::CloseHandle(held);
}

TEST(PathTest, UsesTheWindowsSeparators) {
  struct Case {
    const char* path;
    const char* dir;
  } cases[] = {
      {"C:\\Users\\Zo\xc3\xab\\corvane-recorder.json", "C:\\Users\\Zo\xc3\xab"},
      {"C:/Games/corvane/corvane-recorder.exe", "C:/Games/corvane"},
      {"settings\\mine.json", "settings"},
      {"mine.json", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathDir(c.path), c.dir);
  }
  EXPECT_EQ(PathJoin("C:\\Users\\p", "corvane-recorder-spool.jsonl"), "C:\\Users\\p\\corvane-recorder-spool.jsonl");
  EXPECT_EQ(PathJoin("C:/Users/p/", "x.json"), "C:/Users/p/x.json");
}

TEST_F(FsTest, TellsWhetherAFolderTakesNewFiles) {
  std::string err;
  EXPECT_TRUE(CanCreateFileIn(dir_, &err)) << err;
  // The check leaves nothing behind.
  std::wstring wdir;
  ASSERT_TRUE(windows::Widen(dir_ + "\\*", &wdir));
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW(wdir.c_str(), &found);
  int entries = 0;
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") ++entries;
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
  }
  EXPECT_EQ(entries, 0);
  EXPECT_FALSE(CanCreateFileIn(Path("no folder"), &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace corvane::platform
