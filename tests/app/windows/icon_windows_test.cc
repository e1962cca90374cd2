// corvane-recorder.exe carries its icon: one icon group with an image of
// each size, in a form Windows itself can turn into icons.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "platform/fs.h"
#include "platform/system.h"
#include "platform/windows/unicode_windows.h"
#include "platform/windows/windows_h.h"

namespace corvane {
namespace {

#pragma pack(push, 2)
// An icon group resource as the resource compiler writes it.
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
struct GroupHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

struct Resource {
  const BYTE* data = nullptr;
  DWORD size = 0;
};

Resource Find(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = ::FindResourceW(module, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  if (loaded == nullptr) return {};
  return {static_cast<const BYTE*>(::LockResource(loaded)), ::SizeofResource(module, found)};
}

TEST(ProgramIconTest, TheProgramCarriesItsIconInEverySize) {
  const std::string exe =
      platform::PathJoin(platform::PathDir(platform::ProgramPath()), "corvane-recorder.exe");
  HMODULE module = ::LoadLibraryExW(platform::windows::WidenLossy(exe).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << exe << ": " << ::GetLastError();
  Resource group = Find(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, MAKEINTRESOURCEW(1));
  ASSERT_NE(group.data, nullptr) << "no icon group 1";
  ASSERT_GE(group.size, sizeof(GroupHeader));
  GroupHeader header;
  std::memcpy(&header, group.data, sizeof header);
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(group.size, sizeof header + header.count * sizeof(GroupEntry));
  std::set<int> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    GroupEntry e;
    std::memcpy(&e, group.data + sizeof header + i * sizeof e, sizeof e);
    SCOPED_TRACE(std::to_string(e.width) + "x" + std::to_string(e.height));
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.bits, 32);
    sizes.insert(e.width);
    Resource image = Find(module, MAKEINTRESOURCEW(3) /* RT_ICON */, MAKEINTRESOURCEW(e.id));
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(image.size, e.bytes);
    // A 32-bit bitmap of that size with its mask (twice the height).
    ASSERT_GE(image.size, sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER bmp;
    std::memcpy(&bmp, image.data, sizeof bmp);
    EXPECT_EQ(bmp.biWidth, e.width);
    EXPECT_EQ(bmp.biHeight, 2 * e.height);
    EXPECT_EQ(bmp.biBitCount, 32);
    const DWORD pixels = static_cast<DWORD>(e.width) * e.height * 4;
    const DWORD mask = static_cast<DWORD>((e.width + 31) / 32 * 4) * e.height;
    EXPECT_EQ(image.size, sizeof bmp + pixels + mask);
    HICON icon = ::CreateIconFromResourceEx(const_cast<BYTE*>(image.data), image.size, TRUE,
                                            0x00030000, e.width, e.height, LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr) << ::GetLastError();
    if (icon != nullptr) ::DestroyIcon(icon);
    // Not blank: opaque pixels in the middle, clear ones in the corner.
    const BYTE* px = image.data + sizeof bmp;
    const std::size_t middle = (static_cast<std::size_t>(e.height / 2) * e.width + e.width / 2) * 4;
    EXPECT_EQ(px[middle + 3], 255);
    EXPECT_EQ(px[3], 0);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64}));
  ::FreeLibrary(module);
}

}  // namespace
}  // namespace corvane
