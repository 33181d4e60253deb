#pragma once
// The one rule for reading an integer from text: decimal digits filling the whole text,
// within the range of the type asked for. Nothing is trimmed or skipped; a sign is read
// only where the reader says it takes one, through `Signs`.
#include <charconv>
#include <concepts>
#include <cstddef>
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

// The integer the whole text is, or none: for no digits, anything else in the text, or a
// value outside T.
template <std::integral T>
std::optional<T> parse(std::string_view text, Signs signs = {}) {
  bool negative = false;
  if (signs.plus && text.starts_with('+'))
    text.remove_prefix(1);
  else
    negative = signs.minus && text.starts_with('-');
  // from_chars reads the minus itself, and only for a signed type.
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || leading_digits(digits).size() != digits.size()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tolvane::integer
