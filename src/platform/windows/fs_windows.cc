// File system operations on Windows. Paths arrive as UTF-8 and go to the
// wide-character APIs, so folders with any name work. Files get the default
// permissions of their folder (ACLs); owner-only modes are a POSIX notion.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fs.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"

namespace corvane::platform {

namespace {

// False for text that is not UTF-8 or holds a NUL: it would name another file.
bool WidePath(const std::string& path, std::wstring* out) {
  return !path.empty() && windows::Widen(path, out) && out->find(L'\0') == std::wstring::npos;
}

// Every handle here also lets others read, write and delete, so the League
// Client's own use of its lockfile, and a rename of the spool file, never
// fail because this program has a file open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Gives the handle up without closing it.
  void Release() { h_ = INVALID_HANDLE_VALUE; }
  // Closes now; false when closing failed (data may not have been written).
  bool Close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

bool WriteAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

// The text of the calling thread's last error, into *err when given.
bool Fail(std::string* err) {
  if (err) *err = windows::SystemErrorText(::GetLastError());
  return false;
}

bool BadPath(std::string* err) {
  if (err) *err = "the path is not valid UTF-8 text";
  return false;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  id.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.links = info.nNumberOfLinks;
  id.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return id;
}

// Opens `wpath` without following a link at it. Opened with
// FILE_FLAG_OPEN_REPARSE_POINT, a reparse point is the handle itself: one
// that stands for another name (a symbolic link, a junction) is refused with
// *link set; any other kind (a OneDrive file, a deduplicated one) is the file
// itself, opened again through its filter, and only when that open reaches
// the same file. On failure INVALID_HANDLE_VALUE, the reason in
// GetLastError.
HANDLE OpenNoFollow(const std::wstring& wpath, DWORD access, DWORD disposition, bool* link) {
  *link = false;
  Handle h(::CreateFileW(wpath.c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return INVALID_HANDLE_VALUE;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION info{};
  // A device has no such information, and is no reparse point: the caller
  // refuses it for what it is.
  if (!::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    HANDLE raw = h.get();
    h.Release();
    return raw;
  }
  // A reparse point whose kind cannot be told counts as a link.
  if (!::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      IsReparseTagNameSurrogate(tag.ReparseTag)) {
    *link = true;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE opened = ::CreateFileW(wpath.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    h.Close();
    ::SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  Handle through(opened);
  BY_HANDLE_FILE_INFORMATION again{};
  if (!::GetFileInformationByHandle(through.get(), &again) ||
      again.dwVolumeSerialNumber != info.dwVolumeSerialNumber ||
      again.nFileIndexHigh != info.nFileIndexHigh || again.nFileIndexLow != info.nFileIndexLow) {
    *link = true;  // replaced by something else in between
    return INVALID_HANDLE_VALUE;
  }
  HANDLE raw = through.get();
  through.Release();
  return raw;
}

// Why opening `wpath` failed with `code`: opening a folder as a file is
// refused as "access denied", so a folder is named as what it is.
std::string OpenFailure(DWORD code, const std::wstring& wpath) {
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0
             ? "it is a folder"
             : windows::SystemErrorText(code);
}

// Whether `h` is a file on disk: a pipe, console or device would block or
// never end.
bool OnDisk(HANDLE h, std::string* err) {
  if (::GetFileType(h) == FILE_TYPE_DISK) return true;
  if (err) *err = "it is not a regular file";
  return false;
}

bool ReadWith(const std::string& path, bool no_follow, std::string* contents, std::string* err,
              bool* missing, std::size_t max_bytes) {
  contents->clear();
  if (missing) *missing = false;
  std::wstring wpath;
  if (!WidePath(path, &wpath)) return BadPath(err);
  bool link = false;
  Handle h(no_follow ? OpenNoFollow(wpath, GENERIC_READ, OPEN_EXISTING, &link)
                     : ::CreateFileW(wpath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (link) {
    if (err) *err = "it is a symbolic link";
    return false;
  }
  if (!h.ok()) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      if (missing) *missing = true;
      if (err) *err = windows::SystemErrorText(code);
      return false;
    }
    if (err) *err = OpenFailure(code, wpath);
    return false;
  }
  if (!OnDisk(h.get(), err)) return false;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      if (err) *err = windows::SystemErrorText(::GetLastError());
      contents->clear();
      return false;
    }
    if (n == 0) break;
    if (n > max_bytes - contents->size()) {
      contents->clear();
      if (err) *err = "it is larger than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    contents->append(buf, n);
  }
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* contents, std::string* err, bool* missing,
                   std::size_t max_bytes) {
  return ReadWith(path, false, contents, err, missing, max_bytes);
}

bool ReadFileNoFollow(const std::string& path, std::string* contents, std::string* err,
                      bool* missing) {
  return ReadWith(path, true, contents, err, missing, kNoReadLimit);
}

bool IsNonDirectory(const std::string& path) {
  std::wstring wpath;
  if (!WidePath(path, &wpath)) return false;
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

// Writes `data` to the file at `path`, made when missing, never through a
// link at the path (OpenNoFollow); `truncate` empties it first (an existing file is cut rather than
// made anew, which CREATE_ALWAYS would do to a link itself).
bool WriteWith(const std::string& path, DWORD access, bool truncate, std::string_view data,
               std::string* err) {
  std::wstring wpath;
  if (!WidePath(path, &wpath)) return BadPath(err);
  bool link = false;
  Handle h(OpenNoFollow(wpath, access, OPEN_ALWAYS, &link));
  if (link) {
    if (err) *err = "it is a symbolic link";
    return false;
  }
  if (!h.ok()) {
    if (err) *err = OpenFailure(::GetLastError(), wpath);
    return false;
  }
  if (truncate) {
    FILE_END_OF_FILE_INFO end{};
    if (!::SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &end, sizeof end))
      return Fail(err);
  }
  if (!WriteAll(h.get(), data)) return Fail(err);
  return h.Close() || Fail(err);
}

}  // namespace

// FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of
// the file, as O_APPEND does. FILE_READ_ATTRIBUTES for the reparse check.
bool AppendToFile(const std::string& path, std::string_view data, std::string* err) {
  return WriteWith(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, false, data, err);
}

bool WriteFileTruncate(const std::string& path, std::string_view data, std::string* err) {
  return WriteWith(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, true, data, err);
}

namespace {

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Positional reads and writes (an OVERLAPPED offset on a synchronous
// handle), so the handle's own file pointer is never relied on.
class WindowsWritableFile : public WritableFile {
 public:
  WindowsWritableFile(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  ~WindowsWritableFile() override {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }

  bool Close(std::string* err) override {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(h) != 0 || Fail(err);
  }

  std::uint64_t Size() const override { return size_; }

  bool Append(std::string_view data, std::string* err) override {
    if (WriteAt(size_, data, err)) return true;
    // Part of it may be in the file: the next append goes after that part.
    DWORD saved = ::GetLastError();
    LARGE_INTEGER now;
    if (::GetFileSizeEx(h_, &now)) size_ = static_cast<std::uint64_t>(now.QuadPart);
    ::SetLastError(saved);
    return false;
  }

  bool WriteAt(std::uint64_t offset, std::string_view data, std::string* err) override {
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
      DWORD written = 0;
      OVERLAPPED at = At(offset);
      if (!::WriteFile(h_, data.data(), chunk, &written, &at) || written == 0) return Fail(err);
      data.remove_prefix(written);
      offset += written;
      if (offset > size_) size_ = offset;
    }
    return true;
  }

  bool ReadAt(std::uint64_t offset, std::size_t n, std::string* out, std::string* err) override {
    out->resize(n);
    std::size_t got = 0;
    while (got < n) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
      DWORD read = 0;
      OVERLAPPED at = At(offset + got);
      if (!::ReadFile(h_, out->data() + got, chunk, &read, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        out->clear();
        return Fail(err);
      }
      if (read == 0) break;
      got += read;
    }
    out->resize(got);
    return true;
  }

  bool Identity(FileIdentity* id, std::string* err) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h_, &info)) return Fail(err);
    *id = IdentityOf(info);
    // A file deleted while this handle holds it keeps its name until the
    // last handle goes: for the holder it is gone already.
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(h_, FileStandardInfo, &standard, sizeof standard) &&
        standard.DeletePending) {
      id->links = 0;
    }
    return true;
  }

  bool Truncate(std::uint64_t size, std::string* err) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end)) return Fail(err);
    size_ = size;
    return true;
  }

 private:
  HANDLE h_;
  std::uint64_t size_;
};

}  // namespace

