// The drive scan's rule against made-up drive tables: which letters the
// lockfile search may ask, and which paths that leaves out.
#include "platform/client_places.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace corvane::platform {
namespace {

std::uint32_t Mask(const std::string& letters) {
  std::uint32_t m = 0;
  for (char c : letters) m |= std::uint32_t{1} << (c - 'A');
  return m;
}

std::string Letters(std::uint32_t mask) {
  std::string out;
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (mask & (std::uint32_t{1} << (c - 'A'))) out.push_back(c);
  }
  return out;
}

// A system's drives: what each listed letter is and which have a medium.
// Records every question, so the test sees what was asked.
struct FakeDrives {
  FakeDrives(std::string listed_letters, std::map<char, DriveKind> drive_kinds, std::string media)
      : listed(std::move(listed_letters)),
        kinds(std::move(drive_kinds)),
        with_media(std::move(media)) {}

  std::string listed;
  std::map<char, DriveKind> kinds;
  std::string with_media;
  std::string kind_asked, media_asked;

  DriveTable Table() {
    DriveTable t;
    t.logical = Mask(listed);
    t.kind = [this](char l) {
      kind_asked.push_back(l);
      auto it = kinds.find(l);
      return it == kinds.end() ? DriveKind::kUnknown : it->second;
    };
    t.has_media = [this](char l) {
      media_asked.push_back(l);
      return with_media.find(l) != std::string::npos;
    };
    return t;
  }
};

std::map<char, DriveKind> AllFixed() {
  std::map<char, DriveKind> kinds;
  for (char l = 'A'; l <= 'Z'; ++l) kinds[l] = DriveKind::kFixed;
  return kinds;
}

TEST(ScannableDrivesTest, KeepsLocalDrivesAndRemovableOnesWithAMedium) {
  using K = DriveKind;
  struct Case {
    const char* name;
    FakeDrives drives;
    const char* want;
    const char* media_asked;
  } cases[] = {
      {"one fixed drive", {"C", {{'C', K::kFixed}}, ""}, "C", ""},
      {"fixed and RAM disk", {"CR", {{'C', K::kFixed}, {'R', K::kRamDisk}}, ""}, "CR", ""},
      {"a network share is never asked",
       {"CZ", {{'C', K::kFixed}, {'Z', K::kRemote}}, "Z"},
       "C",
       ""},
      {"an empty card reader is left out, a stick with a medium kept",
       {"CEF", {{'C', K::kFixed}, {'E', K::kRemovable}, {'F', K::kRemovable}}, "F"},
       "CF",
       "EF"},
      {"disc drives, unknown drives and drives without a root are left out",
       {"CDGH",
        {{'C', K::kFixed}, {'D', K::kOptical}, {'G', K::kUnknown}, {'H', K::kNoRootDir}},
        "DGH"},
       "C",
       ""},
      {"floppies count like any removable drive",
       {"AB", {{'A', K::kRemovable}, {'B', K::kRemovable}}, "B"},
       "B",
       "AB"},
      {"every letter fixed",
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", AllFixed(), ""},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       ""},
      {"nothing listed", {"", {{'C', K::kFixed}}, "C"}, "", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Letters(ScannableDrives(c.drives.Table())), c.want);
    // Only listed letters are asked, each once; only removable ones for a medium.
    EXPECT_EQ(c.drives.kind_asked, c.drives.listed);
    EXPECT_EQ(c.drives.media_asked, c.media_asked);
  }
}

TEST(ScannableDrivesTest, ALetterTheSystemDoesNotListIsNeverAsked) {
  // The table knows a fixed D:, but the system's list lacks it (a drive
  // just removed).
  FakeDrives drives{"C", {{'C', DriveKind::kFixed}, {'D', DriveKind::kFixed}}, ""};
  EXPECT_EQ(Letters(ScannableDrives(drives.Table())), "C");
  EXPECT_EQ(drives.kind_asked, "C");
  // Bits above Z: are no drives.
  DriveTable high = drives.Table();
  high.logical |= 0xFC000000u;
  EXPECT_EQ(Letters(ScannableDrives(high)), "C");
  // No lookups at all: nothing is known to be safe.
  DriveTable bare;
  bare.logical = Mask("CE");
  EXPECT_EQ(ScannableDrives(bare), 0u);
}

TEST(OnScannableDriveTest, LeavesOutPathsOnOtherDriveLetters) {
  const std::uint32_t drives = Mask("CF");
  struct Case {
    const char* path;
    bool asked;
  } cases[] = {
      {"C:\\Riot Games\\League of Legends\\lockfile", true},
      {"c:\\Riot Games\\League of Legends\\lockfile", true},
      {"F:/Games/lockfile", true},
      {"D:\\Riot Games\\League of Legends\\lockfile", false},
      {"z:\\Program Files\\Riot Games\\League of Legends\\lockfile", false},
      {"D:", false},
      {"D:lockfile", false},  // drive-relative, still on D:
      {"\\\\server\\share\\lockfile", true},
      {"/home/player/lockfile", true},
      {"lockfile", true},
      {"", true},
      {"1:\\lockfile", true},  // no drive letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(OnScannableDrive(c.path, drives), c.asked);
  }
  EXPECT_FALSE(OnScannableDrive("C:\\lockfile", 0));
  EXPECT_TRUE(OnScannableDrive("Z:\\lockfile", ~std::uint32_t{0}));
}

}  // namespace
}  // namespace corvane::platform
