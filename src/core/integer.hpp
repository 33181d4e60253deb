#pragma once
// The one rule for reading an integer from text: decimal digits filling the whole text,
// within the range of the type asked for. Nothing is trimmed or skipped; a sign is read
// only where the reader says it takes one, through `Signs`.
#include <charconv>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace tolvane::integer {

struct Signs {
  // A leading "+" before the digits.
  bool plus = false;
  // A leading "-" before the digits; for an unsigned type only "-0" and the like would
  // fit, and they are refused as from_chars refuses them.
  bool minus = false;
};

// The decimal digits the text starts with, at most `max` of them.
constexpr std::string_view leading_digits(std::string_view text, std::size_t max = std::string_view::npos) {
  std::size_t n = 0;
  while (n < text.size() && n < max && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

// Why a text is no integer of the range: the first fault met reading it from the left (a
// run of digits beyond the range before a letter is too large, not a letter).
enum class Fault { Empty, InvalidDigit, TooLarge, TooSmall };

// The integer the whole text is, or why it is none.
template <std::integral T>
struct Reading {
  std::optional<T> value;
  Fault fault = Fault::Empty;
};

// The integer the whole text is within [low, high], or the first fault.
template <std::integral T>
Reading<T> read(std::string_view text, Signs signs = {}, T low = std::numeric_limits<T>::min(),
                T high = std::numeric_limits<T>::max()) {
  if (text.empty()) return {std::nullopt, Fault::Empty};
  bool negative = false;
  if (signs.plus && text.starts_with('+'))
    text.remove_prefix(1);
  else
    negative = signs.minus && text.starts_with('-');
  // from_chars reads the minus itself, and only for a signed type.
  const std::string_view digits = negative ? text.substr(1) : text;
  const std::string_view leading = leading_digits(digits);
  if (leading.empty()) return {std::nullopt, Fault::InvalidDigit};
  T value{};
  const char* end = leading.data() + leading.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc::result_out_of_range || (ec == std::errc{} && (value < low || value > high)))
    return {std::nullopt, negative ? Fault::TooSmall : Fault::TooLarge};
  if (ec != std::errc{} || at != end || leading.size() != digits.size()) return {std::nullopt, Fault::InvalidDigit};
  return {value, Fault::Empty};
}

// The integer the whole text is, or none: for no digits, anything else in the text, or a
// value outside T.
template <std::integral T>
std::optional<T> parse(std::string_view text, Signs signs = {}) {
  return read<T>(text, signs).value;
}

}  // namespace tolvane::integer
