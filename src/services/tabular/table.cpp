/*
 * Stores a table's text, cells and rows, and finds the cells again for readers. Text goes into one
 * buffer, cells point into it by offset, and row_starts_ marks where rows begin, with one closing
 * entry more than there are rows. Rows arrive one at a time through push_cell and end_row, in bulk
 * through append_blocks, or as bare line starts through set_lines. In that last form Row splits a
 * line on demand, with each_cell_end walking its delimiters.
 */
#include "services/tabular/table.hpp"

#include "core/app_error.hpp"
#include "core/csv/masks.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "services/tabular/number.hpp"
#include "services/tabular/whitespace.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <bit>
#include <limits>

namespace tolvane::tabular {
namespace {

constexpr std::size_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void too_large() { throw AppError::bad_request("The table is too large to read."); }

}  // namespace

void check_width(std::size_t columns) {
  if (columns > kMaxColumns) throw TableTooLarge{columns, 0};
}

void check_size(const Table& table) {
  const std::size_t columns = table.headers.size();
  check_width(columns);
  // The product is taken in 64 bits and counts headers times rows, however few cells the rows
  // hold: 50 columns by 1,000,000 rows just passes, one more row throws.
  if (std::uint64_t{columns} * table.row_count() > kMaxTableCells) throw TableTooLarge{columns, table.row_count()};
}

std::optional<std::size_t> Table::col_index(std::string_view name) const {
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (headers[i] == name) return i;
  // A second pass, so that an exact match further right wins over an earlier one that differs in
  // case: with headers FLOW and flow, asking for flow gives 1.
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (text::iequals_ascii(headers[i], name)) return i;
  return std::nullopt;
}

boost::json::array Table::sample_rows(std::size_t n) const {
  boost::json::array out;
  std::size_t count = std::min(n, row_count());
  out.reserve(count);
  std::vector<std::string_view> cells;
  for (std::size_t i = 0; i < count; ++i) {
    row(i).first_cells(headers.size(), cells);
    boost::json::object obj;
    obj.reserve(headers.size());
    for (std::size_t j = 0; j < headers.size(); ++j) {
      std::string_view cell = j < cells.size() ? detail::trim_unicode(cells[j]) : std::string_view{};
      // Columns with the same header name share one slot, so the last of them gives the value.
      boost::json::value& slot = obj[headers[j]];
      if (cell.empty()) {
        slot = nullptr;
      } else if (auto number = parse_number(cell)) {
        slot = *number;
      } else {
        slot = cell;
      }
    }
    out.emplace_back(std::move(obj));
  }
  return out;
}

void Table::push_cell(std::string_view text) {
  std::string_view trimmed = detail::trim_unicode(text);
  if (trimmed.empty()) {
    cells_.push_back({});
    return;
  }
  cells_.push_back(append_text(trimmed));
}

CellSpan Table::append_text(std::string_view text) {
  if (buffer_.size() + text.size() > kMaxOffset) too_large();
  CellSpan span{static_cast<std::uint32_t>(buffer_.size()), static_cast<std::uint32_t>(text.size())};
  buffer_.append(text);
  return span;
}

// Block sizes are summed first, so that each block writes its own range without locks. No row may
// be open: cells pushed without end_row would join the first block's first row.
void Table::append_blocks(const std::vector<RowBlock>& blocks, std::size_t text_end) {
  // Where each block's cells and rows go.
  std::vector<std::size_t> first_cell(blocks.size() + 1, cells_.size()), first_row(blocks.size() + 1, row_count());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    first_cell[b + 1] = first_cell[b] + blocks[b].cells->size();
    first_row[b + 1] = first_row[b] + blocks[b].row_ends->size();
  }
  if (first_cell.back() > kMaxOffset || first_row.back() > kMaxOffset) too_large();
  memory::reserve_large(cells_, first_cell.back());
  memory::reserve_large(row_starts_, first_row.back() + 1);
  cells_.resize(first_cell.back());
  row_starts_.resize(first_row.back() + 1);
  parallel::for_each_index(blocks.size(), [&](std::size_t b) {
    const RowBlock& block = blocks[b];
    CellSpan* to = cells_.data() + first_cell[b];
    for (const CellSpan& c : *block.cells)
      *to++ = {c.offset >= text_end ? c.offset + block.shift : c.offset, c.length};
    // The + 1 skips the entry where this block's first row begins, which the rows before it
    // supply. With 5 cells before the block, its row ends 2 and 3 are stored as 7 and 8.
    std::uint32_t* ends = row_starts_.data() + first_row[b] + 1;
    const auto base = static_cast<std::uint32_t>(first_cell[b]);
    for (std::uint32_t end : *block.row_ends) *ends++ = base + end;
  });
}

namespace {

// Calls on_end(pos, last) at each cell end of the line `text` starts with, from bit masks
// of 64 bytes at a time: at each delimiter (last false), then at its LF or the text's end
// (last true), unless on_end returns false first.
template <typename OnEnd>
void each_cell_end(std::string_view text, char delimiter, OnEnd&& on_end) {
  for (std::size_t base = 0; base < text.size(); base += 64) {
    const std::size_t n = std::min<std::size_t>(64, text.size() - base);
    for (std::uint64_t bits = csv::field_ends(text.data() + base, n, delimiter); bits != 0; bits &= bits - 1) {
      const std::size_t pos = base + static_cast<std::size_t>(std::countr_zero(bits));
      const bool last = text[pos] == '\n';
      if (!on_end(pos, last) || last) return;
    }
  }
  // Reached when the text runs out without an LF. An empty text still reports one end, at 0, and
  // so counts as one empty cell.
  on_end(text.size(), true);
}

}  // namespace

