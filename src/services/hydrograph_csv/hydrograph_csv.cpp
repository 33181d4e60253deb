#include "services/hydrograph_csv/hydrograph_csv.hpp"

#include "core/app_error.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "services/hydrograph_csv/csv_scan.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::hydrograph_csv {

namespace fs = std::filesystem;

namespace {

// text::trim, with the answer for the usual cell, which neither begins nor ends with a
// control, a space or a byte of a longer character, decided from its two end bytes.
std::string_view trim_space(std::string_view s) {
  auto plain = [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; };
  if (s.empty() || (plain(s.front()) && plain(s.back()))) return s;
  return text::trim(s);
}

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
// Raven writes this for an observation it does not have.
constexpr double kRavenBlank = -1.2345;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A parenthesised qualifier that begins with "obs." marks an observed column, as in
// "Res1 (obs. res. inflow) [m3/s]".
bool has_obs_qualifier(std::string_view lower) {
  for (std::size_t open = lower.find('('); open != std::string_view::npos; open = lower.find('(', open + 1)) {
    std::string_view rest = lower.substr(open + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.starts_with("obs.")) return true;
  }
  return false;
}

bool only_minus_signs(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '-'; });
}

// The slow path for the numbers from_chars refuses as out of range: strtod gives an
// overflow as infinity (no value) and an underflow as the nearest tiny number or zero.
double parse_out_of_range(std::string_view cell) {
  std::string copy(cell);
  char* end = nullptr;
  double d = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return kMissing;
  return d;
}

// A number as a value: NaN for a non-finite one and for Raven's blank value. Written
// without a branch: it runs once a cell.
double checked(double d) {
  const bool missing = !(std::fabs(d) <= std::numeric_limits<double>::max()) | (std::fabs(d - kRavenBlank) < 1e-9);
  return missing ? kMissing : d;
}

// A cell as a double: NaN for an empty cell, minus signs only, text that is not a whole
// decimal number, a non-finite result and Raven's blank value.
double parse_cell(std::string_view raw) {
  std::string_view cell = trim_space(raw);
  if (cell.empty() || only_minus_signs(cell)) return kMissing;
  std::string_view digits = cell;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return kMissing;
  }
  double d = 0.0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (ptr != digits.data() + digits.size()) return kMissing;
  if (ec == std::errc::result_out_of_range) d = parse_out_of_range(digits);
  else if (ec != std::errc{}) return kMissing;
  return checked(d);
}

bool is_time_like_header(std::string_view header) {
  std::string lower = text::to_lower_ascii(header);
  return lower == "time" || lower == "date" || lower == "hour" || lower == "datetime" || lower == "timestamp" ||
         lower.starts_with("time [");
}

std::optional<std::size_t> find_header(const std::vector<std::string>& headers, std::string_view name) {
  for (std::size_t i = 0; i < headers.size(); ++i)
    if (text::iequals_ascii(headers[i], name)) return i;
  return std::nullopt;
}

// Where the time stamp of a row comes from, found once from the header.
struct TimeColumns {
  std::size_t time = 0;
  bool by_name = false;
  std::optional<std::size_t> hour;
};

TimeColumns time_columns(const std::vector<std::string>& headers) {
  TimeColumns t;
  for (std::string_view name : {"date", "datetime", "timestamp"}) {
    if (auto i = find_header(headers, name)) {
      t.time = *i;
      t.by_name = true;
      break;
    }
  }
  if (t.by_name) t.hour = find_header(headers, "hour");
  return t;
}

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

// Counted 16 bytes a step, where a counting loop goes byte by byte and memchr stops at
// every line: this runs over every byte of an output before its rows are read. With
// `quoted`, also whether the text holds a double quote, found in the same pass.
std::size_t count_lines(std::string_view text, bool* quoted = nullptr) {
  std::size_t lines = 1;
  const char* p = text.data();
  const char* end = p + text.size();
  bool quote = false;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), dq = _mm_set1_epi8('"');
  __m128i quotes = _mm_setzero_si128();
  for (std::size_t steps = static_cast<std::size_t>(end - p) / 16; steps > 0;) {
    // A count a byte lane for up to 255 steps, then the lanes summed.
    const std::size_t run = std::min<std::size_t>(steps, 255);
    steps -= run;
    __m128i counts = _mm_setzero_si128();
    for (const char* stop = p + 16 * run; p != stop; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lf));
      if (quoted) quotes = _mm_or_si128(quotes, _mm_cmpeq_epi8(bytes, dq));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    lines += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
  quote = _mm_movemask_epi8(quotes) != 0;
