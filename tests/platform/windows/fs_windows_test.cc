#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"
#include "recorder/spool.h"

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

TEST_F(FsTest, WritableFileWritesInPlaceAtTheEndAndCuts) {
  std::string path = Path("Zo\xc3\xab spool.jsonl");
  std::unique_ptr<WritableFile> f;
  std::string err;
  ASSERT_TRUE(OpenWritable(path, OpenMode::kOpenOrCreate, &f, &err)) << err;
  EXPECT_EQ(f->Size(), 0u);
  ASSERT_TRUE(f->Append("hello\n", &err)) << err;
  ASSERT_TRUE(f->Append("world\n", &err)) << err;
  ASSERT_TRUE(f->WriteAt(0, "HE", &err)) << err;
  EXPECT_EQ(f->Size(), 12u);
  std::string got;
  ASSERT_TRUE(f->ReadAt(10, 5, &got, &err)) << err;
  EXPECT_EQ(got, "d\n");
  EXPECT_EQ(Read(path), "HEllo\nworld\n");  // seen by others while open
  ASSERT_TRUE(f->Truncate(5, &err)) << err;
  ASSERT_TRUE(f->Append("!", &err)) << err;
  EXPECT_TRUE(f->Close(&err)) << err;
  EXPECT_EQ(Read(path), "HEllo!");
  ASSERT_TRUE(OpenWritable(path, OpenMode::kOpenOrCreate, &f, &err)) << err;
  EXPECT_EQ(f->Size(), 6u);
  f.reset();
  // A new file only where the name is free.
  bool exists = false;
  EXPECT_FALSE(OpenWritable(path, OpenMode::kCreateNew, &f, &err, &exists));
  EXPECT_TRUE(exists);
  ASSERT_TRUE(OpenWritable(Path("fresh.tmp"), OpenMode::kCreateNew, &f, &err, &exists)) << err;
  EXPECT_FALSE(exists);
  f.reset();
  EXPECT_FALSE(OpenWritable(dir_, OpenMode::kOpenOrCreate, &f, &err));
  EXPECT_EQ(err, "it is a folder");
  EXPECT_FALSE(OpenWritable("NUL", OpenMode::kOpenOrCreate, &f, &err));
  EXPECT_EQ(err, "it is not a regular file");
}

