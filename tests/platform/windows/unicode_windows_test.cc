#include "platform/windows/windows_h.h"
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/windows/unicode_windows.h"
#include "windows/child_process_windows.h"

namespace corvane::platform::windows {
namespace {

TEST(UnicodeTest, RoundTripsEveryPlane) {
  struct Case {
    const char* utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"corvane-recorder.json", L"corvane-recorder.json"},
      {"C:\\Users\\Zo\xc3\xab\\AppData", L"C:\\Users\\Zo\u00eb\\AppData"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", L"\u65e5\u672c\u8a9e"},
      {"\xf0\x9f\x8e\xae game", L"\U0001F3AE game"},  // a surrogate pair in UTF-16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::wstring wide;
    ASSERT_TRUE(Widen(c.utf8, &wide));
    EXPECT_EQ(wide, c.utf16);
    EXPECT_EQ(WidenLossy(c.utf8), c.utf16);
    EXPECT_EQ(Narrow(c.utf16), c.utf8);
  }
  std::wstring with_nul;
  ASSERT_TRUE(Widen(std::string_view("a\0b", 3), &with_nul));
  EXPECT_EQ(with_nul, std::wstring(L"a\0b", 3));
}

TEST(UnicodeTest, InvalidTextIsRefusedOrReplaced) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring lossy;
  } cases[] = {
      {"stray continuation", "a\x80z", L"a\uFFFDz"},
      {"byte 0xFF", "\xff", L"\uFFFD"},
      {"cut sequence", "Zo\xc3", L"Zo\uFFFD"},
      {"encoded surrogate", "\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring wide = L"unchanged";
    EXPECT_FALSE(Widen(c.utf8, &wide));
    EXPECT_EQ(wide, L"unchanged");
    // The exact replacement count is the system's; one or more U+FFFD, the rest kept.
    std::wstring lossy = WidenLossy(c.utf8);
    EXPECT_NE(lossy.find(L'\uFFFD'), std::wstring::npos) << Narrow(lossy);
    EXPECT_EQ(lossy.front() == L'\uFFFD', c.lossy.front() == L'\uFFFD');
  }
  // An unpaired surrogate from a Windows name becomes U+FFFD.
  EXPECT_EQ(Narrow(std::wstring(L"x\xD800y")), "x\xef\xbf\xbdy");
}

TEST(UnicodeTest, LongTextConvertsWhole) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text.append("\xc3\xab\xe6\x97\xa5");
  std::wstring wide;
  ASSERT_TRUE(Widen(text, &wide));
  EXPECT_EQ(wide.size(), 400000u);
  EXPECT_EQ(Narrow(wide), text);
}

// Each line is split by our parser and by the system's CommandLineToArgvW
// (linked into this test only), and both must give `want`.
TEST(SplitCommandLineTest, MatchesTheSystemParser) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> want;
  } cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\corvane\\corvane-recorder.exe\" -config \"C:\\Users\\Zo\u00eb\\my "
       L"settings.json\"",
       {L"C:\\Program Files\\corvane\\corvane-recorder.exe", L"-config",
        L"C:\\Users\\Zo\u00eb\\my settings.json"}},
      {L"prog -config=C:\\dir\\ x", {L"prog", L"-config=C:\\dir\\", L"x"}},
      {L"prog \"C:\\dir\\\\\" x", {L"prog", L"C:\\dir\\", L"x"}},
      {L"prog a\\\"b", {L"prog", L"a\"b"}},
      {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
      {L"prog a\\\\b\\c", {L"prog", L"a\\\\b\\c"}},
      {L"prog \"\" x", {L"prog", L"", L"x"}},
      {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},
      {L"prog \"\"\"\"", {L"prog", L"\""}},
      {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
      {L"prog \"open", {L"prog", L"open"}},
      {L"prog \t a  \t ", {L"prog", L"a"}},
      {L"C:\\a\\prog.exe\"x y", {L"C:\\a\\prog.exe\"x", L"y"}},
      {L"\"C:\\odd\"name x", {L"C:\\odd", L"name", L"x"}},
      {L"prog", {L"prog"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    EXPECT_EQ(SplitCommandLine(c.line), c.want);
    int n = 0;
    wchar_t** argv = ::CommandLineToArgvW(c.line, &n);
    ASSERT_NE(argv, nullptr);
    std::vector<std::wstring> system(argv, argv + n);
    ::LocalFree(argv);
    EXPECT_EQ(system, c.want);
  }
}

TEST(SplitCommandLineTest, QuotedArgumentsComeBackUnchanged) {
  const std::wstring args[] = {L"",          L"plain", L"two words",
                               L"tab\there", L"end\\", L"end\\\\",
                               L"q\"uote",   L"\\\"",  L"C:\\Users\\Zo\u00eb\\x y\\",
                               L"\"\""};
  std::wstring line = L"prog";
  for (const std::wstring& a : args) line.append(L" ").append(testing::QuoteArgument(a));
  std::vector<std::wstring> got = SplitCommandLine(line);
  ASSERT_EQ(got.size(), std::size(args) + 1) << Narrow(line);
  for (std::size_t i = 0; i < std::size(args); ++i) EXPECT_EQ(got[i + 1], args[i]) << i;
}

TEST(SystemErrorTextTest, NamesTheCode) {
  std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_NE(text.find("(error 2)"), std::string::npos) << text;
  EXPECT_GT(text.size(), std::string("(error 2)").size()) << text;
  // A code the system has no text for still says which it was.
  EXPECT_EQ(SystemErrorText(0x2BADF00Du), "error " + std::to_string(0x2BADF00Du));
}

}  // namespace
}  // namespace corvane::platform::windows
