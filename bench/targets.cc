// The benchmark program's main: runs the benchmarks with the usual console
// output, then prints each figure that has a target beside it, PASS or MISS.
// Exit status 0 unless a benchmark failed; with --strict, also 1 when a
// target was missed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Metric { kBytesPerSecond, kItemsPerSecond, kMicrosPerIteration };

struct Target {
  const char* benchmark;  // the run's name
  const char* what;
  Metric metric;
  double bound;  // at least this (per second) or at most this (microseconds)
};

// What a player must never notice: the socket reader keeps up with the
// client's busiest traffic, a whole champion select is handled long before
// the next update, and a live poll takes far less than its 5 s period.
constexpr Target kTargets[] = {
    {"BM_WantedUnwanted/2048", "pre-filter, unwanted 2 KB frames", Metric::kBytesPerSecond, 2e9},
    {"BM_WantedUnwanted/65536", "pre-filter, unwanted 64 KB frames", Metric::kBytesPerSecond, 2e9},
    {"BM_SessionMessage", "session message to records", Metric::kItemsPerSecond, 10000},
    {"BM_LivePollFirst", "live poll, first of a game", Metric::kMicrosPerIteration, 1000},
    {"BM_LivePollPeriodic", "live poll, periodic update", Metric::kMicrosPerIteration, 1000},
};

// Figures without a target, printed for the record.
constexpr const char* kInformational[] = {"BM_Peek200", "BM_Envelope200", "BM_PeekEnvelope200"};

double Figure(const benchmark::BenchmarkReporter::Run& run, Metric m) {
  auto counter = [&run](const char* name) {
    auto it = run.counters.find(name);
    return it == run.counters.end() ? 0.0 : it->second.value;
  };
  switch (m) {
    case Metric::kBytesPerSecond:
      return counter("bytes_per_second");
    case Metric::kItemsPerSecond:
      return counter("items_per_second");
    case Metric::kMicrosPerIteration:
      return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMicrosecond) /
             benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
  return 0;
}

std::string Format(double v, Metric m) {
  char buf[64];
  switch (m) {
    case Metric::kBytesPerSecond:
      std::snprintf(buf, sizeof buf, "%.2f GB/s", v / 1e9);
      break;
    case Metric::kItemsPerSecond:
      std::snprintf(buf, sizeof buf, "%.0f /s", v);
      break;
    case Metric::kMicrosPerIteration:
      std::snprintf(buf, sizeof buf, "%.1f us", v);
      break;
  }
  return buf;
}

// The console reporter, keeping each benchmark's figures for the summary:
// the best of its repetitions, which is what is held against the target, and
// their median. On a shared machine other work only ever slows a run down,
// so the best run is the closest to what the code itself costs; the median
// says how much the machine varied.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a log file stays plain text.
  TargetReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  // Every run comes here; with repetitions only their aggregates are shown.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.repetitions <= 1) shown.push_back(r);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    for (const Run& r : runs) {
      std::string name = r.run_name.str();
      if (r.error_occurred) {
        errors_[name] = r.error_message;
      } else if (r.run_type == Run::RT_Iteration) {
        figures_[name].runs.push_back(r);
      } else if (r.aggregate_name == "median") {
        figures_[name].median = r;
      }
    }
  }

  // Prints the summary; false when a figure is missing or (strict) missed.
  bool Summary(bool strict) const {
    bool ok = true, met = true;
    std::printf("\n%-36s %14s %14s %14s  %s\n", "target", "best run", "median", "bound", "result");
    for (const Target& t : kTargets) {
      const char* cmp = t.metric == Metric::kMicrosPerIteration ? "<=" : ">=";
      std::string bound = std::string(cmp) + " " + Format(t.bound, t.metric);
      auto it = figures_.find(t.benchmark);
      if (it == figures_.end() || it->second.runs.empty()) {
        auto e = errors_.find(t.benchmark);
        std::printf("%-36s %14s %14s %14s  %s\n", t.what, "-", "-", bound.c_str(),
                    e == errors_.end() ? "NOT RUN" : ("ERROR: " + e->second).c_str());
        continue;
      }
      const double best = it->second.Best(t.metric);
      const std::string median = it->second.Median(t.metric);
      bool pass = t.metric == Metric::kMicrosPerIteration ? best <= t.bound : best >= t.bound;
      met = met && pass;
      std::printf("%-36s %14s %14s %14s  %s\n", t.what, Format(best, t.metric).c_str(),
                  median.c_str(), bound.c_str(), pass ? "PASS" : "MISS");
    }
    for (const char* name : kInformational) {
      auto it = figures_.find(name);
      if (it == figures_.end() || it->second.runs.empty()) continue;
      const Metric m = Metric::kMicrosPerIteration;
      std::printf("%-36s %14s %14s %14s  %s\n", name, Format(it->second.Best(m), m).c_str(),
                  it->second.Median(m).c_str(), "-", "info");
    }
    if (!errors_.empty()) ok = false;
    return ok && (met || !strict);
  }

 private:
  struct Figures {
    std::vector<Run> runs;      // one per repetition, at least one
    std::optional<Run> median;  // when there were repetitions

    // The best of the runs: the fastest time, or the highest rate.
    double Best(Metric m) const {
      double best = Figure(runs[0], m);
      for (const Run& r : runs) {
        const double v = Figure(r, m);
        best = m == Metric::kMicrosPerIteration ? std::min(best, v) : std::max(best, v);
      }
      return best;
    }
    std::string Median(Metric m) const { return median ? Format(Figure(*median, m), m) : "-"; }
  };
  std::map<std::string, Figures> figures_;
  std::map<std::string, std::string> errors_;
};

}  // namespace

int main(int argc, char** argv) {
  bool strict = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--strict") == 0) {
      strict = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.Summary(strict) ? 0 : 1;
}
