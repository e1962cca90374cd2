// An Env whose League Client places and running processes are the test's
// own; each process name asked for is recorded. The rest is the wrapped
// Env's.
#ifndef CORVANE_TESTS_SUPPORT_PLACES_ENV_H_
#define CORVANE_TESTS_SUPPORT_PLACES_ENV_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace corvane::testing {

class PlacesEnv : public platform::EnvWrapper {
 public:
  explicit PlacesEnv(platform::Env* target = platform::Env::Default()) : EnvWrapper(target) {}

  // What LeagueClientPlaces gives, whatever the environment.
  platform::ClientPlaces places;
  // Processes by executable name.
  std::map<std::string, std::vector<platform::RunningProcess>> table;
  std::vector<std::string> asked;

  platform::ClientPlaces LeagueClientPlaces(const EnvLookup&) override { return places; }
  std::vector<platform::RunningProcess> FindProcesses(std::string_view name) override {
    asked.emplace_back(name);
    auto it = table.find(std::string(name));
    return it == table.end() ? std::vector<platform::RunningProcess>{} : it->second;
  }
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_PLACES_ENV_H_
