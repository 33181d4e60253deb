#pragma once
// A forward-only CSV record scanner over text held in memory: comma separated, double
// quotes with doubled quotes inside, records ended by LF, CR or CRLF, empty lines and
// lines starting with '#' skipped. Fields are views into the text; only a quoted field
// is copied (into a buffer reused from record to record).
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <deque>
#include <optional>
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
  // Reads on from `pos`, the start of a record (as a position() before).
  void seek(std::size_t pos) { pos_ = pos; }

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

// A field of 1 to 8 bytes that is digits with at most one point between two of them
// ("0.782779", "12", "5.78"), without a sign: the number it reads, found from one 8-byte
// load instead of a byte at a time, exactly as read_whole_short_decimal reads it (at most
// 8 digits as an integer, divided by an exact power of ten). `p` must have 8 bytes to read.
// False, leaving the field to the readers above, for anything else.
inline bool read_eight_byte_decimal(const char* p, std::size_t length, double& out) {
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
inline bool read_whole_number(const char* text, std::size_t start, std::size_t stop, std::size_t size, double& out) {
  const bool negative = text[start] == '-';
  const std::size_t digits_at = start + negative;
  if (size - digits_at >= 8 && read_eight_byte_decimal(text + digits_at, stop - digits_at, out)) {
    out = negative ? -out : out;
    return true;
  }
  if (read_whole_short_decimal(text + start, text + stop, out)) return true;
  const auto parsed = std::from_chars(text + start, text + stop, out);
  return parsed.ptr == text + stop && parsed.ec == std::errc{};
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
        if (read_whole_number(begin, start, stop, size, value)) {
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

// The rows of a run's output as they usually are, read faster than CsvScanner reads them:
// a row that starts with a field, ends with LF and holds no quote or CR, its fields found
// from one bit mask of the commas, line ends, quotes and CRs of 64 bytes. read() gives up
// on anything else (a quote, CR, comment or blank line, a field of 64 bytes or more, the
// text's last 64 bytes), and the row is then read again from its start by CsvScanner,
// which reads such rows as read() reads its own.
class PlainRows {
 public:
  explicit PlainRows(std::string_view text) : text_(text) {}

  // Reads the row that starts at `pos`, calling on_field(index, start, stop) for every field
  // text[start, stop); where the next row starts, or none when it gave up (fields already
  // passed to on_field are passed again by the scanner).
  template <typename OnField>
  std::optional<std::size_t> read(std::size_t pos, OnField&& on_field) {
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    if (pos >= size || text[pos] == '#' || text[pos] == '\n' || text[pos] == '\r') return std::nullopt;
    for (std::size_t i = 0;; ++i) {
      std::size_t stop = 0;
      if (const std::size_t offset = pos - window_; offset < 64 && (marks_ >> offset) != 0) {
        stop = pos + static_cast<std::size_t>(std::countr_zero(marks_ >> offset));
      } else {
        if (size - pos < 64) return std::nullopt;
        window_ = pos;
        marks_ = row_marks(text + pos);
        if (marks_ == 0) return std::nullopt;
        stop = pos + static_cast<std::size_t>(std::countr_zero(marks_));
      }
      const char delimiter = text[stop];
      if (delimiter != ',' && delimiter != '\n') return std::nullopt;
      on_field(i, pos, stop);
      pos = stop + 1;
      if (delimiter == '\n') return pos;
    }
  }

 private:
  // Bit k set where p[k] is a comma, LF, CR or double quote, for the 64 bytes from p.
  static std::uint64_t row_marks(const char* p) {
    std::uint64_t marks = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                  quote = _mm_set1_epi8('"');
    for (int k = 0; k < 4; ++k) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, lf)),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, quote)));
      marks |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k)
      marks |= static_cast<std::uint64_t>(p[k] == ',' || p[k] == '\n' || p[k] == '\r' || p[k] == '"') << k;
#endif
    return marks;
  }

  std::string_view text_;
  // As in CsvScanner: the 64 bytes from window_, starting 64 bytes before the text.
  std::size_t window_ = static_cast<std::size_t>(-64);
  std::uint64_t marks_ = 0;
};

// Whether the text is valid UTF-8; plain ASCII is checked 32 bytes at a time.
bool is_utf8(std::string_view s);

}  // namespace tolvane::hydrograph_csv
