#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/fs.h"

namespace corvane::platform {

namespace {

// Owner-only: the spool file holds the team's draft data.
constexpr mode_t kFileMode = 0600;

// Loops because write may take only part of the data. On failure errno holds the reason, and bytes
// from earlier rounds stay in the file.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads errno at the moment of the call, so nothing that may change it can come between the failed
// system call and this. Returning false lets callers write "ok || Fail(err)".
bool Fail(std::string* err) {
  if (err) *err = std::strerror(errno);
  return false;
}

// The reason for a failed open of `path`: ELOOP under O_NOFOLLOW means the
// path itself is a link.
bool FailOpen(std::string* err, bool no_follow) {
  if (no_follow && errno == ELOOP) {
    if (err) *err = "it is a symbolic link";
    return false;
  }
  return Fail(err);
}

// The status of open `fd`, which must be a regular file; otherwise `fd` is
// closed and false returned with the reason.
bool StatRegular(int fd, struct stat* st, std::string* err) {
  if (::fstat(fd, st) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return Fail(err);
  }
  if (!S_ISREG(st->st_mode)) {
    ::close(fd);
    if (err) *err = S_ISDIR(st->st_mode) ? "it is a folder" : "it is not a regular file";
    return false;
  }
  return true;
}

bool ReadWith(const std::string& path, int flags, std::string* contents, std::string* err,
              bool* missing, std::size_t max_bytes) {
  contents->clear();
  if (missing) *missing = false;
  // Not blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    return FailOpen(err, (flags & O_NOFOLLOW) != 0);
  }
  struct stat st;
  if (!StatRegular(fd, &st, err)) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      errno = saved;
      return Fail(err);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - contents->size()) {
      ::close(fd);
      contents->clear();
      if (err) *err = "it is larger than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    contents->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* contents, std::string* err, bool* missing,
                   std::size_t max_bytes) {
  return ReadWith(path, 0, contents, err, missing, max_bytes);
}

bool ReadFileNoFollow(const std::string& path, std::string* contents, std::string* err,
                      bool* missing) {
  return ReadWith(path, O_NOFOLLOW, contents, err, missing, kNoReadLimit);
}

bool IsNonDirectory(const std::string& path) {
  // stat follows links, so a link to a folder gives false, and so does a dangling link.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  id.size = static_cast<std::uint64_t>(st.st_size);
  return id;
}

bool WriteWith(const std::string& path, int flags, std::string_view data, std::string* err) {
  // A link at the path is never followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, kFileMode);
  if (fd < 0) return FailOpen(err, true);
  if (!WriteAll(fd, data)) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return Fail(err);
  }
  if (::close(fd) != 0) return Fail(err);
  return true;
}

}  // namespace

bool PathIdentity(const std::string& path, FileIdentity* id, bool* missing, std::string* err) {
  if (missing) *missing = false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (missing) *missing = errno == ENOENT;
    return Fail(err);
  }
  *id = IdentityOf(st);
  return true;
}

bool AppendToFile(const std::string& path, std::string_view data, std::string* err) {
  return WriteWith(path, O_APPEND, data, err);
}

bool WriteFileTruncate(const std::string& path, std::string_view data, std::string* err) {
  return WriteWith(path, O_TRUNC, data, err);
}

namespace {

class PosixWritableFile : public WritableFile {
 public:
  // Takes over fd, which must be open; size must be the file's current length, as Append writes
  // there.
  PosixWritableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Close(std::string* err) override {
    int fd = fd_;
    // Cleared before the close, so that the destructor cannot close the same number again after
    // the system has given it to another file.
    fd_ = -1;
    return ::close(fd) == 0 || Fail(err);
  }

  std::uint64_t Size() const override { return size_; }

  bool Append(std::string_view data, std::string* err) override {
    // The end is size_, not what the system would report: bytes another writer added since would
    // be overwritten.
    if (WriteAt(size_, data, err)) return true;
    // Part of it may be in the file: the next append goes after that part.
    int saved = errno;
    struct stat st;
    if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    errno = saved;
    return false;
  }

