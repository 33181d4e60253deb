/*
 * Formats doubles in fixed notation through std::to_chars, which ignores the locale, after
 * spelling out NaN and the infinities.
 */
#include "services/statistics/number_text.hpp"

#include <charconv>
#include <cmath>

namespace tolvane::statistics {

std::string plain_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Without an exponent the largest doubles take 309 digits, hence the long buffer.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string fixed_number(double d, int decimals) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

}  // namespace tolvane::statistics
