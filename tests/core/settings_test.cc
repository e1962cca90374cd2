#include "core/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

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

// What the UTF-16 files are told, with the way to save them right.
constexpr const char* kUtf16 =
    "it is saved as UTF-16 (\"Unicode\"); save it as UTF-8 (in Notepad: File, Save as, Encoding "
    "UTF-8)";

TEST(SettingsTest, DecodesMergesAndChecks) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    std::map<std::string, std::string> env;
    bool found;
    Settings want;
    const char* error;
  } cases[] = {
      {"file only",
       R"({"url":"https://c.example/","user":"rec","password":"pw"})",
       {},
       true,
       {"https://c.example", "rec", "pw"},
       ""},
      {"environment only",
       nullptr,
       {{"CORVANE_URL", " https://c.example "}, {"CORVANE_USER", "u"}, {"CORVANE_PASSWORD", "p"}},
       true,
       {"https://c.example", "u", "p"},
       ""},
      {"environment wins and is trimmed",
       R"({"url":"https://old.example","user":"file user ","password":"filepw"})",
       {{"CORVANE_URL", "https://new.example"}, {"CORVANE_USER", " env user "}},
       true,
       {"https://new.example", "env user", "filepw"},
       ""},
      {"file values keep their blanks",
       R"({"url":" https://c.example//// ","user":" rec ","password":" pw "})",
       {},
       true,
       {"https://c.example", " rec ", " pw "},
       ""},
      // Unicode's White_Space at both ends: a no-break space (U+00A0), an em
      // space (U+2003), an ideographic space (U+3000), a line separator.
      {"Unicode white space trimmed from the environment",
       nullptr,
       {{"CORVANE_URL", "\xC2\xA0https://c.example/\xE2\x80\x83"},
        {"CORVANE_USER", "\xE3\x80\x80u s\xC2\xA0"},
        {"CORVANE_PASSWORD", "\xE2\x80\xA8p\xC2\xA0w\xE3\x80\x80"}},
       true,
       {"https://c.example", "u s", "p\xC2\xA0w"},
       ""},
      {"Unicode white space trimmed from the file's url",
       "{\"url\":\"\\u00a0https://c.example//\\u3000\",\"user\":\"\\u00a0u\",\"password\":\"p\"}",
       {},
       true,
       {"https://c.example", "\xC2\xA0u", "p"},
       ""},
      {"a zero-width space is not white space",
       nullptr,
       {{"CORVANE_URL", "https://c.example"},
        {"CORVANE_USER", "u\xE2\x80\x8B"},
        {"CORVANE_PASSWORD", "p"}},
       true,
       {"https://c.example", "u\xE2\x80\x8B", "p"},
       ""},
      {"only Unicode white space changes nothing",
       R"({"url":"https://c.example","user":"rec","password":"pw"})",
       {{"CORVANE_USER", "\xC2\xA0\xE3\x80\x80"}},
       true,
       {"https://c.example", "rec", "pw"},
       ""},
      {"blank variables change nothing",
       R"({"url":"https://c.example","user":"rec","password":"pw"})",
       {{"CORVANE_URL", "   "}, {"CORVANE_USER", "\t"}, {"CORVANE_PASSWORD", ""}},
       true,
       {"https://c.example", "rec", "pw"},
       ""},
      {"a byte order mark before the document",
       "\xEF\xBB\xBF{\"url\":\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}",
       {},
       true,
       {"https://c.example", "u", "p"},
       ""},
      {"names without regard to case",
       R"({"URL":"https://c.example","User":"rec","PASSWORD":"pw","other":[1]})",
       {},
       true,
       {"https://c.example", "rec", "pw"},
       ""},
      {"later spelling counts",
       R"({"url":"https://a.example","URL":"https://b.example","user":"u","password":"p"})",
       {},
       true,
       {"https://b.example", "u", "p"},
       ""},
      {"later repeat counts",
       R"({"url":"https://a.example","url":"https://b.example","user":"u","password":"p"})",
       {},
       true,
       {"https://b.example", "u", "p"},
       ""},
      // An exact repeat takes the place of the first of its name.
      {"repeat in the first one's place",
       R"({"url":"https://a.example","URL":"https://b.example","url":"https://c.example","user":"u","password":"p"})",
       {},
       true,
       {"https://b.example", "u", "p"},
       ""},
      {"a later null keeps the value",
       R"({"url":"https://c.example","URL":null,"user":"u","password":"p"})",
       {},
       true,
       {"https://c.example", "u", "p"},
       ""},
      {"texts byte for byte",
       "{\"url\":\"https://c.example\",\"user\":\"u\xFF\",\"password\":\"p\\u00e9\"}",
       {},
       true,
       {"https://c.example", "u\xFF", "p\xC3\xA9"},
       ""},
      {"null leaves a field empty",
       R"({"url":"https://c.example","user":null,"password":"p"})",
       {},
       false,
       {},
       "the settings have an address but no user"},
      {"only an address",
       R"({"url":"https://c.example"})",
       {},
       false,
       {},
       "the settings have an address but no user or password"},
      {"no password",
       R"({"url":"https://c.example","user":"u"})",
       {},
       false,
       {},
       "the settings have an address but no password"},
      {"no address is not found", R"({"user":"u","password":"p"})", {}, false, {}, ""},
      {"null document", "null", {}, false, {}, ""},
      {"no file and no environment", nullptr, {}, false, {}, ""},
      {"plain http elsewhere",
       R"({"url":"http://c.example","user":"u","password":"p"})",
       {},
       false,
       {},
       "the settings address must start with https:// (plain http:// only for this computer)"},
      {"plain http on this computer",
       R"({"url":"http://127.0.0.1:8090/","user":"u","password":"p"})",
       {},
       true,
       {"http://127.0.0.1:8090", "u", "p"},
       ""},
      {"plain http to IPv6 loopback",
       R"({"url":"http://[::1]:8080","user":"u","password":"p"})",
       {},
       true,
       {"http://[::1]:8080", "u", "p"},
       ""},
      // Addresses that pass the https rule but that no request could use.
      {"bad port",
       R"({"url":"https://c.example:99999/","user":"u","password":"p"})",
       {},
       false,
       {},
       "cannot use URL \"https://c.example:99999\": bad port"},
      {"empty port",
       R"({"url":"https://c.example:/x","user":"u","password":"p"})",
       {},
       false,
       {},
       "cannot use URL \"https://c.example:/x\": bad port"},
      {"space in the host",
       R"({"url":"https://c .example","user":"u","password":"p"})",
       {},
       false,
       {},
       "cannot use URL \"https://c .example\": it holds a space or a control character"},
      {"bad character in the host",
       R"({"url":"https://c\\example","user":"u","password":"p"})",
       {},
       false,
       {},
       "cannot use URL \"https://c\\example\": bad character in the host"},
      {"space in the path on this computer",
       R"({"url":"http://localhost/a b","user":"u","password":"p"})",
       {},
       false,
       {},
       "cannot use URL \"http://localhost/a b\": it holds a space or a control character"},
      {"user info, its password not repeated",
       R"({"url":"http://me:secret@127.0.0.1:8090","user":"u","password":"p"})",
       {},
       false,
       {},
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

TEST(SettingsTest, InvalidTextSaysWhereAndWhy) {
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"empty", "", "incomplete JSON at line 1, column 1 (the file is empty)"},
      {"only blanks", " \r\n ", "incomplete JSON at line 2, column 2 (the file is empty)"},
      {"cut short", "{\"url\":",
       "incomplete JSON at line 1, column 8 (the file ends too early: a missing } or \"?)"},
      {"after the object", "{\"url\":\"https://c.example\"} trailing",
       "extra data at line 1, column 29 (something after the last }?)"},
      // Lines and columns as an editor counts them: from 1, a character
      // (not a byte) a column, CR LF line ends.
      {"a comma before }", "{\r\n  \"url\": \"https://c.example\",\r\n  \"user\": \"u\",\r\n}",
       "syntax error at line 4, column 1 (a comma before } or ]?)"},
      {"a comma before ]", "{\"x\":[1,]}",
       "syntax error at line 1, column 9 (a comma before } or ]?)"},
      {"columns count characters", "{\"user\":\"J\xC3\xA9r\xC3\xB4me\",}",
       "syntax error at line 1, column 18 (a comma before } or ]?)"},
      {"a missing comma", "{\"url\":\"https://c.example\"\n \"user\":\"u\"}",
       "syntax error at line 2, column 2 (a missing comma?)"},
      {"a missing comma after a number", "{\"x\":1 \"user\":\"u\"}",
       "syntax error at line 1, column 8 (a missing comma?)"},
      {"a Windows path", "{\"url\":\"C:\\Users\\me\"}",
       "syntax error at line 1, column 12 (a \\ in a text is written \\\\)"},
      {"single quotes", "{'url':'https://c.example'}",
       "syntax error at line 1, column 2 (texts go in double quotes \")"},
      {"a comment", "{\"url\":\"a\" /* note */}",
       "syntax error at line 1, column 12 (JSON holds no comments)"},
      {"a line break inside a text", "{\"url\":\"a\nb\"}",
       "syntax error at line 1, column 10 (a line break or tab inside a text?)"},
      {"a text without quotes", "{\"url\":https://c.example}",
       "syntax error at line 1, column 8 (a text without double quotes?)"},
      {"nothing to say", "{\"url\":\"a\":}", "syntax error at line 1, column 11"},
      // A byte order mark only counts at the very start, and only once.
      {"a byte order mark inside",
       "{\"url\":\xEF\xBB\xBF\"https://c.example\",\"user\":\"u\",\"password\":\"p\"}",
       "syntax error at line 1, column 8"},
      {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"url\":\"https://c.example\"}",
       "syntax error at line 1, column 1"},
      {"a byte order mark alone", "\xEF\xBB\xBF",
       "incomplete JSON at line 1, column 1 (the file is empty)"},
      // Notepad's "Unicode": with its byte order mark, big-endian, or none.
      {"UTF-16", std::string("\xFF\xFE{\0\"\0u\0r\0l\0\"\0", 14), kUtf16},
      {"UTF-16 big-endian", std::string("\xFE\xFF\0{\0\"", 6), kUtf16},
      {"UTF-16 without a mark", std::string("{\0}\0", 4), kUtf16},
      {"a list", "[1,2]", "the settings must be a JSON object ({...}), not a list ([...])"},
      {"a text", "\"text\"", "the settings must be a JSON object ({...}), not a text"},
      {"a number", "7", "the settings must be a JSON object ({...}), not a number"},
      // The member that is wrong, and what it is instead.
      {"url a number", "{\"url\":5,\"user\":\"u\",\"password\":\"p\"}",
       "\"url\" must be a text in double quotes, not a number"},
      {"user true", "{\"user\":true}", "\"user\" must be a text in double quotes, not true"},
      {"password an object", "{\"password\":{\"a\":1}}",
       "\"password\" must be a text in double quotes, not an object ({...})"},
      {"another spelling", "{\"URL\":[],\"url\":\"https://c.example\"}",
       "\"url\" must be a text in double quotes, not a list ([...])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    std::string err;
    EXPECT_FALSE(DecodeSettings(c.text, &s, &err));
    EXPECT_EQ(err, c.why);
  }
  // The shared reader's bound on nesting, in its words.
  std::string deep = "{\"x\":" + std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']') + "}";
  std::string err;
  Settings s;
  EXPECT_FALSE(DecodeSettings(deep, &s, &err));
  EXPECT_EQ(err, "the JSON is nested too deeply");
  std::string fits =
      "{\"x\":" + std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']') + "}";
  EXPECT_TRUE(DecodeSettings(fits, &s, &err)) << err;
}

