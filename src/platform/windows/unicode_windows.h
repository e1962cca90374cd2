// UTF-8 inside the program, UTF-16 at the Windows API: the conversions
// every Windows file of the platform layer uses. Internal to
// src/platform/windows/ and its tests.
#ifndef CORVANE_PLATFORM_WINDOWS_UNICODE_WINDOWS_H_
#define CORVANE_PLATFORM_WINDOWS_UNICODE_WINDOWS_H_

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::windows {

// Strict: false when `utf8` is not valid UTF-8 (then *out is unchanged),
// for paths and titles, where a guessed replacement would name something
// else. An embedded NUL is kept; callers of APIs that take C strings check
// for it themselves.
bool Widen(std::string_view utf8, std::wstring* out);

// Lenient: invalid sequences become U+FFFD. For text that is only shown.
std::wstring WidenLossy(std::string_view utf8);

// UTF-16 from Windows to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

// Splits a command line the way CommandLineToArgvW does: the program name
// first (up to the first blank, or quoted, without escapes), then the
// arguments with the backslash and quote rules of the Microsoft C runtime.
// Kept here rather than taken from shell32, because loading shell32 (and
// with it user32) makes Windows stop sending the logoff and shutdown events
// to a console program.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

// The text of a Win32 error code, e.g. "Access is denied. (error 5)".
std::string SystemErrorText(unsigned long code);

}  // namespace corvane::platform::windows

#endif  // CORVANE_PLATFORM_WINDOWS_UNICODE_WINDOWS_H_