#endif
  if (quoted) *quoted = quote || std::string_view(p, static_cast<std::size_t>(end - p)).find('"') != std::string_view::npos;
  while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    ++lines;
    p = static_cast<const char*>(found) + 1;
  }
  return lines;
}

std::string unit_for(std::string_view header, Role role) {
  if (auto unit = bracket_unit(header)) return *unit;
  return role == Role::Forcing ? "mm/d" : "m³/s";
}

}  // namespace

std::string_view role_text(Role role) {
  switch (role) {
    case Role::Observed: return "observed";
    case Role::Forcing: return "forcing";
    case Role::Simulated: break;
  }
  return "simulated";
}

Role header_role(std::string_view header) {
  std::string lower = text::to_lower_ascii(header);
  if (contains(lower, "observed") || lower.starts_with("obs") || has_obs_qualifier(lower)) return Role::Observed;
  if (contains(lower, "precip") || contains(lower, "rainfall") || contains(lower, "snowfall") ||
      contains(lower, "temp") || lower.starts_with("pet"))
    return Role::Forcing;
  return Role::Simulated;
}

std::string_view series_role(std::string_view header) { return role_text(header_role(header)); }

double cell_value(std::string_view cell) { return parse_cell(cell); }

std::optional<std::string> bracket_unit(std::string_view header) {
  auto open = header.rfind('[');
  if (open == std::string_view::npos) return std::nullopt;
  auto close = header.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view unit = trim_space(header.substr(open + 1, close - open - 1));
  if (unit.empty()) return std::nullopt;
  std::string lower = text::to_lower_ascii(unit);
  if (lower == "m3/s" || lower == "cms") return "m³/s";
  if (lower == "mm/d" || lower == "mm/day") return "mm/d";
  return std::string(unit);
}

void Timestamps::reserve(std::size_t rows, std::size_t bytes) {
  ends_.reserve(rows);
  text_.reserve(bytes);
}

void Timestamps::append(const Timestamps& more) {
  const std::size_t offset = text_.size();
  text_.append(more.text_);
  ends_.reserve(ends_.size() + more.ends_.size());
  for (std::size_t end : more.ends_) ends_.push_back(offset + end);
}

const Column* Table::first(Role role) const {
  for (const auto& c : columns)
    if (c.role == role) return &c;
  return nullptr;
}

std::string source_label(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "Hydrographs.csv";
  return name;
}

namespace {

// How the data rows are read, found once from the header.
struct RowLayout {
  // What a field holds, by position: the index of its value column, or one of these.
  static constexpr int kOther = -1, kTime = -2, kHour = -3;
  std::vector<int> kind_of;
  std::vector<char> numeric;
  std::size_t columns = 0;
  // One lookup a field: fields past the header's are kOther.
  int kind(std::size_t i) const { return i < kind_of.size() ? kind_of[i] : kOther; }
};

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
  CsvScanner scanner(text);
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
          read_eight_byte_decimal(begin + start + negative, stop - start - negative, value)) {
        column_at[kind][row] = negative ? checked(-value) : value;
        return;
      }
      const bool number = stop != start && read_whole_number(begin, start, stop, size, value);
      column_at[kind][row] = number ? checked(value) : parse_cell(std::string_view(begin + start, stop - start));
    } else if (kind == RowLayout::kTime) {
      time_cell = std::string_view(begin + start, stop - start);
    } else if (kind == RowLayout::kHour) {
      hour_cell = std::string_view(begin + start, stop - start);
      has_hour = true;
    }
  };
  PlainRows plain(text);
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
  std::size_t allocated = count_lines(text);
  out.values.assign(layout.columns, std::vector<double>(allocated, kMissing));
  out.timestamps.reserve(allocated, allocated * 11);

  CsvScanner scanner(text);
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
  const std::size_t lines = count_lines(text);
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
    lines[b] = count_lines(blocks[b], &quote) - (blocks[b].ends_with('\n') ? 1 : 0);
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

