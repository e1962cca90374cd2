// The recorder's hot paths, one core each: the event socket's pre-filter,
// a champion-select update from socket bytes to encoded records, a live
// game poll from body to encoded records, and the sender's batch cut and
// upload body. The figures and their targets are printed by targets.cc.
#include <benchmark/benchmark.h>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/documents.h"
#include "core/client/events.h"
#include "core/json/json.h"
#include "core/tracker.h"
#include "recorder/sender_internal.h"

namespace corvane::bench {
namespace {

constexpr std::string_view kSession = "6f1c2a9e-4b7d-4c3e-9a21-5d8e7f0b3c64";
constexpr std::int64_t kStartTs = 1734567890000;

// Encodes every record, as Sender::Send does once per record; the total
// size keeps the work from being optimised away.
std::size_t EncodeAll(const Events& events) {
  std::size_t n = 0;
  for (const Value& e : events) {
    std::optional<std::string> raw = Encode(e);
    n += raw ? raw->size() : 0;
  }
  return n;
}

void MustBe(benchmark::State& state, bool ok, const char* what) {
  if (!ok) state.SkipWithError(what);
}

// ---- The event socket's pre-filter on frames the recorder does not read ----

void BM_WantedUnwanted(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> frames;
  for (int v = 0; v < 4; ++v) frames.push_back(UnwantedFrame(size, v));
  for (const std::string& f : frames) MustBe(state, !wanted(f), "an unwanted frame passed");
  std::size_t bytes = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& f = frames[i++ & 3];
    benchmark::DoNotOptimize(wanted(f));
    bytes += f.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["frame_bytes"] = static_cast<double>(frames[0].size());
}
BENCHMARK(BM_WantedUnwanted)->Arg(2 * 1024)->Arg(64 * 1024);

// ---- A champion-select update: socket bytes to encoded records ----

// Sixteen successive updates of one draft, each about 25 KB.
constexpr std::size_t kSessionFrameBytes = 25 * 1024;

std::vector<std::string> SessionFrames() {
  std::vector<std::string> frames;
  for (int c = 1; c <= 16; ++c) frames.push_back(SessionFrame(c, kSessionFrameBytes));
  return frames;
}

// parseMessage -> OnSession -> Encode, in an open draft: each message gives
// one draft_state, as every update of a running champion select does.
void BM_SessionMessage(benchmark::State& state) {
  const std::vector<std::string> frames = SessionFrames();
  Tracker tracker{std::string(kSession)};
  std::int64_t ts = kStartTs;
  // The first message opens the draft; what is measured is the steady state.
  if (auto m = parseMessage(frames[0])) tracker.OnSession(m->kind, m->data, ts++);
  std::size_t bytes = 0, out = 0, i = 0;
  for (auto _ : state) {
    const std::string& f = frames[i++ % frames.size()];
    std::optional<message> m = parseMessage(f);
    if (!m) {
      state.SkipWithError("the session frame did not parse");
      break;
    }
    Events events = tracker.OnSession(m->kind, m->data, ts++);
    out += EncodeAll(events);
    bytes += f.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["frame_bytes"] = static_cast<double>(frames[0].size());
  state.counters["record_bytes"] =
      benchmark::Counter(static_cast<double>(out), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SessionMessage);

// Its parts, to tell where the time goes.
void BM_SessionDecode(benchmark::State& state) {
  const std::vector<std::string> frames = SessionFrames();
  std::size_t i = 0;
  for (auto _ : state) {
    std::optional<Value> v = Decode(frames[i++ % frames.size()]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SessionDecode);

// Reference points for Decode, the reader alone: with a handler that builds
// nothing, and building the reader's own document tree in one arena. The
// gap between these and BM_SessionDecode is what building our values costs.
struct NullHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  using ec = boost::json::error_code;
  using sv = boost::json::string_view;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(std::int64_t, sv, ec&) { return true; }
  bool on_uint64(std::uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

void BM_SessionReaderOnly(benchmark::State& state) {
  const std::vector<std::string> frames = SessionFrames();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& f = frames[i++ % frames.size()];
    boost::json::basic_parser<NullHandler> p(boost::json::parse_options{});
    boost::json::error_code ec;
    benchmark::DoNotOptimize(p.write_some(false, f.data(), f.size(), ec));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SessionReaderOnly);

void BM_SessionReaderArenaTree(benchmark::State& state) {
  const std::vector<std::string> frames = SessionFrames();
  std::size_t i = 0;
  for (auto _ : state) {
    boost::json::monotonic_resource arena;
    boost::json::value v = boost::json::parse(frames[i++ % frames.size()], &arena);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SessionReaderArenaTree);

void BM_SessionTrackEncode(benchmark::State& state) {
  std::vector<Value> docs;
  for (const std::string& f : SessionFrames()) docs.push_back(parseMessage(f)->data);
  Tracker tracker{std::string(kSession)};
  std::int64_t ts = kStartTs;
  tracker.OnSession("Update", docs[0], ts++);
  std::size_t out = 0, i = 0;
  for (auto _ : state) out += EncodeAll(tracker.OnSession("Update", docs[i++ % docs.size()], ts++));
  benchmark::DoNotOptimize(out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SessionTrackEncode);

// ---- A live game poll: body to encoded records ----

// A live document of a game at 25 minutes with 100 game events, about 60 KB.
constexpr std::size_t kLiveDocumentBytes = 60 * 1024;

// A tracker whose draft is still open when the game's first poll comes.
Tracker TrackerWithOpenDraft(std::int64_t ts) {
  Tracker t{std::string(kSession)};
  t.OnSession("Create", *Decode(R"({"myTeam":[],"actions":[]})"), ts);
  t.OnPhase("InProgress", ts + 1);
  return t;
}

// The first poll of a game: draft_end, game_live_start and a
// game_live_update with every one of the 100 game events new. The heaviest
// poll there is.
void BM_LivePollFirst(benchmark::State& state) {
  const std::string body = LiveDocument(1425.5, 100, kLiveDocumentBytes);
  std::size_t out = 0;
  std::int64_t ts = kStartTs;
  for (auto _ : state) {
    state.PauseTiming();
    Tracker tracker = TrackerWithOpenDraft(ts);
    state.ResumeTiming();
    std::optional<Value> doc = Decode(body);
    Events events = tracker.OnLiveGame(doc ? *doc : Value(), ts + 2);
    if (events.size() != 3) {
      state.SkipWithError("the first poll did not give draft_end, start and update");
      break;
    }
    out += EncodeAll(events);
    ts += 10;
  }
  state.counters["doc_bytes"] = static_cast<double>(body.size());
  state.counters["record_bytes"] =
      benchmark::Counter(static_cast<double>(out), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LivePollFirst)->Unit(benchmark::kMicrosecond);

// A later poll, 30 game seconds after the last update and without new game
// events: one game_live_update of ten players.
void BM_LivePollPeriodic(benchmark::State& state) {
  constexpr int kPolls = 64;
  std::vector<std::string> bodies;
  for (int k = 0; k < kPolls; ++k)
    bodies.push_back(LiveDocument(600.25 + 30.0 * k, 100, kLiveDocumentBytes));
  std::int64_t ts = kStartTs;
  std::optional<Tracker> tracker;
  int next = kPolls;
  std::size_t out = 0;
  for (auto _ : state) {
    if (next == kPolls) {
      state.PauseTiming();
      tracker.emplace(TrackerWithOpenDraft(ts));
      tracker->OnLiveGame(*Decode(bodies[0]), ts + 2);
      next = 1;
      state.ResumeTiming();
    }
    std::optional<Value> doc = Decode(bodies[static_cast<std::size_t>(next++)]);
    Events events = tracker->OnLiveGame(doc ? *doc : Value(), ts += 1000);
    if (events.size() != 1) {
      state.SkipWithError("a periodic poll did not give one update");
      break;
    }
    out += EncodeAll(events);
  }
  state.counters["doc_bytes"] = static_cast<double>(bodies[0].size());
  state.counters["record_bytes"] =
      benchmark::Counter(static_cast<double>(out), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LivePollPeriodic)->Unit(benchmark::kMicrosecond);

void BM_LiveDecode(benchmark::State& state) {
  const std::string body = LiveDocument(1425.5, 100, kLiveDocumentBytes);
  for (auto _ : state) {
    std::optional<Value> v = Decode(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_LiveDecode)->Unit(benchmark::kMicrosecond);

// ---- The sender: the next batch of 200 queued events and its upload body ----

// A sender (no worker, never online) whose queue holds 200 draft_state
// records of a real champion select, encoded by Send.
class QueuedSender {
 public:
  QueuedSender()
      : impl_(platform::Env::Default(), Settings{"https://127.0.0.1:9", "bench", "secret"},
              std::string(kSession),
              (std::filesystem::temp_directory_path() / "corvane-bench-no-such-folder" /
               "corvane-recorder-spool.jsonl")
                  .string(),
              Options{}) {
    Tracker tracker{std::string(kSession)};
    std::vector<std::string> frames = SessionFrames();
    std::int64_t ts = kStartTs;
    while (impl_.Pending() < 200) {
      std::optional<message> m = parseMessage(frames[impl_.Pending() % frames.size()]);
      for (const Value& e : tracker.OnSession(m->kind, m->data, ts++)) {
        if (asString(e["type"]) == "draft_state" && impl_.Pending() < 200) impl_.Send(e);
      }
    }
  }
  SenderImpl& impl() { return impl_; }

 private:
  SenderImpl impl_;
};

void BM_Peek200(benchmark::State& state) {
  QueuedSender s;
  std::size_t n = 0;
  for (auto _ : state) {
    std::vector<queued> batch = s.impl().peek();
    n = batch.size();
    benchmark::DoNotOptimize(batch);
  }
  state.counters["batch_events"] = static_cast<double>(n);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_Peek200)->Unit(benchmark::kMicrosecond);

void BM_Envelope200(benchmark::State& state) {
  QueuedSender s;
  const std::vector<queued> batch = s.impl().peek();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = sender_internal::envelope(kSession, batch);
    bytes += body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["batch_events"] = static_cast<double>(batch.size());
  state.counters["body_bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Envelope200)->Unit(benchmark::kMicrosecond);

void BM_PeekEnvelope200(benchmark::State& state) {
  QueuedSender s;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<queued> batch = s.impl().peek();
    std::string body = sender_internal::envelope(kSession, batch);
    bytes += body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PeekEnvelope200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench
