#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace corvane::testing {

namespace {

void Check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

}  // namespace

Process::Process(const std::string& path, Options opts) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  Check(posix_spawn_file_actions_init(&fa), "file actions");
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  if (!opts.cwd.empty()) {
    // posix_spawn_file_actions_addchdir_np is available in glibc 2.29+.
    posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  }
  posix_spawnattr_t attr;
  Check(posix_spawnattr_init(&attr), "spawn attributes");
  // The child starts with no blocked signals and default dispositions, even
  // when the test runner blocks some.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_s;
  argv_s.push_back(path);
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : opts.env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
  stdin_fd_ = in[1];
  out_thread_ = std::thread([this, fd = out[0]] { Pump(fd, &out_); });
  err_thread_ = std::thread([this, fd = err[0]] { Pump(fd, &err_); });
  if (opts.stdin_data) {
    WriteStdin(*opts.stdin_data);
    CloseStdin();
  }
}

Process::~Process() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  CloseStdin();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void Process::Pump(int fd, std::string* sink) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sink->append(buf, static_cast<std::size_t>(n));
    }
    cv_.notify_all();
  }
  ::close(fd);
}

bool Process::WaitForStdout(const std::string& needle, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return out_.find(needle) != std::string::npos; });
}

bool Process::WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return err_.find(needle) != std::string::npos; });
}

void Process::WriteStdin(const std::string& data) {
  std::string_view rest = data;
  while (stdin_fd_ >= 0 && !rest.empty()) {
    ssize_t n = ::write(stdin_fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Process::CloseStdin() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

void Process::Signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

bool Process::TryReap() {
  if (reaped_) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  reaped_ = true;
  if (r == pid_) {
    if (WIFEXITED(status)) {
      result_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result_.signal = WTERMSIG(status);
    }
  }
  // The output pipes close when the process (and anything it started) ends.
  CloseStdin();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  return true;
}

bool Process::WaitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!TryReap()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ProcessResult Process::Wait(std::chrono::milliseconds timeout) {
  if (!WaitForExit(timeout)) {
    ::kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(30));
    result_.exit_code = -1;
    result_.signal = SIGKILL;
  }
  ProcessResult r = result_;
  std::lock_guard<std::mutex> lock(mu_);
  r.out = out_;
  r.err = err_;
  return r;
}

std::string Process::Stdout() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string Process::Stderr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

ProcessResult RunProcess(const std::string& path, Process::Options opts,
                         std::chrono::milliseconds timeout) {
  Process p(path, std::move(opts));
  return p.Wait(timeout);
}

std::string UserRuntimeDir() {
  // Made at the first call and removed when the process ends.
  static const struct Dir {
    std::string path = MakeTempDir();
    ~Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  } dir;
  return dir.path;
}

std::vector<std::string> Environment(const std::vector<std::string>& overrides,
                                     const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> all = overrides;
  if (std::none_of(all.begin(), all.end(),
                   [&](const std::string& o) { return name_of(o) == "XDG_RUNTIME_DIR"; }) &&
      std::find(unset.begin(), unset.end(), "XDG_RUNTIME_DIR") == unset.end()) {
    all.push_back("XDG_RUNTIME_DIR=" + UserRuntimeDir());
  }
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = name_of(entry);
    bool drop = false;
    for (const auto& u : unset) drop = drop || u == name;
    for (const auto& o : all) drop = drop || name_of(o) == name;
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), all.begin(), all.end());
  return env;
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/corvane-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

long ProcStatusKb(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string key = name + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace corvane::testing
