#pragma once
// The table every upload and stored data file is read into: header names and data rows
// of text cells. The table owns one text buffer; each cell is an (offset, length) piece
// of it and each row a range of cells, so reading a large file makes no string per cell
// and no vector per row.
#include "services/tabular/huge_pages.hpp"

#include <boost/json/array.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::tabular {

class Table;

// A piece of a table's text buffer.
struct CellSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// One data row: a view into its table, valid while the table lives unchanged.
class Row {
 public:
  Row(const char* text, const CellSpan* cells, std::size_t size) : text_(text), cells_(cells), size_(size) {}

  // The number of cells the row holds; it may differ from the number of headers.
  std::size_t size() const noexcept { return size_; }
  // Cell j; j must be below size().
  std::string_view operator[](std::size_t j) const noexcept {
    return {text_ + cells_[j].offset, cells_[j].length};
  }
  // Cell j, or nothing when the row is too short to have it.
  std::optional<std::string_view> get(std::size_t j) const noexcept {
    if (j >= size_) return std::nullopt;
    return (*this)[j];
  }

 private:
  const char* text_;
  const CellSpan* cells_;
  std::size_t size_;
};

class Table {
 public:
  // Header names in column order.
  std::vector<std::string> headers;

  Table() = default;
  // A table whose buffer starts as `text`; cells are then added with push_span over it.
  explicit Table(std::string text) : buffer_(std::move(text)) {}
  // A small table from plain cell texts (tests, hand-made tables); all-blank rows are dropped.
  static Table from_rows(std::vector<std::string> headers, std::initializer_list<std::initializer_list<std::string_view>> rows);

  // --- Reading
  std::size_t row_count() const noexcept { return row_starts_.size() - 1; }
  Row row(std::size_t i) const noexcept {
    return {buffer_.data(), cells_.data() + row_starts_[i], row_starts_[i + 1] - row_starts_[i]};
  }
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
    detail::reserve_large(row_starts_, rows + 1);
    detail::reserve_large(cells_, cells);
  }
  // Room for exactly these rows and cells, about to be appended by one thread.
  void reserve_to_fill(std::size_t rows, std::size_t cells) {
    detail::reserve_to_fill(row_starts_, rows + 1);
    detail::reserve_to_fill(cells_, cells);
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
  // Appends rows read apart from the table (one block of a large file): `cells`, with
  // `row_ends[k]` the count of them up to the end of row k; a cell at or past `text_end`
  // lies in text appended later and moves by `shift`.
  void append_rows(const std::vector<CellSpan>& cells, const std::vector<std::uint32_t>& row_ends,
                   std::size_t text_end, std::uint32_t shift);
  const std::string& buffer() const noexcept { return buffer_; }
  // Appends text to the buffer and returns where it landed.
  CellSpan append_text(std::string_view text);

 private:
  std::string buffer_;
  std::vector<CellSpan> cells_;
  // Row i holds cells_[row_starts_[i] .. row_starts_[i + 1]).
  std::vector<std::uint32_t> row_starts_{0};
};

}  // namespace tolvane::tabular
