/*
 * Checks how numbers, words, comments and parameter keys of Raven input are turned into text and
 * back. Most tests walk a table of inputs with their expected results and stream the input into
 * the failure message, so that a broken row can be found. The number writer is checked against
 * fixed texts and also against a separate nine-decimal rendering over many random values. Its
 * output then goes through the number reader, which bounds what a round trip may lose. Nothing is
 * carried over from one test to the next, so they run in any order.
 */
#include "services/raven_text/raven_text.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

using namespace tolvane::raven_text;

namespace {
// Also the expected reading of literals too large for a double, such as "1e400".
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// The rows sit on both sides of the switch between forms: magnitudes from 1e-4 up to but not
// including 1e7 are written plainly, the rest with an exponent. So 9999999 stays as it is while
// 1e7 becomes "1e7", and negative zero loses its sign.
TEST(FormatValue, WritesTheOneRavenNumberForm) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {100.0, "100"},
      {-0.25, "-0.25"},
      {0.0001, "0.0001"},
      {2.0 / 3.0, "0.666666667"},
      {1234567.891, "1234567.891"},
      {0.1 + 0.2, "0.3"},
      {9999999.0, "9999999"},
      {0.9999999999, "1"},            // rounds up at the ninth decimal
      {0.0009765625, "0.000976562"},  // an exact half goes to the even digit
      {0.0029296875, "0.002929688"},
      {0.00001, "1e-5"},
      {0.000012345, "1.2345e-5"},
      {0.00009999, "9.999e-5"},
      {1e7, "1e7"},
      {12345678.9, "1.23456789e7"},
      {-2.5e-8, "-2.5e-8"},
      {1e300, "1e300"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.in), c.out) << c.in;
  // Raven can't read these: they are refused, never written.
  for (double v : {kInf, -kInf, kNaN}) EXPECT_THROW(format_value(v), tolvane::AppError) << v;
}

