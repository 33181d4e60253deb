// The delimited-text reader. Written here rather than taken from a library because the
// rules are particular: LF-only line ends with a CR before the LF folded, quoted LFs, no
// field-count check, ragged rows kept, blank records dropped, trimming after reading.
// Records with quotes are read by core's CSV scanner; blocks without a quote are cut into
// cells from bit masks of 64 bytes. A cell is a span of the one decoded text, and only a
// cell the scanner rewrote is added to the table buffer's tail. A large text without
// quotes may instead be kept as lines, whose cells are found as they are asked for.
#include "services/tabular/delimited.hpp"

#include "core/app_error.hpp"
#include "core/csv/masks.hpp"
#include "core/csv/scanner.hpp"
#include "core/parallel.hpp"
#include "core/runtime_stop.hpp"
#include "services/tabular/columns.hpp"
#include "services/tabular/lines.hpp"
#include "services/tabular/whitespace.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane::tabular {
namespace {

constexpr char kQuote = '"';
constexpr std::array<char, 4> kCandidates{',', ';', '\t', '|'};

// Splits a line on runs of whitespace, calling on_piece(begin, end) with byte offsets
// into the line.
template <typename OnPiece>
std::size_t split_whitespace(std::string_view line, OnPiece&& on_piece) {
  std::size_t count = 0, pos = 0;
  while (pos < line.size()) {
    while (std::size_t n = detail::whitespace_at(line, pos)) pos += n;
    if (pos >= line.size()) break;
    std::size_t begin = pos;
    while (pos < line.size() && detail::whitespace_at(line, pos) == 0) ++pos;
    on_piece(begin, pos);
    ++count;
  }
  return count;
}

bool is_blank(std::string_view line) { return detail::trim_unicode(line).empty(); }

// How often each delimiter candidate occurs in a line, all four counted in one pass:
// sixteen bytes at a time with SSE2, the rest through a table of each byte's candidate.
using CandidateCounts = std::array<std::size_t, kCandidates.size()>;
void count_candidates(std::string_view line, CandidateCounts& counts) {
  std::size_t pos = 0;
#if defined(__SSE2__)
  __m128i wanted[kCandidates.size()];
  for (std::size_t k = 0; k < kCandidates.size(); ++k) wanted[k] = _mm_set1_epi8(kCandidates[k]);
  for (; pos + 16 <= line.size(); pos += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + pos));
    for (std::size_t k = 0; k < kCandidates.size(); ++k)
      counts[k] += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, wanted[k])))));
  }
#endif
  // Slot k + 1 of a byte is candidate k; slot 0 is any other byte.
  static constexpr auto kSlot = [] {
    std::array<std::uint8_t, 256> slots{};
    for (std::size_t k = 0; k < kCandidates.size(); ++k)
      slots[static_cast<unsigned char>(kCandidates[k])] = static_cast<std::uint8_t>(k + 1);
    return slots;
  }();
  std::array<std::size_t, kCandidates.size() + 1> rest{};
  for (; pos < line.size(); ++pos) ++rest[kSlot[static_cast<unsigned char>(line[pos])]];
  for (std::size_t k = 0; k < kCandidates.size(); ++k) counts[k] += rest[k + 1];
}

// The records of a text held by the table being built, read by core's CSV scanner in the
// dialect of imported text. Cells are reported as trimmed spans: into the text, or past
// its end into `tail` for a cell the scanner rewrote (a doubled quote, a quoted CRLF, text
// after a closing quote), which the caller appends to the table buffer once the last
// record is read.
class CsvReader {
 public:
  CsvReader(std::string_view text, std::size_t pos, char delimiter)
      : text_(text), scanner_(text, csv::imported_text(delimiter)) {
    scanner_.seek(pos);
  }

  // Reads the next record, calling on_cell(span) for each trimmed field; false at the end.
  template <typename OnCell>
  bool next(OnCell&& on_cell) {
    if (!scanner_.next()) return false;
    for (std::string_view field : scanner_.fields()) on_cell(span_of(field));
    return true;
  }