  bool WriteAt(std::uint64_t offset, std::string_view data, std::string* err) override {
    while (!data.empty()) {
      ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(err);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
      // Updated after each piece, so size_ covers what went in even if a later piece fails. In a
      // 100-byte file, 20 bytes at offset 90 make it 110, while 5 bytes there leave it at 100.
      if (offset > size_) size_ = offset;
    }
    return true;
  }

  bool ReadAt(std::uint64_t offset, std::size_t n, std::string* out, std::string* err) override {
    out->resize(n);
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, out->data() + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        out->clear();
        return Fail(err);
      }
      // End of file is not an error: asking for 20 bytes at offset 90 of a 100-byte file returns
      // true with 10, and starting at or past the end returns true with none.
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    out->resize(got);
    return true;
  }

  bool Identity(FileIdentity* id, std::string* err) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail(err);
    *id = IdentityOf(st);
    return true;
  }

  bool Truncate(std::uint64_t size, std::string* err) override {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return Fail(err);
    }
    // Set only after success, so the next Append lands at the new end. A size above the current
    // one extends the file with zero bytes.
    size_ = size;
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

bool OpenWritable(const std::string& path, OpenMode mode, std::unique_ptr<WritableFile>* file,
                  std::string* err, bool* exists) {
  if (exists) *exists = false;
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (mode == OpenMode::kCreateNew) flags |= O_EXCL;
  int fd = ::open(path.c_str(), flags, kFileMode);
  if (fd < 0) {
    if (exists) *exists = errno == EEXIST;
    if (errno == EISDIR) {
      if (err) *err = "it is a folder";
      return false;
    }
    return FailOpen(err, true);
  }
  struct stat st;
  if (!StatRegular(fd, &st, err)) return false;
  // Owner-only whatever it was made with (an umask, or another program);
  // a file of another owner keeps its mode.
  if ((st.st_mode & 07777) != kFileMode) (void)::fchmod(fd, kFileMode);
  *file = std::make_unique<PosixWritableFile>(fd, static_cast<std::uint64_t>(st.st_size));
  return true;
}

namespace {

// Owns the descriptor that carries the lock. The file itself stays on disk after release; its
// presence does not mean that the lock is held.
class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

bool LockFile(const std::string& path, std::unique_ptr<FileLock>* lock, bool* held_elsewhere,
              std::string* err) {
  if (held_elsewhere) *held_elsewhere = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0) {
    if (errno == EISDIR) {
      if (err) *err = "it is a folder";
      return false;
    }
    return FailOpen(err, true);
  }
  // flock locks belong to the open file: a second open, in this process or
  // another, is refused until this one is closed or the process ends.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (held_elsewhere) *held_elsewhere = saved == EWOULDBLOCK;
    return Fail(err);
  }
  *lock = std::make_unique<PosixFileLock>(fd);
  return true;
}

namespace {

// The user lock's text: the holder's folder and a line feed, which tells a
// whole text from one still being written.
constexpr std::size_t kMaxHolderBytes = 16 * 1024;

// The folder the user lock's folder goes in, by the XDG base directory rules
// (a relative value is ignored); *make_base when it may be made (a cache
// folder; a runtime folder is the system's to make). Empty when none is known.
std::string UserLockBase(const EnvLookup& vars, bool* make_base) {
  *make_base = false;
  const std::string runtime = vars("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime[0] == '/') return runtime;
  *make_base = true;
  const std::string cache = vars("XDG_CACHE_HOME");
  if (!cache.empty() && cache[0] == '/') return cache;
  const std::string home = vars("HOME");
  if (home.empty() || home[0] != '/') return "";
#if defined(__APPLE__)
  return home + "/Library/Caches";
#else
  return home + "/.cache";
#endif
}

// The holder's folder from the lock file open as `fd`; empty unless whole.
std::string ReadHolder(int fd) {
  std::string text(kMaxHolderBytes + 1, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<std::size_t>(n) > kMaxHolderBytes ||
      text[static_cast<std::size_t>(n) - 1] != '\n') {
    return "";
  }
  text.resize(static_cast<std::size_t>(n) - 1);
  return text;
}

// The folder's or the file's owner and kind, checked on the open `fd`:
// false with the reason when it is not `dir` as asked or not the user's.
bool OwnAndOfKind(int fd, bool dir, std::string* err) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(err);
  if (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    if (err) *err = dir ? "it is not a folder" : "it is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    if (err) *err = "it belongs to another user";
    return false;
  }
  // Owner-only, whatever an umask or another program made it with.
  const mode_t mode = dir ? 0700 : kFileMode;
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return Fail(err);
  return true;
}

}  // namespace