TEST_F(FsTest, LinksAreOpenedAsThemselvesAndRefused) {
  std::string target = Path("target.jsonl"), link = Path("link.jsonl");
  ASSERT_TRUE(WriteFileTruncate(target, "keep\n"));
  std::wstring wtarget, wlink;
  ASSERT_TRUE(windows::Widen(target, &wtarget) && windows::Widen(link, &wlink));
  if (!::CreateSymbolicLinkW(wlink.c_str(), wtarget.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here: " << ::GetLastError();
  }
  // Wine 8 makes a link that it then neither lists nor opens as one.
  DWORD attrs = ::GetFileAttributesW(wlink.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "links here are not reparse points (attributes " << attrs << ")";
  }
  std::string contents, err;
  EXPECT_FALSE(ReadFileNoFollow(link, &contents, &err));
  EXPECT_EQ(err, "it is a symbolic link");
  std::unique_ptr<WritableFile> f;
  EXPECT_FALSE(OpenWritable(link, OpenMode::kOpenOrCreate, &f, &err));
  EXPECT_EQ(err, "it is a symbolic link");
  bool exists = false;
  EXPECT_FALSE(OpenWritable(link, OpenMode::kCreateNew, &f, &err, &exists));
  EXPECT_TRUE(exists);
  // The log's writes refuse it the same way.
  EXPECT_FALSE(AppendToFile(link, "ours\n", &err));
  EXPECT_EQ(err, "it is a symbolic link");
  EXPECT_FALSE(WriteFileTruncate(link, "ours\n", &err));
  EXPECT_EQ(err, "it is a symbolic link");
  EXPECT_EQ(Read(target), "keep\n");
  ASSERT_TRUE(ReadFileNoFollow(target, &contents, &err)) << err;
  EXPECT_EQ(contents, "keep\n");
}

// The spool journal on this system: its file stays open between writes, and
// a rewrite replaces it all the same.
TEST_F(FsTest, SpoolJournalKeepsRewritesAndRemovesItsFile) {
  std::string path = Path("corvane-recorder-spool.jsonl");
  SpoolFile j(platform::Env::Default(), path);
  std::deque<queued> q;
  for (const char* r : {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}) {
    q.push_back(queued{eventType(*Decode(r)), r});
    std::string err;
    ASSERT_TRUE(j.Append(r, q, &err)) << err;
  }
  q.pop_front();
  std::string err;
  ASSERT_TRUE(j.Taken(1, q, &err)) << err;
  EXPECT_EQ(Read(path), "       \n{\"b\":2}\n{\"c\":3}\n");
  ASSERT_TRUE(j.Rewrite(q, &err)) << err;
  EXPECT_EQ(Read(path), "{\"b\":2}\n{\"c\":3}\n");
  EXPECT_FALSE(IsNonDirectory(spoolTempPath(path)));
  q.push_back(queued{"", "{\"d\":4}"});
  ASSERT_TRUE(j.Append("{\"d\":4}", q, &err)) << err;
  EXPECT_EQ(Read(path), "{\"b\":2}\n{\"c\":3}\n{\"d\":4}\n");
  q.clear();
  ASSERT_TRUE(j.Taken(3, q, &err)) << err;
  std::vector<queued> left;
  ASSERT_TRUE(readSpool(path, &left, &err)) << err;
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(j.Remove(&err)) << err;
  EXPECT_FALSE(IsNonDirectory(path));
}

// Whether this system tells a holder that its file was deleted: the name
// goes at once (Windows' POSIX delete semantics) or the handle says the
// delete is pending. Wine does neither: the name stays until the last handle
// closes, and the file goes then.
bool SystemShowsADeleteWhileHeld(const std::wstring& probe) {
  HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::DeleteFileW(probe.c_str());
  FILE_STANDARD_INFO info{};
  const bool pending =
      ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && info.DeletePending;
  const bool gone = ::GetFileAttributesW(probe.c_str()) == INVALID_FILE_ATTRIBUTES;
  ::CloseHandle(h);
  return pending || gone;
}

// The file written over or deleted while the journal holds it open (an
// editor, a cleaner): the next write puts the whole queue at the path again.
TEST_F(FsTest, SpoolJournalWritesTheQueueAgainWhenItsFileIsChanged) {
  std::string path = Path("corvane-recorder-spool.jsonl");
  std::wstring wpath;
  ASSERT_TRUE(windows::Widen(path, &wpath));
  SpoolFile j(platform::Env::Default(), path);
  std::vector<queued> none;
  std::string err;
  ASSERT_TRUE(j.Read(&none, &err)) << err;
  std::deque<queued> q;
  auto add = [&](const char* r) {
    q.push_back(queued{"", r});
    ASSERT_TRUE(j.Append(r, q, &err)) << err;
  };
  add("{\"a\":1}");
  add("{\"b\":2}");
  // Written over by another program (Windows refuses to replace a file held
  // open, so an editor's save empties and writes it).
  ASSERT_TRUE(WriteFileTruncate(path, "{\"a\":1}\n"));
  add("{\"c\":3}");
  EXPECT_EQ(Read(path), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
  EXPECT_EQ(j.Replaced(), 1u);
  if (!SystemShowsADeleteWhileHeld(windows::WidenLossy(Path("probe")))) {
    GTEST_SKIP() << "this system keeps a deleted file's name while it is held and says nothing";
  }
  ASSERT_TRUE(::DeleteFileW(wpath.c_str()));
  add("{\"d\":4}");
  EXPECT_EQ(Read(path), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n{\"d\":4}\n");
  EXPECT_EQ(j.Replaced(), 2u);
}

// The League Client keeps its lockfile open while it runs; reading it must
// neither fail nor get in the client's way.
TEST_F(FsTest, ReadsAFileAnotherProgramHoldsOpen) {
  std::string path = Path("lockfile");
  ASSERT_TRUE(WriteFileTruncate(path, "LeagueClient:1234:54321:secret:https"));
  std::wstring wpath;
  ASSERT_TRUE(windows::Widen(path, &wpath));
  HANDLE held = ::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  EXPECT_EQ(PathJoin("C:\\Users\\p", "corvane-recorder-spool.jsonl"),
            "C:\\Users\\p\\corvane-recorder-spool.jsonl");
  EXPECT_EQ(PathJoin("C:/Users/p/", "x.json"), "C:/Users/p/x.json");
  const std::pair<const char*, bool> absolute[] = {
      {"C:\\Users\\p", true}, {"C:/Users", true}, {"\\\\server\\share", true},
      {"C:Users", false},     {"\\Users", false}, {"settings\\x", false},
      {".", false},           {"", false},
  };
  for (const auto& [path, want] : absolute) EXPECT_EQ(IsAbsolutePath(path), want) << path;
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
