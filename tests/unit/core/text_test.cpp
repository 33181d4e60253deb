#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::text {
namespace {

TEST(IsValidUtf8, ChecksEverySequenceAlsoAfterLongAsciiRuns) {
  const std::string ascii(21, 'a');
  struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {ascii, true},
      {ascii + "\xC2\xB0" + ascii, true},
      {ascii + "\xE2\x84\xAA", true},
      {"\xF0\x9F\x98\x80" + ascii, true},
      {ascii + "\xB0" + ascii, false},         // a Latin-1 degree sign
      {ascii + "\xC2", false},                 // cut short at the end
      {ascii + "\xC0\xAF", false},             // overlong
      {ascii + "\xED\xA0\x80" + ascii, false}, // a surrogate
      {ascii + "\xF4\x90\x80\x80", false},     // beyond U+10FFFF
      {std::string(7, 'a') + "\xC3\xA9", true},
      {std::string(7, 'a') + "\xC3" + "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tolvane::text
