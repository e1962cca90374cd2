// A command-line flag set with the conventions of Go's flag package: one or
// two dashes, "-name value" or "-name=value" for texts, "-name" or
// "-name=BOOL" for switches, "--" ends the options, and parsing stops at the
// first argument that is not an option.
#ifndef CORVANE_APP_FLAGS_H_
#define CORVANE_APP_FLAGS_H_

#include <map>
#include <string>
#include <vector>

#include "platform/system.h"

namespace corvane {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // The target keeps its value unless the option is given.
  void String(const std::string& name, std::string* target, const std::string& help);
  void Bool(const std::string& name, bool* target, const std::string& help);

  // Parses `args` (without the program name). On a problem, or on -h/-help
  // (or Windows' /? where an option may stand),
  // writes the description and the usage text to `err` and returns false.
  bool Parse(const std::vector<std::string>& args, platform::Writer& err);

  // The arguments left after the options.
  const std::vector<std::string>& rest() const { return rest_; }

  // "Usage of NAME:" and each option in alphabetical order.
  std::string Usage() const;

 private:
  struct Flag {
    bool is_bool;
    std::string* text;
    bool* flag;
    std::string help;
  };
  bool Fail(platform::Writer& err, const std::string& problem);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace corvane

#endif  // CORVANE_APP_FLAGS_H_