  // The text of a span this reader reported.
  std::string_view cell_text(CellSpan s) const {
    return s.offset < text_.size() ? text_.substr(s.offset, s.length)
                                   : std::string_view(tail_).substr(s.offset - text_.size(), s.length);
  }

  std::string& tail() { return tail_; }
  std::size_t position() const { return scanner_.position(); }

 private:
  CellSpan span_of(std::string_view field) {
    const auto at = reinterpret_cast<std::uintptr_t>(field.data()), text = reinterpret_cast<std::uintptr_t>(text_.data());
    if (at >= text && at - text + field.size() <= text_.size()) {
      const std::size_t begin = at - text;
      const detail::Trimmed t = detail::trim_bounds(field);
      return {static_cast<std::uint32_t>(begin + t.begin), static_cast<std::uint32_t>(t.end - t.begin)};
    }
    const std::string_view cell = detail::trim_unicode(field);
    CellSpan span{static_cast<std::uint32_t>(text_.size() + tail_.size()), static_cast<std::uint32_t>(cell.size())};
    tail_.append(cell);
    return span;
  }

  std::string_view text_;
  csv::Scanner scanner_;
  std::string tail_;
};

// Room for the rows that the remaining text holds, judged by the length of the next
// lines, each as wide as the header: a near guess for most files.
void reserve_for_lines(Table& table, std::size_t pos) {
  std::string_view text = table.buffer();
  constexpr std::size_t kSampleLines = 64;
  std::size_t end = pos, lines = 0;
  while (lines < kSampleLines && end < text.size()) {
    end = detail::line_end(text, end) + 1;
    ++lines;
  }
  if (lines == 0) return;
  // Every row and every cell takes at least one byte (its LF or delimiter): the guess
  // never reserves more than the text could hold.
  const std::size_t left = text.size() - pos;
  const std::size_t rows = std::min(left / std::max<std::size_t>((end - pos) / lines, 1) + lines, left + 1);
  table.reserve(rows, std::min(rows * std::max<std::size_t>(table.headers.size(), 1), left + 1));
}

Table parse_whitespace_separated(Table table, std::size_t start) {
  std::string_view text = table.buffer();
  detail::LineCursor lines(text, start);
  std::string_view line;
  bool header_read = false;
  runtime_stop::Steps steps;
  while (lines.next(line)) {
    steps.next();
    const std::size_t base = static_cast<std::size_t>(line.data() - text.data());
    if (!header_read) {
      const std::size_t columns = split_whitespace(line, [&](std::size_t b, std::size_t e) {
        if (table.headers.size() < kMaxColumns) table.headers.emplace_back(line.substr(b, e - b));
      });
      check_width(columns);
      header_read = !table.headers.empty();
      if (header_read) reserve_for_lines(table, lines.position());
      continue;
    }
    split_whitespace(line, [&](std::size_t b, std::size_t e) {
      table.push_span({static_cast<std::uint32_t>(base + b), static_cast<std::uint32_t>(e - b)});
    });
    table.end_row();
  }
  return table;
}

// The rows of one block of a large file, read apart.
struct Block {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<CellSpan> cells;
  std::vector<std::uint32_t> row_ends;
  std::string tail;
  bool whole = false;  // the block's last record ended exactly at its end
};

// A block that holds no quote: every delimiter and LF ends a cell, so the cells come from
// bit masks of 64 bytes at a time rather than a search from each cell to the next. The
// rules are those of CsvReader for unquoted text: a cell is trimmed (a CR before its LF
// too), a record of empty cells is dropped, and text without a final LF ends a record.
void read_unquoted_block(std::string_view text, char delimiter, Block& block) {
  const char* const base = text.data();
  std::size_t start = block.begin, row_start = block.cells.size();
  bool blank = true;
  auto end_cell = [&](std::size_t end, bool ends_record) {
    const detail::Trimmed t = detail::trim_bounds(std::string_view(base + start, end - start));
    block.cells.push_back({static_cast<std::uint32_t>(start + t.begin), static_cast<std::uint32_t>(t.end - t.begin)});
    blank = blank && t.end == t.begin;
    start = end + 1;
    if (!ends_record) return;
    if (blank) {
      block.cells.resize(row_start);
    } else {
      row_start = block.cells.size();
      block.row_ends.push_back(static_cast<std::uint32_t>(row_start));
    }
    blank = true;
  };
  for (std::size_t pos = block.begin; pos < block.end; pos += 64) {
    const std::size_t n = std::min<std::size_t>(64, block.end - pos);
    for (std::uint64_t bits = csv::field_ends(base + pos, n, delimiter); bits != 0; bits &= bits - 1) {
      const std::size_t end = pos + static_cast<std::size_t>(std::countr_zero(bits));
      end_cell(end, base[end] == '\n');
    }
  }
  // The text's last record, without an LF after it.
  if (start < block.end || block.cells.size() > row_start) end_cell(block.end, true);
  block.whole = true;
}

