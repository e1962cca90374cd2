#include <string>
#include <string_view>
#include <utility>

#include "platform/client_places.h"
#include "platform/fs.h"
#include "platform/windows/windows_h.h"

namespace corvane::platform {

namespace {

// "X:\", the root GetDriveTypeW and GetVolumeInformationW take.
struct DriveRoot {
  explicit DriveRoot(char letter) : text{static_cast<wchar_t>(letter), L':', L'\\', L'\0'} {}
  wchar_t text[4];
};

DriveKind KindOf(char letter) {
  switch (::GetDriveTypeW(DriveRoot(letter).text)) {
    case DRIVE_NO_ROOT_DIR:
      return DriveKind::kNoRootDir;
    case DRIVE_REMOVABLE:
      return DriveKind::kRemovable;
    case DRIVE_FIXED:
      return DriveKind::kFixed;
    case DRIVE_REMOTE:
      return DriveKind::kRemote;
    case DRIVE_CDROM:
      return DriveKind::kOptical;
    case DRIVE_RAMDISK:
      return DriveKind::kRamDisk;
    default:
      return DriveKind::kUnknown;
  }
}

// An empty drive answers ERROR_NOT_READY. This thread's error mode keeps
// the system from asking the player to insert a disk, whatever the
// process's mode is.
bool HasMedia(char letter) {
  DWORD old_mode = 0;
  bool set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode) != 0;
  bool mounted = ::GetVolumeInformationW(DriveRoot(letter).text, nullptr, 0, nullptr, nullptr,
                                         nullptr, nullptr, 0) != 0;
  if (set) ::SetThreadErrorMode(old_mode, nullptr);
  return mounted;
}

std::uint32_t SystemScannableDrives() {
  DriveTable table;
  table.logical = ::GetLogicalDrives();
  table.kind = KindOf;
  table.has_media = HasMedia;
  return ScannableDrives(table);
}

}  // namespace

ClientPlaces LeagueClientPlaces(const EnvLookup& env) {
  ClientPlaces out;
  // The default, "Program Files" and "Program Files (x86)" installs on each
  // drive C: to Z:, in that order: 72 paths.
  static constexpr std::string_view kInstalls[] = {
      "Riot Games\\League of Legends\\lockfile",
      "Program Files\\Riot Games\\League of Legends\\lockfile",
      "Program Files (x86)\\Riot Games\\League of Legends\\lockfile",
  };
  out.places.reserve(72);
  for (char drive = 'C'; drive <= 'Z'; ++drive) {
    for (std::string_view install : kInstalls) {
      std::string path;
      path.reserve(3 + install.size());
      path.push_back(drive);
      path.append(":\\").append(install);
      out.places.push_back(std::move(path));
    }
  }
  // LeagueClientUx.exe and LeagueClient.exe both run from the League of
  // Legends folder, where the client writes its lockfile.
  out.processes = {"LeagueClientUx.exe", "LeagueClient.exe"};
  std::string program_data = env ? env("ProgramData") : "";
  if (program_data.empty()) program_data = "C:\\ProgramData";
  out.install_metadata = PathJoin(
      program_data,
      "Riot Games\\Metadata\\league_of_legends.live\\league_of_legends.live.product_settings.yaml");
  // Drives come and go (a stick plugged in, a share mapped), so each round
  // asks again; the questions are cheap and wait on no drive.
  out.scannable_drives = SystemScannableDrives;
  return out;
}

}  // namespace corvane::platform
