#pragma once
// The table every upload and stored data file is read into: header names and data rows
// of text cells. The table owns one text buffer; each cell is an (offset, length) piece
// of it and each row a range of cells, so reading a large file makes no string per cell
// and no vector per row. A large file without quotes may keep its rows as lines instead,
// each line's cells found when they are asked for.
#include "core/memory/huge_pages.hpp"

#include <boost/json/array.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::tabular {

class Table;

// The widest table read: a wider one is refused as soon as its header is read. Far more
// columns than any station or model export holds, and few enough that work over every
// column of a row stays small.
inline constexpr std::size_t kMaxColumns = 10'000;
// The most cells a table may span, counted as rows times columns (the cells short rows
// lack included): a reader that walks each column's rows then does no more work than a
// full table of the upload limit would ask.
inline constexpr std::uint64_t kMaxTableCells = 50'000'000;

// A table past one of those limits. The readers throw it; the reader of a named file turns
// it into a sentence that names the file (table_too_large).
struct TableTooLarge {
  std::size_t columns = 0;
  std::size_t rows = 0;
};
// Throws TableTooLarge when `columns` is above kMaxColumns.
void check_width(std::size_t columns);
// Throws TableTooLarge when the table is wider than kMaxColumns or spans more than
// kMaxTableCells.
void check_size(const Table& table);

// How a delimited text's rows are kept: as cells, or, where the rows of a large file hold
// no quote, as lines whose cells are found as they are asked for (for a reader of a few
// of many columns, which then pays for no others).
enum class RowStorage { Cells, LinesWhereUnquoted };

// A piece of a table's text buffer. Trivial, so that room for many is not cleared before
// it is written; CellSpan{} is the empty piece.
struct CellSpan {
  std::uint32_t offset;
  std::uint32_t length;
};

// The rows of one block of a large file, read apart from the table: its cells, and the
// count of them up to the end of each of its rows.
struct RowBlock {
  const std::vector<CellSpan>* cells;
  const std::vector<std::uint32_t>* row_ends;
  // A cell at or past the text's end lies in text appended later, and moves by this much.
  std::uint32_t shift;
};

// One data row: a view into its table, valid while the table lives unchanged. A row of a
// table read by lines finds its cells in its line as they are asked for.
class Row {
 public:
  Row(const char* text, const CellSpan* cells, std::size_t size) : text_(text), cells_(cells), size_(size) {}
  // The row that is the line from `line` to the next LF (or `text_end`), split at
  // `delimiter`; the line holds no quote.
  static Row of_line(const char* line, const char* text_end, char delimiter) noexcept {
    Row row(line, nullptr, 0);
    row.text_end_ = text_end;
    row.delimiter_ = delimiter;
    return row;
  }

  // The number of cells the row holds; it may differ from the number of headers.
  std::size_t size() const noexcept { return text_end_ ? cells_in_line() : size_; }
  // Cell j; j must be below size().
  std::string_view operator[](std::size_t j) const noexcept {
    if (text_end_) return cell_of_line(j).value_or(std::string_view{});
    return {text_ + cells_[j].offset, cells_[j].length};
  }
  // Cell j, or nothing when the row is too short to have it.
  std::optional<std::string_view> get(std::size_t j) const noexcept {
    if (text_end_) return cell_of_line(j);
    if (j >= size_) return std::nullopt;
    return std::string_view{text_ + cells_[j].offset, cells_[j].length};
  }
  // Cells a and b, as get gives them: a row kept as a line is read once for both.
  std::pair<std::optional<std::string_view>, std::optional<std::string_view>> get_two(std::size_t a,
                                                                                       std::size_t b) const noexcept {
    if (text_end_) return cells_of_line(a, b);
    return {get(a), get(b)};
  }
  // The row's first cells, at most `most`, into `out` (whose room the caller reuses): one
  // pass over the row, where asking a row kept as a line for each cell would read it again
  // from its start for every one.
  void first_cells(std::size_t most, std::vector<std::string_view>& out) const;

 private:
  std::string_view line() const noexcept { return {text_, static_cast<std::size_t>(text_end_ - text_)}; }
  std::size_t cells_in_line() const noexcept;
  std::optional<std::string_view> cell_of_line(std::size_t j) const noexcept;
  std::pair<std::optional<std::string_view>, std::optional<std::string_view>> cells_of_line(std::size_t a,
                                                                                            std::size_t b) const noexcept;

  const char* text_;
  const CellSpan* cells_;
  std::size_t size_;
  // Set for a row read by lines: where the text ends, and what splits the line.
  const char* text_end_ = nullptr;
  char delimiter_ = ',';
};

