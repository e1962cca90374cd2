// The three values the recorder needs to stream: the service address and the
// recorder account. They come from the settings file, the environment, or
// both (the environment wins). This is the reading and checking of them;
// finding and reading the file is the recorder's (recorder/settings.h).
#ifndef CORVANE_CORE_SETTINGS_H_
#define CORVANE_CORE_SETTINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"

namespace corvane {

struct Settings {
  std::string URL;  // without trailing "/" once loaded
  std::string User;
  std::string Password;
};

struct LoadedSettings {
  Settings settings;
  bool found = false;
  std::string error;  // not empty: the settings are not right
};

// Where the file's values came from, for the messages that point at it.
struct SettingsFile {
  std::string path;   // empty: no settings file
  bool read = false;  // false with a path: the file does not exist
  // "-config" or "CORVANE_CONFIG" when the path was given rather than
  // found; empty otherwise.
  std::string named_by;
  // Members the file names only with null ("url", "user", "password"): a
  // field left empty by them is said to be null there, not missing.
  std::vector<std::string> null_members;
};

// Reads the settings file's text into *out: one JSON object (or null, which
// sets nothing), after a UTF-8 byte order mark at its very start if there is
// one. The members "url", "user" and "password" are read by the rules of
// core/json/struct_reader.h: names without regard to ASCII case, the later of
// two spellings counts, null leaves a field as it is, other members are
// ignored; texts are taken byte for byte. False with *err when the text is
// UTF-16 (a byte order mark or NUL bytes: "save it as UTF-8"), is not JSON
// (where, as line and column, with a hint at the usual slips), is nested
// deeper than kMaxDepth, is not an object or null, or one of the three
// members is not a text (which one, and what it is instead). *null_members
// (when given) gets the members the object names, in any spelling, with
// null and never with a text.
bool DecodeSettings(std::string_view text, Settings* out, std::string* err,
                    std::vector<std::string>* null_members = nullptr);

// Merges the environment (CORVANE_URL, CORVANE_USER, CORVANE_PASSWORD, each
// trimmed, a blank one ignored) over `from_file`, trims the address and its
// trailing "/", and checks the result. Exactly one outcome: an error; not
// found (no address anywhere and no settings file); or found with all three
// values non-empty and an address that IsAcceptableServiceURL takes, a
// request can use and that holds no query or fragment. The errors name
// `file`: the file that was read and the member missing there, or a given
// path that does not exist when the environment does not make up for it.
LoadedSettings ResolveSettings(const EnvLookup& env, Settings from_file,
                               const SettingsFile& file = {});

// True for an absolute https URL, or an http one whose host is this computer
// (127.0.0.0/8, ::1 in any of its spellings, localhost): the password must
// not travel in the clear. Only the scheme and host decide; what else is
// wrong with the address ParseUrl (core/http_syntax.h) names.
bool IsAcceptableServiceURL(std::string_view url);

}  // namespace corvane

#endif  // CORVANE_CORE_SETTINGS_H_
