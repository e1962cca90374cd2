#include "app/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

class StringWriter : public platform::Writer {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  std::string text_;
};

constexpr const char* kUsage =
    "Usage of corvane-recorder:\n"
    "  -config string\n"
    "    \tpath of the settings file (default: corvane-recorder.json next to the program)\n"
    "  -version\n"
    "    \tprint the version and exit\n";

struct Parsed {
  bool ok;
  std::string config;
  bool version;
  std::vector<std::string> rest;
  std::string err;
};

Parsed Parse(std::vector<std::string> args) {
  Parsed p{};
  FlagSet flags("corvane-recorder");
  flags.String("config", &p.config,
               "path of the settings file (default: corvane-recorder.json next to the program)");
  flags.Bool("version", &p.version, "print the version and exit");
  StringWriter err;
  p.ok = flags.Parse(args, err);
  p.rest = flags.rest();
  p.err = err.text_;
  return p;
}

TEST(FlagsTest, AcceptsGoStyleOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    bool version;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "", false, {}},
      {{"-config", "a.json"}, "a.json", false, {}},
      {{"--config", "a.json"}, "a.json", false, {}},
      {{"-config=a.json"}, "a.json", false, {}},
      {{"--config=a=b.json"}, "a=b.json", false, {}},
      {{"-config="}, "", false, {}},
      {{"-config", "-version"}, "-version", false, {}},
      {{"-version"}, "", true, {}},
      {{"--version", "-config", "x"}, "x", true, {}},
      {{"-version=false"}, "", false, {}},
      {{"-version=T"}, "", true, {}},
      {{"-config", "a", "-config", "b"}, "b", false, {}},
      {{"stray", "-version"}, "", false, {"stray", "-version"}},
      {{"-version", "--", "-config", "x"}, "", true, {"-config", "x"}},
      {{"-", "-version"}, "", false, {"-", "-version"}},
      {{"-version", "false"}, "", true, {"false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = Parse(c.args);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.config, c.config);
    EXPECT_EQ(p.version, c.version);
    EXPECT_EQ(p.rest, c.rest);
    EXPECT_EQ(p.err, "");
  }
}

TEST(FlagsTest, ReportsProblemsWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-h"}, kUsage},
      {{"-help"}, kUsage},
      {{"--help"}, kUsage},
      {{"/?"}, kUsage},
      {{"-version", "/?"}, kUsage},
      {{"-nope"}, std::string("flag provided but not defined: -nope\n") + kUsage},
      {{"-config"}, std::string("flag needs an argument: -config\n") + kUsage},
      {{"---config"}, std::string("bad flag syntax: ---config\n") + kUsage},
      {{"-=x"}, std::string("bad flag syntax: -=x\n") + kUsage},
      {{"-version=maybe"},
       std::string("invalid boolean value \"maybe\" for -version: parse error\n") + kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, c.err);
  }
}

}  // namespace
}  // namespace corvane
