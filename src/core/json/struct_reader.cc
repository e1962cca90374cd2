#include "core/json/struct_reader.h"

#include <boost/json/parser.hpp>

namespace corvane::json_struct {

namespace bj = boost::json;

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool Document::Parse(std::string_view text, std::size_t max_depth, std::string* err) {
  bj::parse_options opts;
  opts.max_depth = max_depth;
  opts.allow_invalid_utf8 = true;
  bj::parser p(bj::storage_ptr(), opts);
  p.reset(bj::storage_ptr(&memory_));
  bj::error_code ec;
  std::size_t n = p.write_some(text.data(), text.size(), ec);
  if (!ec) {
    while (n < text.size() && IsJsonSpace(text[n])) ++n;
    if (n < text.size()) ec = bj::error::extra_data;
  }
  if (ec) {
    if (ec == bj::error::too_deep) {
      *err = "the JSON is nested too deeply";
    } else {
      *err = ec.message() + " at offset " + std::to_string(n);
    }
    return false;
  }
  root_ = p.release();
  return true;
}

bool ReadString(const bj::object& object, std::string_view name, std::string* out) {
  return ForEachMember(object, name, [out](const bj::value& v) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out->assign(v.get_string().data(), v.get_string().size());
    return true;
  });
}

bool ReadInt64(const bj::object& object, std::string_view name, std::int64_t* out) {
  // Boost.JSON reads a plain integer as int64 when it fits and as uint64
  // above that; a fraction or exponent always gives a double.
  return ForEachMember(object, name, [out](const bj::value& v) {
    if (v.is_null()) return true;
    if (!v.is_int64()) return false;
    *out = v.get_int64();
    return true;
  });
}

}  // namespace corvane::json_struct
