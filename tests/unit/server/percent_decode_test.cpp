// Percent decoding of path segments and form values: one pass, "+" as a blank only when
// asked, and invalid UTF-8 refused.
#include "api/http.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane::api {
namespace {

TEST(PercentDecode, DecodesOncePassesOtherBytesAndRefusesInvalidText) {
  const struct {
    std::string in;
    bool plus_is_space;
    std::optional<std::string> decoded;
  } cases[] = {
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"a%20b%2Bc", true, "a b+c"},
      {"%2541", true, "%41"},
      {"%", true, "%"},
      {"x%4", true, "x%4"},
      {"%zz%g1", true, "%zz%g1"},
      {"%C3%A9%c3%a9", true, "\u00e9\u00e9"},
      {"%FFa", true, std::nullopt},
      {"a%C3", true, std::nullopt},
      {"%C3%28", true, std::nullopt},
      {"\xC3", false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.plus_is_space), c.decoded) << c.in;
}

}  // namespace
}  // namespace tolvane::api