std::size_t Row::cells_in_line() const noexcept {
  std::size_t cells = 1;
  each_cell_end(line(), delimiter_, [&](std::size_t, bool last) {
    cells += last ? 0 : 1;
    return true;
  });
  return cells;
}

void Row::first_cells(std::size_t most, std::vector<std::string_view>& out) const {
  out.clear();
  if (!text_end_) {
    for (std::size_t j = 0; j < std::min(most, size_); ++j) out.emplace_back(text_ + cells_[j].offset, cells_[j].length);
    return;
  }
  // The callback adds a cell before it looks at the count, so zero has to be handled first.
  if (most == 0) return;
  const std::string_view text = line();
  std::size_t begin = 0;
  each_cell_end(text, delimiter_, [&](std::size_t end, bool last) {
    out.push_back(detail::trim_unicode(text.substr(begin, end - begin)));
    begin = end + 1;
    return !last && out.size() < most;
  });
}

std::optional<std::string_view> Row::cell_of_line(std::size_t j) const noexcept {
  return cells_of_line(j, j).first;
}

std::pair<std::optional<std::string_view>, std::optional<std::string_view>> Row::cells_of_line(
    std::size_t a, std::size_t b) const noexcept {
  const std::string_view text = line();
  std::pair<std::optional<std::string_view>, std::optional<std::string_view>> out;
  const std::size_t wanted = std::max(a, b);
  std::size_t k = 0, begin = 0;
  each_cell_end(text, delimiter_, [&](std::size_t end, bool last) {
    if (k == a || k == b) {
      const std::string_view cell = detail::trim_unicode(text.substr(begin, end - begin));
      // Two separate tests, because a and b may be the same index, as cell_of_line passes them.
      if (k == a) out.first = cell;
      if (k == b) out.second = cell;
    }
    begin = end + 1;
    // k is compared before it goes up: with wanted 2 the walk goes on after cells 0 and 1 and
    // stops after 2. A line that ends sooner leaves the missing results empty.
    return !last && k++ < wanted;
  });
  return out;
}

void Table::set_lines(const std::vector<std::vector<std::uint32_t>>& blocks, char delimiter) {
  std::vector<std::size_t> first(blocks.size() + 1, 0);
  for (std::size_t b = 0; b < blocks.size(); ++b) first[b + 1] = first[b] + blocks[b].size();
  if (first.back() > kMaxOffset) too_large();
  cells_.clear();
  memory::reserve_large(row_starts_, first.back() + 1);
  row_starts_.resize(first.back() + 1);
  parallel::for_each_index(blocks.size(), [&](std::size_t b) {
    std::copy(blocks[b].begin(), blocks[b].end(), row_starts_.begin() + static_cast<std::ptrdiff_t>(first[b]));
  });
  // Closes the list, so that row_count, one less than the entries, equals the number of lines.
  row_starts_.back() = static_cast<std::uint32_t>(buffer_.size());
  by_lines_ = true;
  line_delimiter_ = delimiter;
}

void Table::drop_rows(const std::vector<std::size_t>& ascending) {
  if (ascending.empty()) return;
  // The kept rows move up in place: row i's entries are read before any later row's.
  const std::size_t rows = row_count();
  std::size_t next = 0, kept = 0;
  std::uint32_t cell = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    // `next` moves on once its index is met, so a repeated index would hold it there and the rows
    // listed after it would stay.
    if (next < ascending.size() && ascending[next] == i) {
      ++next;
      continue;
    }
    if (by_lines_) {
      row_starts_[kept++] = row_starts_[i];
      continue;
    }
    // Both bounds are read before the write below, which lands on entry i itself while nothing has
    // been dropped.
    const std::uint32_t begin = row_starts_[i], end = row_starts_[i + 1];
    row_starts_[kept++] = cell;
    // Cells move towards the front, so a forward copy may overlap its source. With starts 0, 2, 5,
    // 7 and row 1 dropped, cells 5 and 6 move to 2 and 3, and the starts become 0, 2, 4.
    if (cell != begin) std::copy(cells_.begin() + begin, cells_.begin() + end, cells_.begin() + cell);
    cell += end - begin;
  }
  row_starts_[kept] = by_lines_ ? row_starts_[rows] : cell;
  row_starts_.resize(kept + 1);
  if (!by_lines_) cells_.resize(cell);
}

bool Table::end_row() {
  std::size_t first = row_starts_.back();
  bool blank = true;
  for (std::size_t i = first; i < cells_.size() && blank; ++i) blank = cells_[i].length == 0;
  // Empty cells copied no text, so only the cells go.
  if (blank) {
    cells_.resize(first);
    return false;
  }
  if (cells_.size() > kMaxOffset) too_large();
  row_starts_.push_back(static_cast<std::uint32_t>(cells_.size()));
  return true;
}

}  // namespace tolvane::tabular
