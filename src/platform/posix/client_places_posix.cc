// The League Client runs on macOS from its app bundle; on Linux there is no
// client, so nothing beyond the fixed places is searched.
#include "platform/client_places.h"

namespace corvane::platform {

ClientPlaces LeagueClientPlaces([[maybe_unused]] const EnvLookup& env) {
  ClientPlaces out;
#ifdef __APPLE__
  out.places = {"/Applications/League of Legends.app/Contents/LoL/lockfile"};
  out.processes = {"LeagueClientUx"};
  out.search_upwards = true;
#endif
  return out;
}

}  // namespace corvane::platform
