#include "core/room_address.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(RoomAddressTest, OnlyWebAddressesAreOpened) {
  struct Case {
    std::string address;
    bool want;
  } cases[] = {
      {"https://corvane.example/room/abc", true},
      {"HTTPS://corvane.example/room/abc?x=1#top", true},
      {"http://127.0.0.1:8080/room/abc", true},
      {"http://localhost/room", true},
      {"http://[::1]/room", true},
      // Plain http to another computer, and schemes the shell would run.
      {"http://corvane.example/room", false},
      {"javascript:alert(1)", false},
      {"JavaScript://corvane.example/%0Aalert(1)", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"ms-settings:", false},
      {"\\\\server\\share\\x.exe", false},
      {"C:\\Windows\\notepad.exe", false},
      {"//corvane.example/room", false},
      {"", false},
      // Control characters, spaces and other text outside a URI.
      {"https://corvane.example/room\n", false},
      {std::string("https://corvane.example/\0x", 26), false},
      {"https://corvane.example/a b", false},
      {"https://corvane.example/\x7f", false},
      {"https://corvane.example/\xc2\x85", false},
      {"https://corvane.example/\"&calc", false},
      {" https://corvane.example/room", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsOpenableRoomAddress(c.address), c.want);
  }
}

}  // namespace
}  // namespace corvane
