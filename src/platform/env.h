// What the layers above take from the system, in one object passed in: the
// files and the locks, the process list and the client's places, the HTTP and
// WebSocket clients, secure random bytes and the clocks. The program passes
// Env::Default(); a test passes an EnvWrapper that changes what it needs
// (a fault on the k-th write, a fake clock) and forwards the rest.
//
// Every operation keeps the contract of its free function in fs.h,
// process.h, client_places.h, http.h, websocket.h and system.h.
#ifndef CORVANE_PLATFORM_ENV_H_
#define CORVANE_PLATFORM_ENV_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "platform/client_places.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/websocket.h"
#include "sync/notification.h"
#include "sync/wake_signal.h"

namespace corvane::platform {

class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // The system's Env (env_posix.cc, env_windows.cc), for the whole process;
  // never destroyed.
  static Env* Default();

  // ---- Files (fs.h) ----
  virtual bool ReadWholeFile(const std::string& path, std::string* contents, std::string* err,
                             bool* missing = nullptr, std::size_t max_bytes = kNoReadLimit) = 0;
  virtual bool ReadFileNoFollow(const std::string& path, std::string* contents, std::string* err,
                                bool* missing = nullptr) = 0;
  virtual bool IsNonDirectory(const std::string& path) = 0;
  virtual bool AppendToFile(const std::string& path, std::string_view data,
                            std::string* err = nullptr) = 0;
  virtual bool WriteFileTruncate(const std::string& path, std::string_view data,
                                 std::string* err = nullptr) = 0;
  virtual bool OpenWritable(const std::string& path, OpenMode mode,
                            std::unique_ptr<WritableFile>* file, std::string* err,
                            bool* exists = nullptr) = 0;
  virtual bool RenameFile(const std::string& from, const std::string& to,
                          std::string* err = nullptr) = 0;
  virtual bool RemoveFile(const std::string& path, std::string* err = nullptr) = 0;
  virtual bool PathIdentity(const std::string& path, FileIdentity* id, bool* missing,
                            std::string* err) = 0;
  virtual bool LockFile(const std::string& path, std::unique_ptr<FileLock>* lock,
                        bool* held_elsewhere, std::string* err) = 0;
  virtual bool LockUser(const EnvLookup& vars, const std::string& folder,
                        std::unique_ptr<FileLock>* lock, bool* held_elsewhere, std::string* holder,
                        std::string* err) = 0;
  virtual bool CanCreateFileIn(const std::string& folder, std::string* err) = 0;
  virtual bool ListFolder(const std::string& folder, std::vector<std::string>* names,
                          std::string* err) = 0;
  virtual bool CurrentFolder(std::string* path, std::string* err) = 0;

  // ---- The League Client's whereabouts (process.h, client_places.h) ----
  virtual std::vector<RunningProcess> FindProcesses(std::string_view name) = 0;
  // Where the client may lie on this system: on Windows its three usual
  // install folders on every drive letter from C: to Z:, the running
  // client's executables, the install metadata and the drive scan; on macOS
  // the app bundle; nothing elsewhere. `vars` is the environment.
  virtual ClientPlaces LeagueClientPlaces(const EnvLookup& vars) = 0;

  // ---- Network (http.h, websocket.h) ----
  virtual std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts) = 0;
  virtual std::unique_ptr<WebSocket> DialWebSocket(const std::string& url,
                                                   const WebSocketOptions& opts,
                                                   const Notification* cancel, std::string* err,
                                                   bool* refused = nullptr) = 0;

  // ---- Randomness (system.h) ----
  virtual bool SecureRandom(void* buf, std::size_t n, std::string* err) = 0;

  // ---- Clocks ----
  virtual std::chrono::system_clock::time_point WallNow() = 0;
  virtual std::chrono::steady_clock::time_point SteadyNow() = 0;
  virtual TimeOfDay LocalTime() = 0;
  // Waits until SteadyNow() reaches `deadline`, `stop` is raised or, when
  // `wake` is given, a signal of it is pending (and then taken); `stop`
  // wins when several are ready. Every wait of the layers above that a
  // test may want to end by moving a clock goes through here.
  virtual WakeSignal::Result WaitUntil(std::chrono::steady_clock::time_point deadline,
                                       const Notification& stop, WakeSignal* wake = nullptr) = 0;
  // WaitUntil(SteadyNow() + d, ...), with `d` bounded so the deadline
  // cannot overflow.
  WakeSignal::Result WaitFor(std::chrono::steady_clock::duration d, const Notification& stop,
                             WakeSignal* wake = nullptr);
};

