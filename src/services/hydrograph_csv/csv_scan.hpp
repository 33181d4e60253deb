#pragma once
// A forward-only CSV record scanner over text held in memory: comma separated, double
// quotes with doubled quotes inside, records ended by LF, CR or CRLF, empty lines and
// lines starting with '#' skipped. Fields are views into the text; only a quoted field
// is copied (into a buffer reused from record to record).
#include <charconv>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tolvane::hydrograph_csv::detail {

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
  bool is_delimiter_at(const char* p) const {
    return p == text_.data() + text_.size() || *p == ',' || *p == '\n' || *p == '\r';
  }

  std::string_view text_;
  std::size_t pos_ = 0;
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

template <typename OnField>
bool CsvScanner::next(const std::vector<char>& numeric, OnField&& on_field) {
  skip_ignored_lines();
  if (pos_ >= text_.size()) return false;
  const char* end = text_.data() + text_.size();
  bool ended = false;
  for (std::size_t i = 0; !ended; ++i) {
    if (i < numeric.size() && numeric[i] && pos_ < text_.size() && text_[pos_] != '"') {
      const char* start = text_.data() + pos_;
      double value = 0.0;
      const char* ptr = read_short_decimal(start, end, value);
      std::errc ec{};
      if (!ptr) {
        auto parsed = std::from_chars(start, end, value);
        ptr = parsed.ptr;
        ec = parsed.ec;
      }
      if (ptr != start && is_delimiter_at(ptr)) {
        std::string_view field(start, static_cast<std::size_t>(ptr - start));
        pos_ = after_delimiter(static_cast<std::size_t>(ptr - text_.data()), ended);
        on_field(i, field, ec == std::errc{} ? &value : nullptr);
        continue;
      }
    }
    std::string_view field;
    pos_ = scan_field(pos_, i, field, ended);
    on_field(i, field, static_cast<const double*>(nullptr));
  }
  return true;
}

// Trims ASCII and Unicode white space from both ends.
std::string_view trim_space(std::string_view s);

// Whether the text is valid UTF-8; plain ASCII is checked eight bytes at a time.
bool is_utf8(std::string_view s);

}  // namespace tolvane::hydrograph_csv::detail
