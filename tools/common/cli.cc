#include "common/cli.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>

#include "core/port.h"
#include "platform/system.h"

namespace corvane::tools {

// ---------------------------------------------------------------------------
// Flags

void Flags::String(std::string name, std::string* out, std::string help) {
  options_.push_back({std::move(name), Kind::kString, out, std::move(help)});
}
void Flags::Int(std::string name, std::int64_t* out, std::string help) {
  options_.push_back({std::move(name), Kind::kInt, out, std::move(help)});
}
void Flags::Double(std::string name, double* out, std::string help) {
  options_.push_back({std::move(name), Kind::kDouble, out, std::move(help)});
}
void Flags::Switch(std::string name, bool* out, std::string help) {
  options_.push_back({std::move(name), Kind::kSwitch, out, std::move(help)});
}
void Flags::List(std::string name, std::vector<std::string>* out, std::string help) {
  options_.push_back({std::move(name), Kind::kList, out, std::move(help)});
}

bool Flags::Set(const Option& o, const std::string& value, std::string* err) {
  switch (o.kind) {
    case Kind::kString:
      *static_cast<std::string*>(o.out) = value;
      return true;
    case Kind::kList:
      static_cast<std::vector<std::string>*>(o.out)->push_back(value);
      return true;
    case Kind::kInt:
      if (ParseInt(value, static_cast<std::int64_t*>(o.out))) return true;
      *err = "--" + o.name + " needs a whole number, not \"" + value + "\"";
      return false;
    case Kind::kDouble:
      if (ParseDouble(value, static_cast<double*>(o.out))) return true;
      *err = "--" + o.name + " needs a number, not \"" + value + "\"";
      return false;
    case Kind::kSwitch:
      if (value == "true" || value == "1") {
        *static_cast<bool*>(o.out) = true;
      } else if (value == "false" || value == "0") {
        *static_cast<bool*>(o.out) = false;
      } else {
        *err = "--" + o.name + " takes true or false, not \"" + value + "\"";
        return false;
      }
      return true;
  }
  return false;
}

bool Flags::Parse(const std::vector<std::string>& args, bool* help, std::string* err) {
  *help = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help" || a == "-help") {
      *help = true;
      return true;
    }
    if (a.rfind("--", 0) != 0 || a.size() == 2) {
      *err = "unexpected argument \"" + a + "\"";
      return false;
    }
    std::string name = a.substr(2);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Option* opt = nullptr;
    for (const Option& o : options_) {
      if (o.name == name) opt = &o;
    }
    if (opt == nullptr) {
      *err = "unknown option --" + name;
      return false;
    }
    if (!value) {
      if (opt->kind == Kind::kSwitch) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        *err = "--" + name + " needs a value";
        return false;
      }
    }
    if (!Set(*opt, *value, err)) return false;
  }
  return true;
}

std::string Flags::Usage() const {
  std::string out = "Usage: " + program_ + " [options]\n";
  for (const Option& o : options_) {
    std::string left = "  --" + o.name;
    switch (o.kind) {
      case Kind::kString:
      case Kind::kList:
        left += " TEXT";
        break;
      case Kind::kInt:
        left += " N";
        break;
      case Kind::kDouble:
        left += " X";
        break;
      case Kind::kSwitch:
        break;
    }
    if (left.size() < 26) left.resize(26, ' ');
    out += left + " " + o.help + "\n";
  }
  return out;
}

bool ParseInt(std::string_view s, std::int64_t* out) {
  if (s.empty()) return false;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  *out = v;
  return true;
}

bool ParseDouble(std::string_view s, double* out) {
  if (s.empty()) return false;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  for (;;) {
    std::size_t at = s.find(sep);
    parts.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// ---------------------------------------------------------------------------
// Console and clocks

void PrintLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  platform::Stdout().Write(text);
}

void PrintError(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  platform::Stderr().Write(text);
}

std::string SeededHex(std::string_view seed, std::size_t n) {
  std::array<unsigned char, 32> d = port::Sha256(seed);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) {
    out.push_back(hex[d[i % 32] >> 4]);
    out.push_back(hex[d[i % 32] & 15]);
  }
  out.resize(n);
  return out;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ClockText() {
  std::int64_t ms = NowMs();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

// ---------------------------------------------------------------------------
// Signals

ToolSignals::ToolSignals(Context& stop, std::function<void(int)> on_user)
    : stop_(stop), on_user_(std::move(on_user)) {
  // A reader that went away (the demo's labelling pipe) must not end the
  // tool silently; the write just fails.
  ::signal(SIGPIPE, SIG_IGN);
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGUSR1);
  sigaddset(&set_, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  thread_ = std::thread([this] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set_, &sig) != 0) continue;
      if (ending_.load()) return;
      if (sig == SIGINT || sig == SIGTERM) {
        stop_.Cancel();
      } else if (on_user_) {
        on_user_(sig);
      }
    }
  });
}

ToolSignals::~ToolSignals() {
  ending_.store(true);
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

}  // namespace corvane::tools
