#include "services/hydrograph_csv/rows.hpp"

#include "core/csv/masks.hpp"
#include "core/csv/scanner.hpp"
#include "core/parallel.hpp"
#include "services/hydrograph_csv/cells.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace tolvane::hydrograph_csv::detail {
namespace {

// The hour cell cut at its first full stop, when it adds something to the date.
std::string_view hour_suffix(std::string_view cell) {
  std::string_view h = trim_space(cell);
  // Raven's own midnight, "00:00:00.00", decided at once.
  if (h.starts_with("00:00:00") && (h.size() == 8 || h[8] == '.')) return {};
  // A loop, not find: the cell is a few bytes, shorter than a call to memchr costs.
  std::size_t point = 0;
  while (point < h.size() && h[point] != '.') ++point;
  h = h.substr(0, point);
  if (h.empty() || h == "0" || h == "00:00:00") return {};
  return h;
}

// The row's time stamp from its time and hour cells, written into `scratch`.
std::string_view row_timestamp(std::string_view time_cell, std::string_view hour_cell, bool has_hour,
                               std::string& scratch) {
  std::string_view stamp = trim_space(time_cell);
  if (!has_hour) return stamp;
  std::string_view hour = hour_suffix(hour_cell);
  if (hour.empty()) return stamp;
  scratch.assign(stamp);
  scratch.push_back(' ');
  scratch.append(hour);
  return scratch;
}

// The rows of one stretch of the file, starting at a record boundary.
struct Rows {
  Timestamps timestamps;
  std::vector<std::vector<double>> values;  // one per value column
};

// Reads the rows of one block straight into the table's columns, which hold NaN to begin
// with: row r of the block into columns[c][r] for r below `capacity` (the block's line
// count), its stamps into `stamps`.
// The block's row count, or none when it holds more rows than lines (bare CR line ends).
std::optional<std::size_t> parse_rows_into(std::string_view text, const RowLayout& layout,
                                           const std::vector<double*>& columns, std::size_t capacity,
                                           Timestamps& stamps) {
  stamps.reserve(capacity, capacity * 11);
  csv::Scanner scanner(text);
  std::string stamp_scratch;
  std::string_view time_cell, hour_cell;
  bool has_hour = false;
  std::size_t row = 0;
  // In locals: the stores into the columns could otherwise alias the layout's vectors.
  const int* const kinds = layout.kind_of.data();
  const std::size_t known = layout.kind_of.size();
  double* const* const column_at = columns.data();
  auto on_field = [&](std::size_t i, std::string_view field, const double* number) {
    const int kind = i < known ? kinds[i] : RowLayout::kOther;
    if (kind >= 0) {
      if (row < capacity) column_at[kind][row] = number ? checked(*number) : parse_cell(field);
    } else if (kind == RowLayout::kTime) {
      time_cell = field;
    } else if (kind == RowLayout::kHour) {
      hour_cell = field;
      has_hour = true;
    }
  };
  // The same for a row that PlainRows reads.
  const char* const begin = text.data();
  const std::size_t size = text.size();
  auto on_plain_field = [&](std::size_t i, std::size_t start, std::size_t stop) {
    const int kind = i < known ? kinds[i] : RowLayout::kOther;
    if (kind >= 0) {
      double value = 0.0;
      // A positive number of the usual form is finite and not the blank value.
      if (const bool negative = begin[start] == '-'; size - start >= 9 &&
          decimal::read_eight_bytes(begin + start + negative, stop - start - negative, value)) {
        column_at[kind][row] = negative ? checked(-value) : value;
        return;
      }
      const bool number = stop != start && decimal::read_whole(begin, start, stop, size, value);
      column_at[kind][row] = number ? checked(value) : parse_cell(std::string_view(begin + start, stop - start));
    } else if (kind == RowLayout::kTime) {
      time_cell = std::string_view(begin + start, stop - start);
    } else if (kind == RowLayout::kHour) {
      hour_cell = std::string_view(begin + start, stop - start);
      has_hour = true;
    }
  };
  csv::PlainRows plain(text);
  for (;; ++row) {
    time_cell = {};
    has_hour = false;
    if (row < capacity) {
      if (auto next = plain.read(scanner.position(), on_plain_field)) {
        scanner.seek(*next);
        stamps.push_back(row_timestamp(time_cell, hour_cell, has_hour, stamp_scratch));
        continue;
      }
      time_cell = {};
      has_hour = false;
    }
    if (!scanner.next(layout.numeric, on_field)) break;
    if (row == capacity) return std::nullopt;
    stamps.push_back(row_timestamp(time_cell, hour_cell, has_hour, stamp_scratch));
  }
  return row;
}

// The rows where a row ends at a bare CR, more rows than line breaks: the columns grow as
// they are read.
Rows parse_rows_growing(std::string_view text, const RowLayout& layout) {
  Rows out;
  // Columns are filled by row index; a row shorter than the header keeps NaN in the
  // cells it lacks. The line count is only a first guess (quoted line breaks, CR endings).
  std::size_t allocated = csv::count_lines(text);
  out.values.assign(layout.columns, std::vector<double>(allocated, kMissing));
  out.timestamps.reserve(allocated, allocated * 11);

  csv::Scanner scanner(text);
  std::string stamp_scratch;
  std::string_view time_cell, hour_cell;
  bool has_hour = false;
  std::size_t row = 0;
  auto on_field = [&](std::size_t i, std::string_view field, const double* number) {
    const int kind = layout.kind(i);
    if (kind >= 0) {
      out.values[static_cast<std::size_t>(kind)][row] = number ? checked(*number) : parse_cell(field);
    } else if (kind == RowLayout::kTime) {
      time_cell = field;
    } else if (kind == RowLayout::kHour) {
      hour_cell = field;
      has_hour = true;
    }
  };
  for (;; ++row) {
    if (row == allocated) {
      allocated = allocated * 2 + 16;
      for (auto& v : out.values) v.resize(allocated, kMissing);
    }
    time_cell = {};
    has_hour = false;
    if (!scanner.next(layout.numeric, on_field)) break;
    out.timestamps.push_back(row_timestamp(time_cell, hour_cell, has_hour, stamp_scratch));
  }
  for (auto& v : out.values) v.resize(row);
  return out;
}

Rows parse_rows(std::string_view text, const RowLayout& layout) {
  // Columns sized from the line count, which is the most rows there are but where a row
  // ends at a bare CR; a row shorter than the header keeps NaN in the cells it lacks.
  const std::size_t lines = csv::count_lines(text);
  Rows out;
  out.values.assign(layout.columns, std::vector<double>(lines, kMissing));
  std::vector<double*> columns;
  columns.reserve(out.values.size());
  for (auto& v : out.values) columns.push_back(v.data());
  auto rows = parse_rows_into(text, layout, columns, lines, out.timestamps);
  if (!rows) return parse_rows_growing(text, layout);
  for (auto& v : out.values) v.resize(*rows);
  return out;
}

enum class InPlace { Read, MoreRowsThanLines, Quoted };

// The blocks read in parallel straight into the table's columns, sized once from the
// blocks' line counts: a large file's values are then held once, never in per-block pieces
// and their joined copy at the same time. Otherwise, with the table's columns left empty,
// when a block held more rows than lines, or when the text holds a quote (a quoted field
// may hold a line break, so the blocks' cuts may fall inside one): found while the lines
// are counted, so the text is not searched for one first.
InPlace parse_blocks_in_place(const std::vector<std::string_view>& blocks, const RowLayout& layout, Table& table) {
  const std::size_t n = blocks.size();
  std::vector<std::size_t> lines(n), first(n + 1, 0), rows(n, 0);
  std::vector<char> quoted(n, 0);
  // Every row but a block's last ends in a line break, so a block of LF or CRLF line ends
  // has at most that many rows: no gap to close between blocks in the usual case.
  parallel::for_each_index(n, [&](std::size_t b) {
    bool quote = false;
    lines[b] = csv::count_lines(blocks[b], &quote) - (blocks[b].ends_with('\n') ? 1 : 0);
    quoted[b] = quote;
  });
  if (std::find(quoted.begin(), quoted.end(), 1) != quoted.end()) return InPlace::Quoted;
  for (std::size_t b = 0; b < n; ++b) first[b + 1] = first[b] + lines[b];
  // Filled column by column at once: a gigabyte's first touch is not left to one thread.
  parallel::for_each_index(table.columns.size(), [&](std::size_t c) { table.columns[c].values.assign(first[n], kMissing); });
  std::vector<Timestamps> stamps(n);
  std::vector<char> fitted(n, 0);
  parallel::for_each_index(n, [&](std::size_t b) {
    std::vector<double*> columns;
    columns.reserve(table.columns.size());
    for (auto& c : table.columns) columns.push_back(c.values.data() + first[b]);
    auto count = parse_rows_into(blocks[b], layout, columns, lines[b], stamps[b]);
    fitted[b] = count.has_value();
    rows[b] = count.value_or(0);
  });
  if (std::find(fitted.begin(), fitted.end(), 0) != fitted.end()) {
    for (auto& c : table.columns) std::vector<double>().swap(c.values);
    return InPlace::MoreRowsThanLines;
  }
  // A block of fewer rows than lines (blank lines) leaves a gap: the later rows move up.
  std::size_t total = 0;
  for (std::size_t r : rows) total += r;
  const std::size_t columns = table.columns.size();
  if (total == first[n]) {
    // No gap, as in a run's own output: the columns are complete and only the stamps join.
    table.timestamps.reserve(total, total * 11);
    for (const auto& s : stamps) table.timestamps.append(s);
    return InPlace::Read;
  }
  parallel::for_each_index(columns + 1, [&](std::size_t c) {
    if (c == columns) {
      table.timestamps.reserve(total, total * 11);
      for (const auto& s : stamps) table.timestamps.append(s);
      return;
    }
    auto& values = table.columns[c].values;
    std::size_t at = 0;
    for (std::size_t b = 0; b < n; ++b) {
      if (at != first[b] && rows[b] > 0) std::memmove(values.data() + at, values.data() + first[b], rows[b] * sizeof(double));
      at += rows[b];
    }
    values.resize(total);
  });
  return InPlace::Read;
}

// Below this size the rows are read on the calling thread alone: a run's own output (a
// few decades of daily rows at a handful of gauges, read to score every run and every
// trial of a calibration) takes a few milliseconds there, less than waking the pool's
// threads for its blocks costs in all. Above it, in blocks of at least kBlockBytes.
constexpr std::size_t kParallelBytes = 2 << 20;
constexpr std::size_t kBlockBytes = 128 << 10;
// Four blocks a core: a core that falls behind (its thread preempted, a slow page fault)
// then holds up a quarter of its share instead of all of it.
constexpr std::size_t kBlocksPerCore = 4;
constexpr std::size_t kMaxBlocks = 32;

std::size_t block_limit() {
  static const std::size_t limit =
      std::clamp<std::size_t>(kBlocksPerCore * parallel::usable_cores(), 1, kMaxBlocks);
  return limit;
}

// The text cut into stretches that each end after a line break.
std::vector<std::string_view> row_blocks(std::string_view body) {
  if (body.size() < kParallelBytes) return {body};
  const std::size_t blocks = std::min(block_limit(), body.size() / kBlockBytes);
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  for (std::size_t b = 1; b < blocks && begin < body.size(); ++b) {
    std::size_t cut = body.find('\n', std::max(begin, body.size() * b / blocks));
    if (cut == std::string_view::npos) break;
    out.push_back(body.substr(begin, cut + 1 - begin));
    begin = cut + 1;
  }
  if (begin < body.size()) out.push_back(body.substr(begin));
  return out;
}

// The rows of every block in the table's columns, in block order. The copies run on the
// blocking pool too, one column (or the time stamps) at a time, so that joining the blocks
// does not undo the parallel read.
void merge_rows(std::vector<Rows>& parts, Table& table) {
  if (parts.size() == 1) {
    table.timestamps = std::move(parts[0].timestamps);
    for (std::size_t c = 0; c < table.columns.size(); ++c) table.columns[c].values = std::move(parts[0].values[c]);
    return;
  }
  std::size_t total = 0;
  for (const auto& p : parts) total += p.timestamps.size();
  const std::size_t columns = table.columns.size();
  parallel::for_each_index(
      columns + 1,
      [&](std::size_t c) {
        if (c == columns) {
          table.timestamps.reserve(total, total * 11);
          for (const auto& p : parts) table.timestamps.append(p.timestamps);
          return;
        }
        auto& values = table.columns[c].values;
        values.reserve(total);
        for (auto& p : parts) {
          values.insert(values.end(), p.values[c].begin(), p.values[c].end());
          std::vector<double>().swap(p.values[c]);
        }
      });
}

}  // namespace

void read_rows(std::string_view body, const RowLayout& layout, Table& table) {
  // Large files are read in row blocks at once on the blocking pool.
  auto blocks = row_blocks(body);
  if (blocks.size() > 1) {
    const InPlace read = parse_blocks_in_place(blocks, layout, table);
    if (read == InPlace::Read) return;
    // Text with a quote is read in one pass, as a quoted field may hold a line break.
    if (read == InPlace::Quoted) blocks = {body};
  }
  std::vector<Rows> parts(blocks.size());
  parallel::for_each_index(blocks.size(), [&](std::size_t b) { parts[b] = parse_rows(blocks[b], layout); });
  merge_rows(parts, table);
}

}  // namespace tolvane::hydrograph_csv::detail
