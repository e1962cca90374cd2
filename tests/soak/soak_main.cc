// corvane_soak: the recorder under random faults for a while, from a seed.
//
//   corvane_soak [--seed N] [--minutes X] [--keep]
//
// Runs the built recorder against lcu-sim (a generated scenario: several
// drafts in a row, event socket drops, client restarts, unrelated events)
// and dev-service with --chaos (5xx answers, answers that never come, 401,
// 413, connections closed without an answer, outages), and kills the
// recorder with SIGKILL at random moments, starting it again on the same
// spool file. Then it judges what the service took (soak/oracle.h).
//
// The oracle. Every champion-select session the simulator pushes carries its
// own wall-clock stamp (timer.internalNowInEpochMs, taken when the step is
// applied), and the simulator prints each step's time after its pushes; so
// every draft_state the service took names the one client step whose
// session it carries, and the scenario says what that session held (how
// many bans and picks, the timer phase). Each pushed session must reach the
// service at least once, except:
//   - it was pushed while no recorder was connected (killed and not yet
//     back, or reconnecting after a socket drop or a client restart): no
//     recorder ever saw it, though the snapshot of the next one may carry it;
//   - it was refused with 413 in an upload of its own: the sender drops such
//     an event by design and says so; the service's log names the event,
//     and the consoles' drop messages are counted against those answers;
//   - it was on its way into a recorder that was killed: pushed less than a
//     couple of seconds before the SIGKILL and newer than anything that run
//     delivered. Everything the sender queued is in its spool file before
//     it is sent, so nothing older may be missing.
// Within each draft id the states arrive with rising seq and never go back
// to an older client step; a seq may be missing only when that very event
// was dropped after a 413. An event may arrive twice only when it stood in
// the spool file that a killed or stopped recorder left behind. Each new run
// must report exactly the events its predecessor's spool file held. Every
// run ends by the soak's own signal (SIGKILL, or SIGINT with exit code 0)
// with nothing on standard error, and the last one leaves no spool file.
// The memory of the last, longest run is sampled from /proc; its late
// samples are compared with its early ones.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cli.h"
#include "core/json/json.h"
#include "dev-service/envelope.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/system.h"
#include "soak/oracle.h"
#include "soak/scenario_gen.h"
#include "support/process.h"

