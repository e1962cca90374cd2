#include "platform/client_places.h"

#include "platform/fs.h"

namespace corvane::platform {

ClientPlaces LeagueClientPlaces(const EnvLookup& env) {
  ClientPlaces out;
  // LeagueClientUx.exe and LeagueClient.exe both run from the League of
  // Legends folder, where the client writes its lockfile.
  out.processes = {"LeagueClientUx.exe", "LeagueClient.exe"};
  std::string program_data = env ? env("ProgramData") : "";
  if (program_data.empty()) program_data = "C:\\ProgramData";
  out.install_metadata = PathJoin(
      program_data,
      "Riot Games\\Metadata\\league_of_legends.live\\league_of_legends.live.product_settings.yaml");
  return out;
}

}  // namespace corvane::platform
