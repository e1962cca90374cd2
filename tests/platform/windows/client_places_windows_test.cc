// The lockfile search's drive scan on this system: the drives it asks come
// from the system's own table, and a path on a drive left out is never
// asked, wherever in the search it stands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/client_places.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"
#include "recorder/client_link.h"
#include "support/places_env.h"

namespace corvane {
namespace {

std::uint32_t Bit(char letter) { return std::uint32_t{1} << (letter - 'A'); }

// The system's places with its drive scan, but `places` instead of its own
// and no running client: only the drive rule counts.
class SystemDrivesEnv : public testing::PlacesEnv {
 public:
  explicit SystemDrivesEnv(std::vector<std::string> list) {
    places = platform::Env::Default()->LeagueClientPlaces(nullptr);
    places.places = std::move(list);
    places.processes.clear();
  }
};

TEST(ClientPlacesTest, ListsThreeInstallsPerDriveFromCToZ) {
  std::vector<std::string> list = platform::LeagueClientPlaces(nullptr).places;
  ASSERT_EQ(list.size(), 72u);
  EXPECT_EQ(list[0], "C:\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(list[1], "C:\\Program Files\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(list[2], "C:\\Program Files (x86)\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(list[3], "D:\\Riot Games\\League of Legends\\lockfile");
  EXPECT_EQ(list[71], "Z:\\Program Files (x86)\\Riot Games\\League of Legends\\lockfile");
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i]);
    EXPECT_EQ(list[i][0], static_cast<char>('C' + i / 3));
    EXPECT_EQ(list[i].substr(1, 2), ":\\");
    EXPECT_EQ(list[i].find('/'), std::string::npos);
  }
  EXPECT_EQ(platform::LeagueClientPlaces(nullptr).processes,
            (std::vector<std::string>{"LeagueClientUx.exe", "LeagueClient.exe"}));
}

TEST(SystemDrivesTest, OnlyListedLocalDrivesAreScanned) {
  platform::ClientPlaces places = platform::LeagueClientPlaces(nullptr);
  ASSERT_TRUE(places.scannable_drives);
  const std::uint32_t scanned = places.scannable_drives();
  const std::uint32_t listed = ::GetLogicalDrives();
  EXPECT_EQ(scanned & ~listed, 0u) << "a letter the system does not list is scanned";
  // The system drive (C: in Wine's prefixes too) is a fixed one.
  wchar_t windows_dir[MAX_PATH + 1];
  ASSERT_GT(::GetWindowsDirectoryW(windows_dir, MAX_PATH + 1), 0u);
  const char system_letter = static_cast<char>(::towupper(windows_dir[0]));
  EXPECT_NE(scanned & Bit(system_letter), 0u) << system_letter << ": is not scanned";
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if ((listed & Bit(letter)) == 0) continue;
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
    const UINT type = ::GetDriveTypeW(root);
    SCOPED_TRACE(std::string(1, letter) + ": of type " + std::to_string(type));
    if (type == DRIVE_REMOTE || type == DRIVE_CDROM || type == DRIVE_UNKNOWN ||
        type == DRIVE_NO_ROOT_DIR) {
      EXPECT_EQ(scanned & Bit(letter), 0u);
    } else if (type == DRIVE_FIXED || type == DRIVE_RAMDISK) {
      EXPECT_NE(scanned & Bit(letter), 0u);
    }
  }
}

// scripts/test-windows.sh gives the prefix a network drive and a local one
// (Wine's drive settings) and names their letters.
TEST(SystemDrivesTest, ANetworkDriveIsNeverAsked) {
  const std::string network = platform::GetEnv("CORVANE_TEST_NETWORK_DRIVE");
  const std::string local = platform::GetEnv("CORVANE_TEST_LOCAL_DRIVE");
  if (network.size() != 1 || local.size() != 1) {
    GTEST_SKIP() << "no network drive prepared: run the tests through scripts/test-windows.sh";
  }
  const wchar_t root[] = {static_cast<wchar_t>(network[0]), L':', L'\\', L'\0'};
  ASSERT_EQ(::GetDriveTypeW(root), static_cast<UINT>(DRIVE_REMOTE))
      << network << ": is not a network drive";
  const std::string folder = "corvane drive scan " + std::to_string(::GetCurrentProcessId());
  std::vector<std::string> lockfiles;
  for (const std::string& letter : {network, local}) {
    const std::string dir = letter + ":\\" + folder;
    ASSERT_TRUE(::CreateDirectoryW(platform::windows::WidenLossy(dir).c_str(), nullptr)) << dir;
    lockfiles.push_back(platform::PathJoin(dir, "lockfile"));
    ASSERT_TRUE(
        platform::WriteFileTruncate(lockfiles.back(), "LeagueClient:1234:50123:secret:https"));
  }
  const std::string& on_share = lockfiles[0];
  const std::string& on_local = lockfiles[1];
  // The file on the share is there; only the drive scan leaves it out.
  EXPECT_TRUE(platform::IsNonDirectory(on_share));
  SystemDrivesEnv both({on_share, on_local});
  EXPECT_EQ(findLockfile(both, nullptr), on_local);
  SystemDrivesEnv share({on_share});
  EXPECT_EQ(findLockfile(share, nullptr), "");
  const std::uint32_t scanned = share.places.scannable_drives();
  EXPECT_EQ(scanned & Bit(network[0]), 0u);
  EXPECT_NE(scanned & Bit(local[0]), 0u);
  for (const std::string& path : lockfiles) {
    ::DeleteFileW(platform::windows::WidenLossy(path).c_str());
    ::RemoveDirectoryW(platform::windows::WidenLossy(platform::PathDir(path)).c_str());
  }
}

