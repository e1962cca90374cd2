// Decoding and encoding that must succeed, for the JSON tests.
#ifndef CORVANE_TESTS_CORE_JSON_JSON_TEST_HELPERS_H_
#define CORVANE_TESTS_CORE_JSON_JSON_TEST_HELPERS_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace corvane {

inline Value MustDecode(std::string_view text) {
  std::string err;
  std::optional<Value> v = Decode(text, &err);
  EXPECT_TRUE(v.has_value()) << text << ": " << err;
  return v.value_or(Value());
}

inline std::string MustEncode(const Value& v) {
  std::string err;
  std::optional<std::string> s = Encode(v, &err);
  EXPECT_TRUE(s.has_value()) << err;
  return s.value_or("");
}

}  // namespace corvane

#endif  // CORVANE_TESTS_CORE_JSON_JSON_TEST_HELPERS_H_
