// File system operations on UTF-8 paths. One implementation per platform.
#ifndef CORVANE_PLATFORM_FS_H_
#define CORVANE_PLATFORM_FS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"

namespace corvane::platform {

// Every operation that can fail returns false and puts the system's reason
// ("Permission denied", "No space left on device") in *err when err is given.

inline constexpr std::size_t kNoReadLimit = static_cast<std::size_t>(-1);

// Reads the whole of a regular file of at most `max_bytes` bytes. Anything
// else (a folder, a pipe, a device) is refused without reading from it, and
// so is a longer file, so a hostile path can neither block the caller nor
// fill its memory. On failure *missing (when given) tells whether the file
// or a folder on its path does not exist.
bool ReadWholeFile(const std::string& path, std::string* contents, std::string* err,
                   bool* missing = nullptr, std::size_t max_bytes = kNoReadLimit);

// As ReadWholeFile (without a bound), but a symbolic link at the path itself
// (on Windows, any reparse point) is refused with "it is a symbolic link"
// instead of being followed. For files this program owns, so that a link put
// in their place cannot make it read another file.
bool ReadFileNoFollow(const std::string& path, std::string* contents, std::string* err,
                      bool* missing = nullptr);

// True when the path's status can be had and it is not a directory.
bool IsNonDirectory(const std::string& path);

// Appends `data` in one write, creating the file (owner-only permissions)
// when it does not exist. Like OpenWritable, a symbolic link at the path (on
// Windows, a reparse point standing for another name) is refused with "it
// is a symbolic link", so a link put in the place of a file of ours cannot
// make it write another.
bool AppendToFile(const std::string& path, std::string_view data, std::string* err = nullptr);

// Creates or truncates the file (owner-only permissions) and writes `data`;
// a link at the path is refused as by AppendToFile.
bool WriteFileTruncate(const std::string& path, std::string_view data, std::string* err = nullptr);

// Which file a path or an open file is, for telling whether the file at a
// path is still the one a program holds open: the same device and file
// (inode, or NTFS file id), still linked, and of the size it left.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t links = 0;  // 0: removed while open
  std::uint64_t size = 0;
  bool SameFile(const FileIdentity& o) const { return device == o.device && file == o.file; }
};

// A regular file kept open for reading and writing in place, so that many
// small writes cost one system call each. Closed when the object goes.
// Operations are not synchronised: one user at a time.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // The file's size as this handle last wrote or learned it.
  virtual std::uint64_t Size() const = 0;
  // Writes `data` at the end of the file, in one call. On failure the size
  // is learned again, since part of the data may have been written.
  virtual bool Append(std::string_view data, std::string* err) = 0;
  // Writes `data` over the bytes at `offset`; the file grows only when the
  // data reaches past its end.
  virtual bool WriteAt(std::uint64_t offset, std::string_view data, std::string* err) = 0;
  // Reads up to `n` bytes at `offset` into *out (fewer at the end of the file).
  virtual bool ReadAt(std::uint64_t offset, std::size_t n, std::string* out, std::string* err) = 0;
  // Cuts the file to `size` bytes.
  virtual bool Truncate(std::uint64_t size, std::string* err) = 0;
  // Which file this handle holds (fstat; GetFileInformationByHandle). False
  // when the system cannot tell; callers then take the file as it is.
  virtual bool Identity(FileIdentity* id, std::string* err) {
    (void)id;
    if (err) *err = "unknown";
    return false;
  }
  // Closes the file now; false when the system reports that written data
  // may be lost. Nothing else may be called afterwards.
  virtual bool Close(std::string* err) = 0;
};

enum class OpenMode {
  kOpenOrCreate,  // an existing file, else a new one
  kCreateNew,     // only a new file: fails with *exists when anything has the name
};

// Opens the file at `path` for reading and writing without following a
// symbolic link (on Windows, a reparse point) at the path itself: such a
// path is refused with "it is a symbolic link", a folder with "it is a
// folder", anything else that is not a regular file with "it is not a
// regular file". A new file is owner-only, and so is an existing one once
// opened (POSIX modes; Windows files keep their folder's permissions). On
// failure *exists (when given) tells whether kCreateNew found the name taken.
bool OpenWritable(const std::string& path, OpenMode mode, std::unique_ptr<WritableFile>* file,
                  std::string* err, bool* exists = nullptr);

// Which file is at `path` itself, a link not followed (lstat; on Windows
// opened as its own reparse point). False with the reason, *missing (when
// given) telling whether nothing is there.
bool PathIdentity(const std::string& path, FileIdentity* id, bool* missing, std::string* err);

// Renames `from` to `to`, replacing `to` when it exists.
bool RenameFile(const std::string& from, const std::string& to, std::string* err = nullptr);

bool RemoveFile(const std::string& path, std::string* err = nullptr);

// An exclusive lock on a file, held while the object lives and released by
// the system when the process ends in any way.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Opens (creating, owner-only) the file at `path` and takes an exclusive
// lock on it without waiting. False when that fails: *held_elsewhere (when
// given) tells whether another holder has the lock, else *err says why the
// file could not be opened or locked.
bool LockFile(const std::string& path, std::unique_ptr<FileLock>* lock, bool* held_elsewhere,
              std::string* err);

// The lock that keeps a second recorder of this user from running, whatever
// its folder: "recorder.lock" in a folder "corvane" of the user's own, made
// owner-only when missing, in the user's runtime folder (XDG_RUNTIME_DIR),
// else the cache folder (XDG_CACHE_HOME, else ~/.cache; on macOS
// ~/Library/Caches), on Windows the local application data (LOCALAPPDATA);
// `vars` is the environment. Neither the folder nor the file is followed
// through a link, and on POSIX both must belong to the user. Taken without
// waiting and held while the object lives; the system releases it when the
// process ends in any way. The holder writes `folder` (the folder it records
// from) into the file. False when it cannot be taken: *held_elsewhere tells
// whether another process holds it, and then *holder is that one's folder
// (empty when it cannot be read, or is not yet written); otherwise *err
// says why, naming the path when there is one.
bool LockUser(const EnvLookup& vars, const std::string& folder, std::unique_ptr<FileLock>* lock,
              bool* held_elsewhere, std::string* holder, std::string* err);

// Whether a new file can be made in `folder`: makes one under a name no
// other file has and removes it again. False with the system's reason.
bool CanCreateFileIn(const std::string& folder, std::string* err);

// The names of the entries in `folder` (without "." and ".."), in no
// particular order.
bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* err);

// The process's working folder, as a full path.
bool CurrentFolder(std::string* path, std::string* err);

// The folder part of a path ("." for a bare file name, the root for a file
// in the root), and a folder joined with a name by the platform's separator.
std::string PathDir(std::string_view path);
std::string PathJoin(std::string_view dir, std::string_view name);
// Whether `path` is a full path: from the root on POSIX; from a drive's root
// or a server's share on Windows.
bool IsAbsolutePath(std::string_view path);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_FS_H_