bool PathIdentity(const std::string& path, FileIdentity* id, bool* missing, std::string* err) {
  if (missing) *missing = false;
  std::wstring wpath;
  if (!WidePath(path, &wpath)) return BadPath(err);
  // The name itself: a link is not followed, a folder opens too.
  Handle h(::CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) {
    DWORD code = ::GetLastError();
    if (missing) *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    if (err) *err = windows::SystemErrorText(code);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return Fail(err);
  *id = IdentityOf(info);
  return true;
}

bool OpenWritable(const std::string& path, OpenMode mode, std::unique_ptr<WritableFile>* file,
                  std::string* err, bool* exists) {
  if (exists) *exists = false;
  std::wstring wpath;
  if (!WidePath(path, &wpath)) return BadPath(err);
  // A link at the path is never followed; CREATE_NEW refuses any name that
  // is taken, a link or a folder included.
  DWORD disposition = mode == OpenMode::kCreateNew ? CREATE_NEW : OPEN_ALWAYS;
  bool link = false;
  Handle h(OpenNoFollow(wpath, GENERIC_READ | GENERIC_WRITE, disposition, &link));
  if (link) {
    if (err) *err = "it is a symbolic link";
    return false;
  }
  if (!h.ok()) {
    DWORD code = ::GetLastError();
    if (exists) *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    if (err) {
      *err = mode == OpenMode::kOpenOrCreate ? OpenFailure(code, wpath)
                                             : windows::SystemErrorText(code);
    }
    return false;
  }
  if (!OnDisk(h.get(), err)) return false;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(h.get(), &size)) return Fail(err);
  HANDLE raw = h.get();
  h.Release();
  *file = std::make_unique<WindowsWritableFile>(raw, static_cast<std::uint64_t>(size.QuadPart));
  return true;
}

