/*
 * Checks which signs and which range the integer reader accepts, and how a run of digits is cut
 * from the front of a text. The first test keeps the type at int32 and varies the sign setting;
 * the second varies the type and tries values at its edges. The digit cutter returns text, not a
 * number, so its answer for no digits is an empty text where the reader's is an empty optional.
 */
#include "core/integer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::integer {
namespace {

const std::optional<std::int64_t> kNone;

struct Row {
  std::string text;
  // Read as an int32 with no sign, with a plus, and with either sign.
  std::optional<std::int64_t> digits, plus, either;
};

// Brings a result to the table's int64 type, so one kNone serves every column; an int32 widens
// without loss, and an empty result stays empty.
template <typename T>
std::optional<std::int64_t> widened(std::optional<T> v) {
  return v ? std::optional<std::int64_t>(*v) : kNone;
}

TEST(IntegerRule, EachSignsSettingReadsWhatItsReadersRead) {
  // The last row passes its length because a string built from the literal alone would stop at the
  // zero byte and hold "1", a valid number.
  const std::vector<Row> rows = {
      //  text                digits   plus     either
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"007", 7, 7, 7},
      {"+42", kNone, 42, 42},
      {"-42", kNone, kNone, -42},
      {"-0", kNone, kNone, 0},
      {"2147483647", 2147483647, 2147483647, 2147483647},
      {"-2147483648", kNone, kNone, -2147483648LL},
      // Outside an int32.
      {"2147483648", kNone, kNone, kNone},
      {"-2147483649", kNone, kNone, kNone},
      {"99999999999999999999999", kNone, kNone, kNone},
      // No digits.
      {"", kNone, kNone, kNone},
      {"+", kNone, kNone, kNone},
      {"-", kNone, kNone, kNone},
      // One sign only, before the digits.
      {"++1", kNone, kNone, kNone},
      {"+-1", kNone, kNone, kNone},
      {"-+1", kNone, kNone, kNone},
      {"--1", kNone, kNone, kNone},
      {"1-", kNone, kNone, kNone},
      // Nothing trimmed, nothing after the digits.
      {" 1", kNone, kNone, kNone},
      {"1 ", kNone, kNone, kNone},
      {"12x", kNone, kNone, kNone},
      {"1.0", kNone, kNone, kNone},
      {"1e3", kNone, kNone, kNone},
      {"0x1A", kNone, kNone, kNone},
      {std::string("1\0", 2), kNone, kNone, kNone},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(widened(parse<std::int32_t>(row.text)), row.digits);
    EXPECT_EQ(widened(parse<std::int32_t>(row.text, {.plus = true})), row.plus);
    // Only with .minus does "-0" read, as plain 0.
    EXPECT_EQ(widened(parse<std::int32_t>(row.text, {.plus = true, .minus = true})), row.either);
  }
}

// A value past the type's end must give nothing and not wrap: 256 as a uint8 would wrap to 0.
// INT64_MIN is the hard edge, since its digits without the sign are one more than INT64_MAX can
// hold.
TEST(IntegerRule, TheRangeIsTheTypeAskedFor) {
  EXPECT_EQ(parse<std::uint8_t>("255"), 255);
  EXPECT_EQ(parse<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(parse<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse<std::int64_t>("-9223372036854775808", {.minus = true}), INT64_MIN);
  // An unsigned type takes no minus, not even before zero.
  EXPECT_EQ(parse<std::uint32_t>("-0", {.minus = true}), std::nullopt);
  EXPECT_EQ(parse<std::uint32_t>("-1", {.minus = true}), std::nullopt);
}

TEST(IntegerRule, LeadingDigitsStopAtTheFirstOtherCharacterOrTheLimit) {
  EXPECT_EQ(leading_digits("2024-05-01"), "2024");
  // The limit cuts even where more digits follow, so the 5 is left out.
  EXPECT_EQ(leading_digits("20245", 4), "2024");
  EXPECT_EQ(leading_digits("x12"), "");
  EXPECT_EQ(leading_digits(""), "");
  EXPECT_EQ(leading_digits("12", 0), "");
}

}  // namespace
}  // namespace tolvane::integer
