/*
 * Reads one table of texts under four syntaxes, then holds the faster readers to what the default
 * syntax gives for a second list. The first test compares through a helper that tells the two
 * zeros apart and lets NaN match NaN. The second takes parse() itself as its reference, so it
 * shows agreement only, and the table is what shows that the reference is right.
 */
#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::decimal {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::optional<double> kNone;

// What each reader of numbers asks of the rule.
constexpr Syntax kModelFiles{.words = true};                             // Raven's files, the diagnosis
// Without .words the text "inf" is refused already; .finite_only is what also refuses "1e400",
// whose digits are well formed but overflow to infinity.
constexpr Syntax kOutputCells{.finite_only = true};                      // hydrograph cells
// The table expects a lone comma to be judged by the digits after it: "1,5" reads as 1.5, but
// "1,500" as 1500.
constexpr Syntax kImportCells{.finite_only = true, .grouping = true};    // tabular imports

// Rows are filled by position, so the order of these fields is the column order of the table;
// swapping two would still compile.
struct Row {
  std::string text;
  std::optional<double> plain, model_files, output_cells, import_cells;
};

// Equality of two optionals would fail NaN against NaN and pass 0.0 for -0.0. Presence is settled
// first, then NaN, then value and sign, so "-1e-400" read as 0.0 does not match its expected -0.0.
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
  return *a == *b && std::signbit(*a) == std::signbit(*b);
}

TEST(DecimalRule, EachSyntaxReadsWhatItsReadersRead) {
  const std::vector<Row> rows = {
      //  text             plain     files     outputs   imports
      {"7", 7.0, 7.0, 7.0, 7.0},
      {"-12.345", -12.345, -12.345, -12.345, -12.345},
      {"+4", 4.0, 4.0, 4.0, 4.0},
      {"5.", 5.0, 5.0, 5.0, 5.0},
      {".5", 0.5, 0.5, 0.5, 0.5},
      {"1.e5", 1e5, 1e5, 1e5, 1e5},
      {"-3.5E+02", -350.0, -350.0, -350.0, -350.0},
      {"-0", -0.0, -0.0, -0.0, -0.0},
      {"1e-310", 1e-310, 1e-310, 1e-310, 1e-310},
      // Too small for a double: zero, with its sign.
      {"-1e-400", -0.0, -0.0, -0.0, -0.0},
      // Too large: infinite where infinity is a value, else none.
      {"1e400", kInf, kInf, kNone, kNone},
      {"-1e400", -kInf, -kInf, kNone, kNone},
      {"inf", kNone, kInf, kNone, kNone},
      {"-Infinity", kNone, -kInf, kNone, kNone},
      {"NaN", kNone, kNaN, kNone, kNone},
      {"nan(1)", kNone, kNone, kNone, kNone},
      // Grouping, read by the import only.
      {"1,5", kNone, kNone, kNone, 1.5},
      {"1,500", kNone, kNone, kNone, 1500.0},
      {"1.234,5", kNone, kNone, kNone, 1234.5},
      {"1,234,567.25", kNone, kNone, kNone, 1234567.25},
      // No number in any syntax: Fortran exponents, trailing text, stray signs, spaces.
      {"1.0d0", kNone, kNone, kNone, kNone},
      {"1D5", kNone, kNone, kNone, kNone},
      {"12abc", kNone, kNone, kNone, kNone},
      {"1e", kNone, kNone, kNone, kNone},
      {"1e+", kNone, kNone, kNone, kNone},
      {"+-5", kNone, kNone, kNone, kNone},
      {"++5", kNone, kNone, kNone, kNone},
      {"-", kNone, kNone, kNone, kNone},
      {"--", kNone, kNone, kNone, kNone},
      {".", kNone, kNone, kNone, kNone},
      {"", kNone, kNone, kNone, kNone},
      {" 1", kNone, kNone, kNone, kNone},
      {"1 ", kNone, kNone, kNone, kNone},
      {"0x10", kNone, kNone, kNone, kNone},
      {"1.2.3", kNone, kNone, kNone, kNone},
  };
  for (const Row& r : rows) {
    // The quotes show where the text begins and ends in a failure message, which "", " 1" and "1 "
    // would otherwise hide.
    SCOPED_TRACE('"' + r.text + '"');
    EXPECT_TRUE(same(parse(r.text), r.plain));
    EXPECT_TRUE(same(parse(r.text, kModelFiles), r.model_files));
    EXPECT_TRUE(same(parse(r.text, kOutputCells), r.output_cells));
    EXPECT_TRUE(same(parse(r.text, kImportCells), r.import_cells));
  }
}

// The quick readers give exactly what the rule gives, or leave the text to it.
TEST(DecimalRule, QuickReadersAgreeWithTheRule) {
  const std::vector<std::string> texts = {"0", "7", "-12.345", "0.782779", "12345678", "1234567.8", "-0.000001",
                                          "123456789012345", "1234567890123456", "5.", ".5", "1e5", "+4", "-", "",
                                          "1.2.3", "00000001", "9.9999999", "inf", "nan", "-inf", "1e999",
                                          "-1e999", "INF", "-nan", "infinity"};
  for (const std::string& t : texts) {
    SCOPED_TRACE('"' + t + '"');
    const std::optional<double> rule = parse(t);
    double value = 0;
    // Returning false is accepted for every text; returning true binds the reader to the rule. For
    // "inf", which the default syntax refuses, a true return would fail at ASSERT_TRUE(rule).
    if (read_whole_short(t.data(), t.data() + t.size(), value)) {
      ASSERT_TRUE(rule);
      EXPECT_EQ(value, *rule);
      // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
      EXPECT_EQ(std::signbit(value), std::signbit(*rule));
    }
    // The tail gives these readers bytes they may load past the text's end, and being digits it
    // exposes a reader that counts them: "7" read one byte too far would give 77.
    std::string padded = t + std::string(16, '7');
    if (!t.empty() && read_eight_bytes(padded.data(), t.size(), value)) {
      ASSERT_TRUE(rule);
      EXPECT_EQ(value, *rule);
    }
    if (!t.empty() && read_whole(padded.data(), 0, t.size(), padded.size(), value)) {
      ASSERT_TRUE(rule);
      EXPECT_EQ(value, *rule);
    }
  }
}

}  // namespace
}  // namespace tolvane::decimal
