// Replays the fuzz targets' seed corpora and every input that a fuzz run
// found (tests/regressions/inputs/TARGET/) through the targets' own checks,
// so that a fixed finding stays fixed in every build, the sanitizer builds
// included.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string>* g_failures = nullptr;

void RecordFailure(const std::string& what) {
  if (g_failures) g_failures->push_back(what);
}

using Target = int (*)(const std::uint8_t*, std::size_t);

struct TargetCase {
  const char* name;  // the corpus folder
  Target fn;
};

const TargetCase kTargets[] = {
    {"decode", fuzz::FuzzDecode},
    {"parse_message", fuzz::FuzzParseMessage},
    {"parse_lockfile", fuzz::FuzzParseLockfile},
    {"read_spool", fuzz::FuzzReadSpool},
    {"load_settings", fuzz::FuzzLoadSettings},
    {"handle_response", fuzz::FuzzHandleResponse},
    {"tracker", fuzz::FuzzTracker},
    {"websocket_frames", fuzz::FuzzWebSocketFrames},
    {"websocket_upgrade", fuzz::FuzzWebSocketUpgrade},
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one input and gives the properties it broke.
std::vector<std::string> RunInput(Target fn, const std::string& input) {
  std::vector<std::string> failures;
  g_failures = &failures;
  fuzz::SetFailureHandler(RecordFailure);
  fn(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  fuzz::SetFailureHandler(nullptr);
  g_failures = nullptr;
  return failures;
}

class FuzzReplayTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(FuzzReplayTest, EverySavedInputKeepsItsProperties) {
  const TargetCase& t = GetParam();
  const fs::path root = CORVANE_SOURCE_DIR;
  std::size_t replayed = 0;
  for (const fs::path& dir :
       {root / "fuzz" / "corpus" / t.name, root / "tests" / "regressions" / "inputs" / t.name}) {
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      SCOPED_TRACE(e.path().string());
      for (const std::string& f : RunInput(t.fn, ReadFile(e.path()))) ADD_FAILURE() << f;
      ++replayed;
    }
  }
  // The seed corpus is part of the project; an empty replay tests nothing.
  EXPECT_GT(replayed, 0u) << "no inputs for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
