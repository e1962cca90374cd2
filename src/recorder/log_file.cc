#include "recorder/log_file.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane {

namespace {

// Lines waiting for the disk beyond this are dropped: a disk that has not
// taken 256 KiB of console lines is not going to.
constexpr std::size_t kMaxPendingBytes = std::size_t{256} << 10;
// How long the stop waits for the last lines.
constexpr std::chrono::seconds kCloseWait(2);

constexpr std::size_t kStampSize = 22;  // "YYYY-MM-DD HH:MM:SS | "

}  // namespace

std::string OlderLogPath(const std::string& path) {
  static constexpr std::string_view kEnd = ".log";
  if (path.size() > kEnd.size() &&
      path.compare(path.size() - kEnd.size(), kEnd.size(), kEnd) == 0) {
    return path.substr(0, path.size() - kEnd.size()) + ".old.log";
  }
  return path + ".old";
}

struct LogFile::State {
  std::mutex mu;
  std::condition_variable wake;  // lines waiting, or closing
  std::condition_variable idle;  // nothing waiting and nothing being written
  std::deque<std::string> pending;
  std::size_t pending_bytes = 0;
  bool writing = false;
  bool closing = false;
  bool open = false;
  std::size_t dropped = 0;  // in all
  // Not yet said in the file: lines lost to failed writes, which came
  // before every line now pending, and lines refused while the pending
  // ones waited, which came after them.
  std::size_t failed_unreported = 0;
  std::size_t refused_unreported = 0;

  explicit State(platform::Env* e) : env(e) {}
  platform::Env* const env;
  // The writer's own, touched by nothing else.
  std::string path;
  std::size_t limit = 0;
  bool size_known = false;
  std::size_t size = 0;

  void Run();
  bool WriteOut(const std::string& text);
};

// Appends `text`, first setting the file aside when it would grow past the
// limit. False when the text could not be written.
bool LogFile::State::WriteOut(const std::string& text) {
  if (!size_known) {
    // What is there from earlier runs; read at most the limit of it.
    std::string earlier, err;
    bool missing = false;
    if (env->ReadWholeFile(path, &earlier, &err, &missing, limit)) {
      size = earlier.size();
    } else {
      size = missing ? 0 : limit;
    }
    size_known = true;
  }
  if (size > 0 && size + text.size() > limit) {
    if (!env->RenameFile(path, OlderLogPath(path), nullptr)) {
      // The older copy cannot be replaced; this one starts again instead.
      env->WriteFileTruncate(path, "", nullptr);
    }
    size = 0;
  }
  if (!env->AppendToFile(path, text, nullptr)) {
    // What did reach the disk is not known; the next write checks again.
    size_known = false;
    return false;
  }
  size += text.size();
  return true;
}

namespace {

// A line of the log's own at the place of the missing ones, with the stamp
// of the line beside it.
std::string MissingNote(const std::string& beside, std::size_t count) {
  return beside.substr(0, kStampSize) + "(" + std::to_string(count) +
         (count == 1 ? " line" : " lines") + " could not be written to this file)\n";
}

}  // namespace

void LogFile::State::Run() {
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    wake.wait(lock, [this] { return closing || !pending.empty(); });
    if (pending.empty()) return;  // closing with nothing left
    std::deque<std::string> lines;
    lines.swap(pending);
    pending_bytes = 0;
    const std::size_t before = failed_unreported;
    const std::size_t after = refused_unreported;
    refused_unreported = 0;
    writing = true;
    lock.unlock();

    std::string text;
    if (before > 0) text += MissingNote(lines.front(), before);
    for (const std::string& line : lines) text += line;
    if (after > 0) text += MissingNote(lines.back(), after);
    const bool ok = WriteOut(text);

    lock.lock();
    writing = false;
    if (ok) {
      failed_unreported -= before;
    } else {
      dropped += lines.size();
      failed_unreported += lines.size() + after;
    }
    if (pending.empty()) idle.notify_all();
  }
}

LogFile::LogFile(platform::Env* env) : state_(std::make_shared<State>(env)) {}

LogFile::~LogFile() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->open) return;
  }
  Flush(kCloseWait);
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->closing = true;
  state_->wake.notify_all();
}

void LogFile::Open(const std::string& path, std::size_t limit) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->open) return;
  state_->open = true;
  state_->path = path;
  state_->limit = limit;
  // The thread holds the state: a disk that never returns keeps the
  // thread, never the program's stop.
  std::thread([state = state_] { state->Run(); }).detach();
}

void LogFile::Add(const platform::TimeOfDay& at, std::string_view line) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d | ", at.year, at.month, at.day,
                at.hour, at.minute, at.second);
  std::string text;
  text.reserve(kStampSize + line.size() + 1);
  text.append(stamp).append(line).push_back('\n');
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->open || state_->closing) return;
  if (state_->pending_bytes + text.size() > kMaxPendingBytes) {
    ++state_->dropped;
    ++state_->refused_unreported;
    return;
  }
  state_->pending_bytes += text.size();
  state_->pending.push_back(std::move(text));
  state_->wake.notify_one();
}

bool LogFile::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->idle.wait_for(lock, timeout,
                               [this] { return state_->pending.empty() && !state_->writing; });
}

std::size_t LogFile::Dropped() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->dropped;
}

}  // namespace corvane
