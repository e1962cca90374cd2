#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "platform/system.h"

namespace corvane::platform {

namespace {

class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view text) override {
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

}  // namespace

Writer& Stdout() {
  static FdWriter w(STDOUT_FILENO);
  return w;
}

Writer& Stderr() {
  static FdWriter w(STDERR_FILENO);
  return w;
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::string GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string ProgramPath() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return "";
  char resolved[PATH_MAX];
  if (!::realpath(raw.c_str(), resolved)) return "";
  return resolved;
#else
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "";
  return std::string(buf, static_cast<std::size_t>(n));
#endif
}

bool SecureRandom(void* buf, std::size_t n, std::string* err) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // getentropy serves at most 256 bytes a call.
    std::size_t chunk = n < 256 ? n : 256;
    if (::getentropy(p, chunk) != 0) {
      if (err) *err = std::string("getentropy: ") + std::strerror(errno);
      return false;
    }
    p += chunk;
    n -= chunk;
  }
  return true;
}

TimeOfDay LocalTimeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return TimeOfDay{tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

void SetConsoleTitle(std::string_view) {}

void DisableQuickEdit() {}

bool ConsoleOwnedAlone() { return false; }

bool HasTray() { return false; }

bool EnterBackground() { return false; }

bool InBackground() { return false; }

void ShowTray(const TrayPlaces&, std::string_view) {}
void SetTrayTip(std::string_view) {}
void SetTrayRoom(std::string_view) {}
void ShowTrayNotice(std::string_view) {}

std::string AutostartCommand(const std::string& program) {
  return "\"" + program + "\" -background";
}

bool ReadAutostart(std::string*) { return false; }

bool SetAutostart(bool, const std::string&, std::string* err) {
  if (err) *err = "only on Windows";
  return false;
}

void RestoreConsoleMode() {}

void ReadLineFromStdin() {
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

// The signals are blocked in every thread (threads made later inherit the
// mask) and taken by one thread with sigwait, which ends the context: a
// signal handler could not safely take the context's lock.
struct SignalCapture::Impl {
  Context& ctx;
  sigset_t set;
  std::atomic<bool> stopping{false};
  // While WaitForEnter waits, an interrupt is also a byte in this pipe.
  std::atomic<bool> waiting{false};
  int wake[2] = {-1, -1};
  std::thread thread;

  explicit Impl(Context& c) : ctx(c) {
    // A console whose reader went away (standard output into a closed
    // pipe) must not end the program: the write fails, and a failed console
    // write is ignored. Sockets get EPIPE the same way.
    ::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (::pipe(wake) == 0) {
      for (int fd : wake) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
      wake[0] = wake[1] = -1;
    }
    thread = std::thread([this] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (stopping.load()) return;
        ctx.Cancel();
        if (sig == SIGINT && waiting.load() && wake[1] >= 0) {
          const char byte = 0;
          (void)!::write(wake[1], &byte, 1);
        }
      }
    });
  }

  ~Impl() {
    stopping.store(true);
    pthread_kill(thread.native_handle(), SIGTERM);
    thread.join();
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }

  void WaitForEnter() {
    if (wake[0] < 0) return ReadLineFromStdin();
    waiting.store(true);
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      // Readable, ended or closed: a read tells which.
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
    }
    waiting.store(false);
  }
};

SignalCapture::SignalCapture(Context& ctx) : impl_(std::make_unique<Impl>(ctx)) {}

SignalCapture::~SignalCapture() = default;

// Nothing holds the process here: SIGTERM and SIGINT only end the context.
void SignalCapture::StopComplete() {}

bool SignalCapture::Ending() const { return false; }

void SignalCapture::WaitForEnter() { impl_->WaitForEnter(); }

}  // namespace corvane::platform