void read_block(std::string_view text, char delimiter, std::size_t cells_per_kib, Block& block) {
  runtime_stop::check();
  block.cells.reserve((block.end - block.begin) * cells_per_kib / 1024 + 64);
  if (!std::memchr(text.data() + block.begin, kQuote, block.end - block.begin))
    return read_unquoted_block(text, delimiter, block);
  CsvReader reader(text, block.begin, delimiter);
  std::size_t row_start = 0;
  while (reader.position() < block.end && reader.next([&](CellSpan s) { block.cells.push_back(s); })) {
    const bool blank = std::all_of(block.cells.begin() + static_cast<std::ptrdiff_t>(row_start), block.cells.end(),
                                   [](const CellSpan& c) { return c.length == 0; });
    if (blank) {
      block.cells.resize(row_start);
      continue;
    }
    row_start = block.cells.size();
    block.row_ends.push_back(static_cast<std::uint32_t>(row_start));
  }
  block.whole = reader.position() == block.end;
  block.tail = std::move(reader.tail());
}

// The cells a KiB of the rows from pos on holds, judged by the next lines, each as wide as
// the header, with a quarter more for rows that are shorter: a block's room is then near
// what it needs. A room far larger would leave most of its memory untouched, yet each huge
// page of it is cleared as soon as any part of it is written. Every cell takes a byte (its
// delimiter or line end), so a header far wider than its rows asks no more than that.
std::size_t cells_per_kib_guess(std::string_view text, std::size_t pos, std::size_t columns) {
  constexpr std::size_t kSampleLines = 64;
  std::size_t end = pos, lines = 0;
  while (lines < kSampleLines && end < text.size()) {
    end = detail::line_end(text, end) + 1;
    ++lines;
  }
  const std::size_t bytes = std::max<std::size_t>(std::min(end, text.size()) - pos, 1);
  return std::clamp<std::size_t>(lines * std::max<std::size_t>(columns, 1) * 1280 / bytes, 1, 1024);
}

// Large files are read in blocks on the cores, cut at line ends. A cut inside a quoted
// cell shows as a block whose last record runs past its end; then the file is read in
// one piece instead. False when the file is too small to gain, or was cut badly.
constexpr std::size_t kBlockBytes = 256u << 10;
constexpr std::size_t kSerialLineBytes = std::size_t{4} << 20;

// The text from `body` on cut at line ends into blocks of about kBlockBytes, as [begin,
// end) pairs; none when it is too small for two. Many more blocks than cores: a core that
// is taken away in the middle of a block on a busy machine holds up the read by one small
// block only.
std::vector<std::pair<std::size_t, std::size_t>> cut_blocks(std::string_view text, std::size_t body) {
  const std::size_t blocks = (text.size() - body) / kBlockBytes;
  if (blocks < 2) return {};
  std::vector<std::pair<std::size_t, std::size_t>> cuts(blocks);
  std::size_t at = body;
  for (std::size_t b = 0; b < blocks; ++b) {
    cuts[b].first = at;
    if (b + 1 == blocks) {
      at = text.size();
    } else {
      const std::size_t cut = std::max(at, body + (text.size() - body) / blocks * (b + 1));
      at = std::min(detail::line_end(text, cut) + 1, text.size());
    }
    cuts[b].second = at;
  }
  return cuts;
}

