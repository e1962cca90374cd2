// Reading a JSON document into a struct by the rules of a conventional
// struct decoder (Go's encoding/json, which the settings file and the
// service's answers were specified against): member names match without
// regard to ASCII case, unknown members are ignored, null leaves a field as
// it is, and a member of the wrong kind makes the whole document fail.
//
// Of several members whose names match one field, each is read in turn, so
// the later one counts (a later null leaves the earlier one's value).
// Boost.JSON keeps only the last of members with exactly the same name, in
// the place of the first: {"a":1,"A":2,"a":3} reads as {"a":3,"A":2}.
#ifndef CORVANE_CORE_JSON_STRUCT_READER_H_
#define CORVANE_CORE_JSON_STRUCT_READER_H_

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace corvane::json_struct {

// One JSON document, held in memory of its own that is released at once:
// destroying it costs no recursion, whatever its nesting.
class Document {
 public:
  Document() : root_(boost::json::storage_ptr(&memory_)) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses `text` as one JSON value with only white space around it.
  // Strings may hold bytes that are not valid UTF-8; they are kept as they
  // are. False with *err (in the words of core/json's Decode) on malformed,
  // truncated or empty text, text after the value, or nesting deeper than
  // `max_depth`.
  bool Parse(std::string_view text, std::size_t max_depth, std::string* err);

  const boost::json::value& root() const { return root_; }

 private:
  boost::json::monotonic_resource memory_;
  boost::json::value root_;  // in memory_, so taking the parsed value copies nothing
};

// Calls `read(value)` for each member of `object` whose name equals `name`
// without regard to ASCII case, in the object's order. Stops at the first
// `read` that returns false and returns false.
template <typename Read>
bool ForEachMember(const boost::json::object& object, std::string_view name, Read&& read) {
  for (const auto& member : object) {
    std::string_view key(member.key().data(), member.key().size());
    if (text::EqualsIgnoreCase(key, name) && !read(member.value())) return false;
  }
  return true;
}

// Text field: a string sets *out (its bytes as they are), null leaves it,
// anything else is false.
bool ReadString(const boost::json::object& object, std::string_view name, std::string* out);

// Integer field: a number written as a plain integer in the signed 64-bit
// range sets *out, null leaves it, anything else (1.0, 1e2, a text) is false.
bool ReadInt64(const boost::json::object& object, std::string_view name, std::int64_t* out);

}  // namespace corvane::json_struct

#endif  // CORVANE_CORE_JSON_STRUCT_READER_H_