namespace {

class WindowsFileLock : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE h) : h_(h) {}
  ~WindowsFileLock() override { ::CloseHandle(h_); }  // closing releases the lock

 private:
  HANDLE h_;
};

}  // namespace

bool LockFile(const std::string& path, std::unique_ptr<FileLock>* lock, bool* held_elsewhere,
              std::string* err) {
  if (held_elsewhere) *held_elsewhere = false;
  std::wstring wpath;
  if (!WidePath(path, &wpath)) return BadPath(err);
  Handle h(::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) {
    if (err) *err = OpenFailure(::GetLastError(), wpath);
    return false;
  }
  // The lock belongs to this handle: another handle, in this process or
  // another, is refused until it is closed or the process ends.
  OVERLAPPED at{};
  if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = ::GetLastError();
    if (held_elsewhere) *held_elsewhere = code == ERROR_LOCK_VIOLATION;
    if (err) *err = windows::SystemErrorText(code);
    return false;
  }
  HANDLE raw = h.get();
  h.Release();
  *lock = std::make_unique<WindowsFileLock>(raw);
  return true;
}

namespace {

// The user lock's text: the holder's folder and a line feed, which tells a
// whole text from one still being written.
constexpr DWORD kMaxHolderBytes = 16 * 1024;

// The holder's folder from the lock file open as `h`; empty unless whole.
std::string ReadHolder(HANDLE h) {
  std::string text(kMaxHolderBytes + 1, '\0');
  OVERLAPPED from{};  // the file's start, whatever the handle's position
  DWORD n = 0;
  if (!::ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &n, &from) || n == 0 ||
      n > kMaxHolderBytes || text[n - 1] != '\n') {
    return "";
  }
  text.resize(n - 1);
  return text;
}

}  // namespace

