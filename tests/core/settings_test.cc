#include "core/settings.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace corvane {
namespace {

EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

// The file's text (null: no file) decoded, then the environment merged.
LoadedSettings Load(const char* file, const EnvLookup& env, std::string* decode_err) {
  Settings s;
  if (file && !DecodeSettings(file, &s, decode_err)) return {};
  return ResolveSettings(env, std::move(s));
}

TEST(SettingsTest, DecodesMergesAndChecks) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    std::map<std::string, std::string> env;
    bool found;
    Settings want;
    const char* error;
  } cases[] = {
      {"file only", R"({"url":"https://c.example/","user":"rec","password":"pw"})", {}, true,
       {"https://c.example", "rec", "pw"}, ""},
      {"environment only", nullptr,
       {{"CORVANE_URL", " https://c.example "}, {"CORVANE_USER", "u"}, {"CORVANE_PASSWORD", "p"}},
       true, {"https://c.example", "u", "p"}, ""},
      {"environment wins and is trimmed",
       R"({"url":"https://old.example","user":"file user ","password":"filepw"})",
       {{"CORVANE_URL", "https://new.example"}, {"CORVANE_USER", " env user "}}, true,
       {"https://new.example", "env user", "filepw"}, ""},
      {"file values keep their blanks", R"({"url":" https://c.example//// ","user":" rec ","password":" pw "})",
       {}, true, {"https://c.example", " rec ", " pw "}, ""},
      {"blank variables change nothing", R"({"url":"https://c.example","user":"rec","password":"pw"})",
       {{"CORVANE_URL", "   "}, {"CORVANE_USER", "\t"}, {"CORVANE_PASSWORD", ""}}, true,
       {"https://c.example", "rec", "pw"}, ""},
      {"a byte order mark before the document", "\xEF\xBB\xBF{\"url\":\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}",
       {}, true, {"https://c.example", "u", "p"}, ""},
      {"names without regard to case", R"({"URL":"https://c.example","User":"rec","PASSWORD":"pw","other":[1]})",
       {}, true, {"https://c.example", "rec", "pw"}, ""},
      {"later spelling counts", R"({"url":"https://a.example","URL":"https://b.example","user":"u","password":"p"})",
       {}, true, {"https://b.example", "u", "p"}, ""},
      {"later repeat counts", R"({"url":"https://a.example","url":"https://b.example","user":"u","password":"p"})",
       {}, true, {"https://b.example", "u", "p"}, ""},
      // An exact repeat takes the place of the first of its name.
      {"repeat in the first one's place",
       R"({"url":"https://a.example","URL":"https://b.example","url":"https://c.example","user":"u","password":"p"})",
       {}, true, {"https://b.example", "u", "p"}, ""},
      {"a later null keeps the value", R"({"url":"https://c.example","URL":null,"user":"u","password":"p"})", {},
       true, {"https://c.example", "u", "p"}, ""},
      {"texts byte for byte", "{\"url\":\"https://c.example\",\"user\":\"u\xFF\",\"password\":\"p\\u00e9\"}", {},
       true, {"https://c.example", "u\xFF", "p\xC3\xA9"}, ""},
      {"null leaves a field empty", R"({"url":"https://c.example","user":null,"password":"p"})", {},
       false, {}, "the settings have an address but no user"},
      {"only an address", R"({"url":"https://c.example"})", {}, false, {},
       "the settings have an address but no user or password"},
      {"no password", R"({"url":"https://c.example","user":"u"})", {}, false, {},
       "the settings have an address but no password"},
      {"no address is not found", R"({"user":"u","password":"p"})", {}, false, {}, ""},
      {"null document", "null", {}, false, {}, ""},
      {"no file and no environment", nullptr, {}, false, {}, ""},
      {"plain http elsewhere", R"({"url":"http://c.example","user":"u","password":"p"})", {}, false,
       {}, "the settings address must start with https:// (plain http:// only for this computer)"},
      {"plain http on this computer", R"({"url":"http://127.0.0.1:8090/","user":"u","password":"p"})",
       {}, true, {"http://127.0.0.1:8090", "u", "p"}, ""},
      {"plain http to IPv6 loopback", R"({"url":"http://[::1]:8080","user":"u","password":"p"})", {}, true,
       {"http://[::1]:8080", "u", "p"}, ""},
      // Addresses that pass the https rule but that no request could use.
      {"bad port", R"({"url":"https://c.example:99999/","user":"u","password":"p"})", {}, false, {},
       "cannot use URL \"https://c.example:99999\": bad port"},
      {"empty port", R"({"url":"https://c.example:/x","user":"u","password":"p"})", {}, false, {},
       "cannot use URL \"https://c.example:/x\": bad port"},
      {"space in the host", R"({"url":"https://c .example","user":"u","password":"p"})", {}, false, {},
       "cannot use URL \"https://c .example\": it holds a space or a control character"},
      {"bad character in the host", R"({"url":"https://c\\example","user":"u","password":"p"})", {}, false, {},
       "cannot use URL \"https://c\\example\": bad character in the host"},
      {"space in the path on this computer", R"({"url":"http://localhost/a b","user":"u","password":"p"})", {},
       false, {}, "cannot use URL \"http://localhost/a b\": it holds a space or a control character"},
      {"user info, its password not repeated",
       R"({"url":"http://me:secret@127.0.0.1:8090","user":"u","password":"p"})", {}, false, {},
       "cannot use URL \"http://...@127.0.0.1:8090\": user info is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string decode_err;
    LoadedSettings got = Load(c.file, Env(c.env), &decode_err);
    EXPECT_EQ(decode_err, "");
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.found, c.found);
    EXPECT_EQ(got.settings.URL, c.want.URL);
    EXPECT_EQ(got.settings.User, c.want.User);
    EXPECT_EQ(got.settings.Password, c.want.Password);
  }
}

