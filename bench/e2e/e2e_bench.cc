// corvane_e2e_bench: the built recorder end to end against the League Client
// simulator (tools/lcu-sim) and the local event service (tools/dev-service),
// all on 127.0.0.1, with each figure printed beside its target.
//
//   corvane_e2e_bench [--seconds N] [--strict] [--recorder PATH] [--lcu-sim PATH]
//                     [--dev-service PATH] [--tls-floor PATH] [--ws-floor PATH]
//                     [--scenario FILE] [--plain-http] [--nagle]
//
// Three phases, each measured on the recorder process itself (/proc):
//   memory floor  tls_floor, a minimal OpenSSL program, does one TLS handshake
//                 with a server of this program; its peak RSS is the floor
//   idle          the recorder waits N seconds for a client (no lockfile)
//   busy          the busy-draft scenario: N seconds of session updates and
//                 unrelated client events; events counted, CPU, latency from
//                 the simulator's push to the service's arrival, peak RSS;
//                 beside the recorder, ws_floor receives the same stream and
//                 drops it (blocking reads, nothing else): its CPU is what
//                 receiving that traffic costs on this machine at all
// The recorder's CPU is the scheduler's exact count summed over its threads
// (clock ticks only when a thread ends inside a phase); ws_floor counts its
// own with getrusage.
//
// The service is dev-service over verified https on 127.0.0.1, as a player's
// recorder posts to the real one: a test CA made for the run, trusted through
// SSL_CERT_FILE, and TCP_NODELAY on the service's side as web servers set
// it. --plain-http posts over http instead (the recorder accepts it for this
// computer only); --nagle makes the service answer in two writes with
// Nagle's algorithm on, which shows any wait for a delayed ACK. The
// recorder's link to the simulator is TLS, as to a real client.
//
// Latency: every champion-select session the simulator pushes makes exactly
// one draft_state event, whose seq counts the draft's sessions from 1 (the
// "Create"). The k-th session push of the draft (from the simulator's @step
// lines, each with the wall-clock ms after its push) is matched to seq k and
// its arrival (dev-service --arrivals: rx_ms). The match is checked against
// the session's own clock, which the event carries through: the timer's
// internalNowInEpochMs of seq k lies between pushes k-1 and k.
//
// Exit code: 0 when every phase ran (and, with --strict, every target was
// met), 1 otherwise, 2 for a bad command line.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cli.h"
#include "core/json/json.h"
#include "fakes/test_server.h"
#include "platform/system.h"
#include "support/process.h"

namespace corvane::bench {
namespace {

using std::chrono::milliseconds;
using testing::Process;

constexpr const char* kSessionPush = " /lol-champ-select/v1/session";
constexpr const char* kUser = "bench-recorder";
constexpr const char* kPassword = "bench-password";
constexpr milliseconds kStartWait(20000);

struct Paths {
  std::string recorder = CORVANE_RECORDER_BIN;
  std::string lcu_sim = CORVANE_LCU_SIM_BIN;
  std::string dev_service = CORVANE_DEV_SERVICE_BIN;
  std::string tls_floor = CORVANE_TLS_FLOOR_BIN;
  std::string ws_floor = CORVANE_WS_FLOOR_BIN;
  std::string scenario = CORVANE_SCENARIO_DIR "/busy-draft.json";
};

// One figure with a target, for the summary at the end.
struct Verdict {
  std::string what;
  std::string figure;
  std::string target;
  bool met = false;
};

struct Run {
  std::vector<Verdict> verdicts;
  bool failed = false;  // a phase could not be measured