bool LockUser(const EnvLookup& vars, const std::string& folder, std::unique_ptr<FileLock>* lock,
              bool* held_elsewhere, std::string* holder, std::string* err) {
  if (held_elsewhere) *held_elsewhere = false;
  if (holder) holder->clear();
  const std::string base = vars("LOCALAPPDATA");
  if (base.empty()) {
    if (err) *err = "no folder for it: LOCALAPPDATA is not set";
    return false;
  }
  auto fail = [&](const std::string& path, const std::string& why) {
    if (err) *err = path + ": " + why;
    return false;
  };
  const std::string dir = PathJoin(base, "corvane");
  const std::string path = PathJoin(dir, "recorder.lock");
  std::wstring wdir, wpath;
  if (!WidePath(dir, &wdir) || !WidePath(path, &wpath)) {
    return fail(dir, "the path is not valid UTF-8 text");
  }
  // Made with the default rights of the profile it lies in, which only the
  // user (and the system's administrators) may change.
  if (!::CreateDirectoryW(wdir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(dir, windows::SystemErrorText(::GetLastError()));
  }
  const DWORD attrs = ::GetFileAttributesW(wdir.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return fail(dir, windows::SystemErrorText(::GetLastError()));
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return fail(dir, "it is a symbolic link");
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(dir, "it is not a folder");
  bool link = false;
  Handle h(OpenNoFollow(wpath, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &link));
  if (link) return fail(path, "it is a symbolic link");
  if (!h.ok()) return fail(path, OpenFailure(::GetLastError(), wpath));
  std::string why;
  if (!OnDisk(h.get(), &why)) return fail(path, why);
  // Windows' byte-range locks are mandatory: the one taken is on a byte far
  // past the text, so another copy can still read the text.
  OVERLAPPED at{};
  at.OffsetHigh = 1;
  if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = ::GetLastError();
    const bool held = code == ERROR_LOCK_VIOLATION;
    if (held && holder) *holder = ReadHolder(h.get());
    if (held_elsewhere) *held_elsewhere = held;
    return fail(path, windows::SystemErrorText(code));
  }
  // The text of an earlier holder goes; a failed write leaves the lock
  // held, without a folder to tell.
  FILE_END_OF_FILE_INFO end{};
  if (::SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &end, sizeof end)) {
    (void)WriteAll(h.get(), folder + "\n");
  }
  HANDLE raw = h.get();
  h.Release();
  *lock = std::make_unique<WindowsFileLock>(raw);
  return true;
}

bool CanCreateFileIn(const std::string& folder, std::string* err) {
  std::wstring wfolder;
  if (!WidePath(folder, &wfolder)) return BadPath(err);
  // A name no other file has: the process id and a counter.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::wstring path = wfolder + L"\\.corvane-write-check-" +
                        std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return Fail(err);
  }
  return Fail(err);
}

bool RenameFile(const std::string& from, const std::string& to, std::string* err) {
  std::wstring wfrom, wto;
  if (!WidePath(from, &wfrom) || !WidePath(to, &wto)) return BadPath(err);
  return ::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 || Fail(err);
}

bool RemoveFile(const std::string& path, std::string* err) {
  std::wstring wpath;
  if (!WidePath(path, &wpath)) return BadPath(err);
  return ::DeleteFileW(wpath.c_str()) != 0 || Fail(err);
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* err) {
  names->clear();
  std::wstring wfolder;
  if (!WidePath(folder, &wfolder)) return BadPath(err);
  if (wfolder.back() != L'\\' && wfolder.back() != L'/') wfolder.push_back(L'\\');
  wfolder.push_back(L'*');
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW(wfolder.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return Fail(err);
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(windows::Narrow(name));
  } while (::FindNextFileW(h, &found));
  const DWORD code = ::GetLastError();
  ::FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    if (err) *err = windows::SystemErrorText(code);
    return false;
  }
  return true;
}

bool CurrentFolder(std::string* path, std::string* err) {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return Fail(err);
  std::wstring buf(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buf.data());
  if (n == 0 || n >= buf.size()) return Fail(err);
  buf.resize(n);
  *path = windows::Narrow(buf);
  return true;
}

}  // namespace corvane::platform
