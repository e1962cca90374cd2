// The Env of the system the program runs on: each operation is the
// platform's own free function (fs.h, process.h, client_places.h, http.h,
// websocket.h, system.h), chosen at build time. env_posix.cc and
// env_windows.cc make the one instance Env::Default() gives.
#ifndef CORVANE_PLATFORM_SYSTEM_ENV_H_
#define CORVANE_PLATFORM_SYSTEM_ENV_H_

#include "platform/env.h"

namespace corvane::platform {

class SystemEnv : public Env {
 public:
  bool ReadWholeFile(const std::string& path, std::string* contents, std::string* err,
                     bool* missing, std::size_t max_bytes) override;
  bool ReadFileNoFollow(const std::string& path, std::string* contents, std::string* err,
                        bool* missing) override;
  bool IsNonDirectory(const std::string& path) override;
  bool AppendToFile(const std::string& path, std::string_view data, std::string* err) override;
  bool WriteFileTruncate(const std::string& path, std::string_view data, std::string* err) override;
  bool OpenWritable(const std::string& path, OpenMode mode, std::unique_ptr<WritableFile>* file,
                    std::string* err, bool* exists) override;
  bool RenameFile(const std::string& from, const std::string& to, std::string* err) override;
  bool RemoveFile(const std::string& path, std::string* err) override;
  bool PathIdentity(const std::string& path, FileIdentity* id, bool* missing,
                    std::string* err) override;
  bool LockFile(const std::string& path, std::unique_ptr<FileLock>* lock, bool* held_elsewhere,
                std::string* err) override;
  bool LockUser(const EnvLookup& vars, const std::string& folder, std::unique_ptr<FileLock>* lock,
                bool* held_elsewhere, std::string* holder, std::string* err) override;
  bool CanCreateFileIn(const std::string& folder, std::string* err) override;
  bool ListFolder(const std::string& folder, std::vector<std::string>* names,
                  std::string* err) override;
  bool CurrentFolder(std::string* path, std::string* err) override;
  std::vector<RunningProcess> FindProcesses(std::string_view name) override;
  ClientPlaces LeagueClientPlaces(const EnvLookup& vars) override;
  std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts) override;
  std::unique_ptr<WebSocket> DialWebSocket(const std::string& url, const WebSocketOptions& opts,
                                           const Notification* cancel, std::string* err,
                                           bool* refused) override;
  bool SecureRandom(void* buf, std::size_t n, std::string* err) override;
  std::chrono::system_clock::time_point WallNow() override;
  std::chrono::steady_clock::time_point SteadyNow() override;
  TimeOfDay LocalTime() override;
  WakeSignal::Result WaitUntil(std::chrono::steady_clock::time_point deadline,
                               const Notification& stop, WakeSignal* wake) override;
};

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_SYSTEM_ENV_H_
