// The spool journal: what keeping every queued event in the spool file costs
// the sender, on a real file in a folder of the benchmark's own. Each event
// is in the file before Send returns and leaves it once the service has
// taken it (SenderImpl::consume), as in a running recorder; no worker and no
// service here, so only the file's share is measured.
//
// Besides the time, each run reports what it wrote (write_bytes_per_event,
// from the process's own write count in /proc/self/io where the system has
// one) and the longest single consume (max_consume_us), the time the
// sender's lock is held against intake.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/documents.h"
#include "core/client/events.h"
#include "core/json/json.h"
#include "core/tracker.h"
#include "recorder/sender_internal.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSession = "6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64";
constexpr std::int64_t kStartTs = 1734567890000;

// A folder of its own under the system's temporary folder, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("corvane-spool-bench-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string spool() const { return (path_ / "corvane-recorder-spool.jsonl").string(); }

 private:
  fs::path path_;
};

// Bytes this process has handed to write calls so far ("wchar" of
// /proc/self/io), or nothing where the system does not say.
std::optional<std::uint64_t> WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

// draft_state records of a champion select, as the tracker makes them from
// 25 KB session frames (about 2 KB each once trimmed and encoded).
std::vector<Value> DraftStates(std::size_t n) {
  std::vector<std::string> frames;
  for (int c = 1; c <= 16; ++c) frames.push_back(SessionFrame(c, 25 * 1024));
  Tracker tracker{std::string(kSession)};
  std::int64_t ts = kStartTs;
  std::vector<Value> out;
  std::size_t i = 0;
  while (out.size() < n) {
    std::optional<message> m = parseMessage(frames[i++ % frames.size()]);
    for (const Value& e : tracker.OnSession(m->kind, m->data, ts++)) {
      if (asString(e["type"]) == "draft_state" && out.size() < n) out.push_back(e);
    }
  }
  return out;
}

// A sender that reads the spool file and writes it as the program's does.
void MakeSender(std::optional<SenderImpl>* s, const std::string& spool) {
  s->emplace(platform::Env::Default(), Settings{"https://127.0.0.1:9", "bench", "secret"},
             std::string(kSession), spool, Options{});
}

void ReportWrites(benchmark::State& state, std::optional<std::uint64_t> before,
                  std::int64_t events) {
  std::optional<std::uint64_t> after = WrittenBytes();
  if (!before || !after || events <= 0) return;
  state.counters["write_bytes_per_event"] =
      static_cast<double>(*after - *before) / static_cast<double>(events);
}

// A busy draft with the service keeping up: every event is queued, goes out
// on its own and is taken; the queue is empty again after each.
void BM_SpoolEventTakenAtOnce(benchmark::State& state) {
  Scratch dir;
  const std::vector<Value> events = DraftStates(64);
  std::optional<SenderImpl> s;
  MakeSender(&s, dir.spool());
  std::optional<std::uint64_t> before = WrittenBytes();
  std::size_t i = 0;
  for (auto _ : state) {
    s->Send(events[i++ % events.size()]);
    s->consume(1, true);
  }
  ReportWrites(state, before, state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpoolEventTakenAtOnce)->Unit(benchmark::kMicrosecond);

// The same without the file: what Send and consume do besides the journal
// (encoding the record once, the queue under its lock). The journal's own
// cost per event is BM_SpoolEventTakenAtOnce less this.
void BM_SpoolReferenceWithoutFile(benchmark::State& state) {
  const std::vector<Value> events = DraftStates(64);
  std::mutex mu;
  std::deque<queued> queue;
  std::size_t i = 0;
  for (auto _ : state) {
    const Value& e = events[i++ % events.size()];
    std::optional<std::string> raw = Encode(e);
    {
      std::lock_guard<std::mutex> lock(mu);
      queue.push_back(queued{eventType(e), std::move(*raw)});
    }
    std::lock_guard<std::mutex> lock(mu);
    queue.pop_front();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpoolReferenceWithoutFile)->Unit(benchmark::kMicrosecond);

// Events queued in a burst and taken in batches of `range(0)`: per event.
void BM_SpoolEventsTakenInBatches(benchmark::State& state) {
  Scratch dir;
  const std::size_t batch = static_cast<std::size_t>(state.range(0));
  const std::vector<Value> events = DraftStates(batch);
  std::optional<SenderImpl> s;
  MakeSender(&s, dir.spool());
  std::optional<std::uint64_t> before = WrittenBytes();
  for (auto _ : state) {
    for (const Value& e : events) s->Send(e);
    s->consume(batch, true);
  }
  ReportWrites(state, before, state.iterations() * static_cast<std::int64_t>(batch));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}
BENCHMARK(BM_SpoolEventsTakenInBatches)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

// A spool file of `range(0)` events left by an outage, read at the start and
// drained in batches of 200 as the service takes them. Per event, so a cost
// in proportion to the file gives the same figure for every size.
void BM_SpoolDrain(benchmark::State& state) {
  Scratch dir;
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<Value> events = DraftStates(n);
  std::string content;
  for (const Value& e : events) content += *Encode(e) + "\n";
  std::uint64_t written = 0;
  bool counted = true;
  double longest_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream f(dir.spool(), std::ios::binary | std::ios::trunc);
      f << content;
    }
    std::optional<SenderImpl> s;
    MakeSender(&s, dir.spool());
    if (s->Pending() != n) {
      state.SkipWithError("the spool file did not give its events");
      break;
    }
    std::optional<std::uint64_t> before = WrittenBytes();
    state.ResumeTiming();
    while (s->Pending() > 0) {
      auto start = std::chrono::steady_clock::now();
      s->consume(200, true);
      std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      longest_us = std::max(longest_us, took.count());
    }
    state.PauseTiming();
    std::optional<std::uint64_t> after = WrittenBytes();
    if (before && after) {
      written += *after - *before;
    } else {
      counted = false;
    }
    s.reset();
    state.ResumeTiming();
  }
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(n);
  if (counted && total > 0) {
    state.counters["write_bytes_per_event"] = static_cast<double>(written) / total;
  }
  state.counters["file_mb"] = static_cast<double>(content.size()) / 1e6;
  state.counters["max_consume_us"] = longest_us;
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_SpoolDrain)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvane::bench