Table parse_table(std::string_view text, std::string_view source) {
  Table table;
  CsvScanner scanner(text);
  if (!scanner.next()) return table;

  std::vector<std::string> headers;
  headers.reserve(scanner.fields().size());
  for (auto cell : scanner.fields()) headers.emplace_back(trim_space(cell));
  TimeColumns times = time_columns(headers);

  RowLayout layout;
  layout.kind_of.assign(headers.size(), RowLayout::kOther);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i == times.time || is_time_like_header(headers[i])) continue;
    Role role = header_role(headers[i]);
    layout.kind_of[i] = static_cast<int>(table.columns.size());
    table.columns.push_back(Column{headers[i], unit_for(headers[i], role), role, std::string(source), std::nullopt, {}});
  }
  if (table.columns.empty()) return table;
  layout.columns = table.columns.size();
  layout.numeric.resize(layout.kind_of.size());
  for (std::size_t i = 0; i < layout.kind_of.size(); ++i) layout.numeric[i] = layout.kind_of[i] >= 0;
  layout.kind_of[times.time] = RowLayout::kTime;
  if (times.hour) layout.kind_of[*times.hour] = RowLayout::kHour;

  // Large files are read in row blocks at once on the blocking pool.
  const std::string_view body = text.substr(scanner.position());
  auto blocks = row_blocks(body);
  if (blocks.size() > 1) {
    const InPlace read = parse_blocks_in_place(blocks, layout, table);
    if (read == InPlace::Read) return table;
    // Text with a quote is read in one pass, as a quoted field may hold a line break.
    if (read == InPlace::Quoted) blocks = {body};
  }
  std::vector<Rows> parts(blocks.size());
  parallel::for_each_index(blocks.size(), [&](std::size_t b) { parts[b] = parse_rows(blocks[b], layout); });
  merge_rows(parts, table);
  return table;
}

namespace {

// Files from this size on are read in slices at once on the blocking pool, then checked as
// UTF-8 in slices at once: a large run output is then in memory in a fraction of the time
// one thread takes to copy and check it.
constexpr std::size_t kSliceReadBytes = 1 << 20;

std::size_t slice_count(std::size_t bytes) {
  return std::clamp<std::size_t>(bytes / kSliceReadBytes, 1, parallel::default_threads());
}

// Where the slice after `at` starts: never inside a character's encoding, so that each
// slice of valid text is valid on its own (and a stray continuation byte still is not).
std::size_t slice_start(std::string_view text, std::size_t at) { return text::boundary_at_or_after(text, at); }

bool is_utf8_in_slices(std::string_view text) {
  const std::size_t slices = slice_count(text.size());
  std::vector<std::size_t> starts{0};
  for (std::size_t b = 1; b < slices; ++b) starts.push_back(std::max(starts.back(), slice_start(text, text.size() * b / slices)));
  starts.push_back(text.size());
  std::vector<char> valid(slices, 0);
  parallel::for_each_index(slices, [&](std::size_t b) {
    valid[b] = is_utf8(text.substr(starts[b], starts[b + 1] - starts[b]));
  });
  return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

// The text buffers of files read before, kept for the next reads. A run's output is read
// once to score it, on whichever pool thread is free, and each thread allocates from its
// own arena: without these its text would often land in memory no read had used yet, and
// every page of it would fault in again, which on a virtual machine costs more than the
// parse of it. Two buffers are kept, each of at most the size of a long daily run's output
// at many gauges (a century at 20 gauges is 12.6 MB, its text 3,000 pages to fault in on
// each fresh read otherwise), so that at most 64 MB stays held.
class KeptBuffers {
 public:
  static constexpr std::size_t kCount = 2;
  static constexpr std::size_t kLargestBytes = 32 << 20;

  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };

  // A kept buffer of at least `size` bytes (the smallest that fits), else none.
  Buffer take(std::size_t size) {
    std::lock_guard lock(mutex_);
    Buffer* best = nullptr;
    for (auto& b : kept_)
      if (b.bytes && b.capacity >= size && (!best || b.capacity < best->capacity)) best = &b;
    return best ? std::exchange(*best, {}) : Buffer{};
  }

  // Keeps `b` in place of an empty slot or of a smaller buffer; a large one is let go.
  void give(Buffer b) {
    if (!b.bytes || b.capacity > kLargestBytes) return;
    std::lock_guard lock(mutex_);
    Buffer* smallest = &kept_[0];
    for (auto& k : kept_)
      if (!k.bytes || k.capacity < smallest->capacity) smallest = &k;
    if (!smallest->bytes || smallest->capacity < b.capacity) std::swap(*smallest, b);
  }

 private:
  std::mutex mutex_;
  std::array<Buffer, kCount> kept_;
};

KeptBuffers& kept_buffers() {
  static KeptBuffers buffers;
  return buffers;
}

// Bytes read from a file without first filling them with zeros, as a string's resize
// would: a large output's buffer is then written once, by the reads.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { kept_buffers().give({std::move(bytes_), capacity_}); }

  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }
  void resize(std::size_t size) {
    if (size > capacity_) {
      auto bigger = kept_buffers().take(size);
      if (!bigger.bytes) bigger = {std::make_unique_for_overwrite<char[]>(size), size};
      if (size_) std::memcpy(bigger.bytes.get(), bytes_.get(), size_);
      kept_buffers().give({std::exchange(bytes_, std::move(bigger.bytes)), capacity_});
      capacity_ = bigger.capacity;
    }
    size_ = size;
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0, capacity_ = 0;
};