// A lockfile in this system's temporary folder, found only while the search
// may ask its drive.
class DriveScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    ASSERT_GT(n, 0u);
    dir_ = std::wstring(base, n) + L"corvane drives Zo\u00eb " +
           std::to_wstring(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryW(dir_.c_str(), nullptr) ||
                ::GetLastError() == ERROR_ALREADY_EXISTS);
    lockfile_ = platform::PathJoin(platform::windows::Narrow(dir_), "lockfile");
    ASSERT_TRUE(platform::WriteFileTruncate(lockfile_, "LeagueClient:1234:50123:secret:https"));
    letter_ = static_cast<char>(::towupper(static_cast<wint_t>(lockfile_[0])));
    ASSERT_TRUE(letter_ >= 'A' && letter_ <= 'Z' && lockfile_[1] == ':') << lockfile_;
  }
  void TearDown() override {
    ::DeleteFileW(platform::windows::WidenLossy(lockfile_).c_str());
    ::RemoveDirectoryW(dir_.c_str());
  }

  // A search of `list` with `drives` as the scannable ones, counting the
  // questions; `lcu_lockfile` is LCU_LOCKFILE.
  std::string Find(std::vector<std::string> list, std::uint32_t drives,
                   const std::string& lcu_lockfile = "") {
    testing::PlacesEnv env;
    env.places.places = std::move(list);
    env.places.scannable_drives = [this, drives] {
      ++asked_;
      return drives;
    };
    return findLockfile(env, [&](std::string_view name) {
      return name == "LCU_LOCKFILE" ? lcu_lockfile : std::string();
    });
  }

  std::wstring dir_;
  std::string lockfile_;
  char letter_ = 0;
  int asked_ = 0;
};

TEST_F(DriveScanTest, APathOnADriveLeftOutIsNotAsked) {
  const std::uint32_t all = ~std::uint32_t{0};
  const std::uint32_t without = all & ~Bit(letter_);
  // Written with the letter in either case and either separator.
  std::string lower = lockfile_;
  lower[0] = static_cast<char>(letter_ - 'A' + 'a');
  std::string slashes = lockfile_;
  for (char& c : slashes) {
    if (c == '\\') c = '/';
  }
  for (const std::string& path : {lockfile_, lower, slashes}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Find({path}, all), path);
    EXPECT_EQ(Find({path}, without), "");
    // LCU_LOCKFILE obeys the same rule.
    EXPECT_EQ(Find({}, without, path), "");
    EXPECT_EQ(Find({}, all, path), path);
  }
  // A later candidate on a scanned drive is still found.
  const std::string missing = std::string(1, letter_) + ":\\corvane nowhere\\lockfile";
  EXPECT_EQ(Find({missing, lockfile_}, Bit(letter_)), lockfile_);
  // One question per search, however many candidates.
  asked_ = 0;
  Find(platform::LeagueClientPlaces(nullptr).places, without, missing);
  EXPECT_EQ(asked_, 1);
}

// The program's own search asks the system: the lockfile of a default
// install on the system drive is found through it.
TEST_F(DriveScanTest, ThePlatformSearchFindsLockfilesOnLocalDrives) {
  SystemDrivesEnv found({lockfile_});
  EXPECT_EQ(findLockfile(found, nullptr), lockfile_);
  SystemDrivesEnv nowhere({std::string(1, letter_) + ":\\corvane nowhere\\lockfile"});
  EXPECT_EQ(findLockfile(nowhere, nullptr), "");
}

}  // namespace
}  // namespace corvane
