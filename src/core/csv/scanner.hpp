#pragma once
// The one CSV record scanner, forward-only over text held in memory: double quotes with
// doubled quotes inside, text after a closing quote kept up to the delimiter, an unclosed
// quote running to the end of the text. Fields are views into the text; only a quoted
// field that held a doubled quote, text after its closing quote or (where the dialect
// folds them) a CRLF is copied, into a buffer reused from record to record. The dialect
// says what ends a record and which lines are records at all.
#include "core/csv/masks.hpp"
#include "core/decimal.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::csv {

struct Dialect {
  char delimiter = ',';
  // A CR not followed by an LF ends a record too (else it is a byte of its field); a CR
  // before an LF always belongs to the line end.
  bool bare_cr_ends_record = true;
  // Blank lines, lines starting with '#' and a byte order mark at the start are passed
  // over (else every line is a record).
  bool skips_blank_and_comment_lines = true;
  // A CRLF inside quotes reads as an LF.
  bool folds_quoted_crlf = false;
};

// A run's output and the files kept beside a model: comma separated, records ended by LF,
// CR or CRLF, blank and '#' lines passed over.
inline constexpr Dialect kOutputFiles{};
// Delimited text imported by the user: records ended by LF (a CR before it belongs to the
// line end), every line a record, a CRLF inside quotes an LF.
constexpr Dialect imported_text(char delimiter) { return {delimiter, false, false, true}; }

class Scanner {
 public:
  explicit Scanner(std::string_view text, Dialect dialect = kOutputFiles);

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
  // The quoted field that opens at pos (a view into the text, or into the buffer of field
  // `slot` when it had to be rewritten); where its delimiter is.
  std::size_t quoted_field(std::size_t pos, std::size_t slot, std::string_view& out);
  std::size_t rewritten_quoted_field(std::size_t pos, std::size_t slot, std::string_view& out);
  // Steps over the delimiter at pos (the delimiter, a line ending or the end of the text).
  // Inline: it runs once per field.
  std::size_t after_delimiter(std::size_t pos, bool& record_ended) const {
    const std::size_t n = text_.size();
    if (pos >= n) {
      record_ended = true;
      return pos;
    }
    if (text_[pos] == delimiter_) return pos + 1;
    record_ended = true;
    if (text_[pos] == '\r' && pos + 1 < n && text_[pos + 1] == '\n') return pos + 2;
    return pos + 1;
  }

  // The end of the field from pos on: the first delimiter, LF or CR that ends a record,
  // else the end of the text. Inline: it runs once per field.
  std::size_t delimiter_from(std::size_t pos) {
    for (;;) {
      pos = mark_from(pos);
      if (pos >= text_.size() || text_[pos] != '\r' || dialect_.bare_cr_ends_record ||
          (pos + 1 < text_.size() && text_[pos + 1] == '\n'))
        return pos;
      ++pos;  // a CR inside the field
    }
  }

  // The first delimiter, LF or CR from pos on, else the end of the text. They are found
  // 64 bytes at a time and kept as bits: the fields of a run's output are a few bytes
  // each, so a row's fields are mostly found from one or two such steps.
  std::size_t mark_from(std::size_t pos) {
    for (;;) {
      // One comparison: below the window, the difference wraps to a large number.
      if (const std::size_t offset = pos - window_; offset < 64) {
        if (const std::uint64_t ahead = marks_ >> offset) return pos + static_cast<std::size_t>(std::countr_zero(ahead));
        pos = window_ + 64;
      }
      if (text_.size() - pos < 64) break;
      window_ = pos;
      marks_ = byte_marks(text_.data() + pos, std::array<char, 3>{delimiter_, '\n', '\r'});
    }
    while (pos < text_.size() && text_[pos] != delimiter_ && text_[pos] != '\n' && text_[pos] != '\r') ++pos;
    return pos;
  }

  std::string_view text_;
  Dialect dialect_;
  char delimiter_;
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

template <typename OnField>
bool Scanner::next(const std::vector<char>& numeric, OnField&& on_field) {
  // A row that starts at once needs no call.
  if (dialect_.skips_blank_and_comment_lines &&
      (pos_ >= text_.size() || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '#'))
    skip_ignored_lines();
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
        if (decimal::read_whole(begin, start, stop, size, value)) {
          on_field(i, field, &value);
          continue;
        }
      }
      on_field(i, field, static_cast<const double*>(nullptr));
      continue;
    }
    std::string_view field;
    pos = after_delimiter(quoted_field(pos, i, field), ended);
    on_field(i, field, static_cast<const double*>(nullptr));
  }
  pos_ = pos;
  return true;
}

// The rows of a run's output (kOutputFiles) as they usually are, read faster than Scanner
// reads them: a row that starts with a field, ends with LF and holds no quote or CR, its
// fields found from one bit mask of the commas, line ends, quotes and CRs of 64 bytes.
// read() gives up
// on anything else (a quote, CR, comment or blank line, a field of 64 bytes or more, the
// text's last 64 bytes), and the row is then read again from its start by Scanner,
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
        marks_ = byte_marks(text + pos, std::array<char, 4>{',', '\n', '\r', '"'});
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
  std::string_view text_;
  // As in Scanner: the 64 bytes from window_, starting 64 bytes before the text.
  std::size_t window_ = static_cast<std::size_t>(-64);
  std::uint64_t marks_ = 0;
};

}  // namespace tolvane::csv