// What the slices of a read found of the text's UTF-8: each checked its own bytes between
// two cuts before a character's first byte, [checked[b].first, checked[b].second), while
// they were in the cache; the bytes outside those are left to the caller.
struct SliceUtf8 {
  std::vector<std::pair<std::size_t, std::size_t>> checked;
  bool valid = true;

  // Whether the whole text is valid UTF-8: the few bytes around each cut, and the text
  // before the first slice and after the last, checked here.
  bool whole_text_valid(std::string_view text) const {
    if (!valid || checked.empty()) return valid;
    std::size_t from = 0;
    for (const auto& [begin, end] : checked) {
      if (!is_utf8(text.substr(from, begin - from))) return false;
      from = end;
    }
    return is_utf8(text.substr(from));
  }
};

// Fills text[from, size) from the same place of the file with one pread per slice; false
// (nothing to rely on) when any slice comes back short, as when the file shrinks meanwhile.
// Each slice then checks its bytes as UTF-8 into `utf8`, from its first character's start
// up to its last character's.
template <typename Buffer>
bool read_slices(int fd, Buffer& text, std::size_t from, std::size_t size, SliceUtf8& utf8) {
  const std::size_t slices = slice_count(size - from);
  std::vector<int> errors(slices, 0);
  std::vector<char> valid(slices, 1);
  utf8.checked.assign(slices, {from, from});
  parallel::for_each_index(slices, [&](std::size_t b) {
    const std::size_t begin = from + (size - from) * b / slices, end = from + (size - from) * (b + 1) / slices;
    for (std::size_t at = begin; at < end;) {
      ssize_t got = ::pread(fd, text.data() + at, end - at, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        errors[b] = got < 0 ? errno : -1;
        return;
      }
      at += static_cast<std::size_t>(got);
    }
    // Only this slice's own bytes are looked at: the next slice may still be reading.
    const std::string_view own(text.data(), end);
    const std::size_t first = slice_start(own, begin);
    std::size_t last = end;
    for (std::size_t p = end; p > first && p + 4 > end;)
      if (!text::is_continuation_byte(own[--p])) {
        last = p;
        break;
      }
    // None among the last four (not text): the caller checks the whole slice.
    if (last == end) last = first;
    utf8.checked[b] = {first, last};
    valid[b] = is_utf8(own.substr(first, last - first));
  });
  for (int e : errors)
    if (e > 0) throw AppError::io_from_errno(e);
  utf8.valid = std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
  return std::none_of(errors.begin(), errors.end(), [](int e) { return e != 0; });
}

