// lcu-sim: plays a League Client and a running game from a scenario file, so
// the recorder can be run and tested on a machine without League of Legends.
//
//   lcu-sim --scenario FILE --dir DIR [--speed X] [--live-port N] [--busy-seconds S]
//           [--listeners N] [--check]
//
// Exit codes: 0 when the scenario ended (or was stopped by SIGINT/SIGTERM),
// 1 when it could not be loaded or played, 2 for a bad command line.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/cli.h"
#include "lcu-sim/scenario.h"
#include "lcu-sim/simulator.h"
#include "platform/system.h"
#include "sync/context.h"

int main(int argc, char** argv) {
  using namespace corvane;
  using namespace corvane::tools;
  Context stop;
  ToolSignals signals(stop, nullptr);

  std::string scenario_path, dir;
  double speed = 1;
  std::int64_t live_port = 2999;
  double busy_seconds = 0;
  std::int64_t listeners = 0;
  bool check_only = false;
  Flags flags("lcu-sim");
  flags.String("scenario", &scenario_path, "the scenario file to play (required)");
  flags.String("dir", &dir, "the folder for the lockfile (required unless --check)");
  flags.Double("speed", &speed, "play this many times faster (default 1)");
  flags.Int("live-port", &live_port,
            "port of the game's live data on 127.0.0.1 (default 2999; 0 picks a free one)");
  flags.Double("busy-seconds", &busy_seconds,
               "every busy step lasts this many seconds instead of its own length");
  flags.Int("listeners", &listeners,
            "a wait for the recorder also waits for N more subscribed sockets that read nothing");
  flags.Switch("check", &check_only, "only load and check the scenario");
  bool help = false;
  std::string err;
  if (!flags.Parse(platform::Arguments(argc, argv), &help, &err)) {
    PrintError("lcu-sim: " + err);
    PrintError(flags.Usage());
    return 2;
  }
  if (help) {
    PrintLine(flags.Usage());
    return 0;
  }
  if (scenario_path.empty() || (dir.empty() && !check_only) || !(speed > 0) || live_port < 0 ||
      !(busy_seconds >= 0 && busy_seconds <= 3600) || live_port > 65535 || listeners < 0 ||
      listeners > 100) {
    PrintError(
        "lcu-sim: --scenario and --dir are required, --speed must be above 0 and "
        "--live-port from 0 to 65535, --busy-seconds from 0 to 3600, --listeners from 0 to 100");
    PrintError(flags.Usage());
    return 2;
  }

  sim::Scenario scenario;
  if (!sim::LoadScenario(scenario_path, &scenario, &err) ||
      !sim::Simulator::Check(scenario, &err)) {
    PrintError("lcu-sim: " + err);
    return 1;
  }
  if (check_only) {
    PrintLine("scenario \"" + scenario.name +
              "\" is fine: " + std::to_string(scenario.steps.size()) + " steps");
    return 0;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    PrintError("lcu-sim: no folder " + dir + " for the lockfile");
    return 1;
  }
  sim::SimOptions opts;
  opts.dir = dir;
  opts.speed = speed;
  opts.live_port = static_cast<int>(live_port);
  opts.busy_seconds = busy_seconds;
  opts.listeners = static_cast<int>(listeners);
  sim::Simulator simulator(scenario, opts, stop);
  bool stopped = false;
  if (!simulator.Run(&stopped, &err)) {
    PrintError("lcu-sim: " + err);
    return 1;
  }
  return 0;
}
