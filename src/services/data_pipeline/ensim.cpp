/*
 * Reads EnSim tables in three ways: the header alone, the span of time the rows cover, and the
 * whole table with a date on each row. read_ensim_header parses the directives and says where the
 * rows begin; table_of turns that into a start and a step, and coverage_of multiplies the step by
 * the row count. Rows are dated by their position alone, so a line wrongly counted would move the
 * dates after it. Counting and conversion must therefore agree on what a row is.
 */
#include "services/data_pipeline/ensim.hpp"
#include "core/line_stream.hpp"
#include "core/model_text.hpp"
#include "core/text.hpp"

#include "services/raven_text/raven_text.hpp"

#include <cmath>

namespace tolvane::data_pipeline {


std::optional<tabular::DateTime> ensim_start_time(const std::vector<std::string_view>& words) {
  if (words.empty()) return std::nullopt;
  std::string text(words[0]);
  // "1984/09/30" and "00:00:00.000" become "1984/09/30 00:00:00". The fraction of a second is cut
  // off, and words after the second are ignored.
  if (words.size() > 1) text += " " + std::string(words[1].substr(0, words[1].find('.')));
  return tabular::parse_datetime(text);
}

std::optional<double> ensim_delta_t(std::string_view text) {
  double parts[3] = {0, 0, 0};
  std::size_t n = 0;
  for (std::string_view rest = text;; ++n) {
    const auto colon = rest.find(':');
    if (n == 3) return std::nullopt;
    auto value = raven_text::parse_number(rest.substr(0, colon));
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    parts[n] = *value;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // n is the index of the last part, so 2 means three parts were read. "24:00:00.000" gives 24 *
  // 3600 / 86400 = 1 day; "24:00" ends at 1 and gives nothing.
  if (n != 2) return std::nullopt;
  const double days = (parts[0] * 3600 + parts[1] * 60 + parts[2]) / 86400;
  if (!(days > 0)) return std::nullopt;
  return days;
}

std::vector<std::string> ensim_words(std::string_view code_line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = code_line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (i < n) {
    while (i < n && blank(code_line[i])) ++i;
    if (i == n) break;
    if (code_line[i] == '"') {
      const std::size_t close = code_line.find('"', i + 1);
      // A quote that is not closed takes the rest of the line. An empty pair of quotes still gives
      // a word, which holds the place of its column.
      const std::size_t end = close == std::string_view::npos ? n : close;
      out.emplace_back(code_line.substr(i + 1, end - i - 1));
      i = end == n ? n : end + 1;
      continue;
    }
    const std::size_t start = i;
    while (i < n && !blank(code_line[i])) ++i;
    out.emplace_back(code_line.substr(start, i - start));
  }
  return out;
}

std::optional<EnsimHeader> read_ensim_header(std::string_view text) {
  EnsimHeader header;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(pos, next - pos);
    pos = next;
    const std::string_view code = text::trim(raven_text::strip_comment(line));
    if (code.empty()) continue;
    auto words = ensim_words(code);
    // Copied before the erase, which shifts the words. There is a first word, since the trimmed
    // line isn't empty.
    const std::string keyword = words.front();
    words.erase(words.begin());
    if (text::iequals_ascii(keyword, ":ColumnName")) {
      header.columns = std::move(words);
    } else if (text::iequals_ascii(keyword, ":ColumnUnits")) {
      header.units = std::move(words);
    } else if (text::iequals_ascii(keyword, ":ColumnType")) {
      header.types = std::move(words);
    } else if (text::iequals_ascii(keyword, ":StartTime")) {
      std::vector<std::string_view> views(words.begin(), words.end());
      header.start_time = ensim_start_time(views);
    } else if (text::iequals_ascii(keyword, ":DeltaT")) {
      header.step_days = words.empty() ? std::nullopt : ensim_delta_t(words.front());
    } else if (text::iequals_ascii(keyword, ":Format")) {
      header.format = words.empty() ? "" : words.front();
    } else if (text::iequals_ascii(keyword, ":EndHeader")) {
      header.rows_offset = pos;
      return header;
    }
  }
  return std::nullopt;
}

namespace {

// Blank and comment lines take up no time step. ensim_as_table skips the same lines, which keeps
// its dates in line with the counted rows.
bool is_row(std::string_view line) { return !text::trim(raven_text::strip_comment(line)).empty(); }

// The table a header heads, with its rows counted.
std::optional<EnsimTable> table_of(EnsimHeader header, std::uint64_t rows) {
  if (!header.start_time || !header.step_days) return std::nullopt;
  EnsimTable table;
  table.columns = std::move(header.columns);
  table.units = std::move(header.units);
  table.rows = rows;
  table.step_days = *header.step_days;
  table.start = *header.start_time;
  // With a stamp of 1984-10-01 and a step of 1 day, the first interval starts on 1984-09-30.
  if (header.format == "PeriodEnding") {
    auto shifted = add_days(table.start, -table.step_days);
    if (!shifted) return std::nullopt;
    table.start = *shifted;
  }
  return table;
}

std::optional<ForcingCoverage> coverage_of(const std::optional<EnsimTable>& table) {
  if (!table || table->rows == 0) return std::nullopt;
  // Ten daily rows from 1984-09-30 end on 1984-10-10, the end of the last interval and not its
  // start.
  auto end = add_days(table->start, static_cast<double>(table->rows) * table->step_days);
  if (!end) return std::nullopt;
  return ForcingCoverage{table->rows, table->start, *end, std::nullopt};
}

}  // namespace

std::optional<EnsimTable> read_ensim_table(std::string_view text) {
  auto header = read_ensim_header(text);
  if (!header) return std::nullopt;
  std::uint64_t rows = 0;
  for (auto line : text::split_lines(text.substr(header->rows_offset))) rows += is_row(line);
  return table_of(std::move(*header), rows);
}

std::optional<ForcingCoverage> ensim_coverage(std::string_view text) { return coverage_of(read_ensim_table(text)); }

std::optional<ForcingCoverage> ensim_file_coverage(const std::filesystem::path& path) {
  std::string head;
  bool in_rows = false;
  std::uint64_t rows = 0;
  const bool read = files::for_each_line(path, [&](std::string_view line) {
    if (in_rows) {
      rows += is_row(line);
      return true;
    }
    // Just the header is held in memory. The line break is put back because read_ensim_header
    // splits on it.
    head.append(line).push_back('\n');
    const std::string_view code = text::trim(raven_text::strip_comment(line));
    in_rows = !code.empty() && text::iequals_ascii(ensim_words(code).front(), ":EndHeader");
    return true;
  });
  if (!read || !in_rows) return std::nullopt;
  auto header = read_ensim_header(text::decode_model_bytes(std::move(head)).text);
  return header ? coverage_of(table_of(std::move(*header), rows)) : std::nullopt;
}

std::optional<tabular::Table> ensim_as_table(std::string_view text) {
  const auto header = read_ensim_table(text);
  if (!header) return std::nullopt;
  tabular::Table table;
  table.headers.push_back("timestamp");
  for (const std::string& name : header->columns) table.headers.push_back(name);
  bool in_rows = false;
  std::uint64_t row = 0;
  for (auto line : text::split_lines(text)) {
    const std::string_view code = text::trim(raven_text::strip_comment(line));
    if (code.empty()) continue;
    if (!in_rows) {
      in_rows = text::iequals_ascii(text::split_ws(code).front(), ":EndHeader");
      continue;
    }
    // Worked out from the start for each row, so rounding doesn't add up from row to row.
    const auto stamp = add_days(header->start, static_cast<double>(row++) * header->step_days);
    if (!stamp) return std::nullopt;
    // With headers timestamp and A, a row of three cells adds column_2 and column_3; the number is
    // the column's place counted from 0.
    const auto cells = text::split_ws(code);
    while (table.headers.size() < cells.size() + 1) table.headers.push_back("column_" + std::to_string(table.headers.size()));
    table.push_cell(tabular::format_datetime(*stamp));
    for (std::string_view cell : cells) table.push_cell(cell);
    table.end_row();
  }
  return table;
}

}  // namespace tolvane::data_pipeline
