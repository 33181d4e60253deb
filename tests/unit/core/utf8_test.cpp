#include "core/utf8.hpp"

#include <gtest/gtest.h>


#include <string>
#include <string_view>

namespace tolvane::text {
namespace {

std::string encoded(char32_t cp) {
  std::string out;
  append_utf8(out, static_cast<std::uint32_t>(cp));
  return out;
}

// Every scalar value goes through the encoder and back unchanged, and nothing else does.
TEST(Utf8Sequence, EveryScalarValueRoundTripsAndNoOtherSequenceReads) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string bytes = encoded(cp);
    const Decoded d = decode_at(bytes, 0);
    ASSERT_EQ(d.length, bytes.size()) << std::hex << static_cast<unsigned>(cp);
    ASSERT_EQ(static_cast<std::uint32_t>(d.code_point), static_cast<std::uint32_t>(cp));
  }
  // Every two- and three-byte text: read whole exactly when it is the one encoding of what it
  // decodes to (this rejects overlong forms, surrogates and stray bytes).
  for (unsigned a = 0x80; a <= 0xFF; ++a)
    for (unsigned b = 0; b <= 0xFF; ++b)
      for (unsigned c = 0; c <= 0xFF; c += (a < 0xE0 ? 0x100 : 1)) {
        std::string s{static_cast<char>(a), static_cast<char>(b)};
        if (a >= 0xE0) s.push_back(static_cast<char>(c));
        const Decoded d = decode_at(s, 0);
        const bool whole = d.length == s.size();
        const bool canonical = whole && encoded(d.code_point) == s && !(d.code_point >= 0xD800 && d.code_point <= 0xDFFF);
        ASSERT_EQ(whole, canonical) << std::hex << a << ' ' << b << ' ' << c;
        ASSERT_EQ(sequence_length(s, 0) == s.size(), canonical);
        if (d.length == 0) {
          ASSERT_EQ(static_cast<std::uint32_t>(d.code_point), 0xFFFDu);
        }
      }
  struct {
    std::string_view bytes;
    std::size_t length;
  } four[] = {
      {"\xF0\x90\x80\x80", 4}, {"\xF4\x8F\xBF\xBF", 4}, {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xF4\x90\x80\x80", 0},                                                    // past U+10FFFF
      {"\xF5\x80\x80\x80", 0}, {"\xF1\x80\x80", 0},                              // cut short
      {"\xF1\x80\x80\x7F", 0},
  };
  for (const auto& c : four) EXPECT_EQ(sequence_length(c.bytes, 0), c.length) << c.bytes;
}

TEST(Utf8Decode, EachByteOfABrokenSequenceIsOneReplacement) {
  EXPECT_EQ(decode_utf8("a\xC3\xA9\xE2\x82" "b\xF0\x9F\x98\x80"), U"a\u00E9\uFFFD\uFFFDb\U0001F600");
  EXPECT_EQ(encode_utf8(U"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(lossy_utf8("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");  // one for the broken prefix
}

TEST(Utf8Boundary, ACutNeverHalvesACharacter) {
  const std::string_view s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  struct {
    std::size_t at, before, after;
  } cases[] = {
      {0, 0, 0}, {1, 1, 1}, {2, 1, 3}, {3, 3, 3}, {4, 3, 6}, {5, 3, 6},
      {7, 6, 10}, {8, 6, 10}, {9, 6, 10}, {10, 10, 10}, {11, 11, 11}, {50, 11, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boundary_at_or_before(s, c.at), c.before) << c.at;
    EXPECT_EQ(boundary_at_or_after(s, c.at), c.after) << c.at;
  }
  // Stray continuation bytes: forward, three at most are passed.
  EXPECT_EQ(boundary_at_or_after("\x80\x80\x80\x80\x80", 0), 3u);

  struct {
    std::size_t n;
    std::string_view first;
  } chars[] = {{0, ""}, {1, "a"}, {2, "a\xC3\xA9"}, {4, s.substr(0, 10)}, {5, s}, {9, s}};
  for (const auto& c : chars) EXPECT_EQ(first_chars(s, c.n), c.first) << c.n;
}

}  // namespace
}  // namespace tolvane::text
