#include "platform/env.h"

#include <algorithm>

#include "platform/system_env.h"

namespace corvane::platform {

WakeSignal::Result Env::WaitFor(std::chrono::steady_clock::duration d, const Notification& stop,
                                WakeSignal* wake) {
  // A year is "for ever" here, and keeps the deadline far from overflow.
  d = std::min<std::chrono::steady_clock::duration>(d, std::chrono::hours(24 * 365));
  return WaitUntil(SteadyNow() + d, stop, wake);
}

bool SystemEnv::ReadWholeFile(const std::string& path, std::string* contents, std::string* err,
                              bool* missing, std::size_t max_bytes) {
  return platform::ReadWholeFile(path, contents, err, missing, max_bytes);
}

bool SystemEnv::ReadFileNoFollow(const std::string& path, std::string* contents, std::string* err,
                                 bool* missing) {
  return platform::ReadFileNoFollow(path, contents, err, missing);
}

bool SystemEnv::IsNonDirectory(const std::string& path) { return platform::IsNonDirectory(path); }

bool SystemEnv::AppendToFile(const std::string& path, std::string_view data, std::string* err) {
  return platform::AppendToFile(path, data, err);
}

bool SystemEnv::WriteFileTruncate(const std::string& path, std::string_view data,
                                  std::string* err) {
  return platform::WriteFileTruncate(path, data, err);
}

bool SystemEnv::OpenWritable(const std::string& path, OpenMode mode,
                             std::unique_ptr<WritableFile>* file, std::string* err, bool* exists) {
  return platform::OpenWritable(path, mode, file, err, exists);
}

bool SystemEnv::RenameFile(const std::string& from, const std::string& to, std::string* err) {
  return platform::RenameFile(from, to, err);
}

bool SystemEnv::RemoveFile(const std::string& path, std::string* err) {
  return platform::RemoveFile(path, err);
}

bool SystemEnv::PathIdentity(const std::string& path, FileIdentity* id, bool* missing,
                             std::string* err) {
  return platform::PathIdentity(path, id, missing, err);
}

bool SystemEnv::LockFile(const std::string& path, std::unique_ptr<FileLock>* lock,
                         bool* held_elsewhere, std::string* err) {
  return platform::LockFile(path, lock, held_elsewhere, err);
}

bool SystemEnv::LockUser(const EnvLookup& vars, const std::string& folder,
                         std::unique_ptr<FileLock>* lock, bool* held_elsewhere, std::string* holder,
                         std::string* err) {
  return platform::LockUser(vars, folder, lock, held_elsewhere, holder, err);
}

bool SystemEnv::CanCreateFileIn(const std::string& folder, std::string* err) {
  return platform::CanCreateFileIn(folder, err);
}

bool SystemEnv::ListFolder(const std::string& folder, std::vector<std::string>* names,
                           std::string* err) {
  return platform::ListFolder(folder, names, err);
}

bool SystemEnv::CurrentFolder(std::string* path, std::string* err) {
  return platform::CurrentFolder(path, err);
}

std::vector<RunningProcess> SystemEnv::FindProcesses(std::string_view name) {
  return platform::FindProcesses(name);
}

ClientPlaces SystemEnv::LeagueClientPlaces(const EnvLookup& vars) {
  return platform::LeagueClientPlaces(vars);
}

std::unique_ptr<HttpClient> SystemEnv::NewHttpClient(const HttpClientOptions& opts) {
  return platform::NewHttpClient(opts);
}

std::unique_ptr<WebSocket> SystemEnv::DialWebSocket(const std::string& url,
                                                    const WebSocketOptions& opts,
                                                    const Notification* cancel, std::string* err,
                                                    bool* refused) {
  return platform::DialWebSocket(url, opts, cancel, err, refused);
}

bool SystemEnv::SecureRandom(void* buf, std::size_t n, std::string* err) {
  return platform::SecureRandom(buf, n, err);
}

std::chrono::system_clock::time_point SystemEnv::WallNow() {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemEnv::SteadyNow() {
  return std::chrono::steady_clock::now();
}

TimeOfDay SystemEnv::LocalTime() { return platform::LocalTimeOfDay(); }

WakeSignal::Result SystemEnv::WaitUntil(std::chrono::steady_clock::time_point deadline,
                                        const Notification& stop, WakeSignal* wake) {
  if (wake) return wake->WaitFor(deadline - std::chrono::steady_clock::now(), stop);
  return stop.WaitUntil(deadline) ? WakeSignal::Result::kStopped : WakeSignal::Result::kTimeout;
}

}  // namespace corvane::platform
