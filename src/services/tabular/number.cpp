#include "services/tabular/number.hpp"

#include "services/tabular/whitespace.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

namespace tolvane::tabular {
namespace {

// Applies the separator rules to a text holding a comma, writing the number's text to
// out; returns its length.
//  - "." and "," both, the last a comma: "." groups thousands and "," is the decimal
//    (1.234,5 is 1234.5);
//  - otherwise a "." present: commas group thousands (1,234.5);
//  - one comma followed by exactly three characters groups thousands (1,234), else it is
//    the decimal (1,5);
//  - two or more commas group thousands (1,234,567).
std::size_t apply_separators(std::string_view s, char* out) {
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

std::optional<double> read_decimal(const char* begin, const char* end) {
  // from_chars takes no "+"; a second sign after it must still fail.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && (*begin == '+' || *begin == '-')) return std::nullopt;
  }
  if (begin == end) return std::nullopt;
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small to hold is zero; too large is no number.
    std::string_view text(begin, static_cast<std::size_t>(end - begin));
    if (text.find("e-") == std::string_view::npos && text.find("E-") == std::string_view::npos) return std::nullopt;
    return text.front() == '-' ? -0.0 : 0.0;
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

constexpr std::uint64_t kIntegerPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The value of the last `count` (1 to 8) bytes of s, at least eight long, when all are
// digits: eight bytes read as one word, those before the digits taken as zeros.
std::optional<std::uint64_t> last_eight_digits(std::string_view s, std::size_t count) {
  std::uint64_t word;
  std::memcpy(&word, s.data() + s.size() - 8, sizeof word);
  if (count < 8) {
    const std::uint64_t before = (std::uint64_t{1} << (8 * (8 - count))) - 1;
    word = (word & ~before) | (0x3030303030303030ULL & before);
  }
  // A byte below '0' borrows into its top bit, one above '9' carries into it.
  if ((((word + 0x4646464646464646ULL) | (word - 0x3030303030303030ULL)) & 0x8080808080808080ULL) != 0)
    return std::nullopt;
  word -= 0x3030303030303030ULL;
  word = word * 10 + (word >> 8);
  return (((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
          (((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
         32;
}

// "[-]digits[.digits]" of at most 15 digits in all, the form nearly every number cell
// has, read without from_chars: the digits as an integer and ten to the power of the
// fraction's length are both exact doubles, so their quotient is the correctly rounded
// value from_chars gives. Anything else (a "+", an exponent, separators, more digits)
// is nothing here and is left to read_decimal.
std::optional<double> read_short_decimal(std::string_view s) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = !s.empty() && s.front() == '-';
  std::size_t pos = negative ? 1 : 0;
  std::uint64_t mantissa = 0;
  auto read_digits = [&] {
    const std::size_t start = pos;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos)
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[pos] - '0');
    return pos - start;
  };
  const std::size_t whole = read_digits();
  const bool point = whole > 0 && pos < s.size() && s[pos] == '.';
  if (point) ++pos;
  std::size_t fraction = 0;
  if (point && s.size() >= 8 && s.size() - pos >= 1 && s.size() - pos <= 8) {
    // The fraction is the cell's last bytes: its digits are read as one word.
    fraction = s.size() - pos;
    auto digits8 = last_eight_digits(s, fraction);
    if (!digits8) return std::nullopt;
    mantissa = mantissa * kIntegerPowers[fraction] + *digits8;
    pos = s.size();
  } else if (point) {
    fraction = read_digits();
  }
  const std::size_t digits = whole + fraction;
  if (pos != s.size()) return std::nullopt;
  if (digits == 0 || digits > 15 || (point && fraction == 0)) return std::nullopt;
  const double value = static_cast<double>(mantissa) / kPowers[fraction];
  return negative ? -value : value;
}

std::optional<double> read_number(std::string_view text, bool fast) {
  std::string_view s = detail::trim_unicode(text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (s.empty() || (s.front() == '-' && std::all_of(s.begin(), s.end(), [](char c) { return c == '-'; })))
    return std::nullopt;

  std::optional<double> value = fast ? read_short_decimal(s) : std::nullopt;
  if (value) {
    // a plain decimal: the checks below still apply
  } else if (s.find(',') == std::string_view::npos) {
    value = read_decimal(s.data(), s.data() + s.size());
  } else {
    std::array<char, 64> small;
    std::string large;
    char* out = small.data();
    if (s.size() > small.size()) {
      large.resize(s.size());
      out = large.data();
    }
    value = read_decimal(out, out + apply_separators(s, out));
  }
  if (!value || !std::isfinite(*value) || std::abs(*value - kRavenBlank) < 1e-9) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  // Most cells are a plain decimal with nothing to trim or strip: read at once.
  if (std::optional<double> value = read_short_decimal(text)) {
    if (std::abs(*value - kRavenBlank) < 1e-9) return std::nullopt;
    return value;
  }
  return read_number(text, true);
}

std::optional<double> detail::parse_number_without_fast_path(std::string_view text) { return read_number(text, false); }

}  // namespace tolvane::tabular
