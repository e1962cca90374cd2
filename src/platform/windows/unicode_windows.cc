#include "platform/windows/unicode_windows.h"

#include <climits>

#include "platform/windows/windows_h.h"

namespace corvane::platform::windows {

namespace {

// Both conversions go in pieces that fit the APIs' int lengths; a piece
// boundary is moved off the middle of a sequence.
constexpr std::size_t kPiece = 1u << 28;

std::size_t Utf8PieceEnd(std::string_view s, std::size_t from) {
  std::size_t end = from + kPiece;
  if (end >= s.size()) return s.size();
  // Back up over continuation bytes to the start of a sequence.
  std::size_t e = end;
  while (e > from && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) --e;
  return e > from ? e : end;
}

std::size_t Utf16PieceEnd(std::wstring_view s, std::size_t from) {
  std::size_t end = from + kPiece;
  if (end >= s.size()) return s.size();
  if (s[end] >= 0xDC00 && s[end] <= 0xDFFF) --end;  // keep a surrogate pair together
  return end;
}

bool WidenWith(std::string_view utf8, DWORD flags, std::wstring* out) {
  std::wstring result;
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t end = Utf8PieceEnd(utf8, at);
    const char* p = utf8.data() + at;
    int len = static_cast<int>(end - at);
    int n = ::MultiByteToWideChar(CP_UTF8, flags, p, len, nullptr, 0);
    if (n <= 0) return false;
    std::size_t old = result.size();
    result.resize(old + static_cast<std::size_t>(n));
    if (::MultiByteToWideChar(CP_UTF8, flags, p, len, result.data() + old, n) != n) return false;
    at = end;
  }
  *out = std::move(result);
  return true;
}

}  // namespace

bool Widen(std::string_view utf8, std::wstring* out) {
  return WidenWith(utf8, MB_ERR_INVALID_CHARS, out);
}

std::wstring WidenLossy(std::string_view utf8) {
  std::wstring out;
  if (!WidenWith(utf8, 0, &out)) out.clear();
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  std::string out;
  for (std::size_t at = 0; at < utf16.size();) {
    std::size_t end = Utf16PieceEnd(utf16, at);
    const wchar_t* p = utf16.data() + at;
    int len = static_cast<int>(end - at);
    int n = ::WideCharToMultiByte(CP_UTF8, 0, p, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, p, len, out.data() + old, n, nullptr, nullptr);
    at = end;
  }
  return out;
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [&](std::size_t at) { return line[at] == L' ' || line[at] == L'\t'; };

  // The program name ends at the next quote when it starts with one, else
  // at the first blank; backslashes mean nothing in it.
  std::wstring program;
  if (i < n && line[i] == L'"') {
    ++i;
    while (i < n && line[i] != L'"') program.push_back(line[i++]);
    if (i < n) ++i;
  } else {
    while (i < n && !blank(i)) program.push_back(line[i++]);
  }
  out.push_back(std::move(program));
  while (i < n && blank(i)) ++i;

  while (i < n) {
    std::wstring arg;
    int quotes = 0;           // quote state, as the system's parser counts it
    std::size_t slashes = 0;  // backslashes just before this character
    while (i < n) {
      wchar_t c = line[i];
      if (quotes == 0 && blank(i)) break;
      if (c == L'\\') {
        arg.push_back(c);
        ++slashes;
        ++i;
        continue;
      }
      if (c == L'"') {
        if (slashes % 2 == 0) {
          // 2n backslashes and a quote: n backslashes, and the quote opens or closes.
          arg.resize(arg.size() - slashes / 2);
          ++quotes;
        } else {
          // 2n+1 backslashes and a quote: n backslashes and a literal quote.
          arg.resize(arg.size() - slashes / 2 - 1);
          arg.push_back(L'"');
        }
        ++i;
        slashes = 0;
        // Runs of quotes: every third one is literal.
        while (i < n && line[i] == L'"') {
          if (++quotes == 3) {
            arg.push_back(L'"');
            quotes = 0;
          }
          ++i;
        }
        if (quotes == 2) quotes = 0;
        continue;
      }
      arg.push_back(c);
      slashes = 0;
      ++i;
    }
    out.push_back(std::move(arg));
    while (i < n && blank(i)) ++i;
  }
  return out;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (len > 0 && buf != nullptr) {
    std::wstring_view w(buf, len);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) {
      w.remove_suffix(1);
    }
    text = Narrow(w);
  }
  if (buf != nullptr) ::LocalFree(buf);
  if (text.empty()) return "error " + std::to_string(code);
  return text + " (error " + std::to_string(code) + ")";
}

}  // namespace corvane::platform::windows
