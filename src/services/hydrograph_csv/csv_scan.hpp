#pragma once
// A forward-only CSV record scanner over text held in memory: comma separated, double
// quotes with doubled quotes inside, records ended by LF, CR or CRLF, empty lines and
// lines starting with '#' skipped. Fields are views into the text; only a quoted field
// is copied (into a buffer reused from record to record).
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstddef>
#include <deque>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolvane::hydrograph_csv {

// Bit k set where p[k] is a comma, LF or CR, for the 64 bytes from p.
inline std::uint64_t delimiter_marks(const char* p) {
  std::uint64_t marks = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, lf)), _mm_cmpeq_epi8(bytes, cr));
    marks |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k)
    marks |= static_cast<std::uint64_t>(p[k] == ',' || p[k] == '\n' || p[k] == '\r') << k;
#endif
  return marks;
}

class CsvScanner {
 public:
  explicit CsvScanner(std::string_view text);

  // Reads the next record into fields(); false at the end of the text.
  bool next();
  const std::vector<std::string_view>& fields() const { return fields_; }
  // Where the next record starts.
  std::size_t position() const { return pos_; }

  // Reads the next record field by field, calling on_field(index, text, number). For the
  // fields marked in `numeric`, a field that is one whole decimal number is read in the
  // same pass and `number` points to it; otherwise `number` is null and the caller reads
  // the text. Views live until the next record is read.
  template <typename OnField>
  bool next(const std::vector<char>& numeric, OnField&& on_field);

 private:
  void skip_ignored_lines();
  std::size_t scan_field(std::size_t pos, std::size_t slot, std::string_view& out, bool& record_ended);
  // Steps over the delimiter at pos (a comma, a line ending or the end of the text).
  // Inline: it runs once per field.
  std::size_t after_delimiter(std::size_t pos, bool& record_ended) const {
    const std::size_t n = text_.size();
    if (pos >= n) {
      record_ended = true;
      return pos;
    }
    if (text_[pos] == ',') return pos + 1;
    record_ended = true;
    if (text_[pos] == '\r' && pos + 1 < n && text_[pos + 1] == '\n') return pos + 2;
    return pos + 1;
  }

  // The first comma, LF or CR from pos on, else the end of the text. Delimiters are found
  // 64 bytes at a time and kept as bits: the fields of a run's output are a few bytes
  // each, so a row's fields are mostly found from one or two such steps.
  std::size_t delimiter_from(std::size_t pos) {
    for (;;) {
      // One comparison: below the window, the difference wraps to a large number.
      if (const std::size_t offset = pos - window_; offset < 64) {
        if (const std::uint64_t ahead = marks_ >> offset) return pos + static_cast<std::size_t>(std::countr_zero(ahead));
        pos = window_ + 64;
      }
      if (text_.size() - pos < 64) break;
      window_ = pos;
      marks_ = delimiter_marks(text_.data() + pos);
    }
    while (pos < text_.size() && text_[pos] != ',' && text_[pos] != '\n' && text_[pos] != '\r') ++pos;
    return pos;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // The 64 bytes from window_, with marks_ bit k set for a delimiter at window_ + k. It
  // starts 64 bytes before the text, so that no position is in it.
  std::size_t window_ = static_cast<std::size_t>(-64);
  std::uint64_t marks_ = 0;
  std::vector<std::string_view> fields_;
  // Unescaped quoted fields, one buffer per field slot; a deque keeps earlier buffers in
  // place when it grows, so the views into them stay valid.
  std::deque<std::string> unescaped_;
};

// A plain decimal number ("-12.345", "7", "0.5") of at most 15 digits, read exactly as
// from_chars reads it: the digits as an integer, which is exact below 2^53, divided by an
// exact power of ten, one correctly rounded step. Anything else (an exponent, more digits)
// is left to from_chars: returns null then.
inline const char* read_short_decimal(const char* p, const char* end, double& out) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  auto digit = [&](const char* q) { return q != end && static_cast<unsigned char>(*q - '0') <= 9; };
  // The whole part, then the fraction: two tight loops instead of one that tracks the point.
  std::uint64_t digits = 0;
  const char* first = p;
  for (; digit(p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
  int count = static_cast<int>(p - first);
  if (count == 0) return nullptr;
  int decimals = 0;
  if (p != end && *p == '.') {
    const char* fraction = ++p;
    for (; digit(p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    decimals = static_cast<int>(p - fraction);
    // Digits on both sides of a point.
    if (decimals == 0) return nullptr;
    count += decimals;
  }
  // At most 15 digits (exact below 2^53), and no exponent after them.
  if (count > 15 || (p != end && (*p == 'e' || *p == 'E'))) return nullptr;
  double value = static_cast<double>(digits) / kPowers[decimals];
  out = negative ? -value : value;
  return p;
}

// read_short_decimal for a field that must be the number and nothing else, its end known
// (no check for an exponent after it). False, leaving the field to from_chars, for
// anything read_short_decimal leaves to it or stops short of the end on.
inline bool read_whole_short_decimal(const char* p, const char* end, double& out) {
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

template <typename OnField>
bool CsvScanner::next(const std::vector<char>& numeric, OnField&& on_field) {
  // A row that starts at once needs no call.
  if (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '#') skip_ignored_lines();
  if (pos_ >= text_.size()) return false;
  const char* const begin = text_.data();
  const std::size_t size = text_.size();
  const std::size_t numeric_fields = numeric.size();
  const char* const numeric_at = numeric.data();
  std::size_t pos = pos_;
  bool ended = false;
  for (std::size_t i = 0; !ended; ++i) {
    if (pos == size || begin[pos] != '"') {
      // Unquoted: the field runs to the next delimiter, and a number must fill all of it.
      const std::size_t start = pos, stop = delimiter_from(start);
      const std::string_view field(begin + start, stop - start);
      pos = after_delimiter(stop, ended);
      if (i < numeric_fields && numeric_at[i] && stop != start) {
        double value = 0.0;
        bool whole = read_whole_short_decimal(begin + start, begin + stop, value);
        if (!whole) {
          auto parsed = std::from_chars(begin + start, begin + stop, value);
          whole = parsed.ptr == begin + stop && parsed.ec == std::errc{};
        }
        if (whole) {
          on_field(i, field, &value);
          continue;
        }
      }
      on_field(i, field, static_cast<const double*>(nullptr));
      continue;
    }
    std::string_view field;
    pos = scan_field(pos, i, field, ended);
    on_field(i, field, static_cast<const double*>(nullptr));
  }
  pos_ = pos;
  return true;
}

// Whether the text is valid UTF-8; plain ASCII is checked 32 bytes at a time.
bool is_utf8(std::string_view s);

}  // namespace tolvane::hydrograph_csv
