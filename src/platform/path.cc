// Path helpers shared by both platforms; only the separators differ.
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace corvane::platform {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
#endif

}  // namespace

std::string PathDir(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  if (i == 0) return ".";
  std::size_t end = i;
  while (end > 1 && IsSeparator(path[end - 1])) --end;
  // A lone separator is the root; keep it.
  return std::string(path.substr(0, end));
}

bool IsAbsolutePath(std::string_view path) {
#ifdef _WIN32
  // C:\folder, or \\server\share.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
#else
  return !path.empty() && path[0] == '/';
#endif
}

std::string PathJoin(std::string_view dir, std::string_view name) {
  if (dir.empty() || dir == ".") return std::string(name);
  std::string out(dir);
  if (!IsSeparator(out.back())) out.push_back(kSeparator);
  out.append(name);
  return out;
}

}  // namespace corvane::platform
