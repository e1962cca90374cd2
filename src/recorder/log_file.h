// The console's lines kept in a file beside the settings file, so that what
// happened an hour ago is still there when the window is gone: each line
// with its date, the file bounded by one older copy.
#ifndef CORVANE_RECORDER_LOG_FILE_H_
#define CORVANE_RECORDER_LOG_FILE_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/system.h"

namespace corvane {

inline constexpr const char* kLogFileName = "corvane-recorder.log";
// About where the file is set aside for a new one.
inline constexpr std::size_t kLogFileLimit = std::size_t{1} << 20;

// "corvane-recorder.old.log" for "corvane-recorder.log": the one older copy.
std::string OlderLogPath(const std::string& path);

// Thread-safe. The disk is written by a thread of its own, so a slow,
// failing or full disk never holds up whoever logs: lines that cannot be
// written are counted and dropped, and the next line that can be written
// says how many are missing before it. Lines added before Open, or while
// far more waits than a disk should ever hold back, are dropped too.
class LogFile {
 public:
  // `env` holds the files and must outlive the writer thread (the
  // system's Env does).
  explicit LogFile(platform::Env* env);
  // Gives pending lines a moment to be written, then leaves them.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Starts writing to `path` (appending to what is there). Before a write
  // would take the file past `limit` bytes, it replaces its older copy
  // (OlderLogPath) and a new one begins. Once only.
  void Open(const std::string& path, std::size_t limit = kLogFileLimit);

  // One finished line without its line break, stamped
  // "YYYY-MM-DD HH:MM:SS | " with `at`. Never waits for the disk.
  void Add(const platform::TimeOfDay& at, std::string_view line);

  // Waits until every line added so far has been written or given up, or
  // until `timeout`; true when so.
  bool Flush(std::chrono::milliseconds timeout);

  // Lines dropped so far because they could not be written.
  std::size_t Dropped() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane

#endif  // CORVANE_RECORDER_LOG_FILE_H_
