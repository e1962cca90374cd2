// The drive scan's rule, the same on every platform (the system's answers
// come in as a table).
#include "platform/client_places.h"

namespace corvane::platform {

namespace {

// Takes only 'A' to 'Z', so callers check and upper-case first: 'C' gives 1 << 2, that is 4, while
// 'a' would shift by 32, which is undefined for this type.
std::uint32_t Bit(char letter) { return std::uint32_t{1} << (letter - 'A'); }

}  // namespace

std::uint32_t ScannableDrives(const DriveTable& table) {
  std::uint32_t out = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if ((table.logical & Bit(letter)) == 0) continue;
    // Without a kind function each listed letter counts as unknown, so the resulting mask is 0.
    DriveKind kind = table.kind ? table.kind(letter) : DriveKind::kUnknown;
    bool ask = false;
    switch (kind) {
      case DriveKind::kFixed:
      case DriveKind::kRamDisk:
        ask = true;
        break;
      case DriveKind::kRemovable:
        ask = table.has_media && table.has_media(letter);
        break;
      case DriveKind::kUnknown:
      case DriveKind::kNoRootDir:
      case DriveKind::kRemote:
      case DriveKind::kOptical:
        break;
    }
    if (ask) out |= Bit(letter);
  }
  return out;
}

bool OnScannableDrive(std::string_view path, std::uint32_t drives) {
  if (path.size() < 2 || path[1] != ':') return true;
  char letter = path[0];
  // The mask has bits for capitals only, so "c:\x" is tested as 'C'.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return true;
  return (drives & Bit(letter)) != 0;
}

}  // namespace corvane::platform
