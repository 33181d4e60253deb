#include "services/tabular/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

namespace tolvane::tabular {
namespace {

struct NumberCase {
  std::string text;
  std::optional<double> expected;
};

class ParseNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumber, ReadsLenientNumberCells) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_number(c.text), c.expected) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseNumber,
    ::testing::Values(
        NumberCase{"3", 3.0}, NumberCase{"-3.5e2", -350.0}, NumberCase{"\"12\"", 12.0}, NumberCase{"  7.25\t", 7.25},
        NumberCase{"+4", 4.0},
        NumberCase{"5.", 5.0}, NumberCase{".5", 0.5}, NumberCase{"1E3", 1000.0},
        NumberCase{"\xC2\xA0" "8\xC2\xA0", 8.0},
        // One comma: three digits after it group thousands, anything else is a decimal comma.
        NumberCase{"1,5", 1.5}, NumberCase{"1,50", 1.5}, NumberCase{"1,500", 1500.0}, NumberCase{"1,5000", 1.5},
        NumberCase{"12,25", 12.25},
        NumberCase{",5", 0.5}, NumberCase{"5,", 5.0}, NumberCase{"-0,75", -0.75},
        // Several commas group thousands; with a full stop after them, so do they.
        NumberCase{"1,234,567", 1234567.0}, NumberCase{"1,234.5", 1234.5}, NumberCase{"1,234,567.25", 1234567.25},
        // European grouping: full stops group thousands when a comma comes last.
        NumberCase{"1.234,5", 1234.5}, NumberCase{"1.234.567,8", 1234567.8}, NumberCase{"-12.000,25", -12000.25},
        // No value.
        NumberCase{"", std::nullopt}, NumberCase{"  ", std::nullopt}, NumberCase{"-", std::nullopt},
        NumberCase{"---", std::nullopt},
        NumberCase{"NA", std::nullopt}, NumberCase{"NaN", std::nullopt}, NumberCase{"null", std::nullopt},
        NumberCase{"inf", std::nullopt},
        NumberCase{"-infinity", std::nullopt}, NumberCase{"1e400", std::nullopt}, NumberCase{"\" 12 \"", std::nullopt},
        NumberCase{"1 000", std::nullopt}, NumberCase{"1_000", std::nullopt}, NumberCase{"0x10", std::nullopt},
        NumberCase{"+-5", std::nullopt},
        NumberCase{"++5", std::nullopt}, NumberCase{"12abc", std::nullopt}, NumberCase{",", std::nullopt},
        NumberCase{".", std::nullopt},
        NumberCase{"1.2.3", std::nullopt},
        // Raven's blank value reads as missing, within 1e-9 of it only.
        NumberCase{"-1.2345", std::nullopt}, NumberCase{"-1.23450000001", std::nullopt}, NumberCase{"-1.2346", -1.2346},
        NumberCase{"-1,2345", std::nullopt}));

TEST(ParseNumber, ReadsAnUnderflowAsZeroAndAVeryLongNumber) {
  EXPECT_EQ(parse_number("1e-400"), 0.0);
  EXPECT_EQ(parse_number("0." + std::string(100, '0') + "1"), 1e-101);
}

// Short plain decimals are read by a fast path; over generated cells of up to 17 digits,
// with a sign, a point anywhere and now and then a stray byte, it must give exactly what
// from_chars gives, to the bit (the sign of a zero too).
TEST(ParseNumber, FastPathAgreesWithFromChars) {
  std::mt19937 rng(20240117);
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::size_t read = 0;
  for (int i = 0; i < 300000; ++i) {
    std::string s;
    if (below(3) == 0) s += '-';
    const std::size_t digits = 1 + below(17);
    for (std::size_t d = 0; d < digits; ++d) s += static_cast<char>('0' + below(10));
    if (below(4) != 0) s.insert(s.size() - below(digits + 1), ".");
    if (i % 11 == 0) s[below(s.size())] = "0123456789.-+e, x"[below(17)];
    if (i % 13 == 0) s = (below(2) ? " " : "\"") + s + (below(2) ? "\t" : "\"");
    const auto fast = parse_number(s);
    const auto reference = detail::parse_number_without_fast_path(s);
    ASSERT_EQ(fast, reference) << '"' << s << '"';
    if (fast) {
      ASSERT_EQ(std::signbit(*fast), std::signbit(*reference)) << '"' << s << '"';
    }
    read += fast.has_value();
  }
  EXPECT_GT(read, 200000u);
  for (std::string_view s : {"-0", "0.000", "-0.0", "999999999999999", "0.123456789012345", "-1.2345"})
    EXPECT_EQ(parse_number(s), detail::parse_number_without_fast_path(s)) << s;
}

}  // namespace
}  // namespace tolvane::tabular
