#pragma once
// The one rule for reading a decimal number from text: an optional sign, digits with an
// optional point (digits on at least one side of it) and an optional exponent ("e" or
// "E", an optional sign, digits), filling the whole text. Each reader states what else it
// takes through `Syntax`; nothing else is trimmed or skipped. A number too large for a
// double is infinite, one too small is read as strtod rounds it (to a tiny number or
// zero). Also here: the quick readers of the plain form nearly every cell of a file has,
// which read exactly what `parse` reads and leave everything else to it.
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::decimal {

struct Syntax {
  // "inf", "infinity" and "nan" in any letter case, after an optional sign.
  bool words = false;
  // No value for a result that is not finite (a word, or a number too large for a double).
  bool finite_only = false;
  // Digit grouping as spreadsheets write it: "1,234.5", "1.234,5", "1,234,567" and a
  // decimal comma ("1,5"; one comma before exactly three digits groups thousands).
  bool grouping = false;
};

// The number the whole text is, or none.
std::optional<double> parse(std::string_view text, Syntax syntax = {});

// A field that must be a plain decimal number ("-12.345", "7", "0.5") of at most 15 digits
// and nothing else, its end known, read exactly as from_chars reads it: the digits as an
// integer, which is exact below 2^53, divided by an exact power of ten, one correctly
// rounded step. False, leaving the field to `parse`, for anything else (an exponent, more
// digits, other bytes).
inline bool read_whole_short(const char* p, const char* end, double& out) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = p != end && *p == '-';
  p += negative;
  const char* const first = p;
  std::uint64_t digits = 0;
  unsigned digit = 0;
  for (; p != end && (digit = static_cast<unsigned char>(*p - '0')) <= 9; ++p) digits = digits * 10 + digit;
  std::ptrdiff_t count = p - first, decimals = 0;
  if (count == 0) return false;
  if (p != end) {
    // Digits on both sides of a point, and nothing after them.
    if (*p != '.') return false;
    const char* const fraction = ++p;
    for (; p != end && (digit = static_cast<unsigned char>(*p - '0')) <= 9; ++p) digits = digits * 10 + digit;
    decimals = p - fraction;
    if (p != end || decimals == 0) return false;
    count += decimals;
  }
  // At most 15 digits: exact below 2^53.
  if (count > 15) return false;
  const double value = static_cast<double>(digits) / kPowers[decimals];
  out = negative ? -value : value;
  return true;
}

// A field of 1 to 8 bytes that is digits with at most one point between two of them
// ("0.782779", "12", "5.78"), without a sign: the number it reads, found from one 8-byte
// load instead of a byte at a time, exactly as read_whole_short reads it (at most
// 8 digits as an integer, divided by an exact power of ten). `p` must have 8 bytes to read.
// False, leaving the field to the readers above, for anything else.
inline bool read_eight_bytes(const char* p, std::size_t length, double& out) {
  if constexpr (std::endian::native != std::endian::little) return false;
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull, kZeros = 0x30 * kOnes;
  if (length - 1 >= 8) return false;
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
  // The field in the word's top bytes, its last byte in the last: the bytes below it are
  // zero and stand for leading zeros.
  unsigned pad = static_cast<unsigned>(8 * (8 - length));
  word <<= pad;
  // The first point: the lowest byte that the exclusive or makes zero (none of the zero bytes).
  const std::uint64_t x = word ^ (std::uint64_t{'.'} * kOnes);
  std::size_t decimals = 0;
  if (const std::uint64_t points = (x - kOnes) & ~x & kHigh) {
    const unsigned at = static_cast<unsigned>(std::countr_zero(points)) & ~7u;
    // Digits on both sides of it.
    if (at <= pad || at == 56) return false;
    // The bytes before the point move up over it.
    const std::uint64_t below = (std::uint64_t{1} << at) - 1;
    word = (word & (~below << 8)) | ((word & below) << 8);
    decimals = (56 - at) / 8;
    pad += 8;
  }
  // Every byte a digit (a second point is not), the leading ones read as zeros.
  const std::uint64_t digits = word | (kZeros & ((std::uint64_t{1} << pad) - 1));
  if (((digits + 0x46 * kOnes) | (digits - kZeros)) & kHigh) return false;
  // Digit values, combined in pairs, fours and all eight.
  std::uint64_t v = digits - kZeros;
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  out = static_cast<double>(v) / kPowers[decimals];
  return true;
}

// The field text[start, stop) of a text of `size` bytes when it is one whole decimal
// number, as from_chars reads it; false otherwise. The usual cell of a run's output (six
// significant digits, perhaps a sign) is read from one load where 8 bytes follow its sign.
inline bool read_whole(const char* text, std::size_t start, std::size_t stop, std::size_t size, double& out) {
  const bool negative = text[start] == '-';
  const std::size_t digits_at = start + negative;
  if (size - digits_at >= 8 && read_eight_bytes(text + digits_at, stop - digits_at, out)) {
    out = negative ? -out : out;
    return true;
  }
  if (read_whole_short(text + start, text + stop, out)) return true;
  // from_chars also reads "inf" and "nan", which are `parse`'s to refuse or take.
  if (digits_at == stop || (text[digits_at] != '.' && static_cast<unsigned char>(text[digits_at] - '0') > 9))
    return false;
  const auto parsed = std::from_chars(text + start, text + stop, out);
  return parsed.ptr == text + stop && parsed.ec == std::errc{};
}

// The value with `decimals` digits after the point ("43.37"), correctly rounded, with a
// point whatever the locale: the one writer of fixed decimals.
std::string fixed(double value, int decimals);

}  // namespace tolvane::decimal
