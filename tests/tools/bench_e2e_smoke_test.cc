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
// against a service answering in two writes with Nagle on when asked.
TEST(BenchE2ESmokeTest, ShortRunDeliversEveryDraftStateAndPrintsEachFigure) {
  struct Case {
    std::vector<std::string> args;
    const char* service;
  };
  const Case cases[] = {
      {{"--seconds", "2"},
       "service dev-service over verified https (test CA through SSL_CERT_FILE) on 127.0.0.1\n"},
      {{"--seconds", "2", "--plain-http", "--nagle"},
       "service dev-service over plain http on 127.0.0.1, answers in two writes with Nagle on\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    testing::ProcessResult r = RunBench(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.out, m, std::regex(R"(draft_state events delivered +(\d+) of (\d+))")))
        << r.out;
    EXPECT_GT(std::stoi(m[2]), 20) << "two seconds at 20 session updates a second";
    EXPECT_EQ(m[1], m[2]) << r.out;
    EXPECT_NE(r.out.find("0 unmatched, 0 against the session's own clock"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.service), std::string::npos) << r.out;

    // Each target once in the summary, with its verdict.
    std::string summary = r.out.substr(r.out.find("\nTargets\n"));
    for (const char* what : {"idle CPU, % of one core", "busy CPU, % of one core",
                             "busy CPU / receive floor", "latency p99", "latency max",
                             "recorder peak RSS / floor", "draft_state events delivered"}) {
      SCOPED_TRACE(what);
      EXPECT_TRUE(std::regex_search(
          summary, std::regex(std::regex_replace(what, std::regex(R"([%/,])"), R"(\$&)") +
                              R"( .* (PASS|MISS)\n)")))
          << summary;
    }
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(R"(latency push -> service +p50 -?\d+ ms, p99 -?\d+ ms, max -?\d+ ms)")))
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(receive floor, % of one core +\d+\.\d+%)")))
        << r.out;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex(R"(peak RSS \(VmHWM\) +\d+\.\d MiB \(TLSv1\.)")))
        << r.out;
  }
}

TEST(BenchE2ESmokeTest, RefusesABadCommandLine) {
  for (const char* seconds : {"0", "-1", "soon"}) {
    SCOPED_TRACE(seconds);
    testing::ProcessResult r = RunBench({"--seconds", seconds});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("corvane_e2e_bench: "), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace corvane
