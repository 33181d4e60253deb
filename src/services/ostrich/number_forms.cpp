/*
 * Turns doubles into text for Ostrich's files with std::to_chars, whose output does not depend on
 * the locale; both exponent forms then go through tidy_exponent, while the plain form is kept as
 * written.
 */
#include "services/ostrich/number_forms.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace tolvane::ostrich {

namespace {

// to_chars writes the exponent as "e+02" or "e-07"; Ostrich's files want "e2" and "e-7".
std::string tidy_exponent(std::string_view text) {
  const auto e = text.find('e');
  // Text without an exponent, such as "nan" or "inf", passes unchanged.
  if (e == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, e + 1));
  auto exponent = text.substr(e + 1);
  // A minus is kept and a plus dropped; leading zeros then go, except a last digit, so "1e+00"
  // becomes "1e0".
  if (!exponent.empty() && exponent.front() == '-') {
    out += '-';
    exponent.remove_prefix(1);
  } else if (!exponent.empty() && exponent.front() == '+') {
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
  return out;
}

template <class... Format>
std::string chars(double value, Format... format) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format...);
  // Text longer than the buffer, possible only in the fixed form, comes out as "nan".
  if (ec != std::errc{}) return "nan";
  return std::string(buffer.data(), end);
}

}  // namespace

std::string exponent_form(double value) { return tidy_exponent(chars(value, std::chars_format::scientific)); }

std::string cost_form(double value) { return tidy_exponent(chars(value, std::chars_format::scientific, 12)); }

std::string plain_decimal(double value) { return chars(value, std::chars_format::fixed); }

}  // namespace tolvane::ostrich