bool read_in_blocks(Table& table, char delimiter, std::size_t body) {
  const std::string_view text = table.buffer();
  const auto cuts = cut_blocks(text, body);
  if (cuts.empty()) return false;
  const std::size_t blocks = cuts.size();
  std::vector<Block> parts(blocks);
  for (std::size_t b = 0; b < blocks; ++b) std::tie(parts[b].begin, parts[b].end) = cuts[b];
  const std::size_t cells_per_kib = cells_per_kib_guess(text, body, table.headers.size());
  parallel::for_each_index(blocks, [&](std::size_t b) { read_block(text, delimiter, cells_per_kib, parts[b]); });
  if (!std::all_of(parts.begin(), parts.end(), [](const Block& p) { return p.whole; })) return false;

  std::vector<RowBlock> placed;
  placed.reserve(parts.size());
  std::size_t shift = 0;
  for (const Block& p : parts) {
    placed.push_back({&p.cells, &p.row_ends, static_cast<std::uint32_t>(shift)});
    shift += p.tail.size();
  }
  table.append_blocks(placed, text.size());
  for (const Block& p : parts)
    if (!p.tail.empty()) table.append_text(p.tail);
  return true;
}

// One more than the delimiters on the line from pos: room for the header names without
// growing (a delimiter in quotes only makes the room larger).
std::size_t fields_on_line(std::string_view text, std::size_t pos, char delimiter) {
  std::size_t fields = 1;
  for (pos = csv::find_either(text, pos, delimiter, '\n'); pos < text.size() && text[pos] == delimiter;
       pos = csv::find_either(text, pos + 1, delimiter, '\n'))
    ++fields;
  return fields;
}

// Whether the line [begin, end) of the text holds only empty cells. Most lines start with
// a byte that is neither blank nor the delimiter, which settles it.
bool blank_line(std::string_view text, std::size_t begin, std::size_t end, char delimiter) {
  if (begin < end) {
    const auto first = static_cast<unsigned char>(text[begin]);
    if (first < 0x80 && !detail::is_ascii_space(first) && text[begin] != delimiter) return false;
  }
  const std::string_view line = text.substr(0, end);
  for (std::size_t pos = begin;;) {
    const std::size_t cell_end = csv::find_either(line, pos, delimiter, '\n');
    const detail::Trimmed t = detail::trim_bounds(line.substr(pos, cell_end - pos));
    if (t.end != t.begin) return false;
    if (cell_end >= end) return true;
    pos = cell_end + 1;
  }
}

// The starts of the lines of one block that are not blank; false when the block holds a
// quote, whose cells only a reading of the records can find.
bool index_lines(std::string_view text, char delimiter, std::size_t begin, std::size_t end,
                 std::vector<std::uint32_t>& starts) {
  runtime_stop::check();
  if (std::memchr(text.data() + begin, kQuote, end - begin)) return false;
  starts.reserve((end - begin) / 32 + 16);
  std::size_t line = begin;
  auto line_ends_at = [&](std::size_t lf) {
    if (!blank_line(text, line, lf, delimiter)) starts.push_back(static_cast<std::uint32_t>(line));
    line = lf + 1;
  };
  // The LFs found 64 bytes at a time, as bit masks.
  for (std::size_t pos = begin; pos < end; pos += 64) {
    const std::size_t n = std::min<std::size_t>(64, end - pos);
    for (std::uint64_t bits = csv::field_ends(text.data() + pos, n, '\n'); bits != 0; bits &= bits - 1)
      line_ends_at(pos + static_cast<std::size_t>(std::countr_zero(bits)));
  }
  if (line < end) line_ends_at(end);
  return true;
}

// A large file without quotes in its rows, kept as lines: its cells are found as they are
// asked for, which saves reading and storing the cells no one asks for. False when the
// file is too small to gain or its rows hold a quote.
bool read_lines_in_blocks(Table& table, char delimiter, std::size_t body) {
  const std::string_view text = table.buffer();
  auto cuts = cut_blocks(text, body);
  if (cuts.empty()) return false;
  // Finding lines is quick: a text of a few megabytes is done on this thread before a
  // step handed to the pool would have found a core.
  if (text.size() - body < kSerialLineBytes) cuts = {{body, text.size()}};
  std::vector<std::vector<std::uint32_t>> starts(cuts.size());
  std::vector<char> unquoted(cuts.size());
  parallel::for_each_index(cuts.size(), [&](std::size_t b) {
    unquoted[b] = index_lines(text, delimiter, cuts[b].first, cuts[b].second, starts[b]);
  });
  if (!std::all_of(unquoted.begin(), unquoted.end(), [](char u) { return u != 0; })) return false;
  table.set_lines(starts, delimiter);
  return true;
}

