// corvane_e2e_bench: the built recorder end to end against the League Client
// simulator (tools/lcu-sim) and the local event service (tools/dev-service),
// all on 127.0.0.1, beside the floors it is measured against, with each
// figure printed beside its target.
//
//   corvane_e2e_bench [--seconds N] [--rounds N] [--strict] [--plain-http] [--nagle]
//                     [--recorder PATH] [--lcu-sim PATH] [--dev-service PATH]
//                     [--tls-floor PATH] [--recv-floor PATH] [--job-floor PATH]
//                     [--node PATH] [--node-pipeline FILE] [--node-modules DIR]
//                     [--scenario FILE]
//
// Phases:
//   memory floor  tls_floor, a minimal OpenSSL program, does one TLS handshake
//                 with a server of this program; its peak RSS is the floor
//   idle          the recorder waits N seconds for a client (no lockfile),
//                 measured after its start-up (signed in, first heartbeat
//                 taken by the service)
//   busy          --rounds times: the busy-draft scenario, N seconds of
//                 session updates among unrelated client events, received
//                 side by side, on the same simulator stream, by
//                   the recorder,
//                   recv_floor: C + OpenSSL, blocking reads, every payload
//                     dropped (what receiving the stream costs at all),
//                   job_floor: C + OpenSSL, one thread, blocking I/O: each
//                     session message's data posted untrimmed to a service
//                     (the least the whole job costs),
//                   node_pipeline.js: the job in Node.js with the ws package,
//                     a trimmed record posted (when node and ws are there);
//                 for each: CPU, peak RSS, latency from the simulator's push
//                 to the service's arrival, and that nothing was lost
// Side by side rather than in turns: every program gets the same pushes at
// the same moments, so a slower minute of the shared machine weighs on all
// of them alike and their ratios hold. The simulator writes each push to the
// sockets in the order they connected (the recorder's last: it connects
// after its start-up), a few microseconds apart.
//
// CPU is counted the same way for every program: the scheduler's exact
// count summed over its threads (/proc/PID/task/TID/schedstat, in ns), over
// the same window, from the start of the busy step until every program's
// events have arrived (clock ticks only when a thread ends inside it).
// Figures over rounds are medians; the CPU ratios are the medians of each
// round's ratio; the latency max is the largest of any round.
//
// Each poster has a dev-service of its own (same options, same test CA): one
// service handles its requests one at a time, so posts of two programs for
// the same push would wait for each other, and one program's latency would
// hold the other's work.
//
// The service is dev-service over verified https on 127.0.0.1, as a player's
// recorder posts to the real one: a test CA made for the run, trusted through
// SSL_CERT_FILE, and TCP_NODELAY on the service's side as web servers set
// it. --plain-http posts over http instead (the recorder accepts it for this
// computer only); --nagle makes the service answer in two writes with
// Nagle's algorithm on, which shows any wait for a delayed ACK. The links to
// the simulator are TLS, as to a real client.
//
// Latency: every champion-select session the simulator pushes makes exactly
// one draft_state event from each poster, whose seq counts the draft's
// sessions from 1 (the "Create"). The k-th session push of the draft (from
// the simulator's @step lines, each with the wall-clock time in µs after its
// push) is matched to seq k and its arrival (dev-service --arrivals: rx_us).
// The match is checked against the session's own clock, which the event
// carries through: the timer's internalNowInEpochMs of seq k lies between
// pushes k-1 and k.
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
constexpr const char* kNodeSkipped = "skipped: node or ws not available";
constexpr const char* kUser = "bench-recorder";
constexpr const char* kPassword = "bench-password";
constexpr milliseconds kStartWait(20000);