class Table {
 public:
  // Header names in column order.
  std::vector<std::string> headers;

  Table() = default;
  // A table whose buffer starts as `text`; cells are then added with push_span over it.
  explicit Table(std::string text) : buffer_(std::move(text)) {}

  // --- Reading
  std::size_t row_count() const noexcept { return row_starts_.size() - 1; }
  Row row(std::size_t i) const noexcept {
    if (by_lines_)
      return Row::of_line(buffer_.data() + row_starts_[i], buffer_.data() + buffer_.size(), line_delimiter_);
    return {buffer_.data(), cells_.data() + row_starts_[i], row_starts_[i + 1] - row_starts_[i]};
  }
  // Whether the rows are kept as lines whose cells are found as they are asked for.
  bool by_lines() const noexcept { return by_lines_; }
  char line_delimiter() const noexcept { return line_delimiter_; }
  // Where the first row's line starts (the buffer's end when there is none).
  std::size_t first_line() const noexcept { return row_count() > 0 ? row_starts_[0] : buffer_.size(); }
  // The position of the first header equal to `name`, else of the first one equal to it
  // ignoring ASCII letter case.
  std::optional<std::size_t> col_index(std::string_view name) const;
  // The first n data rows as JSON objects keyed by header name: a number where the cell
  // reads as one, null for an empty or absent cell, else the text.
  boost::json::array sample_rows(std::size_t n) const;

  // Iteration over the data rows: for (Row r : table.rows()).
  class RowIterator {
   public:
    RowIterator(const Table* t, std::size_t i) : table_(t), index_(i) {}
    Row operator*() const noexcept { return table_->row(index_); }
    RowIterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    bool operator==(const RowIterator& o) const noexcept { return index_ == o.index_; }

   private:
    const Table* table_;
    std::size_t index_;
  };
  struct RowRange {
    const Table* table;
    RowIterator begin() const { return {table, 0}; }
    RowIterator end() const { return {table, table->row_count()}; }
  };
  RowRange rows() const noexcept { return {this}; }

  // Room for about this many rows and cells, so that a large file is not copied while
  // the table grows.
  void reserve(std::size_t rows, std::size_t cells) {
    memory::reserve_large(row_starts_, rows + 1);
    memory::reserve_large(cells_, cells);
  }

  // --- Building, one row at a time: push the row's cells, then end_row(). A buffer or
  // row count beyond 32-bit offsets throws AppError (BadRequest).
  // Appends a cell holding `text` trimmed of surrounding whitespace, copied to the buffer.
  void push_cell(std::string_view text);
  // Appends a cell that is a piece of the buffer, already trimmed by the caller. The piece
  // may lie beyond the buffer's current end when the caller appends that text before the
  // table is read.
  void push_span(CellSpan span) { cells_.push_back(span); }
  // Closes the current row. A row whose cells are all empty is dropped; returns whether
  // the row was kept.
  bool end_row();
  // Appends the rows of blocks read apart, in their order, copying them on the cores into
  // room that no thread clears first. `text_end` is the buffer's size when they were read.
  void append_blocks(const std::vector<RowBlock>& blocks, std::size_t text_end);
  // Makes the rows the lines starting at these offsets of the buffer, block after block,
  // each split at `delimiter` as its cells are asked for; the lines hold no quote.
  void set_lines(const std::vector<std::vector<std::uint32_t>>& blocks, char delimiter);
  // Drops every row (a table read by lines is then read again as cells).
  void clear_rows() {
    cells_.clear();
    row_starts_.assign(1, 0);
    by_lines_ = false;
  }
  // Drops the first data row (a units row under the header).
  void drop_first_row() {
    if (row_count() > 0) row_starts_.erase(row_starts_.begin());
  }
  // Drops the data rows of these indices, given in ascending order (header rows repeated
  // where files were joined).
  void drop_rows(const std::vector<std::size_t>& ascending);
  const std::string& buffer() const noexcept { return buffer_; }
  // Appends text to the buffer and returns where it landed.
  CellSpan append_text(std::string_view text);

 private:
  std::string buffer_;
  std::vector<CellSpan, memory::DefaultInit<CellSpan>> cells_;
  // Row i holds cells_[row_starts_[i] .. row_starts_[i + 1]); for a table read by lines,
  // row i is the line at byte row_starts_[i] instead.
  std::vector<std::uint32_t, memory::DefaultInit<std::uint32_t>> row_starts_{0};
  bool by_lines_ = false;
  char line_delimiter_ = ',';
};

}  // namespace tolvane::tabular