// The nine-decimal form, rounded from the exact value, trailing zeros and point dropped.
std::string nine_decimals(double v) {
  // Callers pass magnitudes below 1e7, whose longest text is a sign, seven digits, a point and
  // nine decimals: 18 characters.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 9);
  // Nine decimals are asked for, so the text has a point and the zero stripping stops there at the
  // latest: "100.000000000" becomes "100." and then "100", not "1".
  std::string s(buf, res.ptr);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

TEST(FormatValue, FixedFormsAreTheNineDecimalFormOfTheExactValue) {
  std::mt19937_64 rng(42);
  // Drawing the exponent evenly gives each decade from 1e-4 to 1e7 about the same share of trials;
  // drawing the value itself would hardly reach the small ones.
  std::uniform_real_distribution<double> exponent(-4, 7), digits(0, 1);
  for (int i = 0; i < 200'000; ++i) {
    double v = std::pow(10.0, exponent(rng)) * (rng() % 2 ? -1 : 1);
    // Also values written with few decimals, as forcing files hold them, and their sums.
    if (i % 3 == 1) v = std::round(v * 1e6) / 1e6;
    // Adds a multiple of a quarter between 0 and 10: a draw of 0.33 gives round(13.2) / 4 = 3.25.
    if (i % 3 == 2) v = std::round(v * 1e6) / 1e6 + std::round(digits(rng) * 40) / 4;
    // Rounding and adding can push a value out of the plain range, where the exponent form applies
    // and the helper's text would not match.
    if (!(std::fabs(v) >= 1e-4 && std::fabs(v) < 1e7)) continue;
    ASSERT_EQ(format_value(v), nine_decimals(v)) << std::hexfloat << v;
  }
  // Hand-picked neighbours of 2^22, 2^23 and the two range limits, plus decimals ending in a 5 at
  // the tenth place. Those have no exact double, so the stored value decides which way they round.
  for (double v : {8388607.999999999, 8388608.0000000005, 9999999.999999999, 0.0001, 0.00010000000000000002,
                   1.0000000005, 2.0000000015, 4194303.9999999995})
    EXPECT_EQ(format_value(v), nine_decimals(v)) << std::hexfloat << v;
}

TEST(FormatValue, EveryWrittenNumberReadsBackCloseToItsValue) {
  for (double v : {1.0 / 3, 123.456789123, 6.02e23, -7.77e-9, 0.000123456789, 9999999.99999999}) {
    auto back = parse_number(format_value(v));
    ASSERT_TRUE(back) << v;
    // The relative part covers the exponent form, the absolute part half a unit of the ninth
    // decimal. 0.000123456789 is written 0.000123457, which is off by about 2e-10 and would fail
    // the relative bound alone.
    EXPECT_NEAR(*back, v, std::max(std::fabs(v) * 1e-9, 5e-10)) << v;
  }
}

// The whole token must be a number, so an exponent without digits or a leading space gives none.
// Overflow and underflow are still numbers: they read as infinity and zero.
TEST(ParseNumber, AcceptsDecimalLiteralsAndNamedValuesOnly) {
  struct Case {
    const char* token;
    std::optional<double> value;
  } cases[] = {
      {"1.5", 1.5},     {"+2", 2.0},        {"-3e2", -300.0},    {".5", 0.5},     {"5.", 5.0},
      {"1E-3", 0.001},  {"007", 7.0},       {"1e400", kInf},     {"-1e400", -kInf}, {"1e-400", 0.0},
      {"inf", kInf},    {"-Infinity", -kInf}, {"1.0d0", std::nullopt}, {"-", std::nullopt},
      {"", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt},
      {".", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"_DEFAULT", std::nullopt},
      {"infinit", std::nullopt}, {"+-1", std::nullopt}, {" 1", std::nullopt}, {"1..2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number(c.token), c.value) << '"' << c.token << '"';
  // NaN is unequal even to itself, so these tokens cannot go in the table above.
  for (const char* nan : {"nan", "NaN", "-NAN", "+nan"}) {
    auto v = parse_number(nan);
    ASSERT_TRUE(v) << nan;
    EXPECT_TRUE(std::isnan(*v)) << nan;
  }
}

// A parameter value as Raven 4.12 reads it: the number a word starts with, whatever is glued
// after it (checked on :GlobalParameter lines and table cells: "1.5#x", "0.15e1#x", "1.5abc"
// all ran as 1.5); a word that does not start with a number is none.
TEST(LeadingNumber, ReadsTheNumberAWordStartsWith) {
  // An exponent counts only when it has digits: "1.5e#" gives 1.5 with length 3, while "1e+2x"
  // takes four characters and gives 100.
  struct Case {
    const char* token;
    std::optional<double> value;
    std::size_t length;
  } cases[] = {
      {"1.5", 1.5, 3},          {"1.5#HBV_PARA_01", 1.5, 3}, {"0.15e1#x", 1.5, 6}, {"1.5abc", 1.5, 3},
      {"-2#x", -2.0, 2},        {".5#", 0.5, 2},             {"5.#", 5.0, 2},      {"1.5e#", 1.5, 3},
      {"1e+2x", 100.0, 4},      {"inf", kInf, 3},            {"x1.5", std::nullopt, 0},
      {"#1.5", std::nullopt, 0}, {"_DEFAULT", std::nullopt, 0}, {"-", std::nullopt, 0}, {".#", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto read = leading_number(c.token);
    EXPECT_EQ(read ? std::optional<double>(read->value) : std::nullopt, c.value) << '"' << c.token << '"';
    // A word without a number has no length to compare; the zeros in those rows are placeholders.
    if (read) {
      EXPECT_EQ(read->length, c.length) << '"' << c.token << '"';
    }
  }
}

TEST(TokenSpans, SplitAtWhitespaceAndCommas) {
  std::string_view line =
      "  :Parameters,        POROSITY,  FIELD_CAPACITY,  SAT_WILT,  HBV_BETA,  MAX_PERC_RATE,  PERC_COEFF,  BASEFLOW_COEFF";
  auto spans = token_spans(line);
  ASSERT_EQ(spans.size(), 8u);
  // Spans are half-open byte offsets, so end minus start is the length.
  EXPECT_EQ(line.substr(spans[0].start, spans[0].end - spans[0].start), ":Parameters");
  EXPECT_EQ(line.substr(spans[7].start, spans[7].end - spans[7].start), "BASEFLOW_COEFF");

  // Runs of separators yield no empty tokens, and a trailing comma adds none.
  EXPECT_EQ(token_spans("\tA,,B\t 1.5,"), (std::vector<Span>{{1, 2}, {4, 5}, {7, 10}}));
  // No-break space (two bytes) and ideographic space (three bytes) separate tokens too.
  EXPECT_EQ(token_spans("A\xC2\xA0" "B\xE3\x80\x80" "C"), (std::vector<Span>{{0, 1}, {3, 4}, {7, 8}}));
  // A lone lead byte is not white space.
  EXPECT_EQ(token_spans("A\xC2" "B"), (std::vector<Span>{{0, 3}}));
  EXPECT_TRUE(token_spans(" ,\t, ").empty());
}

// As Raven 4.12 reads them: a comment begins at a word of its own that starts with "#".
TEST(RavenText, CommentsBeginAtAWordThatStartsWithAHash) {
  struct Case {
    const char* line;
    const char* code;
  };
  // A comma ends a word just as white space does, so "TOPSOIL,#note" is cut after the comma. What
  // stands before the hash is kept, trailing blanks included.
  const Case cases[] = {
      {"  TOPSOIL, 0.4 # note # more", "  TOPSOIL, 0.4 "},
      {"#all", ""},
      {"none", "none"},
      {":RedirectToFile x.rvt #forcing", ":RedirectToFile x.rvt "},
      {":RedirectToFile x.rvt\t# forcing", ":RedirectToFile x.rvt\t"},
      {"TOPSOIL,#note", "TOPSOIL,"},
      {":RedirectToFile data_obs/x.rvt#daily", ":RedirectToFile data_obs/x.rvt#daily"},
      {":RedirectToFile a#b.rvt # c", ":RedirectToFile a#b.rvt "},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_comment(c.line), c.code) << c.line;
}

TEST(SplitName, NameAndOptionalClassTrimmedAndUpperCased) {
  // Only the first "::" splits, and a single colon belongs to the name. A class that is blank
  // after trimming gives none, not an empty string.
  struct Case {
    const char* key;
    const char* name;
    std::optional<std::string> cls;
  } cases[] = {
      {"HBV_BETA", "HBV_BETA", std::nullopt},
      {" melt_factor :: default ", "MELT_FACTOR", "DEFAULT"},
      {"porosity::", "POROSITY", std::nullopt},
      {"porosity:: \t", "POROSITY", std::nullopt},
      {"a::b::c", "A", "B::C"},
      {"x:y", "X:Y", std::nullopt},
  };
  for (const auto& c : cases) {
    KeyParts parts = split_name(c.key);
    EXPECT_EQ(parts.name, c.name) << c.key;
    EXPECT_EQ(parts.class_name, c.cls) << c.key;
  }
}
