// File system operations on UTF-8 paths. One implementation per platform.
#ifndef CORVANE_PLATFORM_FS_H_
#define CORVANE_PLATFORM_FS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// True when the path's status can be had and it is not a directory.
bool IsNonDirectory(const std::string& path);

// Appends `data` in one write, creating the file (owner-only permissions)
// when it does not exist.
bool AppendToFile(const std::string& path, std::string_view data, std::string* err = nullptr);

// Creates or truncates the file (owner-only permissions) and writes `data`.
bool WriteFileTruncate(const std::string& path, std::string_view data, std::string* err = nullptr);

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

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_FS_H_
