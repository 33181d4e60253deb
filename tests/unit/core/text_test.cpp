/*
 * Pins the text helpers byte by byte: UTF-8 checking, trimming and splitting, ASCII case rules,
 * lines, joining, and the decoding and encoding of model text. Most tests run a table of inputs
 * with exact results, and related functions are held against each other: lines taken singly must
 * equal the split lines, and decoded bytes must encode back to themselves. Escaped bytes stand in
 * place of non-ASCII characters, so the expected encoding is plain to see.
 */
#include "core/text.hpp"

#include "core/app_error.hpp"
#include "core/model_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::text {
namespace {

TEST(IsValidUtf8, ChecksEverySequenceAlsoAfterLongAsciiRuns) {
  // The run lengths place the interesting bytes at chosen offsets: after 7 letters a two-byte
  // character covers offsets 7 and 8, and after 63 or 64 letters a stray byte is the last of one
  // 64-byte stretch or the first of the next.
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
      // Runs longer than the sixty-four bytes looked at together.
      {std::string(130, 'a') + "\xC2\xB0" + std::string(130, 'a'), true},
      {std::string(130, 'a') + "\xB0" + std::string(130, 'a'), false},
      {std::string(63, 'a') + "\xB0" + std::string(64, 'a'), false},
      {std::string(64, 'a') + "\xB0", false},
      {std::string(200, 'a') + "\xE2\x84", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

// Trimming touches the ends only, so a blank inside stays. Splitting treats a run of blanks as one
// break and gives no empty words, unlike split below.
TEST(WhiteSpace, TrimAndSplitCountUnicodeBlanksAndNothingElse) {
  struct {
    std::string_view text;
    std::string_view trimmed;
    std::vector<std::string_view> words;
  } cases[] = {
      {"", "", {}},
      {" \t\r\n", "", {}},
      {"\xE2\x80\x83 x y\t\xC2\x85", "x y", {"x", "y"}},
      {"\xC2\xA0" "42\xC2\xA0", "42", {"42"}},           // a no-break space
      {"a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b", {"a", "b"}},  // an ideographic space
      {"\xE2\x80", "\xE2\x80", {"\xE2\x80"}},            // a cut sequence is no blank
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
      {"a,b  c", "a,b  c", {"a,b", "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(split_ws(c.text), c.words) << c.text;
  }
}

// There is one piece more than there are separators, so an empty text gives one empty piece.
TEST(Split, KeepsEveryPieceBetweenSeparatorsEmptyOnesToo) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Pieces pieces;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a:b", {"a", "b"}},
      {"a::b", {"a", "", "b"}},
      {":a:", {"", "a", ""}},
      {" a : b ", {" a ", " b "}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, ':'), c.pieces) << c.text;
}

TEST(CaseRules, AsciiOnlyWhateverTheLocale) {
  EXPECT_TRUE(iequals_ascii(":RedirectToFile", ":REDIRECTTOFILE"));
  // The second bytes, 0xA9 and 0x89, differ by 0x20, just as ASCII letters of two cases do.
  // Folding must therefore be limited to real ASCII letters.
  EXPECT_FALSE(iequals_ascii("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(iequals_ascii("ab", "abc"));
  EXPECT_TRUE(istarts_with_ascii(":GaugeRedirect x", ":gauge"));
  EXPECT_TRUE(icontains_ascii("x :Data RAINFALL", "rainfall"));
  EXPECT_FALSE(icontains_ascii("rain", "rainfall"));
  EXPECT_TRUE(icontains_ascii("anything", ""));
}

TEST(Lines, SplitAtLineFeedsTheCarriageReturnBelongingToTheEnding) {
  using Lines = std::vector<std::string_view>;
  // An empty text has no lines, and a final line feed ends a line without starting another. A lone
  // carriage return is kept inside a line but dropped at the very end of the text.
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\rb\n"), (Lines{"a\rb"}));
  EXPECT_EQ(split_lines("\n"), (Lines{""}));
  EXPECT_EQ(split_lines("a\n\n"), (Lines{"a", ""}));
  EXPECT_EQ(split_lines("a\r\nb\r"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("one\r\ntwo\nthree\r"), (Lines{"one", "two", "three"}));

  // The CRLF wins here although a bare line feed comes first; a text without line endings gets a
  // line feed.
  EXPECT_EQ(line_ending_of("a\nb\r\nc"), "\r\n");
  EXPECT_EQ(line_ending_of("a\nb"), "\n");
  EXPECT_EQ(line_ending_of(""), "\n");
}

TEST(Lines, TakenOneByOneTheyAreTheSplitLines) {
  for (std::string_view text : {"", "a\nb", "a\nb\n", "a\r\nb\r\n", "a\rb\n", "\n", "a\n\n", "a\r\nb\r", "\r",
                                "\r\n\r\n", "\n\nlast"}) {
    std::vector<std::string_view> taken;
    // The loop has no step of its own: take_line must shorten `rest` each time, or it would never
    // end.
    for (std::string_view rest = text; !rest.empty();) taken.push_back(take_line(rest));
    EXPECT_EQ(taken, split_lines(text)) << ::testing::PrintToString(std::string(text));
  }
}

TEST(Join, PutsTheSeparatorBetweenPiecesOnly) {
  EXPECT_EQ(join(std::vector<std::string>{}, ", "), "");
  EXPECT_EQ(join(std::vector<std::string_view>{"a"}, ", "), "a");
  EXPECT_EQ(join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
  // An empty piece keeps its place, first or not.
  EXPECT_EQ(join(std::vector<std::string>{"", "b", ""}, " "), " b ");
}

TEST(Join, WritesEachPieceAsTheProjectionGivesIt) {
  struct Named {
    std::string name;
    int rank = 0;
  };
  const std::vector<Named> items{{"x", 1}, {"", 2}, {"z", 3}};
  std::vector<const Named*> pointers;
  for (const Named& n : items) pointers.push_back(&n);
  EXPECT_EQ(join(items, "; ", &Named::name), "x; ; z");
  // The same member projection works through pointers as well as on the objects themselves.
  EXPECT_EQ(join(pointers, " ", &Named::name), "x  z");
  EXPECT_EQ(join(items, ",", [](const Named& n) { return std::to_string(n.rank * 10); }), "10,20,30");
  EXPECT_EQ(join(std::vector<Named>{}, ",", &Named::name), "");
}

TEST(Join, WordsListTheLastPieceAfterTheWordGiven) {
  struct Case {
    std::vector<std::string> pieces;
    std::string_view last_word;
    std::string_view text;
  };
  // Commas separate all but the last two pieces, which only the word joins; a single piece stands
  // without it.
  const Case cases[] = {
      {{}, "and", ""},
      {{"PRECIP"}, "and", "PRECIP"},
      {{"PRECIP", "TEMP_AVE"}, "or", "PRECIP or TEMP_AVE"},
      {{"a", "b", "c"}, "and", "a, b and c"},
      {{"a", "b", "c", "d"}, "or", "a, b, c or d"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_words(c.pieces, c.last_word), c.text) << c.text;
  EXPECT_EQ(join_words(std::vector<std::string_view>{"x", "y"}, "and"), "x and y");
}

TEST(ModelText, ReadsUtf8ElseWindows1252AndWritesEveryByteBack) {
  // Every byte value, so that each reads as some character and writes back as itself.
  std::string every_byte;
  // Built by appending because the first byte is zero, which would end a C string.
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  struct {
    std::string bytes;
    Encoding encoding;
    std::string text;
  } cases[] = {
      {"# Mod\xC3\xA8le en \xC2\xB0" "C\n", Encoding::Utf8, "# Mod\xC3\xA8le en \xC2\xB0" "C\n"},
      {"# Mod\xE8le en \xB0" "C\r\n", Encoding::Windows1252, "# Mod\xC3\xA8le en \xC2\xB0" "C\r\n"},
      {"\x80 \x93quoted\x94 \x9F", Encoding::Windows1252,
       "\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D \xC5\xB8"},
      {"\x81\x8D\x8F\x90\x9D", Encoding::Windows1252, "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"", Encoding::Utf8, ""},
  };
  for (const auto& c : cases) {
    const ModelText read = decode_model_bytes(c.bytes);
    EXPECT_EQ(read.encoding, c.encoding) << c.bytes;
    EXPECT_EQ(read.text, c.text) << c.bytes;
    // The five bytes Windows-1252 leaves unassigned, such as 0x81, read as the control characters
    // of the same number; without that they could not be written back.
    EXPECT_EQ(encode_model_text(read.text, read.encoding), c.bytes) << c.bytes;
  }
  const ModelText all = decode_model_bytes(every_byte);
  // Byte 0x80 follows 0x7F here with no lead byte before it, so the whole text cannot be UTF-8.
  EXPECT_EQ(all.encoding, Encoding::Windows1252);
  EXPECT_TRUE(is_valid_utf8(all.text));
  EXPECT_EQ(encode_model_text(all.text, all.encoding), every_byte);
}

TEST(ModelText, ACharacterTheEncodingCannotHoldIsRefusedNotReplaced) {
  const std::string text = "# Mod\xC3\xA8le \xE2\x86\x92 \xE2\x82\xAC";  // an arrow, then a euro sign
  EXPECT_EQ(encode_model_text(text, Encoding::Windows1252), std::nullopt);
  // Not the first non-ASCII character: the accented letter before the arrow fits in one byte, as
  // does the euro sign, which is 0x80.
  EXPECT_EQ(first_unencodable(text, Encoding::Windows1252), "\xE2\x86\x92");
  EXPECT_EQ(first_unencodable("# \xE2\x82\xAC", Encoding::Windows1252), std::nullopt);
  EXPECT_EQ(encode_model_text(text, Encoding::Utf8), text);
  // Where encode_model_text answers with an empty optional, model_bytes throws.
  EXPECT_THROW(model_bytes(text, Encoding::Windows1252, "model.rvi"), AppError);
  EXPECT_EQ(encoding_named("Latin-1"), Encoding::Windows1252);
  EXPECT_EQ(encoding_named("UTF-8"), Encoding::Utf8);
  // An unknown name gives no encoding rather than a default.
  EXPECT_EQ(encoding_named("utf-16"), std::nullopt);
  EXPECT_EQ(encoding_name(Encoding::Windows1252), "windows-1252");
}

}  // namespace
}  // namespace tolvane::text