TEST(SettingsTest, InvalidTextSaysWhy) {
  struct Case {
    const char* text;
    const char* why;  // null: the shared JSON reader's own words for it
  } cases[] = {
      {"", nullptr},
      {"   ", nullptr},
      {"{\"url\":", nullptr},
      {"{\"url\":\"https://c.example\"} trailing", nullptr},
      {"{\"url\":\"a\",}", nullptr},
      {"{\"url\":\"a\" /* note */}", nullptr},
      // A byte order mark only counts at the very start, and only once.
      {"{\"url\":\xEF\xBB\xBF\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}", nullptr},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"url\":\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}", nullptr},
      {"\xEF\xBB\xBF", nullptr},
      {"[1,2]", "the settings must be a JSON object"},
      {"\"text\"", "the settings must be a JSON object"},
      {"7", "the settings must be a JSON object"},
      {"{\"url\":5,\"user\":\"u\",\"password\":\"p\"}", "\"url\", \"user\" and \"password\" must be texts"},
      {"{\"user\":true}", "\"url\", \"user\" and \"password\" must be texts"},
      {"{\"password\":{\"a\":1}}", "\"url\", \"user\" and \"password\" must be texts"},
      {"{\"URL\":[],\"url\":\"https://c.example\"}", "\"url\", \"user\" and \"password\" must be texts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings s;
    std::string err;
    EXPECT_FALSE(DecodeSettings(c.text, &s, &err));
    if (c.why) {
      EXPECT_EQ(err, c.why);
    } else {
      std::string_view text = c.text;
      if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
      std::string want;
      EXPECT_FALSE(Decode(text, &want, /*whole=*/true).has_value());
      EXPECT_EQ(err, want);
    }
  }
  // The shared reader's bound on nesting, in its words.
  std::string deep = "{\"x\":" + std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']') + "}";
  std::string err;
  Settings s;
  EXPECT_FALSE(DecodeSettings(deep, &s, &err));
  EXPECT_EQ(err, "the JSON is nested too deeply");
  std::string fits = "{\"x\":" + std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']') + "}";
  EXPECT_TRUE(DecodeSettings(fits, &s, &err)) << err;
}

TEST(ServiceURLTest, OnlyHttpsOrThisComputer) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://corvane.example", true},
      {"HTTPS://corvane.example:8443/base", true},
      {"https://10.1.2.3", true},
      {"http://localhost:8090", true},
      {"http://LOCALHOST", true},
      {"HTTP://localhost", true},
      {"http://127.0.0.1", true},
      {"http://127.1.2.3", true},
      {"http://127.200.3.4:1/x", true},
      {"http://127.0.0.01", true},  // the resolver takes leading zeros as the address
      {"http://[::1]:8090", true},
      {"http://[::1]:8080", true},
      {"http://[0:0:0:0:0:0:0:1]", true},
      {"http://[0::1]/x", true},
      {"http://user@127.0.0.1", true},
      {"http://me:secret@[::1]:1", true},
      // The request refuses these, in its own words; the host is this computer.
      {"http://127.0.0.1:/x", true},
      {"http://127.0.0.1/a b", true},
      {"https://c .example", true},
      {"https://c\\example", true},
      {"http://corvane.example", false},
      {"http://128.0.0.1", false},
      {"http://126.255.255.255", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://[::2]", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://[::1", false},
      {"http://[::1]x", false},
      {"http://127.0.0.256", false},
      {"http://0127.0.0.1", false},
      {"ftp://corvane.example", false},
      {"corvane.example", false},
      {"https:corvane.example", false},
      {"https://", false},
      {"https://:443", false},
      {"https://host:port", false},
      {"//corvane.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsAcceptableServiceURL(c.url), c.ok);
  }
}

}  // namespace
}  // namespace corvane