bool LockUser(const EnvLookup& vars, const std::string& folder, std::unique_ptr<FileLock>* lock,
              bool* held_elsewhere, std::string* holder, std::string* err) {
  if (held_elsewhere) *held_elsewhere = false;
  if (holder) holder->clear();
  bool make_base = false;
  const std::string base = UserLockBase(vars, &make_base);
  if (base.empty()) {
    if (err) *err = "no folder for it: XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME are not set";
    return false;
  }
  const std::string dir = base + "/corvane";
  auto fail = [&](const std::string& path, const std::string& why) {
    if (err) *err = path + ": " + why;
    return false;
  };
  std::string why;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT && make_base &&
      ::mkdir(base.c_str(), 0700) == 0) {
    (void)::mkdir(dir.c_str(), 0700);
  }
  // Opened, not looked up by name again: what is checked is what is used.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    // With O_DIRECTORY a link is "not a directory" on Linux.
    struct stat st;
    if (errno == ENOTDIR && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    FailOpen(&why, true);
    return fail(dir, why);
  }
  if (!OwnAndOfKind(dfd, true, &why)) {
    ::close(dfd);
    return fail(dir, why);
  }
  const std::string path = dir + "/recorder.lock";
  int fd = ::openat(dfd, "recorder.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                    kFileMode);
  ::close(dfd);
  if (fd < 0) {
    FailOpen(&why, true);
    return fail(path, why);
  }
  if (!OwnAndOfKind(fd, false, &why)) {
    ::close(fd);
    return fail(path, why);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool held = errno == EWOULDBLOCK;
    Fail(&why);
    if (held && holder) *holder = ReadHolder(fd);
    ::close(fd);
    if (held_elsewhere) *held_elsewhere = held;
    return fail(path, why);
  }
  // The text of an earlier holder goes; a failed write leaves the lock
  // held, without a folder to tell.
  const std::string text = folder + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t n;
    do {
      n = ::pwrite(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
  }
  *lock = std::make_unique<PosixFileLock>(fd);
  return true;
}

bool CanCreateFileIn(const std::string& folder, std::string* err) {
  // mkstemp replaces the six X's in place, so path then holds the real name that unlink needs.
  std::string path = folder + "/.corvane-write-check-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return Fail(err);
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, std::string* err) {
  return std::rename(from.c_str(), to.c_str()) == 0 || Fail(err);
}

bool RemoveFile(const std::string& path, std::string* err) {
  return ::unlink(path.c_str()) == 0 || Fail(err);
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* err) {
  names->clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return Fail(err);
  // readdir returns null both at the end and on an error, and leaves errno alone at the end. Only
  // a zero set beforehand tells the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  const int saved = errno;
  ::closedir(dir);
  errno = saved;
  return saved == 0 || Fail(err);
}

bool CurrentFolder(std::string* path, std::string* err) {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      *path = std::move(buf);
      return true;
    }
    // ERANGE means the buffer was too small, so it doubles from 4096 bytes. A 1 MiB buffer still
    // doubles once, which makes 2 MiB the last size tried.
    if (errno != ERANGE || buf.size() > (1u << 20)) return Fail(err);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace corvane::platform
