// File system operations on UTF-8 paths. One implementation per platform.
#ifndef CORVANE_PLATFORM_FS_H_
#define CORVANE_PLATFORM_FS_H_

#include <string>
#include <string_view>

namespace corvane::platform {

enum class ReadResult { kOk, kNotFound, kError };

// Reads the whole file. kNotFound when the file or a folder on its path is
// missing; kError with a description of the cause in *err otherwise.
ReadResult ReadWholeFile(const std::string& path, std::string* contents, std::string* err);

// True when the path's status can be had and it is not a directory.
bool IsNonDirectory(const std::string& path);

// Appends `data` in one write, creating the file (owner-only permissions)
// when it does not exist. False on any failure.
bool AppendToFile(const std::string& path, std::string_view data);

// Creates or truncates the file (owner-only permissions) and writes `data`.
bool WriteFileTruncate(const std::string& path, std::string_view data);

// Renames `from` to `to`, replacing `to` when it exists.
bool RenameFile(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

// The folder part of a path ("." for a bare file name, the root for a file
// in the root), and a folder joined with a name by the platform's separator.
std::string PathDir(std::string_view path);
std::string PathJoin(std::string_view dir, std::string_view name);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_FS_H_