  void Check(std::string what, std::string figure, std::string target, bool met) {
    std::printf("  %-34s %-34s target %-12s %s\n", what.c_str(), figure.c_str(), target.c_str(),
                met ? "PASS" : "MISS");
    verdicts.push_back({std::move(what), std::move(figure), std::move(target), met});
  }
  void Fail(const std::string& why) {
    std::printf("  FAILED: %s\n", why.c_str());
    failed = true;
  }
};

std::string Format(const char* fmt, double a, double b = 0, double c = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

std::string Mib(long kb) { return Format("%.1f MiB", static_cast<double>(kb) / 1024); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The value of the first "name value" line of a program's output, or "".
std::string Field(const std::string& out, std::string_view name) {
  for (const std::string& line : Lines(out)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ' ') {
      return line.substr(name.size() + 1);
    }
  }
  return "";
}

// CPU time (user + system, every thread, living or ended) of a process, in
// seconds, in whole clock ticks; nullopt when /proc does not tell.
std::optional<double> TickSeconds(pid_t pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream in(stat.substr(paren + 2));
  // After the name: state (3), then fields 4..13, utime (14), stime (15).
  std::string field;
  for (int i = 3; i <= 13 && in >> field; ++i) {
  }
  long long utime = 0, stime = 0;
  if (!(in >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A process's CPU time at one moment: the scheduler's own count for each
// living thread, in nanoseconds (/proc/PID/task/TID/schedstat), and the
// whole process's in clock ticks, which also holds ended threads.
struct CpuSample {
  std::vector<std::pair<long, unsigned long long>> thread_ns;  // by thread id
  std::optional<double> ticks;
};

CpuSample SampleCpu(pid_t pid) {
  CpuSample s;
  s.ticks = TickSeconds(pid);
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return s;
  while (dirent* e = ::readdir(d.get())) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::istringstream in(ReadAll(dir + "/" + e->d_name + "/schedstat"));
    unsigned long long ns = 0;
    if (!(in >> ns)) {
      s.thread_ns.clear();  // no scheduler counts here: ticks only
      return s;
    }
    s.thread_ns.emplace_back(std::atol(e->d_name), ns);
  }
  std::sort(s.thread_ns.begin(), s.thread_ns.end());
  return s;
}

// The CPU seconds between two samples, and how they were counted. The
// scheduler's count is exact but knows only living threads: it is used when
// every thread of the first sample still lives at the second (a thread
// started between them counts whole); else the ticks, 10 ms each.
std::optional<double> CpuBetween(const CpuSample& a, const CpuSample& b, std::string* how) {
  bool all_live = !a.thread_ns.empty() && !b.thread_ns.empty();
  for (const auto& [tid, ns] : a.thread_ns) {
    auto it = std::lower_bound(b.thread_ns.begin(), b.thread_ns.end(), std::make_pair(tid, 0ULL));
    if (it == b.thread_ns.end() || it->first != tid) all_live = false;
  }
  if (all_live) {
    long double sum = 0;
    for (const auto& [tid, ns] : b.thread_ns) sum += static_cast<long double>(ns);
    for (const auto& [tid, ns] : a.thread_ns) sum -= static_cast<long double>(ns);
    *how = "the scheduler's count per thread, in ns";
    return static_cast<double>(sum / 1e9L);
  }
  if (!a.ticks || !b.ticks) return std::nullopt;
  *how = "clock ticks of " + std::to_string(1000 / ::sysconf(_SC_CLK_TCK)) +
         " ms: a thread ended meanwhile";
  return *b.ticks - *a.ticks;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool WaitForFile(const std::string& path, milliseconds timeout, std::string* text) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    *text = ReadAll(path);
    if (!text->empty() && text->back() == '\n') return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

// Nearest-rank percentile of sorted values.
std::int64_t Percentile(const std::vector<std::int64_t>& sorted, double p) {
  std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// ---------------------------------------------------------------------------
// The processes

class Bench {
 public:
  Bench(Paths paths, double seconds) : paths_(std::move(paths)), seconds_(seconds) {}
  ~Bench() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  bool Prepare(Run* run) {
    dir_ = testing::MakeTempDir();
    for (const std::string& p : {paths_.recorder, paths_.lcu_sim, paths_.dev_service,
                                 paths_.tls_floor, paths_.ws_floor, paths_.scenario}) {
      if (::access(p.c_str(), R_OK) != 0) {
        run->Fail("missing " + p);
        return false;
      }
    }
    return true;
  }

  // The local service, kept for the idle and the busy phase.
  bool StartService(Run* run, bool https, bool nagle) {
    Process::Options o;
    o.args = {"--user",      kUser,        "--password", kPassword,
              "--port-file", Path("port"), "--arrivals", Path("arrivals.jsonl")};
    if (https) {
      const testing::TestCert cert = testing::MakeTestCert();
      if (!WriteAll(Path("service-cert.pem"), cert.cert_pem) ||
          !WriteAll(Path("service-key.pem"), cert.key_pem) ||
          !WriteAll(Path("service-ca.pem"), cert.ca_pem)) {
        run->Fail("cannot write the service's certificate");
        return false;
      }
      o.args.insert(o.args.end(),
                    {"--tls-cert", Path("service-cert.pem"), "--tls-key", Path("service-key.pem")});
      ca_file_ = Path("service-ca.pem");
    }
    if (nagle) o.args.push_back("--nagle");
    o.env = testing::Environment({});
    service_ = std::make_unique<Process>(paths_.dev_service, o);
    std::string port;
    if (!WaitForFile(Path("port"), kStartWait, &port)) {
      run->Fail("dev-service did not start: " + service_->Stderr());
      return false;
    }
    url_ =
        std::string(https ? "https" : "http") + "://127.0.0.1:" + port.substr(0, port.find('\n'));
    return true;
  }

  std::unique_ptr<Process> StartRecorder(const std::string& lockfile, const std::string& name) {
    std::string home = Path(name);
    ::mkdir(home.c_str(), 0700);
    Process::Options o;
    o.args = {"-config", home + "/corvane-recorder.json"};
    std::vector<std::string> set = {"LCU_LOCKFILE=" + lockfile, "CORVANE_URL=" + url_,
                                    "CORVANE_USER=" + std::string(kUser),
                                    "CORVANE_PASSWORD=" + std::string(kPassword)};
    // The run's CA is the only one trusted: the service's certificate is
    // checked as a real one would be.
    if (!ca_file_.empty()) {
      set.push_back("SSL_CERT_FILE=" + ca_file_);
      set.push_back("SSL_CERT_DIR=" + Path("no-cert-dir"));
    }
    o.env = testing::Environment(set, {"CORVANE_CONFIG"});
    o.cwd = home;
    return std::make_unique<Process>(paths_.recorder, o);
  }

  void Floor(Run* run) {
    std::printf("Memory floor: tls_floor (OpenSSL 3, one verified handshake with 127.0.0.1)\n");
    testing::TestServer::Options so;
    testing::TestServer server(so);
    server.SetHandler([](const testing::Request&) { return testing::Response{}; });
    std::string ca = Path("ca.pem");
    WriteAll(ca, testing::MakeTestCert().ca_pem);
    Process::Options o;
    o.args = {std::to_string(server.port()), ca};
    o.env = testing::Environment({});
    testing::ProcessResult r = testing::RunProcess(paths_.tls_floor, o);
    floor_kb_ = std::strtol(Field(r.out, "peak_rss_kb").c_str(), nullptr, 10);
    protocol_ = Field(r.out, "protocol");
    if (r.exit_code != 0 || floor_kb_ <= 0) {
      run->Fail("tls_floor: " + r.out + r.err);
      return;
    }
    std::printf("  %-34s %s (%s)\n", "peak RSS (VmHWM)", Mib(floor_kb_).c_str(), protocol_.c_str());
  }

  void Idle(Run* run) {
    std::printf("Idle: the recorder waiting for the League Client (no lockfile), %.0f s\n",
                seconds_);
    auto rec = StartRecorder(Path("no-client/lockfile"), "idle");
    if (!rec->WaitForStdout("Waiting for the League Client", kStartWait)) {
      run->Fail("the recorder did not start: " + rec->Stdout() + rec->Stderr());
      return;
    }
    // Past its start: logged in, first heartbeat sent.
    std::this_thread::sleep_for(milliseconds(500));
    auto t0 = std::chrono::steady_clock::now();
    CpuSample cpu0 = SampleCpu(rec->pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds_));
    CpuSample cpu1 = SampleCpu(rec->pid());
    double wall = Seconds(std::chrono::steady_clock::now() - t0);
    rec->Signal(SIGINT);
    testing::ProcessResult r = rec->Wait(kStartWait);
    std::string how;
    std::optional<double> cpu = CpuBetween(cpu0, cpu1, &how);
    if (!cpu) {
      run->Fail("no CPU figures from /proc");
      return;
    }
    double pct = *cpu / wall * 100;
    std::printf("  %-34s %.1f ms in %.1f s (%s)\n", "user+system CPU", *cpu * 1000, wall,
                how.c_str());
    run->Check("idle CPU, % of one core", Format("%.3f%%", pct), "< 0.02%", pct < 0.02);
    if (r.exit_code != 0) run->Fail("the recorder ended with " + std::to_string(r.exit_code));
  }

  void Busy(Run* run) {
    std::printf("Busy: champion select under load (scenario %s), %.0f s\n", paths_.scenario.c_str(),
                seconds_);
    std::string sim_dir = Path("client");
    ::mkdir(sim_dir.c_str(), 0700);
    Process::Options so;
    // The game's port is left alone (the scenario plays no game).
    so.args = {"--scenario",     paths_.scenario,         "--dir", sim_dir, "--live-port", "0",
               "--busy-seconds", Format("%.3f", seconds_)};
    so.env = testing::Environment({});
    Process sim(paths_.lcu_sim, so);
    if (!sim.WaitForStdout("client running on", kStartWait)) {
      run->Fail("lcu-sim did not start: " + sim.Stderr());
      return;
    }
    auto rec = StartRecorder(sim_dir + "/lockfile", "busy");
    if (!sim.WaitForStdout(" busy for ", kStartWait)) {
      run->Fail("the busy step did not begin: " + sim.Stdout() + sim.Stderr() + rec->Stdout());
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    CpuSample cpu0 = SampleCpu(rec->pid());
    // Beside the recorder, on the same stream: what receiving it costs at least.
    Process::Options fo;
    fo.args = {sim_dir + "/lockfile", Format("%.3f", seconds_)};
    fo.env = testing::Environment({});
    Process floor(paths_.ws_floor, fo);
    const milliseconds busy_wait(static_cast<std::int64_t>(seconds_ * 1000) + 30000);
    if (!sim.WaitForStdout(" busy: ", busy_wait)) {
      run->Fail("the busy step did not end: " + sim.Stderr());
      return;
    }

    // The session pushes of the draft, in order, with the wall-clock ms after
    // each push; which of them the busy step made.
    struct Push {
      std::int64_t t_ms;
      bool busy;
    };
    std::vector<Push> pushes;
    std::int64_t unrelated = 0;
    auto read_pushes = [&]() {
      pushes.clear();
      unrelated = 0;
      for (const std::string& line : Lines(sim.Stdout())) {
        if (line.rfind("@step ", 0) != 0) continue;
        std::optional<Value> step = Decode(line.substr(6));
        if (!step) continue;
        bool busy = step->operator[]("do").text() == "busy";
        std::int64_t t = asInt((*step)["t_ms"]).value_or(0);
        for (const Value& p : (*step)["pushed"].list()) {
          std::string_view what = p.text();
          if (what == std::string("Create") + kSessionPush) pushes.clear();
          if (what == std::string("Create") + kSessionPush ||
              what == std::string("Update") + kSessionPush) {
            pushes.push_back({t, busy});
          } else if (busy) {
            ++unrelated;
          }
        }
      }
    };
    read_pushes();
    const std::size_t expected = pushes.size();

    // Until every draft_state has arrived (or a time-out): the CPU window
    // ends there.
    struct Arrival {
      std::int64_t rx_ms, seq, clock;
    };
    std::vector<Arrival> arrivals;
    std::size_t events = 0;
    auto read_arrivals = [&]() {
      arrivals.clear();
      events = 0;
      for (const std::string& line : Lines(ReadAll(Path("arrivals.jsonl")))) {
        std::optional<Value> a = Decode(line);
        if (!a) continue;
        const Value& e = (*a)["event"];
        if (e["type"].text() == "heartbeat") continue;
        ++events;
        if (e["type"].text() != "draft_state") continue;
        arrivals.push_back({asInt((*a)["rx_ms"]).value_or(0), asInt(e["seq"]).value_or(0),
                            asInt(e["state"]["timer"]["internalNowInEpochMs"]).value_or(0)});
      }
    };
    auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    for (read_arrivals(); arrivals.size() < expected && std::chrono::steady_clock::now() < deadline;
         read_arrivals()) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    CpuSample cpu1 = SampleCpu(rec->pid());
    double wall = Seconds(std::chrono::steady_clock::now() - t0);
    long hwm = testing::ProcStatusKb(rec->pid(), "VmHWM");
    long rss = testing::ProcStatusKb(rec->pid(), "VmRSS");

    // The scenario ends the draft; then the recorder is stopped.
    sim.WaitForExit(kStartWait);
    read_pushes();  // the unrelated events after the last session update too
    rec->WaitForStdout("Draft ended.", milliseconds(5000));
    rec->Signal(SIGINT);
    testing::ProcessResult r = rec->Wait(kStartWait);
    read_arrivals();

    double busy_pct = -1, floor_pct = -1;
    std::int64_t busy_pushes = 0;
    for (const Push& p : pushes) busy_pushes += p.busy ? 1 : 0;
    std::printf("  %-34s %lld session updates, %lld unrelated events in %.1f s\n", "pushed",
                static_cast<long long>(busy_pushes), static_cast<long long>(unrelated), seconds_);
    run->Check("draft_state events delivered",
               std::to_string(arrivals.size()) + " of " + std::to_string(expected), "all",
               expected > 0 && arrivals.size() == expected);
    std::printf("  %-34s %zu (draft_start, game_info, draft_end and draft_state)\n",
                "all events delivered", events);

    std::string how;
    std::optional<double> cpu = CpuBetween(cpu0, cpu1, &how);
    if (!cpu) {
      run->Fail("no CPU figures from /proc");
    } else {
      double pct = *cpu / wall * 100;
      std::printf("  %-34s %.1f ms in %.1f s (%s)\n", "user+system CPU", *cpu * 1000, wall,
                  how.c_str());
      run->Check("busy CPU, % of one core", Format("%.2f%%", pct), "< 1%", pct < 1);
      busy_pct = pct;
    }

    std::vector<std::int64_t> latency;
    std::size_t unmatched = 0, clock_mismatch = 0;
    for (const Arrival& a : arrivals) {
      if (a.seq < 1 || static_cast<std::size_t>(a.seq) > pushes.size()) {
        ++unmatched;
        continue;
      }
      const Push& p = pushes[static_cast<std::size_t>(a.seq) - 1];
      std::int64_t before = a.seq >= 2 ? pushes[static_cast<std::size_t>(a.seq) - 2].t_ms : 0;
      if (a.clock > p.t_ms || a.clock < before) ++clock_mismatch;
      if (p.busy) latency.push_back(a.rx_ms - p.t_ms);
    }
    std::printf("  %-34s %zu unmatched, %zu against the session's own clock\n", "matching problems",
                unmatched, clock_mismatch);
    if (unmatched + clock_mismatch > 0) run->Fail("draft_state events did not match their pushes");
    if (latency.empty()) {
      run->Fail("no latency figures");
    } else {
      std::sort(latency.begin(), latency.end());
      std::int64_t p50 = Percentile(latency, 0.5), p99 = Percentile(latency, 0.99);
      std::printf("  %-34s p50 %lld ms, p99 %lld ms, max %lld ms (%zu events, ms clocks)\n",
                  "latency push -> service", static_cast<long long>(p50),
                  static_cast<long long>(p99), static_cast<long long>(latency.back()),
                  latency.size());
      run->Check("latency p99", std::to_string(p99) + " ms", "< 5 ms", p99 < 5);
      run->Check("latency max", std::to_string(latency.back()) + " ms", "< 15 ms",
                 latency.back() < 15);
    }
    if (hwm <= 0) {
      run->Fail("no VmHWM from /proc");
    } else {
      std::printf("  %-34s %s (VmRSS at the end %s)\n", "recorder peak RSS (VmHWM)",
                  Mib(hwm).c_str(), Mib(rss).c_str());
      busy_hwm_kb_ = hwm;
    }
    if (r.exit_code != 0) run->Fail("the recorder ended with " + std::to_string(r.exit_code));

    // The floor ended with the client's socket, if not before.
    testing::ProcessResult fr = floor.Wait(kStartWait);
    const std::string cpu_text = Field(fr.out, "cpu_ms");
    const double floor_cpu_ms = cpu_text.empty() ? -1 : std::strtod(cpu_text.c_str(), nullptr);
    const double floor_wall_ms = std::strtod(Field(fr.out, "wall_ms").c_str(), nullptr);
    const long long floor_messages = std::atoll(Field(fr.out, "messages").c_str());
    if (fr.exit_code != 0 || floor_cpu_ms < 0 || floor_wall_ms <= 0) {
      run->Fail("ws_floor: " + fr.out + fr.err);
    } else {
      floor_pct = floor_cpu_ms / floor_wall_ms * 100;
      std::printf(
          "  %-34s %.2f%% (%.0f ms in %.1f s, %lld messages; ws_floor: TLS WebSocket,\n"
          "  %-34s blocking reads, every message dropped)\n",
          "receive floor, % of one core", floor_pct, floor_cpu_ms, floor_wall_ms / 1000,
          floor_messages, "");
      if (busy_pct >= 0 && floor_pct > 0) {
        const double ratio = busy_pct / floor_pct;
        run->Check("busy CPU / receive floor", Format("%.2fx", ratio), "<= 1.3x", ratio <= 1.3);
      }
    }
  }

  void Memory(Run* run) {
    if (floor_kb_ <= 0 || busy_hwm_kb_ <= 0) return;
    std::printf("Memory: the recorder's peak against the floor\n");
    double ratio = static_cast<double>(busy_hwm_kb_) / static_cast<double>(floor_kb_);
    run->Check("recorder peak RSS / floor",
               Mib(busy_hwm_kb_) + " / " + Mib(floor_kb_) + Format(" = %.2fx", ratio), "<= 1.5x",
               ratio <= 1.5);
  }

  void StopService() {
    if (!service_) return;
    service_->Signal(SIGINT);
    service_->Wait(kStartWait);
  }

 private:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  Paths paths_;
  double seconds_;
  std::string dir_;
  std::string url_;
  std::string ca_file_;  // empty over plain http
  std::unique_ptr<Process> service_;
  long floor_kb_ = -1;
  long busy_hwm_kb_ = -1;
  std::string protocol_;
};

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane;
  bench::Paths paths;
  double seconds = 60;
  bool strict = false, plain_http = false, nagle = false;
  tools::Flags flags("corvane_e2e_bench");
  flags.Switch("plain-http", &plain_http, "post to the service over plain http, not https");
  flags.Switch("nagle", &nagle,
               "the service answers in two writes with Nagle's algorithm on (delayed-ACK waits)");
  flags.Double("seconds", &seconds, "length of the idle and the busy phase (default 60)");
  flags.Switch("strict", &strict, "exit 1 when a target is missed");
  flags.String("recorder", &paths.recorder, "the recorder program");
  flags.String("lcu-sim", &paths.lcu_sim, "the League Client simulator");
  flags.String("dev-service", &paths.dev_service, "the local event service");
  flags.String("tls-floor", &paths.tls_floor, "the memory floor program");
  flags.String("ws-floor", &paths.ws_floor, "the receive floor program");
  flags.String("scenario", &paths.scenario, "the busy scenario");
  bool help = false;
  std::string err;
  if (!flags.Parse(platform::Arguments(argc, argv), &help, &err) || !(seconds > 0) ||
      seconds > 3600) {
    tools::PrintError("corvane_e2e_bench: " + (err.empty() ? "--seconds is 0 to 3600" : err));
    tools::PrintError(flags.Usage());
    return 2;
  }
  if (help) {
    tools::PrintLine(flags.Usage());
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  bench::Run run;
  bench::Bench b(paths, seconds);
  std::printf("corvane end-to-end bench: %s; service dev-service over %s on 127.0.0.1%s\n",
              paths.recorder.c_str(),
              plain_http ? "plain http" : "verified https (test CA through SSL_CERT_FILE)",
              nagle ? ", answers in two writes with Nagle on" : "");
  if (b.Prepare(&run)) {
    b.Floor(&run);
    if (b.StartService(&run, !plain_http, nagle)) {
      b.Idle(&run);
      b.Busy(&run);
      b.StopService();
    }
    b.Memory(&run);
  }

  std::printf("\nTargets\n");
  bool all = true;
  for (const bench::Verdict& v : run.verdicts) {
    std::printf("  %-34s %-34s target %-12s %s\n", v.what.c_str(), v.figure.c_str(),
                v.target.c_str(), v.met ? "PASS" : "MISS");
    all = all && v.met;
  }
  if (run.failed) std::printf("  (a phase failed; see above)\n");
  if (run.failed) return 1;
  return strict && !all ? 1 : 0;
}