constexpr std::size_t kHeadBytes = 64 * 1024;

// Reads into buf[0, want) until it is full or the file ends; the count read.
std::size_t read_up_to(int fd, char* buf, std::size_t want) {
  std::size_t size = 0;
  while (size < want) {
    ssize_t got = ::read(fd, buf + size, want - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw AppError::io_from_errno(errno);
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  return size;
}

// The header rule on the first bytes of a file (at most kHeadBytes; fewer when the file ends
// there): its first line that is not blank is printable UTF-8 text and ends in them.
bool head_has_header_line(std::string_view head) {
  const bool whole = head.size() < kHeadBytes;
  const std::size_t start = head.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return whole;  // blank: no header, and nothing else
  const std::size_t end = head.find('\n', start);
  if (end == std::string_view::npos && !whole) return false;
  std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
  for (char c : line)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7F) return false;
  return is_utf8(line);
}

enum class Head { Any, HeaderLine };

// The whole file into `text` (a std::string or a ByteBuffer); Io error when it cannot be
// read or is not valid UTF-8. With Head::HeaderLine the first kHeadBytes are read and
// judged first: false, the rest unread, when they do not start with a header line, so that
// a file of zeros or binary bytes is told apart without reading it whole.
template <typename Buffer>
bool read_utf8_into(const fs::path& path, Buffer& text, Head head = Head::Any) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::io_from_errno(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Read straight into the text, sized from the file (one more byte to see the end at
  // once); a file that grows meanwhile is read on to its end.
  struct stat st{};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  text.resize(std::max(expected + 1, head == Head::HeaderLine ? kHeadBytes : 0));
  std::size_t size = 0;
  if (head == Head::HeaderLine) {
    size = read_up_to(fd, text.data(), kHeadBytes);
    if (!head_has_header_line(std::string_view(text.data(), size))) return false;
  }
  SliceUtf8 sliced;
  bool in_slices = false;
  if (expected + 1 > kSliceReadBytes && size < expected && read_slices(fd, text, size, expected, sliced)) {
    in_slices = true;
    size = expected;
    if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) throw AppError::io_from_errno(errno);
  }
  for (;;) {
    if (size == text.size()) text.resize(std::max<std::size_t>(text.size() * 2, 1 << 16));
    ssize_t got = ::read(fd, text.data() + size, text.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_from_errno(errno);
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  text.resize(size);
  const std::string_view view(text.data(), size);
  const bool valid = in_slices                    ? sliced.whole_text_valid(view)
                     : size >= kSliceReadBytes ? is_utf8_in_slices(view)
                                               : is_utf8(view);
  if (!valid) throw AppError::io(std::runtime_error("stream did not contain valid UTF-8"));
  return true;
}

}  // namespace

std::string read_utf8_text(const fs::path& path) {
  std::string text;
  read_utf8_into(path, text);
  return text;
}

Table read_table(const fs::path& path) {
  ByteBuffer text;
  read_utf8_into(path, text);
  return parse_table(text.view(), source_label(path));
}

Table read_headed_table(const fs::path& path) {
  ByteBuffer text;
  if (!read_utf8_into(path, text, Head::HeaderLine)) {
    Table headless;
    headless.header_line = false;
    return headless;
  }
  return parse_table(text.view(), source_label(path));
}

json::object to_series(const Column& column, const Timestamps& timestamps) {
  json::array stamps;
  stamps.reserve(timestamps.size());
  for (std::size_t i = 0; i < timestamps.size(); ++i) stamps.emplace_back(timestamps[i]);
  json::array values;
  values.reserve(column.values.size());
  for (double v : column.values) {
    if (std::isnan(v)) values.emplace_back(nullptr);
    else values.emplace_back(v);
  }
  json::object o;
  o.reserve(7);
  o["variable"] = column.variable;
  o["unit"] = column.unit;
  o["role"] = role_text(column.role);
  o["source"] = column.source;
  if (column.file) o["file"] = *column.file;
  o["timestamps"] = std::move(stamps);
  o["values"] = std::move(values);
  return o;
}

json::array to_series_list(const Table& table) {
  json::array out;
  out.reserve(table.columns.size());
  for (const auto& c : table.columns) out.emplace_back(to_series(c, table.timestamps));
  return out;
}

std::string timestamps_text(const Timestamps& timestamps) {
  std::string out;
  out.reserve(timestamps.size() * 16 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    if (i) out.push_back(',');
    json::append_string(out, timestamps[i]);
  }
  out.push_back(']');
  return out;
}

namespace {

// Below this many values in all a table's JSON is written on the calling thread alone:
// waking the pool's threads for a small table costs more than writing it.
constexpr std::size_t kParallelValues = 1 << 16;

std::size_t writer_threads(const Table& table) {
  std::size_t values = 0;
  for (const auto& c : table.columns) values += c.values.size();
  return values < kParallelValues ? 1 : parallel::default_threads();
}

}  // namespace

std::vector<std::string> values_texts(const Table& table) {
  std::vector<std::string> out(table.columns.size());
  parallel::for_each_index(
      out.size(),
      [&](std::size_t c) {
        out[c].reserve(table.columns[c].values.size() * 10 + 2);
        json::append_numbers(out[c], table.columns[c].values);
      },
      writer_threads(table));
  return out;
}

namespace {

// The fields of a series object up to its stamps: {"variable":...,"timestamps":
void append_series_head(std::string& out, const Column& column) {
  out += "{\"variable\":";
  json::append_string(out, column.variable);
  out += ",\"unit\":";
  json::append_string(out, column.unit);
  out += ",\"role\":";
  json::append_string(out, role_text(column.role));
  out += ",\"source\":";
  json::append_string(out, column.source);
  if (column.file) {
    out += ",\"file\":";
    json::append_string(out, *column.file);
  }
  out += ",\"timestamps\":";
}

}  // namespace

void append_thinned_fields(std::string& out, std::size_t full_count) {
  out += ",\"thinned\":true,\"full_count\":";
  json::append_integer(out, full_count);
}

TextParts series_list_parts(const Table& table, std::size_t thinned_from) {
  const std::size_t n = table.columns.size();
  if (n == 0) return {std::make_shared<const std::string>("[]")};
  auto stamps = std::make_shared<const std::string>(timestamps_text(table.timestamps));
  // Piece c stands between the stamps of series c-1 and those of series c: the values of
  // c-1 and the head of c.
  std::vector<std::string> pieces(n + 1);
  parallel::for_each_index(pieces.size(), [&](std::size_t c) {
    std::string& out = pieces[c];
    if (c > 0) {
      const auto& values = table.columns[c - 1].values;
      out.reserve(values.size() * 10 + 256);
      out += ",\"values\":";
      json::append_numbers(out, values);
      if (thinned_from > 0) append_thinned_fields(out, thinned_from);
      out.push_back('}');
    }
    if (c < n) {
      out.push_back(c == 0 ? '[' : ',');
      append_series_head(out, table.columns[c]);
    } else {
      out.push_back(']');
    }
  }, writer_threads(table));
  TextParts parts;
  parts.reserve(2 * n + 1);
  for (std::size_t c = 0; c <= n; ++c) {
    parts.push_back(std::make_shared<const std::string>(std::move(pieces[c])));
    if (c < n) parts.push_back(stamps);
  }
  return parts;
}

std::string series_list_text(const Table& table) { return joined(series_list_parts(table)); }

json::array parse_hydrograph_text(std::string_view text, std::string_view source) {
  return to_series_list(parse_table(text, source));
}

json::array parse_hydrograph_csv(const fs::path& path) { return to_series_list(read_table(path)); }

std::vector<std::string_view> string_refs(const json::value* v) {
  std::vector<std::string_view> out;
  if (!v || !v->is_array()) return out;
  const auto& a = v->get_array();
  out.reserve(a.size());
  for (const auto& e : a)
    if (e.is_string()) out.emplace_back(e.get_string());
  return out;
}

}  // namespace tolvane::hydrograph_csv
