// Where the League Client lies on the system the program runs on, for the
// lockfile search when none of the fixed places has it: plain data, the
// search itself is the recorder's.
#ifndef CORVANE_PLATFORM_CLIENT_PLACES_H_
#define CORVANE_PLATFORM_CLIENT_PLACES_H_

#include <string>
#include <vector>

#include "core/env.h"

namespace corvane::platform {

struct ClientPlaces {
  // Further places of the lockfile, tried first.
  std::vector<std::string> places;
  // Executable names of the client, in the order asked; the lockfile lies in
  // the folder of the executable.
  std::vector<std::string> processes;
  // Also look in the folders above the executable's, up to the root (the
  // macOS client runs from inside nested app bundles).
  bool search_upwards = false;
  // The Riot Client's product settings of League of Legends, which record
  // the install folder as "product_install_full_path". Read only when a
  // client runs that could not be opened to ask its path (one running as
  // administrator). Empty: none.
  std::string install_metadata;
};

// On Windows the running LeagueClientUx.exe, then LeagueClient.exe, with the
// install metadata under %ProgramData% (C:\ProgramData when unset); on macOS
// the default app bundle, then a running LeagueClientUx found upwards;
// nothing elsewhere.
ClientPlaces LeagueClientPlaces(const EnvLookup& env);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_CLIENT_PLACES_H_
