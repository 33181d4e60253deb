#pragma once
// Small text rules for Raven input files, shared by every module that reads or edits them:
// tokens, comments, parameter keys, the number syntax Raven files use, and the one way
// numbers are written into Raven files.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::raven_text {

// Byte span of one token inside a line, end exclusive.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// A parameter key split into its name and optional class, both trimmed and upper-cased.
struct KeyParts {
  std::string name;
  std::optional<std::string> class_name;
};

// Tokens are runs of characters that are neither Unicode white space nor a comma.
std::vector<Span> token_spans(std::string_view line);
// The same into a caller's buffer (cleared first), for scans over many lines.
void token_spans(std::string_view line, std::vector<Span>& out);
// The line up to, not including, its first word that begins with "#".
std::string_view strip_comment(std::string_view line);

// "NAME" or "NAME::CLASS", split at the first "::"; an empty class counts as none.
KeyParts split_name(std::string_view key);

// An optional sign, then a decimal literal (digits with an optional point and exponent)
// or "inf", "infinity" or "nan" in any case; anything else (1.0d0, "-") is not a number.
std::optional<double> parse_number(std::string_view token);

// The number Raven reads in a parameter value: the decimal literal the word starts with,
// whatever follows it glued on ("1.5#HBV_PARA_01" and "0.5abc" read 1.5 and 0.5, checked with
// Raven 4.12), and the length of that literal; a whole word parse_number reads counts whole.
// None for a word that does not start with a number ("_DEFAULT", "x1.5").
struct LeadingNumber {
  double value = 0;
  std::size_t length = 0;
};
std::optional<LeadingNumber> leading_number(std::string_view token);

// The number Raven reads in a parameter table as "not given here".
inline constexpr double kRavenBlank = -1.2345;

inline constexpr std::string_view kNotFiniteValue =
    "A value to write came out infinite or not a number, which Raven can't read, so nothing was written. Check the "
    "values and changes that led to it.";

// The one rule for numbers written into Raven files: "0" for zero; nine decimals with
// trailing zeros dropped for magnitudes in [1e-4, 1e7); shortest exponent form otherwise
// ("1e-5", "1.23456789e7"). A value that is not finite is never written: BadRequest with
// kNotFiniteValue.
std::string format_value(double value);

}  // namespace tolvane::raven_text