// An Env that forwards every call to another one: derive from it and
// override what should differ.
class EnvWrapper : public Env {
 public:
  // `target` must outlive the wrapper.
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  bool ReadWholeFile(const std::string& path, std::string* contents, std::string* err,
                     bool* missing = nullptr, std::size_t max_bytes = kNoReadLimit) override {
    return target_->ReadWholeFile(path, contents, err, missing, max_bytes);
  }
  bool ReadFileNoFollow(const std::string& path, std::string* contents, std::string* err,
                        bool* missing = nullptr) override {
    return target_->ReadFileNoFollow(path, contents, err, missing);
  }
  bool IsNonDirectory(const std::string& path) override { return target_->IsNonDirectory(path); }
  bool AppendToFile(const std::string& path, std::string_view data,
                    std::string* err = nullptr) override {
    return target_->AppendToFile(path, data, err);
  }
  bool WriteFileTruncate(const std::string& path, std::string_view data,
                         std::string* err = nullptr) override {
    return target_->WriteFileTruncate(path, data, err);
  }
  bool OpenWritable(const std::string& path, OpenMode mode, std::unique_ptr<WritableFile>* file,
                    std::string* err, bool* exists = nullptr) override {
    return target_->OpenWritable(path, mode, file, err, exists);
  }
  bool RenameFile(const std::string& from, const std::string& to,
                  std::string* err = nullptr) override {
    return target_->RenameFile(from, to, err);
  }
  bool RemoveFile(const std::string& path, std::string* err = nullptr) override {
    return target_->RemoveFile(path, err);
  }
  bool PathIdentity(const std::string& path, FileIdentity* id, bool* missing,
                    std::string* err) override {
    return target_->PathIdentity(path, id, missing, err);
  }
  bool LockFile(const std::string& path, std::unique_ptr<FileLock>* lock, bool* held_elsewhere,
                std::string* err) override {
    return target_->LockFile(path, lock, held_elsewhere, err);
  }
  bool LockUser(const EnvLookup& vars, const std::string& folder, std::unique_ptr<FileLock>* lock,
                bool* held_elsewhere, std::string* holder, std::string* err) override {
    return target_->LockUser(vars, folder, lock, held_elsewhere, holder, err);
  }
  bool CanCreateFileIn(const std::string& folder, std::string* err) override {
    return target_->CanCreateFileIn(folder, err);
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>* names,
                  std::string* err) override {
    return target_->ListFolder(folder, names, err);
  }
  bool CurrentFolder(std::string* path, std::string* err) override {
    return target_->CurrentFolder(path, err);
  }
  std::vector<RunningProcess> FindProcesses(std::string_view name) override {
    return target_->FindProcesses(name);
  }
  ClientPlaces LeagueClientPlaces(const EnvLookup& vars) override {
    return target_->LeagueClientPlaces(vars);
  }
  std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& opts) override {
    return target_->NewHttpClient(opts);
  }
  std::unique_ptr<WebSocket> DialWebSocket(const std::string& url, const WebSocketOptions& opts,
                                           const Notification* cancel, std::string* err,
                                           bool* refused = nullptr) override {
    return target_->DialWebSocket(url, opts, cancel, err, refused);
  }
  bool SecureRandom(void* buf, std::size_t n, std::string* err) override {
    return target_->SecureRandom(buf, n, err);
  }
  std::chrono::system_clock::time_point WallNow() override { return target_->WallNow(); }
  std::chrono::steady_clock::time_point SteadyNow() override { return target_->SteadyNow(); }
  TimeOfDay LocalTime() override { return target_->LocalTime(); }
  WakeSignal::Result WaitUntil(std::chrono::steady_clock::time_point deadline,
                               const Notification& stop, WakeSignal* wake = nullptr) override {
    return target_->WaitUntil(deadline, stop, wake);
  }

 private:
  Env* target_;
};

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_ENV_H_
