// netns_exec COMMAND [ARGS...]: runs COMMAND in a network namespace of its
// own with only the loopback interface, up, so tests that must bind fixed
// ports on 127.0.0.1 (the game's live data on 2999) meet no other program
// there and can run beside each other. As root the namespace is made
// directly; otherwise inside a user namespace of its own, where this user
// is root. Where the system allows neither, COMMAND runs as it is (the
// tests then fall back to never running at the same time).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool WriteFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

bool LoopbackUp() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// Moves this process into a new network namespace with the loopback up.
bool EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      return false;
    }
  }
  return LoopbackUp();
}

// Whether a namespace can be made here with a working loopback, tried in a
// child, so that this process never ends up in a namespace without one.
bool PrivateNetworkWorks() {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(EnterPrivateNetwork() ? 0 : 1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: netns_exec COMMAND [ARGS...]\n");
    return 2;
  }
  if (PrivateNetworkWorks() && !EnterPrivateNetwork()) {
    std::fprintf(stderr, "netns_exec: cannot make a private network: %s\n", std::strerror(errno));
    return 2;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "netns_exec: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
