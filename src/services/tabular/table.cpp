#include "services/tabular/table.hpp"

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "services/tabular/number.hpp"
#include "services/tabular/whitespace.hpp"

#include <boost/json/object.hpp>

#include <limits>

namespace tolvane::tabular {
namespace {

constexpr std::size_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void too_large() { throw AppError::bad_request("The table is too large to read."); }

}  // namespace

Table Table::from_rows(std::vector<std::string> headers,
                       std::initializer_list<std::initializer_list<std::string_view>> rows) {
  Table table;
  table.headers = std::move(headers);
  for (const auto& row : rows) {
    for (std::string_view cell : row) table.push_cell(cell);
    table.end_row();
  }
  return table;
}

std::optional<std::size_t> Table::col_index(std::string_view name) const {
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (headers[i] == name) return i;
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (text::iequals_ascii(headers[i], name)) return i;
  return std::nullopt;
}

boost::json::array Table::sample_rows(std::size_t n) const {
  boost::json::array out;
  std::size_t count = std::min(n, row_count());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Row r = row(i);
    boost::json::object obj;
    obj.reserve(headers.size());
    for (std::size_t j = 0; j < headers.size(); ++j) {
      std::string_view cell = detail::trim_unicode(r.get(j).value_or(std::string_view{}));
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

void Table::append_rows(const std::vector<CellSpan>& cells, const std::vector<std::uint32_t>& row_ends,
                        std::size_t text_end, std::uint32_t shift) {
  const std::size_t base = cells_.size();
  if (base + cells.size() > kMaxOffset) too_large();
  cells_.insert(cells_.end(), cells.begin(), cells.end());
  if (shift != 0)
    for (std::size_t i = base; i < cells_.size(); ++i)
      if (cells_[i].offset >= text_end) cells_[i].offset += shift;
  for (std::uint32_t end : row_ends) row_starts_.push_back(static_cast<std::uint32_t>(base + end));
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