namespace corvane::soak {
namespace {

using std::chrono::milliseconds;
using testing::Process;

constexpr const char* kSpoolName = "corvane-recorder-spool.jsonl";
constexpr milliseconds kPoll(25);
constexpr std::int64_t kRssEveryMs = 500;
// Memory: the last run's late samples may exceed its early ones by this much.
constexpr double kRssFactor = 1.3;
constexpr std::int64_t kRssSlackKb = 8 * 1024;

void Say(const std::string& line) { tools::PrintLine("soak: " + line); }

std::int64_t Now() { return tools::NowMs(); }

void Sleep(std::int64_t ms) { std::this_thread::sleep_for(milliseconds(ms)); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The spool file's lines as the sender reads them: trimmed, JSON objects only.
std::vector<std::string> SpoolLines(const std::string& path, bool* exists) {
  std::string text, err;
  *exists = platform::ReadWholeFile(path, &text, &err);
  std::vector<std::string> out;
  for (std::string line : Lines(text)) {
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.empty()) continue;
    std::optional<Value> v = Decode(line, nullptr, true);
    if (v && v->is_object()) out.push_back(line);
  }
  return out;
}

std::int64_t Median(std::vector<std::int64_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Sample {
  std::size_t life;
  std::int64_t t_ms;
  std::int64_t kb;
};

class Soak {
 public:
  Soak(std::uint64_t seed, double minutes, bool keep)
      : seed_(seed), minutes_(minutes), keep_(keep), rng_(seed * 0x9E3779B97F4A7C15ULL + 1) {}

  int Run() {
    work_ = testing::MakeTempDir();
    sim_dir_ = work_ + "/client";
    rec_dir_ = work_ + "/recorder";
    std::system(("mkdir -p '" + sim_dir_ + "' '" + rec_dir_ + "'").c_str());
    spool_ = rec_dir_ + "/" + kSpoolName;
    const std::int64_t total_ms = static_cast<std::int64_t>(minutes_ * 60000);
    scenario_ = GenerateScenario(seed_, std::max<std::int64_t>(20000, total_ms / 2));
    std::string scenario_file = work_ + "/scenario.json";
    {
      std::ofstream f(scenario_file, std::ios::binary);
      f << scenario_.json;
    }
    Say("seed " + std::to_string(seed_) + ", " + tools::ClockText() + ", " +
        std::to_string(scenario_.drafts) + " drafts in " + std::to_string(scenario_.steps.size()) +
        " steps (" + std::to_string(scenario_.planned_ms / 1000) + " s of waits), " +
        std::to_string(scenario_.socket_drops) + " socket drops, " +
        std::to_string(scenario_.client_restarts) + " client restarts; folder " + work_);
    testing::ProcessResult check = testing::RunProcess(
        CORVANE_LCU_SIM_BIN, Opts({"--scenario", scenario_file, "--check"}), milliseconds(20000));
    if (check.exit_code != 0) return Abort("the generated scenario is refused: " + check.err);

    if (!StartService()) return Abort("dev-service did not start: " + service_->Stderr());
    StartRecorder();
    sim_ = std::make_unique<Process>(
        CORVANE_LCU_SIM_BIN,
        Opts({"--scenario", scenario_file, "--dir", sim_dir_, "--live-port", "0"}));
    const std::int64_t started = Now();
    const std::int64_t kill_until = started + scenario_.planned_ms * 6 / 10;
    std::int64_t next_kill = started + Between(6000, 16000);
    // How the next kill is aimed: at any moment, right after a session push
    // (its event on its way through the recorder), or in spool mode.
    enum class Aim { kAny, kPush, kSpool } aim = Aim::kAny;
    bool aimed = false;
    std::int64_t aim_until = 0;
    while (!sim_->WaitForExit(milliseconds(0))) {
      std::size_t pushes = played_pushes_;
      Watch();
      std::int64_t now = Now();
      if (now >= next_kill && now < kill_until) {
        if (!aimed) {
          int r = Between(0, 2);
          aim = r == 0 ? Aim::kAny : (r == 1 ? Aim::kPush : Aim::kSpool);
          aimed = true;
          aim_until = now + 15000;
        }
        bool fire = aim == Aim::kAny || now >= aim_until ||
                    (aim == Aim::kPush && played_pushes_ > pushes) ||
                    (aim == Aim::kSpool && InSpoolMode());
        if (fire) {
          if (aim == Aim::kPush) Sleep(Between(0, 30));
          if (aim == Aim::kSpool) Sleep(Between(0, 1500));
          KillRecorder();
          Sleep(Between(0, 1500));
          StartRecorder();
          aimed = false;
          next_kill = Now() + Between(6000, 20000);
        }
      }
      Sleep(kPoll.count());
    }
    Watch();
    testing::ProcessResult sim = sim_->Wait(milliseconds(5000));
    if (sim.exit_code != 0 || !sim.err.empty()) {
      failures_.push_back("lcu-sim ended with " + std::to_string(sim.exit_code) + ": " + sim.err);
    }
    Say("scenario played in " + std::to_string((Now() - started) / 1000) + " s with " +
        std::to_string(lives_.size() - 1) + " SIGKILLs; calming the service");

    Drain();
    service_->Signal(SIGINT);
    testing::ProcessResult svc = service_->Wait(milliseconds(15000));
    if (svc.exit_code != 0 || !svc.err.empty()) {
      failures_.push_back("dev-service ended with " + std::to_string(svc.exit_code) + ": " +
                          svc.err);
    }
    return Verdict(started);
  }

 private:
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  Process::Options Opts(std::vector<std::string> args) {
    Process::Options o;
    o.args = std::move(args);
    o.env = testing::Environment({}, {});
    o.cwd = work_;
    return o;
  }

  int Abort(const std::string& why) {
    Say("FAILED (seed " + std::to_string(seed_) + "): " + why);
    return 1;
  }

  bool StartService() {
    std::string err;
    unsigned char b[12];
    if (!platform::SecureRandom(b, sizeof b, &err)) return false;
    password_.clear();
    for (unsigned char c : b) password_ += "0123456789abcdef"[c & 15];
    std::string port_file = work_ + "/service-port";
    service_ = std::make_unique<Process>(
        CORVANE_DEV_SERVICE_BIN,
        Opts({"--user", "soak", "--password", password_, "--port-file", port_file, "--requests",
              work_ + "/requests.jsonl", "--chaos", std::to_string(seed_)}));
    for (int i = 0; i < 400; ++i) {
      std::string text;
      if (platform::ReadWholeFile(port_file, &text, &err) && !text.empty()) {
        url_ = "http://127.0.0.1:" + text.substr(0, text.find('\n'));
        return true;
      }
      if (service_->WaitForExit(milliseconds(25))) return false;
    }
    return false;
  }

  void StartRecorder() {
    Process::Options o;
    o.args = {"-config", rec_dir_ + "/corvane-recorder.json"};
    o.env = testing::Environment({"LCU_LOCKFILE=" + sim_dir_ + "/lockfile", "CORVANE_URL=" + url_,
                                  "CORVANE_USER=soak", "CORVANE_PASSWORD=" + password_},
                                 {"CORVANE_CONFIG"});
    o.cwd = rec_dir_;
    RecorderLife life;
    life.spawn_ms = Now();
    lives_.push_back(life);
    out_seen_ = 0;
    recorder_ = std::make_unique<Process>(CORVANE_RECORDER_BIN, o);
  }

  // Whether the running recorder's last word about its spool was spool mode.
  bool InSpoolMode() const {
    std::string out = recorder_->Stdout();
    auto last = [&](const char* text) {
      std::size_t at = out.rfind(text);
      return at == std::string::npos ? -1 : static_cast<std::int64_t>(at);
    };
    return std::max(last("Sender: server not reachable"),
                    last(" from the spool file will be sent first")) >
           last("Sender: caught up, the spool file is empty again");
  }

  // Reads what the simulator and the recorder printed since the last look,
  // samples the recorder's memory and notices a recorder that ended.
  void Watch() {
    std::string sim_out = sim_->Stdout();
    while (sim_seen_ < sim_out.size()) {
      std::size_t end = sim_out.find('\n', sim_seen_);
      if (end == std::string::npos) break;
      std::string line = sim_out.substr(sim_seen_, end - sim_seen_);
      sim_seen_ = end + 1;
      if (line.rfind("@step ", 0) != 0) {
        if (line.find("no recorder connected within") != std::string::npos) ++wait_timeouts_;
        continue;
      }
      std::optional<Value> v = Decode(line.substr(6), nullptr, true);
      if (!v) continue;
      PlayedStep p;
      p.index = static_cast<int>(asInt((*v)["i"]).value_or(-1));
      p.t_ms = asInt((*v)["t_ms"]).value_or(0);
      if (const List* pushed = asList((*v)["pushed"])) {
        for (const Value& u : *pushed) {
          std::string_view text = u.text();
          if (text.find("/lol-champ-select/v1/session") != std::string::npos &&
              text.rfind("Delete", 0) != 0) {
            p.session_pushed = true;
          }
        }
      }
      if (p.session_pushed) ++played_pushes_;
      played_.push_back(p);
    }
    std::string out = recorder_->Stdout();
    while (out_seen_ < out.size()) {
      std::size_t end = out.find('\n', out_seen_);
      if (end == std::string::npos) break;
      if (out.compare(out_seen_, end - out_seen_, "") != 0 &&
          out.substr(out_seen_, end - out_seen_).find("Connected to the League Client.") !=
              std::string::npos) {
        lives_.back().connected_ms.push_back(Now());
      }
      out_seen_ = end + 1;
    }
    std::int64_t now = Now();
    if (now - last_rss_ >= kRssEveryMs) {
      last_rss_ = now;
      std::int64_t kb = testing::ProcStatusKb(recorder_->pid(), "VmRSS");
      if (kb > 0) samples_.push_back({lives_.size() - 1, now, kb});
    }
    if (recorder_->WaitForExit(milliseconds(0))) {
      testing::ProcessResult r = recorder_->Wait(milliseconds(1000));
      failures_.push_back("recorder run " + std::to_string(lives_.size()) +
                          " ended by itself (exit code " + std::to_string(r.exit_code) +
                          ", signal " + std::to_string(r.signal) + "): " + r.err);
      EndLife(r, false);
      StartRecorder();
    }
  }

  void EndLife(const testing::ProcessResult& r, bool killed) {
    RecorderLife& l = lives_.back();
    l.killed = killed;
    l.out = r.out;
    l.spool_after = SpoolLines(spool_, &l.spool_file_after);
    if (!r.err.empty()) {
      failures_.push_back("recorder run " + std::to_string(lives_.size()) +
                          " wrote to standard error: " + r.err.substr(0, 400));
    }
  }

  void KillRecorder() {
    lives_.back().end_ms = Now();
    recorder_->Signal(SIGKILL);
    testing::ProcessResult r = recorder_->Wait(milliseconds(10000));
    if (r.signal != SIGKILL) {
      failures_.push_back("recorder run " + std::to_string(lives_.size()) +
                          " did not end by our SIGKILL (exit code " + std::to_string(r.exit_code) +
                          ", signal " + std::to_string(r.signal) + ")");
    }
    EndLife(r, true);
    const RecorderLife& l = lives_.back();
    Say("SIGKILL of run " + std::to_string(lives_.size()) + " after " +
        std::to_string((l.end_ms - l.spawn_ms) / 1000) + " s; its spool file holds " +
        std::to_string(l.spool_after.size()) + " events");
  }

  // Stops the recorder with SIGINT; true when it left no spool file.
  bool StopRecorder() {
    for (int i = 0; i < 10; ++i) Watch();
    lives_.back().end_ms = Now();
    recorder_->Signal(SIGINT);
    testing::ProcessResult r = recorder_->Wait(milliseconds(30000));
    if (r.exit_code != 0 || r.signal != 0) {
      failures_.push_back("recorder run " + std::to_string(lives_.size()) +
                          " did not stop cleanly on SIGINT (exit code " +
                          std::to_string(r.exit_code) + ", signal " + std::to_string(r.signal) +
                          ")");
    }
    EndLife(r, false);
    return !lives_.back().spool_file_after;
  }

  // Ends the random faults, waits until the service holds every event the
  // recorder made and stops it; a stop that leaves events in the spool file
  // is followed by a new run that sends them.
  void Drain() {
    auto http = platform::NewHttpClient({platform::TlsMode::kVerified, milliseconds(5000)});
    bool calm = false;
    for (std::int64_t until = Now() + 60000; !calm && Now() < until;) {
      platform::HttpRequest req{"POST", url_ + "/chaos/calm", {}, "{}", false};
      platform::HttpResponse resp;
      std::string err;
      calm = http->Do(req, nullptr, &resp, &err) && resp.status == 200;
      if (!calm) Sleep(200);
    }
    if (!calm) failures_.push_back("the service could not be calmed");
    for (int round = 0; round < 3; ++round) {
      // A request left hanging before the calm ends with the sender's 10 s
      // time-out, which may start spool mode; so look only after that.
      std::int64_t settle = Now() + 12000;
      std::int64_t give_up = Now() + 150000;
      std::set<std::string> queued;
      while (Now() < give_up) {
        Watch();
        if (Delivered(&queued) && Now() >= settle) break;
        Sleep(100);
      }
      if (StopRecorder()) return;
      Say("the stop kept events in the spool file; one more run sends them");
      StartRecorder();
    }
    failures_.push_back("the spool file was not emptied after three runs without faults");
  }

  // Whether the last event the running recorder queued has reached the
  // service: its spool file holds no event (the sender keeps each one there
  // until the service takes it, or drops it after a 413 of its own), and the
  // service's log holds every event the file was seen holding (`queued`,
  // gathered across calls).
  bool Delivered(std::set<std::string>* queued) {
    bool exists = false;
    std::vector<std::string> lines = SpoolLines(spool_, &exists);
    queued->insert(lines.begin(), lines.end());
    if (!lines.empty()) return false;
    std::set<std::string> taken;
    for (const ServiceRequest& q : ReadRequests(false)) {
      if (q.answer == "200" || (q.answer == "413" && q.events.size() == 1)) {
        taken.insert(q.events.begin(), q.events.end());
      }
    }
    return std::includes(taken.begin(), taken.end(), queued->begin(), queued->end());
  }

  // The service's request log; `report`: a broken line is a failure (a look
  // while the service runs may meet its last line half written).
  std::vector<ServiceRequest> ReadRequests(bool report) {
    std::vector<ServiceRequest> out;
    std::string text, err;
    platform::ReadWholeFile(work_ + "/requests.jsonl", &text, &err);
    for (const std::string& line : Lines(text)) {
      std::optional<Value> v = Decode(line, nullptr, true);
      if (!v) {
        if (report)
          failures_.push_back("the service's request log has a broken line: " +
                              line.substr(0, 120));
        continue;
      }
      ServiceRequest q;
      q.rx_ms = asInt((*v)["rx_ms"]).value_or(0);
      q.path = std::string(asString((*v)["path"]).value_or(""));
      q.session = std::string(asString((*v)["session"]).value_or(""));
      q.fault = std::string(asString((*v)["fault"]).value_or(""));
      q.answer = std::string((*v)["answer"].text());
      // The events' own texts, byte for byte, from the line itself.
      std::vector<std::string_view> raw;
      if (tools::service::RawEvents(line, &raw)) q.events.assign(raw.begin(), raw.end());
      out.push_back(std::move(q));
    }
    return out;
  }

  int Verdict(std::int64_t started) {
    OracleInput in;
    in.planned = scenario_.steps;
    in.played = played_;
    in.requests = ReadRequests(true);
    in.lives = lives_;
    OracleReport r = Judge(in);
    std::vector<std::string> failures = failures_;
    failures.insert(failures.end(), r.failures.begin(), r.failures.end());

    // Memory of the last run (the longest, with no SIGKILL): its late
    // quarter against its early quarter, after five seconds of warming up.
    std::size_t last_kill_life = 0;
    for (std::size_t i = 0; i < lives_.size(); ++i) {
      if (lives_[i].killed) last_kill_life = i + 1;
    }
    std::vector<std::int64_t> kb;
    std::int64_t peak = 0;
    for (const Sample& s : samples_) {
      peak = std::max(peak, s.kb);
      if (s.life == last_kill_life && s.t_ms - lives_[s.life].spawn_ms >= 5000) kb.push_back(s.kb);
    }
    std::string memory = "too few samples to judge";
    if (kb.size() >= 16) {
      std::size_t q = kb.size() / 4;
      std::int64_t early = Median(std::vector<std::int64_t>(kb.begin(), kb.begin() + q));
      std::int64_t late = Median(std::vector<std::int64_t>(kb.end() - q, kb.end()));
      memory = "RSS of the last run " + std::to_string(early / 1024) + " MiB early, " +
               std::to_string(late / 1024) + " MiB late (" + std::to_string(kb.size()) +
               " samples), peak of all runs " + std::to_string(peak / 1024) + " MiB";
      if (static_cast<double>(late) > static_cast<double>(early) * kRssFactor + kRssSlackKb) {
        failures.push_back("the recorder's memory grew: " + memory);
      }
    }

    Say("summary, seed " + std::to_string(seed_) + ", " + std::to_string((Now() - started) / 1000) +
        " s:");
    Say("  client: " + std::to_string(scenario_.drafts) + " drafts, " +
        std::to_string(r.client_states) + " session documents pushed, " +
        std::to_string(scenario_.socket_drops) + " socket drops, " +
        std::to_string(scenario_.client_restarts) + " client restarts, " +
        std::to_string(scenario_.noise) + " bursts of unrelated events");
    int kills = 0;
    for (const RecorderLife& l : lives_) kills += l.killed ? 1 : 0;
    Say("  recorder: " + std::to_string(lives_.size()) + " runs, " + std::to_string(kills) +
        " ended by SIGKILL");
    Say("  service: " + std::to_string(r.uploads) + " uploads, " + std::to_string(r.faults) +
        " faults, " + std::to_string(r.single_413) + " single-event 413s, " +
        std::to_string(r.events_received) + " distinct events in " +
        std::to_string(r.drafts_received) + " draft ids, " + std::to_string(r.duplicates) +
        " duplicate arrivals");
    Say("  states: " + std::to_string(r.states_received) + " delivered, " +
        std::to_string(r.unseen) + " pushed while no recorder was connected, " +
        std::to_string(r.lost_at_kill) + " on their way into a killed recorder, " +
        std::to_string(r.dropped_413) + " dropped after 413 (" + std::to_string(r.drop_lines) +
        " drop messages)");
    Say("  memory: " + memory);
    if (wait_timeouts_ > 0) {
      Say("  note: the simulator waited for the recorder in vain " +
          std::to_string(wait_timeouts_) + " times");
    }
    if (!failures.empty()) {
      for (const std::string& f : failures) Say("FAIL: " + f);
      Say("FAILED with " + std::to_string(failures.size()) + " failures; again with --seed " +
          std::to_string(seed_) + "; files kept in " + work_);
      return 1;
    }
    if (!keep_) std::system(("rm -rf '" + work_ + "'").c_str());
    Say("PASSED (seed " + std::to_string(seed_) + ")");
    return 0;
  }

  std::uint64_t seed_;
  double minutes_;
  bool keep_;
  std::mt19937_64 rng_;
  std::string work_, sim_dir_, rec_dir_, spool_, url_, password_;
  GeneratedScenario scenario_;
  std::unique_ptr<Process> service_, sim_, recorder_;
  std::vector<RecorderLife> lives_;
  std::vector<PlayedStep> played_;
  std::size_t played_pushes_ = 0;
  std::size_t sim_seen_ = 0, out_seen_ = 0;
  std::vector<Sample> samples_;
  std::int64_t last_rss_ = 0;
  int wait_timeouts_ = 0;
  std::vector<std::string> failures_;
};

}  // namespace
}  // namespace corvane::soak

int main(int argc, char** argv) {
  using namespace corvane;
  std::string seed_text;
  double minutes = 2;
  bool keep = false, help = false;
  tools::Flags flags("corvane_soak");
  flags.String("seed", &seed_text, "the seed of every random choice (default: a fresh one)");
  flags.Double("minutes", &minutes, "about how long the soak runs (default 2)");
  flags.Switch("keep", &keep, "keep the work folder even when everything passed");
  std::string err;
  if (!flags.Parse(platform::Arguments(argc, argv), &help, &err) || !(minutes > 0)) {
    tools::PrintError("corvane_soak: " + (err.empty() ? "--minutes must be above 0" : err));
    tools::PrintError(flags.Usage());
    return 2;
  }
  if (help) {
    tools::PrintLine(flags.Usage());
    return 0;
  }
  std::uint64_t seed = 0;
  if (seed_text.empty()) {
    unsigned char b[4];
    if (!platform::SecureRandom(b, sizeof b, &err)) return 2;
    seed =
        (std::uint64_t{b[0]} << 24 | std::uint64_t{b[1]} << 16 | std::uint64_t{b[2]} << 8 | b[3]);
  } else {
    std::int64_t n = 0;
    if (!tools::ParseInt(seed_text, &n) || n < 0) {
      tools::PrintError("corvane_soak: --seed takes a whole number from 0");
      return 2;
    }
    seed = static_cast<std::uint64_t>(n);
  }
  // The children's ends are the soak's business; a SIGPIPE must not end it.
  ::signal(SIGPIPE, SIG_IGN);
  return soak::Soak(seed, minutes, keep).Run();
}
