#pragma once
// A forward-only CSV record scanner over text held in memory: comma separated, double
// quotes with doubled quotes inside, records ended by LF, CR or CRLF, empty lines and
// lines starting with '#' skipped. Fields are views into the text; only a quoted field
// is copied (into a buffer reused from record to record).
#include <charconv>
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
  std::size_t after_delimiter(std::size_t pos, bool& record_ended) const;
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
      auto [ptr, ec] = std::from_chars(start, end, value);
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
