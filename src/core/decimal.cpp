#include "core/decimal.hpp"

#include "core/text.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <string>

namespace tolvane::decimal {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional point, digits on at least one side of it, then an optional
// exponent with digits: the form from_chars is then asked to read.
bool is_literal(std::string_view s) {
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

// A literal whose value no double holds lies either above the largest double or below the
// smallest: the power of ten of its first significant digit tells which.
double out_of_range_value(std::string_view literal) {
  const std::size_t e = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
  long long power = 0;
  if (const std::size_t nonzero = whole.find_first_not_of('0'); nonzero != std::string_view::npos) {
    power = static_cast<long long>(whole.size() - nonzero) - 1;
  } else {
    const std::size_t first = fraction.find_first_not_of('0');
    power = first == std::string_view::npos ? 0 : -static_cast<long long>(first) - 1;
  }
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = literal.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      exponent = exponent * 10 + (c - '0');
      if (exponent > 1'000'000) break;  // far beyond any double either way
    }
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// The text with its grouping undone, written to out; returns its length.
//  - "." and "," both, the last a comma: "." groups thousands and "," is the decimal
//    (1.234,5 is 1234.5);
//  - otherwise a "." present: commas group thousands (1,234.5);
//  - one comma followed by exactly three characters groups thousands (1,234), else it is
//    the decimal (1,5);
//  - two or more commas group thousands (1,234,567).
std::size_t ungroup(std::string_view s, char* out) {
  const std::size_t last_comma = s.rfind(',');
  const std::size_t last_stop = s.rfind('.');
  std::size_t n = 0;
  if (last_stop != std::string_view::npos && last_comma > last_stop) {
    for (char c : s)
      if (c != '.') out[n++] = c == ',' ? '.' : c;
    return n;
  }
  const bool one_comma = s.find(',') == last_comma;
  const bool decimal_comma = last_stop == std::string_view::npos && one_comma && s.size() - last_comma - 1 != 3;
  for (char c : s) {
    if (c != ',') out[n++] = c;
    else if (decimal_comma) out[n++] = '.';
  }
  return n;
}

std::optional<double> parse_ungrouped(std::string_view text, Syntax syntax) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  double magnitude = 0.0;
  if (text::iequals_ascii(body, "inf") || text::iequals_ascii(body, "infinity")) {
    if (!syntax.words) return std::nullopt;
    magnitude = std::numeric_limits<double>::infinity();
  } else if (text::iequals_ascii(body, "nan")) {
    if (!syntax.words) return std::nullopt;
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else if (is_literal(body)) {
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) magnitude = out_of_range_value(body);
    else if (ec != std::errc{} || ptr != body.data() + body.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (syntax.finite_only && !(magnitude <= std::numeric_limits<double>::max())) return std::nullopt;
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::optional<double> parse(std::string_view text, Syntax syntax) {
  if (!syntax.grouping || text.find(',') == std::string_view::npos) return parse_ungrouped(text, syntax);
  std::array<char, 64> small;
  std::string large;
  char* out = small.data();
  if (text.size() > small.size()) {
    large.resize(text.size());
    out = large.data();
  }
  return parse_ungrouped(std::string_view(out, ungroup(text, out)), syntax);
}

std::string fixed(double value, int decimals) {
  std::array<char, 400> buf{};
  const auto written = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  return std::string(buf.data(), written.ptr);
}

}  // namespace tolvane::decimal