struct Paths {
  std::string recorder = CORVANE_RECORDER_BIN;
  std::string lcu_sim = CORVANE_LCU_SIM_BIN;
  std::string dev_service = CORVANE_DEV_SERVICE_BIN;
  std::string tls_floor = CORVANE_TLS_FLOOR_BIN;
  std::string recv_floor = CORVANE_RECV_FLOOR_BIN;
  std::string job_floor = CORVANE_JOB_FLOOR_BIN;
  std::string node;  // empty: the first node on PATH
  std::string node_pipeline = CORVANE_NODE_PIPELINE;
  std::string node_modules = CORVANE_NODE_MODULES;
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
    std::printf("  %-38s %-34s target %-12s %s\n", what.c_str(), figure.c_str(), target.c_str(),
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
  unsigned long long runs = 0;  // times its living threads were put on a CPU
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
    unsigned long long ns = 0, wait_ns = 0, runs = 0;
    if (!(in >> ns >> wait_ns >> runs)) {
      s.thread_ns.clear();  // no scheduler counts here: ticks only
      return s;
    }
    s.thread_ns.emplace_back(std::atol(e->d_name), ns);
    s.runs += runs;
  }
  std::sort(s.thread_ns.begin(), s.thread_ns.end());
  return s;
}

// The CPU seconds between two samples, and how they were counted. The
// scheduler's count is exact but knows only living threads: it is used when
// every thread of the first sample still lives at the second (a thread
// started between them counts whole); else the ticks, 10 ms each. *runs:
// how often the threads were put on a CPU meanwhile, when the scheduler's
// count was used.
std::optional<double> CpuBetween(const CpuSample& a, const CpuSample& b, std::string* how,
                                 std::optional<unsigned long long>* runs = nullptr) {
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
    if (runs != nullptr) *runs = b.runs - a.runs;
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

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first executable `name` on PATH, or "".
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream in(path != nullptr ? path : "");
  for (std::string dir; std::getline(in, dir, ':');) {
    std::string p = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

std::string Ms(std::int64_t us) { return Format("%.2f ms", static_cast<double>(us) / 1000); }

// ---------------------------------------------------------------------------
// The figures of a busy round

// The session pushes of the draft, in order, with the wall-clock µs after
// each push and whether the busy step made it; all the frames pushed.
struct Pushes {
  struct Push {
    std::int64_t t_us;
    bool busy;
  };
  std::vector<Push> sessions;
  std::int64_t busy_sessions = 0;
  std::int64_t unrelated = 0;  // in the busy step
  std::int64_t frames = 0;     // every frame of the scenario
};

Pushes ReadPushes(const std::string& sim_out) {
  Pushes p;
  for (const std::string& line : Lines(sim_out)) {
    if (line.rfind("@step ", 0) != 0) continue;
    std::optional<Value> step = Decode(line.substr(6));
    if (!step) continue;
    bool busy = step->operator[]("do").text() == "busy";
    std::int64_t t = asInt((*step)["t_us"]).value_or(asInt((*step)["t_ms"]).value_or(0) * 1000);
    for (const Value& pushed : (*step)["pushed"].list()) {
      ++p.frames;
      std::string_view what = pushed.text();
      if (what == std::string("Create") + kSessionPush) p.sessions.clear();
      if (what == std::string("Create") + kSessionPush ||
          what == std::string("Update") + kSessionPush) {
        p.sessions.push_back({t, busy});
      } else if (busy) {
        ++p.unrelated;
      }
    }
  }
  for (const Pushes::Push& s : p.sessions) p.busy_sessions += s.busy ? 1 : 0;
  return p;
}

// The draft_state events a service took, with their arrival in µs.
struct Arrivals {
  struct Arrival {
    std::int64_t rx_us, seq, clock;
  };
  std::vector<Arrival> states;
  std::size_t events = 0;  // every event but heartbeats
};

Arrivals ReadArrivals(const std::string& path) {
  Arrivals out;
  for (const std::string& line : Lines(ReadAll(path))) {
    std::optional<Value> a = Decode(line);
    if (!a) continue;
    const Value& e = (*a)["event"];
    if (e["type"].text() == "heartbeat") continue;
    ++out.events;
    if (e["type"].text() != "draft_state") continue;
    out.states.push_back({asInt((*a)["rx_us"]).value_or(asInt((*a)["rx_ms"]).value_or(0) * 1000),
                          asInt(e["seq"]).value_or(0),
                          asInt(e["state"]["timer"]["internalNowInEpochMs"]).value_or(0)});
  }
  return out;
}

// One program's figures in one busy round.
struct Figures {
  bool ran = false;
  std::optional<double> cpu_pct;
  std::string how;
  long hwm_kb = -1;
  std::vector<std::int64_t> latency_us;  // sorted; the busy step's sessions
  std::size_t got = 0, expected = 0;     // draft states (posters) or frames
  std::size_t unmatched = 0, clock_mismatch = 0;
  std::string note;  // what the program said of itself
};

// Matches the arrivals to the pushes (seq k to the k-th session push).
void Match(const Pushes& p, const Arrivals& a, Figures* f) {
  f->got = a.states.size();
  f->expected = p.sessions.size();
  for (const Arrivals::Arrival& x : a.states) {
    if (x.seq < 1 || static_cast<std::size_t>(x.seq) > p.sessions.size()) {
      ++f->unmatched;
      continue;
    }
    const Pushes::Push& push = p.sessions[static_cast<std::size_t>(x.seq) - 1];
    std::int64_t before = x.seq >= 2 ? p.sessions[static_cast<std::size_t>(x.seq) - 2].t_us : 0;
    if (x.clock * 1000 > push.t_us || (x.clock + 1) * 1000 <= before) ++f->clock_mismatch;
    if (push.busy) f->latency_us.push_back(x.rx_us - push.t_us);
  }
  std::sort(f->latency_us.begin(), f->latency_us.end());
}

// The programs of a busy round, in the order they are printed.
enum Who { kRecorder, kJobFloor, kRecvFloor, kNode, kWhoCount };
const char* const kName[kWhoCount] = {"recorder", "job floor", "receive floor", "Node + ws"};

// ---------------------------------------------------------------------------
// The processes

class Bench {
 public:
  Bench(Paths paths, double seconds, int rounds)
      : paths_(std::move(paths)), seconds_(seconds), rounds_(rounds) {}
  ~Bench() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  bool Prepare(Run* run, bool https, bool nagle) {
    dir_ = testing::MakeTempDir();
    for (const std::string& p :
         {paths_.recorder, paths_.lcu_sim, paths_.dev_service, paths_.tls_floor, paths_.recv_floor,
          paths_.job_floor, paths_.scenario}) {
      if (::access(p.c_str(), R_OK) != 0) {
        run->Fail("missing " + p);
        return false;
      }
    }
    nagle_ = nagle;
    if (https) {
      const testing::TestCert cert = testing::MakeTestCert();
      if (!WriteAll(Path("service-cert.pem"), cert.cert_pem) ||
          !WriteAll(Path("service-key.pem"), cert.key_pem) ||
          !WriteAll(Path("service-ca.pem"), cert.ca_pem)) {
        run->Fail("cannot write the service's certificate");
        return false;
      }
      ca_file_ = Path("service-ca.pem");
    }
    // Node runs when it and the ws package are there.
    if (paths_.node.empty()) paths_.node = OnPath("node");
    node_ = !paths_.node.empty() && ::access(paths_.node_pipeline.c_str(), R_OK) == 0 &&
            ::access((paths_.node_modules + "/ws/package.json").c_str(), R_OK) == 0;
    return true;
  }

  bool node() const { return node_; }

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
    std::printf(
        "Idle: the recorder waiting for the League Client (no lockfile), %.0f s after its "
        "start-up\n",
        seconds_);
    Service svc;
    if (!StartService(run, "idle", &svc)) return;
    auto rec = StartRecorder(Path("no-client/lockfile"), "idle", svc.url);
    if (!rec->WaitForStdout("Waiting for the League Client", kStartWait)) {
      run->Fail("the recorder did not start: " + rec->Stdout() + rec->Stderr());
      return;
    }
    // Its start-up ends with the first heartbeat taken by the service; then
    // a moment for the answer to be read.
    auto until = std::chrono::steady_clock::now() + kStartWait;
    while (ReadAll(svc.arrivals).find("\"heartbeat\"") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    std::this_thread::sleep_for(milliseconds(500));
    auto t0 = std::chrono::steady_clock::now();
    CpuSample cpu0 = SampleCpu(rec->pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds_));
    CpuSample cpu1 = SampleCpu(rec->pid());
    double wall = Seconds(std::chrono::steady_clock::now() - t0);
    rec->Signal(SIGINT);
    testing::ProcessResult r = rec->Wait(kStartWait);
    StopService(&svc);
    std::string how;
    std::optional<unsigned long long> runs;
    std::optional<double> cpu = CpuBetween(cpu0, cpu1, &how, &runs);
    if (!cpu) {
      run->Fail("no CPU figures from /proc");
      return;
    }
    double pct = *cpu / wall * 100;
    std::printf("  %-34s %.1f ms in %.1f s (%s)\n", "user+system CPU", *cpu * 1000, wall,
                how.c_str());
    if (runs) {
      std::printf("  %-34s %llu (heartbeats and the sender's safety wake-ups)\n",
                  "times its threads ran", *runs);
    }
    run->Check("idle CPU after start-up, % of one core", Format("%.3f%%", pct), "< 0.02%",
               pct < 0.02);
    if (r.exit_code != 0) run->Fail("the recorder ended with " + std::to_string(r.exit_code));
  }

  // One busy round: every program side by side on one simulator stream.
  void Busy(Run* run, int round) {
    std::printf("Busy round %d of %d: champion select under load (scenario %s), %.0f s\n", round,
                rounds_, paths_.scenario.c_str(), seconds_);
    const std::string tag = "r" + std::to_string(round);
    Service svc[kWhoCount];
    for (Who w : {kRecorder, kJobFloor, kNode}) {
      if (w == kNode && !node_) continue;
      if (!StartService(run, tag + "-" + std::to_string(w), &svc[w])) return;
    }
    std::string sim_dir = Path(tag + "-client");
    ::mkdir(sim_dir.c_str(), 0700);
    const int listeners = node_ ? 3 : 2;
    Process::Options so;
    // The game's port is left alone (the scenario plays no game). The
    // scenario waits for the recorder and the other programs' sockets.
    so.args = {"--scenario",     paths_.scenario,
               "--dir",          sim_dir,
               "--live-port",    "0",
               "--listeners",    std::to_string(listeners),
               "--busy-seconds", Format("%.3f", seconds_)};
    so.env = testing::Environment({});
    Process sim(paths_.lcu_sim, so);
    if (!sim.WaitForStdout("client running on", kStartWait)) {
      run->Fail("lcu-sim did not start: " + sim.Stderr());
      return;
    }
    const std::string lockfile = sim_dir + "/lockfile";
    std::unique_ptr<Process> proc[kWhoCount];
    proc[kRecvFloor] = StartFloor(paths_.recv_floor, {lockfile}, {});
    proc[kJobFloor] = StartFloor(paths_.job_floor, {lockfile, svc[kJobFloor].url}, Account());
    if (node_) {
      std::vector<std::string> env = Account();
      env.push_back("NODE_PATH=" + paths_.node_modules);
      proc[kNode] = StartFloor(paths_.node, {paths_.node_pipeline, lockfile, svc[kNode].url}, env);
    }
    proc[kRecorder] = StartRecorder(lockfile, tag + "-recorder", svc[kRecorder].url);
    if (!sim.WaitForStdout(" busy for ", kStartWait)) {
      std::string said;
      for (auto& p : proc) said += p ? p->Stdout() + p->Stderr() : "";
      run->Fail("the busy step did not begin: " + sim.Stdout() + sim.Stderr() + said);
      return;
    }
    auto t0 = std::chrono::steady_clock::now();
    CpuSample cpu0[kWhoCount];
    for (int w = 0; w < kWhoCount; ++w) {
      if (proc[w]) cpu0[w] = SampleCpu(proc[w]->pid());
    }
    const milliseconds busy_wait(static_cast<std::int64_t>(seconds_ * 1000) + 30000);
    if (!sim.WaitForStdout(" busy: ", busy_wait)) {
      run->Fail("the busy step did not end: " + sim.Stderr());
      return;
    }
    const std::size_t expected = ReadPushes(sim.Stdout()).sessions.size();

    // Until every poster's draft_states have arrived (or a time-out): the
    // CPU window ends there, for all alike.
    auto all_in = [&]() {
      for (Who w : {kRecorder, kJobFloor, kNode}) {
        if (proc[w] && ReadArrivals(svc[w].arrivals).states.size() < expected) return false;
      }
      return true;
    };
    auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
    while (!all_in() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    CpuSample cpu1[kWhoCount];
    long hwm[kWhoCount] = {-1, -1, -1, -1};
    for (int w = 0; w < kWhoCount; ++w) {
      if (!proc[w]) continue;
      cpu1[w] = SampleCpu(proc[w]->pid());
      hwm[w] = testing::ProcStatusKb(proc[w]->pid(), "VmHWM");
    }
    double wall = Seconds(std::chrono::steady_clock::now() - t0);

    // The scenario ends the draft and closes the client, which ends the
    // floors; then the recorder is stopped.
    sim.WaitForExit(kStartWait);
    const Pushes pushes = ReadPushes(sim.Stdout());
    proc[kRecorder]->WaitForStdout("Draft ended.", milliseconds(5000));
    proc[kRecorder]->Signal(SIGINT);
    testing::ProcessResult result[kWhoCount];
    for (int w = 0; w < kWhoCount; ++w) {
      if (proc[w]) result[w] = proc[w]->Wait(kStartWait);
    }
    for (Who w : {kRecorder, kJobFloor, kNode}) {
      if (proc[w]) StopService(&svc[w]);
    }

    std::printf(
        "  %-34s %lld session updates, %lld unrelated events in %.1f s (%lld frames in "
        "all)\n",
        "pushed", static_cast<long long>(pushes.busy_sessions),
        static_cast<long long>(pushes.unrelated), seconds_, static_cast<long long>(pushes.frames));
    for (int w = 0; w < kWhoCount; ++w) {
      if (!proc[w]) continue;
      Figures& f = figures_[w].emplace_back();
      f.ran = true;
      std::string how;
      f.cpu_pct = CpuBetween(cpu0[w], cpu1[w], &how);
      if (f.cpu_pct) *f.cpu_pct = *f.cpu_pct / wall * 100;
      f.how = how;
      f.hwm_kb = hwm[w];
      if (w == kRecvFloor) {
        f.got = static_cast<std::size_t>(std::atoll(Field(result[w].out, "messages").c_str()));
        f.expected = static_cast<std::size_t>(pushes.frames);
      } else {
        Arrivals a = ReadArrivals(svc[w].arrivals);
        Match(pushes, a, &f);
        if (w == kRecorder) recorder_events_ = a.events;
      }
      if (w == kRecorder) {
        if (result[w].exit_code != 0) {
          run->Fail("the recorder ended with " + std::to_string(result[w].exit_code));
        }
      } else if (result[w].exit_code != 0) {
        run->Fail(std::string(kName[w]) + ": " + result[w].out + result[w].err);
      } else if (w != kRecvFloor) {
        for (const char* name : {"posts", "accepted", "reconnects"}) {
          std::string v = Field(result[w].out, name);
          if (!v.empty()) f.note += (f.note.empty() ? "" : ", ") + std::string(name) + " " + v;
        }
      }
      PrintRound(static_cast<Who>(w), f);
      if (f.unmatched + f.clock_mismatch > 0) {
        run->Fail(std::string(kName[w]) + ": draft_state events did not match their pushes");
      }
    }
    std::printf("  %-34s %s over %.1f s\n", "CPU counted by",
                figures_[kRecorder].back().how.c_str(), wall);
    std::printf("  %-34s %zu (draft_start, game_info, draft_end and draft_state)\n",
                "recorder: all events delivered", recorder_events_);
  }

  // Medians over the rounds, and the targets.
  void Summary(Run* run) {
    const std::vector<Figures>& rec = figures_[kRecorder];
    if (rec.empty()) return;
    std::printf("Busy, %zu round%s side by side (medians; latency max: the largest)\n", rec.size(),
                rec.size() == 1 ? "" : "s");
    double cpu[kWhoCount] = {-1, -1, -1, -1};
    double p99[kWhoCount] = {-1, -1, -1, -1};
    std::int64_t max_us[kWhoCount] = {-1, -1, -1, -1};
    bool whole[kWhoCount] = {true, true, true, true};
    for (int w = 0; w < kWhoCount; ++w) {
      const std::vector<Figures>& fs = figures_[w];
      if (fs.empty()) {
        if (w == kNode) std::printf("  %-34s %s\n", kName[w], kNodeSkipped);
        continue;
      }
      std::vector<double> c, hwm, p50s, p99s;
      for (const Figures& f : fs) {
        if (f.cpu_pct) c.push_back(*f.cpu_pct);
        if (f.hwm_kb > 0) hwm.push_back(static_cast<double>(f.hwm_kb));
        if (!f.latency_us.empty()) {
          p50s.push_back(static_cast<double>(Percentile(f.latency_us, 0.5)));
          p99s.push_back(static_cast<double>(Percentile(f.latency_us, 0.99)));
          max_us[w] = std::max(max_us[w], f.latency_us.back());
        }
        whole[w] = whole[w] && f.expected > 0 && f.got == f.expected;
      }
      cpu[w] = Median(c);
      p99[w] = Median(p99s);
      std::string latency = p50s.empty() ? "no posts"
                                         : "p50 " + Ms(static_cast<std::int64_t>(Median(p50s))) +
                                               ", p99 " + Ms(static_cast<std::int64_t>(p99[w])) +
                                               ", max " + Ms(max_us[w]);
      std::printf("  %-34s %.2f%% of one core, peak RSS %s, %s\n", kName[w], cpu[w],
                  Mib(static_cast<long>(Median(hwm))).c_str(), latency.c_str());
      if (w == kRecorder) {
        busy_hwm_kb_ = static_cast<long>(Median(hwm));
        latency_p99_us_ = static_cast<std::int64_t>(p99[w]);
        latency_max_us_ = max_us[w];
      }
    }
    // Each round's ratio, then their median: the programs of one round
    // shared its minute of the machine.
    auto ratio = [&](Who a, Who b) {
      std::vector<double> r;
      for (std::size_t i = 0; i < figures_[a].size() && i < figures_[b].size(); ++i) {
        const Figures& x = figures_[a][i];
        const Figures& y = figures_[b][i];
        if (x.cpu_pct && y.cpu_pct && *y.cpu_pct > 0) r.push_back(*x.cpu_pct / *y.cpu_pct);
      }
      return Median(r);
    };
    const double vs_job = ratio(kRecorder, kJobFloor);
    std::printf("  %-34s %.2fx the receive floor; the job floor %.2fx the receive floor\n",
                "recorder's busy CPU", ratio(kRecorder, kRecvFloor), ratio(kJobFloor, kRecvFloor));
    if (!figures_[kNode].empty()) {
      std::printf("  %-34s %.2fx the job floor\n", "Node + ws busy CPU", ratio(kNode, kJobFloor));
    }

    const std::size_t n = rec.size();
    auto all = [&](Who w) {
      std::size_t got = 0, expected = 0;
      for (const Figures& f : figures_[w]) {
        got += f.got;
        expected += f.expected;
      }
      return std::to_string(got) + " of " + std::to_string(expected);
    };
    run->Check("draft_state events delivered", all(kRecorder), "all", whole[kRecorder]);
    run->Check("job floor: draft states delivered", all(kJobFloor), "all", whole[kJobFloor]);
    run->Check("receive floor: frames received", all(kRecvFloor), "all", whole[kRecvFloor]);
    if (!figures_[kNode].empty()) {
      run->Check("Node + ws: draft states delivered", all(kNode), "all", whole[kNode]);
    }
    if (cpu[kRecorder] >= 0) {
      run->Check("busy CPU, % of one core", Format("%.2f%%", cpu[kRecorder]), "< 1%",
                 cpu[kRecorder] < 1);
    }
    if (vs_job > 0) {
      run->Check("busy CPU / job floor", Format("%.2fx", vs_job), "<= 1.3x", vs_job <= 1.3);
    }
    if (p99[kRecorder] >= 0) {
      run->Check("latency p99", Ms(latency_p99_us_), "< 5 ms", latency_p99_us_ < 5000);
      run->Check("latency max", Ms(latency_max_us_), "< 15 ms", latency_max_us_ < 15000);
      if (p99[kJobFloor] > 0) {
        const double r = p99[kRecorder] / p99[kJobFloor];
        run->Check("latency p99 / job floor's", Format("%.2fx", r), "<= 2x", r <= 2);
      }
      if (p99[kNode] > 0) {
        run->Check("latency p99 - Node's", Format("%+.2f ms", (p99[kRecorder] - p99[kNode]) / 1000),
                   "<= 0", p99[kRecorder] <= p99[kNode]);
      }
    } else {
      run->Fail("no latency figures");
    }
    if (n < static_cast<std::size_t>(rounds_)) run->Fail("a busy round did not finish");
  }

  void Memory(Run* run) {
    if (floor_kb_ <= 0 || busy_hwm_kb_ <= 0) return;
    std::printf("Memory: the recorder's peak against the floor\n");
    double ratio = static_cast<double>(busy_hwm_kb_) / static_cast<double>(floor_kb_);
    run->Check("recorder peak RSS / floor",
               Mib(busy_hwm_kb_) + " / " + Mib(floor_kb_) + Format(" = %.2fx", ratio), "<= 1.3x",
               ratio <= 1.3);
  }

 private:
  struct Service {
    std::unique_ptr<Process> proc;
    std::string url;
    std::string arrivals;
  };

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::vector<std::string> Account() const {
    std::vector<std::string> set = {"CORVANE_USER=" + std::string(kUser),
                                    "CORVANE_PASSWORD=" + std::string(kPassword)};
    // The run's CA is the only one trusted: the service's certificate is
    // checked as a real one would be.
    if (!ca_file_.empty()) {
      set.push_back("SSL_CERT_FILE=" + ca_file_);
      set.push_back("SSL_CERT_DIR=" + Path("no-cert-dir"));
    }
    return set;
  }

  // A local service of its own for one poster (or the idle phase).
  bool StartService(Run* run, const std::string& name, Service* out) {
    Process::Options o;
    out->arrivals = Path(name + "-arrivals.jsonl");
    o.args = {"--user",     kUser,         "--password",
              kPassword,    "--port-file", Path(name + ".port"),
              "--arrivals", out->arrivals};
    if (!ca_file_.empty()) {
      o.args.insert(o.args.end(),
                    {"--tls-cert", Path("service-cert.pem"), "--tls-key", Path("service-key.pem")});
    }
    if (nagle_) o.args.push_back("--nagle");
    o.env = testing::Environment({});
    out->proc = std::make_unique<Process>(paths_.dev_service, o);
    std::string port;
    if (!WaitForFile(Path(name + ".port"), kStartWait, &port)) {
      run->Fail("dev-service did not start: " + out->proc->Stderr());
      return false;
    }
    out->url = std::string(ca_file_.empty() ? "http" : "https") +
               "://127.0.0.1:" + port.substr(0, port.find('\n'));
    return true;
  }

  void StopService(Service* s) {
    if (!s->proc) return;
    s->proc->Signal(SIGINT);
    s->proc->Wait(kStartWait);
  }

  std::unique_ptr<Process> StartRecorder(const std::string& lockfile, const std::string& name,
                                         const std::string& url) {
    std::string home = Path(name);
    ::mkdir(home.c_str(), 0700);
    Process::Options o;
    o.args = {"-config", home + "/corvane-recorder.json"};
    std::vector<std::string> set = Account();
    set.push_back("LCU_LOCKFILE=" + lockfile);
    set.push_back("CORVANE_URL=" + url);
    o.env = testing::Environment(set, {"CORVANE_CONFIG"});
    o.cwd = home;
    return std::make_unique<Process>(paths_.recorder, o);
  }

  std::unique_ptr<Process> StartFloor(const std::string& program, std::vector<std::string> args,
                                      const std::vector<std::string>& env) {
    Process::Options o;
    o.args = std::move(args);
    o.env = testing::Environment(env);
    return std::make_unique<Process>(program, o);
  }

  void PrintRound(Who w, const Figures& f) {
    std::string cpu = f.cpu_pct ? Format("%.2f%%", *f.cpu_pct) : "no CPU figure";
    std::string latency = f.latency_us.empty() ? std::string("no posts")
                                               : "p50 " + Ms(Percentile(f.latency_us, 0.5)) +
                                                     ", p99 " + Ms(Percentile(f.latency_us, 0.99)) +
                                                     ", max " + Ms(f.latency_us.back());
    std::string what = w == kRecvFloor ? " frames received" : " draft states delivered";
    std::printf(
        "  %-14s CPU %-7s RSS %-9s %s; %zu of %zu%s%s\n", kName[w], cpu.c_str(),
        Mib(f.hwm_kb).c_str(), latency.c_str(), f.got, f.expected, what.c_str(),
        f.unmatched + f.clock_mismatch > 0
            ? Format(" (%.0f unmatched, %.0f against the session's own clock)",
                     static_cast<double>(f.unmatched), static_cast<double>(f.clock_mismatch))
                  .c_str()
            : "");
    if (!f.note.empty()) std::printf("  %-14s %s\n", "", f.note.c_str());
  }

  Paths paths_;
  double seconds_;
  int rounds_;
  bool nagle_ = false;
  bool node_ = false;
  std::string dir_;
  std::string ca_file_;                      // empty over plain http
  std::vector<Figures> figures_[kWhoCount];  // by program, one per round
  std::size_t recorder_events_ = 0;
  long floor_kb_ = -1;
  long busy_hwm_kb_ = -1;
  std::int64_t latency_p99_us_ = -1, latency_max_us_ = -1;
  std::string protocol_;
};

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane;
  bench::Paths paths;
  double seconds = 60;
  std::int64_t rounds = 3;
  bool strict = false, plain_http = false, nagle = false;
  tools::Flags flags("corvane_e2e_bench");
  flags.Switch("plain-http", &plain_http, "post to the service over plain http, not https");
  flags.Switch("nagle", &nagle,
               "the service answers in two writes with Nagle's algorithm on (delayed-ACK waits)");
  flags.Double("seconds", &seconds, "length of the idle phase and of each busy round (default 60)");
  flags.Int("rounds", &rounds, "busy rounds, each side by side with the floors (default 3)");
  flags.Switch("strict", &strict, "exit 1 when a target is missed");
  flags.String("recorder", &paths.recorder, "the recorder program");
  flags.String("lcu-sim", &paths.lcu_sim, "the League Client simulator");
  flags.String("dev-service", &paths.dev_service, "the local event service");
  flags.String("tls-floor", &paths.tls_floor, "the memory floor program");
  flags.String("recv-floor", &paths.recv_floor, "the receive floor program");
  flags.String("job-floor", &paths.job_floor, "the job floor program");
  flags.String("node", &paths.node, "Node.js (default: node on PATH)");
  flags.String("node-pipeline", &paths.node_pipeline, "the Node.js + ws pipeline");
  flags.String("node-modules", &paths.node_modules, "the folder that holds the ws package");
  flags.String("scenario", &paths.scenario, "the busy scenario");
  bool help = false;
  std::string err;
  if (!flags.Parse(platform::Arguments(argc, argv), &help, &err) || !(seconds > 0) ||
      seconds > 3600 || rounds < 1 || rounds > 100) {
    tools::PrintError("corvane_e2e_bench: " +
                      (err.empty() ? "--seconds is 0 to 3600, --rounds 1 to 100" : err));
    tools::PrintError(flags.Usage());
    return 2;
  }
  if (help) {
    tools::PrintLine(flags.Usage());
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  bench::Run run;
  bench::Bench b(paths, seconds, static_cast<int>(rounds));
  std::printf("corvane end-to-end bench: %s; service dev-service over %s on 127.0.0.1%s\n",
              paths.recorder.c_str(),
              plain_http ? "plain http" : "verified https (test CA through SSL_CERT_FILE)",
              nagle ? ", answers in two writes with Nagle on" : "");
  if (b.Prepare(&run, !plain_http, nagle)) {
    if (!b.node()) std::printf("Node.js + ws pipeline: %s\n", bench::kNodeSkipped);
    b.Floor(&run);
    b.Idle(&run);
    for (int i = 1; i <= rounds && !run.failed; ++i) b.Busy(&run, i);
    b.Summary(&run);
    b.Memory(&run);
  }

  std::printf("\nTargets\n");
  bool all = true;
  for (const bench::Verdict& v : run.verdicts) {
    std::printf("  %-38s %-34s target %-12s %s\n", v.what.c_str(), v.figure.c_str(),
                v.target.c_str(), v.met ? "PASS" : "MISS");
    all = all && v.met;
  }
  if (run.failed) std::printf("  (a phase failed; see above)\n");
  if (run.failed) return 1;
  return strict && !all ? 1 : 0;
}
