// The end-to-end bench in a short run: every phase runs against the real
// recorder, simulator and service, events arrive, and each figure is printed
// with its verdict. The figures themselves are not judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/process.h"

namespace corvane {
namespace {

using testing::Process;

testing::ProcessResult RunBench(std::vector<std::string> args) {
  Process::Options o;
  o.args = std::move(args);
  o.env = testing::Environment({}, {"CORVANE_URL", "CORVANE_USER", "CORVANE_PASSWORD"});
  return testing::RunProcess(CORVANE_E2E_BENCH_BIN, o, std::chrono::seconds(90));
}

// Over verified https by default, as players post; over plain http and
// against a service answering in two writes with Nagle on when asked. The
// floors run beside the recorder in every round.
TEST(BenchE2ESmokeTest, ShortRunDeliversEveryDraftStateAndPrintsEachFigure) {
  struct Case {
    std::vector<std::string> args;
    const char* service;
    int rounds;
  };
  const Case cases[] = {
      {{"--seconds", "2", "--rounds", "2"},
       "service dev-service over verified https (test CA through SSL_CERT_FILE) on 127.0.0.1\n",
       2},
      {{"--seconds", "2", "--rounds", "1", "--plain-http", "--nagle"},
       "service dev-service over plain http on 127.0.0.1, answers in two writes with Nagle on\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    testing::ProcessResult r = RunBench(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.out, m, std::regex(R"(draft_state events delivered +(\d+) of (\d+))")))
        << r.out;
    EXPECT_GT(std::stoi(m[2]), 20 * c.rounds) << "two seconds at 20 session updates a second";
    EXPECT_EQ(m[1], m[2]) << r.out;
    // What each floor took in, counted against what was sent.
    for (const char* what :
         {"job floor: draft states delivered", "receive floor: frames received"}) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(
          std::regex_search(r.out, m, std::regex(std::string(what) + R"( +(\d+) of (\d+))")))
          << r.out;
      EXPECT_GT(std::stoi(m[2]), 20 * c.rounds);
      EXPECT_EQ(m[1], m[2]) << r.out;
    }
    EXPECT_EQ(r.out.find("unmatched"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.service), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Busy round " + std::to_string(c.rounds) + " of " +
                         std::to_string(c.rounds) + ":"),
              std::string::npos)
        << r.out;

    // Each target once in the summary, with its verdict.
    std::string summary = r.out.substr(r.out.find("\nTargets\n"));
    for (const char* what :
         {"idle CPU after start-up, % of one core", "busy CPU, % of one core",
          "busy CPU / job floor", "latency p99", "latency max", "latency p99 / job floor's",
          "recorder peak RSS / floor", "draft_state events delivered",
          "job floor: draft states delivered", "receive floor: frames received"}) {
      SCOPED_TRACE(what);
      EXPECT_TRUE(std::regex_search(
          summary, std::regex(std::regex_replace(what, std::regex(R"([%/,])"), R"(\$&)") +
                              R"( .* (PASS|MISS)\n)")))
          << summary;
    }
    // The medians of each program: CPU, peak RSS and, for the posters, latency.
    for (const char* who : {"recorder", "job floor"}) {
      SCOPED_TRACE(who);
      EXPECT_TRUE(std::regex_search(
          r.out, std::regex(std::string("\n  ") + who +
                            R"( +\d+\.\d\d% of one core, peak RSS \d+\.\d MiB, )"
                            R"(p50 -?\d+\.\d\d ms, p99 -?\d+\.\d\d ms, max -?\d+\.\d\d ms\n)")))
          << r.out;
    }
    EXPECT_TRUE(std::regex_search(
        r.out,
        std::regex(
            R"(\n  receive floor +\d+\.\d\d% of one core, peak RSS \d+\.\d MiB, no posts\n)")))
        << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out,
        std::regex(
            R"(\n  Node \+ ws +(skipped: node or ws not available|\d+\.\d\d% of one core))")))
        << r.out;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex(R"(peak RSS \(VmHWM\) +\d+\.\d MiB \(TLSv1\.)")))
        << r.out;
  }
}

TEST(BenchE2ESmokeTest, RefusesABadCommandLine) {
  const std::vector<std::string> cases[] = {
      {"--seconds", "0"}, {"--seconds", "-1"}, {"--seconds", "soon"},
      {"--rounds", "0"},  {"--rounds", "two"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    testing::ProcessResult r = RunBench(args);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("corvane_e2e_bench: "), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace corvane
