#include "services/tabular/number.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane::tabular {
namespace {

struct Case {
  std::string text;
  std::optional<double> expected;
};

class ParseNumber : public ::testing::TestWithParam<Case> {};

TEST_P(ParseNumber, ReadsLenientNumberCells) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_number(c.text), c.expected) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseNumber,
    ::testing::Values(
        Case{"3", 3.0}, Case{"-3.5e2", -350.0}, Case{"\"12\"", 12.0}, Case{"  7.25\t", 7.25}, Case{"+4", 4.0},
        Case{"5.", 5.0}, Case{".5", 0.5}, Case{"1E3", 1000.0}, Case{"\xC2\xA0" "8\xC2\xA0", 8.0},
        // One comma: three digits after it group thousands, anything else is a decimal comma.
        Case{"1,5", 1.5}, Case{"1,50", 1.5}, Case{"1,500", 1500.0}, Case{"1,5000", 1.5}, Case{"12,25", 12.25},
        Case{",5", 0.5}, Case{"5,", 5.0}, Case{"-0,75", -0.75},
        // Several commas group thousands; with a full stop after them, so do they.
        Case{"1,234,567", 1234567.0}, Case{"1,234.5", 1234.5}, Case{"1,234,567.25", 1234567.25},
        // European grouping: full stops group thousands when a comma comes last.
        Case{"1.234,5", 1234.5}, Case{"1.234.567,8", 1234567.8}, Case{"-12.000,25", -12000.25},
        // No value.
        Case{"", std::nullopt}, Case{"  ", std::nullopt}, Case{"-", std::nullopt}, Case{"---", std::nullopt},
        Case{"NA", std::nullopt}, Case{"NaN", std::nullopt}, Case{"null", std::nullopt}, Case{"inf", std::nullopt},
        Case{"-infinity", std::nullopt}, Case{"1e400", std::nullopt}, Case{"\" 12 \"", std::nullopt},
        Case{"1 000", std::nullopt}, Case{"1_000", std::nullopt}, Case{"0x10", std::nullopt}, Case{"+-5", std::nullopt},
        Case{"++5", std::nullopt}, Case{"12abc", std::nullopt}, Case{",", std::nullopt}, Case{".", std::nullopt},
        Case{"1.2.3", std::nullopt},
        // Raven's blank value reads as missing, within 1e-9 of it only.
        Case{"-1.2345", std::nullopt}, Case{"-1.23450000001", std::nullopt}, Case{"-1.2346", -1.2346},
        Case{"-1,2345", std::nullopt}));

TEST(ParseNumber, ReadsAnUnderflowAsZeroAndAVeryLongNumber) {
  EXPECT_EQ(parse_number("1e-400"), 0.0);
  EXPECT_EQ(parse_number("0." + std::string(100, '0') + "1"), 1e-101);
}

}  // namespace
}  // namespace tolvane::tabular