// The messages name the settings file that was read and the member missing
// there, or a given path that does not exist when the settings are not
// whole without it; the address's complaints say where it came from.
TEST(SettingsTest, MessagesPointAtTheFile) {
  const std::string kPath = "/home/p/corvane-recorder.json";
  const SettingsFile read{kPath, true, "", {}};
  const SettingsFile given_missing{"/nope/settings.json", false, "-config", {}};
  const SettingsFile env_missing{"/nope/settings.json", false, "CORVANE_CONFIG", {}};
  const SettingsFile found_missing{"/nope/settings.json", false, "", {}};
  const std::map<std::string, std::string> all = {
      {"CORVANE_URL", "https://c.example"}, {"CORVANE_USER", "u"}, {"CORVANE_PASSWORD", "p"}};
  struct Case {
    const char* name;
    const char* file;  // null: nothing read
    SettingsFile where;
    std::map<std::string, std::string> env;
    bool found;
    std::string error;
  } cases[] = {
      {"an empty object", "{}", read, {}, false, kPath + " has no \"url\" (the service address)"},
      {"null", "null", read, {}, false, kPath + " has no \"url\" (the service address)"},
      {"no url",
       R"({"user":"x","password":"y"})",
       read,
       {},
       false,
       kPath + " has no \"url\" (the service address)"},
      {"a blank url",
       R"({"url":" / ","user":"x","password":"y"})",
       read,
       {},
       false,
       kPath + " has no \"url\" (the service address)"},
      {"no url, but the environment's",
       R"({"user":"x","password":"y"})",
       read,
       {{"CORVANE_URL", "https://c.example"}},
       true,
       ""},
      {"only an address",
       R"({"url":"https://c.example"})",
       read,
       {},
       false,
       "the settings have an address but no user or password: " + kPath +
           " has no \"user\" or \"password\""},
      {"no password",
       R"({"url":"https://c.example","user":"u"})",
       read,
       {},
       false,
       "the settings have an address but no password: " + kPath + " has no \"password\""},
      // Named, but with null: there, and not a text.
      {"a repeat with null",
       R"({"url":"https://c.example","user":"a","user":null,"password":"p"})",
       read,
       {},
       false,
       "the settings have an address but no user: \"user\" in " + kPath +
           " is null, not a text in double quotes"},
      {"null and missing",
       R"({"url":"https://c.example","USER":null})",
       read,
       {},
       false,
       "the settings have an address but no user or password: \"user\" in " + kPath +
           " is null, not a text in double quotes; " + kPath + " has no \"password\""},
      {"a null url",
       R"({"url":null,"user":"x","password":"y"})",
       read,
       {},
       false,
       "\"url\" in " + kPath + " is null, not a text in double quotes (the service address)"},
      {"a null, then a text",
       R"({"user":null,"User":"u","url":"https://c.example"})",
       read,
       {},
       false,
       "the settings have an address but no password: " + kPath + " has no \"password\""},
      {"the environment's user",
       R"({"url":"https://c.example"})",
       read,
       {{"CORVANE_USER", "u"}},
       false,
       "the settings have an address but no password: " + kPath + " has no \"password\""},
      {"-config missing, nothing else",
       nullptr,
       given_missing,
       {},
       false,
       "/nope/settings.json does not exist (named by -config)"},
      {"CORVANE_CONFIG missing, nothing else",
       nullptr,
       env_missing,
       {},
       false,
       "/nope/settings.json does not exist (named by CORVANE_CONFIG)"},
      {"-config missing, the environment short",
       nullptr,
       given_missing,
       {{"CORVANE_URL", "https://c.example"}, {"CORVANE_USER", "u"}},
       false,
       "the settings have an address but no password: /nope/settings.json does not exist (named by "
       "-config)"},
      {"-config missing, the environment whole", nullptr, given_missing, all, true, ""},
      {"CORVANE_CONFIG missing, the environment whole", nullptr, env_missing, all, true, ""},
      // A path that was searched for and is not there was never the player's.
      {"a searched path missing", nullptr, found_missing, {}, false, ""},
      {"no file at all", nullptr, {}, {}, false, ""},
      {"no file, the environment short",
       nullptr,
       {},
       {{"CORVANE_URL", "https://c.example"}},
       false,
       "the settings have an address but no user or password"},
      {"plain http in the file",
       R"({"url":"http://c.example","user":"u","password":"p"})",
       read,
       {},
       false,
       "the settings address must start with https:// (plain http:// only for this computer); it "
       "comes from "
       "\"url\" in " +
           kPath},
      {"plain http from the environment",
       R"({"url":"https://c.example","user":"u","password":"p"})",
       read,
       {{"CORVANE_URL", "http://c.example"}},
       false,
       "the settings address must start with https:// (plain http:// only for this computer); it "
       "comes from "
       "CORVANE_URL"},
      {"a bad port in the file",
       R"({"url":"https://c.example:0","user":"u","password":"p"})",
       read,
       {},
       false,
       "cannot use URL \"https://c.example:0\": bad port; it comes from \"url\" in " + kPath},
      // The request paths would land in the query or be cut off, the
      // login's password with them.
      {"a fragment",
       R"({"url":"https://c.example/#frag","user":"u","password":"p"})",
       read,
       {},
       false,
       "cannot use URL \"https://c.example/#frag\": a service address holds no query (?) or "
       "fragment (#); it "
       "comes from \"url\" in " +
           kPath},
      {"a query",
       nullptr,
       {},
       {{"CORVANE_URL", "https://c.example/base?x=1"},
        {"CORVANE_USER", "u"},
        {"CORVANE_PASSWORD", "p"}},
       false,
       "cannot use URL \"https://c.example/base?x=1\": a service address holds no query (?) or "
       "fragment (#); "
       "it comes from CORVANE_URL"},
      {"an empty query",
       nullptr,
       {},
       {{"CORVANE_URL", "https://c.example?"}, {"CORVANE_USER", "u"}, {"CORVANE_PASSWORD", "p"}},
       false,
       "cannot use URL \"https://c.example?\": a service address holds no query (?) or fragment "
       "(#); "
       "it comes from CORVANE_URL"},
      {"an empty fragment on this computer",
       R"({"url":"http://127.0.0.1:8090#","user":"u","password":"p"})",
       read,
       {},
       false,
       "cannot use URL \"http://127.0.0.1:8090#\": a service address holds no query (?) or "
       "fragment (#); it "
       "comes from \"url\" in " +
           kPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    std::string err;
    SettingsFile where = c.where;
    if (c.file) {
      ASSERT_TRUE(DecodeSettings(c.file, &s, &err, &where.null_members)) << err;
    }
    LoadedSettings got = ResolveSettings(Env(c.env), std::move(s), where);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.found, c.found);
    if (!c.found) {
      EXPECT_EQ(got.settings.URL, "");
    }
  }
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
