// Text fields decoded as browsers decode them: labels, byte-order marks, bad bytes.
#include "api/web_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tolvane::api;

// Case and surrounding blanks do not matter, but the spelling does: latin1 is a label and latin-1
// is not. As in browsers, latin1 and ISO-8859-1 both mean windows-1252.
TEST(WebEncoding, LabelsNameTheirEncodings) {
  EXPECT_EQ(encoding_for_label("latin1"), "windows-1252");
  EXPECT_EQ(encoding_for_label(" ISO-8859-1\t"), "windows-1252");
  EXPECT_EQ(encoding_for_label("UTF8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("iso-2022-kr"), "replacement");
  EXPECT_EQ(encoding_for_label("latin-1"), std::nullopt);
  EXPECT_EQ(encoding_for_label(""), std::nullopt);
}

TEST(WebEncoding, DecodesByLabelBomAndReplacement) {
  struct Case {
    std::optional<std::string> label;
    std::string bytes;
    std::string text;
  };
  // A missing or unknown label means UTF-8, so a lone E9 becomes U+FFFD there but é under latin1.
  // Texts with a zero byte are given their length, or they would be cut short at it. The
  // replacement encoding turns any non-empty input into a single U+FFFD and leaves empty input
  // empty. Under x-user-defined the byte 80 becomes U+F780.
  const Case cases[] = {
      {"latin1", "\xE9", "\xC3\xA9"},
      {std::nullopt, "\xE9", "\xEF\xBF\xBD"},
      {"no-such-label", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"windows-1252", "\x80", "\xE2\x82\xAC"},
      {"windows-1251", "\xC0", "\xD0\x90"},
      {"shift_jis", "\x82\xA0", "\xE3\x81\x82"},
      {"utf-16be", std::string("\0a", 2), "a"},
      // A byte-order mark wins over the label and is dropped.
      {"latin1", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
      {std::nullopt, std::string("\xFF\xFE" "a\0", 4), "a"},
      {"utf-8", std::string("\xFE\xFF\0a", 4), "a"},
      {"utf-8", "a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"replacement", "abc", "\xEF\xBF\xBD"},
      {"replacement", "", ""},
      {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_web_text(c.bytes, c.label), c.text) << c.label.value_or("(none)");
}
