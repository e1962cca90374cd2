#include "app/flags.h"

namespace corvane {

namespace {

// The words Go's strconv.ParseBool accepts.
bool ParseBool(const std::string& s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    *out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    *out = false;
    return true;
  }
  return false;
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

void FlagSet::String(const std::string& name, std::string* target, const std::string& help) {
  flags_[name] = Flag{false, target, nullptr, help};
}

void FlagSet::Bool(const std::string& name, bool* target, const std::string& help) {
  flags_[name] = Flag{true, nullptr, target, help};
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.is_bool) line += " string";
    // Go keeps the help on the same line only for one-letter switches.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f.help) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    out += line + "\n";
  }
  return out;
}

bool FlagSet::Fail(platform::Writer& err, const std::string& problem) {
  err.Write(problem + "\n" + Usage());
  return false;
}

bool FlagSet::Parse(const std::vector<std::string>& args, platform::Writer& err) {
  rest_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // What Windows programs take for help.
    if (arg == "/?") {
      err.Write(Usage());
      return false;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(err, "bad flag syntax: " + arg);
    }
    ++i;
    bool has_value = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        err.Write(Usage());
        return false;
      }
      return Fail(err, "flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    if (f.is_bool) {
      if (!has_value) {
        *f.flag = true;
      } else if (!ParseBool(value, f.flag)) {
        return Fail(err,
                    "invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      }
      continue;
    }
    if (!has_value) {
      if (i >= args.size()) return Fail(err, "flag needs an argument: -" + name);
      value = args[i++];
    }
    *f.text = value;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return true;
}

}  // namespace corvane
