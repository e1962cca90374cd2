// Where the League Client lies on the system the program runs on, for the
// lockfile search: plain data, the search itself is the recorder's. And
// which drives the search may ask.
#ifndef CORVANE_PLATFORM_CLIENT_PLACES_H_
#define CORVANE_PLATFORM_CLIENT_PLACES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"

namespace corvane::platform {

// ---- The drive scan ----
//
// Asking every drive letter for a lockfile each round is only cheap for
// local drives: a network drive may keep the round waiting for seconds, and
// an empty card reader or disc drive is where Windows raises "There is no
// disk in the drive". So only drives that can hold a running client's
// lockfile are asked. The rule takes the system's answers as data, so it is
// the same, and testable, everywhere.

// What the system says about one drive letter (GetDriveTypeW).
enum class DriveKind { kUnknown, kNoRootDir, kRemovable, kFixed, kRemote, kOptical, kRamDisk };

struct DriveTable {
  // The letters the system lists (GetLogicalDrives): bit 0 is A:, bit 25 Z:.
  std::uint32_t logical = 0;
  // Asked only for listed letters ('A' to 'Z').
  std::function<DriveKind(char letter)> kind;
  // Whether a medium is in the drive; asked only for removable drives, and
  // must not raise a prompt.
  std::function<bool(char letter)> has_media;
};

// The listed letters whose drive is fixed, a RAM disk, or removable with a
// medium in it, as a mask like `logical`. Left out: remote drives (a network
// share may stall), drives of an unknown kind or without a root, removable
// drives without a medium, and disc drives (the client writes its lockfile
// beside itself, which a disc cannot hold; a spinning-up disc may stall).
std::uint32_t ScannableDrives(const DriveTable& table);

// False for a path on a drive letter ("X:", "X:\...", also drive-relative
// "X:...") outside `drives`; true for every other path (UNC, relative, POSIX).
bool OnScannableDrive(std::string_view path, std::uint32_t drives);

// ---- The client's places ----

struct ClientPlaces {
  // Places of the lockfile, tried first, in order (after LCU_LOCKFILE).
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
  // The drives the search may ask this round (ScannableDrives of the
  // system's table), called once per search: paths on other drive letters
  // are not asked. Empty: every path is
  // (systems without drive letters).
  std::function<std::uint32_t()> scannable_drives;
};

// On Windows the default, "Program Files" and "Program Files (x86)"
// installs on each drive C: to Z: (72 places), then the running
// LeagueClientUx.exe, then LeagueClient.exe, with the install metadata
// under %ProgramData% (C:\ProgramData when unset), and scannable_drives
// asking the system each time; on macOS the default app
// bundle, then a running LeagueClientUx found upwards; nothing elsewhere.
ClientPlaces LeagueClientPlaces(const EnvLookup& env);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_CLIENT_PLACES_H_