// The data rows from `body` on, read as cells.
void read_cells_from(Table& table, char delimiter, std::size_t body) {
  if (read_in_blocks(table, delimiter, body)) return;
  CsvReader reader(table.buffer(), body, delimiter);
  reserve_for_lines(table, body);
  // Rewritten cells hold trimmed text, so a dropped blank row left nothing in the tail.
  runtime_stop::Steps steps;
  while (reader.next([&](CellSpan s) { table.push_span(s); })) {
    table.end_row();
    steps.next();
  }
  if (!reader.tail().empty()) table.append_text(reader.tail());
}

Table parse_csv(Table table, char delimiter, std::size_t start, RowStorage storage) {
  CsvReader reader(table.buffer(), start, delimiter);
  std::vector<std::string> headers;
  headers.reserve(std::min(fields_on_line(table.buffer(), start, delimiter), kMaxColumns + 1));
  // A header past the limit is counted, not kept: its rows are never read.
  std::size_t columns = 0;
  const bool read = reader.next([&](CellSpan s) {
    if (++columns <= kMaxColumns) headers.emplace_back(reader.cell_text(s));
  });
  if (!read) return table;
  check_width(columns);
  table.headers = dedupe_columns(std::move(headers));
  if (storage == RowStorage::LinesWhereUnquoted && read_lines_in_blocks(table, delimiter, reader.position()))
    return table;
  read_cells_from(table, delimiter, reader.position());
  return table;
}

}  // namespace

SniffedDelimiter sniff_delimiter(std::string_view text, std::size_t start_line) {
  constexpr std::size_t kSampleLines = 20;
  std::array<CandidateCounts, kSampleLines> counts{};
  std::string_view first_line;
  std::size_t sampled = 0;
  detail::LineCursor lines(text, detail::line_offset(text, start_line));
  std::string_view line;
  while (sampled < kSampleLines && lines.next(line)) {
    if (is_blank(line)) continue;
    if (sampled == 0) first_line = line;
    count_candidates(line, counts[sampled++]);
  }
  const SniffedDelimiter fallback{',', "Could not detect a delimiter; using comma"};
  if (sampled == 0) return fallback;

  std::optional<char> best;
  std::size_t best_agreement = 0, best_count = 0;
  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    const std::size_t first = counts[0][k];
    if (first == 0) continue;
    std::size_t agreement = 0;
    for (std::size_t i = 0; i < sampled; ++i) agreement += counts[i][k] == first;
    if (!best || agreement > best_agreement || (agreement == best_agreement && first > best_count)) {
      best = kCandidates[k];
      best_agreement = agreement;
      best_count = first;
    }
  }
  if (best) return {*best, std::nullopt};
  if (split_whitespace(first_line, [](std::size_t, std::size_t) {}) >= 2) return {' ', std::nullopt};
  return fallback;
}

void read_cells(Table& table) {
  if (!table.by_lines()) return;
  const char delimiter = table.line_delimiter();
  const std::size_t body = table.first_line();
  table.clear_rows();
  read_cells_from(table, delimiter, body);
}

Table parse_delimited(std::string text, char delimiter, std::size_t start_line, std::size_t begin,
                      RowStorage storage) {
  // Rewritten cells at most double the buffer, whose offsets are 32-bit.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2)
    throw AppError::bad_request("The table is too large to read.");
  begin = std::min(begin, text.size());
  const std::size_t start = begin + detail::line_offset(std::string_view(text).substr(begin), start_line);
  Table table(std::move(text));
  if (delimiter == ' ') return parse_whitespace_separated(std::move(table), start);
  return parse_csv(std::move(table), delimiter, start, storage);
}

}  // namespace tolvane::tabular
