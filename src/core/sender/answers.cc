// Reading the service's answers the way a Go struct decoder reads them, since
// that is the contract the service was built against (the rules are those of
// core/json/struct_reader.h): a repeated field of another spelling decodes
// again into the same place, null leaves a member alone (or clears a list or
// the room), and one member of the wrong kind fails the whole answer.
#include "core/json/struct_reader.h"
#include "core/sender/rules.h"
#include "core/text.h"

namespace corvane::sender_internal {

namespace {

namespace bj = boost::json;
using json_struct::ForEachMember;
using json_struct::ReadInt64;
using json_struct::ReadString;

// The service's answers are three levels deep. Boost.JSON's parser recurses
// once per level, on the sender's worker thread, so a hostile answer may not
// go deeper than the settings file may.
constexpr std::size_t kAnswerMaxDepth = 512;

// Go puts U+FFFD in place of each byte that is not valid UTF-8.
bool ReadText(const bj::object& object, std::string_view name, std::string* out) {
  if (!ReadString(object, name, out)) return false;
  *out = text::ToValidUtf8(*out);
  return true;
}

bool ReadRejection(const bj::value& v, rejection* r) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  return ReadInt64(v.get_object(), "index", &r->Index) &&
         ReadText(v.get_object(), "reason", &r->Reason);
}

// A list decoded again reuses the elements already there and keeps only as
// many as it has now.
bool ReadRejected(const bj::value& v, std::vector<rejection>* list) {
  if (v.is_null()) {
    list->clear();
    return true;
  }
  if (!v.is_array()) return false;
  const bj::array& a = v.get_array();
  if (list->size() < a.size()) list->resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!ReadRejection(a[i], &(*list)[i])) return false;
  }
  list->resize(a.size());
  return true;
}

bool ReadRoom(const bj::value& v, std::optional<roomAnswer>* room) {
  if (v.is_null()) {
    room->reset();
    return true;
  }
  if (!v.is_object()) return false;
  if (!*room) room->emplace();
  return ReadText(v.get_object(), "id", &(*room)->ID) &&
         ReadText(v.get_object(), "url", &(*room)->URL);
}

// The answer's top value: an object to read, or null (nothing to read).
// Anything else, and malformed JSON, is null here.
const bj::object* Top(const json_struct::Document& doc, bool* ok) {
  *ok = doc.root().is_object() || doc.root().is_null();
  return doc.root().if_object();
}

}  // namespace

std::optional<loginAnswer> decodeLoginAnswer(std::string_view body) {
  json_struct::Document doc;
  std::string err;
  if (!doc.Parse(body, kAnswerMaxDepth, &err)) return std::nullopt;
  bool ok = false;
  const bj::object* top = Top(doc, &ok);
  loginAnswer a;
  if (!ok || (top && !ReadText(*top, "token", &a.Token))) return std::nullopt;
  return a;
}

std::optional<uploadAnswer> decodeUploadAnswer(std::string_view body) {
  json_struct::Document doc;
  std::string err;
  if (!doc.Parse(body, kAnswerMaxDepth, &err)) return std::nullopt;
  bool ok = false;
  const bj::object* top = Top(doc, &ok);
  if (!ok) return std::nullopt;
  uploadAnswer a;
  if (top) {
    bool read =
        ForEachMember(*top, "rejected",
                      [&](const bj::value& v) { return ReadRejected(v, &a.Rejected); }) &&
        ForEachMember(*top, "room", [&](const bj::value& v) { return ReadRoom(v, &a.Room); });
    if (!read) return std::nullopt;
  }
  return a;
}

}  // namespace corvane::sender_internal
